#pragma once

// A search term holding characters outside ASCII, looked for without lowering whole
// lines: a line's bytes as stored are first checked for some case form of each of those
// characters, and a text is lowered only once it holds them all.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

class UnicodeTerm {
public:
    // Nothing for a term of ASCII only, one that is not valid UTF-8, or one holding
    // U+FFFD (the character that bytes which are not UTF-8 decode to, which no check of
    // the stored bytes can see).
    static std::optional<UnicodeTerm> from_lowered(std::string_view lowered_term);

    // False when no text of the JSON line whose bytes (as stored or decoded) are given
    // can hold the term once lowered: some character of the term outside ASCII has
    // neither a case form in the bytes nor one written as a \u escape.
    bool line_may_hold(std::string_view line) const noexcept;

    // The same as utf8::to_lower(text) containing the term, for valid UTF-8 text.
    // `scratch` is working space kept between calls.
    bool text_contains(std::string_view text, std::string& scratch) const;

private:
    // One character of the term outside ASCII: every character whose lower case holds
    // it, and their UTF-8 bytes ordered by first byte.
    struct Needed {
        std::vector<char32_t> sources;
        std::vector<std::string> forms;
    };

    // Calls `found(position, form length)` for each occurrence of a form in the bytes,
    // until it returns true; true then.
    template <typename Found>
    static bool find_forms(std::string_view bytes, const Needed& needed, Found found);
    static bool holds_form(std::string_view bytes, const Needed& needed) noexcept;

    std::string term_;
    std::vector<Needed> needed_;
    // Where the first character of needed_ first occurs in the term, in characters, and
    // how many characters follow it.
    std::size_t anchor_before_ = 0;
    std::size_t anchor_after_ = 0;
};

}  // namespace kestrune
