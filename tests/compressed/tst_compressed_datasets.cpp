// Compressed datasets through every command and the core's writers: they read as the
// same lines as their plain form, are never written unless edited, are saved in their
// own format with the same result as the plain file's edit, and a damaged or changed
// file is reported and left alone.

#include "cli_runner.h"
#include "dataset_file_checks.h"
#include "file_size_limit.h"

#include "compressed/working_copy.h"
#include "files/file_cache.h"
#include "files/platform_utils.h"
#include "lines/line_scan.h"
#include "writing/dataset_rewrite.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>


using namespace kestrune;
using namespace dataset_checks;

// Most tests do the same thing to a plain file and to its compressed twin, then compare the two.
// The twin is made by the gzip or zstd program and unpacked by it again, so the core's writers are
// checked by an independent reader. The slots share one folder but use file names of their own,
// and names used again by later rows are written afresh.
class TestCompressedDatasets : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void commands_read_the_plain_lines_data();
    void commands_read_the_plain_lines();
    void edits_match_the_plain_file_data();
    void edits_match_the_plain_file();
    void insert_and_delete_match_the_plain_file();
    void export_is_compressed_by_target_name();
    void damaged_file_shows_lines_before_and_is_never_written_data();
    void damaged_file_shows_lines_before_and_is_never_written();
    void file_changed_behind_the_cache();
    void failed_save_leaves_the_file();
    void killed_save_leaves_old_or_new_file();

private:
    // Returns the path of the copy, or an empty string when copying fails.
    QString copy_example(const QString& name, const QString& as);
    // Returns the path of the compressed file, or an empty string when the program fails or takes
    // over two minutes. The plain file is kept.
    QString compressed(const QString& plain, const QString& format, const QString& as = {});
    QTemporaryDir dir_;
    // Separate from dir_, so the searches for *.tmp in dir_ see only what a save left beside the
    // dataset.
    QTemporaryDir config_;
};

namespace {

QByteArray decompressed(const QString& path)
{
    QProcess process;
    // The first four bytes decide, not the name, because some gzip files here are named .jsonl.
    // Whatever does not start with the zstd magic number is given to gzip.
    const bool zstd = read_all(path).startsWith("\x28\xb5\x2f\xfd");
    process.start(zstd ? QStringLiteral("zstd") : QStringLiteral("gzip"), {"-d", "-c", "-q", path});
    if (!process.waitForFinished(120000) || process.exitCode() != 0) {
        // A marker and not an empty array, so that a file that cannot be unpacked never equals the
        // expected lines, even if those were empty.
        return QByteArray("<cannot decompress>");
    }
    return process.readAllStandardOutput();
}

}  // namespace

void TestCompressedDatasets::initTestCase()
{
    QVERIFY(dir_.isValid() && config_.isValid());
    // The working copies go to a cache folder of this test's own (the command line's
    // too: it inherits the environment).
    qputenv("XDG_CONFIG_HOME", config_.path().toLocal8Bit());
}

QString TestCompressedDatasets::copy_example(const QString& name, const QString& as)
{
    const QString target = dir_.filePath(as);
    // QFile::copy does not overwrite, so a copy left by an earlier row, perhaps already edited,
    // has to go first.
    QFile::remove(target);
    return QFile::copy(QStringLiteral(KESTRUNE_SOURCE_DIR "/examples/") + name, target) ? target : QString();
}

QString TestCompressedDatasets::compressed(const QString& plain, const QString& format, const QString& as)
{
    // Without a name of its own the file goes beside the plain one: edit.jsonl becomes
    // edit.jsonl.zst for zstd and edit.jsonl.gz for any other format.
    const QString target = as.isEmpty() ? plain + (format == QLatin1String("zstd") ? ".zst" : ".gz") : dir_.filePath(as);
    QProcess process;
    // An existing target is truncated, so calling this again with the same name replaces the
    // file's content.
    process.setStandardOutputFile(target);
    // The format doubles as the name of the program to run, so it must be exactly gzip or zstd.
    process.start(format, {"-c", "-q", plain});
    return process.waitForFinished(120000) && process.exitCode() == 0 ? target : QString();
}

