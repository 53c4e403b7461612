// Compressed datasets in the window: the folder pane lists them, a conversation is
// shown and its edit saved into the compressed file in its own format, and a damaged
// file shows the lines before the damage, says where it stopped and is never written.

#include "window_test_support.h"

#include "files/file_cache.h"
#include "shell/file_browser.h"
#include "shell/main_window.h"
#include "viewer/conversation_viewer.h"

#include <QFileSystemModel>
#include <QProcess>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

using namespace kestrune;
using namespace kestrune_test;

class TestCompressedWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs before every data row, so no row starts with settings or cached indexes kept in the
    // private home by the one before.
    void init() { wipe_private_home(); }
    void folder_pane_lists_compressed_files();
    void edit_saved_in_the_files_format_data();
    void edit_saved_in_the_files_format();
    void damaged_file_is_shown_and_never_written();
};

namespace {

// `tool` ("zstd" or "gzip") run on `input`; what it printed.
QByteArray run_tool(const QString& tool, const QStringList& args, const QByteArray& input)
{
    // Gives an empty array if the tool does not start, exits with an error or takes longer than a
    // minute.
    QProcess process;
    process.start(tool, args);
    process.write(input);
    // The tool reads standard input to its end, so without this it would wait for more and never
    // finish.
    process.closeWriteChannel();
    return process.waitForFinished(60000) && process.exitCode() == 0 ? process.readAllStandardOutput() : QByteArray();
}

QByteArray example(const QString& name)
{
    return read_all(QStringLiteral(KESTRUNE_SOURCE_DIR "/examples/") + name);
}

}  // namespace

void TestCompressedWindow::folder_pane_lists_compressed_files()
{
    QTemporaryDir dir;
    const QByteArray plain = example(QStringLiteral("basic_chat.jsonl"));
    // All seven files get the same uncompressed bytes, so only the names can decide which five are
    // listed: notes.txt and f.tar.gz must stay out.
    for (const QString name : {QStringLiteral("a.jsonl"), QStringLiteral("b.ndjson"), QStringLiteral("c.jsonl.zst"),
                               QStringLiteral("d.jsonl.gz"), QStringLiteral("e.ndjson.zst"), QStringLiteral("notes.txt"),
                               QStringLiteral("f.tar.gz")}) {
        write_file(dir.filePath(name), plain);
    }
    MainWindow window;
    window.file_browser->set_root_folder(dir.path());
    QStringList listed;
    // QFileSystemModel fills in the background, so the lambda is run again on each try. It clears
    // the list every time, as names from an earlier try would otherwise count twice, and sorts it
    // so that the comparison does not depend on the model's order.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const QModelIndex root = window.file_browser->model->index(dir.path());
            listed.clear();
            for (int row = 0; row < window.file_browser->model->rowCount(root); ++row) {
                listed << window.file_browser->model->index(row, 0, root).data().toString();
            }
            listed.sort();
            return listed.size() == 5;
        }(),
        10000);
    QCOMPARE(listed, (QStringList{"a.jsonl", "b.ndjson", "c.jsonl.zst", "d.jsonl.gz", "e.ndjson.zst"}));
}

void TestCompressedWindow::edit_saved_in_the_files_format_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("name");
    QTest::newRow("zstd") << "zstd" << "tool_use.jsonl.zst";
    QTest::newRow("gzip") << "gzip" << "tool_use.jsonl.gz";
    // Known by its content, whatever its name says.
    QTest::newRow("gzip named .jsonl") << "gzip" << "tool_use.jsonl";
}

