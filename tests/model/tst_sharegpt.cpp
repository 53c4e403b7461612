// ShareGPT messages ({"from", "value"}) and typed blocks with a `value` payload: how
// they are read, counted, searched and written back.

#include "json/json_reader.h"
#include "json/json_writer.h"
#include "model/conversation_model.h"

#include "json_fixture.h"

#include <QtTest>

using namespace kestrune;
using kestrune_test::parse_fixture_line;

namespace {

// Both sides of a comparison pass through this writer, so the spacing in a row's literal does not
// matter: `"id": 7` and `"id":7` give the same text.
QString inline_text(const json::Value& value)
{
    return QString::fromStdString(json::to_inline(value));
}

// "role:type" of each message, joined by spaces.
QString shape_of(const Conversation& conversation)
{
    QStringList shape;
    for (const MessageObject& m : conversation.messages) {
        // The role is the one written in the line, not its category, so a ShareGPT user message
        // shows as "human:text".
        shape << QString::fromStdString(m.role) + ":"
                     + QString::fromStdString(std::string(message_object_type_value(m.message_type)));
    }
    return shape.join(' ');
}

// Takes the line as the first line of its own dataset and derives the roles from it. With the
// plain default config "human" would have no category, and the shapes and turn counts expected in
// the table would not come out.
Conversation read_with_dataset_roles(const QString& line)
{
    const json::Value value = parse_fixture_line(line);
    return Conversation(value, 0, line.toStdString(), dataset_default_role_config(value));
}

}  // namespace

// The reading and round-trip tests draw on one table, so a line added there is as a rule checked
// by both. The round trip fetches only the `line` column; the remaining columns serve the reading
// test.
class TestShareGpt : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void reads_lines_data();
    void reads_lines();
    void unedited_line_round_trips_data();
    void unedited_line_round_trips();
    void edit_keeps_the_keys_read_data();
    void edit_keeps_the_keys_read();
    void default_roles_follow_first_message();
    void new_messages_take_the_conversation_keys_data();
    void new_messages_take_the_conversation_keys();
    void search_finds_value_text_data();
    void search_finds_value_text();
};

// The table of lines; `normalised_on_save` adds the lines a save writes in the model's
// normal form (think tags), which do not round-trip byte for byte.
static void add_lines(bool normalised_on_save)
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("shape");
    QTest::addColumn<QString>("texts");  // display texts joined by "|"
    QTest::addColumn<double>("turns");

    QTest::newRow("plain") << R"({"conversations": [{"from": "human", "value": "What is 2+2?"}, {"from": "gpt", "value": "4"}]})"
                           << "human:text gpt:text" << "What is 2+2?|4" << 1.0;
    QTest::newRow("system first")
        << R"({"conversations": [{"from": "system", "value": "Be brief."}, {"from": "human", "value": "你好"}, {"from": "gpt", "value": "你好！👋"}]})"
        << "system:system human:text gpt:text" << "Be brief.|你好|你好！👋" << 1.0;
    // "narrator" belongs to no category, so its message is unrecognized, yet it is kept with its
    // text. The turn count stays at 1, as for the human and gpt messages alone.
    QTest::newRow("custom speakers")
        << R"({"conversations": [{"from": "human", "value": "Hi"}, {"from": "narrator", "value": "A pause."}, {"from": "gpt", "value": "Hello"}]})"
        << "human:text narrator:unrecognized gpt:text" << "Hi|A pause.|Hello" << 1.0;
    // The function call's value is a string that itself holds JSON, hence the escaped quotes. It
    // is read as a tool call and leaves the display text empty, which shows as "||" in the joined
    // texts. The observation keeps its text, and the four messages still count as one turn.
    QTest::newRow("tool call and observation")
        << R"({"conversations": [{"from": "human", "value": "Weather in Oslo?"}, {"from": "function_call", "value": "{\"name\": \"get_weather\", \"arguments\": {\"city\": \"Oslo\"}}"}, {"from": "observation", "value": "{\"temp\": -3}"}, {"from": "gpt", "value": "It is -3 °C."}], "tools": "[]"})"
        << "human:text function_call:tool_call observation:tool_result gpt:text"
        << "Weather in Oslo?||{\"temp\": -3}|It is -3 °C." << 1.0;
    // Each message is read by its own keys, so both styles can stand in one line. Inside the raw
    // string \r\n is a JSON escape, while in the expected text it is a real CR LF: line ends must
    // come through unchanged.
    QTest::newRow("mixed with role/content")
        << R"({"messages": [{"role": "user", "content": "Q"}, {"from": "gpt", "value": "A\r\nB"}]})"
        << "user:text gpt:text" << "Q|A\r\nB" << 1.0;
    if (normalised_on_save) {
        // The tagged part is taken out of the display text, which leaves "Because." alone.
        QTest::newRow("think tags in value")
            << R"({"conversations": [{"from": "human", "value": "Why?"}, {"from": "gpt", "value": "<think>short</think>Because."}]})"
            << "human:text gpt:text" << "Why?|Because." << 1.0;
    }
    // The system message shows its whole block list as indented JSON, while the user and assistant
    // messages show only their text blocks. The image path and the reasoning stay out of the
    // display text.
    QTest::newRow("value blocks")
        << R"({"messages": [{"role": "system", "content": [{"type": "text", "value": "Sys"}]}, {"role": "user", "content": [{"type": "image_url", "value": "path/1.jpg"}, {"type": "text", "value": "What is shown?"}]}, {"role": "assistant", "content": [{"type": "reasoning", "value": "look"}, {"type": "text", "value": "A cat"}]}]})"
        << "system:system user:text assistant:text" << "[\n  {\n    \"type\": \"text\",\n    \"value\": \"Sys\"\n  }\n]|What is shown?|A cat" << 1.0;
    // A message made up of a tool call alone has an empty display text, so the joined texts end
    // with the separator: "Run it" + "|" + "".
    QTest::newRow("tool_call value block")
        << R"({"messages": [{"role": "user", "content": "Run it"}, {"role": "assistant", "content": [{"type": "tool_call", "value": "{\"name\": \"run\", \"arguments\": {\"x\": 1}}"}]}]})"
        << "user:text assistant:tool_call" << "Run it|" << 1.0;
}

