/*
 * Checks the text the JSON writer produces against exact expected bytes, then reads finite numbers
 * and whole documents back and compares the values. Qt Test runs a test slot once per row of the
 * slot with the same name plus _data, and QFETCH picks up the row's columns by name. The reader
 * also builds input documents, so a fault in json::parse can show up here too. The piecewise test
 * holds its joined output against json::write, whose text the style tests pin down.
 */
#include "json/json_reader.h"
#include "json/json_writer.h"
#include "json/utf8.h"

#include <QtTest>

#include <limits>

using namespace kestrune;

class TestJsonWriter : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void format_double_data();
    void format_double();
    void styles_data();
    void styles();
    void text_form();
    void lone_surrogate_is_escaped_in_every_style();
    void written_in_pieces_data();
    void written_in_pieces();
};

void TestJsonWriter::format_double_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QByteArray>("text");
QTest::newRow("0.0") << 0.0 << QByteArray("0.0");
// Zero and minus zero compare equal as numbers, so the sign is checked by the text comparison and
// not by reading the value back.
QTest::newRow("-0.0") << -0.0 << QByteArray("-0.0");
QTest::newRow("1.0") << 1.0 << QByteArray("1.0");
QTest::newRow("100.0") << 100.0 << QByteArray("100.0");
QTest::newRow("1.5") << 1.5 << QByteArray("1.5");
QTest::newRow("0.1") << 0.1 << QByteArray("0.1");
// This row and the next mark the change of notation for small numbers: 0.0001 is written out,
// 0.00001 becomes 1e-05 with a two-digit exponent.
QTest::newRow("0.0001") << 0.0001 << QByteArray("0.0001");
QTest::newRow("1e-05") << 1e-05 << QByteArray("1e-05");
QTest::newRow("1e-05") << 1e-05 << QByteArray("1e-05");
QTest::newRow("1.5e-07") << 1.5e-07 << QByteArray("1.5e-07");
QTest::newRow("1000000000000000.0") << 1000000000000000.0 << QByteArray("1000000000000000.0");
// The upper change of notation: the row before, 10 to the 15th, is written out with a closing .0,
// while 10 to the 16th takes an exponent and no .0.
QTest::newRow("1e+16") << 1e+16 << QByteArray("1e+16");
QTest::newRow("1.2345678901234568e+16") << 1.2345678901234568e+16 << QByteArray("1.2345678901234568e+16");
QTest::newRow("1.2345678901234568e+17") << 1.2345678901234568e+17 << QByteArray("1.2345678901234568e+17");
QTest::newRow("9007199254740992.0") << 9007199254740992.0 << QByteArray("9007199254740992.0");
// The smallest positive double, followed by the largest finite one: both ends of the range must
// survive the trip through text.
QTest::newRow("5e-324") << 5e-324 << QByteArray("5e-324");
QTest::newRow("1.7976931348623157e+308") << 1.7976931348623157e+308 << QByteArray("1.7976931348623157e+308");
QTest::newRow("3.141592653589793") << 3.141592653589793 << QByteArray("3.141592653589793");
QTest::newRow("-0.0025") << -0.0025 << QByteArray("-0.0025");
QTest::newRow("1e+22") << 1e+22 << QByteArray("1e+22");
QTest::newRow("9007199254740992") << 9007199254740992.0 << QByteArray("9007199254740992.0");
QTest::newRow("0.3") << 0.3 << QByteArray("0.3");
    QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << QByteArray("NaN");
    QTest::newRow("inf") << std::numeric_limits<double>::infinity() << QByteArray("Infinity");
    QTest::newRow("-inf") << -std::numeric_limits<double>::infinity() << QByteArray("-Infinity");
}

void TestJsonWriter::format_double()
{
    QFETCH(double, value);
    QFETCH(QByteArray, text);
    QCOMPARE(QByteArray::fromStdString(json::format_double(value)), text);
    // JSON has no number syntax for NaN and the infinities, so for those rows the text alone is
    // checked.
    if (std::isfinite(value)) {
        // Shortest text that reads back to the same double.
        const json::ParseResult r = json::parse(json::format_double(value));
        QVERIFY(r.ok());
        QCOMPARE(r.value.as_double(), value);
    }
}

void TestJsonWriter::styles_data()
{
    // The style travels as an int, a type Qt's test data knows without registration; styles()
    // casts it back.
    QTest::addColumn<int>("style");
    QTest::addColumn<QByteArray>("expected");

    // As Python's json.dumps writes {"a": [1, {"b": None, "c": "é\n😀\x7f\x01"}], "e": {}, "f": [], "g": 1.0}
    QTest::newRow("inline") << int(json::Style::Inline)
                            << QByteArray("{\"a\": [1, {\"b\": null, \"c\": \"\xc3\xa9\\n\xf0\x9f\x98\x80\x7f\\u0001\"}], "
                                          "\"e\": {}, \"f\": [], \"g\": 1.0}");
    QTest::newRow("compact") << int(json::Style::Compact)
                             << QByteArray("{\"a\":[1,{\"b\":null,\"c\":\"\xc3\xa9\\n\xf0\x9f\x98\x80\x7f\\u0001\"}],"
                                           "\"e\":{},\"f\":[],\"g\":1.0}");
    QTest::newRow("pretty") << int(json::Style::Pretty)
                            << QByteArray("{\n  \"a\": [\n    1,\n    {\n      \"b\": null,\n      \"c\": "
                                          "\"\xc3\xa9\\n\xf0\x9f\x98\x80\x7f\\u0001\"\n    }\n  ],\n  \"e\": {},\n"
                                          "  \"f\": [],\n  \"g\": 1.0\n}");
    // This style escapes everything beyond ASCII and also 0x7f, which the other styles leave raw.
    // The emoji U+1F600 becomes a surrogate pair: 0x1F600 minus 0x10000 is 0xF600, whose upper ten
    // bits give d83d and lower ten bits de00.
    QTest::newRow("pretty_ascii") << int(json::Style::PrettyAscii)
                                  << QByteArray("{\n  \"a\": [\n    1,\n    {\n      \"b\": null,\n      \"c\": "
                                                "\"\\u00e9\\n\\ud83d\\ude00\\u007f\\u0001\"\n    }\n  ],\n  \"e\": {},\n"
                                                "  \"f\": [],\n  \"g\": 1.0\n}");
}

