// The disk cache: the byte encoding, the cache file operations, and a FileCache
// stored and brought back.

#include "cache/cache_codec.h"
#include "files/file_cache.h"
#include "files/platform_utils.h"
#include "files_fixture.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrune;

Q_DECLARE_METATYPE(kestrune::CacheValue)

namespace {

CacheValue sample_record(const std::string& dataset)
{
    FileCache cache(dataset);
    PathCounts meta;
    meta.add_count("metadata.a", 2);
    PathCounts root;
    root.add_count("root.id", 2);
    const std::optional<std::vector<std::string>> m1 = std::vector<std::string>{"msg1json.k"};
    cache.apply_scan_results(make_line_index_snapshot({{0, 4}, {4, 4}}), &meta, &m1, &root);
    cache.validation_registry.register_validator("json_validity");
    cache.validation_registry.add_failure("json_string_validity", 1);
    cache.set_turn_counting_values(0.75, 0.25);
    return CacheValue(CacheMap{{"file_cache", cache.write_memory_cache_to_file()},
                               {"ui_state", CacheValue(CacheMap{{"column_widths", CacheValue(CacheList{100, 200})},
                                                                {"role_state", "x"}})}});
}

}  // namespace

class TestDiskCache : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void round_trip_data();
    void round_trip();
    void large_line_index_round_trip();
    void refuses_foreign_or_damaged_bytes_data();
    void refuses_foreign_or_damaged_bytes();
    void load_requires_matching_identity();
    void garbage_cache_file_is_ignored_and_kept();
    void update_merges_ui_state();
    void update_without_cache_file_creates_nothing();
    void background_writes_keep_the_order_of_calls();
    void ui_state_save_leaves_the_index_file_untouched();
    void rejected_cache_file_is_ignored_and_rebuilt_data();
    void rejected_cache_file_is_ignored_and_rebuilt();
    void remove_and_clear();
    void file_cache_round_trip();
    void dense_and_sparse_failure_sets_round_trip();
    void reading_with_features_off_data();
    void reading_with_features_off();

private:
    std::unique_ptr<TempHome> home_;
    QTemporaryDir data_;
    std::string dataset(const QByteArray& bytes = "[1]\n[2]\n")
    {
        return write_bytes(data_.filePath("set.jsonl"), bytes);
    }
};

void TestDiskCache::init()
{
    home_.reset();  // restores the environment before the next home is made
    home_ = std::make_unique<TempHome>();
}

void TestDiskCache::cleanup()
{
    home_.reset();
}

void TestDiskCache::round_trip_data()
{
    QTest::addColumn<CacheValue>("value");
    QTest::newRow("absent") << CacheValue();
    QTest::newRow("booleans") << CacheValue(CacheList{true, false});
    QTest::newRow("integers") << CacheValue(CacheList{0, -1, 1, 127, 128, -129, std::numeric_limits<long long>::max(),
                                                      std::numeric_limits<long long>::min()});
    QTest::newRow("floats") << CacheValue(CacheList{0.0, -0.0, 1.5, 1e-300, 1.7e308, 0.1 + 0.2,
                                                    std::numeric_limits<double>::infinity(),
                                                    std::numeric_limits<double>::quiet_NaN(),
                                                    1700000000.123456789});
    QTest::newRow("integer and float stay apart") << CacheValue(CacheList{1, 1.0});
    QTest::newRow("strings") << CacheValue(CacheList{"", "caf\xc3\xa9", std::string("nul\0inside", 10), "\xff raw bytes"});
    QTest::newRow("pair") << CacheValue::pair(3, CacheValue::pair("a", CacheValue()));
    QTest::newRow("int sets") << CacheValue(CacheList{CacheValue::int_set({}), CacheValue::int_set({5, 1, 3, 3}),
                                                      CacheValue::int_set({-7, 0, std::numeric_limits<std::int64_t>::max()})});
    QTest::newRow("nested map keeps order")
        << CacheValue(CacheMap{{"z", 1}, {"a", CacheValue(CacheMap{{"inner", CacheList{}}})}, {"m", CacheValue()}});
    QTest::newRow("line index") << CacheValue(make_line_index_snapshot({{0, 10}, {12, 1}, {std::int64_t(1) << 40, 77},
                                                                           {LineEntry::MAX_POSITION - 9, (std::int64_t(1) << 33) + 5}}));
    QTest::newRow("empty line index") << CacheValue(make_line_index_snapshot({}));
    QTest::newRow("whole record") << sample_record("/data/x.jsonl");
}

