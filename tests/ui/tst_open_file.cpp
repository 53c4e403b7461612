/*
 * Drives a MainWindow through load_file and checks where a file's index comes from: the window's
 * own memory, the disk cache or a fresh scan. A scan finishes only as the event loop turns, so
 * tests look at is_scanning() straight after load_file and call wait_loaded() before reading
 * results. To act as a new run of the program, a test destroys its window and builds another,
 * which leaves the disk cache and settings as the only carried state. Further cases cover
 * cancelling, unsaved edits, stored view state and the completeness rules that decide whether a
 * cached result may be reused.
 */
#include "ui_test_support.h"

#include "files/file_cache.h"
#include "files/platform_utils.h"
#include "shell/file_browser.h"
#include "shell/main_window.h"
#include "shell/scan_completeness.h"
#include "shell/unsaved_changes_dialog.h"
#include "viewer/conversation_viewer.h"
#include "validation/validators.h"

#include <QFileSystemModel>
#include <QLabel>
#include <QTreeView>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTableView>

#include <algorithm>

#include <sys/stat.h>
#include <utime.h>

using namespace kestrune;
using namespace kestrune_test;

namespace {

// Turns the event loop until the scan ends, for at most 20 seconds. With no scan running it
// returns at once, so it can also follow a load that was served from a cache.
void wait_loaded(MainWindow& window)
{
    QTRY_VERIFY_WITH_TIMEOUT(!window.is_scanning(), 20000);
}

// Moves a file's modification time without changing its contents.
void touch(const QString& path, int seconds_later)
{
    struct stat st {};
    QCOMPARE(::stat(path.toLocal8Bit().constData(), &st), 0);
    struct utimbuf times {};
    // utime() sets both stamps together, so the access time is copied back to leave the
    // modification time as the only change.
    times.actime = st.st_atime;
    times.modtime = st.st_mtime + seconds_later;
    QCOMPARE(::utime(path.toLocal8Bit().constData(), &times), 0);
}

// Tells only that a cache file is there, not that it still matches the data file; a stale cache
// counts as existing.
bool disk_cache_exists(const QString& path)
{
    return QFileInfo::exists(QString::fromStdString(get_cache_filepath(path.toStdString())));
}

}  // namespace

// Each slot ending in _data supplies rows for the slot with the same name before the ending.
// QtTest runs init() before each row as well as before each plain test, so rows do not build on
// one another's settings.
class TestOpenFile : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void scan_road_fills_table_and_caches();
    void reopening_uses_memory_without_scan();
    void new_run_uses_disk_cache();
    void changed_file_is_rescanned_data();
    void changed_file_is_rescanned();
    void setting_that_needs_more_data_forces_scan_data();
    void setting_that_needs_more_data_forces_scan();
    void validator_switched_on_again_forces_scan();
    void completeness_rules_data();
    void completeness_rules();
    void cancel_leaves_no_file_open();
    void new_load_cancels_running_scan();
    void files_without_conversations_data();
    void files_without_conversations();
    void missing_file_is_ignored();
    void column_widths_follow_each_file();
    void stored_mode_reopens_conversation_data();
    void stored_mode_reopens_conversation();
    void last_file_reopens_at_start();
    void unsaved_edits_guard_opening_data();
    void unsaved_edits_guard_opening();
    void click_in_folder_pane_opens();

private:
    QString dataset(const QString& name, int lines, int turns = 1);
    // Lives as long as the test object, so data files written by earlier tests are still in the
    // folder when later ones run.
    QTemporaryDir _dir;
};

void TestOpenFile::initTestCase()
{
    QVERIFY(_dir.isValid());
}

void TestOpenFile::init()
{
    wipe_private_home();
    // Each test starts from the working folder, not from a folder another test chose.
    get_settings()->setValue(QStringLiteral("last_folder"), _dir.path());
}

// Builds line i from chat_line(i, turns), so a line's number in the file equals the number it was
// made from, counting from 0. Data-driven tests pass the same name for each row and so reuse one
// path.
QString TestOpenFile::dataset(const QString& name, int lines, int turns)
{
    QByteArray bytes;
    for (int i = 0; i < lines; ++i) {
        bytes += chat_line(i, turns);
    }
    const QString path = _dir.filePath(name);
    write_file(path, bytes);
    return path;
}