void TestShareGpt::reads_lines_data()
{
    add_lines(true);
}

void TestShareGpt::reads_lines()
{
    QFETCH(QString, line);
    QFETCH(QString, shape);
    QFETCH(QString, texts);
    QFETCH(double, turns);

    const Conversation conversation = read_with_dataset_roles(line);
    QCOMPARE(shape_of(conversation), shape);
    QStringList read_texts;
    for (const MessageObject& m : conversation.messages) {
        read_texts << QString::fromStdString(m.content);
    }
    QCOMPARE(read_texts.join('|'), texts);
    QCOMPARE(conversation.turn_count, turns);
}

void TestShareGpt::unedited_line_round_trips_data()
{
    add_lines(false);
}

void TestShareGpt::unedited_line_round_trips()
{
    QFETCH(QString, line);
    const Conversation conversation = read_with_dataset_roles(line);
    // Member order counts in this comparison. A rebuilt line puts root properties behind the
    // structural keys, so a row that opened with a root property would not match even though no
    // value was lost.
    QCOMPARE(inline_text(conversation.to_dict()), inline_text(parse_fixture_line(line)));
}

void TestShareGpt::edit_keeps_the_keys_read_data()
{
    QTest::addColumn<QString>("line");
    // Index into the conversation's messages, from 0. The test uses it unchecked, so it must name
    // a message that the line really has.
    QTest::addColumn<int>("message");
    QTest::addColumn<QString>("new_text");
    QTest::addColumn<QString>("expected");

    // Only the second message changes, from "Hello" to "Hej". It must be written back as `from`
    // and `value`, not as `role` and `content`, and `id` must survive the edit.
    QTest::newRow("sharegpt text")
        << R"({"conversations": [{"from": "human", "value": "Hi"}, {"from": "gpt", "value": "Hello"}], "id": 7})" << 1 << "Hej"
        << R"({"conversations":[{"from":"human","value":"Hi"},{"from":"gpt","value":"Hej"}],"id":7})";
    QTest::newRow("sharegpt system")
        << R"({"conversations": [{"from": "system", "value": "Old"}, {"from": "human", "value": "Hi"}]})" << 0 << "New"
        << R"({"conversations":[{"from":"system","value":"New"},{"from":"human","value":"Hi"}]})";
    // The new text goes into the text block, under the `value` key it was read from. The image
    // block before it keeps its place and its path.
    QTest::newRow("value text block")
        << R"({"messages": [{"role": "user", "content": [{"type": "image_url", "value": "a.png"}, {"type": "text", "value": "old"}]}]})" << 0 << "new"
        << R"({"messages":[{"role":"user","content":[{"type":"image_url","value":"a.png"},{"type":"text","value":"new"}]}]})";
}

void TestShareGpt::edit_keeps_the_keys_read()
{
    QFETCH(QString, line);
    QFETCH(int, message);
    QFETCH(QString, new_text);
    QFETCH(QString, expected);

    Conversation conversation = read_with_dataset_roles(line);
    // Only the display text is set; `to_dict` has to find the key or block that this text came
    // from.
    conversation.messages[static_cast<std::size_t>(message)].content = new_text.toStdString();
    QCOMPARE(inline_text(conversation.to_dict()), inline_text(parse_fixture_line(expected)));
}

