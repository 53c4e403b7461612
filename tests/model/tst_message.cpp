/*
 * Checks how chat message maps are read into MessageObject values and written back by
 * serialize_message_object. Test rows pass through parse_json, parse_raw_message_to_object and the
 * serialiser, and are then compared as one-line JSON text, so a moved key fails just as a changed
 * value does. The rules being held are that an unedited message returns exactly as it was read,
 * that an edited thought goes back to the place it came from, and that saving works inside the
 * message's own shared map. Parsing can change that map too, so expected values are built from
 * fresh text and not from the map under test.
 */
#include "json/json_reader.h"
#include "json/json_writer.h"
#include "model/conversation_model_message.h"

#include <QtTest>

using namespace kestrune;

namespace {

// Stops the whole run on bad input, because a typing slip in a test literal would otherwise look
// like a failure of the parser or serialiser under test.
json::Value parse_json(const QByteArray& text)
{
    const json::ParseResult parsed = json::parse(text.toStdString());
    if (!parsed.ok()) {
        qFatal("test input is not JSON: %s", text.constData());
    }
    return parsed.value;
}

QString inline_text(const json::Value& value)
{
    return QString::fromStdString(json::to_inline(value));
}

// The same JSON text written the way the writer writes it, so that key order counts.
QString normalised(const QByteArray& text)
{
    // Both sides of a comparison go through the same writer, so spacing between tokens in a test
    // literal does not matter. Spacing inside a JSON string does: "[1,2]" and "[1, 2]" as string
    // values stay different.
    return inline_text(parse_json(text));
}

// Gives a thought a text form that fits a QString column. No thought gives <absent>, an empty
// string gives "", and an object gives its one-line JSON, such as {"steps": [1]}. A string is
// returned without quotes, so the number 7 and the string "7" look alike here.
QString optional_text(const std::optional<json::Value>& value)
{
    if (!value) {
        return QStringLiteral("<absent>");
    }
    return value->is_string() ? QString::fromStdString(value->as_string()) : inline_text(*value);
}

QString type_text(MessageObjectType type)
{
    // The length is passed along with the pointer, so the text does not have to end in a zero
    // byte.
    return QString::fromUtf8(message_object_type_value(type).data(),
                             static_cast<qsizetype>(message_object_type_value(type).size()));
}

}  // namespace

// QtTest runs the private slots as test functions and finds a table by adding _data to the test's
// name. Renaming one slot of such a pair without the other leaves the test without its rows.
class TestMessage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void parse_and_save_unedited_data();
    void parse_and_save_unedited();
    void type_values();
    void tool_results_is_the_whole_message();
    void tool_calls_in_order();
    void function_call_becomes_a_one_element_list();
    void parts_function_calls_and_responses();
    void edited_text_goes_back_data();
    void edited_text_goes_back();
    void edited_thought_goes_back_data();
    void edited_thought_goes_back();
    void thought_removed_from_reasoning_message();
    void double_decoding_changes_the_map();
    void non_array_json_string_is_not_decoded();
    void name_is_written_back();
    void constructor_detects_json();
    void constructor_content_key();
    void tool_messages_with_parts_name_them_as_content();
    void serialise_returns_the_same_map();
};

