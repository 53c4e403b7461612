// Whole-file rewrites of a dataset: deleting lines and inserting one, byte for byte
// against the same operation done with sed on the indexed lines; cancel, failures and
// a file that changed since it was indexed leave the file as it was and no temporary
// file behind; permission bits survive.

#include "writing/dataset_rewrite.h"
#include "files/file_cache.h"
#include "files/platform_utils.h"
#include "files_fixture.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace kestrune;

namespace {

// Lines that look like real datasets: tool calls, typed blocks, Gemini parts, ShareGPT,
// reasoning, JSON inside strings, CRLF, CJK and emoji, one long line.
QByteArray dataset_bytes()
{
    // Eight physical lines, of which the blank one is not indexed. The tests name lines by
    // zero-based index: 0 tool calls, 1 typed blocks, 2 the CRLF line, 3 conversations, 4
    // reasoning, 5 the long line, 6 the last. Adding or moving a line here means renumbering the
    // rows of the deleting and inserting tests.
    QByteArray bytes;
    // JSON inside strings (escaped quotes) is written without a raw literal: moc misreads those.
    bytes += "{\"messages\":[{\"role\":\"user\",\"content\":\"weather?\"},{\"role\":\"assistant\",\"content\":null,"
             "\"tool_calls\":[{\"id\":\"c1\",\"type\":\"function\",\"function\":{\"name\":\"get_weather\","
             "\"arguments\":\"{\\\"city\\\":\\\"Oslo\\\"}\"}}]},{\"role\":\"tool\",\"tool_call_id\":\"c1\","
             "\"content\":\"{\\\"temp\\\": 3}\"}]}\n";
    bytes += R"({"messages":[{"role":"user","content":[{"type":"text","text":"describe"},{"type":"image_url","image_url":{"url":"x.png"}}]}],"metadata":{"source":"web"}})" "\n";
    bytes += R"({"contents":[{"role":"user","parts":[{"text":"你好 🌍"}]},{"role":"model","parts":[{"text":"<think>greet</think>こんにちは"}]}]})" "\r\n";
    // This blank line makes physical and indexed numbers differ: the conversations line after it
    // is the fifth in the file but index 3.
    bytes += "\n";
    bytes += R"({"conversations":[{"from":"human","value":"hi"},{"from":"gpt","value":"hello"}],"id":7})" "\n";
    bytes += "{\"messages\":[{\"role\":\"assistant\",\"content\":\"ok\",\"reasoning_content\":\"thinking \\\"quoted\\\"\"}]}\n";
    bytes += R"({"messages":[{"role":"user","content":")" + QByteArray(100000, 'x') + R"("}]})" "\n";
    bytes += R"({"messages":[{"role":"system","content":"last"}]})" "\n";
    return bytes;
}

// A dataset in its own temporary folder, with the index and identity that a rewrite expects to
// have been taken beforehand. The folder goes when the fixture is destroyed. It starts with
// data.jsonl alone, so a stray file shows up.
struct Fixture {
    QTemporaryDir dir;
    QString path;
    LineIndex index;
    std::optional<FileIdentity> identity;

    // The index is copied out of the snapshot, so it outlives the local cache. It and the identity
    // describe the file as written here; a test that changes the file later has to refresh the
    // identity or expect a refusal.
    explicit Fixture(const QByteArray& bytes)
    {
        path = dir.filePath(QStringLiteral("data.jsonl"));
        write_bytes(path, bytes);
        FileCache cache(path.toStdString());
        cache.scan();
        index = *cache.line_index_snapshot();
        identity = get_file_identity(path.toStdString());
    }

    // Hidden files are asked for because a leftover temporary file may start with a dot and would
    // otherwise go unnoticed. Folders are not listed.
    QStringList entries() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System); }
};

// Feeds the input through the sed program and returns what it prints. Closing the write channel
// gives sed its end of input; without that it would wait for more and waitForFinished would run
// into its time limit.
QByteArray run_sed(const QStringList& args, const QByteArray& input)
{
    QProcess sed;
    sed.start(QStringLiteral("sed"), args);
    sed.waitForStarted();
    sed.write(input);
    sed.closeWriteChannel();
    sed.waitForFinished();
    return sed.readAllStandardOutput();
}