void TestOpenFile::scan_road_fills_table_and_caches()
{
    const QString path = dataset(QStringLiteral("scan.jsonl"), 40);
    // The scan road is taken only if nothing is cached, so this precondition is checked before the
    // window exists.
    QVERIFY(!disk_cache_exists(path));
    MainWindow window;
    window.load_file(path);
    // load_file returns while the scan is still under way. The checks down to the wait therefore
    // see the state in between: dialog up, index in place, nothing counted yet.
    QVERIFY(window.is_scanning());
    QVERIFY(window._progress_dialog);
    QCOMPARE(window._progress_dialog->windowTitle(), QStringLiteral("Loading File"));
    QCOMPARE(window._progress_dialog->labelText(), QStringLiteral("Scanning scan.jsonl..."));
    QCOMPARE(window._progress_dialog->windowModality(), Qt::WindowModal);
    QCOMPARE(window._progress_dialog->minimum(), 0);
    QCOMPARE(window._progress_dialog->maximum(), 100);
    QVERIFY(window.current_index);
    // The index object is installed before it has any lines, so a non-null current_index alone
    // does not mean that the file has been loaded.
    QCOMPARE(window.current_index->line_count(), std::int64_t(0));
    wait_loaded(window);

    QVERIFY(!window._progress_dialog);
    QCOMPARE(window.current_index->line_count(), std::int64_t(40));
    QCOMPARE(window.conversation_table->model()->rowCount(), 40);
    QCOMPARE(window.conversation_table->row_count_label->text(), QStringLiteral("Showing 40 of 40 conversations"));
    QCOMPARE(window.windowTitle(), QStringLiteral("Kestrune - scan.jsonl"));
    QCOMPARE(window.stack->currentIndex(), 0);
    QVERIFY(window._in_memory_cache.contains(path));
    QVERIFY(window._loaded_file_identity.has_value());
    QCOMPARE(get_settings()->value(QStringLiteral("last_file")).toString(), path);
    QVERIFY(!window._is_loading_file);

    // The disk cache holds the scan result, complete for the current settings.
    const std::optional<CacheValue> bundle = load_file_cache(path.toStdString());
    QVERIFY(bundle.has_value());
    const CacheValue* record = bundle->find("file_cache");
    QVERIFY(record != nullptr);
    // The arguments after the facts are the demands: root metadata wanted, first-message metadata
    // not wanted, and both validators enabled.
    QVERIFY(is_scan_result_complete(scan_result_facts(*record), true, false, {"json_validity", "json_string_validity"}));
    QVERIFY(bundle->find("ui_state") != nullptr);
}

void TestOpenFile::reopening_uses_memory_without_scan()
{
    const QString path = dataset(QStringLiteral("memory.jsonl"), 12);
    MainWindow window;
    window.load_file(path);
    wait_loaded(window);
    // Keeping this pointer alive means a newly built index cannot get the same address, so the
    // equality checks below prove that the object was reused and not rebuilt with equal contents.
    const std::shared_ptr<FileCache> first = window.current_index;

    window.load_file(path);
    QVERIFY(!window.is_scanning());
    QVERIFY(!window._progress_dialog);
    QCOMPARE(window.current_index, first);
    QCOMPARE(window.conversation_table->model()->rowCount(), 12);
    QCOMPARE(window.windowTitle(), QStringLiteral("Kestrune - memory.jsonl"));

    // Even when the disk cache has gone, the run's own index is reused.
    remove_file_cache(path.toStdString());
    window.load_file(path);
    QVERIFY(!window.is_scanning());
    QCOMPARE(window.current_index, first);
}

void TestOpenFile::new_run_uses_disk_cache()
{
    const QString path = dataset(QStringLiteral("disk.jsonl"), 25, 2);
    std::vector<std::string> columns;
    {
        MainWindow window;
        window.load_file(path);
        wait_loaded(window);
        columns = window.current_index->available_columns;
    }
    MainWindow window;
    window.load_file(path);
    QVERIFY(!window.is_scanning());
    QVERIFY(window.current_index);
    QCOMPARE(window.current_index->line_count(), std::int64_t(25));
    QCOMPARE(window.current_index->available_columns, columns);
    QVERIFY(window._in_memory_cache.contains(path));
    // The data set was made with two turns a line, which this cell shows as "2.0". Reading a cell
    // checks that the restored index feeds the table and not just the line count.
    QCOMPARE(window.conversation_table->model()->data(window.conversation_table->model()->index(3, 1)).toString(),
             QStringLiteral("2.0"));
}

