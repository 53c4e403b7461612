// The chat view's editing operations on line text: what each writes, what each refuses,
// and that messages an operation does not touch come back exactly as they were.

#include "json/json_reader.h"
#include "json/json_writer.h"
#include "model/conversation_editing.h"

#include <QtTest>

using namespace kestrune;

// Declared before the raw string literals below, which the meta-object compiler
// misreads.
class TestEditing : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The operation and refusal tests share one row layout: a line, the name of an operation, a
    // number, a text, and the outcome. The names are resolved by apply() below.
    void operation_data();
    void operation();
    void refusal_data();
    void refusal();
    void custom_roles_name_new_messages();
    void edited_message_keeps_its_shape_data();
    void edited_message_keeps_its_shape();
    void structured_rule_data();
    void structured_rule();
};

namespace {

// Two turns after a system message; the second answer holds a tagged thought.
constexpr char kChat[] =
    R"({"id": "t1", "messages": [{"role": "system", "content": "Be brief."}, {"role": "user", "content": "Hi"}, )"
    R"({"role": "assistant", "content": "Hello"}, {"role": "user", "content": "Q2"}, )"
    R"({"role": "assistant", "content": "<think>\nhmm\n</think>\nA2"}]})";

// A JSON-mode answer: pretty-printed JSON inside a string.
constexpr char kJsonMode[] =
    R"({"messages":[{"role":"user","content":"Give JSON"},{"role":"assistant","content":"{\n  \"a\": 1\n}"},)"
    R"({"role":"user","content":"Again"},{"role":"assistant","content":"{\n  \"a\": 2\n}"}]})";

// A content that looks like JSON but does not parse: edited in its stored form.
constexpr char kBrokenJson[] =
    R"({"messages": [{"role": "user", "content": "{\"a\": 1,"}, {"role": "assistant", "content": "fix"}]})";

// Messages are under "contents", their text sits in "parts", and the answering role is "model". An
// edit has to keep these shapes.
constexpr char kGemini[] =
    R"({"contents": [{"role": "user", "parts": [{"text": "Hi"}]}, {"role": "model", "parts": [{"text": "Yo"}]}]})";

// The answer has a null content and a tool call whose arguments are JSON inside a string, so there
// is no plain text to edit and the message is replaced as a whole.
constexpr char kToolCall[] =
    R"({"messages": [{"role": "user", "content": "2+2?"}, {"role": "assistant", "content": null, )"
    R"("tool_calls": [{"id": "c1", "type": "function", "function": {"name": "calc", "arguments": "{\"e\": \"2+2\"}"}}]}]})";

// Turns an operation name from a row into the call it stands for. The number n is a turn for
// delete-turn, add-turn and add-system, and a message index for delete-message, set-text and
// set-message; the other two ignore it. A new operation needs its own branch here, because a name
// that matches none falls through to set_line.
EditResult apply(const QString& op, const std::string& line, qint64 n, const QString& text,
                 const EditContext& context)
{
    const std::string value = text.toStdString();
    if (op == QLatin1String("delete-turn")) {
        return delete_turn(line, n, context);
    }
    if (op == QLatin1String("delete-message")) {
        return delete_system_message(line, n, context);
    }
    if (op == QLatin1String("add-turn")) {
        return add_turn(line, n, context);
    }
    if (op == QLatin1String("add-system")) {
        return add_system_message(line, n, context);
    }
    if (op == QLatin1String("set-text")) {
        return set_message_text(line, n, value, context);
    }
    if (op == QLatin1String("set-message")) {
        return set_message_json(line, n, value, context);
    }
    if (op == QLatin1String("set-metadata")) {
        return set_metadata(line, value, context);
    }
    // Needs no context: the line is replaced as text, without looking at roles or messages.
    return set_line(line, value);
}

}  // namespace


