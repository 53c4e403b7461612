// Inserting and deleting conversations through the real window (confirmation, progress,
// Cancel, refusal of a file changed behind the window's back), creating a dataset, and
// a dataset deleted in the folder pane.

#include "window_test_support.h"

#include "files/file_cache.h"
#include "files/platform_utils.h"
#include "shell/file_browser.h"
#include "shell/main_window.h"
#include "shell/unsaved_changes_dialog.h"
#include "viewer/conversation_viewer.h"

#include <QFileDialog>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabBar>
#include <QTableView>

#include <sys/stat.h>

#include <QElapsedTimer>

#include <algorithm>

using namespace kestrune;
using namespace kestrune_test;

namespace {

// A final line break leaves one empty element, which is dropped: "a\nb\n" gives two lines and an
// empty file gives none. Only one is removed, so a blank line at the end of the file would still
// be noticed.
QList<QByteArray> file_lines(const QString& path)
{
    QList<QByteArray> lines = read_all(path).split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }
    return lines;
}

// An index past the end gives an empty title, so the comparison fails and leaves the test before
// the code after it reads seen[i].
QString title_of(const ModalResponder& responder, int i)
{
    return i < responder.seen.size() ? responder.seen[i].title : QString();
}

// Hidden files are included, so a leftover temporary file is found even if its name starts with a
// dot.
QStringList folder_entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

}  // namespace

class TestDatasetOps : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void insertion_confirmed_or_declined_data();
    void insertion_confirmed_or_declined();
    void insertion_into_empty_file();
    void insert_action_uses_selected_row_data();
    void insert_action_uses_selected_row();
    void deletion_rewrites_and_reloads_data();
    void deletion_rewrites_and_reloads();
    void deletion_cancel_leaves_file_identical();
    void unsaved_prompt_cancel_writes_nothing();
    void rewrite_of_file_changed_behind_back_is_refused_data();
    void rewrite_of_file_changed_behind_back_is_refused();
    void new_dataset_data();
    void new_dataset();
    void deleted_in_folder_pane_data();
    void deleted_in_folder_pane();

private:
    QString dataset(const QString& name, const QByteArray& bytes);
    QString dataset(const QString& name, int lines);
    // Lives as long as the test object, so files of earlier tests are still there, and each test
    // writes its dataset again before loading it.
    QTemporaryDir _dir;
};

void TestDatasetOps::init()
{
    wipe_private_home();
    // Set after the wipe, which could otherwise take the setting away again.
    get_settings()->setValue(QStringLiteral("last_folder"), _dir.path());
}

QString TestDatasetOps::dataset(const QString& name, const QByteArray& bytes)
{
    const QString path = _dir.filePath(name);
    write_file(path, bytes);
    return path;
}

QString TestDatasetOps::dataset(const QString& name, int lines)
{
    return write_chat_dataset(_dir.path(), name, lines);
}

void TestDatasetOps::insertion_confirmed_or_declined_data()
{
    // The pivot counts from 0 and the question from 1, so pivot 2 asks about "# 3". The new line
    // lands at the pivot for "before" (2 stays 2) and one further for "after" (4 gives 5). The -1
    // of the declined row is not used, as that row returns early.
    QTest::addColumn<qint64>("pivot");
    QTest::addColumn<QString>("position");
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QString>("question");
    QTest::addColumn<qint64>("new_index");
    QTest::newRow("before #3, yes") << qint64(2) << "before" << true
                                    << "Insert a new empty conversation before # 3?\nThis will modify the file on disk."
                                    << qint64(2);
    QTest::newRow("after #5 (last), yes") << qint64(4) << "after" << true
                                          << "Insert a new empty conversation after # 5?\nThis will modify the file on disk."
                                          << qint64(5);
    QTest::newRow("after #1, no") << qint64(0) << "after" << false
                                  << "Insert a new empty conversation after # 1?\nThis will modify the file on disk."
                                  << qint64(-1);
}