void TestDiskCache::round_trip()
{
    QFETCH(CacheValue, value);
    const std::string bytes = encode_cache_value(value);
    std::string error;
    const std::optional<CacheValue> back = decode_cache_value(bytes, &error);
    QVERIFY2(back, error.c_str());
    QVERIFY(*back == value);
    QCOMPARE(encode_cache_value(*back), bytes);
}

void TestDiskCache::large_line_index_round_trip()
{
    LineIndex lines(1000000);
    std::int64_t offset = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        lines[i] = {offset, static_cast<std::int64_t>(100 + i % 5000)};
        offset += lines[i].length() + (i % 7 == 0 ? 1 : 0);
    }
    const CacheValue value(make_line_index_snapshot(lines));
    const std::string bytes = encode_cache_value(value);
    // Packed: twelve bytes a line and a small header.
    QVERIFY(bytes.size() < lines.size() * 12 + 64);
    const std::optional<CacheValue> back = decode_cache_value(bytes);
    QVERIFY(back && back->is_line_index());
    QVERIFY(*back->as_line_index() == lines);
}

void TestDiskCache::refuses_foreign_or_damaged_bytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");
    const QByteArray good = QByteArray::fromStdString(encode_cache_value(sample_record("/d/x.jsonl")));
    QTest::newRow("empty") << QByteArray() << "not a Kestrune cache file";
    QTest::newRow("garbage") << QByteArray("this is not a cache file at all, not even close") << "not a Kestrune cache file";
    QTest::newRow("python pickle") << QByteArray("\x80\x04\x95\x10\x00\x00\x00\x00\x00\x00\x00}\x94.") << "not a Kestrune cache file";
    QByteArray other_version = good;
    other_version[8] = 1;
    QTest::newRow("older version") << other_version << "unsupported cache format version 1";
    QTest::newRow("truncated") << good.left(good.size() - 10) << "truncated";
    QTest::newRow("trailing data") << (good + "x") << "trailing data";
    QByteArray flipped = good;
    flipped[good.size() / 2] = static_cast<char>(flipped[good.size() / 2] ^ 0x10);
    QTest::newRow("flipped bit") << flipped << "checksum mismatch";
}

void TestDiskCache::refuses_foreign_or_damaged_bytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    std::string error;
    QVERIFY(!decode_cache_value(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), &error));
    QVERIFY2(QString::fromStdString(error).contains(reason), error.c_str());
}

void TestDiskCache::load_requires_matching_identity()
{
    const std::string path = dataset();
    QVERIFY(!load_file_cache(path));  // no cache file
    const CacheValue record = sample_record(path);
    save_file_cache(path, record);
    QVERIFY(QFileInfo::exists(QString::fromStdString(get_cache_filepath(path))));
    const std::optional<CacheValue> loaded = load_file_cache(path);
    QVERIFY(loaded);
    QVERIFY(*loaded == record);

    // Touched without a change: the time differs.
    timespec times[2] = {{0, UTIME_OMIT}, {1600000000, 5}};
    QVERIFY(utimensat(AT_FDCWD, path.c_str(), times, 0) == 0);
    QVERIFY(!load_file_cache(path));
    // Appended to: the size differs.
    save_file_cache(path, sample_record(path));
    QVERIFY(load_file_cache(path));
    QFile f(QString::fromStdString(path));
    QVERIFY(f.open(QIODevice::Append));
    f.write("[3]\n");
    f.close();
    QVERIFY(!load_file_cache(path));
    // The stale file stays until it is overwritten or removed.
    QVERIFY(QFileInfo::exists(QString::fromStdString(get_cache_filepath(path))));
    // A record without identity never matches.
    save_file_cache(path, CacheValue(CacheMap{{"file_cache", CacheValue(CacheMap{{"file_metadata", CacheValue(CacheMap{})}})}}));
    QVERIFY(!load_file_cache(path));
    // Nor does a dataset that is gone.
    save_file_cache(path, sample_record(path));
    std::remove(path.c_str());
    QVERIFY(!load_file_cache(path));
}

