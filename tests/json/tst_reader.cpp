/*
 * Checks the JSON reader against fixed inputs with known results. Two tests are table driven: Qt
 * runs the slot with the _data suffix first, then calls its partner once for each row. Accepted
 * text is compared through the writer's output, rejected text through the error's message and
 * position. The other tests cover integer limits, positions in multi-byte text, the nesting bound,
 * very long strings and repeated keys. Strings are also decoded and matched in place, without
 * parsing a whole document.
 */
#include "json/json_reader.h"
#include "json/json_writer.h"

#include <QtTest>

using namespace kestrune;

// Expected results were taken from Python's json module (json.loads, then json.dumps
// with ensure_ascii=False), which the users of these datasets know.
class TestJsonReader : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void parse_matches_python_data();
    void parse_matches_python();
    void integers_keep_exact_text();
    void error_position_counts_code_points();
    void nesting_depth_is_bounded();
    void decode_string_at_data();
    void decode_string_at();
    void long_strings_with_escapes();
    void duplicate_keys_keep_first_place_last_value();
};

void TestJsonReader::parse_matches_python_data()
{
    // Values in a row must follow the order and types of these columns, and QFETCH looks them up
    // by name. Rows that parse leave error empty and position 0; rows that fail leave inline_text
    // empty.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("inline_text");
    QTest::addColumn<QByteArray>("error");
    QTest::addColumn<int>("position");
// Lines and columns count from 1, but char and the position column count from 0, so the first
// character is column 1, char 0.
QTest::newRow("empty") << QByteArray("") << false << QByteArray() << QByteArray("Expecting value: line 1 column 1 (char 0)") << 0;
// Whitespace is skipped before a value is looked for, so the error lies at the end of the text,
// not at its start.
QTest::newRow("spaces") << QByteArray("  ") << false << QByteArray() << QByteArray("Expecting value: line 1 column 3 (char 2)") << 2;
QTest::newRow("null") << QByteArray("null") << true << QByteArray("null") << QByteArray() << 0;
QTest::newRow("true") << QByteArray(" true ") << true << QByteArray("true") << QByteArray() << 0;
// NaN and the two infinities are outside the JSON standard, yet they are read and written back by
// name.
QTest::newRow("nan") << QByteArray("NaN") << true << QByteArray("NaN") << QByteArray() << 0;
QTest::newRow("inf") << QByteArray("Infinity") << true << QByteArray("Infinity") << QByteArray() << 0;
QTest::newRow("neg_inf") << QByteArray("-Infinity") << true << QByteArray("-Infinity") << QByteArray() << 0;
QTest::newRow("int") << QByteArray("42") << true << QByteArray("42") << QByteArray() << 0;
// As an integer, minus zero loses its sign; the "floats" row shows that -0.0 keeps it.
QTest::newRow("neg_zero_int") << QByteArray("-0") << true << QByteArray("0") << QByteArray() << 0;
QTest::newRow("big_int") << QByteArray("123456789012345678901234567890") << true << QByteArray("123456789012345678901234567890") << QByteArray() << 0;
QTest::newRow("neg_big_int") << QByteArray("-98765432109876543210") << true << QByteArray("-98765432109876543210") << QByteArray() << 0;
QTest::newRow("int64_max") << QByteArray("9223372036854775807") << true << QByteArray("9223372036854775807") << QByteArray() << 0;
// One above the largest 64-bit signed integer. The digits must come back unchanged instead of
// wrapping or turning into a float.
QTest::newRow("int64_over") << QByteArray("9223372036854775808") << true << QByteArray("9223372036854775808") << QByteArray() << 0;
QTest::newRow("int64_min") << QByteArray("-9223372036854775808") << true << QByteArray("-9223372036854775808") << QByteArray() << 0;
QTest::newRow("float") << QByteArray("1.5") << true << QByteArray("1.5") << QByteArray() << 0;
// An exponent makes the number a float even when its value is whole, hence the ".0" in the output.
QTest::newRow("float_exp") << QByteArray("1e5") << true << QByteArray("100000.0") << QByteArray() << 0;
QTest::newRow("float_exp_neg") << QByteArray("-2.5E-3") << true << QByteArray("-0.0025") << QByteArray() << 0;
// Too large for a double, whose maximum is about 1.8e308: the result is infinity, not an error.
// The next row underflows to zero and keeps its minus sign.
QTest::newRow("float_huge") << QByteArray("1E400") << true << QByteArray("Infinity") << QByteArray() << 0;
QTest::newRow("float_tiny") << QByteArray("-1e-400") << true << QByteArray("-0.0") << QByteArray() << 0;
// Pins the output format of floats. 1e15 and 0.0001 are written in plain notation, 1e16 and
// 0.00001 with an exponent, which has a sign and at least two digits. The last two entries are the
// smallest positive and the largest finite double.
QTest::newRow("floats") << QByteArray("[1.5e300, 1e-7, 1e16, 1e15, 0.1, 100.0, -0.0, 0.0001, 0.00001, 123456789.125, 5e-324, 1.7976931348623157e308]") << true << QByteArray("[1.5e+300, 1e-07, 1e+16, 1000000000000000.0, 0.1, 100.0, -0.0, 0.0001, 1e-05, 123456789.125, 5e-324, 1.7976931348623157e+308]") << QByteArray() << 0;
// An escaped slash comes back as a plain one, and the escaped surrogate pair d83d, de00 is joined
// into a single four-byte character.
QTest::newRow("string_escapes") << QByteArray("\"a\\\"b\\\\c\\/d\\be\\ff\\ng\\rh\\ti\\u00e9\\u4e2d\\ud83d\\ude00\"") << true << QByteArray("\"a\\\"b\\\\c/d\\be\\ff\\ng\\rh\\ti\xc3""\xa9""\xe4""\xb8""\xad""\xf0""\x9f""\x98""\x80""\"") << QByteArray() << 0;
// Control characters are accepted when escaped. On output 0x01 and 0x1f are escaped again, while
// 0x7f is written as a raw byte.
QTest::newRow("string_control_escape") << QByteArray("\"\\u0001\\u001f\\u007f\"") << true << QByteArray("\"\\u0001\\u001f\x7f""\"") << QByteArray() << 0;
// Half a surrogate pair is no valid character and has no UTF-8 form, so it is accepted and written
// back as an escape.
QTest::newRow("lone_surrogate") << QByteArray("\"\\ud800x\"") << true << QByteArray("\"\\ud800x\"") << QByteArray() << 0;
QTest::newRow("raw_unicode") << QByteArray("\"h\xc3""\xa9""llo \xe4""\xb8""\xad""\xe6""\x96""\x87"" \xf0""\x9f""\x98""\x80""\"") << true << QByteArray("\"h\xc3""\xa9""llo \xe4""\xb8""\xad""\xe6""\x96""\x87"" \xf0""\x9f""\x98""\x80""\"") << QByteArray() << 0;
QTest::newRow("object_order") << QByteArray("{\"b\": 1, \"a\": [true, false, null], \"c\": {}}") << true << QByteArray("{\"b\": 1, \"a\": [true, false, null], \"c\": {}}") << QByteArray() << 0;
// The repeated key keeps its first place but takes the last value.
QTest::newRow("duplicate_keys") << QByteArray("{\"a\": 1, \"b\": 2, \"a\": 3}") << true << QByteArray("{\"a\": 3, \"b\": 2}") << QByteArray() << 0;
QTest::newRow("nested_empty") << QByteArray("[[], {}, [[]], {\"x\": []}]") << true << QByteArray("[[], {}, [[]], {\"x\": []}]") << QByteArray() << 0;
QTest::newRow("ws_everywhere") << QByteArray(" \x09""\x0a""\x0d""{ \"a\" \x0a"": \x0d""[ 1 ,\x09""2 ] } \x0a""") << true << QByteArray("{\"a\": [1, 2]}") << QByteArray() << 0;
// After a comma another value is required, so the error points at the closing bracket. In an
// object, as in the next row, a key is required instead.
QTest::newRow("trailing_comma_array") << QByteArray("[1,]") << false << QByteArray() << QByteArray("Expecting value: line 1 column 4 (char 3)") << 3;
QTest::newRow("trailing_comma_object") << QByteArray("{\"a\":1,}") << false << QByteArray() << QByteArray("Expecting property name enclosed in double quotes: line 1 column 8 (char 7)") << 7;
QTest::newRow("open_brace") << QByteArray("{") << false << QByteArray() << QByteArray("Expecting property name enclosed in double quotes: line 1 column 2 (char 1)") << 1;
QTest::newRow("open_bracket") << QByteArray("[") << false << QByteArray() << QByteArray("Expecting value: line 1 column 2 (char 1)") << 1;
QTest::newRow("key_only") << QByteArray("{\"a\"") << false << QByteArray() << QByteArray("Expecting ':' delimiter: line 1 column 5 (char 4)") << 4;
QTest::newRow("key_colon") << QByteArray("{\"a\":") << false << QByteArray() << QByteArray("Expecting value: line 1 column 6 (char 5)") << 5;
// Whitespace is skipped before the delimiter is checked: the error is at the 1 (char 5), not at
// the space (char 4).
QTest::newRow("missing_colon") << QByteArray("{\"a\" 1}") << false << QByteArray() << QByteArray("Expecting ':' delimiter: line 1 column 6 (char 5)") << 5;
QTest::newRow("missing_comma") << QByteArray("[1 2]") << false << QByteArray() << QByteArray("Expecting ',' delimiter: line 1 column 4 (char 3)") << 3;
// When the text just ends, the position equals its length, here 7.
QTest::newRow("missing_close_obj") << QByteArray("{\"a\": 1") << false << QByteArray() << QByteArray("Expecting ',' delimiter: line 1 column 8 (char 7)") << 7;
QTest::newRow("missing_close_arr") << QByteArray("[1, 2") << false << QByteArray() << QByteArray("Expecting ',' delimiter: line 1 column 6 (char 5)") << 5;
// A number ends where it stops being valid. "0" is complete by itself, so the 1 is extra data;
// "1.", "1e" and "0x10" fail at their second character in the same way.
QTest::newRow("leading_zero") << QByteArray("01") << false << QByteArray() << QByteArray("Extra data: line 1 column 2 (char 1)") << 1;
// A minus without digits is no number at all, so the error is at the minus itself.
QTest::newRow("lone_minus") << QByteArray("-") << false << QByteArray() << QByteArray("Expecting value: line 1 column 1 (char 0)") << 0;
QTest::newRow("dot_end") << QByteArray("1.") << false << QByteArray() << QByteArray("Extra data: line 1 column 2 (char 1)") << 1;
QTest::newRow("exp_end") << QByteArray("1e") << false << QByteArray() << QByteArray("Extra data: line 1 column 2 (char 1)") << 1;
QTest::newRow("minus_in_array") << QByteArray("[-]") << false << QByteArray() << QByteArray("Expecting value: line 1 column 2 (char 1)") << 1;
// An incomplete literal is reported at its first letter, not where it breaks off.
QTest::newRow("partial_null") << QByteArray("nul") << false << QByteArray() << QByteArray("Expecting value: line 1 column 1 (char 0)") << 0;
QTest::newRow("nan_extra") << QByteArray("NaNa") << false << QByteArray() << QByteArray("Extra data: line 1 column 4 (char 3)") << 3;
QTest::newRow("partial_inf") << QByteArray("-Inf") << false << QByteArray() << QByteArray("Expecting value: line 1 column 1 (char 0)") << 0;
// The byte order mark is refused with a message of its own instead of being skipped.
QTest::newRow("bom") << QByteArray("\xef""\xbb""\xbf""[]") << false << QByteArray() << QByteArray("Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)") << 0;
QTest::newRow("extra_data") << QByteArray("{\"a\":1}x") << false << QByteArray() << QByteArray("Extra data: line 1 column 8 (char 7)") << 7;
QTest::newRow("extra_bracket") << QByteArray("[1]]") << false << QByteArray() << QByteArray("Extra data: line 1 column 4 (char 3)") << 3;
QTest::newRow("single_quotes") << QByteArray("{'a':1}") << false << QByteArray() << QByteArray("Expecting property name enclosed in double quotes: line 1 column 2 (char 1)") << 1;
QTest::newRow("number_key") << QByteArray("{1:2}") << false << QByteArray() << QByteArray("Expecting property name enclosed in double quotes: line 1 column 2 (char 1)") << 1;
// The position is that of the opening quote, not of the end of the text where the quote is
// missing.
QTest::newRow("unterminated") << QByteArray("\"abc") << false << QByteArray() << QByteArray("Unterminated string starting at: line 1 column 1 (char 0)") << 0;
QTest::newRow("unterminated_escape") << QByteArray("\"a\\") << false << QByteArray() << QByteArray("Unterminated string starting at: line 1 column 1 (char 0)") << 0;
// A raw character below 0x20 may not stand in a string, and the error points at that character.
QTest::newRow("control_char") << QByteArray("\"a\x01""\"") << false << QByteArray() << QByteArray("Invalid control character at: line 1 column 3 (char 2)") << 2;
// The literal is split after \x0a because a C++ hex escape takes in all hex digits that follow:
// joined with the b it would become the single byte 0xab.
QTest::newRow("raw_newline") << QByteArray("\"a\x0a""b\"") << false << QByteArray() << QByteArray("Invalid control character at: line 1 column 3 (char 2)") << 2;
QTest::newRow("tab_in_string") << QByteArray("\"a\x09""b\"") << false << QByteArray() << QByteArray("Invalid control character at: line 1 column 3 (char 2)") << 2;
QTest::newRow("bad_escape") << QByteArray("\"\\x\"") << false << QByteArray() << QByteArray("Invalid \\escape: line 1 column 2 (char 1)") << 1;
// The string is also unterminated, but the broken escape is what gets reported.
QTest::newRow("short_u") << QByteArray("\"\\u12") << false << QByteArray() << QByteArray("Invalid \\uXXXX escape: line 1 column 3 (char 2)") << 2;
QTest::newRow("short_u_closed") << QByteArray("\"\\u12\"") << false << QByteArray() << QByteArray("Invalid \\uXXXX escape: line 1 column 3 (char 2)") << 2;
QTest::newRow("bad_u") << QByteArray("\"\\uzzzz\"") << false << QByteArray() << QByteArray("Invalid \\uXXXX escape: line 1 column 3 (char 2)") << 2;
// The second escape of a pair is checked as strictly as the first. The error is at its own u,
// which is char 11.
QTest::newRow("bad_low_surrogate") << QByteArray("\"abc\\uD800\\uzz00\"") << false << QByteArray() << QByteArray("Invalid \\uXXXX escape: line 1 column 12 (char 11)") << 11;
QTest::newRow("short_second_u") << QByteArray("\"\\uD800\\u12\"") << false << QByteArray() << QByteArray("Invalid \\uXXXX escape: line 1 column 9 (char 8)") << 8;
// The second escape is not a low surrogate, so the two are not joined: the first stays a lone
// surrogate and the second becomes the letter A.
QTest::newRow("high_then_nonlow") << QByteArray("\"\\uD800\\u0041\"") << true << QByteArray("\"\\ud800A\"") << QByteArray() << 0;
// Exactly four hex digits belong to the escape. U+1234 takes three bytes in UTF-8, and the 5
// remains an ordinary character.
QTest::newRow("u_five_digits") << QByteArray("\"\\u12345\"") << true << QByteArray("\"\xe1""\x88""\xb4""5\"") << QByteArray() << 0;
// Positions count code points: the x is at byte 14 but at char 8, as the three characters before
// it take nine bytes.
QTest::newRow("error_after_unicode") << QByteArray("[\"\xc3""\xa9""\xe4""\xb8""\xad""\xf0""\x9f""\x98""\x80""\", x]") << false << QByteArray() << QByteArray("Expecting value: line 1 column 9 (char 8)") << 8;
// The char position runs on across lines while the column restarts. The third line begins at char
// 11, so char 17 is column 7.
QTest::newRow("error_second_line") << QByteArray("{\"a\":\x0a""  1,\x0a""  \"b\" 2}") << false << QByteArray() << QByteArray("Expecting ':' delimiter: line 3 column 7 (char 17)") << 17;
QTest::newRow("plus_number") << QByteArray("+1") << false << QByteArray() << QByteArray("Expecting value: line 1 column 1 (char 0)") << 0;
QTest::newRow("hex_number") << QByteArray("0x10") << false << QByteArray() << QByteArray("Extra data: line 1 column 2 (char 1)") << 1;
QTest::newRow("dot_number") << QByteArray(".5") << false << QByteArray() << QByteArray("Expecting value: line 1 column 1 (char 0)") << 0;
QTest::newRow("true_caps") << QByteArray("True") << false << QByteArray() << QByteArray("Expecting value: line 1 column 1 (char 0)") << 0;
QTest::newRow("comment") << QByteArray("[1] // c") << false << QByteArray() << QByteArray("Extra data: line 1 column 5 (char 4)") << 4;
}

