/*
 * Checks a JSON array of objects as it streams past and writes each object as one compact line.
 * feed() passes a piece to feed_bytes(), where top_ follows the array itself; inside an element,
 * quick paths take white space, plain string bytes and common tokens, and element_byte() decides
 * the rest with expect_ and stack_. All of this state lives in members, so a piece may end
 * anywhere, even within an escape or a number. Pieces must come in file order, with finish() after
 * the last; after a failure the stream cannot go on.
 */
#include "arrays/array_lines.h"

#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestrune {

namespace {

bool is_space(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// Accepts more than numbers and literals use, so that a wrong word such as True is gathered whole
// and can be quoted in the message of end_scalar().
bool is_scalar_byte(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '+'
           || c == '.';
}

bool is_hex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Bytes that a string holds without anything to decide: all but '"', '\\' and controls.
constexpr std::array<bool, 256> kPlainStringByte = [] {
    std::array<bool, 256> table{};
    // Bytes from 0x80 up count as plain, so UTF-8 text is copied without being decoded.
    for (int c = 0x20; c < 256; ++c) {
        table[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    }
    return table;
}();

// Where the white space from `i` ends: laid-out arrays have runs of it between tokens,
// looked at sixteen bytes at a time.
std::size_t skip_space(const char* data, std::size_t i, std::size_t size)
{
    // Compact arrays seldom have white space here, so the usual answer is given before any vector
    // is set up.
    if (i < size && !is_space(data[i])) {
        return i;
    }
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(' ');
    const __m128i feed = _mm_set1_epi8('\n');
    const __m128i ret = _mm_set1_epi8('\r');
    const __m128i tab = _mm_set1_epi8('\t');
    for (; i + 16 <= size; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const __m128i blank = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(v, feed)),
                                           _mm_or_si128(_mm_cmpeq_epi8(v, ret), _mm_cmpeq_epi8(v, tab)));
        // One bit per byte that is not white space; the lowest set bit is the first such byte. Two
        // spaces followed by fourteen other bytes give a blank mask of 0x0003, so other is 0xFFFC
        // and the answer is i + 2.
        const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(blank)) & 0xFFFFu;
        if (other != 0) {
            return i + static_cast<std::size_t>(__builtin_ctz(other));
        }
    }
#endif
    // Fewer than sixteen bytes are left here, or all of them where SSE2 is not available.
    while (i < size && is_space(data[i])) {
        ++i;
    }
    return i;
}

// Copies the bytes a string holds as they are, from `i` to its closing quote, an
// escape or a control character, and tells where that is. `out` has room for sixteen
// bytes more than it is given.
std::size_t copy_plain_string(const char* data, std::size_t i, std::size_t size, char*& out)
{
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i last_control = _mm_set1_epi8(0x1F);
    for (; i + 16 <= size; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        // All sixteen bytes are stored before they are examined, but out moves only past the plain
        // ones, so what follows overwrites the surplus. This is why the output needs spare room
        // beyond the bytes it is given.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
        // The unsigned minimum equals the byte itself only for 0x00 to 0x1F. SSE2's byte less-than
        // comparison is signed and would take UTF-8 bytes from 0x80 up for controls.
        const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, last_control), v);
        const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), control);
        const auto found = static_cast<unsigned>(_mm_movemask_epi8(stop));
        if (found != 0) {
            const auto plain = static_cast<std::size_t>(__builtin_ctz(found));
            out += plain;
            return i + plain;
        }
        out += 16;
    }
#endif
    while (i < size && kPlainStringByte[static_cast<unsigned char>(data[i])]) {
        *out++ = data[i++];
    }
    return i;
}

bool is_digits(std::string_view text)
{
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// Follows the JSON grammar for numbers: -0.5e+3 passes, while 01, 1., .5 and +1 do not.
bool is_number(std::string_view text)
{
    if (!text.empty() && text.front() == '-') {
        text.remove_prefix(1);
    }
    const std::size_t end_int = text.find_first_not_of("0123456789");
    const std::string_view integer = text.substr(0, end_int);
    if (!is_digits(integer) || (integer.size() > 1 && integer.front() == '0')) {
        return false;
    }
    text.remove_prefix(integer.size());
    if (!text.empty() && text.front() == '.') {
        text.remove_prefix(1);
        // find_first_not_of gives npos when the digits run to the end; the minimum turns that into
        // their count, and zero means the point has no digit after it.
        const std::size_t end = std::min(text.find_first_not_of("0123456789"), text.size());
        if (end == 0) {
            return false;
        }
        text.remove_prefix(end);
    }
    if (!text.empty() && (text.front() == 'e' || text.front() == 'E')) {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
            text.remove_prefix(1);
        }
        return is_digits(text);
    }
    return text.empty();
}

}  // namespace

