// A file changed while it is scanned: the scan runs again until one pass saw the same
// file from start to end, and says so by the identity it hands over; when the file
// keeps changing it hands over none, so nothing can be cached under a wrong identity.
// Also the recovery file that keeps an edit which can no longer be saved, and stale
// marks in cached scan results.

#include "cache/cache_staleness.h"
#include "writing/edit_recovery.h"
#include "files/file_cache.h"
#include "files/platform_utils.h"
#include "lines/scan_worker.h"
#include "files_fixture.h"
#include "validation/validators.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <mutex>

using namespace kestrune;

namespace {

// Returns count lines numbered from first. The number stands in both the user text and the
// metadata, so lines with different numbers differ: 7 gives content "q7" and "n":7.
QByteArray lines(int first, int count)
{
    QByteArray bytes;
    for (int i = first; i < first + count; ++i) {
        bytes += R"({"messages":[{"role":"user","content":"q)" + QByteArray::number(i) +
                 R"("},{"role":"assistant","content":"a"}],"metadata":{"n":)" + QByteArray::number(i) + "}}\n";
    }
    return bytes;
}

void append(const QString& path, const QByteArray& bytes)
{
    // The QFile closes when it goes out of scope, so the bytes have left its buffer by the time
    // the function returns and the scan can meet them.
    QFile file(path);
    if (file.open(QIODevice::Append)) {
        file.write(bytes);
    }
}

}  // namespace

class TestScanChanges : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void appended_during_scan_data();
    void appended_during_scan();
    void recovery_file_keeps_edit_data();
    void recovery_file_keeps_edit();
    void stale_marks_on_disk_data();
    void stale_marks_on_disk();
    void stale_marks_in_memory();

private:
    // As a member it lives from before the first test until after the last, so all tests share it.
    TempHome home;
};

void TestScanChanges::appended_during_scan_data()
{
    // The number is an upper limit on appends, not a promise; stable says whether the worker
    // should hand over an identity.
    QTest::addColumn<int>("appends");
    QTest::addColumn<bool>("stable");
    QTest::newRow("unchanged") << 0 << true;
    // The single append spoils the pass it falls in; the limit is then used up, so a later pass
    // can run undisturbed.
    QTest::newRow("appended once, mid-scan") << 1 << true;
    QTest::newRow("appended during every pass") << 1000 << false;
}

void TestScanChanges::appended_during_scan()
{
    QFETCH(int, appends);
    QFETCH(bool, stable);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("growing.jsonl"));
    write_bytes(path, lines(0, 3000));

    ScanWorker worker(path.toStdString(), false, get_system_validators());
    // With one thread and small blocks the roughly 316 KB of input make about 77 blocks, which
    // leaves room for progress reports in the middle of the file.
    worker.parse_threads = 1;
    worker.block_size = 4096;
    std::atomic<int> done{0};
    std::mutex lock;
    // Progress is reported from the scanning thread while it reads: an outside writer
    // appends at that moment.
    connect(&worker, &ScanWorker::progress, &worker, [&](int percent) {
        std::lock_guard<std::mutex> guard(lock);
        // The bounds keep appends away from the start and end of a pass, so the change falls while
        // the file is being read.
        if (percent > 10 && percent < 90 && done.load() < appends) {
            // Numbers from 10000 up cannot meet the first 3000 lines: the first append writes
            // 10000 to 10009, the second 10010 to 10019. The counter must therefore rise after the
            // append, not before.
            append(path, lines(10000 + done.load() * 10, 10));
            ++done;
        }
    }, Qt::DirectConnection);
    LineIndexSnapshot index;
    // A direct connection is needed because this thread blocks in wait() and runs no event loop; a
    // queued signal would not arrive before the index is checked.
    connect(&worker, &ScanWorker::scan_complete, &worker, [&](LineIndexSnapshot lines_found) { index = lines_found; },
            Qt::DirectConnection);
    worker.start();
    // After a successful wait the worker thread has ended, so its results can be read here without
    // a lock.
    QVERIFY(worker.wait(60000));
    QVERIFY(index);
    // Guards the test itself: rows that ask for appends must really have had one, and the
    // unchanged row none.
    QCOMPARE(done.load() > 0, appends > 0);

    const std::optional<FileIdentity> now = get_file_identity(path.toStdString());
    QCOMPARE(worker.scanned_identity.has_value(), stable);
    if (stable) {
        // The index describes the file exactly as its identity says.
        QCOMPARE(*worker.scanned_identity, *now);
        // One append gives 3000 + 10 = 3010 lines; an index from the spoiled pass could fall short
        // of that.
        QCOMPARE(static_cast<qint64>(index->size()), qint64(3000 + 10 * done.load()));
    }
}

void TestScanChanges::recovery_file_keeps_edit_data()
{
    QTest::addColumn<QString>("edited");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("one line") << R"({"messages":[{"role":"user","content":"édité 🌍"}]})"
                              << QByteArray(R"({"messages":[{"role":"user","content":"édité 🌍"}]})" "\n");
    // The line's own ending is taken off and a single newline put in its place, so CRLF does not
    // reach the recovery file.
    QTest::newRow("CRLF ending dropped") << "{\"a\":1}\r\n" << QByteArray("{\"a\":1}\n");
    QTest::newRow("not JSON kept as typed") << "{\"a\": [1, 2" << QByteArray("{\"a\": [1, 2\n");
}