void TestDiskCache::garbage_cache_file_is_ignored_and_kept()
{
    const std::string path = dataset();
    const QString cache_file = QString::fromStdString(get_cache_filepath(path));
    write_bytes(cache_file, "garbage");
    QVERIFY(!load_file_cache(path));
    QCOMPARE(read_bytes(cache_file), QByteArray("garbage"));
    save_file_cache(path, sample_record(path));
    QVERIFY(load_file_cache(path));
}

void TestDiskCache::update_merges_ui_state()
{
    const std::string path = dataset();
    save_file_cache(path, sample_record(path));
    update_file_cache(path, CacheMap{{"column_widths", CacheValue(CacheList{5})}, {"new_key", true}});
    const std::optional<CacheValue> loaded = load_file_cache(path);
    QVERIFY(loaded);
    const CacheValue* ui = loaded->find("ui_state");
    QVERIFY(ui && ui->is_map());
    QVERIFY(*ui->find("column_widths") == CacheValue(CacheList{5}));
    QVERIFY(*ui->find("role_state") == CacheValue("x"));
    QVERIFY(*ui->find("new_key") == CacheValue(true));
    QCOMPARE(ui->as_map().size(), std::size_t(3));
    // A record without "ui_state" gets one.
    save_file_cache(path, CacheValue(CacheMap{{"file_cache", *sample_record(path).find("file_cache")}}));
    update_file_cache(path, CacheMap{{"k", 1}});
    QVERIFY(*load_file_cache(path)->find("ui_state") == CacheValue(CacheMap{{"k", 1}}));
}

void TestDiskCache::update_without_cache_file_creates_nothing()
{
    const std::string path = dataset();
    update_file_cache(path, CacheMap{{"column_widths", CacheValue(CacheList{1})}});
    QVERIFY(!QFileInfo::exists(QString::fromStdString(get_cache_filepath(path))));
}

void TestDiskCache::background_writes_keep_the_order_of_calls()
{
    // A write behind the caller must look, to every later cache operation, as if it had
    // been done at once: a load finds it, an update of the UI state merges into it (and
    // is not overwritten by it), a later write replaces it, a removal removes it.
    const std::string path = dataset();
    const std::string cache_file = get_cache_filepath(path);
    for (int round = 0; round < 3; ++round) {
        save_file_cache_in_background(path, sample_record(path));
        update_file_cache(path, CacheMap{{"role_state", "after"}});
        const std::optional<CacheValue> loaded = load_file_cache(path);
        QVERIFY(loaded);
        QVERIFY(*loaded->find("ui_state")->find("role_state") == CacheValue("after"));

        save_file_cache_in_background(path, sample_record(path));
        save_file_cache_in_background(path, CacheValue(CacheMap{{"file_cache", *sample_record(path).find("file_cache")}}));
        QVERIFY(!load_file_cache(path)->find("ui_state"));

        save_file_cache_in_background(path, sample_record(path));
        remove_file_cache(path);
        QVERIFY(!QFileInfo::exists(QString::fromStdString(cache_file)));
        QVERIFY(!load_file_cache(path));
    }
    save_file_cache_in_background(path, sample_record(path));
    wait_for_file_cache_writes();
    QVERIFY(QFileInfo::exists(QString::fromStdString(cache_file)));
}

