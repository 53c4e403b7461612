/*
 * Drives a FileBrowser over a small folder that is rebuilt for each test and data row, and checks
 * its listing, signals, context menu, deletion, column widths and theme button. Fixture set-up
 * writes the files, builds the browser and waits for the listing, because the file system model
 * fills in the background and indexes are only useful after that. Menus and message boxes block
 * their caller, so the helper that answers them has to be in place before the call that opens
 * them. Signal spies and a toggle counter record what the browser reports back.
 */
#include "ui_test_support.h"

#include "files/platform_utils.h"
#include "shell/file_browser.h"
#include "theme/theme_manager.h"

#include <QFileSystemModel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeView>

using namespace kestrune;
using namespace kestrune_test;

namespace {

// Picks the entry `text` of the next popup menu, or closes it; records whether one opened.
class PopupWatcher : public QObject {
public:
    // Construct it before opening the menu: the first poll is queued here and runs once an event
    // loop does, including the one a blocking menu starts.
    explicit PopupWatcher(QString text, int give_up_ms = 500)
        : _text(std::move(text)),
          _give_up_ms(give_up_ms)
    {
        _timer.start();
        QTimer::singleShot(0, this, [this] { poll(); });
    }
    bool opened = false;
    QStringList entries;

private:
    // Looks for a popup every 10 ms until one shows or the time limit passes. On a match the
    // recording of entries stops there; without one, every entry has been recorded and the menu is
    // closed, which lets the blocked caller continue.
    void poll()
    {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr) {
            if (_timer.elapsed() < _give_up_ms) {
                // With `this` as context, a pending poll is dropped when the watcher is destroyed,
                // so it cannot reach into a later block or test.
                QTimer::singleShot(10, this, [this] { poll(); });
            }
            return;
        }
        opened = true;
        for (QAction* action : menu->actions()) {
            entries.append(action->text());
            if (action->text() == _text) {
                // Return triggers the active entry, so the entry has to be made active first.
                menu->setActiveAction(action);
                QTest::keyClick(menu, Qt::Key_Return);
                return;
            }
        }
        menu->close();
    }
    QString _text;
    int _give_up_ms;
    QElapsedTimer _timer;
};

}  // namespace

class TestFileBrowser : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void lists_only_datasets_in_the_root();
    void dataset_paths_data();
    void dataset_paths();
    void click_selects_datasets_only();
    void root_change_is_announced_every_time();
    void context_menu_only_for_datasets();
    void delete_dataset_after_confirmation_data();
    void delete_dataset_after_confirmation();
    void failed_deletion_is_reported();
    void column_widths();
    void highlight_and_clear();
    void theme_button();

private:
    QModelIndex index_of(const QString& name) const;
    void wait_for_listing();

    QTemporaryDir _dir;
    std::unique_ptr<FileBrowser> _browser;
    // Raised by the callback handed to the browser and reset in init().
    int _toggles = 0;
};

void TestFileBrowser::initTestCase()
{
    QVERIFY(_dir.isValid());
}

// Starts from an empty folder each time, since the deletion test removes alpha.jsonl and its next
// row needs it again.
void TestFileBrowser::init()
{
    QDir(_dir.path()).removeRecursively();
    QDir().mkpath(_dir.path());
    write_file(_dir.filePath(QStringLiteral("alpha.jsonl")), chat_line(1));
    write_file(_dir.filePath(QStringLiteral("Upper.JSONL")), chat_line(2));
    write_file(_dir.filePath(QStringLiteral("notes.json")), "{}\n");
    write_file(_dir.filePath(QStringLiteral("readme.txt")), "hello\n");
    write_file(_dir.filePath(QStringLiteral("sub/inner.jsonl")), chat_line(3));
    _toggles = 0;
    _browser = std::make_unique<FileBrowser>(_dir.path(), [this] { ++_toggles; });
    _browser->resize(500, 400);
    _browser->show();
    QVERIFY(QTest::qWaitForWindowExposed(_browser.get()));
    wait_for_listing();
}

// Destroys the browser and its model before the next init() removes the folder they show.
void TestFileBrowser::cleanup()
{
    _browser.reset();
}

void TestFileBrowser::wait_for_listing()
{
    QTRY_VERIFY(_browser->model->rowCount(_browser->tree->rootIndex()) > 0);
    // Let the model settle (names are sorted and filtered in the background).
    QTest::qWait(100);
}

QModelIndex TestFileBrowser::index_of(const QString& name) const
{
    return _browser->model->index(_dir.filePath(name));
}

void TestFileBrowser::lists_only_datasets_in_the_root()
{
    const QModelIndex root = _browser->tree->rootIndex();
    QStringList names;
    for (int row = 0; row < _browser->model->rowCount(root); ++row) {
        names.append(_browser->model->fileName(_browser->model->index(row, 0, root)));
    }
    // Ignoring case puts "Upper.JSONL" last; a case-sensitive sort would put it first. The folder
    // "sub" and readme.txt must both be absent.
    names.sort(Qt::CaseInsensitive);
    QCOMPARE(names, (QStringList{"alpha.jsonl", "notes.json", "Upper.JSONL"}));
    QCOMPARE(_browser->root_folder(), _dir.path());
    // Columns 1 and 2 of the file system model are size and type; column 3 is the modification
    // date.
    QVERIFY(_browser->tree->isColumnHidden(1));
    QVERIFY(_browser->tree->isColumnHidden(2));
    QVERIFY(!_browser->tree->isColumnHidden(3));
}