// The file's indexed lines: sed with the blank lines left out.
QByteArray indexed_lines(const QByteArray& bytes)
{
    return run_sed({QStringLiteral("-e"), QStringLiteral("/^[[:space:]]*$/d")}, bytes);
}

using Lines = QList<qint64>;

}  // namespace

// Each test builds its own Fixture, so the tests share no files and need no fixed order. A slot
// ending in _data fills the rows that Qt Test feeds one by one to the slot of the same name.
class TestDatasetRewrite : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void deleting_matches_sed_data();
    void deleting_matches_sed();
    void inserting_matches_sed_data();
    void inserting_matches_sed();
    void insertion_keeps_last_line_without_line_feed_apart();
    void insertion_into_empty_file();
    void stale_identity_is_refused_data();
    void stale_identity_is_refused();
    void cancel_leaves_file_identical_data();
    void cancel_leaves_file_identical();
    void failure_leaves_no_temporary_file();
    void permission_bits_are_kept();
    void progress_reaches_the_end();
};

void TestDatasetRewrite::deleting_matches_sed_data()
{
    QTest::addColumn<Lines>("deleted");
    QTest::addColumn<QString>("sed_script");
    // Line numbers of sed count the indexed lines only (blank ones removed first).
    QTest::newRow("first") << Lines{0} << QStringLiteral("1d");
    QTest::newRow("middle two") << Lines{2, 4} << QStringLiteral("3d;5d");
    // The indexes are given out of order, 5 before 2, so this row passes only if the rewrite copes
    // with an unsorted list.
    QTest::newRow("long line and CRLF line") << Lines{5, 2} << QStringLiteral("3d;6d");
    QTest::newRow("last") << Lines{6} << QStringLiteral("7d");
    // Index 3 is listed twice but removes one line, and 99 and -1 match none of the seven lines,
    // which leaves the single sed command 4d.
    QTest::newRow("duplicates and out of range") << Lines{3, 3, 99, -1} << QStringLiteral("4d");
    QTest::newRow("nothing in range") << Lines{42} << QStringLiteral("");
    QTest::newRow("all") << Lines{0, 1, 2, 3, 4, 5, 6} << QStringLiteral("d");
}

void TestDatasetRewrite::deleting_matches_sed()
{
    QFETCH(Lines, deleted);
    QFETCH(QString, sed_script);
    const QByteArray original = dataset_bytes();
    Fixture f(original);
    // The row numbers hold only for seven indexed lines, so a change in the scan or the sample
    // stops the test here.
    QCOMPARE(f.index.size(), std::size_t(7));

    RewritePlan plan;
    plan.deleted_lines.assign(deleted.begin(), deleted.end());
    const RewriteResult result = rewrite_dataset(f.path.toStdString(), f.index, f.identity, plan);
    QVERIFY2(result.ok, result.error.c_str());
    QVERIFY(!result.cancelled);

    // The expected bytes start from the indexed lines, so a rewrite also drops the blank line of
    // the original, whichever lines it deletes.
    const QByteArray expected = run_sed({QStringLiteral("-e"), sed_script}, indexed_lines(original));
    QCOMPARE(read_bytes(f.path), expected);
    QCOMPARE(f.entries(), QStringList{QStringLiteral("data.jsonl")});
}

void TestDatasetRewrite::inserting_matches_sed_data()
{
    QTest::addColumn<qint64>("pivot");
    QTest::addColumn<bool>("after");
    QTest::addColumn<qint64>("expected_number");
    QTest::addColumn<QString>("sed_address");
    // sed's "r" reads the new line in after the addressed line.
    QTest::newRow("before the second") << qint64(1) << false << qint64(1) << QStringLiteral("1");
    QTest::newRow("after the third (CRLF)") << qint64(2) << true << qint64(3) << QStringLiteral("3");
    QTest::newRow("before the long line") << qint64(5) << false << qint64(5) << QStringLiteral("5");
    QTest::newRow("after the last") << qint64(6) << true << qint64(7) << QStringLiteral("$");
}

