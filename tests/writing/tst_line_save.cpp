// Saving one edited line: the file, the validators' registry and the disk cache after a
// save, and the file left as it was when the disk is full or the user cancels.

#include "writing/atomic_file_writer.h"
#include "files/file_cache.h"
#include "writing/line_save.h"
#include "lines/line_scan.h"
#include "files/platform_utils.h"
#include "validation/validators.h"

#include "files_fixture.h"
#include "indexed_file.h"

#include <QtTest>

#include <csignal>
#include <memory>

#include <sys/resource.h>

using namespace kestrune;

namespace {

// Tests address these lines by zero-based index, so their order matters: 0 is sound, 1 holds a
// string whose content is broken JSON, 2 has multi-byte text and the only CRLF ending, 3 is the
// last line and shows whether later offsets moved correctly.
const QByteArray kDataset = QByteArrayLiteral(
    "{\"messages\": [{\"role\": \"user\", \"content\": \"Hi\"}, {\"role\": \"assistant\", \"content\": \"Hello\"}]}\n"
    "{\"messages\": [{\"role\": \"user\", \"content\": \"{\\\"broken\\\": \"}]}\n"
    "{\"messages\": [{\"role\": \"user\", \"content\": \"你好 😀\"}]}\r\n"
    "{\"id\": 3, \"messages\": []}\n");

// Runs `save` with the file size limited to `limit` bytes.
template <typename Save>
auto with_file_size_limit(rlim_t limit, Save save)
{
    rlimit old_limit{};
    getrlimit(RLIMIT_FSIZE, &old_limit);
    // Crossing RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write fails with EFBIG instead, an ordinary error the save can report.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old_limit;
    // Only the soft limit is lowered. The hard limit stays as it was, so the old value can be put
    // back without privileges.
    small.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &small);
    auto result = save();
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    return result;
}

}  // namespace

// Each test starts from the fresh home and data file made in init(), indexes the file, saves one
// line through save_edited_line, then compares the result, the bytes on disk and the cache.
class TestLineSave : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this before every test function and every data row, so no test sees a file
    // edited by another.
    void init();
    void cleanup();
    void saved_line_is_revalidated();
    void disk_cache_holds_the_new_line();
    void disk_full_leaves_the_file_intact();
    void cancel_leaves_the_file_intact();
    void leftover_temporary_file_is_cleared();
    void unsavable_line_is_refused();
    void large_save_data();
    void large_save();

private:
    QString data_path() const { return dir_->filePath(QStringLiteral("data.jsonl")); }

    // Declared before dir_, so that even without cleanup() the members are destroyed in the same
    // order: data folder first, then home.
    std::unique_ptr<TempHome> home_;
    std::unique_ptr<QTemporaryDir> dir_;
};

void TestLineSave::init()
{
    home_ = std::make_unique<TempHome>();
    dir_ = std::make_unique<QTemporaryDir>();
    write_bytes(data_path(), kDataset);
}

void TestLineSave::cleanup()
{
    dir_.reset();
    home_.reset();
}

void TestLineSave::saved_line_is_revalidated()
{
    const auto cache = indexed(data_path().toStdString());
    cache->validation_registry.register_validator("json_validity");
    cache->validation_registry.register_validator("json_string_validity");
    // The failure is planted by hand, so its absence after the save shows that the save itself
    // replaced the verdict.
    cache->validation_registry.add_failure("json_string_validity", 1);
    LineSaveOptions options;
    options.validators = get_system_validators();
    options.update_disk_cache = false;

    // The broken JSON inside the string is mended: the line no longer fails.
    const std::string mended =
        R"({"messages": [{"role": "user", "content": "{\"broken\": false}"}, {"role": "assistant", "content": "Fixed."}]})";
    LineSaveResult result = save_edited_line(*cache, 1, mended, options);
    QVERIFY2(result.saved, result.error.c_str());
    QVERIFY(result.error.empty());
    QVERIFY(!cache->validation_registry.has_failures(1));
    QCOMPARE(cache->read_raw_line(1), std::optional<std::string>(mended));

    // A line that is not JSON fails json_validity and keeps the other verdicts.
    cache->validation_registry.add_failure("json_string_validity", 2);
    // Invalid JSON does not block a save: it is written as given, and the problem shows up only as
    // a verdict in the registry.
    result = save_edited_line(*cache, 2, "{not json", options);
    QVERIFY(result.saved);
    // The comparison depends on order. json_validity comes first, as in the registration above,
    // although json_string_validity was recorded earlier.
    QCOMPARE(cache->validation_registry.get_failing_validators(2),
             (std::vector<std::string>{"json_validity", "json_string_validity"}));
    // The neighbours are where they were, the CRLF line replaced by an LF one.
    QCOMPARE(cache->read_raw_line(3), std::optional<std::string>(R"({"id": 3, "messages": []})"));
    // The line feed straight after the text proves that no carriage return was left over from the
    // old ending.
    QVERIFY(read_bytes(data_path()).contains("\n{not json\n{\"id\": 3"));
}