void TestFileBrowser::dataset_paths_data()
{
    // Case is ignored and the end of the name decides: "a.jsonl.zst" counts as a dataset, while
    // "a.jsonl.bak" does not, although it contains ".jsonl".
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("dataset");
    QTest::newRow("lower") << "/data/a.jsonl" << true;
    QTest::newRow("upper") << "/data/A.JSONL" << true;
    QTest::newRow("mixed") << "/data/a.JsonL" << true;
    QTest::newRow("json array") << "/data/a.json" << true;
    QTest::newRow("zstd") << "/data/a.jsonl.zst" << true;
    QTest::newRow("json compressed") << "/data/a.json.gz" << false;
    QTest::newRow("txt") << "/data/a.txt" << false;
    QTest::newRow("suffix inside") << "/data/a.jsonl.bak" << false;
}

void TestFileBrowser::dataset_paths()
{
    QFETCH(QString, path);
    QFETCH(bool, dataset);
    QCOMPARE(is_dataset_path(path), dataset);
}

void TestFileBrowser::click_selects_datasets_only()
{
    QSignalSpy selected(_browser.get(), &FileBrowser::file_selected);
    for (const QString& name : {QStringLiteral("alpha.jsonl"), QStringLiteral("Upper.JSONL")}) {
        const QModelIndex index = index_of(name);
        QVERIFY(index.isValid());
        // The click position comes from visualRect(), which has to lie inside the viewport for the
        // click to hit the row.
        _browser->tree->scrollTo(index);
        QTest::mouseClick(_browser->tree->viewport(), Qt::LeftButton, {}, _browser->tree->visualRect(index).center());
    }
    QCOMPARE(selected.count(), 2);
    QCOMPARE(selected.at(0).at(0).toString(), _dir.filePath(QStringLiteral("alpha.jsonl")));
    QCOMPARE(selected.at(1).at(0).toString(), _dir.filePath(QStringLiteral("Upper.JSONL")));
    // Clicking the same file again asks again.
    _browser->on_file_clicked(index_of(QStringLiteral("alpha.jsonl")));
    QCOMPARE(selected.count(), 3);
    // A folder is not a dataset.
    _browser->on_file_clicked(_browser->model->index(_dir.filePath(QStringLiteral("sub"))));
    // An invalid index must be ignored like the folder, so the count stays at 3.
    _browser->on_file_clicked(QModelIndex());
    QCOMPARE(selected.count(), 3);
}

void TestFileBrowser::root_change_is_announced_every_time()
{
    QSignalSpy changed(_browser.get(), &FileBrowser::root_folder_changed);
    const QString sub = _dir.filePath(QStringLiteral("sub"));
    _browser->set_root_folder(sub);
    _browser->set_root_folder(sub);
    QCOMPARE(changed.count(), 2);
    QCOMPARE(changed.at(1).at(0).toString(), sub);
    QCOMPARE(_browser->root_folder(), sub);
    // The model reads the new root in the background, so the count is retried until inner.jsonl
    // appears.
    QTRY_COMPARE(_browser->model->rowCount(_browser->tree->rootIndex()), 1);
}

void TestFileBrowser::context_menu_only_for_datasets()
{
    {
        PopupWatcher watcher{QString()};
        _browser->show_context_menu(_browser->tree->visualRect(index_of(QStringLiteral("alpha.jsonl"))).center());
        QVERIFY(watcher.opened);
        QCOMPARE(watcher.entries, QStringList{"Delete Dataset"});
    }
    {
        // Empty space below the entries.
        PopupWatcher watcher{QString()};
        // Five pixels above the bottom edge, which holds as empty space only while the few rows
        // end higher up.
        _browser->show_context_menu(QPoint(10, _browser->tree->viewport()->height() - 5));
        // No menu blocks here, so the wait gives the watcher time for several polls before its
        // flag is read.
        QTest::qWait(100);
        QVERIFY(!watcher.opened);
    }
    // Closing the menu in the first block must not have deleted anything.
    QVERIFY(QFileInfo::exists(_dir.filePath(QStringLiteral("alpha.jsonl"))));
}

void TestFileBrowser::delete_dataset_after_confirmation_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("deleted");
    QTest::newRow("yes") << int(QMessageBox::Yes) << true;
    QTest::newRow("no") << int(QMessageBox::No) << false;
}

