// Saving the viewer's line into the dataset from the main window (progress and Cancel,
// failures that leave the file and the edits intact, the one-line re-check, the table
// and disk cache refreshed without a rescan) and writing datasets with Save As and the
// two exports.

#include "ui_test_support.h"

#include "files/file_cache.h"
#include "files/platform_utils.h"
#include "shell/main_window.h"
#include "table/conversation_table.h"
#include "table/conversation_table_model.h"
#include "viewer/conversation_viewer.h"

#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTabBar>

#include <csignal>

#include <sys/resource.h>

using namespace kestrune;
using namespace kestrune_test;

namespace {

// Records whether a progress dialog was shown while it lives, and presses its Cancel
// as it shows when asked to (a save of a small file can end before a poll would see it).
class ProgressShownWatch : public QObject {
public:
    // A filter on the application object sees the events of the widgets too, so the watch needs no
    // pointer to a dialog that does not exist yet. It has to be constructed before the save
    // starts; Qt drops the filter when the watch is destroyed.
    explicit ProgressShownWatch(bool cancel) : _cancel(cancel) { QApplication::instance()->installEventFilter(this); }
    bool seen = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (auto* progress = qobject_cast<QProgressDialog*>(watched); progress != nullptr && event->type() == QEvent::Show) {
            seen = true;
            if (_cancel) {
                progress->cancel();
            }
        }
        // Returning false passes the event on, so the dialog still handles its own Show event
        // after being noted or cancelled.
        return false;
    }

private:
    bool _cancel;
};

void wait_loaded(MainWindow& window)
{
    // The macro runs the event loop between its checks, so a scan that reports back through events
    // can finish while the test waits.
    QTRY_VERIFY_WITH_TIMEOUT(!window.is_scanning(), 30000);
}

// Returns the lines without their line breaks. A closing newline leaves an empty last piece after
// the split, which is dropped: "a\nb\n" gives "a" and "b". Only one such piece goes, so a real
// blank line before the end still counts. An empty file and one that cannot be opened both give an
// empty list.
QList<QByteArray> file_lines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QList<QByteArray> lines = file.readAll().split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }
    return lines;
}

QByteArray read_all(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Puts `text` into the viewer's raw editor as if typed over the whole line.
void type_line(ConversationViewer* viewer, const QString& text)
{
    viewer->view_tab_bar->setCurrentIndex(ConversationViewer::VIEW_TEXT);
    // The tab and the radio button are switched first, so the text lands in the editor that is in
    // use. Inserting over the selection counts as an ordinary edit, whereas setPlainText() would
    // reset the document's modified flag and undo history.
    viewer->raw_radio->click();
    viewer->raw_editor->selectAll();
    viewer->raw_editor->insertPlainText(text);
}

// Runs `body` with the file size limit set to `bytes` (writes beyond fail with EFBIG).
template <typename F>
void with_file_size_limit(rlim_t bytes, F&& body)
{
    rlimit old_limit{};
    QVERIFY(getrlimit(RLIMIT_FSIZE, &old_limit) == 0);
    // The default action of SIGXFSZ ends the process. Ignoring it before the limit is lowered
    // turns an oversized write into a plain error that the code under test can handle.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_limit;
    // Only the soft limit changes. The hard limit stays as it was, so the process may raise the
    // soft one again afterwards. The limit holds for every file the process writes while the body
    // runs, so the body should contain just the save.
    limit.rlim_cur = bytes;
    QVERIFY(setrlimit(RLIMIT_FSIZE, &limit) == 0);
    body();
    // The limit is lifted before the old signal handler returns, so there is no moment with a low
    // limit and a fatal signal.
    QVERIFY(setrlimit(RLIMIT_FSIZE, &old_limit) == 0);
    std::signal(SIGXFSZ, old_handler);
}

}  // namespace

// Each test writes a small dataset, opens it in a real main window and drives the window's own
// actions. The results are then judged mainly by reading the files back from disk, not just by
// what the window reports.
class TestSaveExport : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void save_writes_the_line_and_refreshes_without_rescan();
    void save_failure_keeps_file_and_edits_data();
    void save_failure_keeps_file_and_edits();
    void progress_dialog_only_for_big_files_data();
    void progress_dialog_only_for_big_files();
    void invalid_line_is_rechecked_after_save();
    void broken_pretty_text_is_not_saved();
    void dataset_actions_follow_file_and_ticks();
    void export_writes_chosen_lines_and_opens_them_data();
    void export_writes_chosen_lines_and_opens_them();
    void overwrite_needs_yes();
    void save_as_onto_the_open_file_is_refused();