void TestCompressedDatasets::commands_read_the_plain_lines_data()
{
    QTest::addColumn<QString>("example");
    QTest::addColumn<QString>("format");
    // Five examples in two formats give ten rows.
    for (const char* example : {"basic_chat.jsonl", "broken_lines.jsonl", "mixed_layouts.jsonl", "reasoning.jsonl",
                                "tool_use.jsonl"}) {
        for (const char* format : {"gzip", "zstd"}) {
            QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(example, format))) << example << format;
        }
    }
}

void TestCompressedDatasets::commands_read_the_plain_lines()
{
    QFETCH(QString, example);
    QFETCH(QString, format);
    const QString plain = copy_example(example, example);
    // Named like a plain file on purpose for gzip: the content decides.
    const QString packed =
        compressed(plain, format, format == QLatin1String("gzip") ? QStringLiteral("packed_") + example : QString());
    QVERIFY(!packed.isEmpty());
    const Stamp before = stamp_of(packed);
    // FILE stands for the path and is replaced for each side. The edit has no --write, so it
    // belongs to the commands that must leave the dataset alone.
    const QList<QStringList> commands = {
        {"scan", "FILE"},        {"scan", "FILE", "--offsets"}, {"show", "FILE", "1"}, {"validate", "FILE", "2"},
        {"summary", "FILE"},     {"search", "FILE", "the"},     {"search", "FILE", "😀"}, {"edit", "FILE", "0", "--set-text", "0", "x"},
        {"tokens", "FILE"},      {"tokens", "FILE", "1", "--encoding", "cl100k_base"},
    };
    // Twice: the first run decompresses, the second reads the working copy.
    for (int round = 0; round < 2; ++round) {
        // Taken by value, since the replacement below would otherwise use up the placeholder
        // before the second round.
        for (QStringList command : commands) {
            QStringList on_plain = command;
            on_plain.replaceInStrings(QStringLiteral("FILE"), plain);
            command.replaceInStrings(QStringLiteral("FILE"), packed);
            const CliRun want = run_cli(on_plain);
            const CliRun got = run_cli(command);
            // Compared with the plain run and not with 0, because a command may rightly fail on
            // some examples, such as broken_lines.jsonl; it must then fail alike on both files.
            QCOMPARE(got.exit_code, want.exit_code);
            QCOMPARE(without_path(got.out, packed), without_path(want.out, plain));
        }
    }
    // Looked up from this process after the commands ran in theirs, which shows that both use the
    // same cache folder.
    QVERIFY(current_working_copy(packed.toStdString()).has_value());
    // Reading never writes the dataset.
    QVERIFY(stamp_of(packed) == before);
}

void TestCompressedDatasets::edits_match_the_plain_file_data()
{
    QTest::addColumn<QString>("format");
    // The first entry is the line index; the test uses it again to show the edited line.
    QTest::addColumn<QStringList>("edit");
    for (const char* format : {"gzip", "zstd"}) {
        QTest::newRow(qPrintable(QStringLiteral("%1 set text").arg(format)))
            << format << QStringList{"1", "--set-text", "0", "Edited 第一 😀"};
        QTest::newRow(qPrintable(QStringLiteral("%1 delete turn").arg(format)))
            << format << QStringList{"2", "--delete-turn", "0"};
        QTest::newRow(qPrintable(QStringLiteral("%1 add turn").arg(format))) << format << QStringList{"0", "--add-turn", "1"};
        QTest::newRow(qPrintable(QStringLiteral("%1 last line").arg(format)))
            << format << QStringList{"10", "--set-line", "{\"messages\": []}"};
        QTest::newRow(qPrintable(QStringLiteral("%1 metadata").arg(format)))
            << format << QStringList{"3", "--set-metadata", "{\"k\": 1}"};
    }
}

