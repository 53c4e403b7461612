#include "json_reader.h"

#include "json_scan_p.h"
#include "utf8.h"

#include "memory/huge_pages.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <unordered_map>
#include <vector>

namespace kestrune::json {

namespace {

// Thrown inside the reader only; parse() turns it into a ParseError.
struct Failure {
    ParseError::Kind kind;
    const char* message;
    const char* where;
};

inline bool is_ws(char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

inline bool is_digit(char c) noexcept
{
    return c >= '0' && c <= '9';
}

int hex_value(char c) noexcept
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Value of four hex digits at p, or -1.
int read_hex4(const char* p) noexcept
{
    int v = 0;
    for (int i = 0; i < 4; ++i) {
        int h = hex_value(p[i]);
        if (h < 0) {
            return -1;
        }
        v = (v << 4) | h;
    }
    return v;
}

// A double for number text that std::from_chars found out of range: infinite when
// the decimal exponent is large, zero when it is small.
double out_of_range_double(const char* begin, const char* end)
{
    bool negative = *begin == '-';
    const char* p = negative ? begin + 1 : begin;
    long long exponent = 0;
    long long leading = 0;  // position of the first non-zero digit relative to the point
    bool seen_nonzero = false;
    bool after_point = false;
    long long int_digits = 0;
    long long frac_zeros = 0;
    for (; p < end && *p != 'e' && *p != 'E'; ++p) {
        if (*p == '.') {
            after_point = true;
            continue;
        }
        if (!after_point) {
            if (seen_nonzero || *p != '0') {
                seen_nonzero = true;
                ++int_digits;
            }
        } else if (!seen_nonzero) {
            if (*p == '0') {
                ++frac_zeros;
            } else {
                seen_nonzero = true;
            }
        }
    }
    leading = int_digits > 0 ? int_digits : -frac_zeros;
    if (p < end) {
        ++p;
        bool exp_negative = false;
        if (*p == '+' || *p == '-') {
            exp_negative = *p == '-';
            ++p;
        }
        for (; p < end; ++p) {
            if (exponent < 100000000) {
                exponent = exponent * 10 + (*p - '0');
            }
        }
        if (exp_negative) {
            exponent = -exponent;
        }
    }
    double magnitude = (leading + exponent > 0) ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -magnitude : magnitude;
}

class Reader {
public:
    Reader(const char* begin, const char* end) : begin_(begin), p_(begin), end_(end) {}

    Value parse_document()
    {
        if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) {
            fail("Unexpected UTF-8 BOM (decode using utf-8-sig)", p_);
        }
        skip_ws();
        Value v = parse_value();
        skip_ws();
        if (p_ != end_) {
            fail("Extra data", p_);
        }
        return v;
    }

    std::string parse_string_at(const char* quote)
    {
        p_ = quote + 1;
        return parse_string_body(quote);
    }

    // Whether the string whose opening quote is at `quote` decodes to `expected`,
    // compared piece by piece as it is read: the decoded text is never built.
    bool match_string_at(const char* quote, std::string_view expected)
    {
        p_ = quote + 1;
        std::size_t at = 0;
        bool equal = true;
        auto take = [&](const char* begin, const char* end) {
            const auto n = static_cast<std::size_t>(end - begin);
            if (equal) {
                equal = n <= expected.size() - at && std::memcmp(begin, expected.data() + at, n) == 0;
            }
            at += n;
        };
        std::string escaped;
        const char* chunk = p_;
        for (;;) {
            const char* q = detail::find_string_special(chunk, end_);
            take(chunk, q);
            if (q >= end_) {
                fail("Unterminated string starting at", quote);
            }
            if (*q == '"') {
                p_ = q + 1;
                return equal && at == expected.size();
            }
            if (*q != '\\') {
                fail("Invalid control character at", q);
            }
            escaped.clear();
            chunk = parse_escape(q, quote, escaped);
            take(escaped.data(), escaped.data() + escaped.size());
        }
    }

    const char* position() const noexcept { return p_; }

private:
    [[noreturn]] static void fail(const char* message, const char* where)
    {
        throw Failure{ParseError::Kind::Syntax, message, where};
    }

    void skip_ws() noexcept
    {
        while (p_ < end_ && is_ws(*p_)) {
            ++p_;
        }
    }

    bool match_literal(const char* literal, std::size_t n) noexcept
    {
        if (static_cast<std::size_t>(end_ - p_) >= n && std::memcmp(p_, literal, n) == 0) {
            p_ += n;
            return true;
        }
        return false;
    }

    Value parse_value()
    {
        if (p_ >= end_) {
            fail("Expecting value", p_);
        }
        switch (*p_) {
        case '"': {
            const char* quote = p_++;
            return Value(parse_string_body(quote));
        }
        case '{':
            return parse_object();
        case '[':
            return parse_array();
        case 'n':
            if (match_literal("null", 4)) {
                return Value();
            }
            break;
        case 't':
            if (match_literal("true", 4)) {
                return Value(true);
            }
            break;
        case 'f':
            if (match_literal("false", 5)) {
                return Value(false);
            }
            break;
        case 'N':
            if (match_literal("NaN", 3)) {
                return Value(std::numeric_limits<double>::quiet_NaN());
            }
            break;
        case 'I':
            if (match_literal("Infinity", 8)) {
                return Value(std::numeric_limits<double>::infinity());
            }
            break;
        case '-':
            if (match_literal("-Infinity", 9)) {
                return Value(-std::numeric_limits<double>::infinity());
            }
            break;
        default:
            break;
        }
        return parse_number();
    }

    Value parse_number()
    {
        const char* start = p_;
        const char* q = p_;
        if (*q == '-') {
            ++q;
        }
        if (q >= end_) {
            fail("Expecting value", start);
        }
        if (*q >= '1' && *q <= '9') {
            ++q;
            while (q < end_ && is_digit(*q)) {
                ++q;
            }
        } else if (*q == '0') {
            ++q;
        } else {
            fail("Expecting value", start);
        }
        const char* int_end = q;
        bool is_float = false;
        if (q + 1 < end_ && *q == '.' && is_digit(q[1])) {
            q += 2;
            while (q < end_ && is_digit(*q)) {
                ++q;
            }
            is_float = true;
        }
        if (q + 1 < end_ && (*q == 'e' || *q == 'E')) {
            const char* e = q++;
            if (*q == '+' || *q == '-') {
                ++q;
            }
            if (q < end_ && is_digit(*q)) {
                while (q < end_ && is_digit(*q)) {
                    ++q;
                }
                is_float = true;
            } else {
                q = e;
            }
        }
        p_ = q;
        if (!is_float) {
            return make_integer(start, int_end);
        }
        double d = 0.0;
        auto [ptr, ec] = std::from_chars(start, q, d);
        if (ec == std::errc::result_out_of_range) {
            d = out_of_range_double(start, q);
        }
        (void)ptr;
        return Value(d);
    }

    static Value make_integer(const char* start, const char* end)
    {
        const char* digits = *start == '-' ? start + 1 : start;
        if (end - digits <= 18) {
            std::int64_t v = 0;
            for (const char* d = digits; d < end; ++d) {
                v = v * 10 + (*d - '0');
            }
            return Value(static_cast<long long>(*start == '-' ? -v : v));
        }
        std::int64_t v = 0;
        auto [ptr, ec] = std::from_chars(start, end, v);
        if (ec == std::errc() && ptr == end) {
            return Value(static_cast<long long>(v));
        }
        return Value::big_integer(std::string(start, end));
    }

    // p_ is just past the opening quote.
    std::string parse_string_body(const char* quote)
    {
        const char* chunk = p_;
        const char* q = detail::find_string_special(chunk, end_);
        if (q < end_ && *q == '"') {
            p_ = q + 1;
            return copy_large(std::string_view(chunk, static_cast<std::size_t>(q - chunk)));
        }
        std::string out;
        bool reserved = false;
        for (;;) {
            out.append(chunk, q);
            if (!reserved && out.size() >= kReserveAfter) {
                // A long string with escapes: room for the rest at once, instead of
                // growing by doubling (which can hold twice its size for a while).
                // Its raw text is never shorter than its decoded text.
                reserve_large(out, out.size() + static_cast<std::size_t>(raw_string_end(q) - q));
                reserved = true;
            }
            if (q >= end_) {
                fail("Unterminated string starting at", quote);
            }
            const char c = *q;
            if (c == '"') {
                p_ = q + 1;
                return out;
            }
            if (c != '\\') {
                fail("Invalid control character at", q);
            }
            q = parse_escape(q, quote, out);
            chunk = q;
            q = detail::find_string_special(chunk, end_);
        }
    }

    static constexpr std::size_t kReserveAfter = std::size_t(1) << 20;

    // Where the string holding `p` ends: its closing quote, or the first byte that
    // cannot be in a string, or the end of the text.
    const char* raw_string_end(const char* p) const noexcept
    {
        for (;;) {
            p = detail::find_string_special(p, end_);
            if (p >= end_ || *p != '\\') {
                return p;
            }
            p = std::min(p + 2, end_);
        }
    }

    // `backslash` points at a backslash inside a string; appends the escaped character
    // and returns the position after the escape.
    const char* parse_escape(const char* backslash, const char* quote, std::string& out)
    {
        const char* next = backslash + 1;
        if (next >= end_) {
            fail("Unterminated string starting at", quote);
        }
        switch (*next) {
        case '"':
            out.push_back('"');
            return next + 1;
        case '\\':
            out.push_back('\\');
            return next + 1;
        case '/':
            out.push_back('/');
            return next + 1;
        case 'b':
            out.push_back('\b');
            return next + 1;
        case 'f':
            out.push_back('\f');
            return next + 1;
        case 'n':
            out.push_back('\n');
            return next + 1;
        case 'r':
            out.push_back('\r');
            return next + 1;
        case 't':
            out.push_back('\t');
            return next + 1;
        case 'u':
            break;
        default:
            fail("Invalid \\escape", backslash);
        }
        const char* u = next;
        // Four hex digits and room for at least the closing quote.
        if (end_ - (u + 1) <= 4) {
            fail("Invalid \\uXXXX escape", u);
        }
        int cp = read_hex4(u + 1);
        if (cp < 0) {
            fail("Invalid \\uXXXX escape", u);
        }
        const char* after = u + 5;
        if (cp >= 0xD800 && cp <= 0xDBFF && end_ - after > 6 && after[0] == '\\' && after[1] == 'u') {
            int low = read_hex4(after + 2);
            if (low < 0) {
                fail("Invalid \\uXXXX escape", after + 1);
            }
            if (low >= 0xDC00 && low <= 0xDFFF) {
                utf8::append_code_point(out, 0x10000 + ((static_cast<std::uint32_t>(cp) - 0xD800) << 10)
                                                 + (static_cast<std::uint32_t>(low) - 0xDC00));
                return after + 6;
            }
        }
        utf8::append_code_point(out, static_cast<std::uint32_t>(cp));
        return after;
    }

    void enter(const char* bracket)
    {
        if (++depth_ > kMaxDepth) {
            throw Failure{ParseError::Kind::TooDeep, "Maximum nesting depth exceeded", bracket};
        }
    }

    // Members and elements of the containers being read wait on these stacks, shared
    // by every nesting level, and move into their container once it is complete: one
    // allocation of the right size per container instead of repeated growth.
    struct Scratch {
        std::vector<Member> members;
        std::vector<Value> values;
    };

    static Scratch& scratch()
    {
        static thread_local Scratch s;
        return s;
    }

    // Position of `key` among the members [base, end) on the scratch stack, or -1.
    static std::ptrdiff_t find_pending_key(const std::vector<Member>& members, std::size_t base,
                                           const std::string& key) noexcept
    {
        for (std::size_t i = base; i < members.size(); ++i) {
            if (members[i].key == key) {
                return static_cast<std::ptrdiff_t>(i);
            }
        }
        return -1;
    }

    Value parse_object()
    {
        enter(p_);
        ++p_;
        skip_ws();
        if (p_ < end_ && *p_ == '}') {
            ++p_;
            --depth_;
            return Value::object();
        }
        std::vector<Member>& stack = scratch().members;
        const std::size_t base = stack.size();
        // Large objects look keys up in a hash map rather than scanning.
        std::unique_ptr<std::unordered_map<std::string, std::size_t>> seen;
        try {
            for (;;) {
                if (p_ >= end_ || *p_ != '"') {
                    fail("Expecting property name enclosed in double quotes", p_);
                }
                const char* quote = p_++;
                std::string key = parse_string_body(quote);
                skip_ws();
                if (p_ >= end_ || *p_ != ':') {
                    fail("Expecting ':' delimiter", p_);
                }
                ++p_;
                skip_ws();
                Value v = parse_value();
                std::ptrdiff_t existing = -1;
                if (seen) {
                    auto it = seen->find(key);
                    existing = it == seen->end() ? -1 : static_cast<std::ptrdiff_t>(it->second);
                } else {
                    existing = find_pending_key(stack, base, key);
                }
                if (existing >= 0) {
                    // The last duplicate wins, in the first one's place.
                    stack[static_cast<std::size_t>(existing)].value = std::move(v);
                } else {
                    if (seen) {
                        seen->emplace(key, stack.size());
                    }
                    stack.push_back(Member{std::move(key), std::move(v)});
                    if (!seen && stack.size() - base > 32) {
                        seen = std::make_unique<std::unordered_map<std::string, std::size_t>>();
                        for (std::size_t i = base; i < stack.size(); ++i) {
                            seen->emplace(stack[i].key, i);
                        }
                    }
                }
                skip_ws();
                if (p_ < end_ && *p_ == '}') {
                    ++p_;
                    break;
                }
                if (p_ >= end_ || *p_ != ',') {
                    fail("Expecting ',' delimiter", p_);
                }
                ++p_;
                skip_ws();
            }
        } catch (...) {
            stack.resize(base);
            throw;
        }
        std::vector<Member> members(std::make_move_iterator(stack.begin() + static_cast<std::ptrdiff_t>(base)),
                                    std::make_move_iterator(stack.end()));
        stack.resize(base);
        --depth_;
        return Value(Object::from_unique_members(std::move(members)));
    }

    Value parse_array()
    {
        enter(p_);
        ++p_;
        skip_ws();
        if (p_ < end_ && *p_ == ']') {
            ++p_;
            --depth_;
            return Value::array();
        }
        std::vector<Value>& stack = scratch().values;
        const std::size_t base = stack.size();
        try {
            for (;;) {
                stack.push_back(parse_value());
                skip_ws();
                if (p_ < end_ && *p_ == ']') {
                    ++p_;
                    break;
                }
                if (p_ >= end_ || *p_ != ',') {
                    fail("Expecting ',' delimiter", p_);
                }
                ++p_;
                skip_ws();
            }
        } catch (...) {
            stack.resize(base);
            throw;
        }
        Array items(std::make_move_iterator(stack.begin() + static_cast<std::ptrdiff_t>(base)),
                    std::make_move_iterator(stack.end()));
        stack.resize(base);
        --depth_;
        return Value(std::move(items));
    }

    const char* begin_;
    const char* p_;
    const char* end_;
    int depth_ = 0;
};

ParseError make_error(std::string_view text, const Failure& f)
{
    ParseError e;
    e.kind = f.kind;
    e.message = f.message;
    const std::string_view prefix = text.substr(0, static_cast<std::size_t>(f.where - text.data()));
    e.position = static_cast<std::int64_t>(utf8::count_code_points(prefix));
    const std::size_t last_newline = prefix.rfind('\n');
    if (last_newline == std::string_view::npos) {
        e.line = 1;
        e.column = e.position + 1;
    } else {
        e.line = 1;
        for (char c : prefix) {
            e.line += c == '\n';
        }
        e.column = e.position - static_cast<std::int64_t>(utf8::count_code_points(prefix.substr(0, last_newline)));
    }
    return e;
}

}  // namespace

std::string ParseError::full_message() const
{
    return message + ": line " + std::to_string(line) + " column " + std::to_string(column) + " (char "
           + std::to_string(position) + ")";
}

ParseResult parse(std::string_view text)
{
    Reader reader(text.data(), text.data() + text.size());
    try {
        return ParseResult{reader.parse_document(), std::nullopt};
    } catch (const Failure& f) {
        return ParseResult{Value(), make_error(text, f)};
    }
}

std::optional<Value> try_parse(std::string_view text)
{
    Reader reader(text.data(), text.data() + text.size());
    try {
        return reader.parse_document();
    } catch (const Failure&) {
        return std::nullopt;
    }
}

StringDecodeResult decode_string_at(std::string_view text, std::size_t quote_pos)
{
    StringDecodeResult result;
    if (quote_pos >= text.size() || text[quote_pos] != '"') {
        const char* where = text.data() + std::min(quote_pos, text.size());
        result.error = make_error(text, Failure{ParseError::Kind::Syntax, "Expecting value", where});
        return result;
    }
    Reader reader(text.data(), text.data() + text.size());
    try {
        result.value = reader.parse_string_at(text.data() + quote_pos);
        result.end = static_cast<std::size_t>(reader.position() - text.data());
    } catch (const Failure& f) {
        result.error = make_error(text, f);
    }
    return result;
}

StringMatchResult match_string_at(std::string_view text, std::size_t quote_pos, std::string_view expected)
{
    StringMatchResult result;
    if (quote_pos >= text.size() || text[quote_pos] != '"') {
        return result;
    }
    Reader reader(text.data(), text.data() + text.size());
    try {
        result.equal = reader.match_string_at(text.data() + quote_pos, expected);
        result.valid = true;
        result.end = static_cast<std::size_t>(reader.position() - text.data());
    } catch (const Failure&) {
        result.equal = false;
    }
    return result;
}

}  // namespace kestrune::json