private:
    QString dataset(const QString& name, int lines, const QByteArray& extra = QByteArray());
    QTemporaryDir _dir;
};

void TestSaveExport::initTestCase()
{
    // When this check fails, Qt Test runs none of the test functions, so they can rely on the
    // folder being there.
    QVERIFY(_dir.isValid());
}

// Runs before each test function and before each data row, so no row inherits settings or cached
// files from the one before. The folder setting is written after the wipe so that it is in place
// when a window opens.
void TestSaveExport::init()
{
    wipe_private_home();
    get_settings()->setValue(QStringLiteral("last_folder"), _dir.path());
}

// Joins the lines with nothing between them, since each chat_line() brings its own line break. The
// extra text goes to every line; callers pass a JSON member with its leading comma, such as a
// "pad" field to make the file bigger.
QString TestSaveExport::dataset(const QString& name, int lines, const QByteArray& extra)
{
    QByteArray bytes;
    for (int i = 0; i < lines; ++i) {
        bytes += chat_line(i, 1, extra);
    }
    const QString path = _dir.filePath(name);
    write_file(path, bytes);
    return path;
}

void TestSaveExport::save_writes_the_line_and_refreshes_without_rescan()
{
    const QString path = dataset(QStringLiteral("save.jsonl"), 5);
    const QList<QByteArray> before = file_lines(path);
    // Multi-byte characters and escaped quotes make any re-encoding of the line visible in the
    // byte comparison below.
    const QByteArray edited = R"({"id":"c2","messages":[{"role":"user","content":"新しい質問 😀"},{"role":"assistant","content":"{\"answer\": 42}"}]})";
    {
        // The inner scope destroys this window before the second one opens the same file, so the
        // second cannot borrow its state.
        MainWindow window;
        window.load_file(path);
        wait_loaded(window);
        window.show_conversation(2);
        type_line(window.conversation_viewer, QString::fromUtf8(edited));
        QVERIFY(window.conversation_viewer->is_dirty());
        QVERIFY(window.save_action->isEnabled());
        QVERIFY(window.windowTitle().endsWith(QStringLiteral(" [Modified]")));

        QVERIFY(window.on_save_clicked());
        // The file is read right after the call, without waiting: a true result means the save has
        // already finished.
        const QList<QByteArray> after = file_lines(path);
        QCOMPARE(after.size(), before.size());
        for (int i = 0; i < after.size(); ++i) {
            QCOMPARE(after[i], i == 2 ? edited : before[i]);
        }
        QVERIFY(!window.conversation_viewer->is_dirty());
        QVERIFY(!window.save_action->isEnabled());
        QVERIFY(!window.windowTitle().endsWith(QStringLiteral(" [Modified]")));
        QCOMPARE(window.conversation_viewer->get_raw_line().value_or(std::string()), edited.toStdString());
        // The table reads the new line (its row summary was dropped).
        ConversationTableModel* model = window.conversation_table->model();
        // The preview column is looked up by name, so the test does not depend on its position.
        // The search starts at 1 because column 0 holds the check boxes, and -1 remains if the
        // name is not found.
        int preview_column = -1;
        for (int c = 1; c < model->columnCount(); ++c) {
            if (model->column_name(c) == PREVIEW_COLUMN) {
                preview_column = c;
            }
        }
        QVERIFY(preview_column > 0);
        QTRY_VERIFY(model->data(model->index(2, preview_column)).toString().contains(QStringLiteral("新しい質問")));
    }
    // A new window takes the file from the disk cache: no scan, and the new line.
    MainWindow again;
    again.load_file(path);
    // There is deliberately no wait_loaded() here: a scan still running after load_file() would
    // mean the cache entry was not used.
    QVERIFY(!again.is_scanning());
    QVERIFY(again.current_index);
    QCOMPARE(again.current_index->read_raw_line(2).value_or(std::string()), edited.toStdString());
    QCOMPARE(again.current_index->read_raw_line(3).value_or(std::string()), before[3].toStdString());
}

