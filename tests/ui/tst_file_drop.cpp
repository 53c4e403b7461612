// Files dropped on the main window: a local file opens as one named on the command line
// wherever it lands (the table, the folder pane, the chat page, a text editor), a folder
// moves the folder pane, the first of several files opens, anything else is left to the
// widget under the pointer, and unsaved edits are asked about first.

#include "../viewer/web_probe.h"
#include "window_test_support.h"

#include "files/file_cache.h"
#include "shell/file_browser.h"
#include "shell/file_drop.h"
#include "table/conversation_table.h"

#include <QDropEvent>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTreeView>

using namespace kestrune;
using namespace kestrune_test;

namespace {

// The defaults are the result for a drag that found no taker: drag_and_drop returns them unchanged
// when no widget accepts drops or when the enter event is refused.
struct DropOutcome {
    bool accepted = false;
    Qt::DropAction action = Qt::IgnoreAction;
};

// Drags `data` over `under_pointer` and drops it there, as the toolkit delivers a drag:
// to that widget or the nearest one above it that accepts drops.
DropOutcome drag_and_drop(QWidget* under_pointer, const QMimeData& data,
                          Qt::DropActions possible = Qt::CopyAction | Qt::MoveAction)
{
    QWidget* target = under_pointer;
    // The climb stops at the window even if the window refuses drops, so it does not go on to a
    // parent outside it. The check after the loop tells the two ways out apart.
    while (target != nullptr && !target->acceptDrops() && !target->isWindow()) {
        target = target->parentWidget();
    }
    if (target == nullptr || !target->acceptDrops()) {
        return {};
    }
    // Positions in these events are relative to the receiver, so the centre is that of target,
    // which may be an ancestor of under_pointer.
    const QPointF at = target->rect().center();
    // File managers propose a move when the file stays on the same disk.
    QDragEnterEvent enter(at.toPoint(), possible, &data, Qt::LeftButton, Qt::NoModifier);
    // A receiver that calls just accept() leaves MoveAction in the event, so CopyAction in the
    // outcome means that the receiver changed the action.
    enter.setDropAction(Qt::MoveAction);
    QApplication::sendEvent(target, &enter);
    // Qt sends the move and the drop to a widget that has accepted the enter event, so a refusal
    // ends the drag here.
    if (!enter.isAccepted()) {
        return {};
    }
    QDragMoveEvent move(at.toPoint(), possible, &data, Qt::LeftButton, Qt::NoModifier);
    move.setDropAction(Qt::MoveAction);
    QApplication::sendEvent(target, &move);
    QDropEvent drop(at, possible, &data, Qt::LeftButton, Qt::NoModifier);
    drop.setDropAction(Qt::MoveAction);
    QApplication::sendEvent(target, &drop);
    // A drop event starts out ignored, so accepted is true only if the receiver took it.
    return {drop.isAccepted(), drop.dropAction()};
}

}  // namespace

// The first test calls the filter's path lookup directly, the two others drop on a real window. Qt
// Test runs init before each data row, so each row starts with newly written files.
class TestFileDrop : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void dropped_path_data();
    void dropped_path();
    void drop_anywhere_opens_data();
    void drop_anywhere_opens();
    void drop_asks_about_unsaved_edits_data();
    void drop_asks_about_unsaved_edits();

private:
    // Shows the window with the dataset open.jsonl open; whether it opened.
    bool show_with_open_file(MainWindow& window);
    // The widget of `window` named by `place`, its page shown.
    QWidget* place_in(MainWindow& window, const QString& place);

    std::unique_ptr<QTemporaryDir> _dir;
    // open.jsonl in the folder pane's root; dropped.jsonl and second.jsonl in folders below.
    QString _open;
    // Five lines, against two in open.jsonl and one in second.jsonl, so the line count alone shows
    // which file the window has open.
    QString _dropped;
    QString _second;
};

void TestFileDrop::init()
{
    wipe_private_home();
    _dir = std::make_unique<QTemporaryDir>();
    _open = write_chat_dataset(_dir->path(), QStringLiteral("open.jsonl"), 2);
    _dropped = write_chat_dataset(_dir->filePath(QStringLiteral("sub")), QStringLiteral("dropped.jsonl"), 5);
    _second = write_chat_dataset(_dir->filePath(QStringLiteral("other")), QStringLiteral("second.jsonl"), 1);
    get_settings()->setValue(QStringLiteral("last_folder"), _dir->path());
}

bool TestFileDrop::show_with_open_file(MainWindow& window)
{
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        return false;
    }
    window.load_file(_open);
    wait_loaded(window);
    // An exact match: the title ends in [Modified] once there are edits, so true also means that
    // the test starts without any.
    return window.windowTitle() == QStringLiteral("Kestrune - open.jsonl");
}

