/*
 * Turns a Value tree into JSON text by one recursive walk, write_value, which appends to a
 * caller's string. The Style picks the separators, the indentation and which of two string
 * escapers runs. The piecewise form uses the same walk but carries a Pieces, which empties the
 * buffer into the sink after items and string slices, so both forms yield the same text. Because
 * the buffer may be emptied on the way, code in the walk only appends and never looks back at what
 * it wrote.
 */
#include "json_writer.h"

#include "json_scan_p.h"

#include "memory/huge_pages.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace kestrune::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_u_escape(std::string& out, std::uint32_t unit)
{
    const char buf[6] = {'\\', 'u', kHex[(unit >> 12) & 0xF], kHex[(unit >> 8) & 0xF],
                         kHex[(unit >> 4) & 0xF], kHex[unit & 0xF]};
    out.append(buf, 6);
}

// Appends the short escape for an ASCII character that needs one, or \u00XX.
void append_ascii_escape(std::string& out, unsigned char c)
{
    switch (c) {
    case '"':
        out.append("\\\"", 2);
        break;
    case '\\':
        out.append("\\\\", 2);
        break;
    case '\n':
        out.append("\\n", 2);
        break;
    case '\r':
        out.append("\\r", 2);
        break;
    case '\t':
        out.append("\\t", 2);
        break;
    case '\b':
        out.append("\\b", 2);
        break;
    case '\f':
        out.append("\\f", 2);
        break;
    default:
        append_u_escape(out, c);
        break;
    }
}

// Non-ASCII characters are written as they are. A lone surrogate (kept from a \u
// escape, encoded in three bytes starting 0xED 0xA0..0xBF) is not valid UTF-8 and is
// written as its escape instead.
void write_string_utf8_body(std::string& out, std::string_view s)
{
    const char* p = s.data();
    const char* end = p + s.size();
    while (p < end) {
        const char* q = detail::find_escape_needed(p, end);
        out.append(p, q);
        if (q == end) {
            break;
        }
        const auto c = static_cast<unsigned char>(*q);
        // 0xED leads both surrogates and the ordinary characters U+D000..U+D7FF. The second byte
        // tells them apart: 0xA0 or above means a surrogate.
        if (c == 0xED) {
            if (end - q >= 3 && static_cast<unsigned char>(q[1]) >= 0xA0) {
                const std::uint32_t unit = 0xD000 | ((static_cast<unsigned char>(q[1]) & 0x3F) << 6)
                                           | (static_cast<unsigned char>(q[2]) & 0x3F);
                append_u_escape(out, unit);
                p = q + 3;
            } else {
                // An ordinary character: only its lead byte is copied here, and the loop goes on
                // from the byte after it.
                out.push_back(static_cast<char>(c));
                p = q + 1;
            }
            continue;
        }
        append_ascii_escape(out, c);
        p = q + 1;
    }
}

void write_string_utf8(std::string& out, std::string_view s)
{
    out.push_back('"');
    write_string_utf8_body(out, s);
    out.push_back('"');
}

void write_string_ascii_body(std::string& out, std::string_view s)
{
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c >= 0x20 && c <= 0x7E && c != '"' && c != '\\') {
            // Plain characters are gathered into a run and appended in one call. The outer test
            // has already accepted the first one, so a run is never empty.
            const auto* run = p;
            while (p < end && *p >= 0x20 && *p <= 0x7E && *p != '"' && *p != '\\') {
                ++p;
            }
            out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
            continue;
        }
        if (c < 0x80) {
            append_ascii_escape(out, c);
            ++p;
            continue;
        }
        int n = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        // Keeps the reads below inside the view when the text ends in the middle of a character.
        if (end - p < n) {
            n = static_cast<int>(end - p);
        }
        std::uint32_t cp = n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        for (int i = 1; i < n; ++i) {
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        p += n;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            append_u_escape(out, 0xD800 | (cp >> 10));
            append_u_escape(out, 0xDC00 | (cp & 0x3FF));
        } else {
            // A lone surrogate stored in three bytes decodes to its own value and needs no special
            // case here, unlike in the UTF-8 writer.
            append_u_escape(out, cp);
        }
    }
}

void write_string_ascii(std::string& out, std::string_view s)
{
    out.push_back('"');
    write_string_ascii_body(out, s);
    out.push_back('"');
}

void write_double(std::string& out, double d)
{
    out += format_double(d);
}

void write_integer(std::string& out, std::int64_t i)
{
    // The longest 64-bit value, the most negative one, takes 20 characters with its sign, so
    // to_chars cannot run out of room and its error code can be ignored.
    char buf[24];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, i);
    (void)ec;
    out.append(buf, ptr);
}