void TestSaveExport::save_failure_keeps_file_and_edits_data()
{
    QTest::addColumn<bool>("cancel");
    // A lowered file size limit stands in for the full disk, so the write fails without filling a
    // real one.
    QTest::newRow("disk full") << false;
    QTest::newRow("cancel in the progress dialog") << true;
}

void TestSaveExport::save_failure_keeps_file_and_edits()
{
    QFETCH(bool, cancel);
    // Above 1 MiB so that the progress dialog (and its Cancel) is there.
    const QString path = dataset(QStringLiteral("full.jsonl"), 12000, ",\"pad\":\"" + QByteArray(120, 'p') + "\"");
    const QByteArray before = read_all(path);
    // The padding alone gives 12000 * 120 = 1,440,000 bytes, well over the 1,048,576 at which the
    // dialog is expected.
    QVERIFY(before.size() > 1048576);
    MainWindow window;
    window.load_file(path);
    wait_loaded(window);
    window.show_conversation(7);
    // Markup, a template placeholder and backticks have to come back from the editor exactly as
    // typed.
    const QString edited = QStringLiteral(R"({"messages":[{"role":"user","content":"<script>alert(1)</script> ${x} `y`"}]})");
    type_line(window.conversation_viewer, edited);

    // A save that fails or ends at once can open and close its progress dialog between
    // two polls of the responder, so the showing itself is watched.
    ProgressShownWatch progress_shown(cancel);
    ModalResponder responder(QMessageBox::Ok);
    // Starts as true so that the check below also fails if the save is never called, for example
    // when the size limit cannot be set.
    bool saved = true;
    if (cancel) {
        saved = window.on_save_clicked();
    } else {
        // Half the dataset's size lets a write begin and then fail partway, which is the case
        // where a half-written file could replace the good one.
        with_file_size_limit(before.size() / 2, [&] { saved = window.on_save_clicked(); });
    }
    QVERIFY(!saved);
    QVERIFY(progress_shown.seen);
    // The message says why, and that nothing is lost.
    QTRY_VERIFY(std::any_of(responder.seen.begin(), responder.seen.end(), [cancel](const auto& seen) {
        return seen.title == QStringLiteral("Save Failed")
               && seen.text.startsWith(cancel ? QStringLiteral("The save was cancelled.")
                                              : QStringLiteral("Could not save conversation"))
               && seen.text.endsWith(QStringLiteral("The file is unchanged and your edit is kept."));
    }));
    QVERIFY(read_all(path) == before);
    // The edit has to survive in three places: the dirty flag, the line the viewer would save next
    // and the text in the editor.
    QVERIFY(window.conversation_viewer->is_dirty());
    QCOMPARE(window.conversation_viewer->get_raw_line().value_or(std::string()), edited.toStdString());
    QCOMPARE(window.conversation_viewer->raw_editor->toPlainText(), edited);
    // The flag has to be down again on the failure path as well as after a successful save.
    QVERIFY(!window._is_saving);
}

void TestSaveExport::progress_dialog_only_for_big_files_data()
{
    QTest::addColumn<int>("lines");
    QTest::addColumn<bool>("dialog");
    QTest::newRow("small file") << 20 << false;
    // Both rows use the same padding, so only the number of lines decides on which side of the
    // limit the file falls.
    QTest::newRow("above 1 MiB") << 12000 << true;
}

void TestSaveExport::progress_dialog_only_for_big_files()
{
    QFETCH(int, lines);
    QFETCH(bool, dialog);
    const QString path = dataset(QStringLiteral("progress.jsonl"), lines, ",\"pad\":\"" + QByteArray(120, 'p') + "\"");
    MainWindow window;
    window.load_file(path);
    wait_loaded(window);
    window.show_conversation(1);
    type_line(window.conversation_viewer, QStringLiteral(R"({"messages":[]})"));
    ModalResponder responder;
    QString label;
    // The label is copied while the dialog is up, because it may be gone once the save returns. It
    // stays empty if no progress dialog appears, which is what the comparison below relies on.
    responder.on_dialog = [&label](QDialog* shown) {
        if (auto* progress = qobject_cast<QProgressDialog*>(shown)) {
            label = progress->labelText();
        }
    };
    QVERIFY(window.on_save_clicked());
    QCOMPARE(!label.isEmpty(), dialog);
    if (dialog) {
        QCOMPARE(label, QStringLiteral("Saving conversation to dataset..."));
    }
    QCOMPARE(file_lines(path).at(1), QByteArray(R"({"messages":[]})"));
}

