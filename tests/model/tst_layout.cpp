/*
 * Checks how the messages of a parsed line are found and how dotted paths are matched to them.
 * get_messages_key, extract_messages_list and is_standalone_message run on the same rows, so their
 * answers are checked against each other. Two further tests check that the extracted list shares
 * containers with the line, so that a change made through the list reaches the line. The rest
 * cover the structural key lookup and two path predicates, the second of which also takes a
 * message position.
 */
#include "json/json_reader.h"
#include "json/json_writer.h"
#include "model/conversation_model_layout.h"

#include <QtTest>

#include <string>

using namespace kestrune;

class TestLayout : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void messages_of_a_line_data();
    void messages_of_a_line();
    void stored_array_is_shared();
    void standalone_message_is_the_line_object();
    void structural_keys();
    void is_messages_path_data();
    void is_messages_path();
    void match_validation_path_data();
    void match_validation_path();
};

void TestLayout::messages_of_a_line_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("messages_key");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("standalone");

    // messages wins although conversations is written first, so the key order of the line doesn't
    // decide. The count of 2 shows which array was taken.
    QTest::newRow("messages and conversations")
        << QByteArray(R"({"conversations": [{"role": "user", "content": "a"}], "messages": [{"role": "user", "content": "b"}, {"role": "assistant", "content": "c"}]})")
        << "messages" << 2 << false;
    QTest::newRow("conversations") << QByteArray(R"({"conversations": [{"role": "user", "content": "a"}]})")
                                   << "conversations" << 1 << false;
    QTest::newRow("contents") << QByteArray(R"({"contents": [{"role": "user", "parts": []}]})")
                              << "contents" << 1 << false;
    QTest::newRow("standalone with content") << QByteArray(R"({"role": "user", "content": "hi"})")
                                             << "messages" << 1 << true;
    QTest::newRow("standalone with parts") << QByteArray(R"({"role": "model", "parts": [{"text": "hi"}]})")
                                           << "messages" << 1 << true;
    // The content key has to exist but may be null. The next row has a role with neither content
    // nor parts, and that is no message.
    QTest::newRow("standalone with null content") << QByteArray(R"({"role": "user", "content": null})")
                                                  << "messages" << 1 << true;
    QTest::newRow("role without content or parts") << QByteArray(R"({"role": "user", "text": "hi"})")
                                                   << "messages" << 0 << false;
    QTest::newRow("string") << QByteArray(R"("hello")") << "messages" << 0 << false;
    QTest::newRow("number") << QByteArray("42") << "messages" << 0 << false;
    QTest::newRow("null") << QByteArray("null") << "messages" << 0 << false;
    QTest::newRow("direct array") << QByteArray(R"([{"role": "user", "content": "hi"}])")
                                  << "messages" << 1 << false;
    // Elements that are not objects are kept, so list positions match array positions.
    QTest::newRow("array with non-objects") << QByteArray(R"([1, "x", {"role": "user", "content": "hi"}])")
                                            << "messages" << 3 << false;
    QTest::newRow("messages is a string") << QByteArray(R"({"messages": "oops"})") << "messages" << 0 << false;
    // A messages key that holds null still wins: there is no fallback to the conversations array,
    // and the list is empty.
    QTest::newRow("messages is null, conversations an array")
        << QByteArray(R"({"messages": null, "conversations": [{"role": "user", "content": "a"}]})")
        << "messages" << 0 << false;
    QTest::newRow("object without messages") << QByteArray(R"({"id": 1})") << "messages" << 0 << false;
}

void TestLayout::messages_of_a_line()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, messages_key);
    QFETCH(int, count);
    QFETCH(bool, standalone);

    const json::ParseResult parsed = json::parse(line.toStdString());
    QVERIFY(parsed.ok());
    QCOMPARE(QString::fromStdString(get_messages_key(parsed.value)), messages_key);
    // The result has to be an array in each row, even for a line such as 42, where it is empty.
    const json::Value list = extract_messages_list(parsed.value);
    QVERIFY(list.is_array());
    QCOMPARE(static_cast<int>(list.as_array().size()), count);
    QCOMPARE(is_standalone_message(parsed.value), standalone);
}

void TestLayout::stored_array_is_shared()
{
    const json::Value line = json::parse(R"({"messages": [{"role": "user", "content": "hi"}]})").value;
    json::Value list = extract_messages_list(line);
    QVERIFY(list.same_container(*line.find("messages")));
    // The append goes through list and shows up in line, which proves that both share one array; a
    // copy would leave line at size 1.
    list.as_array().push_back(json::Value::object());
    QCOMPARE(line.find("messages")->as_array().size(), std::size_t(2));

    // When the line is itself an array, that same array is the list.
    const json::Value direct = json::parse(R"([{"role": "user", "content": "hi"}])").value;
    QVERIFY(extract_messages_list(direct).same_container(direct));
}

