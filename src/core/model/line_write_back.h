#pragma once

// The write-back of the TEXT tab's Pretty-print editor and of the JSON tab into the
// line text. Both edit a document in which the JSON held inside strings is expanded;
// writing it back turns such values into JSON text again where the reference line (the
// line the document was made from) held them as text. A value the user did not change
// keeps its exact original text, so a pretty-printed JSON string stays pretty-printed.
//
// The viewer calls `pretty_write_back` from `_sync_text_editor_to_raw` and
// `json_tab_write_back` from `_on_json_content_changed`.

#include "json/json_value.h"

#include <optional>
#include <string>
#include <string_view>

namespace kestrune {

// `edited` with every value that is JSON text in `reference` (a string that, trimmed,
// starts with "{" or "[" and parses) and an object or array at the same place in `edited`
// written back as text: the reference's own text when the value is unchanged, else JSON
// text with ", " and ": " separators (inner levels first).
json::Value restore_json_text_values(const json::Value& edited, const json::Value& reference);

// The Pretty-print editor's text written back: parsed, JSON-text values restored against
// `reference_line`, written without white space between tokens (non-ASCII as itself).
// Text that does not parse gives its lines, each trimmed, joined with nothing.
std::string pretty_write_back(std::string_view reference_line, std::string_view edited_text);

// The JSON tab's document written back: parsed (empty text counts as "{}"), JSON-text
// values restored against `reference_line`, written with ", " and ": " separators
// (non-ASCII as itself). Nothing when the text does not parse (the viewer then keeps the
// text as received).
std::optional<std::string> json_tab_write_back(std::string_view reference_line, std::string_view document);

// The lines of a text, each trimmed of surrounding white space, joined with nothing.
std::string join_trimmed_lines(std::string_view text);

}  // namespace kestrune
