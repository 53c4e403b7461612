// Which texts of a message its token count is made of, for each layout the
// conversation model reads, and that a conversation's count is the sum of its
// messages' counts.

#include "model/conversation_model.h"
#include "tokens/conversation_tokens.h"
#include "tokens/encoding_files.h"

#include <QtTest>

#include <string>
#include <vector>

using namespace kestrune;

// Qt Test pairs message_texts with message_texts_data by name and runs it once per row; the sum
// test runs once, against a loaded encoding.
class TestConversationTokens : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void message_texts_data();
    void message_texts();
    void conversation_is_sum_of_messages();
};

// Each row pairs a dataset line with the exact texts, in order, expected from it; an empty list
// means that nothing is counted.
void TestConversationTokens::message_texts_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArrayList>("texts");  // of its first message
    // The role and the "name" field add no text.
    QTest::newRow("plain content") << QByteArray(R"({"messages": [{"role": "user", "content": "Hi there", "name": "ann"}]})")
                                   << QByteArrayList{"Hi there"};
    // The two spaces after "type": must survive, which shows that the string is not parsed and
    // written again.
    QTest::newRow("content string holding JSON stays that string")
        << QByteArray(R"({"messages": [{"role": "user", "content": "[{\"type\":  \"text\", \"text\": \"x\"}]"}]})")
        << QByteArrayList{R"([{"type":  "text", "text": "x"}])"};
    QTest::newRow("think tags stay in the content")
        << QByteArray(R"({"messages": [{"role": "assistant", "content": "<think> a </think>\n\nb"}]})")
        << QByteArrayList{"<think> a </think>\n\nb"};
    // Null gives no entry at all, while an empty string gives an empty one (see "tool calls with
    // reasoning").
    QTest::newRow("null content")
        << QByteArray(R"({"messages": [{"role": "assistant", "content": null}]})") << QByteArrayList{};
    // The input has no space after its colons and commas but the expected text has, so the text is
    // written from the parsed value, not copied from the line.
    QTest::newRow("object content as one-line JSON")
        << QByteArray(R"({"messages": [{"role": "user", "content": {"doc":"x","n":[1,2]}}]})")
        << QByteArrayList{R"({"doc": "x", "n": [1, 2]})"};
    // Texts follow block order. The signature, the image and the tool id add nothing; a tool_use
    // block gives its name, then its input as JSON.
    QTest::newRow("content blocks")
        << QByteArray(R"({"messages": [{"role": "assistant", "content": [)"
                      R"({"type": "thinking", "thinking": "hmm", "signature": "s"}, {"type": "text", "text": "one"},)"
                      R"({"type": "image", "source": {"url": "u"}}, {"type": "text", "text": "two"},)"
                      R"({"type": "tool_use", "id": "t1", "name": "look", "input": {"q": "x"}}]}]})")
        << QByteArrayList{"hmm", "one", "two", "look", R"({"q": "x"})"};
    QTest::newRow("tool result block with blocks inside")
        << QByteArray(R"({"messages": [{"role": "user", "content": [{"type": "tool_result", "tool_use_id": "t1",)"
                      R"( "content": [{"type": "text", "text": "42"}]}, {"type": "tool_result", "content": "ok"}]}]})")
        << QByteArrayList{"42", "ok"};
    // Content comes before reasoning although the line has them the other way round. String
    // arguments stay as they are; object arguments are written as JSON.
    QTest::newRow("tool calls with reasoning")
        << QByteArray(R"({"messages": [{"role": "assistant", "reasoning_content": "think", "content": "",)"
                      R"( "tool_calls": [{"id": "c1", "type": "function", "function": {"name": "f", "arguments": "{\"a\": 1}"}},)"
                      R"( {"id": "c2", "type": "function", "function": {"name": "g", "arguments": {"b": 2}}}]}]})")
        << QByteArrayList{"", "think", "f", R"({"a": 1})", "g", R"({"b": 2})"};
    QTest::newRow("reasoning key")
        << QByteArray(R"({"messages": [{"role": "assistant", "reasoning": "r", "content": "c"}]})")
        << QByteArrayList{"c", "r"};
    QTest::newRow("legacy function call")
        << QByteArray(R"({"messages": [{"role": "assistant", "content": null, "function_call": {"name": "f", "arguments": "{}"}}]})")
        << QByteArrayList{"f", "{}"};
    QTest::newRow("tool message")
        << QByteArray(R"({"messages": [{"role": "tool", "tool_call_id": "c1", "content": "[4, 6]"}]})")
        << QByteArrayList{"[4, 6]"};
    // A thought part keeps its place among the parts, unlike the reasoning keys, which follow the
    // content. The response's name is not counted, so "f" appears once.
    QTest::newRow("gemini parts")
        << QByteArray(R"({"contents": [{"role": "model", "parts": [{"text": "plan", "thought": true}, {"text": "answer"},)"
                      R"( {"function_call": {"name": "f", "args": {"x": 1}}}, {"function_response": {"name": "f", "response": {"ok": true}}}]}]})")
        << QByteArrayList{"plan", "answer", "f", R"({"x": 1})", R"({"ok": true})"};
    QTest::newRow("sharegpt")
        << QByteArray(R"({"conversations": [{"from": "human", "value": "What's up?"}]})") << QByteArrayList{"What's up?"};
    QTest::newRow("sharegpt function call speaker")
        << QByteArray(R"({"conversations": [{"from": "function_call", "value": "{\"name\": \"f\"}"}]})")
        << QByteArrayList{R"({"name": "f"})"};
    QTest::newRow("lone surrogate kept for the tokenizer")
        << QByteArray(R"({"messages": [{"role": "user", "content": "a\ud800b"}]})")
        << QByteArrayList{"a\xed\xa0\x80" "b"};
}

