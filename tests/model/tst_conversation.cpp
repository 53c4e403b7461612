/*
 * Tests how a JSON line becomes a Conversation and how it is written back. Lines are parsed with
 * parse_json and given to the constructor, or passed as text to Conversation::from_json, and
 * results are mostly compared as inline text, where member order counts and input spacing does
 * not. Much rests on shared containers: messages and metadata can point into the parsed line, and
 * to_dict writes edits into that same container when the line is an object but builds a new outer
 * array when it is an array. Flattening to dotted paths and finding JSON in the first message are
 * checked without building a Conversation.
 */
#include "json/json_reader.h"
#include "json/json_writer.h"
#include "model/conversation_model.h"

#include <QtTest>

using namespace kestrune;

namespace {

// Bad test input ends the whole run through qFatal, because going on with a failed parse would
// make later comparisons meaningless. Do not use it for lines that are meant to be broken; those
// go to Conversation::from_json.
json::Value parse_json(const QByteArray& text)
{
    const json::ParseResult parsed = json::parse(text.toStdString());
    if (!parsed.ok()) {
        qFatal("test input is not JSON: %s", text.constData());
    }
    return parsed.value;
}

// Comparing the written text instead of the values makes member order and number spelling count,
// so 1 and 1.0 are different results here.
QString inline_text(const json::Value& value)
{
    return QString::fromStdString(json::to_inline(value));
}

// Sends an expected line through the same parser and writer as the result, so a row may be spaced
// freely. The order of its members still has to be right.
QString normalised(const QByteArray& text)
{
    return inline_text(parse_json(text));
}

// QCOMPARE can show the differing element of two string lists, which is why paths are converted
// before they are compared.
QStringList to_list(const std::vector<std::string>& items)
{
    QStringList list;
    for (const std::string& item : items) {
        list << QString::fromStdString(item);
    }
    return list;
}

}  // namespace

class TestConversation : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs a slot with the one of the same name ending in _data and runs it once per row.
    // The column names there must match the QFETCH names and types in the test, or the run stops
    // at the fetch.
    void counts_data();
    void counts();
    void metadata_and_root_properties();
    void raw_error_offset_data();
    void raw_error_offset();
    void to_dict_data();
    void to_dict();
    void edits_reach_the_rebuilt_line();
    void standalone_message_with_a_replaced_map();
    void direct_array_is_rebuilt_as_a_new_array();
    void from_json();
    void flatten_data();
    void flatten();
    void flatten_duplicate_paths();
    void first_message_json_data();
    void first_message_json();
    void first_message_json_leaves_the_line_alone();
};

void TestConversation::counts_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<double>("turn_count");
    QTest::addColumn<int>("system_count");
    QTest::addColumn<int>("message_count");

    QTest::newRow("user and assistant")
        << QByteArray(R"({"messages": [{"role": "user", "content": "a"}, {"role": "assistant", "content": "b"}]})")
        << 1.0 << 0 << 2;
    // The system message counts as a message and as a system message but adds nothing to the
    // turns: three messages, still 1.0.
    QTest::newRow("leading system")
        << QByteArray(R"({"messages": [{"role": "system", "content": "s"}, {"role": "user", "content": "a"}, {"role": "assistant", "content": "b"}]})")
        << 1.0 << 1 << 3;
    // A user message without an answer is worth 0.5 by default, while the lone assistant message
    // in the standalone row below is worth 1.0.
    QTest::newRow("unanswered question") << QByteArray(R"([{"role": "user", "content": "a"}])") << 0.5 << 0 << 1;
    // The 1 and the null are skipped both as messages and as turn breaks: the question and its
    // answer still pair up across the null, giving 1.0 and not 1.5.
    QTest::newRow("non-objects are not messages")
        << QByteArray(R"([1, {"role": "user", "content": "a"}, null, {"role": "assistant", "content": "b"}])") << 1.0
        << 0 << 2;
    // An object with a role at its root is itself the one message, with no list around it.
    QTest::newRow("standalone") << QByteArray(R"({"role": "assistant", "content": "b"})") << 1.0 << 0 << 1;
    QTest::newRow("no messages") << QByteArray(R"({"id": 1})") << 0.0 << 0 << 0;
    QTest::newRow("string line") << QByteArray(R"("text")") << 0.0 << 0 << 0;
}

