/*
 * Feeds the JSON reader pseudo-random input and checks what comes back. Random value trees are
 * written out as text, which is then parsed unchanged, cut short, or with a few bytes altered; two
 * further tests use raw bytes and very deep nesting. Parsed values are compared with their source
 * or with a second round trip, and errors go through one shared check of message and position. The
 * tests draw from a single engine, so what one of them generates depends on which ran before it.
 */
#include "json/json_reader.h"
#include "json/json_writer.h"
#include "json/utf8.h"

#include <QtTest>

#include <random>

using namespace kestrune;

// Randomised input for the reader: generated values must round-trip through every
// writer style, and malformed or random input must end in a clean error.
class TestJsonFuzz : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void generated_values_round_trip();
    void truncations_fail_cleanly();
    void mutations_never_crash();
    void random_bytes_never_crash();
    void deep_nesting_fails_cleanly();

private:
    json::Value random_value(int depth);
    std::string random_string();
    static void check_error_in_range(std::string_view text, const json::ParseResult& r);

    // The fixed seed makes a full run repeatable. Adding or removing a draw shifts all values
    // generated after it.
    std::mt19937_64 rng_{20261216};
};

std::string TestJsonFuzz::random_string()
{
    static const char* pieces[] = {"a", "Z", " ", "\"", "\\", "/", "\n", "\t", "\x01", "\x7f", "\xc3\xa9",
                                   "\xe4\xb8\xad", "\xf0\x9f\x98\x80", "{", "]", "content", "\\u0041"};
    std::string s;
    const int n = static_cast<int>(rng_() % 12);
    for (int i = 0; i < n; ++i) {
        s += pieces[rng_() % (sizeof pieces / sizeof *pieces)];
    }
    return s;
}

json::Value TestJsonFuzz::random_value(int depth)
{
    // Kinds 6 and 7 are the containers. Below depth 4 they can no longer be drawn, so the
    // recursion ends at depth 5 at the latest.
    const int kind = static_cast<int>(rng_() % (depth > 4 ? 6 : 8));
    switch (kind) {
    case 0:
        return json::Value();
    case 1:
        return json::Value(static_cast<bool>(rng_() & 1));
    case 2:
        // Shifting by 0 to 62 bits spreads the magnitudes: without it nearly all integers would be
        // huge, while a shift of 62 leaves only -2 to 1.
        return json::Value(static_cast<long long>(rng_()) >> (rng_() % 63));
    case 3: {
        std::uniform_real_distribution<double> d(-1e20, 1e20);
        double v = d(rng_);
        // Dividing by 10^0 to 10^39 varies the exponent, so both large and very small doubles are
        // written.
        return json::Value(v / std::pow(10.0, static_cast<double>(rng_() % 40)));
    }
    case 4:
        // The "| 1" keeps the first number from being 0, since a leading zero such as "-07" is not
        // a valid JSON number.
        return json::Value::big_integer("-" + std::to_string(rng_() | 1) + std::to_string(rng_()));
    case 5:
        return json::Value(random_string());
    case 6: {
        json::Value a = json::Value::array();
        const int n = static_cast<int>(rng_() % 5);
        for (int i = 0; i < n; ++i) {
            a.as_array().push_back(random_value(depth + 1));
        }
        return a;
    }
    default: {
        json::Value o = json::Value::object();
        const int n = static_cast<int>(rng_() % 5);
        for (int i = 0; i < n; ++i) {
            // A repeated key replaces the earlier value, so the object may end up with fewer than
            // n members but has no duplicates to lose in the round trip.
            o.as_object().set(random_string(), random_value(depth + 1));
        }
        return o;
    }
    }
}

// Expects the same text that was parsed, because the position is checked against its length. A
// failing QVERIFY here returns from this helper only; the calling loop goes on.
void TestJsonFuzz::check_error_in_range(std::string_view text, const json::ParseResult& r)
{
    if (r.ok()) {
        return;
    }
    QVERIFY(!r.error->message.empty());
    QVERIFY(r.error->position >= 0);
    // The end of the text is a legal position: "[" has one code point and fails at position 1.
    QVERIFY(r.error->position <= static_cast<std::int64_t>(utf8::count_code_points(text)));
}