// Where write_pieces hands its text: `out` goes to the sink whenever it holds a piece.
struct Pieces {
    // A reference to the caller's function: a Pieces must not outlive the write_pieces call that
    // made it.
    const std::function<void(std::string_view)>& sink;
    // At least 1. With 0 an empty buffer would count as full and the sink would be handed empty
    // pieces.
    std::size_t size;

    void flush_if_full(std::string& out) const
    {
        if (out.size() >= size) {
            // The sink gets a view of the buffer, which is cleared right after, so it must use or
            // copy the text before it returns.
            sink(out);
            out.clear();
        }
    }
};

// Length of the longest prefix of `s` no longer than `n` that ends on a character
// boundary; the first character when it is longer than `n`.
std::size_t character_prefix(std::string_view s, std::size_t n)
{
    // True when byte k continues a character. It is false at the end of the text, which also stops
    // the forward loop below.
    const auto inside = [s](std::size_t k) {
        return k < s.size() && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80;
    };
    if (n >= s.size()) {
        return s.size();
    }
    // Backs up to the start of the character that the cut would split. For "a€b" (61 E2 82 AC 62)
    // and n = 2, k moves from 2 to 1 and the prefix is "a".
    std::size_t k = n;
    while (k > 0 && inside(k)) {
        --k;
    }
    // The first character alone is longer than n, so it is taken whole: "€b" with n = 2 gives 3.
    // Returning 0 would leave write_string_in_pieces looping without progress.
    if (k == 0) {
        for (k = 1; inside(k); ++k) {
        }
    }
    return k;
}

// A long string given to the sink in slices cut between characters: each slice is
// escaped as the whole string would be, so the text is the same.
void write_string_in_pieces(std::string& out, std::string_view s, Style style, const Pieces& pieces)
{
    out.push_back('"');
    while (!s.empty()) {
        // Slices are measured before escaping. A control character can grow from one byte to six,
        // so a piece handed to the sink may be well over pieces.size.
        const std::size_t n = character_prefix(s, pieces.size);
        if (style == Style::PrettyAscii) {
            write_string_ascii_body(out, s.substr(0, n));
        } else {
            write_string_utf8_body(out, s.substr(0, n));
        }
        pieces.flush_if_full(out);
        s.remove_prefix(n);
    }
    out.push_back('"');
}

void newline_indent(std::string& out, int level)
{
    out.push_back('\n');
    out.append(static_cast<std::size_t>(level) * 2, ' ');
}

// `level` is the depth of the value itself and matters only for indentation. The caller has
// already written the line break and indent before the value, so nothing is put in front of it
// here. A null `pieces` means the whole text stays in `out`.
void write_value(std::string& out, const Value& v, Style style, int level, const Pieces* pieces)
{
    const bool pretty = style == Style::Pretty || style == Style::PrettyAscii;
    // The pretty styles take the bare comma because a line break follows it; a space there would
    // trail at the line's end.
    const char* item_sep = style == Style::Inline ? ", " : ",";
    const char* key_sep = style == Style::Compact ? ":" : ": ";
    switch (v.type()) {
    case Type::Null:
        out.append("null", 4);
        return;
    case Type::Bool:
        v.as_bool() ? out.append("true", 4) : out.append("false", 5);
        return;
    case Type::Integer:
        write_integer(out, v.as_integer());
        return;
    case Type::BigInteger:
        out += v.big_integer_text();
        return;
    case Type::Double:
        write_double(out, v.as_double());
        return;
    case Type::String:
        // Only a string value longer than one piece is sliced. Object keys are written whole,
        // whatever their length.
        if (pieces != nullptr && v.as_string().size() > pieces->size) {
            write_string_in_pieces(out, v.as_string(), style, *pieces);
        } else {
            write_string(out, v.as_string(), style);
        }
        return;
    case Type::Array: {
        const Array& a = v.as_array();
        // Returning early keeps an empty array as [] in the pretty styles too, with no line break
        // between the brackets.
        if (a.empty()) {
            out.append("[]", 2);
            return;
        }
        out.push_back('[');
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (i > 0) {
                out += item_sep;
            }
            if (pretty) {
                newline_indent(out, level + 1);
            }
            write_value(out, a[i], style, level + 1, pieces);
            // Inner containers have flushed their own items by now; this catches what built up
            // since, so the buffer does not grow with the number of items.
            if (pieces != nullptr) {
                pieces->flush_if_full(out);
            }
        }
        // The closing bracket gets its own line at the container's depth, two spaces left of its
        // items.
        if (pretty) {
            newline_indent(out, level);
        }
        out.push_back(']');
        return;
    }
    case Type::Object: {
        const Object& o = v.as_object();
        if (o.empty()) {
            out.append("{}", 2);
            return;
        }
        out.push_back('{');
        bool first = true;
        for (const Member& m : o) {
            if (!first) {
                out += item_sep;
            }
            first = false;
            if (pretty) {
                newline_indent(out, level + 1);
            }
            write_string(out, m.key, style);
            out += key_sep;
            write_value(out, m.value, style, level + 1, pieces);
            if (pieces != nullptr) {
                pieces->flush_if_full(out);
            }
        }
        if (pretty) {
            newline_indent(out, level);
        }
        out.push_back('}');
        return;
    }
    }
}

}  // namespace

