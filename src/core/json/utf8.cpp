/*
 * Checks, repairs, measures, trims and lower-cases UTF-8 text held as plain bytes. Validation and
 * lossy decoding judge every non-ASCII sequence with sequence_length, while counting, offsets and
 * stripping go by the lead and continuation bits alone and check nothing. ASCII runs are skipped
 * eight bytes at a time where that helps. No state is kept between calls, and the stripping
 * functions return views into the caller's buffer, which must outlive them.
 */
#include "utf8.h"

#include <QString>

#include <cstring>

namespace kestrune::utf8 {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";

inline bool is_continuation(unsigned char c) noexcept
{
    return (c & 0xC0) == 0x80;
}

// Length of the valid sequence starting at p, or the length of its maximal invalid
// subpart negated (at least 1) when it is invalid.
int sequence_length(const unsigned char* p, const unsigned char* end) noexcept
{
    const unsigned char c = p[0];
    if (c < 0x80) {
        return 1;
    }
    int length = 0;
    // Bounds for the second byte only; later bytes may be anything from 0x80 to 0xBF. After E0 and
    // F0 the raised minimum shuts out overlong forms, after ED the lowered maximum shuts out
    // surrogates, and after F4 it shuts out values above U+10FFFF.
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c == 0xE0) {
        length = 3;
        lo = 0xA0;
    } else if (c >= 0xE1 && c <= 0xEC) {
        length = 3;
    } else if (c == 0xED) {
        length = 3;
        hi = 0x9F;
    } else if (c >= 0xEE && c <= 0xEF) {
        length = 3;
    } else if (c == 0xF0) {
        length = 4;
        lo = 0x90;
    } else if (c >= 0xF1 && c <= 0xF3) {
        length = 4;
    } else if (c == 0xF4) {
        length = 4;
        hi = 0x8F;
    } else {
        // A stray continuation byte, C0 or C1 (which could only lead overlong forms), or F5 and
        // above: one bad byte on its own.
        return -1;
    }
    for (int i = 1; i < length; ++i) {
        if (p + i >= end) {
            // The bytes before i were good, so they form the invalid part together: E2 82 at the
            // end of the text gives -2.
            return -i;
        }
        const unsigned char b = p[i];
        const unsigned char min = i == 1 ? lo : 0x80;
        const unsigned char max = i == 1 ? hi : 0xBF;
        if (b < min || b > max) {
            // The offending byte is left out, since it may start a character of its own: E2 82 41
            // gives -2 and the 41 is read next.
            return -i;
        }
    }
    return length;
}

// Length of the leading run of ASCII bytes.
std::size_t ascii_prefix(std::string_view bytes) noexcept
{
    const char* p = bytes.data();
    const char* end = p + bytes.size();
    while (end - p >= 8) {
        std::uint64_t word;
        // memcpy because p may not be aligned for a 64-bit read. A set top bit in any of the eight
        // bytes ends the fast loop.
        std::memcpy(&word, p, 8);
        if (word & 0x8080808080808080ULL) {
            break;
        }
        p += 8;
    }
    // Finds the exact stop inside the word that ended the fast loop, or finishes a tail of fewer
    // than eight bytes.
    while (p < end && static_cast<unsigned char>(*p) < 0x80) {
        ++p;
    }
    return static_cast<std::size_t>(p - bytes.data());
}

bool is_python_space(std::uint32_t cp) noexcept
{
    switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D:
    case 0x1C: case 0x1D: case 0x1E: case 0x1F: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        // The range ends at U+200A, so the zero-width space U+200B is not stripped.
        return cp >= 0x2000 && cp <= 0x200A;
    }
}

// Code point starting at p (which begins a sequence) and its byte length.
std::uint32_t decode_at(const unsigned char* p, const unsigned char* end, int* length) noexcept
{
    const unsigned char c = p[0];
    int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // Cuts a truncated character at `end`. With p before `end` the length is still at least 1, so
    // callers that step by it move on.
    if (p + n > end) {
        n = static_cast<int>(end - p);
    }
    std::uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (int i = 1; i < n; ++i) {
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    *length = n;
    return cp;
}

}  // namespace

// Empty input is valid. A surrogate in three bytes, as append_code_point can write, is not.
bool is_valid(std::string_view bytes) noexcept
{
    std::size_t i = ascii_prefix(bytes);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    p += i;
    while (p < end) {
        if (*p < 0x80) {
            // Text is mostly ASCII between the other characters: skip it a word at a time.
            p += ascii_prefix(std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p)));
            continue;
        }
        int n = sequence_length(p, end);
        if (n < 0) {
            return false;
        }
        p += n;
    }
    return true;
}