void TestLineSave::disk_cache_holds_the_new_line()
{
    const std::string path = data_path().toStdString();
    const auto cache = indexed(path);
    // The bundle is stored before the edit, so the disk holds an index of the old file that the
    // save has to bring up to date.
    save_file_cache(path, CacheValue(CacheMap{{"file_cache", cache->write_memory_cache_to_file()},
                                              {"ui_state", CacheValue(CacheMap{{"filter_mode", CacheValue(1LL)}})}}));
    const std::string edited = R"({"messages": [{"role": "user", "content": "Hi"}, {"role": "assistant", "content": "Hello there, longer now"}]})";
    const LineSaveResult result = save_edited_line(*cache, 0, edited);
    QVERIFY2(result.saved, result.error.c_str());

    // The next load takes the index from the disk cache, without a scan, and reads the
    // new line and its neighbours where they now are.
    const std::optional<CacheValue> bundle = load_file_cache(path);
    QVERIFY(bundle);
    // The pointer refers into bundle, which must stay alive while record is used.
    const CacheValue* record = bundle->find("file_cache");
    QVERIFY(record != nullptr);
    const std::shared_ptr<FileCache> reloaded = FileCache::read_file_cache_into_memory(path, *record, {});
    QVERIFY(reloaded);
    QCOMPARE(reloaded->line_count(), std::int64_t(4));
    QCOMPARE(reloaded->read_raw_line(0), std::optional<std::string>(edited));
    QCOMPARE(reloaded->read_raw_line(3), std::optional<std::string>(R"({"id": 3, "messages": []})"));
    // The per-file view state stored beside the index survives the save.
    const CacheValue* ui_state = bundle->find("ui_state");
    QVERIFY(ui_state != nullptr && ui_state->find("filter_mode") != nullptr);
    // The recorded identity is the new file's.
    QCOMPARE(cache->file_metadata.size, std::optional<std::int64_t>(QFileInfo(data_path()).size()));
}

void TestLineSave::disk_full_leaves_the_file_intact()
{
    QByteArray bytes = kDataset;
    // Each added line is 108 bytes, about 216,000 in all, well past the 65,536 byte limit set
    // below. The file is written before the limit applies.
    for (int i = 0; i < 2000; ++i) {
        bytes += "{\"messages\": [{\"role\": \"user\", \"content\": \"" + QByteArray(60, 'x') + "\"}]}\n";
    }
    write_bytes(data_path(), bytes);
    const auto cache = indexed(data_path().toStdString());
    const LineSaveResult result =
        with_file_size_limit(64 * 1024, [&] { return save_edited_line(*cache, 0, R"({"messages": []})"); });
    QVERIFY(!result.saved);
    // A failed write must stay distinguishable from a cancel by the user.
    QVERIFY(!result.cancelled);
    QVERIFY2(result.error.find("File too large") != std::string::npos, result.error.c_str());
    QCOMPARE(read_bytes(data_path()), bytes);
    // The listing also shows that no partial copy stays behind in the folder.
    QCOMPARE(folder_entries(dir_->path()), QStringList{QStringLiteral("data.jsonl")});
    QCOMPARE(cache->read_raw_line(1).has_value(), true);
}

void TestLineSave::cancel_leaves_the_file_intact()
{
    const auto cache = indexed(data_path().toStdString());
    LineSaveOptions options;
    int calls = 0;
    options.progress = [&](std::int64_t written, std::int64_t total) {
        ++calls;
        // Returning false asks the save to stop, here at the first report of half the total or
        // more.
        return written < total / 2;
    };
    const LineSaveResult result = save_edited_line(*cache, 3, R"({"id": 3, "messages": [1]})", options);
    QVERIFY(!result.saved);
    QVERIFY(result.cancelled);
    QVERIFY(calls > 0);
    QCOMPARE(read_bytes(data_path()), kDataset);
    QCOMPARE(folder_entries(dir_->path()), QStringList{QStringLiteral("data.jsonl")});
}