void TestLayout::standalone_message_is_the_line_object()
{
    const json::Value line = json::parse(R"({"role": "user", "content": "hi", "id": 3})").value;
    const json::Value list = extract_messages_list(line);
    QCOMPARE(list.as_array().size(), std::size_t(1));
    // The list only wraps the line: its one element is the line object and not a copy, so extra
    // keys such as id stay reachable.
    QVERIFY(list.as_array()[0].same_container(line));
}

void TestLayout::structural_keys()
{
    // Adding or removing a structural key means changing this count too.
    QCOMPARE(STRUCTURAL_KEYS.size(), std::size_t(17));
    for (std::string_view key : MESSAGES_KEYS) {
        QVERIFY(is_structural_key(key));
    }
    QVERIFY(is_structural_key("metadata"));
    QVERIFY(is_structural_key("reasoning_content"));
    // A prefix of a structural key is not enough: reasoning_content is one, reasoning is not.
    QVERIFY(!is_structural_key("reasoning"));
    QVERIFY(!is_structural_key("id"));
    for (std::string_view key : STRUCTURAL_KEYS) {
        QVERIFY(is_structural_key(key));
        // Keys of the same length that differ in the first or the last byte.
        std::string first(key);
        // metadata, for one, becomes Xetadata and metadatX. A lookup that compared just the length
        // and one end of the key would let one of them through.
        first.front() = 'X';
        std::string last(key);
        last.back() = 'X';
        QVERIFY(!is_structural_key(first));
        QVERIFY(!is_structural_key(last));
    }
    QVERIFY(!is_structural_key(""));
}

void TestLayout::is_messages_path_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("expected");

    // messages matches as a bare prefix, so messagesX passes. content has to end there or go on
    // with a dot, so contentx fails, and an index follows the same rule, so 3x fails.
    QTest::newRow("messagesX") << "messagesX" << true;
    QTest::newRow("messages.0.content") << "messages.0.content" << true;
    QTest::newRow("contents.1") << "contents.1" << true;
    QTest::newRow("3") << "3" << true;
    QTest::newRow("3.role") << "3.role" << true;
    QTest::newRow("parts") << "parts" << true;
    QTest::newRow("parts.0.text") << "parts.0.text" << true;
    QTest::newRow("content") << "content" << true;
    QTest::newRow("content.x") << "content.x" << true;
    QTest::newRow("role") << "role" << true;
    QTest::newRow("contentx") << "contentx" << false;
    QTest::newRow("3x") << "3x" << false;
    QTest::newRow("metadata.source") << "metadata.source" << false;
    QTest::newRow("empty") << "" << false;
}

void TestLayout::is_messages_path()
{
    QFETCH(QString, path);
    QFETCH(bool, expected);
    QCOMPARE(kestrune::is_messages_path(path.toStdString()), expected);
}

void TestLayout::match_validation_path_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("position");
    QTest::addColumn<bool>("expected");

    // The position is a message index, and the path has to name a field of that message itself:
    // content passes at 2, while content.inner goes one level deeper and fails.
    QTest::newRow("messages.2.content at 2") << "messages.2.content" << 2 << true;
    QTest::newRow("messages.2.content.inner at 2") << "messages.2.content.inner" << 2 << false;
    QTest::newRow("messages.2.content at 1") << "messages.2.content" << 1 << false;
    QTest::newRow("conversations.0.content at 0") << "conversations.0.content" << 0 << true;
    // A role after an index doesn't match, although a bare role matches at position 0 below.
    QTest::newRow("contents.1.role at 1") << "contents.1.role" << 1 << false;
    QTest::newRow("2.content at 2") << "2.content" << 2 << true;
    QTest::newRow("2.content at 0") << "2.content" << 0 << false;
    // A path without an index stands for the message at position 0, so the same path fails at 1.
    QTest::newRow("content at 0") << "content" << 0 << true;
    QTest::newRow("content at 1") << "content" << 1 << false;
    QTest::newRow("role at 0") << "role" << 0 << true;
    QTest::newRow("parts.0.text at 0") << "parts.0.text" << 0 << true;
    QTest::newRow("metadata.x at 0") << "metadata.x" << 0 << false;
    QTest::newRow("empty at 0") << "" << 0 << false;
}

void TestLayout::match_validation_path()
{
    QFETCH(QString, path);
    QFETCH(int, position);
    QFETCH(bool, expected);
    QCOMPARE(kestrune::match_validation_path(path.toStdString(), position), expected);
}

QTEST_GUILESS_MAIN(TestLayout)
#include "tst_layout.moc"