void TestCompressedDatasets::edits_match_the_plain_file()
{
    QFETCH(QString, format);
    QFETCH(QStringList, edit);
    const QString plain = copy_example(QStringLiteral("tool_use.jsonl"), QStringLiteral("edit.jsonl"));
    // Compressed before the plain file is edited, so both edits start from the same lines.
    const QString packed = compressed(plain, format);
    QVERIFY(!packed.isEmpty());
    // Two bytes identify gzip and four identify zstd; they are kept to check that the save did not
    // change the format.
    const QByteArray magic = read_all(packed).left(format == QLatin1String("zstd") ? 4 : 2);

    const CliRun on_plain = run_cli(QStringList{"edit", plain} + edit + QStringList{"--write"});
    QCOMPARE(on_plain.exit_code, 0);
    const CliRun on_packed = run_cli(QStringList{"edit", packed} + edit + QStringList{"--write"});
    QCOMPARE(on_packed.exit_code, 0);
    QCOMPARE(read_all(packed).left(magic.size()), magic);
    // The compressed bytes may differ from what the program would write, so the unpacked content
    // is compared.
    QCOMPARE(decompressed(packed), read_all(plain));
    // The next reader sees the edit, through the new working copy.
    const CliRun shown_plain = run_cli({"show", plain, edit.first()});
    const CliRun shown_packed = run_cli({"show", packed, edit.first()});
    QCOMPARE(without_path(shown_packed.out, packed), without_path(shown_plain.out, plain));
    QDir folder(dir_.path());
    // Hidden files are asked for because entryList leaves them out otherwise, and a leftover whose
    // name begins with a dot would be missed.
    QVERIFY(folder.entryList({"*.tmp"}, QDir::Files | QDir::Hidden).isEmpty());
}

void TestCompressedDatasets::insert_and_delete_match_the_plain_file()
{
    for (const QString format : {QStringLiteral("gzip"), QStringLiteral("zstd")}) {
        // Copied anew for each format, because the round before has rewritten rows.jsonl in place.
        const QString plain = copy_example(QStringLiteral("mixed_layouts.jsonl"), QStringLiteral("rows.jsonl"));
        const QString packed = compressed(plain, format);
        for (const QString& path : {plain, packed}) {
            const auto cache = scanned(path);
            QVERIFY(cache->line_count() > 5);
            RewritePlan plan = insertion_plan(2, InsertPosition::After, cache->line_count(),
                                              "{\"messages\": [{\"role\": \"user\", \"content\": \"新\"}]}\n");
            plan.deleted_lines = {0, 5};
            const RewriteResult result = rewrite_dataset(path.toStdString(), *cache->line_index_snapshot(),
                                                         get_file_identity(path.toStdString()), plan);
            QVERIFY2(result.ok, result.error.c_str());
        }
        QCOMPARE(decompressed(packed), read_all(plain));
        // Read again after the rewrite: the lines are the plain file's.
        QCOMPARE(without_path(run_cli({"scan", packed, "--offsets"}).out, packed),
                 without_path(run_cli({"scan", plain, "--offsets"}).out, plain));
    }
}

void TestCompressedDatasets::export_is_compressed_by_target_name()
{
    const QString plain = copy_example(QStringLiteral("reasoning.jsonl"), QStringLiteral("source.jsonl"));
    const QString packed = compressed(plain, QStringLiteral("zstd"));
    // The plain export sets the standard for the six exports below. It stays empty if the command
    // fails, which the next check catches.
    const QByteArray expected = run_cli({"export", plain, dir_.filePath("want.jsonl"), "0", "2"}).exit_code == 0
                                    ? read_all(dir_.filePath("want.jsonl"))
                                    : QByteArray();
    QVERIFY(!expected.isEmpty());
    for (const QString& source : {plain, packed}) {
        for (const QString name : {QStringLiteral("out.jsonl"), QStringLiteral("out.jsonl.gz"), QStringLiteral("out.jsonl.zst")}) {
            const QString target = dir_.filePath(name);
            // Both sources export to the same names, so the first one's result must not be left to
            // pass for the second's.
            QFile::remove(target);
            QCOMPARE(run_cli({"export", source, target, "0", "2"}).exit_code, 0);
            const QByteArray head = read_all(target).left(4);
            if (name.endsWith(QLatin1String(".jsonl"))) {
                QCOMPARE(read_all(target), expected);
            } else {
                QCOMPARE(head.startsWith("\x1f\x8b") || head.startsWith("\x28\xb5\x2f\xfd"), true);
                // Both sides are booleans, so gzip content is required for .gz and forbidden for
                // .zst. With the check above, out.jsonl.zst can then only be zstd, whichever
                // source it came from.
                QCOMPARE(name.endsWith(QLatin1String(".gz")), head.startsWith("\x1f\x8b"));
                QCOMPARE(decompressed(target), expected);
            }
        }
    }
}

