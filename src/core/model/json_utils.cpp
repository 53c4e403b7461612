/*
 * Expands JSON stored as text inside JSON values, writes `content` containers back to text, and
 * maps between a line's raw characters and its decoded strings. Expansion is a recursive walk that
 * stops at the first string that does not parse and hands its path and position up through
 * CheckResult. Locating content runs the parsed messages and the raw line side by side, moving
 * forward only. Positions given out are in code points, while the scanning itself works on bytes,
 * so conversions between the two happen at fixed places.
 */
#include "json_utils.h"

#include "json/json_reader.h"
#include "json/json_writer.h"
#include "json/utf8.h"
#include "model/conversation_model_layout.h"

#include <QRegularExpression>
#include <QString>

namespace kestrune {

namespace {

// An empty path marks the root, which keeps a leading dot out: "messages", then "messages.0", then
// "messages.0.content".
std::string child_path(const std::string& path, std::string_view segment)
{
    if (path.empty()) {
        return std::string(segment);
    }
    std::string out;
    out.reserve(path.size() + 1 + segment.size());
    out += path;
    out += '.';
    out += segment;
    return out;
}

// Depth first, changing `value` as it goes. After a failure the members handled earlier stay
// decoded, while the failing string is left as it was. A string passed in as the root is not
// decoded, because only object members are looked at.
CheckResult walk(json::Value& value, const std::string& path)
{
    if (value.is_object()) {
        for (json::Member& member : value.as_object()) {
            const std::string current = child_path(path, member.key);
            if (member.value.is_string() && utf8::looks_like_json(member.value.as_string())) {
                json::ParseResult parsed = json::parse(member.value.as_string());
                if (!parsed.ok()) {
                    // The position is that inside the embedded text and travels in its own field,
                    // so the phrase naming it is cut from the message.
                    return CheckResult{false,
                                       "JSON string syntax error: "
                                           + strip_position_phrase(parsed.error->full_message()),
                                       current, parsed.error->position};
                }
                // The decoded value is walked before it replaces the string, so JSON text nested
                // inside JSON text is opened too. A failure further in is reported under the full
                // path, such as "a.b" for a bad string `b` within the text of `a`.
                CheckResult inner = walk(parsed.value, current);
                if (!inner.is_valid) {
                    return inner;
                }
                member.value = std::move(parsed.value);
                continue;
            }
            CheckResult inner = walk(member.value, current);
            if (!inner.is_valid) {
                return inner;
            }
        }
    } else if (value.is_array()) {
        json::Array& items = value.as_array();
        for (std::size_t i = 0; i < items.size(); ++i) {
            // Strings held directly in an array are left alone: walk() passes them.
            CheckResult inner = walk(items[i], child_path(path, std::to_string(i)));
            if (!inner.is_valid) {
                return inner;
            }
        }
    }
    return CheckResult::success();
}

// Accepts \v and \f as well, which JSON's own white space does not include.
inline bool is_space_between_tokens(char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Converts ascending byte offsets of one text into code-point offsets without
// recounting from the start each time.
class CodePointCounter {
public:
    explicit CodePointCounter(std::string_view text) : text_(text) {}

    // Offsets must not decrease from call to call: the subtraction is unsigned and would wrap. For
    // "éa", at(2) gives 1 and at(3) then counts just the one new byte and gives 2.
    std::int64_t at(std::size_t byte_offset)
    {
        count_ += static_cast<std::int64_t>(utf8::count_code_points(text_.substr(byte_, byte_offset - byte_)));
        byte_ = byte_offset;
        return count_;
    }

private:
    std::string_view text_;
    std::size_t byte_ = 0;
    std::int64_t count_ = 0;
};

bool is_hex4(std::string_view s, std::size_t at) noexcept
{
    if (at + 4 > s.size()) {
        return false;
    }
    for (std::size_t i = at; i < at + 4; ++i) {
        const char c = s[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

// Call only after is_hex4 has accepted the same position. std::stoul throws when it finds no
// digits, and an exception leaving a noexcept function ends the program.
unsigned hex4(std::string_view s, std::size_t at) noexcept
{
    return static_cast<unsigned>(std::stoul(std::string(s.substr(at, 4)), nullptr, 16));
}

}  // namespace

CheckResult deep_json_parse(json::Value& obj, const std::string& path)
{
    return walk(obj, path);
}

void deep_json_stringify(json::Value& obj)
{
    if (obj.is_object()) {
        for (json::Member& member : obj.as_object()) {
            // A container under "content" is written out whole, so nothing inside it is visited
            // separately. Other members stay as they are: a decoded object under another key
            // remains an object.
            if (member.key == "content" && member.value.is_container()) {
                member.value = json::Value(json::to_inline(member.value));
            } else {
                deep_json_stringify(member.value);
            }
        }
    } else if (obj.is_array()) {
        for (json::Value& item : obj.as_array()) {
            deep_json_stringify(item);
        }
    }
}

std::optional<json::Value> array_in_content_text(std::string_view text)
{
    text = utf8::strip_unicode(text);
    // A cheap test that spares ordinary text a parse. Text like "[draft] hello" passes it but
    // fails to parse, and so counts as plain text.
    if (!text.starts_with('[')) {
        return std::nullopt;
    }
    std::optional<json::Value> decoded = json::try_parse(text);
    if (!decoded || !decoded->is_array()) {
        return std::nullopt;
    }
    return decoded;
}

std::vector<std::optional<ContentSpan>> find_content_offsets(std::string_view raw_line)
{
    if (raw_line.empty()) {
        return {};
    }
    const std::optional<json::Value> parsed = json::try_parse(raw_line);
    // An empty or unreadable line gives an empty list, not a list of absent spans.
    if (!parsed) {
        return {};
    }
    return find_content_offsets(raw_line, *parsed);
}

std::vector<std::optional<ContentSpan>> find_content_offsets(std::string_view raw_line, const json::Value& parsed)
{
    std::vector<std::optional<ContentSpan>> spans;
    if (raw_line.empty()) {
        return spans;
    }
    const json::Value messages = extract_messages_list(parsed);
    CodePointCounter code_points(raw_line);
    constexpr std::string_view kContentKey = "\"content\"";
    // Shared by all messages and never moved back. This keeps spans in message order and gives two
    // messages with the same text a span each.
    std::size_t search = 0;
    for (const json::Value& message : messages.as_array()) {
        if (!message.is_object()) {
            continue;
        }
        const json::Value* content = message.find("content");
        // An entry is still added, to keep the result aligned with the object elements. Messages
        // that keep their text under another key end up here.
        if (!content || !content->is_string()) {
            spans.emplace_back(std::nullopt);
            continue;
        }
        std::optional<ContentSpan> span;
        // Tries each occurrence of the key until one is followed by a string that decodes to this
        // message's content. With "content":"hi" at byte 14, the colon is at 23, the opening quote
        // at 24 and, after ASCII only, the span is [25, 27).
        while (!span) {
            const std::size_t key = raw_line.find(kContentKey, search);
            if (key == std::string_view::npos) {
                break;
            }
            const std::size_t colon = raw_line.find(':', key + kContentKey.size());
            if (colon == std::string_view::npos) {
                search = key + kContentKey.size();
                continue;
            }
            std::size_t quote = colon + 1;
            while (quote < raw_line.size() && is_space_between_tokens(raw_line[quote])) {
                ++quote;
            }
            // The value here is not a string, for instance a list of blocks, so the search resumes
            // behind the colon.
            if (quote >= raw_line.size() || raw_line[quote] != '"') {
                search = colon + 1;
                continue;
            }
            const json::StringMatchResult decoded = json::match_string_at(raw_line, quote, content->as_string());
            if (!decoded.valid) {
                search = quote + 1;
                continue;
            }
            // Moves past the string even when it differs, so text inside a string already compared
            // is not mistaken for a key.
            search = decoded.end;
            if (decoded.equal) {
                // `start` has to be asked for before `end`, because the counter only runs forward.
                const std::int64_t start = code_points.at(quote + 1);
                const std::int64_t end = code_points.at(decoded.end - 1);
                span = ContentSpan{start, end};
            }
        }
        spans.push_back(span);
    }
    return spans;
}

// Walks the raw text one decoded character at a time. For the raw text a\nb, with the escape
// written as two characters, decoded offset 2 passes `a` (1) and the escape (2) and gives raw
// offset 3, the `b`.
std::int64_t map_decoded_offset_to_raw(std::string_view raw_slice, std::int64_t decoded_offset)
{
    if (decoded_offset < 0) {
        return -1;
    }
    // With no raw text to walk, the offset is returned unchanged.
    if (raw_slice.empty()) {
        return decoded_offset;
    }
    const std::int64_t raw_length = static_cast<std::int64_t>(utf8::count_code_points(raw_slice));
    std::int64_t raw = 0;
    std::int64_t decoded = 0;
    std::size_t byte = 0;
    while (decoded < decoded_offset && raw < raw_length) {
        const char c = raw_slice[byte];
        // A backslash that is the last byte has nothing to escape and is counted as an ordinary
        // character.
        if (c == '\\' && byte + 1 < raw_slice.size()) {
            if (raw_slice[byte + 1] == 'u') {
                // An escaped surrogate pair is one decoded character.
                std::size_t width = 6;
                // Each is_hex4 test guards the hex4 calls after it. Both halves must be in range,
                // high then low, for the twelve characters to count as one; otherwise only the
                // first six are taken.
                if (is_hex4(raw_slice, byte + 2) && hex4(raw_slice, byte + 2) >= 0xD800
                    && hex4(raw_slice, byte + 2) <= 0xDBFF && byte + 7 < raw_slice.size()
                    && raw_slice[byte + 6] == '\\' && raw_slice[byte + 7] == 'u' && is_hex4(raw_slice, byte + 8)
                    && hex4(raw_slice, byte + 8) >= 0xDC00 && hex4(raw_slice, byte + 8) <= 0xDFFF) {
                    width = 12;
                }
                raw += static_cast<std::int64_t>(width);
                byte += width;
            } else {
                raw += 2;
                byte += 2;
            }
        } else {
            // One code point, whatever its byte length.
            ++byte;
            // Bytes of the form 10xxxxxx continue a UTF-8 character, so a two-byte "é" moves
            // `byte` by 2 and `raw` by 1.
            while (byte < raw_slice.size() && (static_cast<unsigned char>(raw_slice[byte]) & 0xC0) == 0x80) {
                ++byte;
            }
            raw += 1;
        }
        // An escape cut off by the end of the slice would carry `byte` past it, so it is held at
        // the size.
        byte = std::min(byte, raw_slice.size());
        ++decoded;
    }
    return raw;
}

std::string strip_position_phrase(std::string_view message)
{
    static const QRegularExpression phrase(
        QStringLiteral(R"((?: at line \d+ column \d+|: line \d+ column \d+)(?: \(char \d+\))?)"));
    QString text = QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size()));
    text.remove(phrase);
    return text.toStdString();
}

}  // namespace kestrune
