/*
 * Lowers text one character at a time and answers the reverse question, which characters lower to
 * a given one. Both directions rest on lower: append_lower applies it to each decoded character,
 * and lowering_sources runs it over the cased range to build the table that characters_lowering_to
 * reads. A change to lower therefore changes both together.
 */
#include "search/case_forms.h"

#include "json/utf8.h"

#include <QChar>

#include <algorithm>
#include <unordered_map>

namespace kestrune::case_forms {

namespace {

constexpr char32_t kCapitalIWithDot = 0x130;
constexpr char32_t kCombiningDotAbove = 0x307;

// Cased letters all lie in the first two planes (the tests check every code point).
constexpr char32_t kLastCasedCodePoint = 0x1FFFF;

// For every character that is the lower case of other characters, those others: built
// once, on first use.
const std::unordered_map<char32_t, std::vector<char32_t>>& lowering_sources()
{
    // A function-local static is initialised once even when several threads arrive together, and
    // the table is only read afterwards.
    static const std::unordered_map<char32_t, std::vector<char32_t>> sources = [] {
        std::unordered_map<char32_t, std::vector<char32_t>> map;
        for (char32_t cp = 0; cp <= kLastCasedCodePoint; ++cp) {
            if (cp >= 0xD800 && cp <= 0xDFFF) {
                continue;
            }
            char32_t lowered[2];
            const int n = lower(cp, lowered);
            for (int k = 0; k < n; ++k) {
                // Characters that lower to themselves are left out, as characters_lowering_to adds
                // them itself. U+0130 is filed twice, under "i" and under U+0307.
                if (lowered[k] != cp) {
                    map[lowered[k]].push_back(cp);
                }
            }
        }
        return map;
    }();
    return sources;
}

}  // namespace

int lower(char32_t cp, char32_t out[2]) noexcept
{
    if (cp < 0x80) {
        out[0] = cp >= 'A' && cp <= 'Z' ? cp + ('a' - 'A') : cp;
        return 1;
    }
    // Handled apart because QChar::toLower returns a single code point and cannot give two.
    if (cp == kCapitalIWithDot) {
        out[0] = 'i';
        out[1] = kCombiningDotAbove;
        return 2;
    }
    out[0] = QChar::toLower(cp);
    return 1;
}

void append_lower(std::string& out, std::string_view valid_text, bool text_start)
{
    const auto* p = reinterpret_cast<const unsigned char*>(valid_text.data());
    const auto* const end = p + valid_text.size();
    if (text_start && valid_text.size() >= 3 && valid_text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        p += 3;  // a text with it is not ASCII, and decoding it drops it
    }
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : static_cast<char>(c));
            ++p;
            continue;
        }
        // The lead byte alone sets the length, and the bytes after it are read unchecked, so the
        // text must be valid UTF-8 and not end inside a character. For C3 89, n is 2 and cp goes
        // from 3 to 3 * 64 + 9 = 0xC9, which lowers to 0xE9.
        const int n = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t cp = n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        for (int i = 1; i < n; ++i) {
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        p += n;
        char32_t lowered[2];
        const int count = lower(cp, lowered);
        for (int k = 0; k < count; ++k) {
            utf8::append_code_point(out, lowered[k]);
        }
    }
}

std::vector<char32_t> characters_lowering_to(char32_t cp)
{
    std::vector<char32_t> found;
    char32_t own[2];
    if (lower(cp, own) == 1 && own[0] == cp) {
        found.push_back(cp);
    }
    const auto& sources = lowering_sources();
    if (const auto it = sources.find(cp); it != sources.end()) {
        found.insert(found.end(), it->second.begin(), it->second.end());
    }
    // Needed because the character itself was put in first: "k" collects 6B, then 4B and 212A, and
    // comes out as 4B, 6B, 212A.
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace kestrune::case_forms
