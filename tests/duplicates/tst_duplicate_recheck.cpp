// Duplicate marks after a line is saved: the saved line itself and the later lines whose
// standing the edit changes, whether the hashes come from this run's scan, from the
// disk cache or from a pass over the file; and the hash file kept beside the cache,
// which is used only for the version of the file it was written for.

#include "duplicates/duplicate_lines.h"
#include "files/file_cache.h"
#include "cache/hash_cache_file.h"
#include "writing/line_save.h"
#include "lines/line_scan.h"
#include "files/platform_utils.h"
#include "validation/validators.h"

#include "files_fixture.h"

#include <QtTest>

#include <memory>

using namespace kestrune;

namespace {

// Four different conversations: lines built from the same one are duplicates, others are not.
// kThree has characters of several UTF-8 bytes, so its byte length and character count differ.
const char* const kOne = R"({"messages": [{"role": "user", "content": "one"}, {"role": "assistant", "content": "1"}]})";
const char* const kTwo = R"({"messages": [{"role": "user", "content": "two"}, {"role": "assistant", "content": "2"}]})";
const char* const kThree = R"({"messages": [{"role": "user", "content": "三 😀"}, {"role": "assistant", "content": "3"}]})";
const char* const kFour = R"({"messages": [{"role": "user", "content": "four"}, {"role": "assistant", "content": "4"}]})";
// The conversation of kOne with a member that is not part of it.
const char* const kOneTagged = R"({"id": "x", "messages": [{"role": "user", "content": "one"}, {"role": "assistant", "content": "1"}]})";

using Lines = std::vector<std::int64_t>;

LineScanResult full_scan(const std::string& path)
{
    LineScanOptions options;
    options.validators = get_system_validators();
    const std::atomic<bool> never{false};
    return scan_lines(path, options, never);
}

// Scan results are indexed in the order of the validators passed in, so this looks up the position
// in a new list and relies on get_system_validators giving the same order each time. A missing
// validator aborts the run, since no index would be right.
std::size_t duplicate_slot()
{
    const auto validators = get_system_validators();
    for (std::size_t i = 0; i < validators.size(); ++i) {
        if (validators[i]->validator_id == "duplicate") {
            return i;
        }
    }
    qFatal("no duplicate validator");
}

Lines duplicates_found_by_a_scan(const std::string& path)
{
    const LineScanResult scan = full_scan(path);
    const FailureSet& set = scan.failures[duplicate_slot()];
    return {set.begin(), set.end()};
}

// The file cache a window holds after scanning the file.
std::shared_ptr<FileCache> scanned(const std::string& path)
{
    LineScanResult scan = full_scan(path);
    auto cache = std::make_shared<FileCache>(path);
    cache->apply_scan_results(make_line_index_snapshot(std::move(scan.line_offsets)));
    const auto validators = get_system_validators();
    for (std::size_t i = 0; i < validators.size(); ++i) {
        cache->validation_registry.add_failures(validators[i]->validator_id, std::move(scan.failures[i]));
    }
    cache->message_hashes = std::make_shared<std::vector<std::uint64_t>>(std::move(scan.message_hashes));
    return cache;
}

// The result is compared with ascending lists position by position, so the order of the failure
// set matters here.
Lines marked(const FileCache& cache)
{
    const FailureSet& set = cache.validation_registry.get_failure_set("duplicate");
    return {set.begin(), set.end()};
}

}  // namespace

class TestDuplicateRecheck : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void saved_line_and_later_lines_are_rechecked_data();
    void saved_line_and_later_lines_are_rechecked();
    void switched_off_check_fetches_no_hashes();
    void changed_file_gives_no_hashes();
    void hash_file_serves_only_its_version_data();
    void hash_file_serves_only_its_version();

private:
    std::string data_path() const { return dir_->filePath(QStringLiteral("data.jsonl")).toStdString(); }

    // Both are made anew for each data row, since Qt Test runs init and cleanup around every row,
    // so no row sees the data file of another.
    std::unique_ptr<TempHome> home_;
    std::unique_ptr<QTemporaryDir> dir_;
};

void TestDuplicateRecheck::init()
{
    home_ = std::make_unique<TempHome>();
    dir_ = std::make_unique<QTemporaryDir>();
}

void TestDuplicateRecheck::cleanup()
{
    dir_.reset();
    home_.reset();
}