// Results are compared as exact text, so spacing, member order and number spelling are part of
// each expectation. In kChat turn 0 is the system message, turn 1 is "Hi" with its answer and turn
// 2 is "Q2" with its answer. The expected lines have "id" behind "messages" because rebuilding
// puts root properties after the structural members.
void TestEditing::operation_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("op");
    QTest::addColumn<qint64>("n");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    const QString chat = QString::fromUtf8(kChat);
    // Turn 1 covers messages 1 and 2, and both go. Turn 0, the system message, is untouched.
    QTest::newRow("delete the first user turn")
        << chat << "delete-turn" << qint64(1) << QString()
        << R"({"messages": [{"role": "system", "content": "Be brief."}, {"role": "user", "content": "Q2"}, {"role": "assistant", "content": "<think>\nhmm\n</think>\nA2"}], "id": "t1"})";
    // The leading system message forms a turn of its own, so 0 does not mean the first question in
    // this line.
    QTest::newRow("delete the system group as a turn")
        << chat << "delete-turn" << qint64(0) << QString()
        << R"({"messages": [{"role": "user", "content": "Hi"}, {"role": "assistant", "content": "Hello"}, {"role": "user", "content": "Q2"}, {"role": "assistant", "content": "<think>\nhmm\n</think>\nA2"}], "id": "t1"})";
    // Here 0 is a message index. It gives the same line as the row above only because turn 0 holds
    // just message 0.
    QTest::newRow("delete the system message")
        << chat << "delete-message" << qint64(0) << QString()
        << R"({"messages": [{"role": "user", "content": "Hi"}, {"role": "assistant", "content": "Hello"}, {"role": "user", "content": "Q2"}, {"role": "assistant", "content": "<think>\nhmm\n</think>\nA2"}], "id": "t1"})";
    // The new turn is an empty question and an empty answer. At 0 it goes before everything, the
    // system message included.
    QTest::newRow("add a turn before the first")
        << chat << "add-turn" << qint64(0) << QString()
        << R"({"messages": [{"role": "user", "content": ""}, {"role": "assistant", "content": ""}, {"role": "system", "content": "Be brief."}, {"role": "user", "content": "Hi"}, {"role": "assistant", "content": "Hello"}, {"role": "user", "content": "Q2"}, {"role": "assistant", "content": "<think>\nhmm\n</think>\nA2"}], "id": "t1"})";
    // Adding takes a number past the end as the end, whereas deleting such a turn is refused.
    QTest::newRow("add a turn past the end appends")
        << chat << "add-turn" << qint64(99) << QString()
        << R"({"messages": [{"role": "system", "content": "Be brief."}, {"role": "user", "content": "Hi"}, {"role": "assistant", "content": "Hello"}, {"role": "user", "content": "Q2"}, {"role": "assistant", "content": "<think>\nhmm\n</think>\nA2"}, {"role": "user", "content": ""}, {"role": "assistant", "content": ""}], "id": "t1"})";
    // Goes in front of turn 2, between "Hello" and "Q2", although the number of the message there
    // is 3.
    QTest::newRow("add a system message between turns")
        << chat << "add-system" << qint64(2) << QString()
        << R"({"messages": [{"role": "system", "content": "Be brief."}, {"role": "user", "content": "Hi"}, {"role": "assistant", "content": "Hello"}, {"role": "system", "content": ""}, {"role": "user", "content": "Q2"}, {"role": "assistant", "content": "<think>\nhmm\n</think>\nA2"}], "id": "t1"})";
    // Quotation marks are escaped for the line, while the emoji and the slash in the closing tag
    // are written as they are.
    QTest::newRow("set the text of a plain answer")
        << chat << "set-text" << qint64(2) << QStringLiteral("Hey \"you\" 😀 </script>")
        << R"({"messages": [{"role": "system", "content": "Be brief."}, {"role": "user", "content": "Hi"}, {"role": "assistant", "content": "Hey \"you\" 😀 </script>"}, {"role": "user", "content": "Q2"}, {"role": "assistant", "content": "<think>\nhmm\n</think>\nA2"}], "id": "t1"})";
    // Message 4 holds a tagged thought, so the text given is taken as the whole new message. The
    // weight stays 1.0 and does not become 1.
    QTest::newRow("replace a message with reasoning as JSON")
        << chat << "set-message" << qint64(4) << R"({"role": "assistant", "content": "<think>\nhmm\n</think>\nA3", "weight": 1.0})"
        << R"({"messages": [{"role": "system", "content": "Be brief."}, {"role": "user", "content": "Hi"}, {"role": "assistant", "content": "Hello"}, {"role": "user", "content": "Q2"}, {"role": "assistant", "content": "<think>\nhmm\n</think>\nA3", "weight": 1.0}], "id": "t1"})";
    // Message 1 is plain text, so the same operation treats the object as its new content and not
    // as a new message. The role stays and the content remains a string, now with escaped
    // quotation marks.
    QTest::newRow("plain message given JSON keeps a string")
        << chat << "set-message" << qint64(1) << R"({"a": [1, 2]})"
        << R"({"messages": [{"role": "system", "content": "Be brief."}, {"role": "user", "content": "{\"a\": [1, 2]}"}, {"role": "assistant", "content": "Hello"}, {"role": "user", "content": "Q2"}, {"role": "assistant", "content": "<think>\nhmm\n</think>\nA2"}], "id": "t1"})";
    // The document is split again: "metadata" becomes the metadata and "source" a root property.
    // Its "messages" is ignored, so the conversation cannot be emptied this way, and "id" goes
    // because the document leaves it out.
    QTest::newRow("metadata document replaces metadata and root properties")
        << chat << "set-metadata" << qint64(0) << R"({"source": "web", "messages": [], "metadata": {"lang": "en"}})"
        << R"({"messages": [{"role": "system", "content": "Be brief."}, {"role": "user", "content": "Hi"}, {"role": "assistant", "content": "Hello"}, {"role": "user", "content": "Q2"}, {"role": "assistant", "content": "<think>\nhmm\n</think>\nA2"}], "metadata": {"lang": "en"}, "source": "web"})";
    // A "metadata" that is not an object is data too: left alone in the document it is
    // written back as read, changed it takes the new value.
    const QString gemini_text_meta = QStringLiteral(R"({"contents": [{"role": "user", "parts": [{"text": "你好"}]}], "metadata": "crawl 🌍", "score": 1.0})");
    // The document says 1 where the line has 1.0, and lists the members in another order. Neither
    // is a change, so the line comes back exactly as it was.
    QTest::newRow("text metadata left alone stays")
        << gemini_text_meta << "set-metadata" << qint64(0) << R"({"score": 1, "metadata": "crawl 🌍"})"
        << gemini_text_meta;
    QTest::newRow("array metadata left alone stays")
        << R"({"messages": [], "metadata": ["a", 2]})" << "set-metadata" << qint64(0) << R"({"metadata": ["a", 2]})"
        << R"({"messages": [], "metadata": ["a", 2]})";
    QTest::newRow("number metadata changed takes the new value")
        << R"({"messages": [], "metadata": 3})" << "set-metadata" << qint64(0) << R"({"metadata": 4})"
        << R"({"messages": [], "metadata": 4})";
    // Leaving a member out of the document means deleting it, also when the old metadata is a
    // string. Only "score" remains.
    QTest::newRow("text metadata left out is removed")
        << gemini_text_meta << "set-metadata" << qint64(0) << R"({"score": 1.0})"
        << R"({"contents": [{"role": "user", "parts": [{"text": "你好"}]}], "score": 1.0})";
    // The text is not parsed, so a line may be replaced by something that is not JSON. The line
    // ending at its end is dropped; one in the middle is refused, as the refusal rows show.
    QTest::newRow("raw line replaces everything")
        << chat << "set-line" << qint64(0) << QStringLiteral("not json at all\r\n") << QStringLiteral("not json at all");

    const QString json_mode = QString::fromUtf8(kJsonMode);
    // Without a system message turn 0 is the first question with its answer. The line was written
    // without spaces and comes back with them, but the line breaks and indents inside the content
    // string are data and stay.
    QTest::newRow("JSON-mode answers stay pretty JSON text")
        << json_mode << "delete-turn" << qint64(0) << QString()
        << R"({"messages": [{"role": "user", "content": "Again"}, {"role": "assistant", "content": "{\n  \"a\": 2\n}"}]})";
    // Message 3 has JSON as its content, so it is replaced whole, and the new content is stored as
    // the string that was given, without being laid out again.
    QTest::newRow("JSON-mode answer replaced through the JSON editor")
        << json_mode << "set-message" << qint64(3) << R"({"role": "assistant", "content": "{\"a\": 3}"})"
        << R"({"messages": [{"role": "user", "content": "Give JSON"}, {"role": "assistant", "content": "{\n  \"a\": 1\n}"}, {"role": "user", "content": "Again"}, {"role": "assistant", "content": "{\"a\": 3}"}]})";

    // Content that looks like JSON but does not parse is edited as it stands between the quotation
    // marks, escapes included. The text given already has its backslashes and is put in unchanged;
    // escaping it once more would double them.
    QTest::newRow("broken JSON content edited in its stored form")
        << QString::fromUtf8(kBrokenJson) << "set-text" << qint64(0) << R"({\"a\": 1})"
        << R"({"messages": [{"role": "user", "content": "{\"a\": 1}"}, {"role": "assistant", "content": "fix"}]})";

    const QString gemini = QString::fromUtf8(kGemini);
    // The new messages copy the "parts" shape of the conversation, but the answer's role is
    // "assistant" from the default roles, not the "model" used by its neighbour. The conversation
    // has only turn 0, so 1 appends.
    QTest::newRow("parts conversation gets parts messages")
        << gemini << "add-turn" << qint64(1) << QString()
        << R"({"contents": [{"role": "user", "parts": [{"text": "Hi"}]}, {"role": "model", "parts": [{"text": "Yo"}]}, {"role": "user", "parts": [{"text": ""}]}, {"role": "assistant", "parts": [{"text": ""}]}]})";
    // The text goes into the one part that is there; "parts" does not turn into a "content"
    // member.
    QTest::newRow("text of a single part")
        << gemini << "set-text" << qint64(1) << QStringLiteral("你好")
        << R"({"contents": [{"role": "user", "parts": [{"text": "Hi"}]}, {"role": "model", "parts": [{"text": "你好"}]}]})";

    // An empty list of tool calls is written as given and not dropped.
    QTest::newRow("tool call replaced as a whole")
        << QString::fromUtf8(kToolCall) << "set-message" << qint64(1)
        << R"({"role": "assistant", "content": null, "tool_calls": []})"
        << R"({"messages": [{"role": "user", "content": "2+2?"}, {"role": "assistant", "content": null, "tool_calls": []}]})";
    // The new "messages" member goes first, ahead of the root properties, and 12.0 keeps its
    // decimal.
    QTest::newRow("line without messages gains them only when added")
        << R"({"request": {"prompt": "p"}, "latency_ms": 12.0})" << "add-system" << qint64(0) << QString()
        << R"({"messages": [{"role": "system", "content": ""}], "request": {"prompt": "p"}, "latency_ms": 12.0})";
}

