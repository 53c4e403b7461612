#pragma once

#include "json_value.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace kestrune::json {

enum class Style {
    Inline,       // one line, ", " and ": " separators, non-ASCII unescaped
    Compact,      // one line, "," and ":" separators, non-ASCII unescaped
    Pretty,       // 2-space indent, "," at line ends, ": " after keys
    PrettyAscii,  // Pretty with everything outside U+0020..U+007E as \uXXXX
};

std::string write(const Value& value, Style style);
void write(std::string& out, const Value& value, Style style);

// A string value's JSON text (quotes included), as write() writes it.
void write_string(std::string& out, std::string_view text, Style style);

// The text write() makes of the value, handed to `sink` in pieces of about
// `piece_size` bytes instead of being built whole; long strings are cut between
// characters. For values too large to hold twice in memory.
void write_pieces(const Value& value, Style style, const std::function<void(std::string_view)>& sink,
                  std::size_t piece_size = std::size_t(1) << 20);

inline std::string to_inline(const Value& value) { return write(value, Style::Inline); }
inline std::string to_compact(const Value& value) { return write(value, Style::Compact); }
inline std::string to_pretty(const Value& value) { return write(value, Style::Pretty); }
inline std::string to_pretty_ascii(const Value& value) { return write(value, Style::PrettyAscii); }

// The text form of a value as shown to users: a string as itself, anything else as its
// inline JSON text (true, null, ["a", "b"], 5).
std::string text_form(const Value& value);

// Shortest text that reads back to the same double, written the way Python's repr
// writes floats ("1.0", "1e-05", "1.2345e+16", "NaN", "Infinity").
std::string format_double(double d);

}  // namespace kestrune::json