void TestShareGpt::default_roles_follow_first_message()
{
    const json::Value sharegpt = parse_fixture_line(R"({"conversations": [{"from": "human", "value": "Hi"}]})");
    const json::Value openai = parse_fixture_line(R"({"messages": [{"role": "user", "content": "Hi"}]})");
    QVERIFY(dataset_default_role_config(sharegpt).is_user("human"));
    QVERIFY(dataset_default_role_config(sharegpt).is_assistant("gpt"));
    // The ShareGPT names are accepted in addition to the usual ones, and the primary name stays
    // "user" although "human" matches too.
    QCOMPARE(dataset_default_role_config(sharegpt).primary_name("user"), std::string("user"));
    QVERIFY(!dataset_default_role_config(openai).is_user("human"));
    QVERIFY(dataset_default_role_config(openai) == DEFAULT_ROLE_CONFIG);
    // Text that does not parse and a missing first line both give the plain defaults, so a caller
    // needs no check of its own before asking.
    QVERIFY(dataset_default_role_config_from_text(std::string("not json")) == DEFAULT_ROLE_CONFIG);
    QVERIFY(dataset_default_role_config_from_text(std::nullopt) == DEFAULT_ROLE_CONFIG);
}

void TestShareGpt::new_messages_take_the_conversation_keys_data()
{
    // The conversation that receives the new message. Its own messages decide the keys, and
    // `first_line` matters only when it has none.
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("first_line");  // the dataset's first line
    QTest::addColumn<QString>("expected");

    const QString sharegpt_first = R"({"conversations": [{"from": "human", "value": "Hi"}]})";
    const QString openai_first = R"({"messages": [{"role": "user", "content": "Hi"}]})";
    // The two lines disagree on purpose: the conversation uses `from` and `value`, so the OpenAI
    // style of the first line must not win. The last row checks the opposite pair.
    QTest::newRow("sharegpt conversation") << sharegpt_first << openai_first << R"({"from": "gpt", "value": "New 新"})";
    // With no message to copy from, the keys come from the dataset's first line. The key
    // `conversations` alone would not show whether that line was consulted, but the row after next
    // pits the two lines against each other.
    QTest::newRow("empty conversation of a sharegpt file")
        << R"({"conversations": []})" << sharegpt_first << R"({"from": "gpt", "value": "New 新"})";
    // Only the keys follow the dataset. The role is written as it was passed in, so "gpt" is not
    // changed to "assistant".
    QTest::newRow("empty conversation of another file")
        << R"({"messages": []})" << openai_first << R"({"role": "gpt", "content": "New 新"})";
    QTest::newRow("role/content conversation") << openai_first << sharegpt_first << R"({"role": "gpt", "content": "New 新"})";
}

void TestShareGpt::new_messages_take_the_conversation_keys()
{
    QFETCH(QString, line);
    QFETCH(QString, first_line);
    QFETCH(QString, expected);
    const Conversation conversation = read_with_dataset_roles(line);
    const MessageObject added =
        new_message_like(conversation.messages, parse_fixture_line(first_line), "gpt", "New 新");
    // The new message is serialised by itself and never added to the conversation, so the row's
    // expected text is one message, not a line.
    QCOMPARE(inline_text(serialize_message_object(added)), inline_text(parse_fixture_line(expected)));
}

void TestShareGpt::search_finds_value_text_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("term");
    QTest::addColumn<bool>("found");

    // The lower-case term must find "Fjord", so letter case is ignored.
    QTest::newRow("sharegpt value") << R"({"from": "gpt", "value": "The Fjord"})" << "fjord" << true;
    // The term is the last three characters of a text without spaces, so a match need not start at
    // a word boundary.
    QTest::newRow("sharegpt cjk") << R"({"from": "human", "value": "東京タワー"})" << "タワー" << true;
    // The term occurs only in `from`; the speaker's name must not produce a hit.
    QTest::newRow("speaker is not text") << R"({"from": "gpt", "value": "x"})" << "gpt" << false;
    QTest::newRow("value text block") << R"({"role": "user", "content": [{"type": "text", "value": "Needle"}]})" << "needle" << true;
    // Reasoning is searched even though it is not part of the message's display text.
    QTest::newRow("value reasoning block") << R"({"role": "assistant", "content": [{"type": "reasoning", "value": "Hmm needle"}]})" << "needle" << true;
    // The `value` key is searched according to the block's type: in an image block it holds a
    // path, which must not match.
    QTest::newRow("image path is not text") << R"({"role": "user", "content": [{"type": "image_url", "value": "needle.jpg"}]})" << "needle" << false;
}

void TestShareGpt::search_finds_value_text()
{
    QFETCH(QString, message);
    QFETCH(QString, term);
    QFETCH(bool, found);
    // The search takes the message's JSON as it stands in the line, so it has to know the `value`
    // keys itself rather than rely on a parsed message.
    QCOMPARE(search_message_text(parse_fixture_line(message), term.toStdString()), found);
}

QTEST_GUILESS_MAIN(TestShareGpt)
#include "tst_sharegpt.moc"
