/*
 * Checks how a conversation is cut into turns, how those turns are counted and which parts of a
 * message a text search reaches. Conversations are written as strings of letters: messages_for
 * turns them into message objects, group_conversation_turns groups these, and describe_groups
 * writes the groups back as letters, so that a row can state the expected grouping as text. The
 * groups hold pointers into the vector of message objects, so that vector has to stay alive and
 * unmoved while they are in use. The search rows bypass the letters and give raw JSON.
 */
#include "json/json_reader.h"
#include "model/conversation_model_message.h"
#include "model/conversation_model_turns.h"

#include <QtTest>

using namespace kestrune;

namespace {

// One message per letter: S system, U user, A assistant, T a tool result (role tool),
// C an assistant tool call, H a message with role human, X a tool result by a user.
json::Value message_for(QChar letter)
{
    const char* text = "";
    switch (letter.toLatin1()) {
    case 'S':
        text = R"({"role": "system", "content": "Be brief."})";
        break;
    case 'U':
        text = R"({"role": "user", "content": "Question?"})";
        break;
    case 'A':
        text = R"({"role": "assistant", "content": "Answer."})";
        break;
    case 'T':
        text = R"({"role": "tool", "content": "42"})";
        break;
    case 'C':
        text = R"({"role": "assistant", "content": null, "tool_calls": [{"id": "c1"}]})";
        break;
    case 'H':
        text = R"({"role": "human", "content": "Hi"})";
        break;
    case 'X':
        text = R"({"role": "user", "content": [{"type": "tool_result", "content": "42"}]})";
        break;
    default:
        // Aborts the run, so a mistyped letter in a row cannot pass as some other message.
        qFatal("unknown message letter");
    }
    return json::parse(text).value;
}

std::vector<MessageObject> messages_for(const QString& letters)
{
    std::vector<MessageObject> messages;
    for (QChar letter : letters) {
        // Spaces are there for reading and yield no message, so "U A U" gives three messages with
        // indices 0, 1 and 2.
        if (letter != QLatin1Char(' ')) {
            messages.push_back(parse_raw_message_to_object(message_for(letter)));
        }
    }
    return messages;
}

// "system" for a system group, the group's letters otherwise; groups joined by "; ".
QString describe_groups(const std::vector<MessageObjectGroup>& groups, const QString& letters,
                        const std::vector<MessageObject>& messages)
{
    // Without the spaces a letter's position equals its message's index: in "U A U" the last U
    // moves from position 4 to 2.
    const QString compact = QString(letters).remove(QLatin1Char(' '));
    QStringList described;
    for (const MessageObjectGroup& group : groups) {
        // The word tells a system group apart from a system message kept inside a turn, which
        // shows as S: "U A; system; U A" against "U A S A; U A".
        if (group.role == "system") {
            described << QStringLiteral("system");
            continue;
        }
        QStringList members;
        for (std::size_t i = 0; i < group.indices.size(); ++i) {
            // A group carries its members both as indices and as pointers. Addresses are compared,
            // not contents, because the equal messages behind the two U of "U A U" would hide a
            // mix-up. The text returned here matches no expected value, so the row fails.
            if (group.messages[i] != &messages[group.indices[i]]) {
                return QStringLiteral("<pointer does not match index>");
            }
            members << compact.at(static_cast<qsizetype>(group.indices[i]));
        }
        described << members.join(QLatin1Char(' '));
    }
    return described.join(QStringLiteral("; "));
}

}  // namespace

class TestTurns : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void grouping_and_count_data();
    void grouping_and_count();
    void custom_role_configuration();
    void search_message_text_data();
    void search_message_text();
};

