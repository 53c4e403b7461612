// Rewriting one line in place and exporting subsets: the bytes written, the shifted
// index, and that a cancelled or failed write leaves the dataset exactly as it was.

#include "files/file_cache.h"
#include "lines/line_scan.h"
#include "file_size_limit.h"
#include "files_fixture.h"
#include "indexed_file.h"
#include "json/json_reader.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace kestrune;

namespace {

// Indexes the file afresh, independent of the cache a test holds, and returns a copy of that
// index. It is the reference for the index that a cache shifts by itself after a save.
LineIndex rescanned(const std::string& path)
{
    return *indexed(path)->line_index_snapshot();
}

}  // namespace

// The tests work in one shared folder, which Qt Test has init() empty before each test and each
// data row. A save of data.jsonl goes through .data.jsonl.tmp beside it, so the checks for
// leftovers look for that name.
class TestLineRewrite : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void rewrite_data();
    void rewrite();
    void out_of_range_is_refused();
    void cancel_leaves_file_intact_data();
    void cancel_leaves_file_intact();
    void write_failure_leaves_file_intact();
    void temp_name_taken_by_a_folder();
    void file_shrunk_behind_index();
    void keeps_permission_bits();
    void writes_through_a_symbolic_link();
    void progress_reports_expected_total();
    void new_metadata_key_adds_column();
    void line0_no_longer_json_drops_msg1json_columns();
    void save_conversation_writes_inline_json();
    void subset_data();
    void subset();
    void subset_failure_leaves_no_target();
    void subset_replaces_existing_target_atomically();

private:
    QTemporaryDir dir_;
    QString data_path() const { return dir_.filePath("data.jsonl"); }
    std::string write(const QByteArray& bytes) { return write_bytes(data_path(), bytes); }
    // A QVERIFY in a helper returns from the helper only: a leftover file marks the test as
    // failed, but the calling test runs on.
    void verify_no_temp_file() { QVERIFY(!QFileInfo::exists(dir_.filePath(".data.jsonl.tmp"))); }
};

void TestLineRewrite::init()
{
    for (const QString& name : folder_entries(dir_.path())) {
        QFileInfo info(dir_.filePath(name));
        // A link to a folder is removed as a link, so its target is not emptied. Real folders need
        // the recursive call, as temp_name_taken_by_a_folder leaves one with a file in it.
        if (info.isDir() && !info.isSymLink()) {
            QDir(info.filePath()).removeRecursively();
        } else {
            QFile::remove(info.filePath());
        }
    }
}

void TestLineRewrite::rewrite_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<int>("line");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("after");

    // The text grows from 3 to 13 bytes, so the start of [2] has to move from offset 8 to 18 in
    // the shifted index.
    QTest::newRow("longer middle line") << QByteArray("[0]\n[1]\n[2]\n") << 1 << QByteArray("[1, 23456789]")
                                        << QByteArray("[0]\n[1, 23456789]\n[2]\n");
    // Line ends at the tail of the given text are dropped and a single line feed is added; kept as
    // they are, the two pairs would put a blank line into the file.
    QTest::newRow("two crlf pairs become one newline") << QByteArray("[0]\n[1]\n") << 0 << QByteArray("[9]\r\n\r\n")
                                                       << QByteArray("[9]\n[1]\n");
    QTest::newRow("last line gains a newline") << QByteArray("[0]\n[1]") << 1 << QByteArray("[11]")
                                               << QByteArray("[0]\n[11]\n");
    QTest::newRow("crlf line rewritten with lf") << QByteArray("[0]\r\n[1]\r\n") << 0 << QByteArray("[0]")
                                                 << QByteArray("[0]\n[1]\r\n");
    // Index 1 is the fifth physical line, since blank lines are not counted. They are still copied
    // here, unlike in rewrite_dataset, which leaves them out.
    QTest::newRow("blank lines around stay") << QByteArray("\n[0]\n\n  \n[1]\n\n") << 1 << QByteArray("{}")
                                             << QByteArray("\n[0]\n\n  \n{}\n\n");
    // Leading and trailing spaces belong to the line being replaced, so none of them survive
    // around the new text.
    QTest::newRow("shorter line, padding dropped") << QByteArray("  [0, 1, 2]  \n[1]\n") << 0 << QByteArray("[]")
                                                   << QByteArray("[]\n[1]\n");
    QTest::newRow("non-ascii text") << QByteArray("[0]\n") << 0 << QByteArray("[\"caf\xc3\xa9 \xf0\x9f\x99\x82\"]")
                                    << QByteArray("[\"caf\xc3\xa9 \xf0\x9f\x99\x82\"]\n");
}