void TestSaveExport::invalid_line_is_rechecked_after_save()
{
    const QString path = dataset(QStringLiteral("recheck.jsonl"), 4);
    MainWindow window;
    window.load_file(path);
    wait_loaded(window);
    window.show_conversation(1);
    type_line(window.conversation_viewer, QStringLiteral(R"({"messages": [)"));
    // The raw editor may save a line that is not valid JSON. The save succeeds, and the problem is
    // reported by the validators afterwards.
    QVERIFY(window.on_save_clicked());
    auto failing = window.current_index->validation_registry.get_failing_validators(1);
    QVERIFY(std::find(failing.begin(), failing.end(), "json_validity") != failing.end());
    // A line that cannot be parsed has no chat to show, so the tab is disabled and the banner
    // appears instead.
    QVERIFY(!window.conversation_viewer->view_tab_bar->isTabEnabled(ConversationViewer::VIEW_CHAT));
    // The test never shows the window, so isVisible() would be false in any case. isVisibleTo()
    // asks whether the banner would be visible if the viewer were.
    QVERIFY(window.conversation_viewer->validation_banner->isVisibleTo(window.conversation_viewer));

    // Trimming removes the line break of chat_line(), so the editor gets exactly one line. The
    // second save has to undo each effect of the first: the failing entry and the disabled tab.
    type_line(window.conversation_viewer, QString::fromUtf8(chat_line(1).trimmed()));
    QVERIFY(window.on_save_clicked());
    failing = window.current_index->validation_registry.get_failing_validators(1);
    QVERIFY(std::find(failing.begin(), failing.end(), "json_validity") == failing.end());
    QVERIFY(window.conversation_viewer->view_tab_bar->isTabEnabled(ConversationViewer::VIEW_CHAT));
}

void TestSaveExport::broken_pretty_text_is_not_saved()
{
    const QString path = dataset(QStringLiteral("pretty.jsonl"), 3);
    const QByteArray before = read_all(path);
    MainWindow window;
    window.load_file(path);
    wait_loaded(window);
    window.show_conversation(1);
    ConversationViewer* viewer = window.conversation_viewer;
    viewer->view_tab_bar->setCurrentIndex(ConversationViewer::VIEW_TEXT);
    viewer->pretty_radio->click();
    QTextCursor cursor = viewer->pretty_editor->textCursor();
    cursor.movePosition(QTextCursor::End);
    // textCursor() returns a copy, so moving it does nothing until it is set back on the editor.
    viewer->pretty_editor->setTextCursor(cursor);
    // Text after the closing brace of the object makes the whole document invalid JSON.
    viewer->pretty_editor->insertPlainText(QStringLiteral(",{"));
    QVERIFY(viewer->is_dirty());
    ModalResponder responder;
    // Unlike the raw editor, the Pretty editor has to be parsed before it can become one line
    // again. Broken text therefore stops the save before the file is touched, with a single
    // message and the edit still pending.
    QVERIFY(!window.on_save_clicked());
    QCOMPARE(responder.seen.size(), qsizetype(1));
    QCOMPARE(responder.seen.first().title, QStringLiteral("Save Failed"));
    QVERIFY(responder.seen.first().text.startsWith(QStringLiteral("The JSON syntax in the Pretty editor is currently broken:")));
    QCOMPARE(read_all(path), before);
    QVERIFY(viewer->is_dirty());
}

void TestSaveExport::dataset_actions_follow_file_and_ticks()
{
    MainWindow window;
    QVERIFY(!window.save_as_action->isEnabled());
    QVERIFY(!window.export_filtered_action->isEnabled());
    QVERIFY(!window.export_selection_action->isEnabled());
    window.load_file(dataset(QStringLiteral("actions.jsonl"), 3));
    wait_loaded(window);
    QVERIFY(window.save_as_action->isEnabled());
    QVERIFY(window.export_filtered_action->isEnabled());
    // Save As and the filtered export need only a loaded file, while the selection export also
    // needs at least one tick.
    QVERIFY(!window.export_selection_action->isEnabled());
    ConversationTableModel* model = window.conversation_table->model();
    // Ticks go through column 0 with the check state role, as a click in the table would. The
    // action has to follow at once, since no events are processed before the next check.
    QVERIFY(model->setData(model->index(1, 0), Qt::Checked, Qt::CheckStateRole));
    QVERIFY(window.export_selection_action->isEnabled());
    QVERIFY(model->setData(model->index(1, 0), Qt::Unchecked, Qt::CheckStateRole));
    QVERIFY(!window.export_selection_action->isEnabled());
}