const char* json_kind_of(char first)
{
    switch (first) {
    case '"':
        return "a string";
    case '[':
        return "an array";
    case '{':
        return "an object";
    case 't':
    case 'f':
        return "a boolean";
    case 'n':
        return "null";
    default:
        return (first == '-' || (first >= '0' && first <= '9')) ? "a number" : "not JSON";
    }
}

std::pair<std::int64_t, std::int64_t> line_and_column(
    const std::function<std::int64_t(char*, std::int64_t, std::int64_t)>& read_at, std::int64_t offset)
{
    std::int64_t line = 1;
    std::int64_t column = 1;
    std::vector<char> buffer(std::size_t(1) << 20);
    for (std::int64_t at = 0; at < offset;) {
        const std::int64_t got = read_at(buffer.data(), std::min<std::int64_t>(buffer.size(), offset - at), at);
        if (got <= 0) {
            break;
        }
        for (std::int64_t i = 0; i < got; ++i) {
            const char c = buffer[static_cast<std::size_t>(i)];
            if (c == '\n') {
                ++line;
                column = 1;
            } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
                ++column;
            }
        }
        at += got;
    }
    return {line, column};
}

ArrayLines::ArrayLines(ElementSink sink) : sink_(std::move(sink)) {}

// Returns false so that a caller can record the fault and give up in one statement. An {at} in a
// message is left in the text as it stands.
bool ArrayLines::fail(std::int64_t at, std::string message)
{
    error_ = std::move(message);
    error_offset_ = at;
    return false;
}

void ArrayLines::value_done()
{
    expect_ = Expect::CommaOrEnd;
}

// A number or literal has no closing mark, so it is checked when the first byte that cannot belong
// to it arrives. The fault is placed at the scalar's start, not at that byte.
bool ArrayLines::end_scalar(std::int64_t at)
{
    const bool literal = scalar_ == "true" || scalar_ == "false" || scalar_ == "null";
    if (!literal && !is_number(scalar_)) {
        return fail(scalar_start_, "'" + scalar_.substr(0, 40) + "' is not a JSON value");
    }
    (void)at;
    scalar_.clear();
    value_done();
    return true;
}