void TestScanChanges::recovery_file_keeps_edit()
{
    QFETCH(QString, edited);
    QFETCH(QByteArray, expected);
    std::string error;
    // The line index counts from zero and the file name from one, so 41 turns up below as line42.
    const std::optional<std::string> path =
        write_recovery_file("/data/sets/chats.jsonl", 41, edited.toStdString(), &error);
    QVERIFY2(path.has_value(), error.c_str());
    const QString kept = QString::fromStdString(*path);
    QVERIFY(kept.startsWith(QString::fromStdString(get_cache_dir())));
    QVERIFY(QFileInfo(kept).fileName().startsWith(QStringLiteral("chats-line42-")));
    QCOMPARE(read_bytes(kept), expected);
    // Clearing the index cache does not take the edit with it.
    clear_cache();
    QVERIFY(QFileInfo::exists(kept));
}

void TestScanChanges::stale_marks_on_disk_data()
{
    QTest::addColumn<bool>("root_off");
    QTest::addColumn<bool>("msg1_off");
    QTest::addColumn<QStringList>("validators_off");
    // Tells whether the bundle on disk should be written again, which is the count
    // mark_stale_in_disk_caches returns.
    QTest::addColumn<bool>("rewritten");
    QTest::newRow("nothing switched off") << false << false << QStringList() << false;
    QTest::newRow("root metadata off") << true << false << QStringList() << true;
    QTest::newRow("first-message JSON off") << false << true << QStringList() << true;
    QTest::newRow("string validator off") << false << false << QStringList{"json_string_validity"} << true;
    // Marking an id that the bundle already lists changes nothing, so no rewrite is counted.
    QTest::newRow("already listed") << false << false << QStringList{"listed_before"} << false;
}

void TestScanChanges::stale_marks_on_disk()
{
    QFETCH(bool, root_off);
    QFETCH(bool, msg1_off);
    QFETCH(QStringList, validators_off);
    QFETCH(bool, rewritten);
    // Bundles left by earlier rows would be marked as well and would spoil the count of rewritten
    // files.
    clear_cache();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("d.jsonl"));
    write_bytes(path, lines(0, 5));
    FileCache cache(path.toStdString());
    cache.scan();
    cache.invalidated_validator_ids = {"listed_before"};
    save_file_cache(path.toStdString(), CacheValue(CacheMap{{"file_cache", cache.write_memory_cache_to_file()},
                                                            {"ui_state", CacheMap()}}));
    // A file in the folder that is not a bundle is skipped without harm.
    write_bytes(QString::fromStdString(get_cache_dir()) + QStringLiteral("/broken.cache"), "not a bundle");

    StaleMarks marks;
    marks.root_metadata_off = root_off;
    marks.msg1json_metadata_off = msg1_off;
    for (const QString& id : validators_off) {
        marks.validators_off.push_back(id.toStdString());
    }
    QCOMPARE(mark_stale_in_disk_caches(marks), rewritten ? 1 : 0);

    const std::optional<CacheValue> bundle = load_file_cache(path.toStdString());
    QVERIFY(bundle.has_value());
    const CacheValue* record = bundle->find("file_cache");
    QVERIFY(record != nullptr);
    const CacheValue* root_flag = record->find("root_metadata_invalidated");
    const CacheValue* msg1_flag = record->find("msg1json_metadata_invalidated");
    // A missing flag and a stored false mean the same here, so a bundle that was not rewritten
    // passes without the key.
    QCOMPARE(root_flag != nullptr && root_flag->is_bool() && root_flag->as_bool(), root_off);
    QCOMPARE(msg1_flag != nullptr && msg1_flag->is_bool() && msg1_flag->as_bool(), msg1_off);
    const std::vector<std::string> ids = cache_string_list(record->find("invalidated_validator_ids")).value();
    // Exactly one: marking must neither lose ids listed earlier nor add them again.
    QCOMPARE(std::count(ids.begin(), ids.end(), std::string("listed_before")), 1);
    for (const QString& id : validators_off) {
        QCOMPARE(std::count(ids.begin(), ids.end(), id.toStdString()), 1);
    }
    // The path lists stay: only the flags decide about reuse.
    QVERIFY(record->find("root_metadata_paths") != nullptr);
}

void TestScanChanges::stale_marks_in_memory()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("m.jsonl"));
    write_bytes(path, lines(0, 4));
    FileCache cache(path.toStdString());
    cache.scan();
    // Without paths to begin with, finding the list empty after marking would prove nothing.
    QVERIFY(!cache.root_metadata_paths->empty());
    const LineIndexSnapshot before = cache.line_index_snapshot();
    StaleMarks marks;
    marks.root_metadata_off = true;
    // The id is given twice on purpose; the list below must hold it once.
    marks.validators_off = {"json_string_validity", "json_string_validity"};
    mark_stale_in_memory(cache, marks);
    QVERIFY(cache.root_metadata_invalidated);
    QVERIFY(!cache.msg1json_metadata_invalidated);
    // Here the paths are emptied along with the flag, unlike on disk, where the lists stay.
    QVERIFY(cache.root_metadata_paths->empty());
    QVERIFY(cache.root_props_paths->empty());
    QCOMPARE(cache.invalidated_validator_ids, std::vector<std::string>{"json_string_validity"});
    // Compares the contents, not the pointers: marking may drop derived paths but must leave the
    // line index alone.
    QCOMPARE(*cache.line_index_snapshot(), *before);
    for (const std::string& column : cache.available_columns) {
        // rfind with position 0 can match only at the front, so this is a "starts with" test: no
        // metadata column may still be on offer.
        QVERIFY2(column.rfind("metadata.", 0) != 0, column.c_str());
    }
}

QTEST_GUILESS_MAIN(TestScanChanges)
#include "tst_scan_changes.moc"