// Crosses the two places a stale result can come from with two kinds of change. An append alters
// the contents, while a touch leaves size and contents alone, so those rows show that a new
// modification time is enough to force a scan.
void TestOpenFile::changed_file_is_rescanned_data()
{
    QTest::addColumn<bool>("same_window");
    QTest::addColumn<bool>("append");
    QTest::newRow("memory, appended") << true << true;
    QTest::newRow("memory, touched") << true << false;
    QTest::newRow("disk, appended") << false << true;
    QTest::newRow("disk, touched") << false << false;
}

void TestOpenFile::changed_file_is_rescanned()
{
    QFETCH(bool, same_window);
    QFETCH(bool, append);
    const QString path = dataset(QStringLiteral("changed.jsonl"), 10);
    auto window = std::make_unique<MainWindow>();
    window->load_file(path);
    wait_loaded(*window);
    // A stale cache's per-file state is not carried over.
    update_file_cache(path.toStdString(), CacheMap{{"column_widths", CacheMap{{"# Turns", 99}}}});

    if (append) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        file.write(chat_line(10));
    } else {
        touch(path, 5);
    }
    if (!same_window) {
        // Assigning the new window destroys the old one, so from here only the disk cache could
        // offer an earlier result.
        window = std::make_unique<MainWindow>();
    }
    window->load_file(path);
    // This check has to come before the wait: in the touched rows the line count is 10 either way,
    // so only the running scan tells a rescan from a reused cache.
    QVERIFY(window->is_scanning());
    wait_loaded(*window);
    QCOMPARE(window->current_index->line_count(), std::int64_t(append ? 11 : 10));
    const std::optional<CacheValue> bundle = load_file_cache(path.toStdString());
    QVERIFY(bundle.has_value());
    const CacheValue* ui_state = bundle->find("ui_state");
    QVERIFY(ui_state != nullptr && ui_state->is_map());
    QVERIFY(!ui_state->as_map().contains("column_widths"));
}

// Asking for more than the first scan collected must rescan, while asking for less must not,
// because the cached result already covers it. Both directions are tried from memory and from
// disk.
void TestOpenFile::setting_that_needs_more_data_forces_scan_data()
{
    QTest::addColumn<bool>("same_window");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("value");
    QTest::addColumn<bool>("rescans");
    QTest::newRow("memory, first-message columns on") << true << "global_msg1json_metadata_enabled" << true << true;
    QTest::newRow("disk, first-message columns on") << false << "global_msg1json_metadata_enabled" << true << true;
    QTest::newRow("memory, metadata columns off") << true << "global_root_metadata_enabled" << false << false;
    QTest::newRow("disk, metadata columns off") << false << "global_root_metadata_enabled" << false << false;
}

void TestOpenFile::setting_that_needs_more_data_forces_scan()
{
    QFETCH(bool, same_window);
    QFETCH(QString, key);
    QFETCH(bool, value);
    QFETCH(bool, rescans);
    const QString path = dataset(QStringLiteral("settings.jsonl"), 6);
    auto window = std::make_unique<MainWindow>();
    window->load_file(path);
    wait_loaded(*window);
    // The setting changes after the first scan is complete, so the cached result was made under
    // the old value. The test makes no call on the window to announce the change.
    get_settings()->setValue(key, value);
    if (!same_window) {
        window = std::make_unique<MainWindow>();
    }
    window->load_file(path);
    QCOMPARE(window->is_scanning(), rescans);
    wait_loaded(*window);
    QCOMPARE(window->current_index->line_count(), std::int64_t(6));
    if (rescans) {
        // The optional must hold a value, but the list inside may be empty: an empty list means
        // the paths were looked for, an unset one that they never were.
        QVERIFY(window->current_index->msg1json_metadata_paths.has_value());
        // Now complete: the next load reuses it.
        window->load_file(path);
        QVERIFY(!window->is_scanning());
    }
}