void TestEditing::operation()
{
    QFETCH(QString, line);
    QFETCH(QString, op);
    QFETCH(qint64, n);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    const EditResult result = apply(op, line.toStdString(), n, text, EditContext());
    // Stops before the line is read when the edit was refused, and shows the reason given.
    QVERIFY2(result.ok(), result.refusal.c_str());
    QCOMPARE(QString::fromStdString(*result.line), expected);
}

// The last column is a piece of the message shown to the user, not the whole of it, so wording
// around it may change without breaking a row.
void TestEditing::refusal_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("op");
    QTest::addColumn<qint64>("n");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("refusal");

    const QString chat = QString::fromUtf8(kChat);
    // The turns are 0, 1 and 2, so 3 is the first number that does not exist.
    QTest::newRow("turn past the end") << chat << "delete-turn" << qint64(3) << QString() << "There is no turn 3";
    QTest::newRow("negative turn") << chat << "delete-turn" << qint64(-1) << QString() << "There is no turn -1";
    // This operation takes system messages only; a user message can go only with its turn.
    QTest::newRow("user message alone") << chat << "delete-message" << qint64(1) << QString() << "is not a system message";
    QTest::newRow("message past the end") << chat << "delete-message" << qint64(9) << QString() << "There is no message 9";
    // Message 4 has a tagged thought. Setting plain text would have to drop or guess the
    // reasoning, so the caller is sent to the JSON form instead.
    QTest::newRow("text of a message with reasoning")
        << chat << "set-text" << qint64(4) << QStringLiteral("x") << "edited as a JSON object";
    QTest::newRow("text of a message past the end") << chat << "set-text" << qint64(5) << QStringLiteral("x") << "There is no message 5";
    // Valid JSON is not enough: the replacement must be an object. This row and the next share
    // their first line and differ in the reason after the line break.
    QTest::newRow("JSON editor result is an array")
        << chat << "set-message" << qint64(4) << QStringLiteral("[1]")
        << "Your edit is not a valid JSON message object:\nMust be a JSON object";
    QTest::newRow("JSON editor result does not parse")
        << chat << "set-message" << qint64(4) << QStringLiteral("{\"role\": ") << "Your edit is not a valid JSON message object:\nExpecting value";
    QTest::newRow("metadata document does not parse")
        << chat << "set-metadata" << qint64(0) << QStringLiteral("{nope") << "Error saving metadata: ";
    // The counterpart of the stored-form edit that succeeds. Without backslashes the first inner
    // quotation mark ends the string right after the brace, and the line no longer parses.
    QTest::newRow("stored-form edit breaks the line")
        << QString::fromUtf8(kBrokenJson) << "set-text" << qint64(0) << QStringLiteral(R"({"a": 1})")
        << "Your edit breaks the conversation's JSON structure!\nPlease check for errors and try again, or cancel the changes.";
    // Even adding needs a line that parses, since the new messages have to be placed in its
    // structure.
    QTest::newRow("line that is not JSON") << QStringLiteral("{oops") << "add-turn" << qint64(0) << QString() << "not valid JSON";
    // One line is one record, so a break in the middle would turn it into two.
    QTest::newRow("raw line with a line break") << chat << "set-line" << qint64(0) << QStringLiteral("{}\n{}") << "line break";
}

