/*
 * Follows a dot path through JSON text with a small scanner instead of a parser, because the
 * result has to be a position in the text as the editor holds it, which a parsed tree would lose.
 * calculate_abs_pos finds the start of the value with find_value_start, then turns the failure's
 * offset into a distance from there; with an empty path it works on the whole line instead. The
 * skip functions share one convention: they take a position and return the one just past what they
 * skipped, or npos when the text breaks off. Nothing is kept between calls.
 */
#include "viewer/error_positions.h"

#include <QStringList>

#include <charconv>
#include <string>
#include <vector>

namespace kestrune {

namespace {

bool is_json_space(char32_t c)
{
    return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r';
}

std::size_t skip_space(std::u32string_view text, std::size_t pos)
{
    while (pos < text.size() && is_json_space(text[pos])) {
        ++pos;
    }
    return pos;
}

// End of the string whose opening quote is at `pos` (one past the closing quote), or npos.
std::size_t skip_string(std::u32string_view text, std::size_t pos)
{
    for (std::size_t i = pos + 1; i < text.size(); ++i) {
        // The character after a backslash is stepped over, so an escaped quote does not end the
        // string: for "a\"b" the quote at 3 is skipped and the result is 6.
        if (text[i] == U'\\') {
            ++i;
        } else if (text[i] == U'"') {
            return i + 1;
        }
    }
    return std::u32string_view::npos;
}

// End of the JSON value starting at `pos`, or npos when it is cut off or not a value.
std::size_t skip_value(std::u32string_view text, std::size_t pos)
{
    if (pos >= text.size()) {
        return std::u32string_view::npos;
    }
    const char32_t first = text[pos];
    if (first == U'"') {
        return skip_string(text, pos);
    }
    // Brackets are counted by depth alone, without matching their kinds, and strings are skipped
    // whole so that brackets inside them do not count. In {"a":"}"} the brace at 6 is passed over
    // and the one at 8 brings the depth to 0, giving 9.
    if (first == U'{' || first == U'[') {
        int depth = 0;
        for (std::size_t i = pos; i < text.size(); ++i) {
            const char32_t c = text[i];
            if (c == U'"') {
                i = skip_string(text, i);
                if (i == std::u32string_view::npos) {
                    return i;
                }
                // skip_string returned one past the closing quote and the loop adds one again;
                // without this step the character after the string, perhaps a closing bracket,
                // would be missed.
                --i;
            } else if (c == U'{' || c == U'[') {
                ++depth;
            } else if (c == U'}' || c == U']') {
                if (--depth == 0) {
                    return i + 1;
                }
            }
        }
        return std::u32string_view::npos;
    }
    // Numbers, true, false and null run up to white space, a comma or a closing bracket; their
    // spelling is not checked.
    std::size_t i = pos;
    while (i < text.size() && !is_json_space(text[i]) && text[i] != U',' && text[i] != U'}' && text[i] != U']') {
        ++i;
    }
    // Nothing consumed means that a delimiter stands where a value was expected, as in [,1].
    return i == pos ? std::u32string_view::npos : i;
}

// The decoded text of the JSON string token at [begin, end) (quotes included).
std::u32string decode_key(std::u32string_view token)
{
    std::u32string out;
    // Starts after the opening quote and stops before the closing one.
    for (std::size_t i = 1; i + 1 < token.size(); ++i) {
        char32_t c = token[i];
        if (c != U'\\' || i + 2 >= token.size()) {
            out.push_back(c);
            continue;
        }
        const char32_t e = token[++i];
        switch (e) {
        case U'n': out.push_back(U'\n'); break;
        case U't': out.push_back(U'\t'); break;
        case U'r': out.push_back(U'\r'); break;
        case U'b': out.push_back(U'\b'); break;
        case U'f': out.push_back(U'\f'); break;
        case U'u': {
            char32_t unit = 0;
            for (int k = 0; k < 4 && i + 1 < token.size(); ++k) {
                const char32_t h = token[++i];
                unit = unit * 16 + (h <= U'9' ? h - U'0' : (h | 0x20) - U'a' + 10);
            }
            out.push_back(unit);
            break;
        }
        // The quote, the backslash and the slash stand for themselves after a backslash.
        default: out.push_back(e);
        }
    }
    return out;
}

// The path "messages.0.content" gives three segments. Whether "0" is a key or an index is decided
// later, by the container met in the text.
std::vector<std::u32string> split_path(std::string_view path)
{
    std::vector<std::u32string> segments;
    const QStringList parts = QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size())).split(QLatin1Char('.'));
    for (const QString& part : parts) {
        segments.push_back(part.toStdU32String());
    }
    return segments;
}