void TestLineRewrite::rewrite()
{
    QFETCH(QByteArray, before);
    QFETCH(int, line);
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, after);
    const std::string path = write(before);
    const auto cache = indexed(path);
    const LineIndex old_index = *cache->line_index_snapshot();
    QVERIFY(cache->save_raw_line(line, text.toStdString()));
    QCOMPARE(read_bytes(data_path()), after);
    // The shifted index is the index of the new file.
    QCOMPARE(*cache->line_index_snapshot(), rescanned(path));
    QCOMPARE(cache->line_count(), static_cast<std::int64_t>(old_index.size()));
    verify_no_temp_file();
}

void TestLineRewrite::out_of_range_is_refused()
{
    const std::string path = write("[0]\n");
    const auto cache = indexed(path);
    QVERIFY(!cache->save_raw_line(-1, "[1]"));
    // With one line only index 0 is valid. The line count itself is refused too, so a save cannot
    // be used to append.
    QVERIFY(!cache->save_raw_line(1, "[1]"));
    QCOMPARE(read_bytes(data_path()), QByteArray("[0]\n"));
}

void TestLineRewrite::cancel_leaves_file_intact_data()
{
    QTest::addColumn<int>("cancel_at_call");
    // Calls: one per 1 MiB chunk of the part before the line, one for the line, one per
    // chunk after it.
    QTest::newRow("first chunk before the line") << 1;
    QTest::newRow("the new line") << 3;
    QTest::newRow("first chunk after the line") << 4;
    QTest::newRow("last chunk") << 6;
}

void TestLineRewrite::cancel_leaves_file_intact()
{
    QFETCH(int, cancel_at_call);
    // About 2.5 MiB before the middle line and as much after it.
    QByteArray bytes;
    const QByteArray filler = "[\"" + QByteArray(1000, 'x') + "\"]\n";
    while (bytes.size() < 2600 * 1024) {
        bytes += filler;
    }
    bytes += "[\"middle\"]\n";
    // No blank lines come before it, so the number of line feeds minus one is the zero-based index
    // of the line just added: 2650 filler lines of 1005 bytes precede it, which makes it index
    // 2650.
    const int middle = static_cast<int>(bytes.count('\n')) - 1;
    while (bytes.size() < 5200 * 1024) {
        bytes += filler;
    }
    const std::string path = write(bytes);
    const auto cache = indexed(path);
    const LineIndex index = *cache->line_index_snapshot();
    int calls = 0;
    const bool saved = cache->save_raw_line(middle, "[\"changed\"]", [&](std::int64_t, std::int64_t) {
        // Counts from 1 and turns false on the call named by the row: with 3 the answers are true,
        // true, false. The count checked below then shows that no call follows the refused one.
        return ++calls < cancel_at_call;
    });
    QVERIFY(!saved);
    QCOMPARE(calls, cancel_at_call);
    QVERIFY(read_bytes(data_path()) == bytes);
    // The index in the cache has to stay as well: if it were shifted for a save that never took
    // effect, its offsets would no longer fit the untouched file.
    QCOMPARE(*cache->line_index_snapshot(), index);
    verify_no_temp_file();
}