void TestFileDrop::dropped_path_data()
{
    QTest::addColumn<QList<QUrl>>("urls");
    QTest::addColumn<QString>("path");
    QTest::newRow("one file") << QList<QUrl>{QUrl::fromLocalFile("/data/a.jsonl")} << "/data/a.jsonl";
    QTest::newRow("several files: the first") << QList<QUrl>{QUrl::fromLocalFile("/data/a.jsonl"),
                                                             QUrl::fromLocalFile("/data/b.jsonl")}
                                              << "/data/a.jsonl";
    // The first local file counts, not the first address: the web address is passed over and
    // /data/b.jsonl is the answer.
    QTest::newRow("a web address before a file")
        << QList<QUrl>{QUrl("https://example.org/a.jsonl"), QUrl::fromLocalFile("/data/b.jsonl")} << "/data/b.jsonl";
    QTest::newRow("web addresses only") << QList<QUrl>{QUrl("https://example.org/a.jsonl")} << QString();
    QTest::newRow("no addresses") << QList<QUrl>{} << QString();
}

void TestFileDrop::dropped_path()
{
    QFETCH(QList<QUrl>, urls);
    QFETCH(QString, path);
    QMimeData data;
    data.setUrls(urls);
    QCOMPARE(FileDropFilter::dropped_path(&data), path);
    QVERIFY(FileDropFilter::dropped_path(nullptr).isEmpty());
}

// The table, its search field and the folder pane return early and leave the shown page alone.
// Other names first switch the window to conversation 0, so the call changes what is on screen.
// Null means that the chat page did not appear in time.
QWidget* TestFileDrop::place_in(MainWindow& window, const QString& place)
{
    if (place == QStringLiteral("table")) {
        // A scroll area shows its content in a viewport widget, and that is what lies under the
        // pointer, not the view itself.
        return window.conversation_table->table->viewport();
    }
    if (place == QStringLiteral("table's search field")) {
        return window.conversation_table->search_input;
    }
    if (place == QStringLiteral("folder pane")) {
        return window.file_browser->tree->viewport();
    }
    window.show_conversation(0);
    ConversationViewer* viewer = window.conversation_viewer;
    if (place == QStringLiteral("raw editor")) {
        viewer->view_tab_bar->setCurrentIndex(ConversationViewer::VIEW_TEXT);
        viewer->raw_radio->click();
        return viewer->raw_editor->viewport();
    }
    // The chat page: the widget of the page itself, once it is there.
    if (!wait_for_js(viewer->chat_view->page(), QStringLiteral("!!document.getElementById('chat-container')"), 20000)) {
        return nullptr;
    }
    // Qt WebEngine draws the page in an inner widget, which the view names as its focus proxy. The
    // view itself is used if it has no proxy.
    QWidget* page = viewer->chat_view->focusProxy();
    return page != nullptr ? page : viewer->chat_view;
}

void TestFileDrop::drop_anywhere_opens_data()
{
    // taken tells whether the drop is claimed as a file or folder, opened is the file name
    // expected in the title afterwards, and root is the pane's folder below the temporary one,
    // empty if the pane must not move.
    QTest::addColumn<QString>("place");
    QTest::addColumn<QString>("dropped");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QString>("opened");
    QTest::addColumn<QString>("root");
    QTest::newRow("file on the table") << "table" << "file" << true << "dropped.jsonl" << "sub";
    QTest::newRow("file on the table's search field") << "table's search field" << "file" << true << "dropped.jsonl"
                                                      << "sub";
    QTest::newRow("file on the folder pane") << "folder pane" << "file" << true << "dropped.jsonl" << "sub";
    QTest::newRow("file on the chat page") << "chat" << "file" << true << "dropped.jsonl" << "sub";
    QTest::newRow("file on the raw editor") << "raw editor" << "file" << true << "dropped.jsonl" << "sub";
    QTest::newRow("two files: the first opens") << "table" << "two files" << true << "dropped.jsonl" << "sub";
    QTest::newRow("folder moves the folder pane") << "table" << "folder" << true << "open.jsonl" << "sub";
    QTest::newRow("web address is left alone") << "table" << "web address" << false << "open.jsonl" << "";
    // taken is false although the editor does use the text. The test then looks for the words in
    // the editor and does not compare the outcome.
    QTest::newRow("text is left to the editor") << "raw editor" << "text" << false << "open.jsonl" << "";
}

