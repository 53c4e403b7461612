// Watching the open file: "File Changed" reloads to the same line and tab, "File
// Removed" is said once, an edit pending when the file changes is never written into
// it but kept in a recovery file and offered for copying, and a save through a stale
// index is refused.

#include "window_test_support.h"

#include "files/file_cache.h"
#include "files/platform_utils.h"
#include "lines/scan_worker.h"
#include "shell/main_window.h"
#include "viewer/conversation_viewer.h"

#include <QClipboard>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTabBar>

#include <sys/stat.h>
#include <utime.h>

#include <QElapsedTimer>

#include <algorithm>

using namespace kestrune;
using namespace kestrune_test;

namespace {

// The local QFile is closed when the function returns, which flushes its buffer, so the new bytes
// are in the file before the caller goes on. A failed QVERIFY leaves only this helper: the test is
// marked as failed but continues.
void append(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::Append));
    file.write(bytes);
}

// Counts exact title matches from scratch on every call, so it can be polled by QTRY_COMPARE and
// can tell "said once" from "said at least once".
int count_titled(const ModalResponder& responder, const QString& title)
{
    return static_cast<int>(std::count_if(responder.seen.begin(), responder.seen.end(),
                                          [&](const auto& seen) { return seen.title == title; }));
}

// Returns the text of the earliest box with this title, or an empty string when none was seen, so
// a missing box shows up as a failed comparison in the caller.
QString text_titled(const ModalResponder& responder, const QString& title)
{
    for (const auto& seen : responder.seen) {
        if (seen.title == title) {
            return seen.text;
        }
    }
    return {};
}

// The recovery file named in a "File Changed" text.
QString recovery_path(const QString& text)
{
    // The dot does not match a line break and the dollar sign anchors at the end, so the path has
    // to be the last line of the text. A text ending in "kept in:" and, on the next line,
    // "/c/x.jsonl" gives "/c/x.jsonl"; without that ending the result is empty.
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("kept in:\\n(.+)$")).match(text);
    return match.hasMatch() ? match.captured(1) : QString();
}

}  // namespace

// Qt Test runs each private slot as a test and pairs a slot with the one of the same name ending
// in _data, which supplies its rows. The tests reach into the window's own timer, stored identity
// and index, so renaming those members breaks them.
class TestFileWatch : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void poll_interval_is_five_seconds();
    void change_reloads_to_same_line_and_tab_data();
    void change_reloads_to_same_line_and_tab();
    void removal_is_reported_once();
    void edit_pending_when_file_changes_is_kept_data();
    void edit_pending_when_file_changes_is_kept();
    void save_through_stale_index_is_refused();
    void file_changed_during_scan_is_not_cached();

private:
    QString dataset(const QString& name, int lines);
    // One directory serves all the tests of the object, so each test function uses a file name of
    // its own.
    QTemporaryDir _dir;
};

// Qt Test calls this before every test function and again before every data row, so the three rows
// of the reload test are each preceded by a wipe.
void TestFileWatch::init()
{
    wipe_private_home();
}

QString TestFileWatch::dataset(const QString& name, int lines)
{
    return write_chat_dataset(_dir.path(), name, lines, 2);
}

void TestFileWatch::poll_interval_is_five_seconds()
{
    const QString path = dataset(QStringLiteral("interval.jsonl"), 3);
    MainWindow window;
    // The interval is set from the start, but the timer must stay idle until a file is loaded, as
    // there is nothing to compare before that.
    QCOMPARE(window._file_poll_timer->interval(), 5000);
    QVERIFY(!window._file_poll_timer->isActive());
    window.load_file(path);
    wait_loaded(window);
    QVERIFY(window._file_poll_timer->isActive());
    // The file has not been touched since loading, so an identity taken now must equal the one the
    // window remembered. Later polls depend on that remembered value.
    QCOMPARE(window._loaded_file_identity, get_file_identity(path.toStdString()));
}

void TestFileWatch::change_reloads_to_same_line_and_tab_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("tab");
    QTest::addColumn<bool>("line_still_there");
    QTest::newRow("appended, chat tab") << "append" << 0 << true;
    QTest::newRow("only the time moved, raw tab") << "touch" << 1 << true;
    QTest::newRow("fewer lines now") << "shrink" << 1 << false;
}

