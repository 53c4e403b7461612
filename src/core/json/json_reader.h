#pragma once

#include "json_value.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::json {

// Deepest nesting of arrays and objects the reader accepts. Deeper text is refused
// with an error instead of exhausting the stack.
inline constexpr int kMaxDepth = 1000;

struct ParseError {
    enum class Kind {
        Syntax,   // the text is not JSON
        TooDeep,  // nesting beyond kMaxDepth
    };
    Kind kind = Kind::Syntax;
    // The bare message, worded as users of these datasets know it from Python's json
    // module: "Expecting value", "Expecting ',' delimiter", "Extra data", ...
    std::string message;
    // Where the reader stopped, in Unicode code points from the start of the text.
    std::int64_t position = 0;
    // 1-based line and column of that position (lines split at "\n").
    std::int64_t line = 1;
    std::int64_t column = 1;

    // "Expecting value: line 1 column 5 (char 4)"
    std::string full_message() const;
};

struct ParseResult {
    Value value;
    std::optional<ParseError> error;
    bool ok() const noexcept { return !error.has_value(); }
};

// Parses one JSON text (UTF-8). Accepts NaN, Infinity and -Infinity as numbers and
// integers of any size; rejects everything else standard JSON rejects. Surrounding
// JSON white space (space, tab, "\n", "\r") is allowed.
ParseResult parse(std::string_view text);

// The value, or nothing when the text is not JSON (no error details are built).
std::optional<Value> try_parse(std::string_view text);

struct StringDecodeResult {
    std::optional<std::string> value;  // the decoded string; absent on error
    std::size_t end = 0;               // byte index just past the closing quote
    std::optional<ParseError> error;
};

// Decodes the JSON string whose opening quotation mark is at byte `quote_pos` of
// `text`. Error positions are code points into `text`.
StringDecodeResult decode_string_at(std::string_view text, std::size_t quote_pos);

struct StringMatchResult {
    bool valid = false;  // the text holds a complete, well-formed string there
    bool equal = false;  // ... and it decodes to the expected text
    std::size_t end = 0; // byte index just past the closing quote (when valid)
};

// Whether the JSON string whose opening quotation mark is at byte `quote_pos` of
// `text` decodes to `expected`, as decode_string_at would decode it, without building
// the decoded text.
StringMatchResult match_string_at(std::string_view text, std::size_t quote_pos, std::string_view expected);

}  // namespace kestrune::json