void TestJsonReader::parse_matches_python()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, ok);
    QFETCH(QByteArray, inline_text);
    QFETCH(QByteArray, error);
    QFETCH(int, position);

    // The view borrows the bytes of text and carries their length, so no terminating NUL is relied
    // on.
    const json::ParseResult result = json::parse(std::string_view(text.constData(), text.size()));
    QCOMPARE(result.ok(), ok);
    if (ok) {
        QCOMPARE(QByteArray::fromStdString(json::to_inline(result.value)), inline_text);
        // Passes when try_parse returned a value: it has to accept exactly the rows that parse
        // accepts.
        QVERIFY(!json::try_parse(std::string_view(text.constData(), text.size())) == false);
    } else {
        QCOMPARE(QByteArray::fromStdString(result.error->full_message()), error);
        QCOMPARE(result.error->position, position);
        QVERIFY(!json::try_parse(std::string_view(text.constData(), text.size())));
    }
}

void TestJsonReader::integers_keep_exact_text()
{
    const std::string text = "[123456789012345678901234567890, -1, 9223372036854775807, -9223372036854775809]";
    const json::ParseResult result = json::parse(text);
    QVERIFY(result.ok());
    const json::Array& a = result.value.as_array();
    // Only numbers outside the 64-bit range get the BigInteger type. The last element is one below
    // the smallest 64-bit integer, the third is the largest and still fits.
    QCOMPARE(a[0].type(), json::Type::BigInteger);
    QCOMPARE(a[1].type(), json::Type::Integer);
    QCOMPARE(a[2].as_integer(), std::int64_t(9223372036854775807LL));
    QCOMPARE(a[3].type(), json::Type::BigInteger);
    QCOMPARE(json::to_compact(result.value),
             std::string("[123456789012345678901234567890,-1,9223372036854775807,-9223372036854775809]"));
}

