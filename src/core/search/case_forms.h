#pragma once

// Lower case one character at a time, as QString::toLower gives it for a whole text:
// every character lowers on its own, to one character, except U+0130 (LATIN CAPITAL
// LETTER I WITH DOT ABOVE), which lowers to "i" and U+0307 COMBINING DOT ABOVE. Some
// characters change their UTF-8 length on the way (U+1E9E to U+00DF, U+212A to "k").

#include <string>
#include <string_view>
#include <vector>

namespace kestrune::case_forms {

// The lower case of `cp` in `out`; returns how many characters (1 or 2).
int lower(char32_t cp, char32_t out[2]) noexcept;

// Appends the lower case of valid UTF-8 text to `out`: the bytes utf8::to_lower(text)
// gives, which (decoding through QString) also drop one leading U+FEFF from text that is
// not all ASCII. With `text_start` false the text is a piece from inside a longer one,
// and a U+FEFF leading it stays.
void append_lower(std::string& out, std::string_view valid_text, bool text_start = true);

// Every character whose lower case holds `cp` (`cp` itself when it is its own lower
// case), in ascending order; empty for a character that no lower case holds, such as an
// upper-case letter.
std::vector<char32_t> characters_lowering_to(char32_t cp);

}  // namespace kestrune::case_forms