// Decides one byte inside an element. The order matters: string contents first, then a scalar in
// progress, then white space, and only then the token that expect_ allows.
bool ArrayLines::element_byte(char c, std::int64_t at, char*& out)
{
    if (in_string_) {
        *out++ = c;
        if (hex_left_ > 0) {
            --hex_left_;
            return is_hex(c) || fail(at, "a \\u escape needs four hexadecimal digits");
        }
        if (escaped_) {
            escaped_ = false;
            if (c == 'u') {
                hex_left_ = 4;
                return true;
            }
            return std::strchr("\"\\/bfnrt", c) != nullptr || fail(at, "an unknown escape in a string");
        }
        if (c == '\\') {
            escaped_ = true;
        } else if (c == '"') {
            in_string_ = false;
            if (string_is_key_) {
                expect_ = Expect::Colon;
            } else {
                value_done();
            }
        } else if (static_cast<unsigned char>(c) < 0x20) {
            return fail(at, "a control character inside a string (a line feed must be written \\n)");
        }
        return true;
    }
    if (!scalar_.empty()) {
        if (is_scalar_byte(c)) {
            scalar_.push_back(c);
            *out++ = c;
            return true;
        }
        // The byte that ends a scalar still has to be handled: in 12} the brace first completes
        // the number, then goes on below as a closing bracket.
        if (!end_scalar(at)) {
            return false;
        }
    }
    // This comes after the scalar check, so in "1 2" the space ends the 1 and the 2 is refused,
    // instead of both being joined into 12.
    if (is_space(c)) {
        return true;
    }
    // Closes the innermost container, whose opening bracket must match. When the stack empties,
    // the element itself is over and its line is completed.
    auto close = [&]() -> bool {
        const char open = c == '}' ? '{' : '[';
        if (stack_.empty() || stack_.back() != open) {
            return fail(at, std::string("'") + c + "' does not close the last open bracket");
        }
        stack_.pop_back();
        *out++ = c;
        if (stack_.empty()) {
            // The range is half open, hence at + 1: in [{"a":1}] the element is [1, 8). The sink
            // runs before elements_ goes up, so elements() is then still this element's index.
            sink_(element_start_, at + 1);
            *out++ = '\n';
            line_end_ = out;
            ++elements_;
            top_ = Top::AfterElement;
        } else {
            value_done();
        }
        return true;
    };
    switch (expect_) {
    // Only directly after '[' may a bracket close the list, so [] passes while [1,] fails: after a
    // comma the state is Value. FirstKey does the same for objects.
    case Expect::FirstValue:
        if (c == ']') {
            return close();
        }
        [[fallthrough]];
    case Expect::Value:
        if (c == '{' || c == '[') {
            stack_.push_back(c);
            expect_ = c == '{' ? Expect::FirstKey : Expect::FirstValue;
        } else if (c == '"') {
            in_string_ = true;
            string_is_key_ = false;
        } else if (is_scalar_byte(c)) {
            scalar_.push_back(c);
            scalar_start_ = at;
        } else {
            return fail(at, std::string("'") + c + "' where a value was expected");
        }
        *out++ = c;
        return true;
    case Expect::FirstKey:
        if (c == '}') {
            return close();
        }
        [[fallthrough]];
    case Expect::Key:
        if (c != '"') {
            return fail(at, "a key in double quotes was expected");
        }
        in_string_ = true;
        string_is_key_ = true;
        *out++ = c;
        return true;
    case Expect::Colon:
        if (c != ':') {
            return fail(at, "':' was expected after the key");
        }
        expect_ = Expect::Value;
        *out++ = c;
        return true;
    case Expect::CommaOrEnd:
        if (c == ',') {
            // The innermost container tells what follows a comma. The stack is never empty while
            // an element is being read.
            expect_ = stack_.back() == '{' ? Expect::Key : Expect::Value;
            *out++ = c;
            return true;
        }
        if (c == '}' || c == ']') {
            return close();
        }
        return fail(at, std::string("',' or '") + (stack_.back() == '{' ? '}' : ']') + "' was expected");
    }
    return true;
}

bool ArrayLines::feed(std::string_view bytes, std::string& out)
{
    const std::size_t start = out.size();
    // Grown to the worst case for this piece and cut back afterwards; what the caller already had
    // in the string stays in front.
    out.resize(start + room_for(bytes.size()));
    std::size_t written = 0;
    const bool ok = feed(bytes, out.data() + start, written);
    out.resize(start + written);
    return ok;
}

bool ArrayLines::feed(std::string_view bytes, char* out, std::size_t& written)
{
    char* end = out;
    // The mark points into this call's buffer, so it is set anew each time; a failure before any
    // line is completed then gives zero bytes. On success the output may stop inside a line, which
    // the next call continues.
    line_end_ = out;
    const bool ok = feed_bytes(bytes, end);
    // Only whole lines are given: none may end inside the element that failed.
    written = static_cast<std::size_t>((ok ? end : line_end_) - out);
    return ok;
}