void TestDiskCache::ui_state_save_leaves_the_index_file_untouched()
{
    const std::string path = dataset();
    save_file_cache(path, sample_record(path));
    const std::string cache_path = get_cache_filepath(path);
    const QByteArray index_bytes = read_bytes(cache_path);
    struct stat before {};
    QVERIFY(::stat(cache_path.c_str(), &before) == 0);

    update_file_cache(path, CacheMap{{"ui_state", CacheValue(CacheMap{{"line_index", 7}})}});
    update_file_cache(path, CacheMap{{"column_widths", CacheValue(CacheList{40, 50})}});

    struct stat after {};
    QVERIFY(::stat(cache_path.c_str(), &after) == 0);
    QCOMPARE(after.st_ino, before.st_ino);  // not replaced by a rewritten copy
    QCOMPARE(read_bytes(cache_path), index_bytes);
    const std::optional<CacheValue> loaded = load_file_cache(path);
    QVERIFY(loaded);
    QVERIFY(*loaded->find("file_cache") == *sample_record(path).find("file_cache"));
    const CacheValue* ui = loaded->find("ui_state");
    QVERIFY(ui && ui->is_map());
    QVERIFY(*ui->find("ui_state") == CacheValue(CacheMap{{"line_index", 7}}));
    QVERIFY(*ui->find("column_widths") == CacheValue(CacheList{40, 50}));
    QVERIFY(*ui->find("role_state") == CacheValue("x"));
}

void TestDiskCache::rejected_cache_file_is_ignored_and_rebuilt_data()
{
    // How the cache file is damaged: a negative position counts from its end.
    QTest::addColumn<QString>("damage");
    QTest::addColumn<int>("position");
    QTest::newRow("older format version") << "version" << 8;
    QTest::newRow("truncated inside the line index") << "truncate" << -5;
    QTest::newRow("truncated inside the record") << "truncate" << 60;
    QTest::newRow("flipped bit in the line index") << "flip" << -7;
    QTest::newRow("flipped bit in the record") << "flip" << 70;
    QTest::newRow("trailing data") << "append" << 0;
    QTest::newRow("empty") << "truncate" << 0;
    QTest::newRow("cache of another file") << "other file" << 0;
}

void TestDiskCache::rejected_cache_file_is_ignored_and_rebuilt()
{
    QFETCH(QString, damage);
    QFETCH(int, position);
    // Two datasets of the same size and time: only the path tells them apart.
    const QByteArray text = "{\"messages\":[{\"role\":\"user\",\"content\":\"caf\xc3\xa9 \\\"q\\\"\"}]}\r\n"
                            "\n"
                            "{\"messages\":[{\"role\":\"assistant\",\"content\":\"\xe6\xbc\xa2\xe5\xad\x97 \xf0\x9f\x98\x80\"}]}\n";
    const std::string path = dataset(text);
    const std::string other = write_bytes(data_.filePath("other.jsonl"), text);
    timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 250}};
    QVERIFY(utimensat(AT_FDCWD, path.c_str(), times, 0) == 0);
    QVERIFY(utimensat(AT_FDCWD, other.c_str(), times, 0) == 0);

    auto scanned_bundle = [](const std::string& file) {
        FileCache cache(file);
        cache.scan();
        return CacheValue(CacheMap{{"file_cache", cache.write_memory_cache_to_file()},
                                   {"ui_state", CacheValue(CacheMap{{"line_index", 1}})}});
    };
    const CacheValue good = scanned_bundle(path);
    save_file_cache(path, good);
    QVERIFY(load_file_cache(path));
    const QString cache_file = QString::fromStdString(get_cache_filepath(path));
    QByteArray bytes = read_bytes(cache_file);
    const int at = position < 0 ? static_cast<int>(bytes.size()) + position : position;
    if (damage == "version") {
        bytes[at] = 1;
    } else if (damage == "truncate") {
        bytes.truncate(at);
    } else if (damage == "flip") {
        bytes[at] = static_cast<char>(bytes[at] ^ 0x04);
    } else if (damage == "append") {
        bytes.append("\0\0\0\0\0\0\0\0\0\0\0\0", 12);
    } else {
        save_file_cache(other, scanned_bundle(other));
        bytes = read_bytes(get_cache_filepath(other));
    }
    write_bytes(cache_file, bytes);

    QVERIFY(!load_file_cache(path));
    // The window then scans the file again and stores a new cache that loads.
    save_file_cache(path, scanned_bundle(path));
    const std::optional<CacheValue> rebuilt = load_file_cache(path);
    QVERIFY(rebuilt);
    QVERIFY(*rebuilt == good);
    const auto back = FileCache::read_file_cache_into_memory(path, *rebuilt->find("file_cache"), CacheSettings{});
    QCOMPARE(back->line_count(), std::int64_t(2));
    QVERIFY(back->read_raw_line(1)->find("\xe6\xbc\xa2\xe5\xad\x97") != std::string::npos);
}