void TestEditing::refusal()
{
    QFETCH(QString, line);
    QFETCH(QString, op);
    QFETCH(qint64, n);
    QFETCH(QString, text);
    QFETCH(QString, refusal);
    const EditResult result = apply(op, line.toStdString(), n, text, EditContext());
    QVERIFY(!result.ok());
    QVERIFY2(QString::fromStdString(result.refusal).contains(refusal), result.refusal.c_str());
    // A refusal carries a title beside its text, so it must not be left empty when a new kind of
    // refusal is added.
    QVERIFY(!result.refusal_title.empty());
}

void TestEditing::custom_roles_name_new_messages()
{
    EditContext context;
    // Each role takes a comma-separated list of names. Any of them is recognised when reading, and
    // the first one names new messages: "human" and "gpt" here.
    context.role_config = RoleConfig::from_dict({{"user", "human, user"}, {"assistant", "gpt, assistant"}});
    // The line has one turn, number 0, so 1 appends. The new question is "human" even though the
    // existing message says "user".
    const EditResult result = add_turn(R"({"messages": [{"role": "user", "content": "hi"}]})", 1, context);
    QVERIFY(result.ok());
    QCOMPARE(QString::fromStdString(*result.line),
             QStringLiteral(R"({"messages": [{"role": "user", "content": "hi"}, {"role": "human", "content": ""}, {"role": "gpt", "content": ""}]})"));
    // New messages of a ShareGPT conversation are ShareGPT messages, under the speaker
    // names the conversation uses, never role/content messages in its list.
    const EditResult sharegpt = add_turn(
        R"({"conversations": [{"from": "user", "value": "hi"}, {"from": "gpt", "value": "yo"}]})", 1, context);
    QVERIFY(sharegpt.ok());
    QCOMPARE(QString::fromStdString(*sharegpt.line),
             QStringLiteral(R"({"conversations": [{"from": "user", "value": "hi"}, {"from": "gpt", "value": "yo"}, {"from": "user", "value": ""}, {"from": "gpt", "value": ""}]})"));
}