void TestJsonReader::error_position_counts_code_points()
{
    // Three multi-byte characters before the error: bytes and code points differ.
    const json::ParseResult r = json::parse("{\"é😀中\": tru}");
    QVERIFY(!r.ok());
    QCOMPARE(r.error->message, std::string("Expecting value"));
    // Brace, quote, three characters, quote, colon and space make eight code points before the bad
    // literal, though they take 14 bytes.
    QCOMPARE(r.error->position, std::int64_t(8));
    QCOMPARE(r.error->column, std::int64_t(9));
}

void TestJsonReader::nesting_depth_is_bounded()
{
    // The bound is inclusive: exactly kMaxDepth nested arrays must still parse.
    const std::string ok_text = std::string(json::kMaxDepth, '[') + std::string(json::kMaxDepth, ']');
    QVERIFY(json::parse(ok_text).ok());

    // Objects have to count towards the depth just as arrays do. Each text is also incomplete, so
    // the TooDeep check further down proves that the reader stopped at the bound and not at the
    // end of the input.
    for (const char* open : {"[", "{\"a\":"}) {
        std::string deep;
        for (int i = 0; i < 100000; ++i) {
            deep += open;
        }
        const json::ParseResult r = json::parse(deep);
        QVERIFY(!r.ok());
        QCOMPARE(r.error->kind, json::ParseError::Kind::TooDeep);
        QVERIFY(r.error->position > 0);
    }
}

