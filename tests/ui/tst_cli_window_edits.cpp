// The chat view's edits and `kestrune-cli edit` on the same line give the same line:
// both read it with the dataset's roles (a ShareGPT file's `human` is a user) and
// count the same turns. Run on ShareGPT lines as public datasets hold them: plain with
// Chinese text, a system message first, and tool speakers.

#include "cli_runner.h"
#include "window_test_support.h"

#include "json/json_reader.h"
#include "shell/main_window.h"
#include "viewer/conversation_bridge.h"
#include "viewer/conversation_viewer.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace kestrune;
using namespace kestrune_test;

// Declared before the raw string literals below, which the meta-object compiler
// misreads.
class TestCliWindowEdits : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void same_edit_same_line_data();
    void same_edit_same_line();
};

namespace {

// Ten questions and answers in Chinese, as ShareGPT dumps hold them.
QByteArray plain_line()
{
    QByteArray messages;
    for (int i = 0; i < 10; ++i) {
        messages += (i > 0 ? ", " : "") + QByteArray(R"({"from": "human", "value": "问题)") + QByteArray::number(i)
                    + R"(：数据集怎么清洗？"}, {"from": "gpt", "value": "回答)" + QByteArray::number(i) + R"(：先去重。"})";
    }
    return R"({"id": "sg-1", "conversations": [)" + messages + "]}";
}

const QByteArray kSystemFirst =
    R"({"conversations": [{"from": "system", "value": "You are terse."}, {"from": "human", "value": "Hi"}, )"
    R"({"from": "gpt", "value": "Hello"}, {"from": "human", "value": "Bye"}, {"from": "gpt", "value": "Bye 👋"}], "source": "sharegpt"})";

const QByteArray kToolSpeakers =
    R"({"conversations": [{"from": "human", "value": "Sum 1 and 2"}, )"
    R"({"from": "function_call", "value": "{\"name\": \"sum\", \"arguments\": {\"a\": 1, \"b\": 2}}"}, )"
    R"({"from": "observation", "value": "3"}, {"from": "gpt", "value": "It is 3."}, )"
    R"({"from": "human", "value": "Thanks"}, {"from": "gpt", "value": "You're welcome."}]})";

int message_count(const std::string& line)
{
    const std::optional<json::Value> value = json::try_parse(line);
    return value ? static_cast<int>(value->find("conversations")->as_array().size()) : -1;
}

}  // namespace

void TestCliWindowEdits::same_edit_same_line_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("text");
    // Messages left by the edit (-1: the edit is refused).
    QTest::addColumn<int>("messages");

    const struct {
        const char* name;
        QByteArray line;
        int count;
    } lines[] = {{"plain", plain_line(), 20}, {"system first", kSystemFirst, 5}, {"tool speakers", kToolSpeakers, 6}};
    for (const auto& l : lines) {
        const bool system = l.line == kSystemFirst;
        const bool tools = l.line == kToolSpeakers;
        // The first turn: a question and its answer, the system message alone, or the
        // question, the call, its result and the answer.
        QTest::addRow("%s, delete turn 0", l.name) << l.line << "delete-turn" << 0 << QString()
                                                   << l.count - (tools ? 4 : system ? 1 : 2);
        QTest::addRow("%s, delete turn 1", l.name) << l.line << "delete-turn" << 1 << QString() << l.count - 2;
        QTest::addRow("%s, add turn 1", l.name) << l.line << "add-turn" << 1 << QString() << l.count + 2;
        QTest::addRow("%s, add system 0", l.name) << l.line << "add-system" << 0 << QString() << l.count + 1;
        QTest::addRow("%s, set text", l.name) << l.line << "set-text" << (system ? 2 : 3)
                                              << QStringLiteral("新的回答 ✅") << l.count;
        QTest::addRow("%s, delete message 0", l.name) << l.line << "delete-message" << 0 << QString()
                                                      << (system ? l.count - 1 : -1);
    }
}

void TestCliWindowEdits::same_edit_same_line()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, operation);
    QFETCH(int, index);
    QFETCH(QString, text);
    QFETCH(int, messages);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sharegpt.jsonl"));
    const QByteArray bytes = line + "\n" + kSystemFirst + "\n";
    write_file(path, bytes);

    QStringList args{QStringLiteral("edit"), path, QStringLiteral("0"), QStringLiteral("--") + operation,
                     QString::number(index)};
    if (operation == QStringLiteral("set-text")) {
        args << text;
    }
    const CliRun cli = run_cli(args);

    MainWindow window;
    window.load_file(path);
    wait_loaded(window);
    window.show_conversation(0);
    ConversationViewer* viewer = window.conversation_viewer;
    const std::optional<std::string> before = viewer->get_raw_line();
    QVERIFY(before.has_value());
    {
        ModalResponder responder(QMessageBox::Yes);
        ConversationBridge* bridge = viewer->bridge;
        if (operation == QStringLiteral("delete-turn")) {
            bridge->delete_turn(index);
        } else if (operation == QStringLiteral("delete-message")) {
            bridge->delete_message(index);
        } else if (operation == QStringLiteral("add-turn")) {
            bridge->add_turn(index);
        } else if (operation == QStringLiteral("add-system")) {
            bridge->add_system(index);
        } else {
            bridge->on_inline_save(index, text);
        }
        QTest::qWait(50);
    }
    const std::string after = viewer->get_raw_line().value_or(std::string());

    if (messages < 0) {
        QCOMPARE(cli.exit_code, 1);
        QCOMPARE(after, *before);
        return;
    }
    QVERIFY2(cli.exit_code == 0, cli.err.constData());
    QCOMPARE(message_count(after), messages);
    QCOMPARE(QString::fromStdString(after), QString::fromUtf8(cli.out.trimmed()));
    // Neither wrote the file.
    QCOMPARE(read_all(path), bytes);
}

KESTRUNE_UI_TEST_MAIN(TestCliWindowEdits)
#include "tst_cli_window_edits.moc"