void TestFileWatch::change_reloads_to_same_line_and_tab()
{
    QFETCH(QString, change);
    QFETCH(int, tab);
    QFETCH(bool, line_still_there);
    const QString path = dataset(QStringLiteral("changed.jsonl"), 10);
    MainWindow window;
    window.load_file(path);
    wait_loaded(window);
    window.show_conversation(6);
    window.conversation_viewer->view_tab_bar->setCurrentIndex(tab);
    // With the normal 5000 ms between polls the first one would fall right at the 5000 ms limit of
    // the wait below.
    window._file_poll_timer->setInterval(50);

    // The responder is set up before the file changes, so that it is in place whenever a poll
    // opens the box.
    ModalResponder responder;
    if (change == QStringLiteral("append")) {
        append(path, chat_line(100));
    } else if (change == QStringLiteral("touch")) {
        struct stat st {};
        QCOMPARE(::stat(path.toLocal8Bit().constData(), &st), 0);
        // Only the modification time moves, by 7 seconds; size and content stay as they were. A
        // check of the size alone would miss this row. utime() works in whole seconds, so the step
        // has to be at least one second.
        struct utimbuf times {st.st_atime, st.st_mtime + 7};
        QCOMPARE(::utime(path.toLocal8Bit().constData(), &times), 0);
    } else {
        write_file(path, chat_line(0) + chat_line(1));
    }
    QTRY_COMPARE_WITH_TIMEOUT(count_titled(responder, QStringLiteral("File Changed")), 1, 5000);
    QCOMPARE(text_titled(responder, QStringLiteral("File Changed")),
             QStringLiteral("The file \"changed.jsonl\" has been modified on disk.\n\nThe file will be reloaded."));
    // The index pointer is tested first because line_count() cannot be called through a null one.
    QTRY_VERIFY(window.current_index && window.current_index->line_count() > 0 && !window.is_scanning());
    wait_loaded(window);
    if (line_still_there) {
        QCOMPARE(window.stack->currentIndex(), 1);
        // Line numbers count from 0 and the append goes to the end of the file, so 6 still names
        // the same conversation after the reload.
        QCOMPARE(window.current_line_index, qint64(6));
        QCOMPARE(window.conversation_viewer->view_tab_bar->currentIndex(), tab);
    } else {
        QCOMPARE(window.stack->currentIndex(), 0);
    }
    // Polling again, against the new identity.
    QCOMPARE(window._loaded_file_identity, get_file_identity(path.toStdString()));
    QVERIFY(window._file_poll_timer->isActive());
}

void TestFileWatch::removal_is_reported_once()
{
    const QString path = dataset(QStringLiteral("removed.jsonl"), 4);
    MainWindow window;
    window.load_file(path);
    wait_loaded(window);
    window._file_poll_timer->setInterval(30);
    ModalResponder responder;
    QVERIFY(QFile::remove(path));
    QTRY_COMPARE_WITH_TIMEOUT(count_titled(responder, QStringLiteral("File Removed")), 1, 5000);
    QCOMPARE(text_titled(responder, QStringLiteral("File Removed")),
             QStringLiteral("The file removed.jsonl has been deleted from disk."));
    // At 30 ms per poll this leaves room for about ten more polls, so a notice repeated on each
    // poll would raise the count above 1.
    QTest::qWait(300);
    QCOMPARE(count_titled(responder, QStringLiteral("File Removed")), 1);
    // The old index stays; polling stays stopped.
    QVERIFY(window.current_index);
    // The four lines were indexed before the removal and stay available in memory.
    QCOMPARE(window.current_index->line_count(), std::int64_t(4));
    QVERIFY(!window._file_poll_timer->isActive());
}

// The two rows differ only in the button pressed. The recovery file is expected in both; the
// clipboard changes only in the second.
void TestFileWatch::edit_pending_when_file_changes_is_kept_data()
{
    QTest::addColumn<bool>("copy");
    QTest::newRow("OK") << false;
    QTest::newRow("Copy Edited Line") << true;
}

void TestFileWatch::edit_pending_when_file_changes_is_kept()
{
    QFETCH(bool, copy);
    const QString path = dataset(QStringLiteral("editing.jsonl"), 8);
    MainWindow window;
    window.load_file(path);
    wait_loaded(window);
    const QString edited = QStringLiteral(R"({"id":"c3","messages":[{"role":"user","content":"rewritten 你好 🌍"}]})");
    start_editing(window, 3, edited);
    // A known clipboard text lets the "OK" row prove that the clipboard was left alone.
    QApplication::clipboard()->setText(QStringLiteral("before"));

    // Another program appends while the line is being edited; the default interval is
    // shortened only to keep the test quick.
    window._file_poll_timer->setInterval(200);
    // The expected content is worked out before the append: the eight lines on disk plus the one
    // about to be added. The edited text is no part of it.
    const QByteArray appended = read_all(path) + chat_line(50);
    append(path, chat_line(50));

    QString box_text;
    // A modal box runs its own event loop, and this timer keeps firing inside it, so the box can
    // be found and answered while the window waits for it. The timer is declared after box_text,
    // which its handler writes to, and is therefore destroyed first.
    QTimer clicker;
    clicker.setInterval(10);
    connect(&clicker, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (box != nullptr && box->isVisible() && box->windowTitle() == QStringLiteral("File Changed")) {
                // The text is read before the click, because the click closes the box.
                box_text = box->text();
                for (QAbstractButton* button : box->buttons()) {
                    if (button->text() == (copy ? QStringLiteral("Copy Edited Line") : QStringLiteral("OK"))) {
                        button->click();
                        // Leaving at once avoids walking on through button and widget lists that
                        // the click may have made out of date.
                        return;
                    }
                }
            }
        }
    });
    clicker.start();
    QElapsedTimer elapsed;
    elapsed.start();
    QTRY_VERIFY_WITH_TIMEOUT(!box_text.isEmpty(), 5000);
    QVERIFY(elapsed.elapsed() < 5000);
    clicker.stop();
    wait_loaded(window);

    // The file holds exactly what the other program made of it.
    QCOMPARE(read_all(path), appended);
    QVERIFY(box_text.startsWith(
        QStringLiteral("The file \"editing.jsonl\" has been modified on disk.\n\nThe file will be reloaded.")));
    // The box counts conversations from 1, so line index 3 appears as #4.
    QVERIFY(box_text.contains(QStringLiteral("conversation #4")));
    const QString kept = recovery_path(box_text);
    QVERIFY2(!kept.isEmpty(), qPrintable(box_text));
    QVERIFY(kept.startsWith(QString::fromStdString(get_cache_dir())));
    // The recovery file holds the edit as UTF-8 and ends it with a line break, so it is itself a
    // valid one-line dataset. The Chinese text and the emoji would expose a wrong encoding.
    QCOMPARE(QString::fromUtf8(read_all(kept)), edited + QLatin1Char('\n'));
    QCOMPARE(QApplication::clipboard()->text(), copy ? edited : QStringLiteral("before"));

    // Reloaded from scratch onto the same line, with no edit pending.
    QVERIFY(!window.conversation_viewer->is_dirty());
    // Eight original lines and the appended one; the pending edit adds none.
    QCOMPARE(window.current_index->line_count(), std::int64_t(9));
    QCOMPARE(window.current_line_index, qint64(3));
    QCOMPARE(window.conversation_viewer->view_tab_bar->currentIndex(), 1);
}