void TestConversation::counts()
{
    QFETCH(QByteArray, line);
    QFETCH(double, turn_count);
    QFETCH(int, system_count);
    QFETCH(int, message_count);

    // The index is only carried along; 4 differs from the default-looking 0 so that a dropped
    // argument would show.
    const Conversation conversation(parse_json(line), 4);
    QCOMPARE(conversation.line_index, std::int64_t(4));
    QCOMPARE(conversation.turn_count, turn_count);
    QCOMPARE(conversation.system_count, system_count);
    QCOMPARE(static_cast<int>(conversation.messages.size()), message_count);

    // The turn-counting values and the role configuration are the ones given.
    const Conversation weighted(parse_json(R"([{"role": "assistant", "content": "b"}, {"role": "human", "content": "c"}])"),
                                0, std::nullopt, DEFAULT_ROLE_CONFIG, 0.25, 0.5);
    // With the default roles "human" is not a user, so only the lone assistant message scores, at
    // the given 0.25.
    QCOMPARE(weighted.turn_count, 0.25);
    const RoleConfig config = RoleConfig::from_dict({{"user", "human"}, {"assistant", "assistant"}});
    const Conversation configured(parse_json(R"([{"role": "assistant", "content": "b"}, {"role": "human", "content": "c"}])"),
                                  0, std::nullopt, config, 0.25, 0.5);
    // Mapping "human" to the user role makes the second message an unanswered question worth 0.5,
    // so the total is 0.25 + 0.5 = 0.75.
    QCOMPARE(configured.turn_count, 0.75);
    QVERIFY(configured.role_config == config);
}

void TestConversation::metadata_and_root_properties()
{
    const json::Value line = parse_json(
        R"({"id": 7, "name": "top", "messages": [], "metadata": {"a": 1}, "source": "x", "reasoning": "r"})");
    const Conversation conversation(line, 0);
    // Identity, not just equality: the metadata is the line's own container, so a change made
    // through the conversation is a change to the parsed line.
    QVERIFY(conversation.metadata.same_container(*line.find("metadata")));
    // Root properties are what remains once the structural members are taken out. Here "name",
    // "messages" and "metadata" go, while "id", "source" and "reasoning" stay in their order.
    QCOMPARE(inline_text(json::Value(conversation.root_metadata)),
             normalised(R"({"id": 7, "source": "x", "reasoning": "r"})"));
    QVERIFY(conversation.original_raw_data.same_container(line));

    // A missing metadata member reads as an empty object, so callers can add to it directly. An
    // explicit null stays null, as the next case shows, and as_object() must not be assumed to
    // work on it.
    const Conversation without(parse_json(R"({"messages": []})"), 0);
    QVERIFY(without.metadata.is_object());
    QVERIFY(without.metadata.as_object().empty());

    const Conversation null_metadata(parse_json(R"({"messages": [], "metadata": null})"), 0);
    QVERIFY(null_metadata.metadata.is_null());

    // A standalone message has neither metadata nor root properties.
    const Conversation standalone(parse_json(R"({"role": "user", "content": "a", "id": 1, "metadata": {"x": 1}})"), 0);
    QVERIFY(standalone.root_metadata.empty());
    QVERIFY(standalone.metadata.as_object().empty());
}

void TestConversation::raw_error_offset_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("message");
    QTest::addColumn<bool>("located");
    QTest::addColumn<int>("offset");

    // Offsets count characters of the raw text, escapes included. The content is stored as {\"a\":
    // 1, which is nine characters with its two backslashes, so the error at its end is 9 and not
    // the 7 of the decoded text.
    QTest::newRow("unclosed object")
        << QByteArray(R"({"messages": [{"role": "user", "content": "{\"a\": 1"}]})") << 0 << true << 9;
    QTest::newRow("after non-ASCII text")
        << QByteArray(R"({"id": "éé", "messages": [{"role": "user", "content": "ok ✓"}, {"role": "assistant", "content": "{\"a\": 1"}]})")
        << 1 << true << 9;
    // The two spaces before the brace are left out of the count: the result is 9 again, not 11.
    // Whoever turns it into a position in the line has to allow for them.
    QTest::newRow("leading white space is not added back")
        << QByteArray(R"({"messages": [{"role": "user", "content": "  {\"a\": 1"}]})") << 0 << true << 9;
    // The text starts with a letter, so it is not tried as JSON. It still has a place in the line;
    // only the error offset is -1.
    QTest::newRow("not JSON-looking")
        << QByteArray(R"({"messages": [{"role": "user", "content": "a {\"a\": 1"}]})") << 0 << true << -1;
    QTest::newRow("valid JSON") << QByteArray(R"({"messages": [{"role": "user", "content": "{\"a\": 1}"}]})") << 0
                                << true << -1;
    // Only string content has a span between quotation marks, so an array has neither a start nor
    // an end.
    QTest::newRow("array content") << QByteArray(R"({"messages": [{"role": "user", "content": [1]}]})") << 0 << false << -1;
    // The error sits just after the comma, at 3, and not behind the trailing space at 4.
    QTest::newRow("direct array") << QByteArray(R"([{"role": "user", "content": "[1, "}])") << 0 << true << 3;
}

