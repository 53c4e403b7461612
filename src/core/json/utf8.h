#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrune::utf8 {

bool is_valid(std::string_view bytes) noexcept;

// The bytes decoded as UTF-8, every maximal invalid subsequence replaced by U+FFFD
// (the same replacements Python's "replace" error handler makes).
std::string decode_lossy(std::string_view bytes);

// Number of code points in valid UTF-8 text.
std::size_t count_code_points(std::string_view text) noexcept;

// Byte offset of code point `cp_index` (clamped to the text's end).
std::size_t byte_offset_of(std::string_view text, std::size_t cp_index) noexcept;

// Appends the UTF-8 form of a code point (surrogates are encoded as three bytes so
// that lone surrogates from \u escapes survive a round trip).
void append_code_point(std::string& out, std::uint32_t cp);

// Strips ASCII white space (space, \t, \n, \r, \v, \f).
std::string_view strip_ascii(std::string_view text) noexcept;

// Strips Unicode white space (as Python's str.strip() with no argument).
std::string_view strip_unicode(std::string_view text) noexcept;

namespace detail {
// looks_like_json for a text that may begin with white space.
bool looks_like_json_after_space(std::string_view text) noexcept;
}

// True when the text, stripped of Unicode white space, begins with "{" or "[".
// Most texts are settled by their first byte: "{" or "[", or an ASCII byte that is no
// white space.
inline bool looks_like_json(std::string_view text) noexcept
{
    if (text.empty()) {
        return false;
    }
    const auto first = static_cast<unsigned char>(text.front());
    if (first == '{' || first == '[') {
        return true;
    }
    const bool ascii_space = (first >= 0x09 && first <= 0x0D) || (first >= 0x1C && first <= 0x20);
    if (first < 0x80 && !ascii_space) {
        return false;
    }
    return detail::looks_like_json_after_space(text);
}

// Lower-cases the text (full Unicode simple case mapping).
std::string to_lower(std::string_view text);

}  // namespace kestrune::utf8