void TestJsonWriter::styles()
{
    QFETCH(int, style);
    QFETCH(QByteArray, expected);
    // The input spells its special characters as escapes, so raw bytes in the expected text can
    // come only from decoding and writing again.
    const json::ParseResult r = json::parse(
        "{\"a\": [1, {\"b\": null, \"c\": \"\\u00e9\\n\\ud83d\\ude00\\u007f\\u0001\"}], \"e\": {}, \"f\": [], \"g\": 1.0}");
    QVERIFY(r.ok());
    const std::string written = json::write(r.value, static_cast<json::Style>(style));
    QCOMPARE(QByteArray::fromStdString(written), expected);
    // Every style reads back to the same value.
    QCOMPARE(json::parse(written).value, r.value);
}

void TestJsonWriter::text_form()
{
    // A string comes back bare, without quotes or escapes; the other kinds come back as JSON,
    // arrays with the inline spacing.
    QCOMPARE(json::text_form(json::Value("plain \"text\"")), std::string("plain \"text\""));
    QCOMPARE(json::text_form(json::Value(true)), std::string("true"));
    QCOMPARE(json::text_form(json::Value()), std::string("null"));
    QCOMPARE(json::text_form(json::Value(5)), std::string("5"));
    QCOMPARE(json::text_form(json::parse("[\"a\", \"b\"]").value), std::string("[\"a\", \"b\"]"));
}

void TestJsonWriter::lone_surrogate_is_escaped_in_every_style()
{
    // A lone surrogate has no UTF-8 form: written raw it would corrupt the file.
    const json::ParseResult r = json::parse("[\"a\\udc00b\"]");
    QVERIFY(r.ok());
    for (json::Style style : {json::Style::Inline, json::Style::Compact, json::Style::Pretty, json::Style::PrettyAscii}) {
        const std::string written = json::write(r.value, style);
        QVERIFY2(written.find("\\udc00") != std::string::npos, written.c_str());
        QCOMPARE(json::parse(written).value, r.value);
    }
}

void TestJsonWriter::written_in_pieces_data()
{
    QTest::addColumn<int>("style");
    QTest::addColumn<int>("piece_size");
    for (int style : {int(json::Style::Inline), int(json::Style::Compact), int(json::Style::Pretty),
                      int(json::Style::PrettyAscii)}) {
        // One byte is less than many characters need, and 1 << 20 (1048576) is far more than the
        // whole document, so the rows run from the finest cutting to none needed.
        for (int piece_size : {1, 5, 64, 1 << 20}) {
            QTest::addRow("style %d, pieces of %d", style, piece_size) << style << piece_size;
        }
    }
}

void TestJsonWriter::written_in_pieces()
{
    QFETCH(int, style);
    QFETCH(int, piece_size);
    // Long strings are cut into slices: characters of every width, escapes and lone
    // surrogates fall on the cuts somewhere.
    std::string long_text;
    // A pass adds 15 bytes from the literal plus the surrogate, so the loop ends at or a little
    // past 300 bytes.
    while (long_text.size() < 300) {
        long_text += "q\"\\ \xc3\xa9\xe6\x95\xb0\xf0\x9f\x98\x80\n\x01";
        // Taken from the reader, so the test need not know how a lone surrogate is held in memory.
        long_text += json::parse("\"\\ud800\"").value.as_string();
    }
    json::Object record;
    record.set("id", 7);
    record.set("text", long_text);
    record.set("nested", json::parse("{\"a\": [1, {\"b\": null, \"c\": \"\\u00e9\"}], \"e\": {}, \"f\": []}").value);
    // The long text serves as a key too, because keys must be cut by the same rules as values.
    record.set(long_text, json::Value(json::Array{json::Value(long_text), json::Value(2.5)}));
    const json::Value value(std::move(record));

    std::vector<std::string> pieces;
    json::write_pieces(value, static_cast<json::Style>(style),
                       [&](std::string_view piece) { pieces.emplace_back(piece); },
                       static_cast<std::size_t>(piece_size));
    std::string joined;
    for (const std::string& piece : pieces) {
        // Every piece ends between characters, so each can be handled on its own.
        QVERIFY(!piece.empty());
        QVERIFY(utf8::is_valid(piece));
        joined += piece;
    }
    QCOMPARE(joined, json::write(value, static_cast<json::Style>(style)));
    // At sizes 1 and 5 the long texts must give many pieces; otherwise a writer that handed over
    // everything at once would pass.
    if (piece_size < 64) {
        QVERIFY(pieces.size() > 10);
    }
}

QTEST_GUILESS_MAIN(TestJsonWriter)
#include "tst_writer.moc"