void TestSaveExport::export_writes_chosen_lines_and_opens_them_data()
{
    QTest::addColumn<QList<qint64>>("indices");
    QTest::addColumn<QList<int>>("expected");
    // An empty list stands for "no choice" here and becomes std::nullopt below, which writes every
    // line.
    QTest::newRow("all lines") << QList<qint64>() << QList<int>{0, 1, 2, 3, 4};
    QTest::newRow("some lines in order") << QList<qint64>{1, 3} << QList<int>{1, 3};
}

void TestSaveExport::export_writes_chosen_lines_and_opens_them()
{
    QFETCH(QList<qint64>, indices);
    QFETCH(QList<int>, expected);
    const QString path = dataset(QStringLiteral("source.jsonl"), 5);
    const QByteArray source_bytes = read_all(path);
    const QList<QByteArray> source = file_lines(path);
    // A fresh folder for each row means the target never exists beforehand, so no overwrite
    // question appears.
    QTemporaryDir out_dir;
    const QString target = out_dir.filePath(QStringLiteral("out.jsonl"));
    MainWindow window;
    window.load_file(path);
    wait_loaded(window);
    std::optional<std::vector<std::int64_t>> chosen;
    if (!indices.isEmpty()) {
        chosen = std::vector<std::int64_t>(indices.begin(), indices.end());
    }
    window.perform_save_as(target, chosen);
    // The window opens the written file in place of the source, so a second load has to finish
    // before the title and the line count are checked.
    wait_loaded(window);
    QList<QByteArray> wanted;
    for (const int i : expected) {
        wanted.append(source[i]);
    }
    QCOMPARE(file_lines(target), wanted);
    // An export may only read its source, so the bytes are compared as a whole.
    QCOMPARE(read_all(path), source_bytes);
    QCOMPARE(window.windowTitle(), QStringLiteral("Kestrune - out.jsonl"));
    QCOMPARE(window.current_index->line_count(), std::int64_t(expected.size()));
}

void TestSaveExport::overwrite_needs_yes()
{
    const QString path = dataset(QStringLiteral("keep_source.jsonl"), 3);
    const QString target = _dir.filePath(QStringLiteral("existing.jsonl"));
    write_file(target, "old\n");
    MainWindow window;
    window.load_file(path);
    wait_loaded(window);
    {
        // The responder lives only in this block, so its No cannot answer the question asked in
        // the next one.
        ModalResponder responder(QMessageBox::No);
        window.perform_save_as(target, std::nullopt);
        QCOMPARE(responder.seen.size(), qsizetype(1));
        QCOMPARE(responder.seen.first().title, QStringLiteral("Confirm Overwrite"));
        QCOMPARE(responder.seen.first().text,
                 QStringLiteral("The file 'existing.jsonl' already exists.\n\nDo you want to replace it?"));
    }
    // After No the old content has to be intact, which also shows that the target is not emptied
    // before the question is answered.
    QCOMPARE(read_all(target), QByteArray("old\n"));
    {
        ModalResponder responder(QMessageBox::Yes);
        window.perform_save_as(target, std::nullopt);
        wait_loaded(window);
    }
    QCOMPARE(read_all(target), read_all(path));
}

void TestSaveExport::save_as_onto_the_open_file_is_refused()
{
    const QString path = dataset(QStringLiteral("self.jsonl"), 3);
    const QByteArray before = read_all(path);
    MainWindow window;
    window.load_file(path);
    wait_loaded(window);
    // The answer is Yes on purpose: agreeing to an overwrite must not be enough to write onto the
    // open file.
    ModalResponder responder(QMessageBox::Yes);
    window.perform_save_as(path, std::vector<std::int64_t>{0});
    QCOMPARE(read_all(path), before);
    QVERIFY(std::any_of(responder.seen.begin(), responder.seen.end(),
                        [](const auto& seen) { return seen.title == QStringLiteral("Save Failed"); }));
}

KESTRUNE_UI_TEST_MAIN(TestSaveExport)
#include "tst_save_export.moc"