void TestOpenFile::validator_switched_on_again_forces_scan()
{
    // A file scanned while the string validator was off has no result for it; switching
    // the validator on later must rescan the file rather than show no failures.
    const QString path = _dir.filePath(QStringLiteral("validators.jsonl"));
    write_file(path, chat_line(0) + "{\"messages\":[{\"role\":\"user\",\"content\":\"{\\\"broken\\\": \"}]}\n");
    // Must be set before the window is built, as the next check reads the validator's enabled flag
    // straight after construction.
    get_settings()->setValue(QStringLiteral("val_enabled_json_string_validity"), false);
    {
        MainWindow window;
        QVERIFY(!window._system_validators[1]->enabled);
        window.load_file(path);
        QVERIFY(window.is_scanning());
        wait_loaded(window);
        // The validator must have no entry at all. An empty failure set would read as "ran and
        // found nothing" and would let the later load skip the scan it needs.
        QVERIFY(!window.current_index->validation_registry.has_validator("json_string_validity"));
        // Switching it off caused no rescan; opening again is served from memory.
        window.load_file(path);
        QVERIFY(!window.is_scanning());
    }
    get_settings()->setValue(QStringLiteral("val_enabled_json_string_validity"), true);
    MainWindow window;
    window.load_file(path);
    QVERIFY(window.is_scanning());
    wait_loaded(window);
    // Lines count from 0, so the set {1} names the second line, the one with the broken string;
    // chat_line(0) does not fail.
    QCOMPARE(window.current_index->validation_registry.get_failure_set("json_string_validity"), (FailureSet{1}));
}

// Each row lists what a scan left behind, then what the settings demand, then the verdict. A
// result is complete when what is demanded is both present and not invalidated; gaps in parts that
// nobody asks for do not matter.
void TestOpenFile::completeness_rules_data()
{
    QTest::addColumn<bool>("root_paths");
    QTest::addColumn<bool>("root_invalidated");
    QTest::addColumn<bool>("msg1_paths");
    QTest::addColumn<bool>("msg1_invalidated");
    QTest::addColumn<QStringList>("registered");
    QTest::addColumn<QStringList>("invalidated");
    QTest::addColumn<bool>("root_enabled");
    QTest::addColumn<bool>("msg1_enabled");
    QTest::addColumn<QStringList>("enabled");
    QTest::addColumn<bool>("complete");

    const QStringList both{"json_validity", "json_string_validity"};
    QTest::newRow("everything present") << true << false << true << false << both << QStringList{} << true << true << both
                                        << true;
    QTest::newRow("root paths never collected") << false << false << true << false << both << QStringList{} << true
                                                << false << both << false;
    // Same gap as the row before, but with root metadata switched off, so the verdict turns from
    // incomplete to complete.
    QTest::newRow("root paths not wanted") << false << false << false << false << both << QStringList{} << false << false
                                           << both << true;
    // The root paths are present here, so the invalidated flag alone makes the result incomplete.
    QTest::newRow("root paths stale") << true << true << false << false << both << QStringList{} << true << false << both
                                      << false;
    QTest::newRow("first-message paths missing") << true << false << false << false << both << QStringList{} << true
                                                 << true << both << false;
    QTest::newRow("first-message paths stale") << true << false << true << true << both << QStringList{} << true << true
                                               << both << false;
    QTest::newRow("validator never ran") << true << false << false << false << QStringList{"json_validity"}
                                         << QStringList{} << true << false << both << false;
    // The string validator has no result, as in the row before, but it is not among the enabled
    // ones, so its absence is not held against the result.
    QTest::newRow("validator switched off is not examined")
        << true << false << false << false << QStringList{"json_validity"} << QStringList{} << true << false
        << QStringList{"json_validity"} << true;
    QTest::newRow("validator results stale") << true << false << false << false << both
                                             << QStringList{"json_string_validity"} << true << false << both << false;
}

