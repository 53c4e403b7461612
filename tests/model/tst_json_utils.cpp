/*
 * Tests how JSON held inside string values is decoded, written back and located in the raw text of
 * a line. Fixtures go through parse_ok into a json::Value, which deep_json_parse changes in place
 * and deep_json_stringify then partly reverses. The other tests work on text alone: they find
 * content spans in the raw line, map decoded offsets to raw ones and cut position phrases from
 * error messages. Spans count code points, so slice converts them to bytes before it cuts.
 */
#include "json/json_reader.h"
#include "json/json_writer.h"
#include "json/utf8.h"
#include "model/json_utils.h"

#include <QtTest>

using namespace kestrune;

namespace {

// Aborts the test program through qFatal on a bad fixture, so callers can use the value without a
// check.
json::Value parse_ok(const std::string& text)
{
    json::ParseResult r = json::parse(text);
    if (!r.ok()) {
        qFatal("fixture does not parse: %s", text.c_str());
    }
    return r.value;
}

// The raw characters of a span, as a string.
std::string slice(const std::string& line, const ContentSpan& span)
{
    // Span positions are code points but substr needs bytes; an é before the span would shift the
    // cut by one. The end is exclusive.
    const std::size_t b = utf8::byte_offset_of(line, static_cast<std::size_t>(span.start));
    const std::size_t e = utf8::byte_offset_of(line, static_cast<std::size_t>(span.end));
    return line.substr(b, e - b);
}

}  // namespace

// Qt Test runs the private slots as tests, and calls a slot ending in _data first to fill the rows
// for the test of the same name.
class TestJsonUtils : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void deep_parse_decodes_nested_strings();
    void deep_parse_reports_first_broken_string();
    void deep_parse_skips_strings_directly_in_arrays();
    void deep_parse_paths_in_direct_array();
    void deep_stringify_only_content();
    void find_content_offsets_locates_strings();
    void find_content_offsets_edge_cases_data();
    void find_content_offsets_edge_cases();
    void map_decoded_offset_data();
    void map_decoded_offset();
    void strip_position_phrase_data();
    void strip_position_phrase();
};

void TestJsonUtils::deep_parse_decodes_nested_strings()
{
    // Two levels of JSON text: content decodes to an object whose args is again a string, and that
    // one decodes to an array.
    json::Value line = parse_ok(
        R"({"messages": [{"role": "assistant", "content": "{\"tool\": \"x\", \"args\": \"[1, 2, {\\\"k\\\": true}]\"}"}]})");
    const CheckResult r = deep_json_parse(line);
    QVERIFY(r.is_valid);
    QCOMPARE(r, CheckResult::success());
    const json::Value& content = *line.find("messages")->as_array()[0].find("content");
    QVERIFY(content.is_object());
    QVERIFY(content.find("args")->is_array());
    QCOMPARE(json::to_inline(*content.find("args")), std::string("[1, 2, {\"k\": true}]"));
}

void TestJsonUtils::deep_parse_reports_first_broken_string()
{
    // Message 0 has a broken args string inside valid content, message 1 has broken content. The
    // first one met is reported, with a path that runs through the decoded text.
    json::Value line = parse_ok(
        R"({"messages": [{"role": "assistant", "content": "{\"tool\": \"x\", \"args\": \"{\\\"k\\\": 1\"}"}, )"
        R"({"role": "user", "content": "[broken"}]})");
    const CheckResult r = deep_json_parse(line);
    QVERIFY(!r.is_valid);
    QCOMPARE(r.failing_path, std::string("messages.0.content.args"));
    QCOMPARE(r.error_msg, std::string("JSON string syntax error: Expecting ',' delimiter"));
    // The args text {"k": 1 has 7 characters; the reader stops at its end.
    QCOMPARE(r.char_offset, std::int64_t(7));
    // The walk failed inside the content, so the content stays a string.
    QVERIFY(line.find("messages")->as_array()[0].find("content")->is_string());
}