void TestDatasetOps::insertion_confirmed_or_declined()
{
    QFETCH(qint64, pivot);
    QFETCH(QString, position);
    QFETCH(bool, yes);
    QFETCH(QString, question);
    QFETCH(qint64, new_index);
    // ShareGPT file: the new line uses its messages key.
    QByteArray bytes;
    for (int i = 0; i < 5; ++i) {
        bytes += R"({"id":)" + QByteArray::number(i) + R"(,"conversations":[{"from":"human","value":"q"},{"from":"gpt","value":"a"}]})" "\n";
    }
    const QString path = dataset(QStringLiteral("insert.jsonl"), bytes);
    MainWindow window;
    window.load_file(path);
    wait_loaded(window);

    // The responder has to exist before the call, because the confirmation box opens inside it.
    ModalResponder responder(yes ? QMessageBox::Yes : QMessageBox::No);
    window.on_insert_requested(pivot, position);
    // An accepted insertion loads the file again, and the checks below need that scan to have
    // ended.
    wait_loaded(window);
    QCOMPARE(title_of(responder, 0), QStringLiteral("Confirm Insertion"));
    QCOMPARE(responder.seen[0].text, question);
    if (!yes) {
        QCOMPARE(read_all(path), bytes);
        return;
    }
    const QList<QByteArray> lines = file_lines(path);
    QCOMPARE(lines.size(), 6);
    const QByteArray added = lines[static_cast<int>(new_index)];
    // The start and the end are compared separately because the time between them differs on every
    // run. The new line takes the "conversations" key from the file, but its entries use "role"
    // and "content".
    QVERIFY(added.startsWith(R"({"metadata": {"source": "manual_entry", "inserted_at": ")"));
    QVERIFY(added.endsWith(R"("}, "conversations": [{"role": "system", "content": ""}, {"role": "user", "content": ""}, {"role": "assistant", "content": ""}]})"));
    // Every other line is as it was, in order.
    QList<QByteArray> others = lines;
    // With the new line taken out, the rest must equal the original bytes. join() puts no line
    // break after the last line, so one is added.
    others.removeAt(static_cast<int>(new_index));
    QCOMPARE(others.join('\n') + '\n', bytes);
    // Reloaded, showing the new line.
    QCOMPARE(window.current_index->line_count(), std::int64_t(6));
    // Page 1 is the one with a conversation open; deleted_in_folder_pane() expects page 0 once the
    // open file is gone.
    QCOMPARE(window.stack->currentIndex(), 1);
    QCOMPARE(window.current_line_index, new_index);
    QCOMPARE(window.statusBar()->currentMessage(),
             QStringLiteral("Inserted new conversation at index %1").arg(new_index + 1));
    // The rewrite must leave no temporary file beside the dataset, hidden or not.
    QCOMPARE(folder_entries(_dir.path()).filter(QStringLiteral(".tmp")), QStringList());
}

void TestDatasetOps::insertion_into_empty_file()
{
    const QString path = dataset(QStringLiteral("empty.jsonl"), QByteArray());
    MainWindow window;
    ModalResponder responder(QMessageBox::Yes);
    window.load_file(path);
    wait_loaded(window);
    // An empty file loads without a message, which also makes the confirmation below entry 0.
    QCOMPARE(responder.seen.size(), 0);
    window.on_insert_convo_clicked();
    wait_loaded(window);
    QCOMPARE(title_of(responder, 0), QStringLiteral("Confirm Insertion"));
    QCOMPARE(responder.seen[0].text,
             QStringLiteral("Insert the first conversation into this empty dataset?\nThis will modify the file on disk."));
    const QList<QByteArray> lines = file_lines(path);
    QCOMPARE(lines.size(), 1);
    // The original had no bytes at all, so the final line break must come from the insertion
    // itself.
    QVERIFY(read_all(path).endsWith("]}\n"));
    // With no line to take a messages key from, the new conversation uses "messages".
    QVERIFY(lines[0].contains(R"("messages": [{"role": "system")"));
    QCOMPARE(window.current_index->line_count(), std::int64_t(1));
    QCOMPARE(window.current_line_index, qint64(0));
    QCOMPARE(window.stack->currentIndex(), 1);
}

void TestDatasetOps::insert_action_uses_selected_row_data()
{
    // A selected_row of -1 stands for no selection. Rows count from 0, so row 2 asks about "# 3",
    // while without a selection the four-line file is extended after "# 4".
    QTest::addColumn<int>("selected_row");
    QTest::addColumn<QString>("question");
    QTest::newRow("row selected: before it") << 2 << "Insert a new empty conversation before # 3?\nThis will modify the file on disk.";
    QTest::newRow("nothing selected: after the last") << -1 << "Insert a new empty conversation after # 4?\nThis will modify the file on disk.";
}