void TestDuplicateRecheck::saved_line_and_later_lines_are_rechecked_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("text");
    QTest::addColumn<Lines>("expected");

    const QStringList five = {kOne, kTwo, kOne, kOne, kThree};  // duplicates: 2 and 3
    const struct {
        const char* name;
        QStringList lines;
        int line;
        const char* text;
        Lines expected;
    } cases[] = {
        {"a copy made unique", five, 2, kFour, {3}},
        {"the first of its kind made unique", five, 0, kFour, {3}},
        {"the first of its kind, its only copy", {kOne, kTwo, kOne}, 0, kFour, {}},
        {"a line made a copy of a later line", five, 1, kThree, {2, 3, 4}},
        {"a line made a copy of an earlier line", five, 4, kTwo, {2, 3, 4}},
        {"a copy edited outside its messages", five, 2, kOneTagged, {2, 3}},
        {"a line made unparsable", five, 0, "{\"messages\": [", {3}},
    };
    // Each of the seven cases runs in three modes, 21 rows in all. The mode is the part of the row
    // name before the first comma, and the test reads it back from there.
    for (const char* mode : {"scanned", "reopened", "reopened without hashes"}) {
        for (const auto& c : cases) {
            QTest::addRow("%s, %s", mode, c.name) << c.lines << c.line << QString::fromUtf8(c.text) << c.expected;
        }
    }
}

void TestDuplicateRecheck::saved_line_and_later_lines_are_rechecked()
{
    QFETCH(QStringList, lines);
    QFETCH(int, line);
    QFETCH(QString, text);
    QFETCH(Lines, expected);
    const QString mode = QString::fromUtf8(QTest::currentDataTag()).section(QLatin1Char(','), 0, 0);

    write_bytes(QString::fromStdString(data_path()), lines.join(QLatin1Char('\n')).toUtf8() + '\n');
    std::shared_ptr<FileCache> cache = scanned(data_path());
    if (mode != QStringLiteral("scanned")) {
        // As the window does after a scan, then as it finds the file again later.
        save_file_cache(data_path(), CacheValue(CacheMap{{"file_cache", cache->write_memory_cache_to_file()}}),
                        cache->message_hashes);
        // The hash file has the cache file's name with its last six characters replaced, so this
        // depends on the length of that suffix.
        const std::string cache_path = get_cache_filepath(data_path());
        const QString hashes_path = QString::fromStdString(cache_path.substr(0, cache_path.size() - 6) + ".hashes");
        QVERIFY(QFile::exists(hashes_path));
        // With the cache there but its hash file gone, the save has to obtain the hashes from the
        // data file.
        if (mode.endsWith(QStringLiteral("without hashes"))) {
            QVERIFY(QFile::remove(hashes_path));
        }
        const std::optional<CacheValue> bundle = load_file_cache(data_path());
        QVERIFY(bundle && bundle->find("file_cache"));
        cache = FileCache::read_file_cache_into_memory(data_path(), *bundle->find("file_cache"), {});
        // Reading the cache back does not bring the hashes with it; the save below has to fetch
        // them, which is what these modes exercise.
        QVERIFY(!cache->message_hashes);
    }

    LineSaveOptions options;
    options.validators = get_system_validators();
    const std::string new_line = text.toStdString() + "\n";
    QVERIFY(save_edited_line(*cache, line, new_line, options).saved);
    QCOMPARE(marked(*cache), expected);
    // The same marks a scan of the saved file gives.
    QCOMPARE(duplicates_found_by_a_scan(data_path()), expected);

    // A second edit of the reopened file finds the hashes saved with the first.
    const std::optional<CacheValue> bundle = load_file_cache(data_path());
    // In the scanned mode nothing here wrote a disk cache before the save, so finding one shows
    // that the save wrote it with its default options.
    QVERIFY(bundle && bundle->find("file_cache"));
    cache = FileCache::read_file_cache_into_memory(data_path(), *bundle->find("file_cache"), {});
    QVERIFY(save_edited_line(*cache, 0, std::string(kOne) + "\n", options).saved);
    QCOMPARE(marked(*cache), duplicates_found_by_a_scan(data_path()));
}

void TestDuplicateRecheck::switched_off_check_fetches_no_hashes()
{
    // With the duplicate check switched off a save neither reads the hash file nor makes
    // the hashes with a pass over the file.
    write_bytes(QString::fromStdString(data_path()), QByteArray(kOne) + '\n' + kTwo + '\n' + kOne + '\n');
    std::shared_ptr<FileCache> cache = scanned(data_path());
    cache->message_hashes.reset();
    LineSaveOptions options;
    options.validators = get_system_validators();
    for (const std::shared_ptr<BaseValidator>& validator : options.validators) {
        validator->enabled = validator->validator_id != "duplicate";
    }
    options.update_disk_cache = false;
    QVERIFY(save_edited_line(*cache, 2, std::string(kFour) + "\n", options).saved);
    QVERIFY(!cache->message_hashes);
    QCOMPARE(marked(*cache), Lines{});
}