void TestJsonUtils::deep_parse_skips_strings_directly_in_arrays()
{
    // Strings that are array elements are left alone even when they start like JSON, and plain
    // text under a key is no error either.
    json::Value line = parse_ok(R"({"tags": ["{broken", "[also"], "ok": "plain"})");
    QVERIFY(deep_json_parse(line).is_valid);
    QVERIFY(line.find("tags")->as_array()[0].is_string());
}

void TestJsonUtils::deep_parse_paths_in_direct_array()
{
    // A line that is itself an array gives paths that start with the index. The offset counts the
    // leading blank of the text: blank 0, brace 1, then the o at 2, where a property name was
    // expected.
    json::Value line = parse_ok(R"([{"role": "user", "content": "hi"}, {"role": "assistant", "content": " {oops"}])");
    const CheckResult r = deep_json_parse(line);
    QVERIFY(!r.is_valid);
    QCOMPARE(r.failing_path, std::string("1.content"));
    QCOMPARE(r.error_msg, std::string("JSON string syntax error: Expecting property name enclosed in double quotes"));
    QCOMPARE(r.char_offset, std::int64_t(2));

    json::Value prefixed = parse_ok(R"({"a": "[1,]"})");
    QCOMPARE(deep_json_parse(prefixed, "root").failing_path, std::string("root.a"));
}

void TestJsonUtils::deep_stringify_only_content()
{
    // Stringifying turns content back into text with spaced separators, so [1,2] returns as [1,
    // 2]. The arguments text was decoded too but stays an object, so the two calls don't restore
    // the line.
    json::Value line = parse_ok(
        R"({"messages": [{"role": "assistant", "content": "{\"a\": [1,2]}", "tool_calls": [{"function": {"arguments": "{\"x\": 1}"}}]}]})");
    QVERIFY(deep_json_parse(line).is_valid);
    deep_json_stringify(line);
    const json::Value& message = line.find("messages")->as_array()[0];
    QCOMPARE(message.find("content")->as_string(), std::string("{\"a\": [1, 2]}"));
    const json::Value& arguments =
        *message.find("tool_calls")->as_array()[0].find("function")->find("arguments");
    QVERIFY(arguments.is_object());
}

void TestJsonUtils::find_content_offsets_locates_strings()
{
    // The id value "content" is a decoy for a search that takes the word for the key. The second
    // message holds an array, which gives an empty entry, and the third has blanks around its
    // colon.
    const std::string line =
        R"({"id": "content", "messages": [{"role": "user", "content": "Héllo \"there\""}, )"
        R"({"role": "assistant", "content": [{"type": "text", "text": "x"}]}, 7, )"
        R"({"role": "assistant", "content" :  "😀 second\nline"}]})";
    const auto spans = find_content_offsets(line);
    QCOMPARE(spans.size(), std::size_t(3));  // the number 7 is not a message
    QVERIFY(spans[0].has_value());
    QVERIFY(!spans[1].has_value());
    QVERIFY(spans[2].has_value());
    QCOMPARE(slice(line, *spans[0]), std::string(R"(Héllo \"there\")"));
    QCOMPARE(slice(line, *spans[2]), std::string(R"(😀 second\nline)"));
    // Positions count code points: the é before the first span's end is one character.
    QCOMPARE(spans[0]->end - spans[0]->start, std::int64_t(15));
}

void TestJsonUtils::find_content_offsets_edge_cases_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QList<int>>("found");  // 1 = located, 0 = none, one per message

    QTest::newRow("empty") << QByteArray("") << QList<int>{};
    QTest::newRow("invalid") << QByteArray("{\"messages\": [") << QList<int>{};
    QTest::newRow("no_messages") << QByteArray("{\"a\": 1}") << QList<int>{};
    QTest::newRow("standalone") << QByteArray("{\"role\": \"user\", \"content\": \"hi\"}") << QList<int>{1};
    // A null content still takes its place in the result, so entries stay aligned with the
    // messages.
    QTest::newRow("null_content") << QByteArray("[{\"role\": \"user\", \"content\": null}, {\"role\": \"user\", \"content\": \"b\"}]")
                                  << QList<int>{0, 1};
    // A message whose content text also appears earlier under another "content" key.
    QTest::newRow("decoy_before") << QByteArray("{\"meta\": {\"content\": \"x\"}, \"messages\": [{\"role\": \"user\", \"content\": \"x\"}]}")
                                  << QList<int>{1};
    QTest::newRow("decoy_other_text") << QByteArray("{\"meta\": {\"content\": \"y\"}, \"messages\": [{\"role\": \"user\", \"content\": \"x\"}]}")
                                      << QList<int>{1};
    // Keys written after the message array: the search never moves back, so the first
    // message's content (written before its key order suggests) is still found.
    QTest::newRow("content_not_string_then_string")
        << QByteArray("[{\"content\": 5, \"role\": \"user\"}, {\"content\": \"five\", \"role\": \"user\"}]") << QList<int>{0, 1};
}