void TestTurns::grouping_and_count_data()
{
    QTest::addColumn<QString>("messages");
    QTest::addColumn<QString>("groups");
    QTest::addColumn<double>("initial_incomplete");
    QTest::addColumn<double>("final_unfinished");
    QTest::addColumn<double>("count");

    QTest::newRow("none") << "" << "" << 1.0 << 0.5 << 0.0;
    QTest::newRow("S") << "S" << "system" << 1.0 << 0.5 << 0.0;
    QTest::newRow("S U A U A") << "S U A U A" << "system; U A; U A" << 1.0 << 0.5 << 2.0;
    // The leading A has no user message before it, so its group counts initial_incomplete: 1.0 + 1
    // = 2.0 here, 0.0 + 1 = 1.0 in the next row.
    QTest::newRow("A U A") << "A U A" << "A; U A" << 1.0 << 0.5 << 2.0;
    QTest::newRow("A U A, initial 0") << "A U A" << "A; U A" << 0.0 << 0.5 << 1.0;
    // The last U has no answer and counts final_unfinished: 1 + 0.5 = 1.5 here, 1 + 0.0 = 1.0 in
    // the next row.
    QTest::newRow("U A U") << "U A U" << "U A; U" << 1.0 << 0.5 << 1.5;
    QTest::newRow("U A U, final 0") << "U A U" << "U A; U" << 1.0 << 0.0 << 1.0;
    QTest::newRow("U U A") << "U U A" << "U U A" << 1.0 << 0.5 << 1.0;
    QTest::newRow("U C T A") << "U C T A" << "U C T A" << 1.0 << 0.5 << 1.0;
    // A system message followed by more of the same turn stays in it. Followed by a user message,
    // as in the next row, it becomes a group of its own and adds nothing to the count.
    QTest::newRow("U A S A U A") << "U A S A U A" << "U A S A; U A" << 1.0 << 0.5 << 2.0;
    QTest::newRow("U A S U A") << "U A S U A" << "U A; system; U A" << 1.0 << 0.5 << 2.0;
    QTest::newRow("U S A") << "U S A" << "U S A" << 1.0 << 0.5 << 1.0;
    // The tool result ends the run of user messages, so the next U opens a new turn. The first
    // group has no assistant message and counts 0.5 although it is not the last: 0.5 + 1 = 1.5.
    QTest::newRow("U T U A") << "U T U A" << "U T; U A" << 1.0 << 0.5 << 1.5;
    QTest::newRow("H A") << "H A" << "H A" << 1.0 << 0.5 << 1.0;
    // By default a human message opens no turn, so H A weighs initial_incomplete. At 1.0 that
    // could not be told from a complete turn; 0.25 shows the difference.
    QTest::newRow("H A, initial 0.25") << "H A" << "H A" << 0.25 << 0.5 << 0.25;
    QTest::newRow("S A") << "S A" << "system; A" << 1.0 << 0.5 << 1.0;
    QTest::newRow("U A S") << "U A S" << "U A; system" << 1.0 << 0.5 << 1.0;
    QTest::newRow("U A S H A") << "U A S H A" << "U A S H A" << 1.0 << 0.5 << 1.0;
    // X has role user, so it opens a turn and leaves the system message standing alone, while the
    // H two rows up did neither. The unanswered X adds 0.5.
    QTest::newRow("U A S X") << "U A S X" << "U A; system; X" << 1.0 << 0.5 << 1.5;
    QTest::newRow("U X A") << "U X A" << "U X A" << 1.0 << 0.5 << 1.0;
    // A leading group without an assistant message counts 0.0 even with initial_incomplete at 1.0.
    QTest::newRow("T alone") << "T" << "T" << 1.0 << 0.5 << 0.0;
    QTest::newRow("H") << "H" << "H" << 1.0 << 0.5 << 0.0;
    QTest::newRow("U A H A") << "U A H A" << "U A H A" << 1.0 << 0.5 << 1.0;
    QTest::newRow("C then U") << "C U" << "C; U" << 1.0 << 0.5 << 1.5;
    QTest::newRow("A A U") << "A A U" << "A A; U" << 1.0 << 0.5 << 1.5;
}

void TestTurns::grouping_and_count()
{
    QFETCH(QString, messages);
    QFETCH(QString, groups);
    QFETCH(double, initial_incomplete);
    QFETCH(double, final_unfinished);
    QFETCH(double, count);

    const std::vector<MessageObject> objects = messages_for(messages);
    const std::vector<MessageObjectGroup> grouped = group_conversation_turns(objects, DEFAULT_ROLE_CONFIG);
    // Compared before the count, so a row that fails on the count has already produced the right
    // groups.
    QCOMPARE(describe_groups(grouped, messages, objects), groups);
    QCOMPARE(count_turns_unified(objects, DEFAULT_ROLE_CONFIG, initial_incomplete, final_unfinished), count);
}

