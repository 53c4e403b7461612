// The chat-format check on lines from the dialects datasets are written in: quiet on
// well-formed conversations, and naming the first problem and the message it is in.

#include "json/json_reader.h"
#include "json/utf8.h"
#include "model/conversation_model.h"
#include "validation/chat_format.h"
#include "validation/chat_format_check.h"
#include "validation/validators.h"

#include "json_fixture.h"

#include <QtTest>

using namespace kestrune;
using kestrune_test::parse_fixture_line;

// Feeds single lines to check_chat_format() and compares the verdict, the message and the path.
// Message numbers count from 0, and a path runs from the root of the line in dotted steps with
// list positions as numbers: "messages.1.tool_calls.1.id" is the id of the second call in the
// second message.
class TestChatFormat : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void checks_lines_data();
    void checks_lines();
    void first_byte_test_agrees_with_strip();
    void follows_role_names();
    void validator_uses_layout_defaults_until_roles_are_set();
};

// A line that passes has both an empty message and an empty path. A fault names one problem, and
// its path points at the narrowest value that can be blamed.
void TestChatFormat::checks_lines_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("message");  // "" when the line passes
    QTest::addColumn<QString>("path");

    // Well-formed lines of the common dialects.
    QTest::newRow("openai plain") << R"({"messages": [{"role": "system", "content": "Be kind."}, {"role": "user", "content": "Hi"}, {"role": "assistant", "content": "Hello!"}]})" << "" << "";
    // The null content is accepted because the message carries a tool call. The tool message
    // refers back to it by the id call_1, so the pair is complete.
    QTest::newRow("openai tool use")
        << R"({"messages": [{"role": "user", "content": "Weather?"}, {"role": "assistant", "content": null, "tool_calls": [{"id": "call_1", "type": "function", "function": {"name": "get_weather", "arguments": "{\"city\": \"Oslo\"}"}}]}, {"role": "tool", "tool_call_id": "call_1", "content": "{\"temp\": -3}"}, {"role": "assistant", "content": "-3 °C"}]})"
        << "" << "";
    // A call in the last message needs no result, since nothing comes after it. The same gap
    // earlier in a conversation is a fault, as "tool call without result" shows below.
    QTest::newRow("tool call in last message is a target")
        << R"({"messages": [{"role": "user", "content": "Weather?"}, {"role": "assistant", "content": "", "tool_calls": [{"id": "call_1", "type": "function", "function": {"name": "w", "arguments": "{}"}}]}]})"
        << "" << "";
    // Here the call and its result are blocks inside `content`, and the result stands in a user
    // message. That message has no text of its own, yet it is not reported as empty.
    QTest::newRow("anthropic blocks")
        << R"({"messages": [{"role": "user", "content": [{"type": "text", "text": "Sum 2 and 3"}]}, {"role": "assistant", "content": [{"type": "thinking", "thinking": "use tool"}, {"type": "tool_use", "id": "toolu_1", "name": "add", "input": {"a": 2, "b": 3}}]}, {"role": "user", "content": [{"type": "tool_result", "tool_use_id": "toolu_1", "content": "5"}]}, {"role": "assistant", "content": [{"type": "text", "text": "5"}]}]})"
        << "" << "";
    QTest::newRow("gemini contents") << R"({"contents": [{"role": "user", "parts": [{"text": "Hi"}]}, {"role": "model", "parts": [{"text": "Hello"}]}]})" << "" << "";
    // These calls and results carry no ids, so there is nothing to pair them by and the line
    // passes.
    QTest::newRow("sharegpt with tools")
        << R"({"conversations": [{"from": "human", "value": "Weather?"}, {"from": "function_call", "value": "{\"name\": \"w\", \"arguments\": {}}"}, {"from": "observation", "value": "sunny"}, {"from": "gpt", "value": "Sunny."}]})"
        << "" << "";
    // An image counts as substance, so a user message without words is not empty.
    QTest::newRow("image only user message") << R"({"messages": [{"role": "user", "content": [{"type": "image_url", "image_url": {"url": "a.png"}}]}, {"role": "assistant", "content": "A cat"}]})" << "" << "";
    QTest::newRow("cjk and crlf") << R"({"messages": [{"role": "user", "content": "你好\r\n"}, {"role": "assistant", "content": "こんにちは 👋"}]})" << "" << "";

    // Faults.
    QTest::newRow("no messages") << R"({"prompt": "x", "completion": "y"})" << "No messages in a layout Kestrune reads" << "";
    // The key exists but holds an object, so the path names it. The row above has no such key, and
    // its path stays empty.
    QTest::newRow("messages not a list") << R"({"messages": {"role": "user"}})" << "No messages in a layout Kestrune reads" << "messages";
    QTest::newRow("rollout: list of conversations") << R"({"messages": [[{"role": "user", "content": "a"}], [{"role": "user", "content": "b"}]]})" << "No messages in a layout Kestrune reads" << "messages";
    // There is no role value to point at, so the path stops at the message. In the next row the
    // role exists but is unknown, and the path goes down to it.
    QTest::newRow("message without role") << R"({"messages": [{"role": "user", "content": "Hi"}, {"content": "Hello"}]})" << "Message 1: no role" << "messages.1";
    QTest::newRow("custom speaker") << R"({"conversations": [{"from": "human", "value": "Hi"}, {"from": "narrator", "value": "..."}, {"from": "gpt", "value": "Hello"}]})" << "Message 1: role \"narrator\" is in no role category" << "conversations.1.from";
    // No single message is to blame for a speaker that never appears, so the path names the whole
    // list.
    QTest::newRow("no user message") << R"({"messages": [{"role": "system", "content": "S"}, {"role": "assistant", "content": "A"}]})" << "No user message" << "messages";
    QTest::newRow("no assistant message") << R"({"messages": [{"role": "user", "content": "Q"}]})" << "No assistant message" << "messages";
    // Two calls, one result: call_0 is answered, call_7 is not. The message names the open call,
    // and the path takes its position 1 in `tool_calls`.
    QTest::newRow("tool call without result")
        << R"({"messages": [{"role": "user", "content": "Q"}, {"role": "assistant", "content": null, "tool_calls": [{"id": "call_0", "type": "function", "function": {"name": "a", "arguments": "{}"}}, {"id": "call_7", "type": "function", "function": {"name": "b", "arguments": "{}"}}]}, {"role": "tool", "tool_call_id": "call_0", "content": "ok"}, {"role": "assistant", "content": "Done"}]})"
        << "Message 1: tool call call_7 has no result" << "messages.1.tool_calls.1.id";
    QTest::newRow("result without call")
        << R"({"messages": [{"role": "user", "content": "Q"}, {"role": "tool", "tool_call_id": "call_9", "content": "ok"}, {"role": "assistant", "content": "A"}]})"
        << "Message 1: tool result call_9 matches no earlier call" << "messages.1.tool_call_id";
    // The call is not in the last message, because another assistant message follows, so it needs
    // a result. Its id lies in the block, hence the path through `content`.
    QTest::newRow("tool_use block without result")
        << R"({"messages": [{"role": "user", "content": "Q"}, {"role": "assistant", "content": [{"type": "tool_use", "id": "toolu_2", "name": "x", "input": {}}]}, {"role": "assistant", "content": "A"}]})"
        << "Message 1: tool call toolu_2 has no result" << "messages.1.content.0.id";
    // Two spaces count as empty, because blankness is judged after trimming.
    QTest::newRow("empty assistant message") << R"({"messages": [{"role": "user", "content": "Q"}, {"role": "assistant", "content": "  "}]})" << "Message 1: empty assistant message" << "messages.1.content";
    QTest::newRow("empty sharegpt user") << R"({"conversations": [{"from": "human", "value": ""}, {"from": "gpt", "value": "A"}]})" << "Message 0: empty user message" << "conversations.0.value";
    // The list is not empty, but its only block has no text. The path names `content` as a whole
    // and not the single block.
    QTest::newRow("empty text block") << R"({"messages": [{"role": "user", "content": [{"type": "text", "text": ""}]}, {"role": "assistant", "content": "A"}]})" << "Message 0: empty user message" << "messages.0.content";
    // The line is itself the list of messages, so the path starts with the position and has no key
    // before it.
    QTest::newRow("top-level array") << R"([{"role": "user", "content": "Q"}, {"role": "critic", "content": "A"}])" << "Message 1: role \"critic\" is in no role category" << "1.role";

    // Role names in any case; lower-casing beyond ASCII is no ASCII folding.
    QTest::newRow("mixed-case roles")
        << R"({"messages": [{"role": "System", "content": "x"}, {"role": "USER", "content": "Hi"}, {"role": "Assistant", "content": "", "tool_calls": [{"id": "c1", "type": "function", "function": {"name": "f", "arguments": "a"}}]}, {"role": "TOOL", "tool_call_id": "c1", "content": "r"}, {"role": "aSSISTANT", "content": "ok"}]})"
        << "" << "";
    // Full Unicode lower-casing would turn U+0130 into an i with a combining dot. Only ASCII
    // letters are folded, so the name matches no role and is shown unchanged in the message.
    QTest::newRow("dotted capital I is no tool speaker")
        << R"({"messages": [{"role": "user", "content": "Hi"}, {"role": "\u0130PYTHON", "content": "x"}, {"role": "assistant", "content": "ok"}]})"
        << "Message 1: role \"\u0130PYTHON\" is in no role category" << "messages.1.role";
    // Results by id: in any order, and a result given again.
    QTest::newRow("results out of order and again")
        << R"({"messages": [{"role": "user", "content": "Hi"}, {"role": "assistant", "content": "", "tool_calls": [{"id": "a", "function": {"name": "f", "arguments": "1"}}, {"id": "b", "function": {"name": "g", "arguments": "2"}}]}, {"role": "tool", "tool_call_id": "b", "content": "2"}, {"role": "tool", "tool_call_id": "a", "content": "1"}, {"role": "tool", "tool_call_id": "a", "content": "again"}, {"role": "assistant", "content": "done"}]})"
        << "" << "";
    // A block of type `tool_call` with its payload in `value` counts as a call too, so its id
    // needs a result once other messages follow.
    QTest::newRow("value tool call block without result")
        << R"({"messages": [{"role": "user", "content": "Hi"}, {"role": "assistant", "content": [{"type": "tool_call", "id": "c9", "value": "{}"}]}, {"role": "user", "content": "next"}, {"role": "assistant", "content": "ok"}]})"
        << "Message 1: tool call c9 has no result" << "messages.1.content.0.id";
    // The first messages key in order of precedence, wherever it stands in the line.
    QTest::newRow("messages before conversations")
        << R"({"conversations": [{"from": "human", "value": "Hi"}], "messages": [{"role": "user", "content": "Hi"}, {"role": "assistant", "content": ""}]})"
        << "Message 1: empty assistant message" << "messages.1.content";
    // The first message has both `value` and `content`. It is then not read as a from/value
    // message, and since it has no `role` key, the fault is the missing role and not the text.
    QTest::newRow("sharegpt message with content")
        << R"({"conversations": [{"from": "human", "value": "Hi", "content": "x"}, {"from": "gpt", "value": "Hello"}]})"
        << "Message 0: no role" << "conversations.0";
    // A text block's words are its `text` when it has one, blank or not.
    QTest::newRow("blank text beside a value")
        << R"({"messages": [{"role": "user", "content": [{"type": "text", "text": " ", "value": "words"}]}, {"role": "assistant", "content": "ok"}]})"
        << "Message 0: empty user message" << "messages.0.content";
    // The four characters are the no-break space, the em space, the ideographic space and the
    // next-line control. They are white space in Unicode though none is an ASCII blank, so the
    // message is empty.
    QTest::newRow("blank beyond ASCII")
        << R"({"messages": [{"role": "user", "content": "\u00a0\u2003\u3000\u0085"}, {"role": "assistant", "content": "ok"}]})"
        << "Message 0: empty user message" << "messages.0.content";
    // Trimming removes the no-break space and leaves "x". The reply begins with a letter beyond
    // ASCII, which must not be taken for white space.
    QTest::newRow("text behind a no-break space")
        << R"({"messages": [{"role": "user", "content": "\u00a0x"}, {"role": "assistant", "content": "\u00e9t\u00e9"}]})" << "" << "";
    // Content strings are words, whatever they look like; only a block list stored as
    // text is read as its blocks, as the chat view reads it.
    QTest::newRow("text of an empty object is words")
        << R"({"messages": [{"role": "user", "content": "{}"}, {"role": "assistant", "content": "ok"}]})" << "" << "";
    // The assistant's content is a string that holds a list with the call t1. Only if it is read
    // as blocks does the tool message after it find its call; taken as words, it would leave a
    // result without one.
    QTest::newRow("block list stored as text")
        << R"({"messages": [{"role": "user", "content": "Weather?"}, {"role": "assistant", "content": "[{\"type\": \"tool_use\", \"id\": \"t1\", \"name\": \"w\", \"input\": {}}]"}, {"role": "tool", "tool_call_id": "t1", "content": "sunny"}, {"role": "assistant", "content": "Sunny."}]})"
        << "" << "";
    // The leading space does not stop the string from being read as a list. That list has no
    // blocks, so the message is empty.
    QTest::newRow("empty block list stored as text")
        << R"({"messages": [{"role": "user", "content": " []"}, {"role": "assistant", "content": "yo"}]})"
        << "Message 0: empty user message" << "messages.0.content";
    // Reasoning can stand in for missing content, but only if it is not blank itself. The next row
    // has the same message with real reasoning and passes.
    QTest::newRow("blank reasoning is no substance")
        << R"({"messages": [{"role": "user", "content": "Q"}, {"role": "assistant", "content": "", "reasoning_content": " "}]})"
        << "Message 1: empty assistant message" << "messages.1.content";
    QTest::newRow("reasoning alone is substance")
        << R"({"messages": [{"role": "user", "content": "Q"}, {"role": "assistant", "content": "", "reasoning_content": "Think."}]})"
        << "" << "";
    QTest::newRow("empty gemini part points at the parts")
        << R"({"contents": [{"role": "user", "parts": [{"text": ""}]}, {"role": "model", "parts": [{"text": "ok"}]}]})"
        << "Message 0: empty user message" << "contents.0.parts";
    // Blocks are read from `value` just as from `content`, and the result may come from the human
    // speaker. The row after this has a result whose id no call used, and its path runs through
    // `value`.
    QTest::newRow("sharegpt tool result block")
        << R"({"conversations": [{"from": "human", "value": "hi"}, {"from": "gpt", "value": [{"type": "tool_use", "id": "a", "name": "f", "input": {}}]}, {"from": "human", "value": [{"type": "tool_result", "tool_use_id": "a", "content": "r"}]}, {"from": "gpt", "value": "ok"}]})"
        << "" << "";
    QTest::newRow("sharegpt result of no call")
        << R"({"conversations": [{"from": "human", "value": "hi"}, {"from": "gpt", "value": "ok"}, {"from": "human", "value": [{"type": "tool_result", "tool_use_id": "zz", "content": "r"}]}, {"from": "gpt", "value": "ok"}]})"
        << "Message 2: tool result zz matches no earlier call" << "conversations.2.value.0.tool_use_id";
}