std::string decode_lossy(std::string_view bytes)
{
    // Valid input is returned as a plain copy; only damaged text goes through the rebuilding loop
    // below.
    if (is_valid(bytes)) {
        return std::string(bytes);
    }
    std::string out;
    // Only a starting size: a replacement takes three bytes and may stand for a single bad one, so
    // the result can outgrow it.
    out.reserve(bytes.size() + 16);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        if (*p < 0x80) {
            out.push_back(static_cast<char>(*p++));
            continue;
        }
        int n = sequence_length(p, end);
        if (n > 0) {
            out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
            p += n;
        } else {
            out.append(kReplacement, 3);
            // Skips the whole invalid part, so it gets one replacement: E2 82 41 becomes U+FFFD
            // followed by "A".
            p += -n;
        }
    }
    return out;
}

std::size_t count_code_points(std::string_view text) noexcept
{
    // Eight bytes at a time: a continuation byte is the one whose top bits are 10.
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    std::size_t continuations = 0;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        // The shift brings bit 6 of each byte up to bit 7, so a top bit survives only where bit 7
        // is set and bit 6 is clear. Bits that cross into the next byte land in its bit 0 and are
        // masked off. Of E2 82 AC, the last two bytes are counted.
        continuations += static_cast<std::size_t>(__builtin_popcountll(word & ~(word << 1) & kHigh));
    }
    for (; i < text.size(); ++i) {
        continuations += is_continuation(static_cast<unsigned char>(text[i]));
    }
    // Every byte that is no continuation starts a code point: "a€" has four bytes, two of them
    // continuations, so the count is 2.
    return text.size() - continuations;
}

std::size_t byte_offset_of(std::string_view text, std::size_t cp_index) noexcept
{
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!is_continuation(static_cast<unsigned char>(text[i]))) {
            // Compared before counting, so index 0 finds the first character. In "a€b" index 2
            // gives byte 4, and index 3 falls through to the text's size.
            if (seen == cp_index) {
                return i;
            }
            ++seen;
        }
    }
    return text.size();
}

// Expects a code point up to 0x10FFFF. The thresholds choose the shortest form: 0x20AC takes three
// bytes, E2 82 AC.
void append_code_point(std::string& out, std::uint32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string_view strip_ascii(std::string_view text) noexcept
{
    auto is_space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    std::size_t b = 0;
    std::size_t e = text.size();
    while (b < e && is_space(text[b])) {
        ++b;
    }
    // Stopping at b keeps the two ends from crossing when the text is all white space; the result
    // is then empty.
    while (e > b && is_space(text[e - 1])) {
        --e;
    }
    return text.substr(b, e - b);
}

std::string_view strip_unicode(std::string_view text) noexcept
{
    const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = begin + text.size();
    const auto* b = begin;
    while (b < end) {
        int n = 1;
        std::uint32_t cp = decode_at(b, end, &n);
        if (!is_python_space(cp)) {
            break;
        }
        b += n;
    }
    const auto* e = end;
    while (e > b) {
        const auto* start = e - 1;
        // Steps back over continuation bytes to the lead byte of the last character, but never
        // past b.
        while (start > b && is_continuation(*start)) {
            --start;
        }
        int n = 1;
        // Passing e as the end keeps the decoder out of what is already trimmed. A trailing E3 80
        // 80 decodes to U+3000, and e moves back three bytes.
        std::uint32_t cp = decode_at(start, e, &n);
        if (!is_python_space(cp)) {
            break;
        }
        e = start;
    }
    return text.substr(static_cast<std::size_t>(b - begin), static_cast<std::size_t>(e - b));
}

// looks_like_json comes here when the first byte is ASCII white space or is not ASCII, as the
// latter may begin a space such as U+00A0.
bool detail::looks_like_json_after_space(std::string_view text) noexcept
{
    std::string_view t = strip_unicode(text);
    return !t.empty() && (t.front() == '{' || t.front() == '[');
}

std::string to_lower(std::string_view text)
{
    // Pure ASCII is lowered in place, independent of the locale and without the trip through
    // QString's UTF-16.
    if (ascii_prefix(text) == text.size()) {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c + ('a' - 'A'));
            }
        }
        return out;
    }
    // The result may differ in byte length: the Kelvin sign U+212A takes three bytes and lowers to
    // a one-byte "k". Offsets into the input therefore need not fit the result.
    const QString lowered = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower();
    return lowered.toStdString();
}

}  // namespace kestrune::utf8