// Takes the shortest digits from to_chars, splits them into sign, digits and exponent, then lays
// them out again. Exponents from -4 to 15 give plain decimals, others the scientific form.
std::string format_double(double d)
{
    // NaN and the infinities must leave before the parsing below, which relies on finding an 'e'
    // in the text.
    if (std::isnan(d)) {
        return "NaN";
    }
    if (std::isinf(d)) {
        return d > 0 ? "Infinity" : "-Infinity";
    }
    // Shortest round-trip digits in scientific form: "-1.2345e+16".
    char buf[64];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    (void)ec;
    std::string_view sci(buf, static_cast<std::size_t>(ptr - buf));
    std::string out;
    std::size_t i = 0;
    if (sci[0] == '-') {
        out.push_back('-');
        i = 1;
    }
    const std::size_t e_pos = sci.find('e');
    std::string digits;
    // Drops the point, so "-1.2345e+16" leaves the digits 12345 and the exponent 16, with the sign
    // already in `out`.
    for (std::size_t k = i; k < e_pos; ++k) {
        if (sci[k] != '.') {
            digits.push_back(sci[k]);
        }
    }
    int exponent = 0;
    // from_chars accepts a minus sign but not a plus, so a '+' is stepped over first.
    std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+'), sci.data() + sci.size(), exponent);

    if (exponent < -4 || exponent >= 16) {
        out.push_back(digits[0]);
        if (digits.size() > 1) {
            out.push_back('.');
            out.append(digits, 1);
        }
        out.push_back('e');
        out.push_back(exponent < 0 ? '-' : '+');
        const int magnitude = exponent < 0 ? -exponent : exponent;
        // The exponent has at least two digits: 1e-05, but 1e+100 as it is.
        if (magnitude < 10) {
            out.push_back('0');
        }
        out += std::to_string(magnitude);
        return out;
    }
    if (exponent < 0) {
        out.append("0.");
        // 0.00012 has the digits 12 and the exponent -4, so three zeros go between "0." and the
        // digits.
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
        return out;
    }
    const auto int_len = static_cast<std::size_t>(exponent) + 1;
    // A whole number: 100 has the digit 1 and int_len 3, so two zeros are added, then ".0", which
    // keeps it distinct from an integer.
    if (digits.size() <= int_len) {
        out += digits;
        out.append(int_len - digits.size(), '0');
        out.append(".0");
    } else {
        // The point falls inside the digits: 12.5 has the digits 125 and int_len 2.
        out.append(digits, 0, int_len);
        out.push_back('.');
        out.append(digits, int_len);
    }
    return out;
}

// Appends, so text already in `out` stays in front of the value.
void write(std::string& out, const Value& value, Style style)
{
    write_value(out, value, style, 0, nullptr);
}

void write_string(std::string& out, std::string_view text, Style style)
{
    if (style == Style::PrettyAscii) {
        write_string_ascii(out, text);
    } else {
        write_string_utf8(out, text);
    }
}

void write_pieces(const Value& value, Style style, const std::function<void(std::string_view)>& sink,
                  std::size_t piece_size)
{
    const Pieces pieces{sink, std::max<std::size_t>(piece_size, 1)};
    std::string out;
    write_value(out, value, style, 0, &pieces);
    // The closing bracket of a container, or a lone scalar, is added after the last flush, so this
    // hands over the tail.
    if (!out.empty()) {
        sink(out);
    }
}

std::string write(const Value& value, Style style)
{
    std::string out;
    write(out, value, style);
    return out;
}

// A string comes back without quotes or escapes, so the string "5" and the integer 5 give the same
// text.
std::string text_form(const Value& value)
{
    if (value.is_string()) {
        return copy_large(value.as_string());
    }
    return to_inline(value);
}

}  // namespace kestrune::json