void TestCompressedDatasets::damaged_file_shows_lines_before_and_is_never_written_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("truncate");
    for (const char* format : {"gzip", "zstd"}) {
        QTest::newRow(qPrintable(QStringLiteral("%1 truncated").arg(format))) << format << true;
        QTest::newRow(qPrintable(QStringLiteral("%1 corrupt").arg(format))) << format << false;
    }
}

void TestCompressedDatasets::damaged_file_shows_lines_before_and_is_never_written()
{
    QFETCH(QString, format);
    QFETCH(bool, truncate);
    // Enough lines that the damage falls well inside the data.
    QByteArray lines;
    // The unsigned product wraps at 32 bits and scatters the values: i = 2 gives 5308871522 -
    // 4294967296 = 1013904226, printed as 3c6ef362. Such text compresses poorly, so the packed
    // file stays large and its middle lies among many lines.
    for (int i = 0; i < 20000; ++i) {
        lines += QStringLiteral("{\"messages\": [{\"role\": \"user\", \"content\": \"问题 %1 %2\"}, "
                                "{\"role\": \"assistant\", \"content\": \"answer %3\"}]}\n")
                     .arg(i)
                     .arg(QString::number(i * 2654435761u, 16))
                     .arg(i * 31 % 977)
                     .toUtf8();
    }
    const QString plain = dir_.filePath("damaged.jsonl");
    QVERIFY(write_all(plain, lines));
    const QString packed = compressed(plain, format);
    QByteArray bytes = read_all(packed);
    const qsizetype cut = bytes.size() / 2;
    if (truncate) {
        bytes.truncate(cut);
    } else {
        // XOR with a value other than zero changes every one of the 32 bytes, while the file keeps
        // its length.
        for (qsizetype i = cut; i < cut + 32; ++i) {
            bytes[i] = static_cast<char>(bytes[i] ^ 0x3c);
        }
    }
    QVERIFY(write_all(packed, bytes));
    // Taken after the damage is written, so any later difference comes from a command or the core.
    const Stamp before = stamp_of(packed);

    const CliRun scan = run_cli({"scan", packed});
    QVERIFY2(scan.err.contains("at byte "), scan.err.constData());
    const QJsonObject result = QJsonDocument::fromJson(scan.out).object();
    const int shown = result.value("line_count").toInt();
    // The lower bound shows that lines before the damage are kept, the upper one that the damage
    // did cost lines.
    QVERIFY2(shown > 1000 && shown < 20000, qPrintable(QString::number(shown)));
    // The lines shown are the file's first ones, whole. (Corrupt data may decode to a
    // few wrong bytes before the decoder can tell; cut data never does.)
    const CliRun first_line = run_cli({"show", packed, "0"});
    QCOMPARE(first_line.exit_code, 0);
    QVERIFY(first_line.out.contains("问题 0 "));
    const CliRun last = run_cli({"show", packed, QString::number(shown - 1)});
    QCOMPARE(last.exit_code, 0);
    // The space after the number makes the match exact: with 9000 lines shown, the last must
    // contain 8999 and a space, so neither 899 nor 89990 would pass. It is checked for cut files
    // only.
    QVERIFY(!truncate || last.out.contains(QStringLiteral("问题 %1 ").arg(shown - 1).toUtf8()));
    // Indexes run from 0 to shown - 1, so this one is just past the end. The line the damage broke
    // off cannot be shown.
    QCOMPARE(run_cli({"show", packed, QString::number(shown)}).exit_code, 2);
    // In a cut file the piece of a line before the cut must not be reported as invalid JSON; the
    // damage is told by read_error.
    QVERIFY(!truncate || result.value("validation").toObject().value("json_validity").toArray().isEmpty());
    QVERIFY(result.value("read_error").toString().contains("at byte "));
    // The scan prints its result and still exits with 1, so a script can tell a partial read from
    // a full one.
    QCOMPARE(scan.exit_code, 1);

    // No command writes it.
    const CliRun edit = run_cli({"edit", packed, "0", "--set-text", "0", "changed", "--write"});
    QVERIFY(edit.exit_code != 0);
    QVERIFY2(edit.err.contains("damaged"), edit.err.constData());
    const auto cache = scanned(packed);
    QVERIFY(cache->read_only_reason().has_value());
    QVERIFY(!cache->save_raw_line(0, "{\"messages\": []}"));
    // Calls the rewrite directly, without the cache's own save, so it has to refuse the file by
    // itself.
    const RewriteResult removed = rewrite_dataset(packed.toStdString(), *cache->line_index_snapshot(),
                                                  get_file_identity(packed.toStdString()), RewritePlan{{0}, {}, {}});
    QVERIFY(!removed.ok);
    QVERIFY(stamp_of(packed) == before);
}