void TestConversation::raw_error_offset()
{
    QFETCH(QByteArray, line);
    QFETCH(int, message);
    QFETCH(bool, located);
    QFETCH(int, offset);

    // The text itself is needed here, not a parsed value, because spans can only be found in what
    // was written.
    const std::optional<Conversation> conversation = Conversation::from_json(line.toStdString(), 0);
    QVERIFY(conversation);
    const MessageObject& m = conversation->messages.at(static_cast<std::size_t>(message));
    QCOMPARE(m.source_start.has_value(), located);
    QCOMPARE(m.source_end.has_value(), located);
    QCOMPARE(m.raw_error_offset, std::int64_t(offset));
    if (located) {
        // The span covers the raw text between the quotation marks.
        const QString text = QString::fromUtf8(line);
        // Spans count code points. In the non-ASCII row, UTF-8 byte positions would be four too
        // high by the second message: one extra byte for each é and two for the check mark.
        const QList<uint> code_points = text.toUcs4();
        QVERIFY(*m.source_end <= code_points.size());
        // The start is the first character inside the quotation marks and the end is one past the
        // last, so the marks themselves are at start - 1 and at end.
        QCOMPARE(code_points.at(static_cast<qsizetype>(*m.source_start) - 1), uint('"'));
        QCOMPARE(code_points.at(static_cast<qsizetype>(*m.source_end)), uint('"'));
    }

    // Without the line's text, nothing is located.
    const Conversation without_text(parse_json(line), 0);
    QVERIFY(!without_text.messages.at(static_cast<std::size_t>(message)).source_start);
    QCOMPARE(without_text.messages.at(static_cast<std::size_t>(message)).raw_error_offset, std::int64_t(-1));
}