void TestConversationTokens::message_texts()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArrayList, texts);
    const std::optional<Conversation> conversation = Conversation::from_json(line.toStdString(), 0);
    QVERIFY(conversation.has_value());
    // QVERIFY returns on failure, so front() below is never reached with an empty list.
    QVERIFY(!conversation->messages.empty());
    std::vector<std::string> found;
    // Each view is copied into a string of its own, so the comparison does not depend on how long
    // the viewed text lives.
    tokens::for_each_message_text(tokens::counted_message_map(conversation->messages.front()),
                                  [&](std::string_view text) { found.emplace_back(text); });
    std::vector<std::string> expected;
    for (const QByteArray& text : texts) {
        expected.push_back(text.toStdString());
    }
    QCOMPARE(found, expected);
}

void TestConversationTokens::conversation_is_sum_of_messages()
{
    const std::shared_ptr<const tokens::Encoding> encoding = tokens::load_encoding("o200k_base");
    QVERIFY(encoding != nullptr);
    const std::optional<Conversation> conversation = Conversation::from_json(
        R"({"messages": [{"role": "system", "content": "Be brief."}, {"role": "user", "content": "hello world"},)"
        R"( {"role": "assistant", "content": "", "tool_calls": [{"function": {"name": "hello", "arguments": "world"}}]}]})",
        0);
    QVERIFY(conversation.has_value());
    const std::vector<std::size_t> counts = tokens::count_message_tokens(*conversation, *encoding);
    // One count per message, in order. The third message has empty content, so its 2 come from the
    // call's name and arguments; 3 + 2 + 2 gives the 7 below, with nothing added per message.
    QCOMPARE(counts, (std::vector<std::size_t>{3, 2, 2}));
    QCOMPARE(tokens::count_conversation_tokens(*conversation, *encoding), std::size_t(7));
}

// Runs without a GUI application, so no display is needed. The moc include below is required
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestConversationTokens)
#include "tst_conversation_tokens.moc"