void TestLineRewrite::write_failure_leaves_file_intact()
{
    // A file size limit makes writes fail part way, as a full disk does.
    QByteArray bytes;
    // The 3000 lines come to 331,890 bytes, about five times the limit of 65,536 set below, so the
    // write has to fail after part of the copy is out.
    for (int i = 0; i < 3000; ++i) {
        bytes += "[\"" + QByteArray(100, 'y') + "\", " + QByteArray::number(i) + "]\n";
    }
    const std::string path = write(bytes);
    const auto cache = indexed(path);
    bool saved = true;
    {
        // The limit object lives only in this block, so it is gone before the checks run. The
        // result starts as true, so only the call itself can turn it false.
        const FileSizeLimit full(64 * 1024);
        QVERIFY(full.ok());
        saved = cache->save_raw_line(5, "[\"longer than before\", 5, 5, 5]");
    }
    QVERIFY(!saved);
    QVERIFY(read_bytes(data_path()) == bytes);
    verify_no_temp_file();

    // The same for an export.
    std::string error;
    bool exported = true;
    {
        const FileSizeLimit full(64 * 1024);
        exported = cache->save_subset(dir_.filePath("out.jsonl").toStdString(), std::nullopt, &error);
    }
    QVERIFY(!exported);
    QVERIFY(!error.empty());
    QVERIFY(!QFileInfo::exists(dir_.filePath("out.jsonl")));
    QVERIFY(!QFileInfo::exists(dir_.filePath(".out.jsonl.tmp")));
}

void TestLineRewrite::temp_name_taken_by_a_folder()
{
    const std::string path = write("[0]\n[1]\n");
    // The folder sits on the name the save needs for its temporary file. With a file inside, a
    // plain rmdir cannot remove it, and the save has to give up rather than clear it away.
    QVERIFY(QDir(dir_.path()).mkdir(".data.jsonl.tmp"));
    QVERIFY(QFile::copy(data_path(), dir_.filePath(".data.jsonl.tmp/keep")));
    const auto cache = indexed(path);
    QVERIFY(!cache->save_raw_line(0, "[5]"));
    QCOMPARE(read_bytes(data_path()), QByteArray("[0]\n[1]\n"));
    QVERIFY(QFileInfo::exists(dir_.filePath(".data.jsonl.tmp/keep")));
}

void TestLineRewrite::file_shrunk_behind_index()
{
    const std::string path = write("[0]\n[1]\n[2]\n");
    const auto cache = indexed(path);
    write("[0]\n");
    QVERIFY(!cache->save_raw_line(2, "[9]"));
    QCOMPARE(read_bytes(data_path()), QByteArray("[0]\n"));
    verify_no_temp_file();
}

void TestLineRewrite::keeps_permission_bits()
{
    const std::string path = write("[0]\n[1]\n");
    QVERIFY(::chmod(path.c_str(), 0640) == 0);
    const auto cache = indexed(path);
    QVERIFY(cache->save_raw_line(1, "[2]"));
    struct stat st {};
    QVERIFY(::stat(path.c_str(), &st) == 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0640));
}

void TestLineRewrite::writes_through_a_symbolic_link()
{
    write("[0]\n[1]\n");
    const QString link = dir_.filePath("link.jsonl");
    QVERIFY(QFile::link(data_path(), link));
    const auto cache = indexed(link.toStdString());
    QVERIFY(cache->save_raw_line(0, "[7]"));
    // Renaming the temporary file onto the link's own name would turn the link into a regular file
    // and leave data.jsonl with the old text, so the save has to reach the target of the link.
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(read_bytes(data_path()), QByteArray("[7]\n[1]\n"));
    QVERIFY(!QFileInfo::exists(dir_.filePath(".link.jsonl.tmp")));
}

void TestLineRewrite::progress_reports_expected_total()
{
    const std::string path = write("[0]\n[1]\n[2]\n");
    const auto cache = indexed(path);
    std::vector<std::pair<std::int64_t, std::int64_t>> calls;
    QVERIFY(cache->save_raw_line(1, "[100]", [&](std::int64_t done, std::int64_t total) {
        calls.emplace_back(done, total);
        return true;
    }));
    // The total is the size of the new file: 12 bytes, minus 4 for [1] and its line feed, plus 6
    // for [100] and its own, makes 14. The reports follow the three parts: 4 bytes before the
    // line, 10 with it, 14 with the rest.
    const std::vector<std::pair<std::int64_t, std::int64_t>> expected = {{4, 14}, {10, 14}, {14, 14}};
    QCOMPARE(calls, expected);
}