bool ArrayLines::feed_bytes(std::string_view bytes, char*& out)
{
    const char* data = bytes.data();
    const std::size_t size = bytes.size();
    std::size_t i = 0;
    while (i < size) {
        if (top_ == Top::Element) {
            // The indentation of a laid-out array is most of its bytes: skipped at once.
            if (!in_string_ && scalar_.empty()) {
                i = skip_space(data, i, size);
                if (i == size) {
                    break;
                }
            }
            // While an escape is pending, the next byte belongs to it and must go through
            // element_byte(); otherwise the quote in \" would be taken for the end of the string.
            if (in_string_ && !escaped_ && hex_left_ == 0) {
                i = copy_plain_string(data, i, size, out);
                if (i == size) {
                    break;
                }
                // The usual ends of a string and the usual tokens of an object are
                // taken here; everything else is decided byte by byte.
                if (data[i] == '"') {
                    *out++ = '"';
                    in_string_ = false;
                    // Must leave the same state as element_byte() does at a closing quote.
                    expect_ = string_is_key_ ? Expect::Colon : Expect::CommaOrEnd;
                    ++i;
                    continue;
                }
            } else if (!in_string_ && scalar_.empty()) {
                const char c = data[i];
                const bool key = expect_ == Expect::Key || expect_ == Expect::FirstKey;
                // A quote is taken here only where a key or value may start; elsewhere it falls
                // through to element_byte(), which reports it.
                if (c == '"' && (key || expect_ == Expect::Value || expect_ == Expect::FirstValue)) {
                    *out++ = '"';
                    in_string_ = true;
                    string_is_key_ = key;
                    ++i;
                    continue;
                }
                if ((c == ':' && expect_ == Expect::Colon) || (c == ',' && expect_ == Expect::CommaOrEnd)) {
                    *out++ = c;
                    // A value follows a colon, and a comma in a list; after a comma in an object a
                    // key must come.
                    expect_ = c == ':' || stack_.back() == '[' ? Expect::Value : Expect::Key;
                    ++i;
                    continue;
                }
            }
            // Positions are those of the whole file: if earlier pieces held 100 bytes, byte 5 of
            // this one is at 105.
            if (!element_byte(data[i], offset_ + static_cast<std::int64_t>(i), out)) {
                return false;
            }
            ++i;
            continue;
        }
        const char c = data[i];
        const std::int64_t at = offset_ + static_cast<std::int64_t>(i);
        ++i;
        if (is_space(c)) {
            continue;
        }
        switch (top_) {
        case Top::Start:
            // A byte order mark.
            if (at < 3 && (static_cast<unsigned char>(c) == 0xEF || static_cast<unsigned char>(c) == 0xBB
                           || static_cast<unsigned char>(c) == 0xBF)) {
                continue;
            }
            if (c != '[') {
                return fail(at, std::string("The top level {at} is ") + json_kind_of(c)
                                    + ", not an array: only an array of objects is a dataset");
            }
            open_ = at;
            top_ = Top::FirstElement;
            continue;
        case Top::FirstElement:
        case Top::NextElement:
            if (c == '{') {
                top_ = Top::Element;
                element_start_ = at;
                // Starts the element with its own brace on the stack, since this brace does not
                // pass through element_byte(). Popping it later is what ends the element.
                stack_.assign(1, '{');
                expect_ = Expect::FirstKey;
                *out++ = '{';
                continue;
            }
            // A ']' is accepted here only straight after '[', for an empty array; after a comma it
            // is refused below.
            if (c == ']' && top_ == Top::FirstElement) {
                close_ = at;
                top_ = Top::Done;
                continue;
            }
            if (c == ']') {
                return fail(at, "A comma before the end of the array {at}");
            }
            return fail(at, "Element " + std::to_string(elements_) + " {at} is " + json_kind_of(c)
                                + ", not an object: only an array of objects is a dataset");
        case Top::AfterElement:
            if (c == ',') {
                top_ = Top::NextElement;
                continue;
            }
            if (c == ']') {
                close_ = at;
                top_ = Top::Done;
                continue;
            }
            // The counter already includes the element just ended, and elements are numbered from
            // 0.
            return fail(at, "',' or ']' was expected after element " + std::to_string(elements_ - 1));
        case Top::Done:
            return fail(at, "Data after the end of the array {at}");
        case Top::Element:
            break;
        }
    }
    // Moves on only when the whole piece was accepted; the early exits at the end of a piece come
    // here too.
    offset_ += static_cast<std::int64_t>(size);
    return true;
}

// Only a closed array passes. A file that stops inside a string, number or element has not reached
// Done, and one that is empty or all white space is still at Start.
bool ArrayLines::finish()
{
    if (top_ == Top::Done) {
        return true;
    }
    if (top_ == Top::Start) {
        return fail(offset_, "The file {at} holds no JSON array");
    }
    return fail(offset_, "The file ends {at} before the array is closed");
}

}  // namespace kestrune