// Needs no window: it builds the facts twice, once as the record stored on disk and once as a live
// FileCache, and expects the same verdict from both. A new fact has to be added to both forms, or
// the two roads could disagree about the same scan.
void TestOpenFile::completeness_rules()
{
    QFETCH(bool, root_paths);
    QFETCH(bool, root_invalidated);
    QFETCH(bool, msg1_paths);
    QFETCH(bool, msg1_invalidated);
    QFETCH(QStringList, registered);
    QFETCH(QStringList, invalidated);
    QFETCH(bool, root_enabled);
    QFETCH(bool, msg1_enabled);
    QFETCH(QStringList, enabled);
    QFETCH(bool, complete);

    // The same facts as a disk record and as an in-memory index.
    CacheMap record;
    // A missing key in the record matches an unset optional in the FileCache; both mean "never
    // collected". That is why nothing is written when the flag is false, rather than an empty
    // list.
    if (root_paths) {
        record.set("root_metadata_paths", CacheValue::string_list({}));
        record.set("root_props_paths", CacheValue::string_list({"root.id"}));
    }
    if (msg1_paths) {
        record.set("msg1json_metadata_paths", CacheValue::string_list({}));
    }
    record.set("root_metadata_invalidated", root_invalidated);
    record.set("msg1json_metadata_invalidated", msg1_invalidated);
    CacheMap registry;
    FileCache cache("/nonexistent.jsonl");
    for (const QString& id : registered) {
        // An empty failure set still registers the validator as having run, which is what
        // separates "no failures" from "no result".
        registry.set(id.toStdString(), CacheValue::int_set({}));
        cache.validation_registry.register_validator(id.toStdString());
    }
    record.set("validation_registry", CacheValue(registry));
    std::vector<std::string> invalidated_ids;
    for (const QString& id : invalidated) {
        invalidated_ids.push_back(id.toStdString());
    }
    record.set("invalidated_validator_ids", CacheValue::string_list(invalidated_ids));
    if (root_paths) {
        cache.root_metadata_paths = std::vector<std::string>{};
        cache.root_props_paths = std::vector<std::string>{"root.id"};
    }
    if (msg1_paths) {
        cache.msg1json_metadata_paths = std::vector<std::string>{};
    }
    cache.root_metadata_invalidated = root_invalidated;
    cache.msg1json_metadata_invalidated = msg1_invalidated;
    cache.invalidated_validator_ids = invalidated_ids;

    std::vector<std::string> enabled_ids;
    for (const QString& id : enabled) {
        enabled_ids.push_back(id.toStdString());
    }
    QCOMPARE(is_scan_result_complete(scan_result_facts(CacheValue(record)), root_enabled, msg1_enabled, enabled_ids),
             complete);
    QCOMPARE(is_scan_result_complete(scan_result_facts(cache), root_enabled, msg1_enabled, enabled_ids), complete);
}

void TestOpenFile::cancel_leaves_no_file_open()
{
    const QString opened = dataset(QStringLiteral("opened.jsonl"), 5);
    // 3000 lines of three turns make the scan long enough to be caught in the middle, and nothing
    // turns the event loop between load_file and the click on Cancel.
    const QString cancelled = dataset(QStringLiteral("cancelled.jsonl"), 3000, 3);
    MainWindow window;
    window.load_file(opened);
    wait_loaded(window);
    // Leaves the table page on purpose, so that the later check for page 0 proves that cancelling
    // goes back to it.
    window.show_conversation(2);
    QCOMPARE(window.stack->currentIndex(), 1);

    window.load_file(cancelled);
    QVERIFY(window.is_scanning());
    // The window drops its own pointer to the dialog on cancel. A QPointer clears itself when the
    // dialog is destroyed, so the test can wait for the deletion without holding a dangling
    // pointer.
    QPointer<QProgressDialog> dialog = window._progress_dialog;
    QVERIFY(dialog);
    QPushButton* cancel_button = nullptr;
    // QProgressDialog has no getter for its cancel button, so the button is searched for by its
    // text.
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("Cancel")) {
            cancel_button = button;
        }
    }
    QVERIFY(cancel_button != nullptr);
    cancel_button->click();
    // click() runs the handlers directly, so these checks expect the cancel to have taken full
    // effect before the event loop turns again. The file opened earlier does not come back either:
    // no index, no rows, plain title.
    QVERIFY(!window.is_scanning());
    QVERIFY(!window.current_index);
    QCOMPARE(window.windowTitle(), QStringLiteral("Kestrune"));
    QCOMPARE(window.conversation_table->model()->rowCount(), 0);
    QCOMPARE(window.conversation_table->row_count_label->text(), QStringLiteral("Showing 0 of 0 conversations"));
    QCOMPARE(window.stack->currentIndex(), 0);
    QTRY_VERIFY(!dialog);
    // Whatever the cancelled scan had queued changes nothing.
    QTest::qWait(200);
    QVERIFY(!window.current_index);
    QVERIFY(!disk_cache_exists(cancelled));
    QVERIFY(!window._in_memory_cache.contains(cancelled));
    // The setting names the cancelled file, so it is written when a load begins and not when the
    // scan succeeds.
    QCOMPARE(get_settings()->value(QStringLiteral("last_file")).toString(), cancelled);

    // Clicking the file again starts a new scan.
    window.load_file(cancelled);
    QVERIFY(window.is_scanning());
    wait_loaded(window);
    QCOMPARE(window.current_index->line_count(), std::int64_t(3000));
}