void TestJsonFuzz::generated_values_round_trip()
{
    for (int i = 0; i < 3000; ++i) {
        const json::Value v = random_value(0);
        for (json::Style style :
             {json::Style::Inline, json::Style::Compact, json::Style::Pretty, json::Style::PrettyAscii}) {
            const std::string text = json::write(v, style);
            const json::ParseResult r = json::parse(text);
            QVERIFY2(r.ok(), text.c_str());
            QVERIFY2(r.value == v, text.c_str());
            // Writing the parsed value again must give identical text, which also covers key order
            // and number spelling.
            QCOMPARE(json::write(r.value, style), text);
        }
    }
}

void TestJsonFuzz::truncations_fail_cleanly()
{
    for (int i = 0; i < 200; ++i) {
        // The array wrapper matters: a bare 12 cut to 1 would still parse, whereas an array needs
        // its final bracket.
        json::Value v = json::Value::array();
        v.as_array().push_back(random_value(1));
        v.as_array().push_back(random_value(1));
        const std::string text = json::to_inline(v);
        // Starts with the empty prefix and stops one byte short of the whole text. A cut may fall
        // inside a multi-byte character.
        for (std::size_t cut = 0; cut < text.size(); ++cut) {
            const std::string_view prefix(text.data(), cut);
            const json::ParseResult r = json::parse(prefix);
            // A prefix of an array is never a complete document.
            QVERIFY(!r.ok());
            check_error_in_range(prefix, r);
        }
    }
}

void TestJsonFuzz::mutations_never_crash()
{
    static const char replacements[] = {'"', '\\', '{', '}', '[', ']', ',', ':', '\n', '\x01', '0', '-', 'e',
                                        '.', 'u', 'N', '\xff', '\xc3', ' '};
    for (int i = 0; i < 5000; ++i) {
        std::string text = json::to_inline(random_value(0));
        const int edits = 1 + static_cast<int>(rng_() % 3);
        // Erasing can empty a short text such as "0"; the check then stops the loop before the
        // modulo by a size of zero.
        for (int e = 0; e < edits && !text.empty(); ++e) {
            const std::size_t at = rng_() % text.size();
            switch (rng_() % 3) {
            case 0:
                text[at] = replacements[rng_() % sizeof replacements];
                break;
            case 1:
                text.erase(at, 1);
                break;
            default:
                text.insert(at, 1, replacements[rng_() % sizeof replacements]);
                break;
            }
        }
        // The application decodes lines with replacement before parsing.
        const std::string decoded = utf8::decode_lossy(text);
        const json::ParseResult r = json::parse(decoded);
        check_error_in_range(decoded, r);
        // An edit can leave valid JSON, for instance 1 becoming 10. Such a value must survive
        // another round trip.
        if (r.ok()) {
            QCOMPARE(json::parse(json::to_inline(r.value)).value, r.value);
        }
    }
}

void TestJsonFuzz::random_bytes_never_crash()
{
    for (int i = 0; i < 5000; ++i) {
        std::string text(rng_() % 64, '\0');
        for (char& c : text) {
            c = static_cast<char>(rng_() & 0xff);
        }
        const std::string decoded = utf8::decode_lossy(text);
        // Whatever the input bytes were, the replacement decoding has to yield valid UTF-8.
        QVERIFY(utf8::is_valid(decoded));
        check_error_in_range(decoded, json::parse(decoded));
    }
}

void TestJsonFuzz::deep_nesting_fails_cleanly()
{
    const std::string opens(100000, '[');
    const std::string closes(100000, ']');
    // Only the balanced text is well-formed JSON, so it can fail for its depth alone. The brace
    // texts break the grammar as well, since a key must follow "{".
    for (const std::string& text : {opens, opens + closes, std::string(100000, '{'), "[" + std::string(99999, '{')}) {
        const json::ParseResult r = json::parse(text);
        QVERIFY(!r.ok());
        check_error_in_range(text, r);
    }
}

// Generates a main that runs the private slots in declaration order. The moc include after it is
// needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestJsonFuzz)
#include "tst_fuzz.moc"