void TestCompressedDatasets::file_changed_behind_the_cache()
{
    const QString first = copy_example(QStringLiteral("basic_chat.jsonl"), QStringLiteral("first.jsonl"));
    const QString second = copy_example(QStringLiteral("reasoning.jsonl"), QStringLiteral("second.jsonl"));
    // Given a fixed name, so that the second dataset can later be packed over the same path.
    const QString packed = compressed(first, QStringLiteral("zstd"), QStringLiteral("shard.jsonl.zst"));
    const auto cache = scanned(packed);
    save_file_cache(packed.toStdString(), CacheValue(CacheMap{{"file_cache", cache->write_memory_cache_to_file()},
                                                              {"ui_state", CacheValue(CacheMap{})}}));
    // Shows that the saved cache loads while the file is unchanged, so the failure to load below
    // is due to the replacement.
    QVERIFY(load_file_cache(packed.toStdString()).has_value());

    // Another program replaces the file: the cache and the working copy no longer count.
    QTest::qWait(20);
    // Overwrites the shard with the second dataset. The short wait before it lets the modification
    // time move on.
    QVERIFY(!compressed(second, QStringLiteral("zstd"), QStringLiteral("shard.jsonl.zst")).isEmpty());
    QVERIFY(!load_file_cache(packed.toStdString()).has_value());
    QVERIFY(!current_working_copy(packed.toStdString()).has_value());
    // This cache was scanned before the replacement and its line index belongs to the old content,
    // so a save from it would write old lines over the new file.
    QVERIFY(cache->read_only_reason().has_value());
    QVERIFY(!cache->save_raw_line(0, "{\"messages\": []}"));
    QCOMPARE(without_path(run_cli({"scan", packed, "--offsets"}).out, packed),
             without_path(run_cli({"scan", second, "--offsets"}).out, second));

    // A working copy lost from the cache folder is made again.
    remove_working_copy(packed.toStdString());
    QCOMPARE(without_path(run_cli({"show", packed, "1"}).out, packed),
             without_path(run_cli({"show", second, "1"}).out, second));
}

void TestCompressedDatasets::failed_save_leaves_the_file()
{
    QByteArray lines;
    // The scattered numbers keep the compressed file far larger than the size limit set below, so
    // a save cannot fit under it.
    for (int i = 0; i < 50000; ++i) {
        lines += QStringLiteral("{\"messages\": [{\"role\": \"user\", \"content\": \"%1\"}]}\n")
                     .arg(QString::number(i * 2654435761u, 36).repeated(3))
                     .toUtf8();
    }
    const QString plain = dir_.filePath("full.jsonl");
    QVERIFY(write_all(plain, lines));
    const QString packed = compressed(plain, QStringLiteral("zstd"));
    const Stamp before = stamp_of(packed);
    // Scanned before the limit is set, because the unpacked working copy is also far larger than
    // the limit allows.
    const auto cache = scanned(packed);

    // A disk that fills up: no file may grow past a few kilobytes.
    std::string error;
    // Starts as true, so the check after the block passes only if save_raw_line really returned
    // false.
    bool saved = true;
    {
        // No file may grow past 16 * 1024 = 16384 bytes while this object lives. The block ends
        // its life before the checks and the later save that must succeed.
        const FileSizeLimit full(16 * 1024);
        QVERIFY(full.ok());
        saved = cache->save_raw_line(7, "{\"messages\": [{\"role\": \"user\", \"content\": \"new\"}]}", {}, &error);
    }
    QVERIFY(!saved);
    QVERIFY(!error.empty());
    QVERIFY(stamp_of(packed) == before);
    QVERIFY(QDir(dir_.path()).entryList({"*.tmp"}, QDir::Files | QDir::Hidden).isEmpty());
    // The copy the lines are read from is untouched: the line is as it was.
    QCOMPARE(cache->read_raw_line(7).value_or(""), lines.split('\n').at(7).toStdString());

    // A cancelled save leaves it too.
    const bool cancelled = cache->save_raw_line(
        7, "{\"messages\": []}", [](std::int64_t, std::int64_t) { return false; }, &error);
    // Holds the return value of save_raw_line, so false means that nothing was saved. The progress
    // callback stopped it by returning false.
    QVERIFY(!cancelled);
    QVERIFY(stamp_of(packed) == before);
    // The same cache must still be able to save after a failed and a cancelled attempt.
    QVERIFY(cache->save_raw_line(7, "{\"messages\": []}"));
    // The newlines on both sides show that the new text is a whole line between two others.
    QVERIFY(decompressed(packed).contains("\n{\"messages\": []}\n"));
}