void TestOpenFile::new_load_cancels_running_scan()
{
    const QString first = dataset(QStringLiteral("first.jsonl"), 3000, 3);
    const QString second = dataset(QStringLiteral("second.jsonl"), 7);
    MainWindow window;
    window.load_file(first);
    QPointer<QProgressDialog> first_dialog = window._progress_dialog;
    QVERIFY(first_dialog);
    window.load_file(second);
    // The first dialog went without its cancel handler clearing the new file.
    QVERIFY(window.current_index);
    // The QPointer may still point at the old dialog or be null already; in both cases the window
    // must no longer hold that dialog.
    QVERIFY(window._progress_dialog != first_dialog);
    wait_loaded(window);
    // Leaves time for anything the abandoned scan had queued to arrive. Results from the 3000-line
    // file would then show up in the counts and title checked below.
    QTest::qWait(200);
    QCOMPARE(window.current_index->line_count(), std::int64_t(7));
    QCOMPARE(window.windowTitle(), QStringLiteral("Kestrune - second.jsonl"));
    QCOMPARE(window.conversation_table->model()->rowCount(), 7);
    QTRY_VERIFY(!first_dialog);
    // A scan that was cut short must not be kept, or a later load of the first file would be given
    // a partial index.
    QVERIFY(!window._in_memory_cache.contains(first));
}

// An empty file opens without a word, whereas one with only blank lines warns the user. The same
// kind of file stays silent when restore is true, as at program start.
void TestOpenFile::files_without_conversations_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<bool>("restore");
    QTest::addColumn<bool>("warns");
    QTest::newRow("empty file") << QByteArray() << false << false;
    QTest::newRow("blank lines only") << QByteArray("\n   \n\t\n") << false << true;
    QTest::newRow("blank lines only, restored at start") << QByteArray("\n   \n") << true << false;
}

void TestOpenFile::files_without_conversations()
{
    QFETCH(QByteArray, contents);
    QFETCH(bool, restore);
    QFETCH(bool, warns);
    const QString path = _dir.filePath(QStringLiteral("no_conversations.jsonl"));
    write_file(path, contents);
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Must exist before the load, because the warning can appear while wait_loaded() is turning
    // the event loop.
    ModalResponder responder;
    window.load_file(path, restore);
    wait_loaded(window);
    // Polls because the warning may come up only after the scan has been reported as finished.
    QTRY_COMPARE(responder.seen.size(), warns ? 1 : 0);
    if (warns) {
        QCOMPARE(responder.seen.first().title, QStringLiteral("Load Error"));
        QCOMPARE(responder.seen.first().text,
                 QStringLiteral("No valid conversations found in:\n%1\n\nEnsure the file is in JSONL format (one JSON "
                                "object per line). ")
                     .arg(path));
    }
    QVERIFY(window.current_index);
    QCOMPARE(window.windowTitle(), QStringLiteral("Kestrune - no_conversations.jsonl"));
    QCOMPARE(window.conversation_table->row_count_label->text(), QStringLiteral("Showing 0 of 0 conversations"));
    // isHidden() reads the widget's own flag, while isVisible() would also depend on its parents
    // and the page being shown.
    QVERIFY(window.conversation_table->table->isHidden());
    QVERIFY(!window.conversation_table->empty_state_panel->isHidden());
}