void TestJsonUtils::find_content_offsets_edge_cases()
{
    QFETCH(QByteArray, line);
    QFETCH(QList<int>, found);
    const auto spans = find_content_offsets(line.toStdString());
    QCOMPARE(static_cast<qsizetype>(spans.size()), found.size());
    for (qsizetype i = 0; i < found.size(); ++i) {
        QCOMPARE(spans[static_cast<std::size_t>(i)].has_value(), found[i] == 1);
    }
}

void TestJsonUtils::map_decoded_offset_data()
{
    // Both offsets count characters, one in the decoded text and one in the raw text. In a\"b the
    // decoded b is at 2; the backslash adds one, so its raw offset is 3.
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<int>("decoded_offset");
    QTest::addColumn<int>("raw_offset");

    QTest::newRow("escaped_quote") << QByteArray("a\\\"b") << 2 << 3;
    QTest::newRow("u_escape") << QByteArray("\\u00e9x") << 1 << 6;
    QTest::newRow("after_u_escape") << QByteArray("\\u00e9xy") << 2 << 7;
    QTest::newRow("surrogate_pair_is_one_char") << QByteArray("\\ud83d\\ude00x") << 1 << 12;
    QTest::newRow("raw_emoji_is_one_char") << QByteArray("\xf0\x9f\x98\x80x") << 1 << 1;
    // A negative offset comes back unchanged, and so does an offset into an empty slice. Otherwise
    // an offset past the end stops at the raw length, as 9 on ab gives 2.
    QTest::newRow("negative") << QByteArray("abc") << -1 << -1;
    QTest::newRow("empty_slice") << QByteArray("") << 4 << 4;
    QTest::newRow("trailing_backslash") << QByteArray("ab\\") << 5 << 3;
    QTest::newRow("zero") << QByteArray("\\n") << 0 << 0;
    QTest::newRow("past_end") << QByteArray("ab") << 9 << 2;
}

void TestJsonUtils::map_decoded_offset()
{
    QFETCH(QByteArray, raw);
    QFETCH(int, decoded_offset);
    QFETCH(int, raw_offset);
    QCOMPARE(map_decoded_offset_to_raw(raw.toStdString(), decoded_offset), std::int64_t(raw_offset));
}

void TestJsonUtils::strip_position_phrase_data()
{
    // The phrase goes together with the colon or the "at" before it, and the char part is
    // optional. In the starting_at row only the colon goes and "at" stays.
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("stripped");
    QTest::newRow("colon") << QByteArray("Expecting value: line 1 column 5 (char 4)") << QByteArray("Expecting value");
    QTest::newRow("at") << QByteArray("Expecting value at line 3 column 1 (char 20)") << QByteArray("Expecting value");
    QTest::newRow("no_char") << QByteArray("Extra data: line 2 column 7") << QByteArray("Extra data");
    QTest::newRow("starting_at") << QByteArray("Unterminated string starting at: line 1 column 1 (char 0)")
                                 << QByteArray("Unterminated string starting at");
    QTest::newRow("none") << QByteArray("Maximum nesting depth exceeded") << QByteArray("Maximum nesting depth exceeded");
}

void TestJsonUtils::strip_position_phrase()
{
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, stripped);
    // The kestrune:: qualifier is needed because the unqualified name would find this member
    // function first.
    QCOMPARE(QByteArray::fromStdString(kestrune::strip_position_phrase(message.toStdString())), stripped);
}

QTEST_GUILESS_MAIN(TestJsonUtils)
#include "tst_json_utils.moc"