void TestCompressedDatasets::killed_save_leaves_old_or_new_file()
{
    // Big enough that a save takes a while.
    QByteArray lines;
    for (int i = 0; i < 400000; ++i) {
        lines += QStringLiteral("{\"messages\": [{\"role\": \"user\", \"content\": \"%1 第%2\"}]}\n")
                     .arg(QString::number(i * 2654435761u, 36).repeated(4))
                     .arg(i)
                     .toUtf8();
    }
    const QString plain = dir_.filePath("killed.jsonl");
    QVERIFY(write_all(plain, lines));
    const QString packed = compressed(plain, QStringLiteral("zstd"));
    // Makes the working copy ahead of time, so the delays below fall in the save and not in a
    // first decompression.
    QVERIFY(run_cli({"scan", packed}).exit_code <= 1);
    // What the file must hold if a save does not get through; it moves on each time one does.
    QByteArray old_content = lines;
    bool saw_old = false;
    // Rising delays let the kill fall at different stages of the save, from its start to possibly
    // after its end.
    for (const int delay_ms : {5, 40, 120, 300, 800}) {
        QProcess save;
        save.start(QStringLiteral(KESTRUNE_CLI_PATH),
                   {"edit", packed, "3", "--set-text", "0", QStringLiteral("killed at %1").arg(delay_ms), "--write"});
        QVERIFY(save.waitForStarted());
        QTest::qWait(delay_ms);
        // SIGKILL on this system; nothing when the save has already ended.
        save.kill();
        save.waitForFinished(60000);
        const QByteArray now = decompressed(packed);
        // Old means equal byte for byte. New means the same number of lines and this round's text,
        // which no other round writes. A half-written file fails both: it cannot be unpacked, and
        // the marker returned for it has no newline.
        const bool is_old = now == old_content;
        const bool is_new = now.count('\n') == old_content.count('\n')
                            && now.contains(QStringLiteral("killed at %1").arg(delay_ms).toUtf8());
        QVERIFY2(is_old || is_new, qPrintable(QStringLiteral("after %1 ms").arg(delay_ms)));
        saw_old = saw_old || is_old;
        // Whatever it left, the next command reads the file as it is.
        const CliRun shown = run_cli({"show", packed, "3"});
        QCOMPARE(shown.exit_code, 0);
        // The command must agree with the content on disk, so a working copy that does not match
        // the file after the kill would be noticed here.
        QCOMPARE(shown.out.contains(QStringLiteral("killed at %1").arg(delay_ms).toUtf8()), is_new);
        // A save that got through is the starting point of the next round; without this step, a
        // later kill that leaves the file alone would look like damage.
        if (is_new) {
            old_content = now;
        }
    }
    // If every save ended before its kill, the rounds above only tested normal saves, so at least
    // one must have left the old file.
    QVERIFY2(saw_old, "no save was killed before its end: the file is too small to test this");
}

QTEST_GUILESS_MAIN(TestCompressedDatasets)
#include "tst_compressed_datasets.moc"