void TestFileBrowser::delete_dataset_after_confirmation()
{
    QFETCH(int, answer);
    QFETCH(bool, deleted);
    const QString path = _dir.filePath(QStringLiteral("alpha.jsonl"));
    save_file_cache(path.toStdString(), CacheValue(CacheMap{{"file_cache", CacheMap{{"x", 1}}}}));
    const QString cache_file = QString::fromStdString(get_cache_filepath(path.toStdString()));
    // Without this, the later check that the cache file is gone could pass because it had never
    // existed.
    QVERIFY(QFileInfo::exists(cache_file));

    QSignalSpy removed(_browser.get(), &FileBrowser::file_deleted);
    // Both helpers come before show_context_menu(): the menu opens, its entry is picked and the
    // question is answered, all within that one call.
    ModalResponder responder(static_cast<QMessageBox::StandardButton>(answer));
    PopupWatcher watcher(QStringLiteral("Delete Dataset"));
    _browser->show_context_menu(_browser->tree->visualRect(index_of(QStringLiteral("alpha.jsonl"))).center());
    QCOMPARE(responder.seen.size(), 1);
    QCOMPARE(responder.seen.first().title, QStringLiteral("Confirm Deletion"));
    QCOMPARE(responder.seen.first().text,
             QStringLiteral("Are you sure you want to permanently delete this dataset?\n\nalpha.jsonl"));
    // The dataset and its cache file share one fate: both go on Yes, both stay on No.
    QCOMPARE(QFileInfo::exists(path), !deleted);
    QCOMPARE(QFileInfo::exists(cache_file), !deleted);
    QCOMPARE(removed.count(), deleted ? 1 : 0);
    if (deleted) {
        QCOMPARE(removed.first().at(0).toString(), path);
    }
}

void TestFileBrowser::failed_deletion_is_reported()
{
    QSignalSpy removed(_browser.get(), &FileBrowser::file_deleted);
    ModalResponder responder;
    QVERIFY(!_browser->delete_dataset(_dir.filePath(QStringLiteral("gone.jsonl"))));
    QCOMPARE(responder.seen.size(), 1);
    QCOMPARE(responder.seen.first().title, QStringLiteral("Error"));
    QVERIFY(responder.seen.first().text.startsWith(QStringLiteral("Failed to delete file:\n")));
    // Longer than the fixed prefix means that some reason follows it.
    QVERIFY(responder.seen.first().text.size() > QStringLiteral("Failed to delete file:\n").size());
    QCOMPARE(removed.count(), 0);
}

void TestFileBrowser::column_widths()
{
    QCOMPARE(_browser->tree->columnWidth(0), 250);
    // The date column is the last one and stretches over the rest of the pane.
    QVERIFY(_browser->tree->columnWidth(3) >= 150);
    QCOMPARE(_browser->get_column_widths().size(), 4);
    // Five widths for four columns: the surplus 999 must be dropped, and the widths for columns 1
    // and 2 must not unhide them.
    _browser->set_column_widths({180, 60, 70, 110, 999});
    const QList<int> widths = _browser->get_column_widths();
    QCOMPARE(widths.size(), 4);
    QCOMPARE(widths.at(0), 180);
    QVERIFY(_browser->tree->isColumnHidden(1));
    // An empty list changes nothing, so column 0 keeps the 180 set above.
    _browser->set_column_widths({});
    QCOMPARE(_browser->tree->columnWidth(0), 180);
}

void TestFileBrowser::highlight_and_clear()
{
    const QString path = _dir.filePath(QStringLiteral("Upper.JSONL"));
    _browser->highlight_file(path);
    QCOMPARE(_browser->model->filePath(_browser->tree->currentIndex()), path);
    // A path with no entry leaves the previous highlight in place.
    _browser->highlight_file(_dir.filePath(QStringLiteral("missing.jsonl")));
    QCOMPARE(_browser->model->filePath(_browser->tree->currentIndex()), path);
    _browser->clear_selection();
    // The current index and the selection are separate in Qt, so both are checked.
    QVERIFY(!_browser->tree->currentIndex().isValid());
    QVERIFY(_browser->tree->selectionModel()->selectedIndexes().isEmpty());
}

void TestFileBrowser::theme_button()
{
    QVERIFY(_browser->theme_btn != nullptr);
    QCOMPARE(_browser->theme_btn->text(), QStringLiteral("Toggle Dark/Light"));
    QTest::mouseClick(_browser->theme_btn, Qt::LeftButton);
    QCOMPARE(_toggles, 1);
    _browser->apply_theme(DarkTheme);
    // The label names the theme a click would lead to, not the one in use, and it follows
    // apply_theme().
    QCOMPARE(_browser->theme_btn->text(), QStringLiteral("☀ Switch to Light"));
    QCOMPARE(_browser->styleSheet(), DarkTheme.qss);
    _browser->apply_theme(LightTheme);
    QCOMPARE(_browser->theme_btn->text(), QStringLiteral("🌙 Switch to Dark"));

    FileBrowser plain(_dir.path());
    QVERIFY(plain.theme_btn == nullptr);
    // Without a toggle callback there is no button, and the icon update has to cope with that;
    // reaching the end is the check.
    plain.update_theme_button_icon(true);
}

KESTRUNE_UI_TEST_MAIN(TestFileBrowser)
#include "tst_file_browser.moc"