void TestOpenFile::missing_file_is_ignored()
{
    const QString path = dataset(QStringLiteral("present.jsonl"), 2);
    MainWindow window;
    window.load_file(path);
    wait_loaded(window);
    ModalResponder responder;
    // Neither a path that does not exist nor an empty one may disturb the open file, its title or
    // the stored last_file.
    window.load_file(_dir.filePath(QStringLiteral("absent.jsonl")));
    window.load_file(QString());
    QVERIFY(!window.is_scanning());
    QCOMPARE(window.windowTitle(), QStringLiteral("Kestrune - present.jsonl"));
    QCOMPARE(get_settings()->value(QStringLiteral("last_file")).toString(), path);
    // Gives a delayed message box time to appear, so that the empty list means silence and not
    // merely an early look.
    QTest::qWait(50);
    QVERIFY(responder.seen.isEmpty());
}

void TestOpenFile::column_widths_follow_each_file()
{
    const QString a = dataset(QStringLiteral("widths_a.jsonl"), 4);
    const QString b = dataset(QStringLiteral("widths_b.jsonl"), 4);
    {
        MainWindow window;
        window.load_file(a);
        wait_loaded(window);
        window.conversation_table->table->setColumnWidth(1, 123);
        window.load_file(b);
        wait_loaded(window);
        // The second file must not inherit the 123 set for the first one.
        QVERIFY(window.conversation_table->table->columnWidth(1) != 123);
        window.load_file(a);
        QVERIFY(!window.is_scanning());
        QCOMPARE(window.conversation_table->table->columnWidth(1), 123);
        // A value other than 123, so the check in the next window cannot pass on the width
        // remembered when the files were switched.
        window.conversation_table->table->setColumnWidth(1, 140);
        QVERIFY(window.close());
    }
    // Closing the window stored the widths in the file's disk cache.
    MainWindow window;
    window.load_file(a);
    QVERIFY(!window.is_scanning());
    QCOMPARE(window.conversation_table->table->columnWidth(1), 140);
}

// With six lines, 3 and 4 are valid and 9 is past the end. A conversation opens only for mode 1
// with a line that exists; the other rows stay on page 0.
void TestOpenFile::stored_mode_reopens_conversation_data()
{
    QTest::addColumn<bool>("nested");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("page");
    QTest::newRow("conversation, nested record") << true << 1 << 3 << 1;
    QTest::newRow("conversation, spread record") << false << 1 << 4 << 1;
    QTest::newRow("line past the end") << true << 1 << 9 << 0;
    QTest::newRow("dataset mode") << true << 0 << 3 << 0;
}

void TestOpenFile::stored_mode_reopens_conversation()
{
    QFETCH(bool, nested);
    QFETCH(int, mode);
    QFETCH(int, line);
    QFETCH(int, page);
    const QString path = dataset(QStringLiteral("mode.jsonl"), 6);
    {
        MainWindow window;
        window.load_file(path);
        wait_loaded(window);
    }
    const CacheMap record{{"mode", mode}, {"line_index", line}, {"tab_index", 0}};
    // The state may sit under the ui_state key or be spread over the top level of the cache, and
    // both layouts have to be understood.
    if (nested) {
        update_file_cache(path.toStdString(), CacheMap{{"ui_state", CacheValue(record)}});
    } else {
        update_file_cache(path.toStdString(), record);
    }
    MainWindow window;
    window.load_file(path);
    QVERIFY(!window.is_scanning());
    QCOMPARE(window.stack->currentIndex(), page);
    if (page == 1) {
        QCOMPARE(window.current_line_index, qint64(line));
    }
    QCOMPARE(window._file_state_cache.value(QFileInfo(path).canonicalFilePath()).find("mode")->as_integer(),
             std::int64_t(mode));
}