void TestEditing::edited_message_keeps_its_shape_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("new_content");
    QTest::addColumn<QString>("expected");

    // The new content replaces only what follows the closing tag. The thought and the line breaks
    // around it are kept as written.
    QTest::newRow("tagged thought keeps its spacing")
        << R"({"role": "assistant", "content": "<think>\nA\n</think>\nB"})" << "B2"
        << R"({"role": "assistant", "content": "<think>\nA\n</think>\nB2"})";
    QTest::newRow("JSON text stays text")
        << R"({"role": "assistant", "content": "{\n  \"a\": 1\n}"})" << "{\n  \"a\": 2\n}"
        << R"({"role": "assistant", "content": "{\n  \"a\": 2\n}"})";
    // The new content arrives as text and is parsed back into an object because the old one was an
    // object. In the row above the old content was a string, so similar JSON stays a string.
    QTest::newRow("object content stays an object")
        << R"({"role": "user", "content": {"q": 1}})" << R"({"q": 2.0})" << R"({"role": "user", "content": {"q": 2.0}})";
    // The part keeps its other member "x"; only its text is replaced.
    QTest::newRow("parts stay a list")
        << R"({"role": "model", "parts": [{"text": "Hi", "x": 1}]})" << "Bye"
        << R"({"role": "model", "parts": [{"text": "Bye", "x": 1}]})";
    QTest::newRow("unknown members stay")
        << R"({"role": "user", "content": "hi", "weight": 0.5})" << "yo" << R"({"role": "user", "content": "yo", "weight": 0.5})";
    // The text lands in the text block, and the image block beside it is carried over unchanged.
    QTest::newRow("content blocks stay blocks")
        << R"({"role": "user", "content": [{"type": "text", "text": "a"}, {"type": "image_url", "image_url": {"url": "u"}}]})"
        << "b" << R"({"role": "user", "content": [{"type": "text", "text": "b"}, {"type": "image_url", "image_url": {"url": "u"}}]})";
}