// Rebuilding without edits. Columns: the line and the rebuilt line.
void TestConversation::to_dict_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("rebuilt");

    // Structural members keep their order among themselves, and the root properties follow in
    // theirs: "id" moves from the front to just before "split".
    QTest::newRow("root properties move behind structural keys")
        << QByteArray(R"({"id": 1, "messages": [{"role": "user", "content": "a"}], "metadata": {"m": 1}, "split": "train"})")
        << QByteArray(R"({"messages": [{"role": "user", "content": "a"}], "metadata": {"m": 1}, "id": 1, "split": "train"})");
    // Unchanged metadata is written back as read, empty or not.
    QTest::newRow("empty metadata is kept")
        << QByteArray(R"({"messages": [], "metadata": {}, "id": 1})") << QByteArray(R"({"messages": [], "metadata": {}, "id": 1})");
    QTest::newRow("null metadata is kept")
        << QByteArray(R"({"metadata": null, "messages": []})") << QByteArray(R"({"metadata": null, "messages": []})");
    QTest::newRow("false metadata is kept")
        << QByteArray(R"({"metadata": false, "messages": []})") << QByteArray(R"({"metadata": false, "messages": []})");
    QTest::newRow("zero metadata is kept")
        << QByteArray(R"({"metadata": 0, "messages": []})") << QByteArray(R"({"metadata": 0, "messages": []})");
    QTest::newRow("empty text metadata is kept")
        << QByteArray(R"({"metadata": "", "messages": []})") << QByteArray(R"({"metadata": "", "messages": []})");
    QTest::newRow("array metadata is kept")
        << QByteArray(R"({"metadata": [], "messages": []})") << QByteArray(R"({"metadata": [], "messages": []})");
    // Rebuilding must not invent an empty message list for a line that never had one.
    QTest::newRow("no messages key gets none")
        << QByteArray(R"({"id": 1, "metadata": {"a": 1}})")
        << QByteArray(R"({"metadata": {"a": 1}, "id": 1})");
    // "name", "contents" and the odd "messages" string stay ahead, and only "x" is moved to the
    // end. The messages are written back to the list they came from, here "contents".
    QTest::newRow("other structural keys stay")
        << QByteArray(R"({"name": "n", "contents": [{"role": "user", "parts": [{"text": "a"}]}], "x": 1, "messages": "odd"})")
        << QByteArray(R"({"name": "n", "contents": [{"role": "user", "parts": [{"text": "a"}]}], "messages": "odd", "x": 1})");
    QTest::newRow("messages key holding a string stays")
        << QByteArray(R"({"messages": "later", "id": 2})") << QByteArray(R"({"messages": "later", "id": 2})");
    // The string "note" is no message, so it has no entry in the conversation's list, yet it keeps
    // its place between its two neighbours.
    QTest::newRow("non-object items stay in place")
        << QByteArray(R"({"messages": [{"role": "user", "content": "a"}, "note", {"role": "assistant", "content": "b"}]})")
        << QByteArray(R"({"messages": [{"role": "user", "content": "a"}, "note", {"role": "assistant", "content": "b"}]})");
    QTest::newRow("direct array")
        << QByteArray(R"([{"role": "user", "content": "<think>t</think>a"}, 5])")
        << QByteArray(R"([{"role": "user", "content": "<think>t</think>a"}, 5])");
    QTest::newRow("standalone message keeps everything")
        << QByteArray(R"({"id": 1, "role": "user", "content": "{\"a\": 1}", "metadata": {"m": 1}})")
        << QByteArray(R"({"id": 1, "role": "user", "content": "{\"a\": 1}", "metadata": {"m": 1}})");
    QTest::newRow("scalar line") << QByteArray("3.5") << QByteArray("3.5");
    QTest::newRow("null line") << QByteArray("null") << QByteArray("null");
}

void TestConversation::to_dict()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, rebuilt);

    const Conversation conversation(parse_json(line), 0);
    const json::Value result = conversation.to_dict();
    QCOMPARE(inline_text(result), normalised(rebuilt));
    if (conversation.original_raw_data.is_object()) {
        // For an object line the result is the original container, so to_dict changes the line it
        // was read from even on a const conversation. Take a copy first if the old state is still
        // needed.
        QVERIFY(result.same_container(conversation.original_raw_data));
    }
    // Rebuilding again gives the same line.
    QCOMPARE(inline_text(conversation.to_dict()), normalised(rebuilt));
}

void TestConversation::edits_reach_the_rebuilt_line()
{
    Conversation conversation(parse_json(
        R"({"id": 1, "messages": [{"role": "user", "content": "a"}, {"role": "assistant", "content": "b"}], "metadata": {"m": 1}, "keep": true})"), 0);
    conversation.messages[1].content = std::string("B");
    // Goes straight into the shared metadata object; nothing has to be assigned back.
    conversation.metadata.as_object().set("added", 2);
    conversation.root_metadata.remove("id");
    conversation.root_metadata.set("new_id", 9);
    // A message made from a role and a content alone is written as {"content": "c"}, without a
    // role. For the role to reach the line it must be in the message's own map, as in the
    // standalone test below.
    conversation.messages.push_back(MessageObject("user", "c"));
    QCOMPARE(inline_text(conversation.to_dict()),
             normalised(R"({"messages": [{"role": "user", "content": "a"}, {"role": "assistant", "content": "B"}, {"content": "c"}], "metadata": {"m": 1, "added": 2}, "keep": true, "new_id": 9})"));

    // An empty object put in place of filled metadata removes the member, whereas an empty object
    // that was read from the line and left alone is kept.
    conversation.metadata = json::Value::object();
    conversation.messages.erase(conversation.messages.begin());
    QCOMPARE(inline_text(conversation.to_dict()),
             normalised(R"({"messages": [{"role": "assistant", "content": "B"}, {"content": "c"}], "keep": true, "new_id": 9})"));
}