void TestFileWatch::save_through_stale_index_is_refused()
{
    const QString path = dataset(QStringLiteral("stale.jsonl"), 5);
    MainWindow window;
    window.load_file(path);
    wait_loaded(window);
    start_editing(window, 1, QStringLiteral(R"({"messages":[]})"));
    // Changed before the poll had a chance to notice.
    window._file_poll_timer->stop();
    write_file(path, chat_line(9) + chat_line(8));
    const QByteArray now = read_all(path);

    ModalResponder responder;
    QVERIFY(!window._index_matches_file());
    // The save reports failure through its return value, and the file must keep every byte the
    // other program wrote.
    QVERIFY(!window.on_save_clicked());
    QCOMPARE(read_all(path), now);
    // The refusal leads to the reload, with the edit kept.
    QTRY_COMPARE_WITH_TIMEOUT(count_titled(responder, QStringLiteral("File Changed")), 1, 5000);
    // The wait comes before the checks on the index, since they describe the reloaded file with
    // its two lines.
    wait_loaded(window);
    const QString kept = recovery_path(text_titled(responder, QStringLiteral("File Changed")));
    QCOMPARE(read_all(kept), QByteArray("{\"messages\":[]}\n"));
    QCOMPARE(read_all(path), now);
    QCOMPARE(window.current_index->line_count(), std::int64_t(2));
    QVERIFY(window._index_matches_file());
}

void TestFileWatch::file_changed_during_scan_is_not_cached()
{
    // Big enough that the scan is still running when the append comes.
    QByteArray bytes;
    // The file starts with 40000 lines, so a scan that includes the line appended later counts
    // 40001. That number separates a complete index from an outdated one.
    for (int i = 0; i < 40000; ++i) {
        bytes += chat_line(i, 3);
    }
    const QString path = _dir.filePath(QStringLiteral("growing.jsonl"));
    write_file(path, bytes);
    MainWindow window;
    window.load_file(path);
    QVERIFY(window._scan_worker);
    // A direct connection runs the lambda in the thread that emits the signal, so the append
    // happens in the middle of the scan and not whenever the main event loop gets to it. The
    // static flag keeps it to one append although progress is reported repeatedly, and the path is
    // captured by value so that it does not refer to a local of the test.
    connect(window._scan_worker.data(), &ScanWorker::progress, window._scan_worker.data(), [path](int percent) {
        static bool appended = false;
        if (!appended && percent > 5) {
            appended = true;
            QFile file(path);
            if (file.open(QIODevice::Append)) {
                file.write(chat_line(99999));
            }
        }
    }, Qt::DirectConnection);
    wait_loaded(window);
    QVERIFY(window.current_index);
    const std::optional<FileIdentity> now = get_file_identity(path.toStdString());
    // Whatever the timing, what is cached describes the file as it is.
    const std::optional<CacheValue> bundle = load_file_cache(path.toStdString());
    // An empty cache is a valid outcome here. Only an entry that exists must describe 40001 lines;
    // the checks on the in-memory cache and the index follow the same pattern.
    if (bundle) {
        QCOMPARE(window.current_index->line_count(), std::int64_t(40001));
    }
    if (window._in_memory_cache.contains(path)) {
        QCOMPARE(window.current_index->file_metadata.size, std::optional<std::int64_t>(now->size));
        QCOMPARE(window.current_index->line_count(), std::int64_t(40001));
    }
    if (window._index_matches_file()) {
        QCOMPARE(window.current_index->line_count(), std::int64_t(40001));
    }
}

KESTRUNE_UI_TEST_MAIN(TestFileWatch)
#include "tst_file_watch.moc"