// Judges each line by the default role names for its own layout, so that rows with `human` and
// `gpt` pass next to rows with `user` and `assistant`. Validity must agree with an empty message,
// since callers may look at either.
void TestChatFormat::checks_lines()
{
    QFETCH(QString, line);
    QFETCH(QString, message);
    QFETCH(QString, path);

    const json::Value value = parse_fixture_line(line);
    const CheckResult result = check_chat_format(value, shared_default_role_config(value));
    QCOMPARE(QString::fromStdString(result.error_msg), message);
    QCOMPARE(result.is_valid, message.isEmpty());
    QCOMPARE(QString::fromStdString(result.failing_path), path);
}

// The test that spares decoding a text's start must never call a text non-blank, or not
// JSON, that strip_unicode would trim at its start: every first byte, followed by bytes
// that make it whole, cut short or malformed.
void TestChatFormat::first_byte_test_agrees_with_strip()
{
    // The tails complete some first bytes to multi-byte white space: 0xC2 with 0x85 or 0xA0 gives
    // U+0085 or U+00A0, 0xE1 with 0x9A 0x80 gives U+1680, and 0xE3 with 0x80 0x80 gives U+3000.
    // With other first bytes the same tails form letters, or sequences that are too short, too
    // long or invalid.
    const std::vector<std::string> tails = {"", "\x80", "\x80\x80", "\x80\x80\x80", "\x85", "\xA0", "\x9A\x80",
                                            "\x80\x80{", "{", "x", " "};
    // Counts the texts the quick test vouches for. Without the lower bound at the end, a test that
    // always answered no would pass; with 11 tails the bound is 1100 of 2816 texts.
    int trusted = 0;
    for (int first = 0; first < 256; ++first) {
        for (const std::string& tail : tails) {
            const std::string text = std::string(1, static_cast<char>(first)) + tail;
            // Answering no promises nothing, it just means the text has to be decoded. Only a yes
            // can be wrong, so only those texts are compared with the full trimming.
            if (!chat_check::starts_with_non_space(text)) {
                continue;
            }
            ++trusted;
            const std::string_view stripped = utf8::strip_unicode(text);
            // The trimmed view must begin at the same address as the text, which shows that
            // nothing was cut from the front. The lengths are not compared, because trimming may
            // shorten the end, as with the tail that is a single space.
            QVERIFY2(!stripped.empty() && stripped.data() == text.data(), qPrintable(QString::number(first, 16)));
        }
    }
    // Printable ASCII and the lead bytes of most letters are trusted.
    QVERIFY(trusted > 100 * static_cast<int>(tails.size()));
}