void TestOpenFile::last_file_reopens_at_start()
{
    const QString path = dataset(QStringLiteral("last.jsonl"), 9);
    get_settings()->setValue(QStringLiteral("last_file"), path);
    MainWindow window;
    // The constructor itself opens nothing; the last file is loaded once the event loop runs,
    // which is why the next line polls.
    QVERIFY(!window.current_index);
    QTRY_VERIFY(window.current_index);
    wait_loaded(window);
    QCOMPARE(window.current_index->line_count(), std::int64_t(9));
    // QFileSystemModel reads folders in the background, so the row for the file may appear and be
    // selected some time after the load.
    QTRY_COMPARE(window.file_browser->model->filePath(window.file_browser->tree->currentIndex()), path);

    // A last file that is gone is not opened.
    get_settings()->setValue(QStringLiteral("last_file"), _dir.filePath(QStringLiteral("vanished.jsonl")));
    MainWindow next;
    // Allows time for the opening that follows construction, so that a null index means the file
    // was refused and not that the attempt is still to come.
    QTest::qWait(50);
    QVERIFY(!next.current_index);
}

void TestOpenFile::unsaved_edits_guard_opening_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("opens");
    QTest::newRow("cancel keeps the file and the edits") << "Cancel" << false;
    QTest::newRow("undo changes drops the edits") << "Undo changes" << true;
    QTest::newRow("save writes and opens") << "Save" << true;
}

void TestOpenFile::unsaved_edits_guard_opening()
{
    QFETCH(QString, button);
    QFETCH(bool, opens);
    const QString current = dataset(QStringLiteral("current.jsonl"), 4);
    const QString other = dataset(QStringLiteral("other.jsonl"), 6);
    MainWindow window;
    window.load_file(current);
    wait_loaded(window);
    window.show_conversation(1);
    // Sets the flag without editing any text, which is enough to bring up the prompt.
    window.conversation_viewer->set_dirty(true);
    ModalResponder responder;
    // Runs for the dialogs the responder sees, not just the prompt. A progress dialog has a Cancel
    // button too, but in the row that presses Cancel no new scan starts, so only the prompt can
    // match.
    responder.on_dialog = [button](QDialog* dialog) {
        for (QPushButton* candidate : dialog->findChildren<QPushButton*>()) {
            if (candidate->text() == button) {
                candidate->click();
            }
        }
    };
    window.load_file(other);
    wait_loaded(window);
    // One prompt; the scan's progress dialog may be seen as well while the file opens.
    const auto prompts = std::count_if(responder.seen.begin(), responder.seen.end(), [](const auto& seen) {
        return seen.title == QStringLiteral("Unsaved Changes");
    });
    QCOMPARE(prompts, std::ptrdiff_t(1));
    // The prompt must come before the scan's dialog, since the question has to be settled before
    // the current file is replaced.
    QCOMPARE(responder.seen.first().title, QStringLiteral("Unsaved Changes"));
    QCOMPARE(window.windowTitle(), opens ? QStringLiteral("Kestrune - other.jsonl") : QStringLiteral("Kestrune - current.jsonl [Modified]"));
    QCOMPARE(window.conversation_viewer->is_dirty(), !opens);
    // Refusing the prompt must leave last_file alone too, or the next start would open the file
    // that the user turned down.
    QCOMPARE(get_settings()->value(QStringLiteral("last_file")).toString(), opens ? other : current);
}

void TestOpenFile::click_in_folder_pane_opens()
{
    const QString path = dataset(QStringLiteral("clicked.jsonl"), 3);
    MainWindow window;
    // The click needs real geometry, so the window is given a size and shown before any item
    // rectangle is asked for.
    window.resize(1200, 800);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.file_browser->root_folder(), _dir.path());
    QModelIndex index;
    // The assignment sits inside the condition so that each retry looks the index up again. A
    // valid index is not enough: the row must also be laid out, or there would be no rectangle to
    // click in.
    QTRY_VERIFY((index = window.file_browser->model->index(path)).isValid() &&
                window.file_browser->tree->visualRect(index).isValid());
    // visualRect() is in viewport coordinates, so the click goes to the viewport and not to the
    // tree itself.
    QTest::mouseClick(window.file_browser->tree->viewport(), Qt::LeftButton, {},
                      window.file_browser->tree->visualRect(index).center());
    wait_loaded(window);
    QVERIFY(window.current_index);
    QCOMPARE(window.windowTitle(), QStringLiteral("Kestrune - clicked.jsonl"));
}

// The .moc include after this line has to stay, because a Q_OBJECT class declared in a source file
// gets its meta-object code from there.
KESTRUNE_UI_TEST_MAIN(TestOpenFile)
#include "tst_open_file.moc"
