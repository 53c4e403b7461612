#include "search/text_match.h"

#include "json/utf8.h"

#include <cstdint>
#include <cstring>

namespace kestrune {

bool is_ascii(std::string_view text) noexcept
{
    constexpr std::uint64_t high = 0x8080808080808080ULL;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, text.data() + i, 8);
        if ((w & high) != 0) {
            return false;
        }
    }
    for (; i < text.size(); ++i) {
        if (static_cast<unsigned char>(text[i]) >= 0x80) {
            return false;
        }
    }
    return true;
}

bool has_ascii_lowering_letters(std::string_view text, std::string_view lowered_term) noexcept
{
    return (lowered_term.find('i') != std::string_view::npos && text.find("\xC4\xB0") != std::string_view::npos)
           || (lowered_term.find('k') != std::string_view::npos && text.find("\xE2\x84\xAA") != std::string_view::npos);
}

namespace {

constexpr char lower_ascii(char c) noexcept
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

bool rest_matches(const char* at, std::string_view lowered_term) noexcept
{
    for (std::size_t j = 1; j < lowered_term.size(); ++j) {
        if (lower_ascii(at[j]) != lowered_term[j]) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool contains_ascii_term(std::string_view text, std::string_view lowered_term) noexcept
{
    if (lowered_term.empty()) {
        return true;
    }
    if (text.size() < lowered_term.size()) {
        return false;
    }
    const char first = lowered_term.front();
    const char* p = text.data();
    // Last position where the term can start.
    const char* const last = text.data() + (text.size() - lowered_term.size());
    const bool letter = first >= 'a' && first <= 'z';
    if (!letter) {
        while (p <= last) {
            const void* found = std::memchr(p, first, static_cast<std::size_t>(last - p) + 1);
            if (found == nullptr) {
                return false;
            }
            p = static_cast<const char*>(found);
            if (rest_matches(p, lowered_term)) {
                return true;
            }
            ++p;
        }
        return false;
    }
    // Eight bytes at a time: setting bit 5 maps exactly the two cases of the letter to
    // `first`, and a zero byte of the xor marks a place to compare the rest of the term.
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t high = 0x8080808080808080ULL;
    const std::uint64_t pattern = ones * static_cast<unsigned char>(first);
    for (; last - p >= 7; p += 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        const std::uint64_t x = (w | (ones * 0x20)) ^ pattern;
        std::uint64_t zero = (x - ones) & ~x & high;
        while (zero != 0) {
            const int k = __builtin_ctzll(zero) / 8;
            if ((p[k] | 0x20) == first && rest_matches(p + k, lowered_term)) {
                return true;
            }
            zero &= zero - 1;
        }
    }
    for (; p <= last; ++p) {
        if ((*p | 0x20) == first && rest_matches(p, lowered_term)) {
            return true;
        }
    }
    return false;
}

void lower_ascii_letters(std::string& text) noexcept
{
    // Eight bytes at a time: a byte is an upper-case letter when its low seven bits are
    // in "A" .. "Z" and its high bit is clear.
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t high = 0x8080808080808080ULL;
    char* p = text.data();
    char* const end = p + text.size();
    for (; end - p >= 8; p += 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        const std::uint64_t low7 = w & ~high;
        const std::uint64_t at_least_a = low7 + ones * (0x80 - 'A');
        const std::uint64_t above_z = low7 + ones * (0x80 - 'Z' - 1);
        const std::uint64_t upper = at_least_a & ~above_z & ~w & high;
        w |= upper >> 2;
        std::memcpy(p, &w, 8);
    }
    for (; p < end; ++p) {
        if (*p >= 'A' && *p <= 'Z') {
            *p = static_cast<char>(*p + ('a' - 'A'));
        }
    }
}

bool text_contains_lowered(std::string_view text, std::string_view lowered_term)
{
    if (lowered_term.empty()) {
        return true;
    }
    if (is_ascii(lowered_term)) {
        // Other characters lower to characters outside ASCII, so only the ASCII letters
        // decide where an ASCII term can occur.
        if (!has_ascii_lowering_letters(text, lowered_term)) {
            return contains_ascii_term(text, lowered_term);
        }
    } else if (is_ascii(text)) {
        return false;
    }
    return utf8::to_lower(text).find(lowered_term) != std::string::npos;
}

}  // namespace kestrune
