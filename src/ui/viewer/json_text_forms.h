#pragma once

// Text forms of a dataset line used by the TEXT and JSON tabs: the pretty form with
// JSON held in strings expanded and the compact form used to tell edits apart. The
// write-back of edited documents into the line is the core's (model/line_write_back.h).

#include "json/json_value.h"

#include <string>
#include <string_view>

namespace kestrune {

// The line parsed, its JSON-looking strings expanded, written with 2-space indentation;
// a line that does not parse is returned unchanged.
std::string prettify_line(std::string_view line);

// The text parsed, objects and arrays under "content" members turned into JSON text,
// written without white space; text that does not parse gives its lines trimmed and
// joined.
std::string compactify_line(std::string_view text);

// The document shown in the JSON tab: the line parsed (empty counts as "{}") with its
// JSON-looking strings expanded, as one-line JSON; "{}" when it does not parse.
std::string json_tab_document(std::string_view line);

// A JavaScript string literal (double-quoted) holding `text`, safe inside an HTML script
// element: quotes, backslashes, angle brackets, ampersands, backticks, "$", control and
// line-separator characters are written as \u escapes.
std::string js_string_literal(std::string_view text);

}  // namespace kestrune