void TestConversation::standalone_message_with_a_replaced_map()
{
    Conversation conversation(parse_json(R"({"id": 1, "role": "user", "content": "a", "name": "n", "extra": true})"), 0);
    QCOMPARE(conversation.messages.size(), std::size_t(1));
    // The message and the line are one container here, so writing the message's members also
    // writes the line's.
    QVERIFY(conversation.messages[0].raw_dict.same_container(conversation.original_raw_data));

    MessageObject replacement("assistant", "b", std::nullopt, MessageObjectType::TEXT,
                              parse_json(R"({"role": "assistant", "tool_results": 1})"));
    // The new message brings its own map, which has to be merged into the line. "role" and
    // "content" take the new values in place, "name" goes because the new map lacks it,
    // "tool_results" is appended, and "id" and "extra" stay since they belong to the line.
    conversation.messages[0] = replacement;
    QCOMPARE(inline_text(conversation.to_dict()),
             normalised(R"({"id": 1, "role": "assistant", "content": "b", "extra": true, "tool_results": 1})"));
}

void TestConversation::direct_array_is_rebuilt_as_a_new_array()
{
    const json::Value line = parse_json(R"([{"role": "user", "content": "a"}, 1, {"role": "assistant", "content": "b"}])");
    Conversation conversation(line, 0);
    const json::Value rebuilt = conversation.to_dict();
    // Unlike an object line, the outer array is new, but its items are still shared with the line,
    // as the next check shows. Editing an item therefore reaches both arrays.
    QVERIFY(!rebuilt.same_container(line));
    QVERIFY(rebuilt.as_array()[0].same_container(line.as_array()[0]));
    QCOMPARE(inline_text(rebuilt), inline_text(line));

    // Removes the assistant message, the second message but the third item. The number 1 is not a
    // message and must survive.
    conversation.messages.pop_back();
    QCOMPARE(inline_text(conversation.to_dict()), normalised(R"([{"role": "user", "content": "a"}, 1])"));
}

void TestConversation::from_json()
{
    // Broken and empty text both give no conversation, so the result has to be tested before use.
    QVERIFY(!Conversation::from_json("{\"messages\": [", 0));
    QVERIFY(!Conversation::from_json("", 0));
    const std::string text = R"({"messages": [{"role": "user", "content": "a"}]})";
    const std::optional<Conversation> conversation = Conversation::from_json(text, 12);
    QVERIFY(conversation);
    // The text is kept exactly as given, next to the parsed value.
    QCOMPARE(conversation->raw_line, std::optional<std::string>(text));
    QCOMPARE(conversation->line_index, std::int64_t(12));
    QCOMPARE(conversation->messages.size(), std::size_t(1));
}

void TestConversation::flatten_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QStringList>("values");

    QTest::newRow("nested object then number")
        << QByteArray(R"({"source": {"name": "web"}, "quality": 5})") << "metadata"
        << QStringList{"metadata.source.name", "metadata.quality"} << QStringList{"web", "5"};
    // Only objects are descended into. An array is written inline as one value, with no path per
    // element.
    QTest::newRow("array is a leaf") << QByteArray(R"({"tags": ["a", "b"]})") << "metadata"
                                     << QStringList{"metadata.tags"} << QStringList{"[\"a\", \"b\"]"};
    // "empty" leaves no trace, so the original object cannot be rebuilt from the paths. Null, true
    // and 1.0 come out in their JSON spelling, while strings such as "web" above lose their
    // quotation marks.
    QTest::newRow("empty object has no paths")
        << QByteArray(R"({"empty": {}, "x": null, "y": true, "z": 1.0})") << "root"
        << QStringList{"root.x", "root.y", "root.z"} << QStringList{"null", "true", "1.0"};
    QTest::newRow("no prefix") << QByteArray(R"({"task": {"type": "qa"}})") << ""
                               << QStringList{"task.type"} << QStringList{"qa"};
    // A dot inside a key looks just like a step into an object, so msg1json.a.b.c does not tell
    // which it was.
    QTest::newRow("dotted key is not escaped") << QByteArray(R"({"a.b": {"c": "d"}})") << "msg1json"
                                               << QStringList{"msg1json.a.b.c"} << QStringList{"d"};
    QTest::newRow("not an object") << QByteArray(R"([1, 2])") << "root" << QStringList{} << QStringList{};
}