void TestDiskCache::remove_and_clear()
{
    const std::string path = dataset();
    save_file_cache(path, sample_record(path));
    remove_file_cache(path);
    QVERIFY(!QFileInfo::exists(QString::fromStdString(get_cache_filepath(path))));
    remove_file_cache(path);  // nothing to remove is no error

    const QString dir = QString::fromStdString(get_cache_dir());
    write_bytes(dir + "/a.cache", "1");
    write_bytes(dir + "/b.cache", "2");
    write_bytes(dir + "/b.state", "2");
    write_bytes(dir + "/notes.txt", "3");
    QCOMPARE(clear_cache(), 2);
    QCOMPARE(folder_entries(dir), QStringList{"notes.txt"});
    QCOMPARE(clear_cache(), 0);
}

// A set failing most lines (duplicates in a file of repeats) is stored as a bit string,
// a sparse one as its lines; both come back as they were.
void TestDiskCache::dense_and_sparse_failure_sets_round_trip()
{
    const int line_count = 1000;
    std::string text;
    LineIndex lines;
    for (int i = 0; i < line_count; ++i) {
        lines.push_back({static_cast<std::int64_t>(text.size()), 3});
        text += "[1]\n";
    }
    const std::string path = dataset(QByteArray::fromStdString(text));
    FileCache cache(path);
    cache.apply_scan_results(make_line_index_snapshot(lines));
    cache.validation_registry.register_validator("json_validity");
    for (int i = 1; i < line_count; ++i) {
        if (i % 97 != 0) {
            cache.validation_registry.add_failure("duplicate", i);
        }
    }
    cache.validation_registry.add_failure("json_string_validity", 999);
    cache.validation_registry.add_failure("json_string_validity", 3);
    const CacheValue record = cache.write_memory_cache_to_file();
    const CacheValue* registry = record.find("validation_registry");
    QVERIFY(registry && registry->find("duplicate") && registry->find("duplicate")->is_string());
    QVERIFY(registry->find("json_string_validity")->is_int_set());
    QVERIFY(registry->find("json_validity")->is_int_set());

    save_file_cache(path, CacheValue(CacheMap{{"file_cache", record}}));
    const std::optional<CacheValue> loaded = load_file_cache(path);
    QVERIFY(loaded);
    const auto back = FileCache::read_file_cache_into_memory(path, *loaded->find("file_cache"), CacheSettings{true, true});
    for (const std::string& id : {std::string("json_validity"), std::string("json_string_validity"), std::string("duplicate")}) {
        QVERIFY2(back->validation_registry.get_failure_set(id) == cache.validation_registry.get_failure_set(id), id.c_str());
    }
    QCOMPARE(back->validation_registry.get_failure_set("duplicate").size(), std::size_t(line_count - 1 - 10));
    // Stored again, the sets take the same form.
    QVERIFY(*back->write_memory_cache_to_file().find("validation_registry") == *registry);
}