void TestLineSave::leftover_temporary_file_is_cleared()
{
    // What a save killed half-way leaves behind.
    write_bytes(dir_->filePath(QStringLiteral(".data.jsonl.tmp")), kDataset.left(30));
    const auto cache = indexed(data_path().toStdString());
    const LineSaveResult result = save_edited_line(*cache, 3, R"({"id": 4})");
    QVERIFY2(result.saved, result.error.c_str());
    QCOMPARE(folder_entries(dir_->path()), QStringList{QStringLiteral("data.jsonl")});
    QVERIFY(read_bytes(data_path()).endsWith("{\"id\": 4}\n"));
}

void TestLineSave::unsavable_line_is_refused()
{
    const auto cache = indexed(data_path().toStdString());
    LineSaveResult result = save_edited_line(*cache, 4, "{}");
    QVERIFY(!result.saved);
    QVERIFY(!result.error.empty());
    QCOMPARE(read_bytes(data_path()), kDataset);
    // Nor is a text that would become two lines.
    result = save_edited_line(*cache, 0, "{}\n{}\r\n");
    QVERIFY(!result.saved);
    QVERIFY2(result.error.find("line break") != std::string::npos, result.error.c_str());
    QCOMPARE(read_bytes(data_path()), kDataset);
}

void TestLineSave::large_save_data()
{
    // Past the writer's write-behind window, so that the copy also waits for earlier
    // parts to reach the disk while it goes on.
    QTest::addColumn<bool>("cancel_late");
    QTest::newRow("whole save") << false;
    QTest::newRow("cancelled after most of the copy") << true;
}

void TestLineSave::large_save()
{
    QFETCH(bool, cancel_late);
    QByteArray bytes;
    const QByteArray filler = "{\"messages\": [{\"role\": \"assistant\", \"content\": \"" + QByteArray(900, 'y')
                              + " \\u4f60\\u597d \\n done\"}]}\r\n";
    // The file comes to about 1.25 times the window. A cancel at nine tenths then lands near 1.125
    // windows, past the point where the copy begins to wait for the disk.
    const std::int64_t lines = AtomicFileWriter::WRITE_BEHIND * 5 / 4 / filler.size();
    for (std::int64_t i = 0; i < lines; ++i) {
        bytes += filler;
    }
    write_bytes(data_path(), bytes);
    const auto cache = indexed(data_path().toStdString());
    const std::int64_t middle = lines / 2;
    const QByteArray edited = R"({"messages": [{"role": "user", "content": "你好 😀, edited"}]})";

    std::int64_t last_written = 0;
    std::int64_t last_total = 0;
    bool monotonic = true;
    LineSaveOptions options;
    options.update_disk_cache = false;
    options.progress = [&](std::int64_t written, std::int64_t total) {
        // Compared before last_written is updated, so each report is checked against the one
        // before it.
        monotonic = monotonic && written >= last_written;
        last_written = written;
        last_total = total;
        return !cancel_late || written < total * 9 / 10;
    };
    const LineSaveResult result = save_edited_line(*cache, middle, edited.toStdString(), options);
    // Checked ahead of the branch because the temporary file must be gone after a cancel as well
    // as after a full save.
    QCOMPARE(folder_entries(dir_->path()), QStringList{QStringLiteral("data.jsonl")});
    QVERIFY(monotonic);
    if (cancel_late) {
        QVERIFY(!result.saved);
        QVERIFY(result.cancelled);
        QVERIFY(last_written > AtomicFileWriter::WRITE_BEHIND);
        QCOMPARE(read_bytes(data_path()), bytes);
        return;
    }
    QVERIFY2(result.saved, result.error.c_str());
    // Every byte around the line as it was, the CRLF of the edited line now LF.
    const qsizetype at = middle * filler.size();
    const QByteArray expected = bytes.left(at) + edited + '\n' + bytes.mid(at + filler.size());
    // The total given to the callback is the size of the new file, not of the old one.
    QCOMPARE(last_total, std::int64_t(expected.size()));
    QVERIFY(read_bytes(data_path()) == expected);
    // The last two bytes of filler are its CRLF, which read_raw_line leaves out.
    QCOMPARE(cache->read_raw_line(middle + 1), std::optional<std::string>(filler.chopped(2).toStdString()));
}

// Runs on a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestLineSave)
#include "tst_line_save.moc"