void TestDuplicateRecheck::changed_file_gives_no_hashes()
{
    // Lines added behind the cache's back: the pass over the file no longer matches the
    // index, no hashes are made up, and the pass is not made again for that index.
    write_bytes(QString::fromStdString(data_path()), QByteArray(kOne) + '\n' + kTwo + '\n' + kOne + '\n');
    std::shared_ptr<FileCache> cache = scanned(data_path());
    cache->message_hashes.reset();
    write_bytes(QString::fromStdString(data_path()), QByteArray(kOne) + '\n' + kTwo + '\n' + kThree + '\n' + kOne + '\n');
    QVERIFY(!ensure_message_hashes(*cache));
    QVERIFY(!cache->message_hashes);
    // The failed attempt is remembered against this very snapshot through a weak pointer, so a
    // later index does not match it.
    QCOMPARE(cache->message_hashes_missing_for.lock(), cache->line_index_snapshot());
    QVERIFY(!earlier_duplicate_of(*cache, 2, kOne));
}

void TestDuplicateRecheck::hash_file_serves_only_its_version_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("the same version") << "none";
    QTest::newRow("another line index") << "index";
    QTest::newRow("another file size") << "size";
    QTest::newRow("another modification time") << "mtime";
    QTest::newRow("truncated") << "truncate";
    QTest::newRow("a byte changed") << "flip";
    QTest::newRow("trailing data") << "append";
    QTest::newRow("not a hash file") << "garbage";
    // Written by version 1, whose hashes were of another form of the conversation key.
    QTest::newRow("an earlier version") << "version";
}

void TestDuplicateRecheck::hash_file_serves_only_its_version()
{
    QFETCH(QString, change);
    // Offset and length of three adjoining lines, 10 + 20 + 5 = 35 bytes, which is the file size
    // given for the key.
    LineIndex lines = {LineEntry{0, 10}, LineEntry{10, 20}, LineEntry{30, 5}};
    const std::vector<std::uint64_t> hashes = {1, 0xFFFFFFFFFFFFFFFFULL, 42};
    const HashFileKey key = hash_file_key(lines, 35, 1700000000.25);
    const QString path = dir_->filePath(QStringLiteral("x.hashes"));
    std::string error;
    QVERIFY(write_hash_cache_file(path.toStdString(), hashes, key, error));

    HashFileKey asked = key;
    QFile file(path);
    if (change == QStringLiteral("index")) {
        // One length changes while the number of lines and the size of 35 stay, so only the index
        // part of the key can tell the versions apart.
        lines[1] = LineEntry{10, 21};
        asked = hash_file_key(lines, 35, 1700000000.25);
    } else if (change == QStringLiteral("size")) {
        asked.file_size = 36;
    } else if (change == QStringLiteral("mtime")) {
        // A quarter of a second later: comparing whole seconds would not notice the change.
        asked.file_mtime = 1700000000.5;
    } else if (change == QStringLiteral("truncate")) {
        QVERIFY(file.resize(file.size() - 3));
    } else if (change != QStringLiteral("none")) {
        QVERIFY(file.open(QIODevice::ReadWrite));
        if (change == QStringLiteral("version")) {
            file.seek(8);
            file.write("\x01\x00\x00\x00", 4);
        } else if (change == QStringLiteral("flip")) {
            // This row works only while the byte there is not already 7.
            file.seek(file.size() - 5);
            file.write("\x07", 1);
        } else if (change == QStringLiteral("append")) {
            file.seek(file.size());
            // Eight bytes are as long as one hash, so checking for a whole number of hashes would
            // not notice them.
            file.write("12345678", 8);
        } else {
            file.write("not a hash file at all, not at all");
        }
        // Closing writes out Qt's buffer; before that the reader could see the old bytes.
        file.close();
    }
    const std::optional<std::vector<std::uint64_t>> read = read_hash_cache_file(path.toStdString(), asked, error);
    if (change == QStringLiteral("none")) {
        QVERIFY(read.has_value());
        QCOMPARE(*read, hashes);
    } else {
        QVERIFY(!read.has_value());
        QVERIFY(!error.empty());
    }
    // A hash file that is not there is no error.
    QVERIFY(!read_hash_cache_file(dir_->filePath(QStringLiteral("none.hashes")).toStdString(), key, error));
    // In the rows where reading failed, error still held a message; a missing file must clear it,
    // so that an empty error tells an absent file from an unusable one.
    QVERIFY(error.empty());
}

QTEST_GUILESS_MAIN(TestDuplicateRecheck)
#include "tst_duplicate_recheck.moc"