void TestDiskCache::file_cache_round_trip()
{
    const std::string path = dataset("[1]\n\n[22]\n");
    FileCache cache(path);
    PathCounts meta;
    meta.add_count("metadata.b", 1);
    meta.add_count("metadata.a", 3);
    const PathCounts no_root;
    const std::optional<std::vector<std::string>> no_msg1json = std::vector<std::string>{};
    cache.apply_scan_results(make_line_index_snapshot({{0, 4}, {5, 5}}), &meta, &no_msg1json, &no_root);
    cache.validation_registry.register_validator("json_validity");
    cache.validation_registry.add_failure("json_string_validity", 1);
    cache.invalidated_validator_ids = {"json_string_validity"};
    cache.set_turn_counting_values(2.0, 0.0);
    const CacheValue record = cache.write_memory_cache_to_file();
    QCOMPARE(cache.file_metadata.size, std::optional<std::int64_t>(10));
    QVERIFY(cache.file_metadata.mtime.has_value());

    save_file_cache(path, CacheValue(CacheMap{{"file_cache", record}, {"ui_state", CacheValue(CacheMap{})}}));
    const std::optional<CacheValue> loaded = load_file_cache(path);
    QVERIFY(loaded);
    const auto back = FileCache::read_file_cache_into_memory(path, *loaded->find("file_cache"), CacheSettings{true, true});
    QCOMPARE(*back->line_index_snapshot(), *cache.line_index_snapshot());
    QCOMPARE(*back->root_metadata_paths, (std::vector<std::string>{"metadata.a", "metadata.b"}));
    QVERIFY(back->root_props_paths && back->root_props_paths->empty());
    QVERIFY(back->msg1json_metadata_paths && back->msg1json_metadata_paths->empty());
    QCOMPARE(back->validation_registry.validator_ids(), (std::vector<std::string>{"json_validity", "json_string_validity"}));
    QCOMPARE(back->validation_registry.get_failure_set("json_string_validity").count(1), std::size_t(1));
    QCOMPARE(back->invalidated_validator_ids, cache.invalidated_validator_ids);
    QCOMPARE(back->initial_incomplete_turn_count_value(), 2.0);
    QCOMPARE(back->final_unfinished_turn_count_value(), 0.0);
    QCOMPARE(back->file_metadata.mtime, cache.file_metadata.mtime);
    QCOMPARE(back->available_columns, cache.available_columns);
    QCOMPARE(*back->read_raw_line(1), std::string("[22]"));
    // Written back, the record is the same.
    QVERIFY(back->write_memory_cache_to_file() == record);
}

void TestDiskCache::reading_with_features_off_data()
{
    QTest::addColumn<bool>("root_enabled");
    QTest::addColumn<bool>("msg1json_enabled");
    QTest::addColumn<bool>("root_invalidated");
    QTest::addColumn<QStringList>("columns");
    QTest::newRow("all on") << true << true << false
                            << QStringList{"# Turns", "# System", "msg1json.k", "metadata.a", "root.id", "Conversation Preview"};
    QTest::newRow("metadata off") << false << true << false
                                  << QStringList{"# Turns", "# System", "msg1json.k", "Conversation Preview"};
    QTest::newRow("msg1json off") << true << false << false
                                  << QStringList{"# Turns", "# System", "metadata.a", "root.id", "Conversation Preview"};
    QTest::newRow("metadata invalidated") << true << true << true
                                          << QStringList{"# Turns", "# System", "msg1json.k", "Conversation Preview"};
}

void TestDiskCache::reading_with_features_off()
{
    QFETCH(bool, root_enabled);
    QFETCH(bool, msg1json_enabled);
    QFETCH(bool, root_invalidated);
    QFETCH(QStringList, columns);
    CacheValue record = *sample_record("/d/x.jsonl").find("file_cache");
    record.as_map().set("root_metadata_invalidated", root_invalidated);
    const auto cache = FileCache::read_file_cache_into_memory("/d/x.jsonl", record,
                                                              CacheSettings{root_enabled, msg1json_enabled});
    QStringList got;
    for (const std::string& c : cache->available_columns) {
        got << QString::fromStdString(c);
    }
    QCOMPARE(got, columns);
    QCOMPARE(cache->line_count(), std::int64_t(2));
    QCOMPARE(cache->root_metadata_invalidated, root_invalidated);
}

QTEST_GUILESS_MAIN(TestDiskCache)
#include "tst_disk_cache.moc"