void TestDatasetRewrite::inserting_matches_sed()
{
    QFETCH(qint64, pivot);
    QFETCH(bool, after);
    QFETCH(qint64, expected_number);
    QFETCH(QString, sed_address);
    const QByteArray original = dataset_bytes();
    Fixture f(original);
    const std::string line = R"({"metadata": {"source": "manual_entry"}, "messages": []})" "\n";
    const InsertPosition position = after ? InsertPosition::After : InsertPosition::Before;
    const auto count = static_cast<std::int64_t>(f.index.size());
    QCOMPARE(inserted_line_number(pivot, position, count), expected_number);

    const RewriteResult result =
        rewrite_dataset(f.path.toStdString(), f.index, f.identity, insertion_plan(pivot, position, count, line));
    QVERIFY2(result.ok, result.error.c_str());

    const QString new_line_file = f.dir.filePath(QStringLiteral("new_line.txt"));
    write_bytes(new_line_file, QByteArray::fromStdString(line));
    // Sed takes everything after r up to the end of the script line as the file name, so the path
    // has to come last and needs no quoting.
    const QByteArray expected =
        run_sed({QStringLiteral("-e"), sed_address + QStringLiteral("r ") + new_line_file}, indexed_lines(original));
    QCOMPARE(read_bytes(f.path), expected);
}

void TestDatasetRewrite::insertion_keeps_last_line_without_line_feed_apart()
{
    // The second line has no line feed. Appended as it stands, the new object would land on that
    // same line and two records would become one, so the rewrite has to put a line feed between
    // them.
    Fixture f(QByteArray(R"({"messages":[]})" "\n" R"({"messages":[{"role":"user","content":"end"}]})"));
    const std::string line = "{\"new\": 1}\n";
    const RewriteResult result =
        rewrite_dataset(f.path.toStdString(), f.index, f.identity, insertion_plan(1, InsertPosition::After, 2, line));
    QVERIFY2(result.ok, result.error.c_str());
    QCOMPARE(read_bytes(f.path),
             QByteArray(R"({"messages":[]})" "\n" R"({"messages":[{"role":"user","content":"end"}]})" "\n{\"new\": 1}\n"));
}

void TestDatasetRewrite::insertion_into_empty_file()
{
    // With no lines there is no pivot: -1 with After and a count of 0 gives line number 0, and the
    // new line becomes the whole file.
    Fixture f{QByteArray()};
    QCOMPARE(f.index.size(), std::size_t(0));
    QCOMPARE(inserted_line_number(-1, InsertPosition::After, 0), 0);
    const std::string line = "{\"messages\": []}\n";
    const RewriteResult result =
        rewrite_dataset(f.path.toStdString(), f.index, f.identity, insertion_plan(-1, InsertPosition::After, 0, line));
    QVERIFY2(result.ok, result.error.c_str());
    QCOMPARE(read_bytes(f.path), QByteArray::fromStdString(line));
}

void TestDatasetRewrite::stale_identity_is_refused_data()
{
    QTest::addColumn<QByteArray>("appended");
    QTest::addColumn<bool>("no_identity");
    QTest::newRow("appended by another program") << QByteArray(R"({"messages":[]})" "\n") << false;
    QTest::newRow("no identity recorded") << QByteArray() << true;
}

void TestDatasetRewrite::stale_identity_is_refused()
{
    QFETCH(QByteArray, appended);
    QFETCH(bool, no_identity);
    Fixture f(dataset_bytes());
    // The append comes after the fixture took its identity. The file is closed at the end of this
    // block, so the added bytes are flushed before they are read below.
    if (!appended.isEmpty()) {
        QFile file(f.path);
        QVERIFY(file.open(QIODevice::Append));
        file.write(appended);
    }
    const QByteArray before = read_bytes(f.path);
    RewritePlan plan;
    plan.deleted_lines = {0};
    const RewriteResult result = rewrite_dataset(f.path.toStdString(), f.index,
                                                 no_identity ? std::nullopt : f.identity, plan);
    QVERIFY(!result.ok);
    QVERIFY(!result.cancelled);
    // A missing identity is refused with the same message as a changed file; it does not switch
    // the check off.
    QVERIFY(result.error.find("changed on disk") != std::string::npos);
    QCOMPARE(read_bytes(f.path), before);
    QCOMPARE(f.entries(), QStringList{QStringLiteral("data.jsonl")});
}

void TestDatasetRewrite::cancel_leaves_file_identical_data()
{
    QTest::addColumn<qint64>("cancel_at");
    QTest::newRow("at once") << qint64(0);
    QTest::newRow("half way") << qint64(1000);
    QTest::newRow("after the last line") << qint64(2000);
}

