#pragma once

// Scripts run in the chat page to open an inline editor in place of a message's body.
// Everything taken from the dataset reaches the page as a JavaScript string literal and
// is put into the page as text nodes or parsed as JSON: never read as markup or script.

#include <QString>

#include <cstdint>
#include <string_view>

namespace kestrune {

// The inline text editor for message `msg_index`, filled with `text`; the character at
// code point `error_pos` (when inside the text) is wrapped in a validation mark.
QString inline_text_editor_script(int msg_index, std::string_view text, std::int64_t error_pos);

// The inline JSON tree editor for message `msg_index`, holding the JSON text `document`.
QString inline_json_editor_script(int msg_index, std::string_view document, bool dark);

// Gives [[msg_index, text], ...]: what each inline editor still open in the page holds,
// as its Ok button would hand it over, for the editors whose text was changed (one only
// opened, or a JSON editor still loading, is left out).
QString open_inline_editor_values_script();

}  // namespace kestrune