// Parsing a message and serialising it without edits. Columns: the message, the kind,
// the display text, the thought, is_json, and the map after serialising.
void TestMessage::parse_and_save_unedited_data()
{
    // The values streamed into a row must follow the order and types of these columns. QtTest
    // stores a bare string literal as a QString, which is why the JSON columns wrap theirs in
    // QByteArray.
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("thought");
    QTest::addColumn<bool>("is_json");
    QTest::addColumn<QByteArray>("saved");

    // "Developer" is taken as a system role despite its capital letter. Object content is shown
    // indented by two spaces and flagged as JSON, but the map must keep the object, not the
    // indented text.
    QTest::newRow("developer with object content")
        << QByteArray(R"({"role": "Developer", "content": {"a": 1, "b": [true]}})") << "system"
        << "{\n  \"a\": 1,\n  \"b\": [\n    true\n  ]\n}" << "<absent>" << true
        << QByteArray(R"({"role": "Developer", "content": {"a": 1, "b": [true]}})");
    // The leading space does not stop the text from being recognised as JSON, and the display
    // keeps it. An unedited save has to leave the string in place even though its parsed form is
    // also held.
    QTest::newRow("system with JSON text")
        << QByteArray(R"({"role": "system", "content": " {\"a\":1}"})") << "system" << " {\"a\":1}"
        << "<absent>" << true << QByteArray(R"({"role": "system", "content": {"a": 1}})");
    QTest::newRow("system with plain text")
        << QByteArray(R"({"role": "system", "content": "Be brief.", "x": 1})") << "system"
        << "Be brief." << "<absent>" << false << QByteArray(R"({"role": "system", "content": "Be brief.", "x": 1})");
    // A tool message shows object content on one line and leaves is_json false, unlike the system
    // row above, which indents and flags it.
    QTest::newRow("tool with object content")
        << QByteArray(R"({"role": "tool", "content": {"r": 1}, "tool_call_id": "c1"})") << "tool_result"
        << "{\"r\": 1}" << "<absent>" << false
        << QByteArray(R"({"role": "tool", "content": {"r": 1}, "tool_call_id": "c1"})");
    // The tool role is matched with its case, so "Tool" is unrecognized, although "Developer"
    // passes as a system role. The content is still shown and saved.
    QTest::newRow("Tool with a capital T")
        << QByteArray(R"({"role": "Tool", "content": "42"})") << "unrecognized" << "42" << "<absent>"
        << false << QByteArray(R"({"role": "Tool", "content": "42"})");
    QTest::newRow("ipython result") << QByteArray(R"({"role": "ipython", "content": "out"})") << "tool_result"
                                    << "out" << "<absent>" << false << QByteArray(R"({"role": "ipython", "content": "out"})");
    // The text blocks join with a newline, "A" and "B" giving "A\nB", and the thinking block
    // between them becomes the thought. The joining is for display: after an unedited save the map
    // must still hold three separate blocks.
    QTest::newRow("blocks text, thinking, text")
        << QByteArray(R"({"role": "assistant", "content": [{"type": "text", "text": "A", "cache": 1}, {"type": "thinking", "thinking": "T", "signature": "s"}, {"type": "text", "text": "B"}]})")
        << "text" << "A\nB" << "T" << false
        << QByteArray(R"({"role": "assistant", "content": [{"type": "text", "text": "A\nB", "cache": 1}, {"type": "thinking", "thinking": "T", "signature": "s"}]})");
    // When a message has both kinds of tool block, the later one decides the type. Here that is
    // tool_result; the next row swaps the blocks and expects tool_call. The display is "ok" both
    // times, as it comes from the result block.
    QTest::newRow("blocks tool_use then tool_result")
        << QByteArray(R"({"role": "assistant", "content": [{"type": "tool_use", "id": "t"}, {"type": "tool_result", "content": "ok"}]})")
        << "tool_result" << "ok" << "<absent>" << false
        << QByteArray(R"({"role": "assistant", "content": [{"type": "tool_use", "id": "t"}, {"type": "tool_result", "content": "ok"}]})");
    QTest::newRow("blocks tool_result then tool_use")
        << QByteArray(R"({"role": "assistant", "content": [{"type": "tool_result", "content": "ok"}, {"type": "tool_use", "id": "t"}]})")
        << "tool_call" << "ok" << "<absent>" << false
        << QByteArray(R"({"role": "assistant", "content": [{"type": "tool_result", "content": "ok"}, {"type": "tool_use", "id": "t"}]})");
    QTest::newRow("tool_result block with structured content")
        << QByteArray(R"({"role": "user", "content": [{"type": "tool_result", "content": {"t": "é"}}]})")
        << "tool_result" << "{\n  \"t\": \"\\u00e9\"\n}" << "<absent>" << true
        << QByteArray(R"({"role": "user", "content": [{"type": "tool_result", "content": {"t": "é"}}]})");
    // JSON detection also covers text taken out of a block, not just a plain content string.
    QTest::newRow("blocks whose text is JSON")
        << QByteArray(R"({"role": "assistant", "content": [{"type": "text", "text": "{\"k\": 2}"}]})")
        << "text" << "{\"k\": 2}" << "<absent>" << true
        << QByteArray(R"({"role": "assistant", "content": [{"type": "text", "text": "{\"k\": 2}"}]})");
    // A content string that holds a JSON array is decoded and read as blocks, so the display is
    // "hi". The unedited save must put back the very string that was read, without spaces after
    // its colons and commas; encoding the list again could add them.
    QTest::newRow("string holding blocks")
        << QByteArray(R"({"role": "user", "content": "[{\"type\":\"text\",\"text\":\"hi\"}]"})") << "text" << "hi"
        << "<absent>" << false
        << QByteArray(R"({"role": "user", "content": "[{\"type\": \"text\", \"text\": \"hi\"}]"})");
    // The array is decoded but holds no text blocks, so nothing is shown. The type is still text,
    // not action, because the content itself was not empty.
    QTest::newRow("string holding numbers")
        << QByteArray(R"({"role": "user", "content": "[1,2,3]"})") << "text" << "" << "<absent>" << false
        << QByteArray(R"({"role": "user", "content": "[1, 2, 3]"})");
    // An object in a string is left as a string, unlike an array. It is shown as written and
    // flagged as JSON.
    QTest::newRow("string holding an object is not decoded")
        << QByteArray(R"({"role": "assistant", "content": "{\"a\": 1}"})") << "text" << "{\"a\": 1}"
        << "<absent>" << true << QByteArray(R"({"role": "assistant", "content": {"a": 1}})");
    // A parts list takes precedence over function_call, so this is a text message. The next row
    // shows that tool_calls is stronger: it makes the message a tool call with an empty display
    // even though the parts hold text.
    QTest::newRow("function_call with parts is read from parts")
        << QByteArray(R"({"role": "model", "function_call": {"name": "f"}, "parts": [{"text": "hi"}]})")
        << "text" << "hi" << "<absent>" << false
        << QByteArray(R"({"role": "model", "function_call": {"name": "f"}, "parts": [{"text": "hi"}]})");
    QTest::newRow("tool_calls with parts")
        << QByteArray(R"({"role": "model", "tool_calls": [{"id": "c"}], "parts": [{"text": "hi"}]})")
        << "tool_call" << "" << "<absent>" << false
        << QByteArray(R"({"role": "model", "tool_calls": [{"id": "c"}], "parts": [{"text": "hi"}]})");
    QTest::newRow("tool_calls with null content")
        << QByteArray(R"({"role": "assistant", "content": null, "tool_calls": [{"id": "c1"}]})") << "tool_call"
        << "" << "<absent>" << false
        << QByteArray(R"({"role": "assistant", "content": null, "tool_calls": [{"id": "c1"}]})");
    // The "thought" flag sends a part's text to the thought instead of the display, so "T" and "A"
    // are not joined.
    QTest::newRow("parts with a thought part")
        << QByteArray(R"({"role": "model", "parts": [{"text": "T", "thought": true}, {"text": "A", "sig": 1}]})")
        << "text" << "A" << "T" << false
        << QByteArray(R"({"role": "model", "parts": [{"text": "T", "thought": true}, {"text": "A", "sig": 1}]})");
    // Text parts are joined across the part between them, giving "A\nB". As with blocks, the
    // unedited save must keep all three parts where they were.
    QTest::newRow("parts merged into the first")
        << QByteArray(R"({"role": "model", "parts": [{"text": "A"}, {"inline_data": 1}, {"text": "B"}]})")
        << "text" << "A\nB" << "<absent>" << false
        << QByteArray(R"({"role": "model", "parts": [{"text": "A\nB"}, {"inline_data": 1}]})");
    // Taking the element out leaves the spaces on both sides of it, so "Hello " and " world"
    // become "Hello  world" with two spaces. The unedited save must leave the element in the
    // middle of the string.
    QTest::newRow("think element in the middle")
        << QByteArray(R"({"role": "assistant", "content": "Hello <think>x</think> world"})") << "text"
        << "Hello  world" << "x" << false
        << QByteArray(R"({"role": "assistant", "content": "<think>x</think>\nHello  world"})");
    // <thought> is accepted as well as <think>. The inside is trimmed, "\n y \n" giving "y", and
    // so is the remaining text, which loses its two leading newlines.
    QTest::newRow("thought element")
        << QByteArray(R"({"role": "assistant", "content": "<thought>\n y \n</thought>\n\nrest"})") << "text"
        << "rest" << "y" << false << QByteArray(R"({"role": "assistant", "content": "<think>y</think>\nrest"})");
    // An empty element gives a thought that is present but empty, so this column is "" and not
    // <absent>.
    QTest::newRow("empty think element is kept")
        << QByteArray(R"({"role": "assistant", "content": "<think>\n\n</think>\n\nHi"})") << "text" << "Hi" << ""
        << false << QByteArray(R"({"role": "assistant", "content": "<think></think>\nHi"})");
    // Without a closing tag there is no thought, and the text keeps its outer spaces. Trimming
    // happens when an element is taken out, as the next row shows.
    QTest::newRow("unclosed think element")
        << QByteArray(R"({"role": "assistant", "content": " <think>x "})") << "text" << " <think>x "
        << "<absent>" << false << QByteArray(R"({"role": "assistant", "content": " <think>x "})");
    // </thought> does not close <think>, so the search goes on to the complete <thought> element
    // and finds "b". What remains, "<think>a" and two spaces, is trimmed to "<think>a".
    QTest::newRow("unclosed think before a thought element")
        << QByteArray(R"({"role": "assistant", "content": "<think>a <thought>b</thought> "})") << "text" << "<think>a"
        << "b" << false << QByteArray(R"({"role": "assistant", "content": "<think>b</think>\n<think>a"})");
    // The element ends at the first closing tag; nesting is not counted. The thought is therefore
    // "a <think>b", and the second closing tag stays in the display.
    QTest::newRow("nested opening tags")
        << QByteArray(R"({"role": "assistant", "content": "<think>a <think>b</think>c</think>"})") << "text"
        << "c</think>" << "a <think>b" << false
        << QByteArray(R"({"role": "assistant", "content": "<think>a <think>b</think>\nc</think>"})");
    // Empty or null content from a user or assistant makes the message an action. A single space
    // is already text, as a row below shows, so the content is not trimmed before this check.
    QTest::newRow("empty user content is an action")
        << QByteArray(R"({"role": "user", "content": ""})") << "action" << "" << "<absent>" << false
        << QByteArray(R"({"role": "user", "content": ""})");
    QTest::newRow("null content is an action")
        << QByteArray(R"({"role": "assistant", "content": null})") << "action" << "" << "<absent>" << false
        << QByteArray(R"({"role": "assistant", "content": null})");
    QTest::newRow("one space is text") << QByteArray(R"({"role": "user", "content": " "})") << "text" << " "
                                       << "<absent>" << false << QByteArray(R"({"role": "user", "content": " "})");
    // A role that is not known still has its content shown and saved; it is just not given a more
    // specific type.
    QTest::newRow("unknown role") << QByteArray(R"({"role": "human", "content": "hi"})") << "unrecognized"
                                  << "hi" << "<absent>" << false << QByteArray(R"({"role": "human", "content": "hi"})");
    // Beside a reasoning key, text that is JSON is not flagged. Without the key, the same content
    // in an earlier row has is_json set.
    QTest::newRow("reasoning_content with JSON text")
        << QByteArray(R"({"role": "assistant", "content": "{\"a\": 1}", "reasoning_content": "R"})") << "text"
        << "{\"a\": 1}" << "R" << false
        << QByteArray(R"({"role": "assistant", "content": "{\"a\": 1}", "reasoning_content": "R"})");
    QTest::newRow("reasoning key")
        << QByteArray(R"({"role": "assistant", "reasoning": "R", "content": "A"})") << "text" << "A" << "R"
        << false << QByteArray(R"({"role": "assistant", "reasoning": "R", "content": "A"})");
    // A structured thought keeps its JSON form in the object and in the map. The one-line text
    // here comes from optional_text.
    QTest::newRow("reasoning_content as an object is kept")
        << QByteArray(R"({"role": "assistant", "reasoning_content": {"steps": [1]}, "content": "A"})") << "text"
        << "A" << "{\"steps\": [1]}" << false
        << QByteArray(R"({"role": "assistant", "reasoning_content": {"steps": [1]}, "content": "A"})");
    // The presence of tool_calls is enough to make a tool call, even when the list is empty. The
    // reasoning is still read as the thought.
    QTest::newRow("reasoning with tool calls")
        << QByteArray(R"({"role": "assistant", "reasoning_content": "R", "content": null, "tool_calls": []})")
        << "tool_call" << "" << "R" << false
        << QByteArray(R"({"role": "assistant", "reasoning_content": "R", "content": null, "tool_calls": []})");

    // A reasoning message with a parts list is read from its parts.
    QTest::newRow("reasoning with parts")
        << QByteArray(R"({"role": "model", "reasoning_content": "R", "parts": [{"text": "A"}]})") << "text" << "A"
        << "R" << false << QByteArray(R"({"role": "model", "reasoning_content": "R", "parts": [{"text": "A"}]})");
    // A thought part outranks the reasoning key, so the thought is "T" and "R" is left where it is
    // in the map.
    QTest::newRow("reasoning with parts and a thought part")
        << QByteArray(R"({"role": "model", "reasoning": "R", "parts": [{"text": "T", "thought": true}, {"text": "A"}]})")
        << "text" << "A" << "T" << false
        << QByteArray(R"({"role": "model", "reasoning": "R", "parts": [{"text": "T", "thought": true}, {"text": "A"}]})");
    // A parts value that the parts rule did not read is not written over.
    QTest::newRow("system message with parts")
        << QByteArray(R"({"role": "system", "content": "S", "parts": [{"text": "P"}]})") << "system" << "S"
        << "<absent>" << false << QByteArray(R"({"role": "system", "content": "S", "parts": [{"text": "P"}]})");
    // A content list of blocks is preferred to parts. A content string is not: in the row on array
    // text beside parts, the display comes from the parts.
    QTest::newRow("content blocks beside parts")
        << QByteArray(R"({"role": "user", "content": [{"type": "text", "text": "C"}], "parts": [{"text": "P"}]})")
        << "text" << "C" << "<absent>" << false
        << QByteArray(R"({"role": "user", "content": [{"type": "text", "text": "C"}], "parts": [{"text": "P"}]})");
    // Parts count when they are a list. A string under that key is ignored and the content is read
    // as usual.
    QTest::newRow("parts that are not an array")
        << QByteArray(R"({"role": "user", "content": "C", "parts": "P"})") << "text" << "C" << "<absent>" << false
        << QByteArray(R"({"role": "user", "content": "C", "parts": "P"})");
    // A content string holding an array beside a parts list stays a string.
    QTest::newRow("array text beside parts")
        << QByteArray(R"({"role": "user", "content": "[1,2]", "parts": [{"text": "P"}]})") << "text" << "P"
        << "<absent>" << false << QByteArray(R"({"role": "user", "content": "[1,2]", "parts": [{"text": "P"}]})");
    // Only the thought that was read (the last one) is written back.
    QTest::newRow("two thinking blocks")
        << QByteArray(R"({"role": "assistant", "content": [{"type": "thinking", "thinking": "T1"}, {"type": "thinking", "thinking": "T2"}, {"type": "text", "text": "A"}]})")
        << "text" << "A" << "T2" << false
        << QByteArray(R"({"role": "assistant", "content": [{"type": "thinking", "thinking": "T1"}, {"type": "thinking", "thinking": "T2"}, {"type": "text", "text": "A"}]})");
    QTest::newRow("two thought parts")
        << QByteArray(R"({"role": "model", "parts": [{"text": "T1", "thought": true}, {"text": "T2", "thought": true}, {"text": "A"}]})")
        << "text" << "A" << "T2" << false
        << QByteArray(R"({"role": "model", "parts": [{"text": "T1", "thought": true}, {"text": "T2", "thought": true}, {"text": "A"}]})");
    // Only the first tagged span is the thought; later spans stay in the text.
    QTest::newRow("two think elements")
        << QByteArray(R"({"role": "assistant", "content": "a <think>x</think> b <think>y</think> c"})") << "text"
        << "a  b <think>y</think> c" << "x" << false
        << QByteArray(R"({"role": "assistant", "content": "<think>x</think>\na  b <think>y</think> c"})");
    // Values that are not strings go back as they were read.
    QTest::newRow("number content") << QByteArray(R"({"role": "user", "content": 5})") << "text" << "5"
                                    << "<absent>" << false << QByteArray(R"({"role": "user", "content": 5})");
    QTest::newRow("boolean content with reasoning")
        << QByteArray(R"({"role": "assistant", "content": true, "reasoning_content": "R"})") << "text" << "true"
        << "R" << false << QByteArray(R"({"role": "assistant", "content": true, "reasoning_content": "R"})");
    // Object content beside a reasoning key is shown on one line and not flagged as JSON. The next
    // row, without such a key, expects indented text and the flag.
    QTest::newRow("object content with reasoning")
        << QByteArray(R"({"role": "assistant", "content": {"a": 1}, "reasoning": "R"})") << "text" << "{\"a\": 1}"
        << "R" << false << QByteArray(R"({"role": "assistant", "content": {"a": 1}, "reasoning": "R"})");
    // The object is first turned into indented text, and the element is then taken out of that
    // text, so the note is shown as "". Writing the display back would lose "x", which is why the
    // unedited save must keep the object itself.
    QTest::newRow("object content with a think element inside")
        << QByteArray(R"({"role": "user", "content": {"note": "<think>x</think>"}})") << "text"
        << "{\n  \"note\": \"\"\n}" << "x" << true
        << QByteArray(R"({"role": "user", "content": {"note": "<think>x</think>"}})");
    // The system role is decided before the check for empty content, so null does not turn this
    // message into an action.
    QTest::newRow("null system content")
        << QByteArray(R"({"role": "system", "content": null})") << "system" << "" << "<absent>" << false
        << QByteArray(R"({"role": "system", "content": null})");
    QTest::newRow("number system content")
        << QByteArray(R"({"role": "system", "content": 1.5})") << "system" << "1.5" << "<absent>" << false
        << QByteArray(R"({"role": "system", "content": 1.5})");
    // Missing content is read as text, while null content is an action. The save must not add a
    // content key that was not there.
    QTest::newRow("missing content is not added")
        << QByteArray(R"({"role": "user", "parts": "P"})") << "text" << "" << "<absent>" << false
        << QByteArray(R"({"role": "user", "parts": "P"})");
    // The number is shown as "42" but must remain a number in the map. Replacing it with the
    // string "42" would count as a change to an unedited message.
    QTest::newRow("text block with a number")
        << QByteArray(R"({"role": "user", "content": [{"type": "text", "text": 42}]})") << "text" << "42"
        << "<absent>" << false << QByteArray(R"({"role": "user", "content": [{"type": "text", "text": 42}]})");
    // A missing text field is shown as empty, and the save must not create it.
    QTest::newRow("text block without text")
        << QByteArray(R"({"role": "user", "content": [{"type": "text"}, {"type": "image"}]})") << "text" << ""
        << "<absent>" << false << QByteArray(R"({"role": "user", "content": [{"type": "text"}, {"type": "image"}]})");
    QTest::newRow("text part with an object")
        << QByteArray(R"({"role": "model", "parts": [{"text": {"k": [1]}}]})") << "text" << "{\"k\": [1]}"
        << "<absent>" << false << QByteArray(R"({"role": "model", "parts": [{"text": {"k": [1]}}]})");
    QTest::newRow("thought part with a number")
        << QByteArray(R"({"role": "model", "parts": [{"text": 7, "thought": true}, {"text": "A"}]})") << "text"
        << "A" << "7" << false
        << QByteArray(R"({"role": "model", "parts": [{"text": 7, "thought": true}, {"text": "A"}]})");
    // A name that is not a string has to survive too: 12 must not come back as "12" or be dropped.
    QTest::newRow("number name") << QByteArray(R"({"role": "user", "content": "hi", "name": 12})") << "text"
                                 << "hi" << "<absent>" << false
                                 << QByteArray(R"({"role": "user", "content": "hi", "name": 12})");
    // Blocks that are not typed text are neither shown nor written over.
    QTest::newRow("untyped block with text")
        << QByteArray(R"({"role": "user", "content": [{"type": "image", "text": "caption"}, {"text": "loose"}, {"type": "text", "text": "hi"}]})")
        << "text" << "hi" << "<absent>" << false
        << QByteArray(R"({"role": "user", "content": [{"type": "image", "text": "caption"}, {"text": "loose"}, {"type": "text", "text": "hi"}]})");
    // Reasoning keys keep their values when the thought came from elsewhere or nowhere.
    QTest::newRow("empty reasoning_content beside reasoning")
        << QByteArray(R"({"role": "assistant", "reasoning_content": "", "reasoning": "R", "content": "A"})")
        << "text" << "A" << "R" << false
        << QByteArray(R"({"role": "assistant", "reasoning_content": "", "reasoning": "R", "content": "A"})");
    // An empty reasoning_content means no thought at all, unlike an empty think element, which
    // gives an empty one.
    QTest::newRow("empty reasoning_content alone")
        << QByteArray(R"({"role": "assistant", "reasoning_content": "", "content": "A"})") << "text" << "A"
        << "<absent>" << false << QByteArray(R"({"role": "assistant", "reasoning_content": "", "content": "A"})");
    // The null key gives no thought, so the element in the content is used. An unedited save
    // leaves both alone: the key stays null and the element stays in the text.
    QTest::newRow("think element beside empty reasoning_content")
        << QByteArray(R"({"role": "assistant", "reasoning_content": null, "content": "<think>x</think>A"})")
        << "text" << "A" << "x" << false
        << QByteArray(R"({"role": "assistant", "reasoning_content": "x", "content": "A"})");
}

void TestMessage::parse_and_save_unedited()
{
    QFETCH(QByteArray, message);
    QFETCH(QString, type);
    QFETCH(QString, display);
    QFETCH(QString, thought);
    QFETCH(bool, is_json);
    QFETCH(QByteArray, saved);

    const json::Value m = parse_json(message);
    const MessageObject obj = parse_raw_message_to_object(m);
    QCOMPARE(type_text(obj.message_type), type);
    QCOMPARE(QString::fromStdString(obj.content), display);
    QCOMPARE(optional_text(obj.thought_content), thought);
    QCOMPARE(obj.is_json, is_json);
    // The flag and the parsed value must agree, so code that sees is_json set can read
    // parsed_content.
    QCOMPARE(obj.parsed_content.has_value(), is_json);
    // The object holds the message's own map and not a copy, which is what lets a save reach the
    // document the map belongs to.
    QVERIFY(obj.raw_dict.same_container(m));

    // Unedited, the message is written back exactly as it was read, into its own map.
    // (`saved` is the normalised form older saves wrote; it is kept for reference.)
    const json::Value result = serialize_message_object(obj);
    QVERIFY(result.same_container(m));
    // The expected side is parsed afresh from the row's text. Comparing with m would prove
    // nothing, as m and the result are the same container.
    QCOMPARE(inline_text(result), normalised(message));

    // A second save of the same object changes nothing more.
    QCOMPARE(inline_text(serialize_message_object(obj)), normalised(message));
    static_cast<void>(saved);
}

void TestMessage::type_values()
{
    QCOMPARE(type_text(MessageObjectType::TEXT), QStringLiteral("text"));
    QCOMPARE(type_text(MessageObjectType::THINKING), QStringLiteral("thinking"));
    QCOMPARE(type_text(MessageObjectType::TOOL_CALL), QStringLiteral("tool_call"));
    QCOMPARE(type_text(MessageObjectType::TOOL_RESULT), QStringLiteral("tool_result"));
    QCOMPARE(type_text(MessageObjectType::ACTION), QStringLiteral("action"));
    QCOMPARE(type_text(MessageObjectType::SYSTEM), QStringLiteral("system"));
    QCOMPARE(type_text(MessageObjectType::UNRECOGNIZED), QStringLiteral("unrecognized"));
    // Reading a type back from its text returns an optional, and the match is exact: the
    // upper-case form below gives no value.
    QCOMPARE(message_object_type_from_value("tool_call"), std::optional(MessageObjectType::TOOL_CALL));
    QVERIFY(!message_object_type_from_value("TOOL_CALL"));
}

void TestMessage::tool_results_is_the_whole_message()
{
    const json::Value m = parse_json(R"({"role": "tool", "content": {"r": 1}})");
    const MessageObject obj = parse_raw_message_to_object(m);
    QVERIFY(obj.tool_results);
    // For a message with the tool role, the result is the whole message map, shared and not
    // copied. For a result found in a block, as below, it is that block alone, with its id and
    // type.
    QVERIFY(obj.tool_results->same_container(m));
    QVERIFY(!obj.tool_calls);

    const json::Value block_message = parse_json(
        R"({"role": "user", "content": [{"type": "tool_result", "tool_use_id": "t1", "content": "72F"}]})");
    const MessageObject from_block = parse_raw_message_to_object(block_message);
    QCOMPARE(inline_text(*from_block.tool_results),
             normalised(R"({"type": "tool_result", "tool_use_id": "t1", "content": "72F"})"));
}

void TestMessage::tool_calls_in_order()
{
    const json::Value m = parse_json(
        R"({"role": "assistant", "content": [{"type": "text", "text": "Checking."}, {"type": "tool_use", "id": "a"}, {"type": "tool_use", "id": "b"}]})");
    // The text block does not stop this from being a tool call. It supplies the display, while the
    // tool_use blocks are gathered in the order they appear.
    const MessageObject obj = parse_raw_message_to_object(m);
    QCOMPARE(obj.message_type, MessageObjectType::TOOL_CALL);
    QCOMPARE(QString::fromStdString(obj.content), QStringLiteral("Checking."));
    QCOMPARE(inline_text(*obj.tool_calls),
             normalised(R"([{"type": "tool_use", "id": "a"}, {"type": "tool_use", "id": "b"}])"));

    const json::Value keyed = parse_json(
        R"({"role": "assistant", "content": "x", "tool_calls": [{"id": "1"}, {"id": "2"}]})");
    const MessageObject keyed_obj = parse_raw_message_to_object(keyed);
    // A list given under tool_calls is used as it stands, sharing the map's container, so a change
    // made through one is seen through the other.
    QVERIFY(keyed_obj.tool_calls->same_container(*keyed.find("tool_calls")));
}

void TestMessage::function_call_becomes_a_one_element_list()
{
    // Parts is present but null, so it does not take precedence over function_call as a real list
    // does. The single call is wrapped in a list, and its arguments stay the string "{}".
    const json::Value m = parse_json(
        R"({"role": "assistant", "content": null, "function_call": {"name": "f", "arguments": "{}"}, "parts": null})");
    const MessageObject obj = parse_raw_message_to_object(m);
    QCOMPARE(obj.message_type, MessageObjectType::TOOL_CALL);
    QCOMPARE(inline_text(*obj.tool_calls), normalised(R"([{"name": "f", "arguments": "{}"}])"));
}

void TestMessage::parts_function_calls_and_responses()
{
    const json::Value call = parse_json(
        R"({"role": "model", "parts": [{"text": "Let me look."}, {"function_call": {"name": "f", "args": {}}}]})");
    const MessageObject call_obj = parse_raw_message_to_object(call);
    QCOMPARE(call_obj.message_type, MessageObjectType::TOOL_CALL);
    QCOMPARE(call_obj.content_key, std::string("parts"));
    // The list holds the value found under function_call, without the part that wraps it.
    QCOMPARE(inline_text(*call_obj.tool_calls), normalised(R"([{"name": "f", "args": {}}])"));

    const json::Value response = parse_json(
        R"({"role": "user", "parts": [{"function_response": {"name": "f", "response": {"temp": 21}}}]})");
    const MessageObject response_obj = parse_raw_message_to_object(response);
    QCOMPARE(response_obj.message_type, MessageObjectType::TOOL_RESULT);
    // The display is the inner response, indented, while tool_results below keeps the whole
    // function_response value, including the function's name.
    QCOMPARE(QString::fromStdString(response_obj.content), QStringLiteral("{\n  \"temp\": 21\n}"));
    QCOMPARE(inline_text(*response_obj.tool_results), normalised(R"({"name": "f", "response": {"temp": 21}})"));
    QCOMPARE(inline_text(serialize_message_object(response_obj)), inline_text(parse_json(
        R"({"role": "user", "parts": [{"function_response": {"name": "f", "response": {"temp": 21}}}]})")));
}

// Setting a new display text and saving. Columns: the message, the new text, the map
// after serialising.
void TestMessage::edited_text_goes_back_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("saved");

    // The edit replaces the content and must leave the other keys and their order alone.
    QTest::newRow("plain") << QByteArray(R"({"role": "user", "content": "a", "name": "n"})") << "b"
                           << QByteArray(R"({"role": "user", "content": "b", "name": "n"})");
    QTest::newRow("system object becomes text")
        << QByteArray(R"({"role": "system", "content": 5})") << "six" << QByteArray(R"({"role": "system", "content": "six"})");
    // Edited text is stored as a string, so 5 becomes "6" and not the number 6.
    QTest::newRow("number content") << QByteArray(R"({"role": "user", "content": 5})") << "6"
                                    << QByteArray(R"({"role": "user", "content": "6"})");
    // With no content key to replace, a new one is added at the end of the map. The unusable parts
    // value is left alone.
    QTest::newRow("missing content gets one") << QByteArray(R"({"role": "user", "parts": "P"})") << "new"
                                              << QByteArray(R"({"role": "user", "parts": "P", "content": "new"})");
    // When no block can take the text, a new text block is added after the existing ones. The next
    // row does the same for parts, where the new entry has no type field.
    QTest::newRow("blocks without a text block")
        << QByteArray(R"({"role": "user", "content": [{"type": "image", "url": "u"}]})") << "caption"
        << QByteArray(R"({"role": "user", "content": [{"type": "image", "url": "u"}, {"type": "text", "text": "caption"}]})");
    QTest::newRow("parts without a text part")
        << QByteArray(R"({"role": "model", "parts": [{"inline_data": {}}]})") << "caption"
        << QByteArray(R"({"role": "model", "parts": [{"inline_data": {}}, {"text": "caption"}]})");
    // The edit is made in the decoded block, "hi" becoming "bye", and the list is then encoded
    // again, so the content is still a string after the save.
    QTest::newRow("string holding blocks stays a string")
        << QByteArray(R"({"role": "user", "content": "[{\"type\": \"text\", \"text\": \"hi\"}]"})") << "bye"
        << QByteArray(R"({"role": "user", "content": "[{\"type\": \"text\", \"text\": \"bye\"}]"})");
    QTest::newRow("text block with a number")
        << QByteArray(R"({"role": "user", "content": [{"type": "text", "text": 42}]})") << "43"
        << QByteArray(R"({"role": "user", "content": [{"type": "text", "text": "43"}]})");
    QTest::newRow("reasoning message")
        << QByteArray(R"({"role": "assistant", "reasoning_content": "R", "content": "A"})") << "B"
        << QByteArray(R"({"role": "assistant", "reasoning_content": "R", "content": "B"})");
    // The display of a tool call is not written back: the edit to "y" is dropped and the content
    // stays "x".
    QTest::newRow("tool call is not written")
        << QByteArray(R"({"role": "assistant", "content": "x", "tool_calls": []})") << "y"
        << QByteArray(R"({"role": "assistant", "content": "x", "tool_calls": []})");
}

void TestMessage::edited_text_goes_back()
{
    QFETCH(QByteArray, message);
    QFETCH(QString, text);
    QFETCH(QByteArray, saved);

    const json::Value m = parse_json(message);
    MessageObject obj = parse_raw_message_to_object(m);
    // Only the display text is changed. The flags and the parsed value stay as parsing left them,
    // so the serialiser must notice the edit by the text itself.
    obj.content = text.toStdString();
    QCOMPARE(inline_text(serialize_message_object(obj)), normalised(saved));
}

// Setting a new thought and saving. Columns: the message, the new thought (absent when
// empty, "" for <empty>), the map after serialising.
void TestMessage::edited_thought_goes_back_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QString>("thought");
    QTest::addColumn<QByteArray>("saved");

    // The last thinking block is the one that was read, so it alone takes the edit. Writing "N" to
    // every block would destroy "T1".
    QTest::newRow("last thinking block only")
        << QByteArray(R"({"role": "assistant", "content": [{"type": "thinking", "thinking": "T1"}, {"type": "thinking", "thinking": "T2"}, {"type": "text", "text": "A"}]})")
        << "N"
        << QByteArray(R"({"role": "assistant", "content": [{"type": "thinking", "thinking": "T1"}, {"type": "thinking", "thinking": "N"}, {"type": "text", "text": "A"}]})");
    // The same rule holds for parts, also when a text part stands between the two thoughts.
    QTest::newRow("last thought part only")
        << QByteArray(R"({"role": "model", "parts": [{"text": "T1", "thought": true}, {"text": "A"}, {"text": "T2", "thought": true}]})")
        << "N"
        << QByteArray(R"({"role": "model", "parts": [{"text": "T1", "thought": true}, {"text": "A"}, {"text": "N", "thought": true}]})");
    QTest::newRow("reasoning beside parts")
        << QByteArray(R"({"role": "model", "reasoning_content": "R", "parts": [{"text": "A"}]})") << "N"
        << QByteArray(R"({"role": "model", "reasoning_content": "N", "parts": [{"text": "A"}]})");
    QTest::newRow("reasoning key beside parts")
        << QByteArray(R"({"role": "model", "reasoning": "R", "parts": [{"text": "A"}]})") << "N"
        << QByteArray(R"({"role": "model", "reasoning": "N", "parts": [{"text": "A"}]})");
    // The empty reasoning_content gave no thought, so "R" came from reasoning and the new value
    // must return there. Writing it to the first key would leave the old "R" beside it.
    QTest::newRow("thought read from reasoning goes back there")
        << QByteArray(R"({"role": "assistant", "reasoning_content": "", "reasoning": "R", "content": "A"})") << "N"
        << QByteArray(R"({"role": "assistant", "reasoning_content": "", "reasoning": "N", "content": "A"})");
    // No thought was read, but the key exists, so it takes the new one and the content is not
    // given a tag.
    QTest::newRow("new thought goes to reasoning_content")
        << QByteArray(R"({"role": "assistant", "reasoning_content": null, "content": "A"})") << "N"
        << QByteArray(R"({"role": "assistant", "reasoning_content": "N", "content": "A"})");
    // With no reasoning key, the thought is put before the text as an element followed by a
    // newline: "N" and "A" become "<think>N</think>\nA".
    QTest::newRow("new thought in plain text")
        << QByteArray(R"({"role": "assistant", "content": "A"})") << "N"
        << QByteArray(R"({"role": "assistant", "content": "<think>N</think>\nA"})");
    // Emptying the thought and removing it, in the next row, both take the whole element out. An
    // empty pair of tags must not be left behind after an edit.
    QTest::newRow("tag thought emptied")
        << QByteArray(R"({"role": "assistant", "content": "<think>x</think>A"})") << "<empty>"
        << QByteArray(R"({"role": "assistant", "content": "A"})");
    QTest::newRow("tag thought removed")
        << QByteArray(R"({"role": "assistant", "content": "<think>x</think>A"})") << ""
        << QByteArray(R"({"role": "assistant", "content": "A"})");
}

void TestMessage::edited_thought_goes_back()
{
    QFETCH(QByteArray, message);
    QFETCH(QString, thought);
    QFETCH(QByteArray, saved);

    const json::Value m = parse_json(message);
    MessageObject obj = parse_raw_message_to_object(m);
    // The column cannot hold an absent value, so an empty cell stands for no thought and <empty>
    // for an empty string. The two states are tested apart because the object keeps them apart.
    if (thought.isEmpty()) {
        obj.thought_content.reset();
    } else if (thought == QStringLiteral("<empty>")) {
        obj.thought_content = json::Value(std::string());
    } else {
        obj.thought_content = json::Value(thought.toStdString());
    }
    QCOMPARE(inline_text(serialize_message_object(obj)), normalised(saved));
}

void TestMessage::thought_removed_from_reasoning_message()
{
    const json::Value m = parse_json(R"({"role": "assistant", "reasoning_content": "R", "content": "A"})");
    MessageObject obj = parse_raw_message_to_object(m);
    obj.thought_content.reset();
    // The key stays in its place with a null value, where an element in the text would be removed
    // completely.
    QCOMPARE(inline_text(serialize_message_object(obj)),
             normalised(R"({"role": "assistant", "reasoning_content": null, "content": "A"})"));
}

void TestMessage::double_decoding_changes_the_map()
{
    const json::Value m = parse_json(R"({"role": "tool", "content": " [1, 2]"})");
    const MessageObject obj = parse_raw_message_to_object(m);
    QVERIFY(obj.is_double_encoded);
    // Parsing has already replaced the string in the shared map with the decoded list, and m sees
    // this change. Between parsing and saving the map therefore differs from the text that was
    // read.
    QVERIFY(m.find("content")->is_array());
    QCOMPARE(obj.message_type, MessageObjectType::TOOL_RESULT);
    // The display is written from the decoded list, so the leading space is gone. The save must
    // bring that space back, which shows that it restores the string as read and does not encode
    // the list again.
    QCOMPARE(QString::fromStdString(obj.content), QStringLiteral("[1, 2]"));
    // Unedited, the message goes back exactly as it was read, into the same map.
    QCOMPARE(inline_text(serialize_message_object(obj)), normalised(R"({"role": "tool", "content": " [1, 2]"})"));
    QVERIFY(m.find("content")->is_string());

    // So does a system message whose text is a JSON array.
    const json::Value system = parse_json(R"({"role": "system", "content": "[1]"})");
    const MessageObject system_obj = parse_raw_message_to_object(system);
    QVERIFY(system_obj.is_json);
    QCOMPARE(inline_text(serialize_message_object(system_obj)), normalised(R"({"role": "system", "content": "[1]"})"));
}

void TestMessage::non_array_json_string_is_not_decoded()
{
    // The text starts like an array but does not parse, so it stays plain text with both flags
    // false and the map is not touched.
    const json::Value m = parse_json(R"({"role": "user", "content": "[1, 2"})");
    const MessageObject obj = parse_raw_message_to_object(m);
    QVERIFY(!obj.is_double_encoded);
    QVERIFY(!obj.is_json);
    QVERIFY(m.find("content")->is_string());
    QCOMPARE(inline_text(serialize_message_object(obj)), normalised(R"({"role": "user", "content": "[1, 2"})"));
}

void TestMessage::name_is_written_back()
{
    const json::Value m = parse_json(R"({"role": "user", "content": "hi", "name": "a"})");
    MessageObject obj = parse_raw_message_to_object(m);
    QCOMPARE(obj.name, std::optional<std::string>("a"));
    obj.name = "b";
    QCOMPARE(inline_text(serialize_message_object(obj)),
             normalised(R"({"role": "user", "content": "hi", "name": "b"})"));

    const json::Value null_name = parse_json(R"({"role": "user", "content": "hi", "name": null})");
    // A null name is read as no name at all.
    QVERIFY(!parse_raw_message_to_object(null_name).name);
}

void TestMessage::constructor_detects_json()
{
    // A message built without a source map gets a new, empty one, so a save has somewhere to
    // write. The offset of -1 is its value when none is given.
    const MessageObject text("user", "hello");
    QCOMPARE(text.message_type, MessageObjectType::TEXT);
    QVERIFY(!text.is_json);
    QVERIFY(text.raw_dict.is_object());
    QVERIFY(text.raw_dict.as_object().empty());
    QCOMPARE(text.raw_error_offset, std::int64_t(-1));
    QCOMPARE(text.content_key, std::string("content"));

    const MessageObject json_text("assistant", " {\"a\": 1}");
    QVERIFY(json_text.is_json);
    QCOMPARE(inline_text(*json_text.parsed_content), QStringLiteral("{\"a\": 1}"));

    // JSON that is cut short is treated as plain text; the constructor does not fail on it.
    const MessageObject broken("assistant", "{\"a\": ");
    QVERIFY(!broken.is_json);

    const json::Value structure = parse_json(R"({"b": [1]})");
    const MessageObject from_structure("user", structure);
    QVERIFY(from_structure.is_json);
    // A structure passed as content is shared with parsed_content and not copied, so the caller's
    // value and the message see each other's changes.
    QVERIFY(from_structure.parsed_content->same_container(structure));

    // Saving a new message fills its new map.
    MessageObject fresh("user", "hi", std::string("ann"));
    const json::Value saved = serialize_message_object(fresh);
    // Just the content and the name are written, in that order. The role given to the constructor
    // does not appear in the saved map.
    QCOMPARE(inline_text(saved), normalised(R"({"content": "hi", "name": "ann"})"));
}

void TestMessage::tool_messages_with_parts_name_them_as_content()
{
    // A function response given by role, as some exports write it: read by the role
    // rule, but its parts are what a view shows, and a save must not touch them.
    const json::Value m = parse_json(
        R"({"role": "function", "parts": [{"function_response": {"name": "f", "response": {"t": 1}}}]})");
    // The text is taken before parsing, because parsing may change the map in place and a later
    // copy could hide that.
    const std::string before = json::to_inline(m);
    const MessageObject obj = parse_raw_message_to_object(m);
    QCOMPARE(obj.message_type, MessageObjectType::TOOL_RESULT);
    QCOMPARE(obj.content_key, std::string("parts"));
    QCOMPARE(json::to_inline(serialize_message_object(obj)), before);

    // A system message keeps "content": its write-back must not go into the parts.
    const json::Value system = parse_json(R"({"role": "system", "content": "x", "parts": [{"text": "p"}]})");
    QCOMPARE(parse_raw_message_to_object(system).content_key, std::string("content"));
}

void TestMessage::constructor_content_key()
{
    // The content key follows the source map: a parts list selects "parts", and the string under
    // the same key in the next case falls back to "content".
    const MessageObject with_parts("model", "x", std::nullopt, MessageObjectType::TEXT,
                                   parse_json(R"({"parts": [{"text": "x"}]})"));
    QCOMPARE(with_parts.content_key, std::string("parts"));
    const MessageObject odd_parts("model", "x", std::nullopt, MessageObjectType::TEXT,
                                  parse_json(R"({"parts": "x"})"));
    QCOMPARE(odd_parts.content_key, std::string("content"));
    // A source value that is not an object is replaced by one, so the map that a save writes into
    // is valid even for input such as 3.
    const MessageObject not_a_map("model", "x", std::nullopt, MessageObjectType::TEXT, json::Value(3));
    QVERIFY(not_a_map.raw_dict.is_object());
}

void TestMessage::serialise_returns_the_same_map()
{
    const json::Value line = parse_json(R"({"messages": [{"role": "user", "content": "a"}]})");
    // Copying the value out of the list does not copy its map. The message still belongs to the
    // line, so the edit saved below must show up when the whole line is written.
    const json::Value m = line.find("messages")->as_array()[0];
    MessageObject obj = parse_raw_message_to_object(m);
    obj.content = "edited";
    serialize_message_object(obj);
    QCOMPARE(inline_text(line), normalised(R"({"messages": [{"role": "user", "content": "edited"}]})"));
}

// The tests use no widgets or windows, so this main function sets up a core application and needs
// no display. The moc output is included below because the class with Q_OBJECT is defined in a
// source file, not in a header.
QTEST_GUILESS_MAIN(TestMessage)
#include "tst_message.moc"