void TestEditing::edited_message_keeps_its_shape()
{
    QFETCH(QString, message);
    QFETCH(QString, new_content);
    QFETCH(QString, expected);
    // The first message has two spaces after the colon inside its JSON text. Parsing that text and
    // writing it again would leave one, so the extra space shows whether an untouched message was
    // rewritten.
    const std::string line = R"({"messages": [{"role": "user", "content": "{\"keep\":  true}"}, )" + message.toStdString() + "]}";
    std::optional<Conversation> conversation = Conversation::from_json(line, 0);
    QVERIFY(conversation);
    // Index 1 is the message from the row. The assignment only changes the object in memory;
    // conversation_line_text brings it into the line.
    conversation->messages.at(1).content = new_content.toStdString();
    const QString written = QString::fromStdString(conversation_line_text(*conversation));
    // The untouched first message keeps its exact text, spacing inside the JSON included.
    QCOMPARE(written, QStringLiteral(R"({"messages": [{"role": "user", "content": "{\"keep\":  true}"}, )") + expected + "]}");
}

// A message is simple when it has a known role and one non-empty piece of plain text and nothing
// else. The first three rows are the three ways to store that; each later row breaks one
// condition.
void TestEditing::structured_rule_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("structured");

    QTest::newRow("plain text") << R"({"role": "user", "content": "hi"})" << false;
    QTest::newRow("single text part") << R"({"role": "user", "parts": [{"text": "hi"}]})" << false;
    QTest::newRow("single text block") << R"({"role": "user", "content": [{"type": "text", "text": "hi"}]})" << false;
    QTest::newRow("two blocks") << R"({"role": "user", "content": [{"type": "text", "text": "a"}, {"type": "text", "text": "b"}]})" << true;
    QTest::newRow("object content") << R"({"role": "user", "content": {"a": 1}})" << true;
    QTest::newRow("JSON text") << R"({"role": "user", "content": "{\"a\": 1}"})" << true;
    // The reasoning is empty, but the member is there, and that alone decides.
    QTest::newRow("reasoning") << R"({"role": "assistant", "content": "a", "reasoning_content": ""})" << true;
    // Plain text editing has no place to show "weight", so an additional member is enough to make
    // the message structured.
    QTest::newRow("extra member") << R"({"role": "user", "content": "hi", "weight": 1})" << true;
    QTest::newRow("tool result") << R"({"role": "tool", "content": "4", "tool_call_id": "c"})" << true;
    QTest::newRow("unknown role") << R"({"role": "narrator", "content": "Once"})" << true;
    // An assistant message with empty content counts as structured. The answers that add_turn
    // writes in the role/content form look exactly like this.
    QTest::newRow("action") << R"({"role": "assistant", "content": ""})" << true;
}

void TestEditing::structured_rule()
{
    QFETCH(QString, message);
    QFETCH(bool, structured);
    const std::optional<json::Value> value = json::try_parse(message.toStdString());
    QVERIFY(value);
    // The message is converted on its own, without a conversation around it, so the rule can
    // depend only on the message and the default roles.
    QCOMPARE(is_structured_message(parse_raw_message_to_object(*value)), structured);
}

QTEST_GUILESS_MAIN(TestEditing)
#include "tst_editing.moc"