// From the start of a value: past it, the white space and the comma that follows, to
// the next member or element; npos when no comma follows.
std::size_t skip_to_next_item(std::u32string_view text, std::size_t pos)
{
    pos = skip_value(text, pos);
    if (pos == std::u32string_view::npos) {
        return pos;
    }
    pos = skip_space(text, pos);
    if (pos < text.size() && text[pos] == U',') {
        return skip_space(text, pos + 1);
    }
    return std::u32string_view::npos;
}

// Start of the value at `segments` in `text`, or npos.
std::size_t find_value_start(std::u32string_view text, const std::vector<std::u32string>& segments)
{
    // Each turn of the loop takes one segment and moves pos from the start of a container to the
    // start of the chosen value in it. For {"a": [10, 20]} and the path a.1, pos goes from 0 to 6,
    // the bracket, and then to 11, the 20.
    std::size_t pos = skip_space(text, 0);
    for (const std::u32string& segment : segments) {
        if (pos >= text.size()) {
            return std::u32string_view::npos;
        }
        if (text[pos] == U'{') {
            pos = skip_space(text, pos + 1);
            while (true) {
                if (pos >= text.size() || text[pos] != U'"') {
                    return std::u32string_view::npos;
                }
                const std::size_t key_end = skip_string(text, pos);
                if (key_end == std::u32string_view::npos) {
                    return key_end;
                }
                // Keys are compared decoded, since the text may spell a character as an escape
                // while the path holds the character itself.
                const bool match = decode_key(text.substr(pos, key_end - pos)) == segment;
                pos = skip_space(text, key_end);
                if (pos >= text.size() || text[pos] != U':') {
                    return std::u32string_view::npos;
                }
                pos = skip_space(text, pos + 1);
                // The test waits until pos is past the colon, so that it stands on the value when
                // the loop ends. With a duplicate key the first one is taken.
                if (match) {
                    break;
                }
                pos = skip_to_next_item(text, pos);
                if (pos == std::u32string_view::npos) {
                    return pos;
                }
            }
        } else if (text[pos] == U'[') {
            std::int64_t wanted = -1;
            const std::string narrow(segment.begin(), segment.end());
            const auto [end, ec] = std::from_chars(narrow.data(), narrow.data() + narrow.size(), wanted);
            // The whole segment must be a number that is not negative: "1x" stops from_chars
            // early, and "-1" parses but is refused.
            if (ec != std::errc() || end != narrow.data() + narrow.size() || narrow.empty() || wanted < 0) {
                return std::u32string_view::npos;
            }
            pos = skip_space(text, pos + 1);
            for (std::int64_t index = 0; index < wanted; ++index) {
                if (pos >= text.size() || text[pos] == U']') {
                    return std::u32string_view::npos;
                }
                pos = skip_to_next_item(text, pos);
                if (pos == std::u32string_view::npos) {
                    return pos;
                }
            }
            // For index 0 the loop above does not run, so this is the check that refuses an empty
            // array.
            if (pos >= text.size() || text[pos] == U']') {
                return std::u32string_view::npos;
            }
        } else {
            return std::u32string_view::npos;
        }
    }
    return pos;
}

}  // namespace