void TestDatasetOps::insert_action_uses_selected_row()
{
    QFETCH(int, selected_row);
    QFETCH(QString, question);
    const QString path = dataset(QStringLiteral("action.jsonl"), 4);
    MainWindow window;
    window.load_file(path);
    wait_loaded(window);
    // Loading may have selected a row, so the selection is cleared for the row that tests having
    // none.
    window.conversation_table->table_view()->clearSelection();
    if (selected_row >= 0) {
        window.conversation_table->table_view()->selectRow(selected_row);
    }
    QVERIFY(window.insert_convo_action->isEnabled());
    QCOMPARE(window.insert_convo_action->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+I")));
    // The answer is No because only the wording of the question is tested, so the file is not
    // rewritten.
    ModalResponder responder(QMessageBox::No);
    window.insert_convo_action->trigger();
    QTRY_COMPARE(responder.seen.size(), 1);
    QCOMPARE(responder.seen[0].text, question);
}

void TestDatasetOps::deletion_rewrites_and_reloads_data()
{
    // One row passes {5, 0}, out of order, to show that the order of the requested indices makes
    // no difference to the lines kept.
    QTest::addColumn<QList<qint64>>("deleted");
    QTest::addColumn<QList<int>>("kept");
    QTest::newRow("two in the middle") << QList<qint64>{1, 3} << QList<int>{0, 2, 4, 5};
    QTest::newRow("first and last") << QList<qint64>{5, 0} << QList<int>{1, 2, 3, 4};
    QTest::newRow("all") << QList<qint64>{0, 1, 2, 3, 4, 5} << QList<int>{};
}

void TestDatasetOps::deletion_rewrites_and_reloads()
{
    QFETCH(QList<qint64>, deleted);
    QFETCH(QList<int>, kept);
    const QString path = dataset(QStringLiteral("delete.jsonl"), 6);
    const QList<QByteArray> before = file_lines(path);
    MainWindow window;
    window.load_file(path);
    wait_loaded(window);

    ModalResponder responder;
    QString label;
    // Fires when the deletion first lets events through, which is when the progress dialog should
    // be up. If there is no dialog then, the label stays empty and the comparison below fails.
    QTimer::singleShot(0, &window, [&] {
        if (window._delete_progress_dialog) {
            label = window._delete_progress_dialog->labelText();
        }
    });
    window.on_bulk_delete_requested(deleted);
    wait_loaded(window);
    QCOMPARE(label, QStringLiteral("Deleting conversations and rewriting file..."));
    // Taken from the lines read before the deletion, so the kept lines must be unchanged byte for
    // byte and in their old order.
    QList<QByteArray> expected;
    for (int i : kept) {
        expected.append(before[i]);
    }
    QCOMPARE(file_lines(path), expected);
    // The index and the table are checked separately, since a reload that updated only one of them
    // would show wrong rows.
    QCOMPARE(window.current_index->line_count(), std::int64_t(kept.size()));
    QCOMPARE(window.conversation_table->model()->rowCount(), kept.size());
    QCOMPARE(window.statusBar()->currentMessage(),
             QStringLiteral("Successfully deleted %1 conversations.").arg(deleted.size()));
    // Deleting everything leaves an empty file that opens silently.
    QCOMPARE(responder.seen.size(), 0);
    QVERIFY(!window._delete_progress_dialog);
    QCOMPARE(folder_entries(_dir.path()).filter(QStringLiteral(".tmp")), QStringList());
}

void TestDatasetOps::deletion_cancel_leaves_file_identical()
{
    // A large file keeps the rewrite going long enough for Cancel to reach it, and one of the
    // lines to delete is far down at index 2500.
    const QString path = dataset(QStringLiteral("cancel.jsonl"), 3000);
    const QByteArray before = read_all(path);
    MainWindow window;
    window.load_file(path);
    wait_loaded(window);
    // Holding a copy keeps the old index alive, so a new one cannot take its address. Equal
    // pointers afterwards then prove that the window did not reload.
    const std::shared_ptr<FileCache> index = window.current_index;

    // Pressed as soon as the dialog lets events through.
    QTimer::singleShot(0, &window, [&] {
        QVERIFY(window._delete_progress_dialog);
        // The progress dialog's push button is its Cancel button. The click comes from the timer
        // because on_bulk_delete_requested() does not return until the deletion is over.
        window._delete_progress_dialog->findChild<QPushButton*>()->click();
    });
    ModalResponder responder;
    window.on_bulk_delete_requested({1, 2, 2500});
    QCOMPARE(read_all(path), before);
    QCOMPARE(responder.seen.size(), 0);
    QCOMPARE(window.current_index, index);
    QVERIFY(!window.is_scanning());
    QCOMPARE(folder_entries(_dir.path()).filter(QStringLiteral(".tmp")), QStringList());
    // Watching goes on against the unchanged file.
    QVERIFY(window._file_poll_timer->isActive());
    // The window must still regard its index as matching the file, or the poll would report a
    // change that never happened.
    QVERIFY(window._index_matches_file());
}

void TestDatasetOps::unsaved_prompt_cancel_writes_nothing()
{
    const QString path = dataset(QStringLiteral("unsaved.jsonl"), 4);
    const QByteArray before = read_all(path);
    MainWindow window;
    window.load_file(path);
    wait_loaded(window);
    start_editing(window, 1, QStringLiteral(R"({"messages":[]})"));

    // Message boxes would be answered Yes, so an insertion that got past the unsaved prompt would
    // go on to change the file. Only the prompt itself is cancelled.
    ModalResponder responder(QMessageBox::Yes);
    responder.on_dialog = [](QDialog* dialog) {
        if (auto* prompt = qobject_cast<UnsavedChangesDialog*>(dialog)) {
            prompt->cancel_button->click();
        }
    };
    window.on_bulk_delete_requested({0});
    window.on_insert_requested(0, QStringLiteral("after"));
    // Two dialogs for two requests: after Cancel, the insertion must not go on to ask for its own
    // confirmation.
    QCOMPARE(responder.seen.size(), 2);
    QCOMPARE(title_of(responder, 0), QStringLiteral("Unsaved Changes"));
    QCOMPARE(title_of(responder, 1), QStringLiteral("Unsaved Changes"));
    QCOMPARE(read_all(path), before);
    // Cancel must keep the edit as well as the file, so the viewer is still dirty.
    QVERIFY(window.conversation_viewer->is_dirty());
}

void TestDatasetOps::rewrite_of_file_changed_behind_back_is_refused_data()
{
    QTest::addColumn<bool>("insert");
    QTest::newRow("deletion") << false;
    QTest::newRow("insertion") << true;
}

void TestDatasetOps::rewrite_of_file_changed_behind_back_is_refused()
{
    QFETCH(bool, insert);
    const QString path = dataset(QStringLiteral("behind.jsonl"), 5);
    MainWindow window;
    window.load_file(path);
    wait_loaded(window);
    // With the poll stopped, the window cannot notice the appended line by itself, so the deletion
    // or insertion has to find the change just before it writes.
    window._file_poll_timer->stop();
    {
        // The inner scope closes the file, so the added line is on disk before read_all() takes
        // the bytes to compare with.
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        file.write(chat_line(77));
    }
    const QByteArray changed = read_all(path);

    ModalResponder responder(QMessageBox::Yes);
    if (insert) {
        window.on_insert_requested(1, QStringLiteral("before"));
    } else {
        window.on_bulk_delete_requested({0, 1});
    }
    const QString title = insert ? QStringLiteral("Insertion Failed") : QStringLiteral("Deletion Failed");
    // Searched by title and not by position, because an insertion first shows its confirmation box
    // and the failure then comes second.
    QTRY_VERIFY(std::any_of(responder.seen.begin(), responder.seen.end(),
                            [&](const auto& seen) { return seen.title == title; }));
    for (const auto& seen : responder.seen) {
        if (seen.title == title) {
            QVERIFY(seen.text.startsWith(insert ? QStringLiteral("An error occurred: ")
                                                : QStringLiteral("An error occurred during deletion: ")));
            QVERIFY(seen.text.contains(QStringLiteral("changed on disk")));
        }
    }
    // Compared with the bytes after the append: the refused rewrite must not drop the line that
    // was added from outside.
    QCOMPARE(read_all(path), changed);
    QCOMPARE(folder_entries(_dir.path()).filter(QStringLiteral(".tmp")), QStringList());
    // The poll runs again and will report the change.
    QVERIFY(window._file_poll_timer->isActive());
}

void TestDatasetOps::new_dataset_data()
{
    // The name typed in the dialog and the file expected from it: "fresh" gains .jsonl, while
    // "UPPER.JSONL" already has the extension and keeps its case. The two flags say whether the
    // file is there beforehand and whether replacing it is confirmed.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("created");
    QTest::addColumn<bool>("exists");
    QTest::addColumn<bool>("replace");
    QTest::newRow("no extension typed") << "fresh" << "fresh.jsonl" << false << false;
    QTest::newRow("upper-case extension kept") << "UPPER.JSONL" << "UPPER.JSONL" << false << false;
    QTest::newRow("existing, replaced") << "old.jsonl" << "old.jsonl" << true << true;
    QTest::newRow("existing, kept") << "keep.jsonl" << "keep.jsonl" << true << false;
}

void TestDatasetOps::new_dataset()
{
    QFETCH(QString, typed);
    QFETCH(QString, created);
    QFETCH(bool, exists);
    QFETCH(bool, replace);
    // A folder of its own for each row, so that only the file the row itself writes can already
    // exist.
    QTemporaryDir folder;
    const QString target = folder.filePath(created);
    const QByteArray old_bytes = chat_line(1) + chat_line(2);
    if (exists) {
        write_file(target, old_bytes);
        // Sets known permissions, so the test can tell afterwards whether replacing the file kept
        // them.
        QCOMPARE(::chmod(target.toLocal8Bit().constData(), 0640), 0);
    }
    MainWindow window;
    QVERIFY(window.new_dataset_action->isEnabled());
    ModalResponder responder(replace ? QMessageBox::Yes : QMessageBox::No);
    QString dialog_title;
    responder.on_dialog = [&](QDialog* dialog) {
        if (auto* chooser = qobject_cast<QFileDialog*>(dialog)) {
            dialog_title = chooser->windowTitle();
            chooser->setDirectory(folder.path());
            // fileNameEdit is the object name of the name field in Qt's own file dialog, so this
            // needs that dialog and not the platform's native one.
            chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(typed);
            // accept() is protected in QFileDialog, so it is invoked by name. The zero timer
            // delays it until this handler has returned and the dialog is back in its event loop.
            QTimer::singleShot(0, chooser, [chooser] { QMetaObject::invokeMethod(chooser, "accept"); });
        }
    };
    window.new_dataset_action->trigger();
    wait_loaded(window);
    QCOMPARE(dialog_title, QStringLiteral("Create New Dataset"));
    if (exists) {
        // Entry 0 is the file dialog itself, so the overwrite question is entry 1.
        QCOMPARE(title_of(responder, 1), QStringLiteral("Confirm Overwrite"));
        QCOMPARE(responder.seen[1].text,
                 QStringLiteral("The file '%1' already exists.\n\nDo you want to replace it?").arg(created));
    }
    if (exists && !replace) {
        QCOMPARE(read_all(target), old_bytes);
        // Declining must also leave the window without a dataset: the existing file is neither
        // emptied nor opened.
        QVERIFY(!window.current_index);
        return;
    }
    QVERIFY(QFileInfo::exists(target));
    QCOMPARE(QFileInfo(target).size(), 0);
    if (exists) {
        struct stat st {};
        QCOMPARE(::stat(target.toLocal8Bit().constData(), &st), 0);
        // st_mode also holds the file type, and the mask 07777 keeps just the permission bits for
        // the comparison.
        QCOMPARE(st.st_mode & 07777, mode_t(0640));
    }
    QVERIFY(window.current_index);
    QCOMPARE(window.current_index->line_count(), std::int64_t(0));
    QCOMPARE(window.windowTitle(), QStringLiteral("Kestrune - ") + created);
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Created new empty dataset: ") + created);
    // No "Load Error" for an empty file.
    for (const auto& seen : responder.seen) {
        QVERIFY(seen.title != QStringLiteral("Load Error"));
    }
}

void TestDatasetOps::deleted_in_folder_pane_data()
{
    QTest::addColumn<bool>("open_one");
    QTest::newRow("the open file") << true;
    QTest::newRow("another file") << false;
}

void TestDatasetOps::deleted_in_folder_pane()
{
    QFETCH(bool, open_one);
    const QString open_path = dataset(QStringLiteral("open.jsonl"), 3);
    const QString other = dataset(QStringLiteral("other.jsonl"), 2);
    MainWindow window;
    window.load_file(open_path);
    wait_loaded(window);
    window.show_conversation(1);
    const QString gone = open_one ? open_path : other;
    QVERIFY(QFile::remove(gone));
    // The file is removed by hand and the signal sent as the folder pane would, so no context menu
    // or confirmation is needed. The checks follow without a wait, so the window has to react
    // within the signal.
    Q_EMIT window.file_browser->file_deleted(gone);
    if (open_one) {
        QVERIFY(!window.current_index);
        QCOMPARE(window.stack->currentIndex(), 0);
        QCOMPARE(window.windowTitle(), QStringLiteral("Kestrune"));
        QCOMPARE(window.conversation_table->model()->rowCount(), 0);
        // The setting has to go too, or the next start would look for a file that no longer
        // exists.
        QVERIFY(!get_settings()->contains(QStringLiteral("last_file")));
        // With no file open there is nothing left to watch, so the poll must have stopped.
        QVERIFY(!window._file_poll_timer->isActive());
    } else {
        // Deleting some other file must leave the open dataset, the title and the remembered last
        // file as they were.
        QVERIFY(window.current_index);
        QCOMPARE(window.windowTitle(), QStringLiteral("Kestrune - open.jsonl"));
        QCOMPARE(get_settings()->value(QStringLiteral("last_file")).toString(), open_path);
    }
}

KESTRUNE_UI_TEST_MAIN(TestDatasetOps)
#include "tst_dataset_ops.moc"