void TestTurns::custom_role_configuration()
{
    // With human in the user category, H A is one complete turn.
    const RoleConfig config = RoleConfig::from_dict({{"user", "human, user"}, {"assistant", "assistant"}});
    const std::vector<MessageObject> objects = messages_for("H A H");
    // H A is complete and the last H unfinished: 1 + 0.5. With initial_incomplete at 0.0, messages
    // not recognised as user turns would add nothing and the sum would fall short.
    QCOMPARE(count_turns_unified(objects, config, 0.0, 0.5), 1.5);
    QCOMPARE(group_conversation_turns(objects, config).size(), std::size_t(2));
    QCOMPARE(count_turns_unified(objects, DEFAULT_ROLE_CONFIG), 1.0);
}

void TestTurns::search_message_text_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QString>("term");
    QTest::addColumn<bool>("found");

    QTest::newRow("content") << QByteArray(R"({"role": "user", "content": "Say HELLO"})") << "hello" << true;
    QTest::newRow("thinking block")
        << QByteArray(R"({"role": "assistant", "content": [{"type": "thinking", "thinking": "hello there"}]})")
        << "hello" << true;
    QTest::newRow("text block") << QByteArray(R"({"role": "assistant", "content": [{"type": "text", "text": "Oh Hello"}]})")
                                << "hello" << true;
    // A block needs its type to be searched as text, even if it has a text key; the parts entry in
    // the "text part" row needs none.
    QTest::newRow("block without type")
        << QByteArray(R"({"role": "assistant", "content": [{"text": "hello"}]})") << "hello" << false;
    QTest::newRow("tool call arguments")
        << QByteArray(R"({"role": "assistant", "content": null, "tool_calls": [{"function": {"arguments": "{\"q\": \"hello\"}"}}]})")
        << "hello" << false;
    QTest::newRow("reasoning key only")
        << QByteArray(R"({"role": "assistant", "content": "", "reasoning": "hello"})") << "hello" << false;
    QTest::newRow("reasoning_content")
        << QByteArray(R"({"role": "assistant", "content": "", "reasoning_content": "HeLLo"})") << "hello" << true;
    QTest::newRow("text part") << QByteArray(R"({"role": "model", "parts": [{"text": "hello", "thought": true}]})")
                               << "hello" << true;
    QTest::newRow("name") << QByteArray(R"({"role": "user", "content": "x", "name": "Hello_bot"})") << "hello" << true;
    QTest::newRow("role is not searched") << QByteArray(R"({"role": "hello", "content": "x"})") << "hello" << false;
    QTest::newRow("tool result block")
        << QByteArray(R"({"role": "user", "content": [{"type": "tool_result", "content": "hello"}]})") << "hello" << false;
    // The content is a string that happens to hold JSON. One level of unescaping gives the text,
    // and the term matches it with its quotes and the space after the colon.
    QTest::newRow("JSON text is searched as text")
        << QByteArray(R"({"role": "user", "content": "{\"greeting\": \"hello\"}"})") << "\"greeting\": \"hello\"" << true;
    QTest::newRow("non-ASCII lower-casing") << QByteArray(R"({"role": "user", "content": "ÉCOLE"})") << "école" << true;
}

void TestTurns::search_message_text()
{
    QFETCH(QByteArray, message);
    QFETCH(QString, term);
    QFETCH(bool, found);
    const json::Value m = json::parse(message.toStdString()).value;
    // The test slot has the same name as the function and hides it inside the class, so the
    // namespace is required. The term is passed on as it stands, which is why the rows write it in
    // lower case.
    QCOMPARE(kestrune::search_message_text(m, term.toStdString()), found);
}

QTEST_GUILESS_MAIN(TestTurns)
#include "tst_turns.moc"