void TestCompressedWindow::edit_saved_in_the_files_format()
{
    QFETCH(QString, tool);
    QFETCH(QString, name);
    QTemporaryDir dir;
    const QByteArray plain = example(QStringLiteral("tool_use.jsonl"));
    const QString path = dir.filePath(name);
    // With -c the tool writes to standard output, and -q keeps it quiet.
    write_file(path, run_tool(tool, {"-c", "-q"}, plain));

    MainWindow window;
    window.load_file(path);
    wait_loaded(window);
    QCOMPARE(window.current_index->line_count(), static_cast<qint64>(plain.count('\n')));
    // Conversations are numbered from 0, so 2 is the third line, the same as split('\n').at(2).
    window.show_conversation(2);
    const std::optional<std::string> shown = window.conversation_viewer->get_raw_line();
    QVERIFY(shown.has_value());
    QCOMPARE(QByteArray::fromStdString(*shown), plain.split('\n').at(2));

    const QString edited = QStringLiteral(R"({"messages": [{"role": "user", "content": "改过了 ✅"}]})");
    start_editing(window, 2, edited);
    // The save may still be running when this returns true, so the test waits for the viewer to
    // stop being dirty before it reads the file.
    QVERIFY(window.on_save_clicked());
    QTRY_VERIFY(!window.conversation_viewer->is_dirty());

    // Splitting and joining on the same character keeps the final line break, because split()
    // leaves an empty last element for it.
    QList<QByteArray> expected = plain.split('\n');
    expected[2] = edited.toUtf8();
    const QByteArray written = read_all(path);
    // The first two bytes show the format, and they are compared with those of a fresh run of the
    // same tool. In the "gzip named .jsonl" row this proves that the save followed the content and
    // not the name.
    QCOMPARE(written.left(2), run_tool(tool, {"-c", "-q"}, "x").left(2));
    // Unpacked with the outside tool, so the check does not rest on the application's own reader.
    QCOMPARE(run_tool(tool, {"-d", "-c", "-q"}, written), expected.join('\n'));
    // The other lines read as before from the new copy.
    window.show_conversation(3);
    QCOMPARE(QByteArray::fromStdString(window.conversation_viewer->get_raw_line().value_or("")), plain.split('\n').at(3));
}

void TestCompressedWindow::damaged_file_is_shown_and_never_written()
{
    QTemporaryDir dir;
    QByteArray plain;
    for (int i = 0; i < 6000; ++i) {
        plain += chat_line(i, 2);
    }
    QByteArray packed = run_tool(QStringLiteral("zstd"), {"-c", "-q"}, plain);
    // Multiplying first matters, since 2 / 3 alone is 0 in integers. A file of 900 bytes is cut to
    // 600, which breaks the compressed stream partway.
    packed.truncate(packed.size() * 2 / 3);
    const QString path = dir.filePath(QStringLiteral("cut.jsonl.zst"));
    write_file(path, packed);

    MainWindow window;
    window.load_file(path);
    wait_loaded(window);
    const qint64 shown = window.current_index->line_count();
    // Some lines must survive and some must be lost, or the cut would not have tested a partial
    // read.
    QVERIFY2(shown > 100 && shown < 6000, qPrintable(QString::number(shown)));
    QVERIFY(window.statusBar()->currentMessage().contains(QStringLiteral("at byte")));
    // No ModalResponder exists yet, so the message box is looked for among the visible top-level
    // windows and closed by hand. The "told ||" keeps a match when a later box says something
    // else.
    bool told = false;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box != nullptr && box->isVisible()) {
            told = told || (box->text().contains(QStringLiteral("at byte")) && box->text().contains(QStringLiteral("read-only")));
            box->close();
        }
    }
    QVERIFY(told);

    start_editing(window, 1, QStringLiteral(R"({"messages": []})"));
    {
        ModalResponder responder;
        // The refusal shows twice: as the false result, and as a box that may come a little later,
        // hence the wait.
        QVERIFY(!window.on_save_clicked());
        QTRY_VERIFY(!responder.seen.isEmpty());
        QVERIFY(responder.seen.first().text.contains(QStringLiteral("damaged")));
    }
    // The edit stays in the editor, the file as it was.
    QVERIFY(window.conversation_viewer->is_dirty());
    QCOMPARE(read_all(path), packed);
    window.conversation_viewer->commit_dirty();
}

KESTRUNE_UI_TEST_MAIN(TestCompressedWindow)
#include "tst_compressed_window.moc"
