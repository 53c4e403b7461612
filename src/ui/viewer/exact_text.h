#pragma once

// The text of a plain text editor exactly as it holds it. QPlainTextEdit::toPlainText()
// turns no-break spaces into spaces and line separators (U+2028) into line feeds, which
// would change a JSON string that holds them as soon as the text is written back.

class QPlainTextEdit;
class QString;

namespace kestrune {

// Every character as it is, a line feed between paragraphs. Same length, position for
// position, as toPlainText().
QString exact_text(const QPlainTextEdit* editor);

// Shift+Enter in `editor` starts a new paragraph, as Enter does, instead of inserting a
// line separator that exact_text() would keep (a JSON text cannot hold it between values).
void make_shift_enter_plain(QPlainTextEdit* editor);

}  // namespace kestrune