void TestDatasetRewrite::cancel_leaves_file_identical()
{
    QFETCH(qint64, cancel_at);
    QByteArray bytes;
    for (int i = 0; i < 2000; ++i) {
        bytes += R"({"messages":[{"role":"user","content":"line )" + QByteArray::number(i) + R"("}]})" "\n";
    }
    Fixture f(bytes);
    RewritePlan plan;
    plan.deleted_lines = {1, 2, 3};
    // The callback cancels by returning false once done reaches cancel_at: 0 stops at the first
    // report, 2000 only when every line has been counted. The last row thus shows that the dataset
    // is not replaced before the final report has been answered.
    const RewriteResult result = rewrite_dataset(f.path.toStdString(), f.index, f.identity, plan,
                                                 [&](std::int64_t done, std::int64_t) { return done < cancel_at; });
    QVERIFY(result.cancelled);
    QVERIFY(!result.ok);
    // A cancel is not an error: cancelled is set, ok is not, and the message stays empty, which
    // sets it apart from a refusal or a failed copy.
    QVERIFY(result.error.empty());
    QCOMPARE(read_bytes(f.path), bytes);
    QCOMPARE(f.entries(), QStringList{QStringLiteral("data.jsonl")});
}

void TestDatasetRewrite::failure_leaves_no_temporary_file()
{
    Fixture f(dataset_bytes());
    // An index claiming more bytes than the file holds (while the identity matches)
    // cannot be copied: the rewrite fails part way.
    LineIndex index = f.index;
    // The added entry begins at the end of the last real one, so its 500 bytes run past the end of
    // the file. Only the local copy of the index is altered.
    index.push_back(LineEntry{index.back().end(), 500});
    RewritePlan plan;
    plan.deleted_lines = {0};
    const RewriteResult result = rewrite_dataset(f.path.toStdString(), index, f.identity, plan);
    QVERIFY(!result.ok);
    QVERIFY(!result.error.empty());
    QCOMPARE(read_bytes(f.path), dataset_bytes());
    QCOMPARE(f.entries(), QStringList{QStringLiteral("data.jsonl")});
}

void TestDatasetRewrite::permission_bits_are_kept()
{
    Fixture f(dataset_bytes());
    // 0640 differs from 0600, which mkstemp gives, and from 0644, the usual result under a umask
    // of 022, so a replacement file left with default bits would be noticed.
    QCOMPARE(::chmod(f.path.toLocal8Bit().constData(), 0640), 0);
    // Taken again after chmod, which updates the inode's change time, so that the recorded
    // identity describes the file the rewrite will find.
    f.identity = get_file_identity(f.path.toStdString());
    RewritePlan plan;
    plan.deleted_lines = {1};
    const RewriteResult result = rewrite_dataset(f.path.toStdString(), f.index, f.identity, plan);
    QVERIFY2(result.ok, result.error.c_str());
    struct stat st {};
    QCOMPARE(::stat(f.path.toLocal8Bit().constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0640));
}

void TestDatasetRewrite::progress_reaches_the_end()
{
    QByteArray bytes;
    for (int i = 0; i < 1200; ++i) {
        bytes += R"({"messages":[{"role":"user","content":"n)" + QByteArray::number(i) + R"("}]})" "\n";
    }
    Fixture f(bytes);
    QList<qint64> seen;
    RewritePlan plan;
    plan.deleted_lines = {5};
    const RewriteResult result = rewrite_dataset(f.path.toStdString(), f.index, f.identity, plan,
                                                 [&](std::int64_t done, std::int64_t total) {
                                                     seen.append(done);
                                                     // Returning the comparison makes a wrong total
                                                     // cancel the rewrite, so the check of result.ok
                                                     // below covers the total too.
                                                     return total == 1200;
                                                 });
    QVERIFY(result.ok);
    // Reports come at the start, after each 500 lines and at the end. They count source lines, not
    // written ones: one of the 1200 is deleted, yet the last report is 1200.
    QCOMPARE(seen, (QList<qint64>{0, 500, 1000, 1200}));
}

QTEST_GUILESS_MAIN(TestDatasetRewrite)
#include "tst_dataset_rewrite.moc"