void TestFileDrop::drop_anywhere_opens()
{
    QFETCH(QString, place);
    QFETCH(QString, dropped);
    QFETCH(bool, taken);
    QFETCH(QString, opened);
    QFETCH(QString, root);
    MainWindow window;
    QVERIFY(show_with_open_file(window));
    QWidget* under_pointer = place_in(window, place);
    QVERIFY(under_pointer != nullptr);
    // Read after place_in, which may bring conversation 0 into the editor. Read earlier, the
    // comparison below could fail over a change that the drop did not cause.
    const QString raw_before = window.conversation_viewer->raw_editor->toPlainText();

    QMimeData data;
    if (dropped == QStringLiteral("file")) {
        data.setUrls({QUrl::fromLocalFile(_dropped)});
    } else if (dropped == QStringLiteral("two files")) {
        data.setUrls({QUrl::fromLocalFile(_dropped), QUrl::fromLocalFile(_second)});
    } else if (dropped == QStringLiteral("folder")) {
        data.setUrls({QUrl::fromLocalFile(QFileInfo(_dropped).absolutePath())});
    } else if (dropped == QStringLiteral("web address")) {
        data.setUrls({QUrl(QStringLiteral("https://example.org/data.jsonl"))});
    }
    // A file manager's drag carries the path as text too: an editor would insert it.
    data.setText(dropped == QStringLiteral("text") ? QStringLiteral("typed words") : _dropped);

    const DropOutcome outcome = drag_and_drop(under_pointer, data);
    if (taken) {
        // Never a move: the file manager would delete its file.
        QVERIFY(outcome.accepted);
        QCOMPARE(outcome.action, Qt::CopyAction);
        // Checked ahead of the waits below, so that a path inserted as text would show before
        // another file's text can replace it.
        QCOMPARE(window.conversation_viewer->raw_editor->toPlainText(), raw_before);
    } else if (dropped == QStringLiteral("text")) {
        QVERIFY(window.conversation_viewer->raw_editor->toPlainText().contains(QStringLiteral("typed words")));
    } else {
        QVERIFY(!outcome.accepted);
    }
    const QString expected_root = root.isEmpty() ? _dir->path() : _dir->filePath(root);
    QTRY_COMPARE(window.file_browser->root_folder(), expected_root);
    // A prefix is enough because words dropped into the editor can leave the title with [Modified]
    // at its end.
    QTRY_VERIFY2(window.windowTitle().startsWith(QStringLiteral("Kestrune - ") + opened), qPrintable(window.windowTitle()));
    wait_loaded(window);
    if (opened == QStringLiteral("dropped.jsonl")) {
        QCOMPARE(window.current_index->line_count(), std::int64_t(5));
        QCOMPARE(get_settings()->value(QStringLiteral("last_file")).toString(), _dropped);
        // QFileSystemModel lists folders in the background, so the current row may follow later
        // than the load itself; hence the retry.
        QTRY_COMPARE(window.file_browser->model->filePath(window.file_browser->tree->currentIndex()), _dropped);
    }
}

void TestFileDrop::drop_asks_about_unsaved_edits_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("opens");
    QTest::newRow("cancel keeps the file, the edits and the folder") << "Cancel" << false;
    QTest::newRow("undo changes drops the edits and opens") << "Undo changes" << true;
}

void TestFileDrop::drop_asks_about_unsaved_edits()
{
    QFETCH(QString, button);
    QFETCH(bool, opens);
    MainWindow window;
    QVERIFY(show_with_open_file(window));
    start_editing(window, 0, QString::fromUtf8(chat_line(7).trimmed()));

    ModalResponder responder;
    // Set before the drop, because a modal dialog runs its own event loop and has to be answered
    // from inside it.
    responder.on_dialog = [button](QDialog* dialog) {
        for (QPushButton* candidate : dialog->findChildren<QPushButton*>()) {
            if (candidate->text() == button) {
                candidate->click();
            }
        }
    };
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(_dropped)});
    // Accepted in both rows: the drop is taken whatever the answer will be, and the dialog is
    // waited for afterwards.
    QVERIFY(drag_and_drop(window.conversation_viewer->raw_editor->viewport(), data).accepted);
    QTRY_VERIFY(!responder.seen.isEmpty());
    QCOMPARE(responder.seen.first().title, QStringLiteral("Unsaved Changes"));
    if (opens) {
        QTRY_COMPARE(window.windowTitle(), QStringLiteral("Kestrune - dropped.jsonl"));
        wait_loaded(window);
        QCOMPARE(window.file_browser->root_folder(), _dir->filePath(QStringLiteral("sub")));
    } else {
        // In this row nothing is meant to happen, so there is no change to wait for. The pause
        // gives a load started by mistake time to show.
        QTest::qWait(100);
        QCOMPARE(window.windowTitle(), QStringLiteral("Kestrune - open.jsonl [Modified]"));
        QVERIFY(window.conversation_viewer->is_dirty());
        QCOMPARE(window.file_browser->root_folder(), _dir->path());
    }
    // The file on disk is as it was: nothing was saved on the way.
    QCOMPARE(read_all(_open), chat_line(0) + chat_line(1));
}

int main(int argc, char** argv)
{
    return run_web_test<TestFileDrop>(argc, argv);
}

#include "tst_file_drop.moc"
