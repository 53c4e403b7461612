#pragma once

// Case-insensitive matching of a search term in a text, as the search defines it: the
// term (already in lower case) inside the text's lower case. ASCII terms are found
// without lowering the text's other characters.

#include <string>
#include <string_view>

namespace kestrune {

bool is_ascii(std::string_view text) noexcept;

// Whether the text holds one of the only characters whose lower case holds ASCII
// letters (U+0130 to "i" and a combining dot, U+212A KELVIN SIGN to "k") and the term
// one of those letters.
bool has_ascii_lowering_letters(std::string_view text, std::string_view lowered_term) noexcept;

// Whether `text` holds `lowered_term` (ASCII, in lower case) with its ASCII letters in
// either case; other bytes match only themselves. No copy of the text is made.
bool contains_ascii_term(std::string_view text, std::string_view lowered_term) noexcept;

// "A" to "Z" become "a" to "z"; every other byte stays.
void lower_ascii_letters(std::string& text) noexcept;

// The same as utf8::to_lower(text) containing `lowered_term`, for valid UTF-8 text.
bool text_contains_lowered(std::string_view text, std::string_view lowered_term);

}  // namespace kestrune