// Judges one unchanged line under several role configurations. Since the line stays the same, a
// different verdict can come only from the role names.
void TestChatFormat::follows_role_names()
{
    const json::Value line = parse_fixture_line(R"({"conversations": [{"from": "human", "value": "Q"}, {"from": "gpt", "value": "A"}]})");
    QVERIFY(check_chat_format(line, dataset_default_role_config(line)).is_valid);
    // Without `human` among the user names the speaker is unknown.
    QCOMPARE(QString::fromStdString(check_chat_format(line, DEFAULT_ROLE_CONFIG).error_msg),
             QStringLiteral("Message 0: role \"human\" is in no role category"));
    const RoleConfig custom = RoleConfig::from_dict({{"user", "human"}, {"assistant", "gpt"}, {"system", "system"}});
    QVERIFY(check_chat_format(line, custom).is_valid);

    // Verdicts on role names are kept from line to line while the configuration stays
    // the same: one changed in place, at the same address, is judged by its new names,
    // whether it was assigned a copy or had another configuration moved into it.
    RoleConfig changing = custom;
    // This call puts verdicts for the first names in place, so that the assignment below has
    // something outdated to replace.
    QVERIFY(check_chat_format(line, changing).is_valid);
    changing = DEFAULT_ROLE_CONFIG;
    QVERIFY(!check_chat_format(line, changing).is_valid);
    changing = RoleConfig::from_dict({{"user", "human"}, {"assistant", "gpt"}});
    QVERIFY(check_chat_format(line, changing).is_valid);
    // Judged once under its own address before it is moved, so verdicts for both objects already
    // exist when the contents change places.
    RoleConfig moved_from = DEFAULT_ROLE_CONFIG;
    QVERIFY(!check_chat_format(line, moved_from).is_valid);
    changing = std::move(moved_from);
    QVERIFY(!check_chat_format(line, changing).is_valid);
    // A copy has the same names but must report another state, so the state tells configurations
    // apart even where their contents are equal.
    QVERIFY(changing.state() != RoleConfig(changing).state());
}

// Uses one validator throughout, so that setting and clearing the roles is tested on an object
// that has already judged a line.
void TestChatFormat::validator_uses_layout_defaults_until_roles_are_set()
{
    ChatFormatValidator validator;
    QCOMPARE(validator.validator_id, std::string("chat_format"));
    const std::string text = R"({"conversations": [{"from": "human", "value": "Q"}, {"from": "gpt", "value": "A"}]})";
    json::Value parsed = parse_fixture_line(QString::fromStdString(text));
    QVERIFY(validator.validate(text, &parsed).is_valid);
    // Configured roles replace the layout's own defaults rather than adding to them, so `human`
    // becomes unknown and the same line fails.
    validator.set_role_config(DEFAULT_ROLE_CONFIG);
    QVERIFY(!validator.validate(text, &parsed).is_valid);
    validator.clear_role_config();
    QVERIFY(validator.validate(text, &parsed).is_valid);
    // Without a parsed value there is no conversation to judge, so the validator reports no fault
    // for text that is not JSON.
    QVERIFY(validator.validate("not json", nullptr).is_valid);
}

// Starts a QCoreApplication, which is enough here because no test creates a window.
QTEST_GUILESS_MAIN(TestChatFormat)
#include "tst_chat_format.moc"