void TestJsonReader::decode_string_at_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("quote_pos");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("end");

    // quote_pos is the byte index of the opening quote and end is one past the closing quote: here
    // the quotes are at 12 and 15, which gives 16.
    QTest::newRow("plain") << QByteArray("{\"content\": \"hi\"}") << 12 << true << QByteArray("hi") << 16;
    QTest::newRow("escapes") << QByteArray("x\"a\\\"b\\u00e9\" y") << 1 << true << QByteArray("a\"b\xc3\xa9") << 13;
    QTest::newRow("unterminated") << QByteArray("\"abc") << 0 << false << QByteArray() << 0;
    // A position that holds no quote, or lies beyond the text as in the next row, must give an
    // error and not a read out of range.
    QTest::newRow("not_a_quote") << QByteArray("abc") << 1 << false << QByteArray() << 0;
    QTest::newRow("past_end") << QByteArray("abc") << 7 << false << QByteArray() << 0;
}

void TestJsonReader::decode_string_at()
{
    QFETCH(QByteArray, text);
    QFETCH(int, quote_pos);
    QFETCH(bool, ok);
    QFETCH(QByteArray, value);
    QFETCH(int, end);

    const json::StringDecodeResult r =
        json::decode_string_at(std::string_view(text.constData(), text.size()), static_cast<std::size_t>(quote_pos));
    // Exactly one of value and error is set.
    QCOMPARE(r.value.has_value(), ok);
    QCOMPARE(r.error.has_value(), !ok);
    if (ok) {
        QCOMPARE(QByteArray::fromStdString(*r.value), value);
        QCOMPARE(static_cast<int>(r.end), end);
    }

    // Matching without decoding agrees: equal to the decoded text only, and the same
    // end either way.
    const std::string_view all(text.constData(), static_cast<std::size_t>(text.size()));
    const std::string decoded = value.toStdString();
    // Tries the right text, one that is too long, its first half and the empty string, so a match
    // on a mere prefix would be noticed.
    for (const std::string& candidate : {decoded, decoded + "x", decoded.substr(0, decoded.size() / 2), std::string()}) {
        const json::StringMatchResult m = json::match_string_at(all, static_cast<std::size_t>(quote_pos), candidate);
        // valid tells whether the string literal is well formed, whatever the candidate; equal
        // also needs the same text.
        QCOMPARE(m.valid, ok);
        QCOMPARE(m.equal, ok && candidate == decoded);
        if (ok) {
            QCOMPARE(static_cast<int>(m.end), end);
        }
    }
}