void TestLineRewrite::new_metadata_key_adds_column()
{
    const std::string path = write("{\"metadata\": {\"a\": 1}, \"id\": 1}\n{\"metadata\": {\"a\": 2}}\n");
    FileCache cache(path);
    cache.scan();
    QCOMPARE(cache.available_columns,
             (std::vector<std::string>{"# Turns", "# System", "metadata.a", "root.id", "Conversation Preview"}));
    const auto validators = std::vector<std::shared_ptr<BaseValidator>>{};
    const auto before = cache.load_summary(0, validators);
    QVERIFY(cache.save_raw_line(1, "{\"metadata\": {\"a\": 2, \"reviewer\": \"ann\"}, \"split\": \"dev\"}"));
    QCOMPARE(cache.available_columns,
             (std::vector<std::string>{"# Turns", "# System", "metadata.a", "metadata.reviewer", "root.id", "root.split",
                                       "Conversation Preview"}));
    const auto after = cache.load_summary(0, validators);
    QVERIFY(after != before);  // every summary was dropped
    QCOMPARE(summary_value(*cache.load_summary(1, validators), "metadata.reviewer"), std::string_view("ann"));
    // Text that is not JSON changes no column and still saves.
    QVERIFY(cache.save_raw_line(0, "not json"));
    // Still seven, although no line has an id any more: root.id is not withdrawn when its last
    // value goes.
    QCOMPARE(cache.available_columns.size(), std::size_t(7));
}

void TestLineRewrite::line0_no_longer_json_drops_msg1json_columns()
{
    const std::string path = write("{\"messages\": [{\"role\": \"user\", \"content\": \"{\\\"k\\\": 1}\"}]}\n[1]\n");
    FileCache cache(path);
    cache.scan();
    QCOMPARE(*cache.msg1json_metadata_paths, std::vector<std::string>{"msg1json.k"});
    QVERIFY(cache.save_raw_line(0, "{\"messages\": [{\"role\": \"user\", \"content\": \"plain\"}]}"));
    QVERIFY(cache.msg1json_metadata_paths && cache.msg1json_metadata_paths->empty());
    QCOMPARE(cache.available_columns, (std::vector<std::string>{"# Turns", "# System", "Conversation Preview"}));
}

void TestLineRewrite::save_conversation_writes_inline_json()
{
    const std::string path = write("{\"messages\": [{\"role\": \"user\", \"content\": \"{\\\"k\\\": 1}\"}]}\r\n[1]");
    FileCache cache(path);
    cache.scan();
    const std::optional<json::Value> value =
        json::try_parse("{\"messages\":[{\"role\":\"user\",\"content\":\"{\\\"j\\\": 2}\"}],\"note\":\"\xc3\xa9\"}");
    QVERIFY(cache.save_conversation(0, *value));
    QCOMPARE(read_bytes(data_path()),
             QByteArray("{\"messages\": [{\"role\": \"user\", \"content\": \"{\\\"j\\\": 2}\"}], \"note\": \"\xc3\xa9\"}\n[1]"));
    QCOMPARE(*cache.msg1json_metadata_paths, std::vector<std::string>{"msg1json.j"});
    QCOMPARE(*cache.line_index_snapshot(), rescanned(path));
}

