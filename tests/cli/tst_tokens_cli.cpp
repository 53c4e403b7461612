// kestrune-cli tokens prints the counts of the core's counting rule: per line for the
// whole file, per message for one line, with either encoding, and refuses what it
// cannot count.

#include "cli_runner.h"
#include "json/json_reader.h"
#include "model/conversation_model.h"
#include "tokens/conversation_tokens.h"
#include "tokens/encoding_files.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace kestrune;

namespace {

// Non-blank lines, as the command numbers them.
const QList<QByteArray> kLines = {
    R"({"messages": [{"role": "user", "content": "How many tokens is this?"}, {"role": "assistant", "content": "A few: 東京 👋🏽"}]})",
    R"(not json)",
    R"({"contents": [{"role": "model", "parts": [{"text": "thinking", "thought": true}, {"function_call": {"name": "f", "args": {"x": 1}}}]}]})",
};

// The line must parse as a conversation, as the result is dereferenced unchecked; every_line never
// passes it the line that is not JSON.
std::size_t core_count(const QByteArray& line, const char* encoding)
{
    const std::optional<Conversation> conversation = Conversation::from_json(line.toStdString(), 0);
    return tokens::count_conversation_tokens(*conversation, *tokens::load_encoding(encoding));
}

}  // namespace

class TestTokensCli : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void every_line_data();
    void every_line();
    void one_line_per_message();
    void refused_data();
    void refused();

private:
    // Must outlive every run of the command, since the folder and data.jsonl go when it is
    // destroyed.
    QTemporaryDir dir_;
    QString path_;
};

void TestTokensCli::initTestCase()
{
    QVERIFY(dir_.isValid());
    path_ = dir_.filePath(QStringLiteral("data.jsonl"));
    QFile file(path_);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // A blank line between them is not numbered.
    file.write(kLines[0] + "\n\n" + kLines[1] + "\n" + kLines[2] + "\n");
}

void TestTokensCli::every_line_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("encoding");
    QTest::newRow("default") << QStringList{} << "o200k_base";
    QTest::newRow("cl100k_base") << QStringList{"--encoding", "cl100k_base"} << "cl100k_base";
}

void TestTokensCli::every_line()
{
    QFETCH(QStringList, options);
    QFETCH(QString, encoding);
    const CliRun run = run_cli(QStringList{"tokens", path_} + options);
    QCOMPARE(run.exit_code, 0);
    // Trimming first drops the final newline; otherwise split would add an empty fourth piece to
    // the three rows.
    const QList<QByteArray> out = run.out.trimmed().split('\n');
    // Also keeps kLines[i] in range in the loop below.
    QCOMPARE(out.size(), kLines.size());
    for (qsizetype i = 0; i < out.size(); ++i) {
        const std::optional<json::Value> row = json::try_parse(out[i].toStdString());
        QVERIFY(row && row->is_object());
        // Indexes skip the blank line: "not json" is the third line of the file but must be
        // printed with index 1.
        QCOMPARE(row->find("line_index")->as_integer(), i);
        QCOMPARE(QString::fromStdString(row->find("encoding")->as_string()), encoding);
        const json::Value* count = row->find("tokens");
        // A line that cannot be counted still gets its row, with null for the count, so it cannot
        // be mistaken for a conversation of zero tokens.
        if (i == 1) {
            QVERIFY(count->is_null());
        } else {
            QCOMPARE(std::size_t(count->as_integer()), core_count(kLines[i], encoding.toLatin1().constData()));
        }
    }
}

void TestTokensCli::one_line_per_message()
{
    // With a line index the command prints one object for that line, so the whole output is parsed
    // as a single value.
    const CliRun run = run_cli({"tokens", path_, "0", "--encoding", "cl100k_base"});
    QCOMPARE(run.exit_code, 0);
    const std::optional<json::Value> row = json::try_parse(run.out.trimmed().toStdString());
    QVERIFY(row && row->is_object());
    const std::optional<Conversation> conversation = Conversation::from_json(kLines[0].toStdString(), 0);
    const std::vector<std::size_t> expected =
        tokens::count_message_tokens(*conversation, *tokens::load_encoding("cl100k_base"));
    std::vector<std::size_t> printed;
    // The entries are bare numbers in message order, converted to the core's type so that the two
    // vectors can be compared directly.
    for (const json::Value& count : row->find("messages")->as_array()) {
        printed.push_back(std::size_t(count.as_integer()));
    }
    QCOMPARE(printed, expected);
    // The line has a user and an assistant message, so expected has two entries. The total must be
    // exactly their sum, with nothing added for the conversation as a whole.
    QCOMPARE(std::size_t(row->find("tokens")->as_integer()), expected[0] + expected[1]);
}

void TestTokensCli::refused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("said");
    QTest::newRow("unknown encoding") << QStringList{"--encoding", "p50k_base"} << QByteArray("unknown encoding");
    // The three non-blank lines have indexes 0 to 2, so 3 is the first one out of range. The file
    // has four lines with the blank one, so a command that numbered blanks would wrongly accept
    // it.
    QTest::newRow("line past the end") << QStringList{"3"} << QByteArray("out of range");
    QTest::newRow("two lines") << QStringList{"0", "1"} << QByteArray("usage");
}

void TestTokensCli::refused()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, said);
    // The path goes in front of each row's arguments, so a bare number lands where the line index
    // belongs.
    const CliRun run = run_cli(QStringList{"tokens", path_} + arguments);
    QCOMPARE(run.exit_code, 2);
    QVERIFY2(run.err.contains(said), run.err.constData());
    // Errors go to stderr alone, so a caller that reads stdout never gets part of a result.
    QVERIFY(run.out.isEmpty());
}

QTEST_GUILESS_MAIN(TestTokensCli)
#include "tst_tokens_cli.moc"
