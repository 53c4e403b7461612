#pragma once

// Where a validation failure sits in an editor's text. A failure names a dot path into
// the line's JSON and a character offset; the editors hold the line as stored (raw) or
// re-indented (pretty), so the path is followed through the text itself. Positions
// here are code points; the editors count UTF-16 units (see to_utf16_position).

#include <QString>

#include <cstdint>
#include <string_view>

namespace kestrune {

// Position, in code points of `text`, of the failure at `path` and `offset`, or -1.
// With an empty path the offset counts code points of `source` (the line text) and is
// carried over to `text` across white space when the two differ.
std::int64_t calculate_abs_pos(std::u32string_view text, std::string_view path, std::int64_t offset,
                               const std::u32string_view* source = nullptr);

// Position in an escaped JSON string body of the decoded character `offset`, or -1.
std::int64_t map_char_offset_to_source(std::u32string_view body, std::int64_t offset);

// Position in `target` of the character of `source` at `offset`, counting only
// characters that are not JSON white space; the length of `target` past its end; -1
// for a negative offset or an empty text.
std::int64_t map_offset_across_whitespace(std::u32string_view source, std::u32string_view target,
                                          std::int64_t offset);

// The UTF-16 index in `text` of the code point at `code_point_position`; -1 when the
// position is negative or not inside the text.
int to_utf16_position(const QString& text, std::int64_t code_point_position);

}  // namespace kestrune