void TestConversation::flatten()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, prefix);
    QFETCH(QStringList, paths);
    QFETCH(QStringList, values);

    const json::Value value = parse_json(data);
    QCOMPARE(to_list(Conversation::_flatten_to_dot_notation(value, prefix.toStdString())), paths);
    // The two functions walk the same value and must agree on paths and order, which is why both
    // are held against one list.
    const DotPathValues texts = Conversation::_flatten_to_values(value, prefix.toStdString());
    QStringList text_paths;
    QStringList text_values;
    for (const auto& [path, text] : texts) {
        text_paths << QString::fromStdString(path);
        text_values << QString::fromStdString(text);
    }
    QCOMPARE(text_paths, paths);
    QCOMPARE(text_values, values);
}

void TestConversation::flatten_duplicate_paths()
{
    const json::Value value = parse_json(R"({"a.b": 1, "c": 2, "a": {"b": 3}})");
    // The key "a.b" and the nested "a" then "b" give the same path, and the path list keeps both.
    QCOMPARE(to_list(Conversation::_flatten_to_dot_notation(value)), (QStringList{"a.b", "c", "a.b"}));
    const DotPathValues texts = Conversation::_flatten_to_values(value);
    // The value list has one entry per path: it keeps the first place and takes the last value, so
    // "a.b" stays in front of "c" but holds 3 instead of 1.
    const DotPathValues expected = {{"a.b", "3"}, {"c", "2"}};
    QCOMPARE(texts, expected);
}

void TestConversation::first_message_json_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("result");

    QTest::newRow("JSON text") << QByteArray(R"({"messages": [{"role": "user", "content": "{\"task\": {\"type\": \"qa\"}}"}]})")
                               << normalised(R"({"task": {"type": "qa"}})");
    QTest::newRow("object content") << QByteArray(R"([{"role": "user", "content": {"a": [1]}}])")
                                    << normalised(R"({"a": [1]})");
    QTest::newRow("system object with dataset-independent roles")
        << QByteArray(R"([{"role": "developer", "content": {"a": 1}}])") << normalised(R"({"a": 1})");
    // Decoded twice: the content string is a list of blocks, and the text of its one block is JSON
    // again. The inner array is the result.
    QTest::newRow("array text is decoded into blocks")
        << QByteArray(R"({"role": "user", "content": "[{\"type\": \"text\", \"text\": \"[1, 2]\"}]"})")
        << QStringLiteral("[1, 2]");
    // Decodes to an array too, but its items are numbers and not blocks, so there is no text to
    // look into.
    QTest::newRow("array of numbers in text gives nothing")
        << QByteArray(R"([{"role": "user", "content": "[1, 2]"}])") << QStringLiteral("<absent>");
    QTest::newRow("reasoning message with JSON text")
        << QByteArray(R"([{"role": "assistant", "reasoning_content": "r", "content": "{\"a\": 1}"}])")
        << normalised(R"({"a": 1})");
    QTest::newRow("plain text") << QByteArray(R"([{"role": "user", "content": "hello"}])") << QStringLiteral("<absent>");
    QTest::newRow("broken JSON") << QByteArray(R"([{"role": "user", "content": "{\"a\": "}])") << QStringLiteral("<absent>");
    // Only the first item is tried. The later message holds valid JSON and is still not used.
    QTest::newRow("first item not an object")
        << QByteArray(R"([1, {"role": "user", "content": "{}"}])") << QStringLiteral("<absent>");
    QTest::newRow("no messages") << QByteArray(R"({"messages": []})") << QStringLiteral("<absent>");
}

void TestConversation::first_message_json()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, result);
    const std::optional<json::Value> found = Conversation::_extract_first_message_json(parse_json(line));
    // The marker stands for no value, so one text column serves both outcomes.
    QCOMPARE(found ? inline_text(*found) : QStringLiteral("<absent>"), result);
}

void TestConversation::first_message_json_leaves_the_line_alone()
{
    const json::Value line = parse_json(R"({"messages": [{"role": "user", "content": "[{\"type\": \"text\", \"text\": \"{}\"}]"}]})");
    const QString before = inline_text(line);
    // Something must be found, or the unchanged line below would prove nothing. Decoding the
    // content into blocks has to happen away from the line, whose containers are shared by its
    // copies.
    QVERIFY(Conversation::_extract_first_message_json(line));
    QCOMPARE(inline_text(line), before);
}

// No GUI is needed, so the tests run without a display. The .moc include has to follow because the
// Q_OBJECT class is defined in a source file, not in a header.
QTEST_GUILESS_MAIN(TestConversation)
#include "tst_conversation.moc"