void TestJsonReader::long_strings_with_escapes()
{
    // Megabytes of text with escapes of every kind, past the point where the reader
    // makes room for the rest of a string at once.
    std::string raw = "[\"";
    std::string decoded;
    while (decoded.size() < 3 * 1024 * 1024) {
        // Both strings grow in step: this line adds the escaped form, the next one the 25 bytes it
        // decodes to.
        raw += "say \\\"hi\\\"\\n caf\\u00e9 \\ud83d\\ude00 \xe6\x95\xb0 ";
        decoded += "say \"hi\"\n caf\xc3\xa9 \xf0\x9f\x98\x80 \xe6\x95\xb0 ";
    }
    raw += "\"]";
    const json::ParseResult r = json::parse(raw);
    QVERIFY(r.ok());
    QCOMPARE(r.value.as_array()[0].as_string(), decoded);
    QCOMPARE(json::match_string_at(raw, 1, decoded).equal, true);
    std::string changed = decoded;
    // The last character is a space, so the texts keep the same length and differ only in their
    // final byte.
    changed.back() = '!';
    const json::StringMatchResult differs = json::match_string_at(raw, 1, changed);
    QVERIFY(differs.valid && !differs.equal);
    // Even after a mismatch the end must be found: it is the index of the closing bracket, one
    // past the quote.
    QCOMPARE(differs.end, raw.size() - 1);

    // Cut off before its closing quote, it is an unterminated string.
    const json::ParseResult cut = json::parse(std::string_view(raw).substr(0, raw.size() - 2));
    QVERIFY(!cut.ok());
    QVERIFY(cut.error->message.starts_with("Unterminated string"));
    QVERIFY(!json::match_string_at(std::string_view(raw).substr(0, raw.size() - 2), 1, decoded).valid);
}

void TestJsonReader::duplicate_keys_keep_first_place_last_value()
{
    // A large object exercises the hashed key lookup as well.
    std::string text = "{";
    for (int i = 0; i < 100; ++i) {
        text += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
    }
    // Repeats a key from the middle with a value of another type. The size has to stay 100 and k5
    // has to stay at index 5.
    text += "\"k5\": \"last\"}";
    const json::ParseResult r = json::parse(text);
    QVERIFY(r.ok());
    const json::Object& o = r.value.as_object();
    QCOMPARE(o.size(), std::size_t(100));
    QCOMPARE(o.at(5).key, std::string("k5"));
    QCOMPARE(o.at(5).value.as_string(), std::string("last"));
    QCOMPARE(o.find("k99")->as_integer(), std::int64_t(99));
}

QTEST_GUILESS_MAIN(TestJsonReader)
#include "tst_reader.moc"
