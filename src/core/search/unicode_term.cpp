#include "search/unicode_term.h"

#include "search/byte_pair.h"
#include "search/case_forms.h"
#include "search/text_match.h"
#include "json/utf8.h"

#include <algorithm>
#include <cstring>

namespace kestrune {

namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;

// The code points of valid UTF-8 text, or nothing.
std::optional<std::vector<char32_t>> decode(std::string_view text)
{
    if (!utf8::is_valid(text)) {
        return std::nullopt;
    }
    std::vector<char32_t> out;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        for (int i = 1; i < n; ++i) {
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        out.push_back(cp);
        p += n;
    }
    return out;
}

int hex_digit(char c) noexcept
{
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
}

// The code unit of the four hex digits at `at`, or -1.
int hex4(std::string_view s, std::size_t at) noexcept
{
    if (at + 4 > s.size()) {
        return -1;
    }
    int unit = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const int digit = hex_digit(s[i]);
        if (digit < 0) {
            return -1;
        }
        unit = unit * 16 + digit;
    }
    return unit;
}

// Whether a \u escape in the bytes (a surrogate pair read as one character) writes one of
// `sources` (ascending), or one is malformed. Every "\u" counts, even one whose backslash
// is itself escaped: the answer then holds for any run of whole lines.
bool escape_writes(std::string_view line, const std::vector<char32_t>& sources) noexcept
{
    if (!line.empty() && line.back() == '\\') {
        return true;  // a backslash cut off from what it escapes
    }
    // Texts full of other escapes (line feeds, quotes) make looking for backslashes alone
    // stop at every one of them.
    const char* const end = line.data() + line.size();
    std::size_t i = 0;
    while (i < line.size()) {
        const char* found = find_byte_pair(line.data() + i, end, '\\', 'u');
        if (found == end) {
            return false;
        }
        i = static_cast<std::size_t>(found - line.data());
        const int unit = hex4(line, i + 2);
        if (unit < 0) {
            ++i;
            continue;
        }
        i += 6;
        char32_t cp = static_cast<char32_t>(unit);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 6 <= line.size() && line[i] == '\\' && line[i + 1] == 'u') {
            const int low = hex4(line, i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
                i += 6;
            }
        }
        if (std::binary_search(sources.begin(), sources.end(), cp)) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::optional<UnicodeTerm> UnicodeTerm::from_lowered(std::string_view lowered_term)
{
    if (is_ascii(lowered_term)) {
        return std::nullopt;
    }
    const std::optional<std::vector<char32_t>> code_points = decode(lowered_term);
    if (!code_points) {
        return std::nullopt;
    }
    UnicodeTerm term;
    term.term_ = std::string(lowered_term);
    std::vector<char32_t> seen;
    for (std::size_t k = 0; k < code_points->size(); ++k) {
        const char32_t cp = (*code_points)[k];
        if (cp == kReplacementCharacter) {
            return std::nullopt;
        }
        if (cp < 0x80 || std::find(seen.begin(), seen.end(), cp) != seen.end()) {
            continue;
        }
        if (seen.empty()) {
            term.anchor_before_ = k;
            term.anchor_after_ = code_points->size() - k - 1;
        }
        seen.push_back(cp);
        Needed needed;
        needed.sources = case_forms::characters_lowering_to(cp);
        for (const char32_t source : needed.sources) {
            std::string form;
            utf8::append_code_point(form, source);
            needed.forms.push_back(std::move(form));
        }
        std::sort(needed.forms.begin(), needed.forms.end());
        term.needed_.push_back(std::move(needed));
    }
    return term;
}

template <typename Found>
bool UnicodeTerm::find_forms(std::string_view bytes, const Needed& needed, Found found)
{
    // One pass over the bytes for each first byte of the forms (forms of a letter mostly
    // share it, as "ü" and "Ü" do).
    const std::vector<std::string>& forms = needed.forms;
    for (std::size_t group = 0; group < forms.size();) {
        const char lead = forms[group].front();
        std::size_t group_end = group + 1;
        while (group_end < forms.size() && forms[group_end].front() == lead) {
            ++group_end;
        }
        const char* p = bytes.data();
        const char* const end = bytes.data() + bytes.size();
        while (p < end) {
            const void* at = std::memchr(p, lead, static_cast<std::size_t>(end - p));
            if (at == nullptr) {
                break;
            }
            p = static_cast<const char*>(at);
            const std::size_t left = static_cast<std::size_t>(end - p);
            for (std::size_t k = group; k < group_end; ++k) {
                const std::string& form = forms[k];
                if (form.size() <= left && std::memcmp(p, form.data(), form.size()) == 0
                    && found(static_cast<std::size_t>(p - bytes.data()), form.size())) {
                    return true;
                }
            }
            ++p;
        }
        group = group_end;
    }
    return false;
}

bool UnicodeTerm::holds_form(std::string_view bytes, const Needed& needed) noexcept
{
    return find_forms(bytes, needed, [](std::size_t, std::size_t) { return true; });
}

bool UnicodeTerm::line_may_hold(std::string_view line) const noexcept
{
    for (const Needed& needed : needed_) {
        if (!holds_form(line, needed) && !escape_writes(line, needed.sources)) {
            return false;
        }
    }
    return true;
}

bool UnicodeTerm::text_contains(std::string_view text, std::string& scratch) const
{
    for (const Needed& needed : needed_) {
        if (!holds_form(text, needed)) {
            return false;
        }
    }
    // Each character of the text lowers to one character or more, so an occurrence whose
    // anchor character comes from the form at `at` lies in the lower case of the few
    // characters around it: anchor_before_ characters back, anchor_after_ on.
    const auto* const bytes = reinterpret_cast<const unsigned char*>(text.data());
    const auto is_continuation = [&](std::size_t i) { return (bytes[i] & 0xC0) == 0x80; };
    return find_forms(text, needed_.front(), [&](std::size_t at, std::size_t length) {
        std::size_t start = at;
        for (std::size_t k = 0; k < anchor_before_ && start > 0; ++k) {
            do {
                --start;
            } while (start > 0 && is_continuation(start));
        }
        std::size_t end = at + length;
        for (std::size_t k = 0; k < anchor_after_ && end < text.size(); ++k) {
            do {
                ++end;
            } while (end < text.size() && is_continuation(end));
        }
        scratch.clear();
        case_forms::append_lower(scratch, text.substr(start, end - start), start == 0);
        return scratch.find(term_) != std::string::npos;
    });
}

}  // namespace kestrune
