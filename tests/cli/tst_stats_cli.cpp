// kestrune-cli stats prints the core's statistics of a file as JSON: the same numbers
// the window shows, with either encoding, the failing lines of the scan's validators,
// and refuses what it cannot count.

#include "cli_runner.h"
#include "indexed_file.h"
#include "json/json_reader.h"
#include "json/json_writer.h"
#include "stats/statistics_pass.h"
#include "stats_fixtures.h"
#include "tokens/encoding_files.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace kestrune;

namespace {

// The OpenAI fixture with a blank line after the first line and CRLF after the second.
QByteArray dataset_bytes()
{
    QByteArray bytes;
    for (qsizetype i = 0; i < kestrune_test::kOpenAi.size(); ++i) {
        bytes += kestrune_test::kOpenAi[i] + (i == 1 ? "\r\n" : "\n") + (i == 0 ? "\n" : "");
    }
    return bytes;
}

}  // namespace

// QTest runs initTestCase first, then the other slots, each once per row its _data slot adds. All
// rows read the one file that initTestCase writes, so no test here may change it.
class TestStatsCli : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void equals_core_numbers_data();
    void equals_core_numbers();
    void refused_data();
    void refused();

private:
    // Removes the folder and the data file when the test object is destroyed, so path_ stays valid
    // through every slot.
    QTemporaryDir dir_;
    QString path_;
};

void TestStatsCli::initTestCase()
{
    QVERIFY(dir_.isValid());
    path_ = dir_.filePath(QStringLiteral("data.jsonl"));
    // The bytes reach the disk when this local object is destroyed at the end of the slot, before
    // any command is run on the file.
    QFile file(path_);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(dataset_bytes());
}

void TestStatsCli::equals_core_numbers_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("encoding");
    // Passes no option yet expects o200k_base, which pins the command's default encoding.
    QTest::newRow("default") << QStringList{} << "o200k_base";
    QTest::newRow("cl100k_base") << QStringList{"--encoding", "cl100k_base"} << "cl100k_base";
}

void TestStatsCli::equals_core_numbers()
{
    QFETCH(QStringList, options);
    QFETCH(QString, encoding);
    const CliRun run = run_cli(QStringList{"stats", path_} + options);
    QCOMPARE(run.exit_code, 0);
    const std::optional<json::Value> printed = json::try_parse(run.out.toStdString());
    QVERIFY(printed && printed->is_object());

    const std::shared_ptr<FileCache> cache = indexed(path_.toStdString());
    // Set before statistics_source is handed the cache, so the core counts with the file's default
    // roles.
    cache->set_role_config(cache->default_role_config());
    const std::optional<stats::DatasetStatistics> core =
        stats::compute_statistics(stats::statistics_source(*cache, tokens::load_encoding(encoding.toStdString())));
    QVERIFY(core);
    const json::Value expected = core->report();
    // Walks the core's report, so a member missing from the output fails under its own key; an
    // extra member in the output is not noticed.
    for (const json::Member& member : expected.as_object()) {
        // Left out of the comparison with the core and checked by itself at the end.
        if (member.key == "failing_lines") {
            continue;
        }
        const json::Value* value = printed->find(member.key);
        QVERIFY2(value != nullptr, member.key.c_str());
        QCOMPARE(QString::fromStdString(json::to_compact(*value)), QString::fromStdString(json::to_compact(member.value)));
    }
    QCOMPARE(QString::fromStdString(printed->find("encoding")->as_string()), encoding);
    // Fixed numbers as well, because the loop above would also pass if the core and the command
    // were wrong in the same way.
    QCOMPARE(printed->find("totals")->find("lines")->as_integer(), 5);
    QCOMPARE(printed->find("totals")->find("conversations")->as_integer(), 4);
    // The line that is not JSON is the one syntax failure the scan finds.
    bool found = false;
    for (const json::Value& item : printed->find("failing_lines")->as_array()) {
        if (item.find("validator")->as_string() == "json_validity") {
            QCOMPARE(item.find("lines")->as_integer(), 1);
            found = true;
        }
    }
    // Without this, an output that lacks the json_validity entry would pass, as the loop would
    // have compared nothing.
    QVERIFY(found);
}

void TestStatsCli::refused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("no file") << QStringList{"stats"} << QByteArray("usage: kestrune-cli stats");
    QTest::newRow("two files") << QStringList{"stats", "a", "b"} << QByteArray("usage: kestrune-cli stats");
    QTest::newRow("unknown encoding") << QStringList{"stats", "@PATH@", "--encoding", "p50k_base"}
                                      << QByteArray("unknown encoding \"p50k_base\"");
    // Nothing creates none.jsonl in the folder, and the error must name it.
    QTest::newRow("missing file") << QStringList{"stats", "@DIR@/none.jsonl"} << QByteArray("none.jsonl");
}

void TestStatsCli::refused()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, message);
    // Rows without a placeholder pass through unchanged.
    arguments.replaceInStrings(QStringLiteral("@PATH@"), path_);
    arguments.replaceInStrings(QStringLiteral("@DIR@"), dir_.path());
    const CliRun run = run_cli(arguments);
    QCOMPARE(run.exit_code, 2);
    QVERIFY2(run.err.contains(message), run.err.constData());
    QVERIFY(run.out.isEmpty());
}

// Needs no display. The moc file is included below because the Q_OBJECT class is declared in this
// source file and not in a header.
QTEST_GUILESS_MAIN(TestStatsCli)
#include "tst_stats_cli.moc"