void TestLineRewrite::subset_data()
{
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QList<qint64>>("lines");
    QTest::addColumn<bool>("all");
    QTest::addColumn<QByteArray>("expected");

    // Seven physical lines, five indexed: 0 to 4 are the bracketed numbers, and index 1 carries
    // padding and a CRLF that an export must copy as they are.
    const QByteArray source = "[0]\n\n [1] \r\n[2]\n  \n[3]\n[4]\n";
    QTest::newRow("4, 0, 2 in that order") << source << QList<qint64>{4, 0, 2} << false << QByteArray("[4]\n[0]\n[2]\n");
    QTest::newRow("all lines minus blanks") << source << QList<qint64>{} << true
                                            << QByteArray("[0]\n [1] \r\n[2]\n[3]\n[4]\n");
    QTest::newRow("out of range skipped") << source << QList<qint64>{-1, 1, 99} << false << QByteArray(" [1] \r\n");
    QTest::newRow("empty list") << source << QList<qint64>{} << false << QByteArray();
    // [1] has no line feed in the source; moved to the front it needs one, or the output would
    // read [1][0] on one line.
    QTest::newRow("last line without newline placed first") << QByteArray("[0]\n[1]") << QList<qint64>{1, 0} << false
                                                            << QByteArray("[1]\n[0]\n");
    QTest::newRow("last line without newline kept last") << QByteArray("[0]\n[1]") << QList<qint64>{} << true
                                                         << QByteArray("[0]\n[1]");
}

void TestLineRewrite::subset()
{
    QFETCH(QByteArray, source);
    QFETCH(QList<qint64>, lines);
    QFETCH(bool, all);
    QFETCH(QByteArray, expected);
    const std::string path = write(source);
    const auto cache = indexed(path);
    // Left without a value, the optional asks for every indexed line, while an empty list asks for
    // none and still writes an empty target. The flag from the row keeps the two cases apart.
    std::optional<std::vector<std::int64_t>> list;
    if (!all) {
        list.emplace(lines.begin(), lines.end());
    }
    const QString target = dir_.filePath("subset.jsonl");
    std::string error;
    QVERIFY2(cache->save_subset(target.toStdString(), list, &error), error.c_str());
    QCOMPARE(read_bytes(target), expected);
    QCOMPARE(read_bytes(data_path()), source);
    QVERIFY(!QFileInfo::exists(dir_.filePath(".subset.jsonl.tmp")));
}

void TestLineRewrite::subset_failure_leaves_no_target()
{
    const std::string path = write("[0]\n");
    const auto cache = indexed(path);
    std::string error;
    QVERIFY(!cache->save_subset(dir_.filePath("missing/dir/out.jsonl").toStdString(), std::nullopt, &error));
    QVERIFY(!error.empty());
    QVERIFY(!QFileInfo::exists(dir_.filePath("missing")));
    // A source that shrank behind the index fails the size check.
    const auto stale = indexed(write("[0]\n[1, 2, 3]\n"));
    write("[0]\n");
    const QString target = dir_.filePath("stale.jsonl");
    QVERIFY(!stale->save_subset(target.toStdString(), std::nullopt, &error));
    // Searching with rfind at position 0 tests for a prefix, so the message may go on after it.
    // The 14 bytes are 4 for [0] and 10 for [1, 2, 3], line feeds included; 4 is what the second
    // write left.
    QVERIFY2(error.rfind("File integrity verification failed. Expected size: 14 bytes, got: 4 bytes.", 0) == 0,
             error.c_str());
    QVERIFY(!QFileInfo::exists(target));
}

void TestLineRewrite::subset_replaces_existing_target_atomically()
{
    const std::string path = write("[0]\n[1]\n");
    const auto cache = indexed(path);
    const QString target = dir_.filePath("existing.jsonl");
    write_bytes(target, "old contents\n");
    QVERIFY(::chmod(target.toUtf8().constData(), 0600) == 0);
    QVERIFY(cache->save_subset(target.toStdString(), std::vector<std::int64_t>{1}));
    QCOMPARE(read_bytes(target), QByteArray("[1]\n"));
    struct stat st {};
    QVERIFY(::stat(target.toUtf8().constData(), &st) == 0);
    // The target had 0600 before the export, and the file that replaces it takes over those bits.
    QCOMPARE(st.st_mode & 07777, mode_t(0600));
    // Exporting a file over itself goes through the temporary file too.
    QVERIFY(cache->save_subset(path, std::vector<std::int64_t>{1, 0}));
    QCOMPARE(read_bytes(data_path()), QByteArray("[1]\n[0]\n"));
}

// Provides a main function with a QCoreApplication, so no display is needed. The moc output is
// included after it because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestLineRewrite)
#include "tst_line_rewrite.moc"
