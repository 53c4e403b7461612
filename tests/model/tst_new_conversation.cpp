// The empty conversation written by an insertion: its messages key follows the file's
// first line, its roles the dataset's role names, its bytes the exact serialisation.

#include "model/new_conversation.h"

#include <QtTest>

using namespace kestrune;

// Qt Test pairs each slot with the `_data` slot of the same name: the data slot fills the table
// first, then the test slot runs once per row and fetches its columns by name. A column name must
// therefore match the variable named in QFETCH.
class TestNewConversation : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void messages_key_follows_first_line_data();
    void messages_key_follows_first_line();
    void line_bytes_data();
    void line_bytes();
    void timestamp_form_data();
    void timestamp_form();
};

void TestNewConversation::messages_key_follows_first_line_data()
{
    QTest::addColumn<QString>("first_line");
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no first line") << QString() << false << "messages";
    QTest::newRow("OpenAI messages") << R"({"messages":[{"role":"user","content":"hi"}]})" << true << "messages";
    QTest::newRow("ShareGPT") << R"({"id":1,"conversations":[{"from":"human","value":"hi"}]})" << true
                              << "conversations";
    QTest::newRow("Gemini") << R"({"contents":[{"role":"user","parts":[{"text":"你好"}]}]})" << true << "contents";
    // `conversations` stands first in this line, yet `messages` is expected, so the order of
    // members must not decide the key.
    QTest::newRow("messages before conversations") << R"({"conversations":[],"messages":[]})" << true << "messages";
    QTest::newRow("not JSON") << R"({"messages": [)" << true << "messages";
    QTest::newRow("an array") << R"([{"role":"user"}])" << true << "messages";
    QTest::newRow("no layout key") << R"({"text":"plain"})" << true << "messages";
}

void TestNewConversation::messages_key_follows_first_line()
{
    QFETCH(QString, first_line);
    QFETCH(bool, present);
    QFETCH(QString, expected);
    // A QString column cannot say that there is no first line at all, so `present` does: when it
    // is false the text is ignored and nullopt is passed.
    const std::optional<std::string> line = present ? std::optional<std::string>(first_line.toStdString()) : std::nullopt;
    QCOMPARE(QString::fromStdString(messages_key_of_first_line(line)), expected);
}

void TestNewConversation::line_bytes_data()
{
    QTest::addColumn<QString>("messages_key");
    QTest::addColumn<QStringList>("role_dict");
    QTest::addColumn<QByteArray>("expected");
    // The closing "\n" is a separate ordinary literal because a raw string would keep the
    // backslash and the n as two characters. The expected bytes thus end in one real newline.
    QTest::newRow("default roles") << "messages" << QStringList()
                                   << QByteArray(R"({"metadata": {"source": "manual_entry", "inserted_at": "2026-03-04T05:06:07"}, "messages": [{"role": "system", "content": ""}, {"role": "user", "content": ""}, {"role": "assistant", "content": ""}]})" "\n");
    // The list is flat, a category followed by its comma-separated names. Only the first name is
    // written, so "sys, developer" gives "sys". The messages keep `role` and `content` even under
    // `conversations`.
    QTest::newRow("custom names, first of each") << "conversations"
                                                 << QStringList{"system", "sys, developer", "user", "human, 用户",
                                                                "assistant", "gpt, model"}
                                                 << QByteArray(R"({"metadata": {"source": "manual_entry", "inserted_at": "2026-03-04T05:06:07"}, "conversations": [{"role": "sys", "content": ""}, {"role": "human", "content": ""}, {"role": "gpt", "content": ""}]})" "\n");
    QTest::newRow("non-ASCII name unescaped") << "contents" << QStringList{"user", "用户"}
                                              << QByteArray(R"({"metadata": {"source": "manual_entry", "inserted_at": "2026-03-04T05:06:07"}, "contents": [{"role": "system", "content": ""}, {"role": "用户", "content": ""}, {"role": "assistant", "content": ""}]})" "\n");
}

void TestNewConversation::line_bytes()
{
    QFETCH(QString, messages_key);
    QFETCH(QStringList, role_dict);
    QFETCH(QByteArray, expected);
    RoleConfig roles;
    if (!role_dict.isEmpty()) {
        RoleDict dict;
        // Steps over pairs: six entries give i = 0, 2 and 4. The test on i + 1 keeps the read of
        // the second half inside the list.
        for (int i = 0; i + 1 < role_dict.size(); i += 2) {
            dict.emplace_back(role_dict[i].toStdString(), role_dict[i + 1].toStdString());
        }
        // Categories left out keep no names, so their word is used.
        roles = RoleConfig::from_dict(dict);
    }
    // The timestamp is passed in as fixed text, so the expected bytes do not depend on the clock.
    const std::string line = new_conversation_line(messages_key.toStdString(), roles, "2026-03-04T05:06:07");
    QCOMPARE(QByteArray::fromStdString(line), expected);
}

void TestNewConversation::timestamp_form_data()
{
    QTest::addColumn<int>("msec");
    QTest::addColumn<QString>("expected");
    QTest::newRow("whole second") << 0 << "2026-12-16T14:03:09";
    QTest::newRow("fraction") << 250 << "2026-12-16T14:03:09.250000";
    // 7 ms must become .007000: the fraction has six digits and keeps its leading zeros, while a
    // whole second has no fraction at all.
    QTest::newRow("small fraction") << 7 << "2026-12-16T14:03:09.007000";
}

void TestNewConversation::timestamp_form()
{
    QFETCH(int, msec);
    QFETCH(QString, expected);
    // The expected text repeats this local wall-clock time without a zone suffix, so a conversion
    // to UTC would fail wherever local time differs from it.
    const QDateTime when(QDate(2026, 12, 16), QTime(14, 3, 9, msec), Qt::LocalTime);
    QCOMPARE(QString::fromStdString(insertion_timestamp(when)), expected);
}

QTEST_GUILESS_MAIN(TestNewConversation)
#include "tst_new_conversation.moc"