std::int64_t map_char_offset_to_source(std::u32string_view body, std::int64_t offset)
{
    if (offset < 0) {
        return -1;
    }
    std::int64_t decoded = 0;
    std::size_t pos = 0;
    while (pos < body.size()) {
        if (decoded == offset) {
            return static_cast<std::int64_t>(pos);
        }
        if (body[pos] == U'\\') {
            // A lone backslash at the end of a body that is cut off counts as one character, so
            // pos does not pass the end.
            if (pos + 1 >= body.size()) {
                pos += 1;
            } else {
                pos += body[pos + 1] == U'u' ? 6 : 2;
            }
        } else {
            pos += 1;
        }
        ++decoded;
    }
    return -1;
}

// The raw and the indented form of one JSON text differ in white space, so the count of other
// characters before a position is the same in both. In {"a":1} offset 5 has five of them before
// it, and in the form indented by two spaces the sixth is the 1 at position 9. White space inside
// strings is left out on both sides, which keeps the counts equal. An offset on white space leads
// to the next other character.
std::int64_t map_offset_across_whitespace(std::u32string_view source, std::u32string_view target, std::int64_t offset)
{
    if (offset < 0 || source.empty() || target.empty()) {
        return -1;
    }
    std::int64_t wanted = 0;
    // An offset past the end of the source is cut to its length, which leads to the end of the
    // target.
    const std::size_t limit = std::min(static_cast<std::size_t>(offset), source.size());
    for (std::size_t i = 0; i < limit; ++i) {
        if (!is_json_space(source[i])) {
            ++wanted;
        }
    }
    std::int64_t seen = 0;
    for (std::size_t i = 0; i < target.size(); ++i) {
        if (is_json_space(target[i])) {
            continue;
        }
        if (seen == wanted) {
            return static_cast<std::int64_t>(i);
        }
        ++seen;
    }
    return static_cast<std::int64_t>(target.size());
}

std::int64_t calculate_abs_pos(std::u32string_view text, std::string_view path, std::int64_t offset,
                               const std::u32string_view* source)
{
    if (path.empty()) {
        if (offset < 0) {
            return -1;
        }
        // The offset counts characters of the source line, so it can be used unchanged only while
        // the editor shows that same text.
        if (source != nullptr && *source != text) {
            return map_offset_across_whitespace(*source, text, offset);
        }
        return offset;
    }
    const std::size_t start = find_value_start(text, split_path(path));
    if (start == std::u32string_view::npos) {
        return -1;
    }
    const auto value_start = static_cast<std::int64_t>(start);
    // A negative offset means that the failure concerns the value as a whole, so its start is
    // returned.
    if (offset < 0) {
        return value_start;
    }
    // Outside strings there are no escapes to account for, so the offset is added as it is.
    if (text[start] != U'"') {
        return value_start + offset;
    }
    // An escaped backslash before the closing quote does not hide it.
    const std::size_t string_end = skip_string(text, start);
    // For a string that is never closed the body runs to the end of the text; otherwise it stops
    // before the closing quote.
    const std::size_t body_end = string_end == std::u32string_view::npos ? text.size() : string_end - 1;
    const std::int64_t in_body = map_char_offset_to_source(text.substr(start + 1, body_end - start - 1), offset);
    // The 1 steps over the opening quote. For {"a":"x\ny"}, path a and offset 2, the value starts
    // at 5 and the y is at 3 in the body, so the result is 9. An offset that is not found in the
    // body falls back to its first character.
    return value_start + 1 + (in_body < 0 ? 0 : in_body);
}

int to_utf16_position(const QString& text, std::int64_t code_point_position)
{
    if (code_point_position < 0) {
        return -1;
    }
    std::int64_t seen = 0;
    for (int i = 0; i < text.size(); ++i) {
        if (seen == code_point_position) {
            return i;
        }
        // A surrogate pair is one code point but two UTF-16 units, so its second half is stepped
        // over without being counted: with an emoji of two units before a "b", position 1 gives
        // index 2.
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i;
        }
        ++seen;
    }
    return -1;
}

}  // namespace kestrune
