// JSON-array datasets (".json" files holding an array of objects) through every command
// and the core's writers: they read as the same lines as their JSON Lines form, are
// never written unless edited, and an edit, insertion or deletion gives the file Python
// would write for the edited data: the other elements' bytes and the file's layout stay.
// A file that is not an array of objects, or is cut or broken, is reported by line and
// column and left alone.

#include "cli_runner.h"
#include "dataset_file_checks.h"

#include "arrays/array_dataset.h"
#include "compressed/working_copy.h"
#include "files/file_cache.h"
#include "files/platform_utils.h"
#include "writing/dataset_rewrite.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace kestrune;
using namespace dataset_checks;

class TestArrayDatasets : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void commands_read_the_elements_as_lines_data();
    void commands_read_the_elements_as_lines();
    void edits_write_what_python_writes_data();
    void edits_write_what_python_writes();
    void insert_and_delete_keep_the_array_data();
    void insert_and_delete_keep_the_array();
    void into_and_out_of_an_empty_array();
    void element_that_is_not_an_object_is_refused();
    void faults_are_told_by_line_and_column_data();
    void faults_are_told_by_line_and_column();
    void json_lines_named_json_reads_as_lines();
    void changed_file_is_read_again();
    void save_stopped_between_its_steps_data();
    void save_stopped_between_its_steps();
    void unstamped_copy_after_a_save_is_made_again_data();
    void unstamped_copy_after_a_save_is_made_again();
    void cancelled_save_leaves_file_and_copy();
    void reader_of_the_old_copy_keeps_its_bytes();

private:
    QString fixture(const QString& source, const QString& layout, const QString& as);
    QString lines_of(const QString& array);
    QString kept_copy_mismatch(const QString& array);
    QTemporaryDir dir_;
    QTemporaryDir config_;
};

namespace {

bool python(const QStringList& arguments, QByteArray* out = nullptr)
{
    QProcess process;
    process.start(QStringLiteral("python3"),
                  QStringList{QStringLiteral(KESTRUNE_SOURCE_DIR "/tests/arrays/json_dump.py")} + arguments);
    if (!process.waitForFinished(120000) || process.exitCode() != 0) {
        qWarning() << process.readAllStandardError();
        return false;
    }
    if (out != nullptr) {
        *out = process.readAllStandardOutput();
    }
    return true;
}

const QStringList kLayouts = {"compact", "tight", "2", "4", "tab", "2crlf"};

}  // namespace

void TestArrayDatasets::initTestCase()
{
    QVERIFY(dir_.isValid() && config_.isValid());
    qputenv("XDG_CONFIG_HOME", config_.path().toLocal8Bit());
}

// The JSON Lines `source` (an example, or a file beside this test) written as an array.
QString TestArrayDatasets::fixture(const QString& source, const QString& layout, const QString& as)
{
    const QString from = source.startsWith(QLatin1String("tricky"))
                             ? QStringLiteral(KESTRUNE_SOURCE_DIR "/tests/arrays/") + source
                             : QStringLiteral(KESTRUNE_SOURCE_DIR "/examples/") + source;
    const QString target = dir_.filePath(as);
    return python({"array", from, target, layout}) ? target : QString();
}

// The elements of an array, one a line, as Python writes them.
QString TestArrayDatasets::lines_of(const QString& array)
{
    const QString target = array + QStringLiteral(".lines.jsonl");
    return python({"lines", array, target}) ? target : QString();
}

// Empty when the working copy and the element index kept beside `array` are current and
// hold what a first reading of the file as it is now makes (an edited line is kept as it
// was written, with its own white space); else what differs.
QString TestArrayDatasets::kept_copy_mismatch(const QString& array)
{
    if (!current_working_copy(array.toStdString())) {
        return QStringLiteral("the working copy is not stamped as current");
    }
    const QString fresh = dir_.filePath("fresh.json");
    remove_working_copy(fresh.toStdString());
    if (!write_all(fresh, read_all(array)) || run_cli({"scan", fresh}).exit_code > 1) {
        return QStringLiteral("the file could not be read afresh");
    }
    auto side_file = [](const QString& path, bool ranges) {
        const std::string dataset = path.toStdString();
        return read_all(QString::fromStdString(ranges ? array_ranges_path(dataset) : working_copy_path(dataset)));
    };
    const QList<QByteArray> kept = side_file(array, false).split('\n');
    const QList<QByteArray> made = side_file(fresh, false).split('\n');
    if (kept.size() != made.size()) {
        return QStringLiteral("the working copy has %1 lines, not %2").arg(kept.size()).arg(made.size());
    }
    for (qsizetype i = 0; i < kept.size(); ++i) {
        if (QJsonDocument::fromJson(kept[i]) != QJsonDocument::fromJson(made[i])) {
            return QStringLiteral("line %1 of the working copy differs").arg(i);
        }
    }
    if (side_file(array, true) != side_file(fresh, true)) {
        return QStringLiteral("the element index differs");
    }
    return {};
}

void TestArrayDatasets::commands_read_the_elements_as_lines_data()
{
    QTest::addColumn<QString>("example");
    QTest::addColumn<QString>("layout");
    // Every layout on the file of awkward strings, two on each example.
    for (const QString& layout : kLayouts) {
        QTest::newRow(qPrintable(QStringLiteral("tricky_strings.jsonl %1").arg(layout))) << "tricky_strings.jsonl" << layout;
    }
    for (const char* example : {"tool_use.jsonl", "basic_chat.jsonl", "reasoning.jsonl"}) {
        for (const char* layout : {"compact", "4"}) {
            QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(example, layout))) << example << layout;
        }
    }
}

void TestArrayDatasets::commands_read_the_elements_as_lines()
{
    QFETCH(QString, example);
    QFETCH(QString, layout);
    const QString array = fixture(example, layout, QStringLiteral("read.json"));
    QVERIFY(!array.isEmpty());
    const QString plain = lines_of(array);
    QVERIFY(!plain.isEmpty());
    const Stamp before = stamp_of(array);
    const QList<QStringList> commands = {
        {"scan", "FILE"},        {"show", "FILE", "1"},      {"validate", "FILE", "2"},
        {"summary", "FILE"},     {"search", "FILE", "the"},  {"search", "FILE", "😀"},
        {"edit", "FILE", "0", "--set-text", "0", "x"},       {"tokens", "FILE"},
        {"tokens", "FILE", "1", "--encoding", "cl100k_base"}, {"show", "FILE", "99"},
    };
    // Twice: the first run reads the array, the second its working copy.
    for (int round = 0; round < 2; ++round) {
        for (QStringList command : round == 0 ? commands : commands.mid(0, 2)) {
            QStringList on_plain = command;
            on_plain.replaceInStrings(QStringLiteral("FILE"), plain);
            command.replaceInStrings(QStringLiteral("FILE"), array);
            const CliRun want = run_cli(on_plain);
            const CliRun got = run_cli(command);
            QVERIFY2(got.exit_code == want.exit_code, qPrintable(command.join(' ') + ": " + got.err));
            QCOMPARE(without_path(got.out, array), without_path(want.out, plain));
        }
    }
    // Exported as JSON Lines, the array gives its elements' lines; exported to a ".json"
    // name, the array Python writes with indent=2.
    const QString exported = dir_.filePath("exported.jsonl");
    QCOMPARE(run_cli({"export", array, exported}).exit_code, 0);
    QCOMPARE(read_all(exported), read_all(plain));
    const QString exported_array = dir_.filePath("exported.json");
    const QString expected_array = dir_.filePath("expected_export.json");
    QCOMPARE(run_cli({"export", array, exported_array}).exit_code, 0);
    QVERIFY(python({"array", plain, expected_array, "2"}));
    QCOMPARE(read_all(exported_array), read_all(expected_array));
    QVERIFY(current_working_copy(array.toStdString()).has_value());
    // Reading never writes the dataset.
    QVERIFY(stamp_of(array) == before);
}

void TestArrayDatasets::edits_write_what_python_writes_data()
{
    QTest::addColumn<QString>("example");
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QStringList>("edit");
    const QList<QPair<QString, QStringList>> edits = {
        {"set text", {"1", "--set-text", "0", "Edited 第一 😀 [a, {b}] \"q\""}},
        {"delete turn", {"2", "--delete-turn", "0"}},
        {"add turn", {"0", "--add-turn", "1"}},
        {"metadata", {"3", "--set-metadata", "{\"k\": 1, \"tags\": [], \"nested\": {\"empty\": {}}}"}},
        {"last line", {"10", "--set-line", "{\"messages\": [], \"note\": \"tail ]\"}"}},
    };
    for (const QString& layout : kLayouts) {
        for (const auto& [name, edit] : edits) {
            QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(layout, name))) << "tool_use.jsonl" << layout << edit;
        }
        QTest::newRow(qPrintable(QStringLiteral("%1 delete system message").arg(layout)))
            << "tool_use.jsonl" << layout << QStringList{"0", "--delete-message", "0"};
        QTest::newRow(qPrintable(QStringLiteral("%1 sharegpt").arg(layout)))
            << "tricky_strings.jsonl" << layout << QStringList{"0", "--set-text", "1", "新的 {\"x\": [1]}\n行"};
    }
}

void TestArrayDatasets::edits_write_what_python_writes()
{
    QFETCH(QString, example);
    QFETCH(QString, layout);
    QFETCH(QStringList, edit);
    const QString array = fixture(example, layout, QStringLiteral("edit.json"));
    QVERIFY(!array.isEmpty());
    const QString plain = lines_of(array);
    QVERIFY(!plain.isEmpty());
    QByteArray spans_text;
    QVERIFY(python({"spans", array}, &spans_text));
    const QJsonArray span = QJsonDocument::fromJson(spans_text).array().at(edit.first().toInt()).toArray();
    const QByteArray original = read_all(array);

    const CliRun on_plain = run_cli(QStringList{"edit", plain} + edit + QStringList{"--write"});
    QCOMPARE(on_plain.exit_code, 0);
    const CliRun on_array = run_cli(QStringList{"edit", array} + edit + QStringList{"--write"});
    QVERIFY2(on_array.exit_code == 0, on_array.err.constData());

    // The file Python writes for the edited lines, in the same layout.
    const QString expected = dir_.filePath("expected.json");
    QVERIFY(python({"array", plain, expected, layout}));
    const QByteArray got = read_all(array);
    QCOMPARE(got, read_all(expected));
    // Only the edited element's bytes differ.
    const qsizetype start = span.at(0).toInteger();
    const qsizetype end = span.at(1).toInteger();
    QCOMPARE(got.left(start), original.left(start));
    QCOMPARE(got.right(original.size() - end), original.mid(end));
    // The next reader sees the edit, through the new working copy.
    QCOMPARE(without_path(run_cli({"show", array, edit.first()}).out, array),
             without_path(run_cli({"show", plain, edit.first()}).out, plain));
    QCOMPARE(kept_copy_mismatch(array), QString());
    QVERIFY(QDir(dir_.path()).entryList({"*.tmp"}, QDir::Files | QDir::Hidden).isEmpty());
}

void TestArrayDatasets::insert_and_delete_keep_the_array_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<int>("insert_before");
    QTest::addColumn<QList<qint64>>("deleted");
    for (const QString& layout : QStringList{"compact", "tight", "4", "2crlf"}) {
        QTest::newRow(qPrintable(layout + " insert at start")) << layout << 0 << QList<qint64>{};
        QTest::newRow(qPrintable(layout + " insert in the middle")) << layout << 5 << QList<qint64>{};
        QTest::newRow(qPrintable(layout + " insert at end")) << layout << 11 << QList<qint64>{};
        QTest::newRow(qPrintable(layout + " delete first")) << layout << -1 << QList<qint64>{0};
        QTest::newRow(qPrintable(layout + " delete middle")) << layout << -1 << QList<qint64>{4, 5, 7};
        QTest::newRow(qPrintable(layout + " delete last")) << layout << -1 << QList<qint64>{10};
        QTest::newRow(qPrintable(layout + " delete all")) << layout << -1
                                                          << QList<qint64>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        QTest::newRow(qPrintable(layout + " replace last")) << layout << 11 << QList<qint64>{10};
    }
}

void TestArrayDatasets::insert_and_delete_keep_the_array()
{
    QFETCH(QString, layout);
    QFETCH(int, insert_before);
    QFETCH(QList<qint64>, deleted);
    const QString array = fixture(QStringLiteral("tool_use.jsonl"), layout, QStringLiteral("rows.json"));
    QVERIFY(!array.isEmpty());
    const QString plain = lines_of(array);
    QVERIFY(!plain.isEmpty());
    for (const QString& path : {plain, array}) {
        const auto cache = scanned(path);
        QCOMPARE(cache->line_count(), 11);
        RewritePlan plan;
        plan.deleted_lines.assign(deleted.begin(), deleted.end());
        if (insert_before >= 0) {
            plan.insert_before = insert_before;
            plan.inserted_line = "{\"messages\": [{\"role\": \"user\", \"content\": \"新 [x]\"}], \"tags\": []}\n";
        }
        const RewriteResult result = rewrite_dataset(path.toStdString(), *cache->line_index_snapshot(),
                                                     get_file_identity(path.toStdString()), plan);
        QVERIFY2(result.ok, result.error.c_str());
    }
    const QString expected = dir_.filePath("expected.json");
    QVERIFY(python({"array", plain, expected, layout}));
    QCOMPARE(read_all(array), read_all(expected));
    // Read again after the rewrite (through the copy written with it), and from scratch.
    QCOMPARE(without_path(run_cli({"scan", array}).out, array), without_path(run_cli({"scan", plain}).out, plain));
    remove_working_copy(array.toStdString());
    QCOMPARE(without_path(run_cli({"summary", array}).out, array), without_path(run_cli({"summary", plain}).out, plain));
}

void TestArrayDatasets::into_and_out_of_an_empty_array()
{
    for (const QByteArray& empty : {QByteArray("[]"), QByteArray("[]\n"), QByteArray(" [ \n ]\n")}) {
        const QString array = dir_.filePath("empty.json");
        QVERIFY(write_all(array, empty));
        auto cache = scanned(array);
        QCOMPARE(cache->line_count(), 0);
        QVERIFY(!cache->read_only_reason());
        const RewriteResult added = rewrite_dataset(
            array.toStdString(), *cache->line_index_snapshot(), get_file_identity(array.toStdString()),
            insertion_plan(-1, InsertPosition::After, 0, "{\"messages\": [{\"role\": \"user\", \"content\": \"hi\"}]}\n"));
        QVERIFY2(added.ok, added.error.c_str());
        // What lies before the bracket and after it stays.
        const QByteArray leading = empty.left(empty.indexOf('['));
        const QByteArray trailing = empty.endsWith('\n') ? "\n" : "";
        // As json.dump(data, f, indent=2) writes it.
        QCOMPARE(read_all(array), leading + QByteArray("[\n  {\n    \"messages\": [\n      {\n        \"role\": \"user\",\n"
                                             "        \"content\": \"hi\"\n      }\n    ]\n  }\n]")
                                      + trailing);
        cache = scanned(array);
        QCOMPARE(cache->line_count(), 1);
        const RewriteResult removed = rewrite_dataset(array.toStdString(), *cache->line_index_snapshot(),
                                                      get_file_identity(array.toStdString()), RewritePlan{{0}, {}, {}});
        QVERIFY2(removed.ok, removed.error.c_str());
        QCOMPARE(read_all(array), leading + QByteArray("[]") + trailing);
        QCOMPARE(scanned(array)->line_count(), 0);
    }
}

void TestArrayDatasets::element_that_is_not_an_object_is_refused()
{
    const QString array = fixture(QStringLiteral("tricky_strings.jsonl"), QStringLiteral("2"), QStringLiteral("refuse.json"));
    const Stamp before = stamp_of(array);
    for (const char* line : {"[1, 2]", "\"text\"", "{\"open\": ", "null"}) {
        const CliRun edit = run_cli({"edit", array, "1", "--set-line", line, "--write"});
        QVERIFY(edit.exit_code != 0);
    }
    auto cache = scanned(array);
    QVERIFY(!cache->save_raw_line(1, "[{\"a\": 1}]"));
    const RewriteResult inserted = rewrite_dataset(array.toStdString(), *cache->line_index_snapshot(),
                                                   get_file_identity(array.toStdString()),
                                                   insertion_plan(0, InsertPosition::Before, 4, "42\n"));
    QVERIFY(!inserted.ok);
    QVERIFY2(QString::fromStdString(inserted.error).contains("object"), inserted.error.c_str());
    QVERIFY(stamp_of(array) == before);
}

void TestArrayDatasets::faults_are_told_by_line_and_column_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("shown");
    QTest::addColumn<QString>("message");
    const QByteArray two = "[\n  {\n    \"id\": \"a\",\n    \"messages\": []\n  },\n  {\n    \"id\": \"b [\"\n  }";
    QTest::newRow("cut after an element") << two << 2 << "The file ends at line 8, column 4 before the array is closed";
    QTest::newRow("cut inside a string") << two.left(two.size() - 8) << 1
                                         << "The file ends at line 7, column 12 before the array is closed";
    QTest::newRow("missing comma") << QByteArray("[\n  {\"a\": 1}\n  {\"b\": 2}\n]\n") << 1
                                   << "JSON syntax error at line 3, column 3: ',' or ']' was expected after element 0";
    QTest::newRow("missing colon") << QByteArray("[{\"a\": 1},\r\n {\"b\" 2}]") << 1
                                   << "JSON syntax error at line 2, column 7: ':' was expected after the key";
    QTest::newRow("raw line feed in a string") << QByteArray("[{\"a\": \"x\ny\"}]") << 0
                                               << "JSON syntax error at line 1, column 10: a control character";
    QTest::newRow("bad literal") << QByteArray("[{\"a\": 1}, {\"b\": tru}]") << 1
                                 << "JSON syntax error at line 1, column 18: 'tru' is not a JSON value";
    QTest::newRow("trailing comma") << QByteArray("[{\"a\": 1},\n]") << 1
                                    << "A comma before the end of the array at line 2, column 1";
    QTest::newRow("string element") << QByteArray("[\n  {\"a\": 1},\n  {\"b\": 2},\n  \"中文\",\n  {\"c\": 3}\n]") << 2
                                    << "Element 2 at line 4, column 3 is a string, not an object: only an array of "
                                       "objects is a dataset";
    QTest::newRow("array of arrays") << QByteArray("[[1, 2]]") << 0
                                     << "Element 0 at line 1, column 2 is an array, not an object";
    QTest::newRow("top level string") << QByteArray("\"just text\"\n") << 0
                                      << "The top level at line 1, column 1 is a string, not an array";
    QTest::newRow("top level number") << QByteArray("\n\n  42") << 0
                                      << "The top level at line 3, column 3 is a number, not an array";
    QTest::newRow("data after the array") << QByteArray("[{\"a\": 1}] x") << 1
                                          << "Data after the end of the array at line 1, column 12";
}

void TestArrayDatasets::faults_are_told_by_line_and_column()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, shown);
    QFETCH(QString, message);
    const QString array = dir_.filePath("fault.json");
    QVERIFY(write_all(array, bytes));
    const Stamp before = stamp_of(array);

    const CliRun scan = run_cli({"scan", array});
    QCOMPARE(scan.exit_code, 1);
    const QJsonObject result = QJsonDocument::fromJson(scan.out).object();
    QVERIFY2(result.value("read_error").toString().startsWith(message),
             qPrintable(result.value("read_error").toString()));
    QCOMPARE(result.value("line_count").toInt(), shown);
    QVERIFY(result.value("validation").toObject().value("json_validity").toArray().isEmpty());

    // Shown read-only: no command or writer changes it.
    if (shown > 0) {
        QCOMPARE(run_cli({"show", array, QString::number(shown - 1)}).exit_code, 0);
        const CliRun edit = run_cli({"edit", array, "0", "--set-line", "{\"a\": 2}", "--write"});
        QVERIFY(edit.exit_code != 0);
        QVERIFY2(edit.err.contains("read-only"), edit.err.constData());
    }
    const auto cache = scanned(array);
    QCOMPARE(cache->line_count(), shown);
    QVERIFY(cache->read_only_reason().has_value());
    const RewriteResult inserted = rewrite_dataset(array.toStdString(), *cache->line_index_snapshot(),
                                                   get_file_identity(array.toStdString()),
                                                   insertion_plan(0, InsertPosition::Before, shown, "{\"a\": 3}\n"));
    QVERIFY(!inserted.ok);
    QVERIFY(stamp_of(array) == before);
}

void TestArrayDatasets::json_lines_named_json_reads_as_lines()
{
    const QString plain = QStringLiteral(KESTRUNE_SOURCE_DIR "/examples/reasoning.jsonl");
    const QString named = dir_.filePath("lines.json");
    QVERIFY(write_all(named, read_all(plain)));
    QVERIFY(!is_json_array_dataset(named.toStdString()));
    QVERIFY(!reads_through_working_copy(named.toStdString()));
    QCOMPARE(without_path(run_cli({"scan", named, "--offsets"}).out, named),
             without_path(run_cli({"scan", plain, "--offsets"}).out, plain));
    QVERIFY(is_json_array_dataset(fixture(QStringLiteral("reasoning.jsonl"), QStringLiteral("2"), QStringLiteral("r.JSON"))
                                      .toStdString()));
}

void TestArrayDatasets::changed_file_is_read_again()
{
    const QString array = fixture(QStringLiteral("tool_use.jsonl"), QStringLiteral("4"), QStringLiteral("changed.json"));
    const auto cache = scanned(array);
    QCOMPARE(cache->line_count(), 11);
    // Changed behind the open dataset: its copy no longer matches and nothing is written.
    QVERIFY(python({"array", QStringLiteral(KESTRUNE_SOURCE_DIR "/examples/reasoning.jsonl"), array, "2"}));
    const Stamp before = stamp_of(array);
    QVERIFY(!cache->save_raw_line(0, "{\"messages\": []}"));
    QVERIFY(stamp_of(array) == before);
    // The next reader reads the new array.
    const QString plain = lines_of(array);
    QCOMPARE(without_path(run_cli({"summary", array}).out, array), without_path(run_cli({"summary", plain}).out, plain));
}

void TestArrayDatasets::save_stopped_between_its_steps_data()
{
    QTest::addColumn<bool>("copy_replaced");
    QTest::newRow("after the file was replaced") << false;
    QTest::newRow("after the working copy was replaced") << true;
}

// A save puts the file in place first, then its working copy, then changes the element
// index where it lies, and stamps the copy last: stopped between these steps, it leaves
// the new file beside a copy and an index that must not be taken for its own.
void TestArrayDatasets::save_stopped_between_its_steps()
{
    QFETCH(bool, copy_replaced);
    const QString array = fixture(QStringLiteral("tool_use.jsonl"), QStringLiteral("2"), QStringLiteral("stopped.json"));
    QVERIFY(!array.isEmpty());
    const QString plain = lines_of(array);
    QVERIFY(!plain.isEmpty());
    QVERIFY(run_cli({"scan", array}).exit_code <= 1);
    const std::string path = array.toStdString();
    const QString copy = QString::fromStdString(working_copy_path(path));
    // The files the cache folder holds for the dataset.
    auto cache_files = [&copy]() {
        QMap<QString, QByteArray> files;
        const QDir folder = QFileInfo(copy).absoluteDir();
        const QString stem = QFileInfo(copy).fileName().section(QLatin1Char('.'), 0, 0);
        for (const QString& name : folder.entryList({stem + QStringLiteral("*")}, QDir::Files | QDir::Hidden)) {
            files.insert(folder.filePath(name), read_all(folder.filePath(name)));
        }
        return files;
    };
    const QMap<QString, QByteArray> before = cache_files();
    QVERIFY(before.contains(QString::fromStdString(array_ranges_path(path))));

    const QStringList edit = {"4", "--set-text", "0", "a text longer than the one the element had, 第四"};
    QCOMPARE(run_cli(QStringList{"edit", plain} + edit + QStringList{"--write"}).exit_code, 0);
    QCOMPARE(run_cli(QStringList{"edit", array} + edit + QStringList{"--write"}).exit_code, 0);
    // What the save leaves when stopped: the new file beside the cache folder as it was,
    // less the copy's stamp, which goes first; and the new copy when it got that far.
    const QByteArray new_copy = read_all(copy);
    for (const QString& file : cache_files().keys()) {
        QVERIFY(QFile::remove(file));
    }
    for (auto it = before.begin(); it != before.end(); ++it) {
        QVERIFY(write_all(it.key(), it.value()));
    }
    QVERIFY(QFile::remove(QString::fromStdString(working_copy_stamp_path(path))));
    if (copy_replaced) {
        QVERIFY(write_all(copy, new_copy));
    }
    QVERIFY(!current_working_copy(path));

    // The next reader reads the file as it is, and the next edit writes what Python
    // writes for the data.
    const QString now = lines_of(array);
    QCOMPARE(without_path(run_cli({"show", array, "4"}).out, array), without_path(run_cli({"show", now, "4"}).out, now));
    const QStringList next = {"7", "--set-text", "0", "x"};
    QCOMPARE(run_cli(QStringList{"edit", plain} + next + QStringList{"--write"}).exit_code, 0);
    QCOMPARE(run_cli(QStringList{"edit", array} + next + QStringList{"--write"}).exit_code, 0);
    const QString expected = dir_.filePath("expected.json");
    QVERIFY(python({"array", plain, expected, "2"}));
    QCOMPARE(read_all(array), read_all(expected));
    QCOMPARE(kept_copy_mismatch(array), QString());
}

void TestArrayDatasets::unstamped_copy_after_a_save_is_made_again_data()
{
    QTest::addColumn<QStringList>("first");
    QTest::addColumn<QString>("layout");
    for (const QString& layout : QStringList{"2", "compact"}) {
        QTest::newRow(qPrintable(layout + " after a longer text"))
            << QStringList{"2", "--set-text", "0", "a text much longer than the one the element had, 第二"} << layout;
        QTest::newRow(qPrintable(layout + " after a shorter line"))
            << QStringList{"1", "--set-line", "{\"messages\": []}"} << layout;
    }
}

// A save whose last step, the stamp of the new working copy, fails leaves the file
// saved beside a copy and an index cache that look like its own but are not stamped:
// the next reader makes the copy and the line offsets again, and the next edit writes
// what Python writes.
void TestArrayDatasets::unstamped_copy_after_a_save_is_made_again()
{
    QFETCH(QStringList, first);
    QFETCH(QString, layout);
    const QString array = fixture(QStringLiteral("tool_use.jsonl"), layout, QStringLiteral("unstamped.json"));
    QVERIFY(!array.isEmpty());
    const QString plain = lines_of(array);
    QVERIFY(!plain.isEmpty());
    const std::string path = array.toStdString();
    QCOMPARE(run_cli(QStringList{"edit", plain} + first + QStringList{"--write"}).exit_code, 0);
    // Saved as the window saves, which keeps the shifted line index in the disk cache.
    {
        const int edited = first.first().toInt();
        const auto cache = scanned(array);
        // With white space of its own, which a working copy made afresh does not keep.
        const QByteArray line = read_all(plain).split('\n').at(edited);
        QVERIFY(cache->save_raw_line(edited, "{  " + line.mid(1).toStdString() + "   "));
        save_file_cache(path, CacheValue(CacheMap{{"file_cache", cache->write_memory_cache_to_file()}}));
    }
    QVERIFY(QFile::remove(QString::fromStdString(working_copy_stamp_path(path))));
    QVERIFY(!current_working_copy(path));
    // A reader makes the copy again before the next opening.
    QVERIFY(run_cli({"show", array, "8"}).exit_code <= 1);

    const QStringList next = {"7", "--set-text", "0", "x"};
    for (const QString& target : {plain, array}) {
        const CliRun run = run_cli(QStringList{"edit", target} + next + QStringList{"--write"});
        QVERIFY2(run.exit_code == 0, run.err.constData());
    }
    const QString expected = dir_.filePath("expected.json");
    QVERIFY(python({"array", plain, expected, layout}));
    QCOMPARE(read_all(array), read_all(expected));
    QCOMPARE(kept_copy_mismatch(array), QString());
    const QString now = lines_of(array);
    QCOMPARE(without_path(run_cli({"show", array, "8"}).out, array), without_path(run_cli({"show", now, "8"}).out, now));
}

// A save cancelled while the file and its working copy are being written leaves both
// as they were, the copy still stamped as the file's, and no temporary file behind.
void TestArrayDatasets::cancelled_save_leaves_file_and_copy()
{
    const QString array = fixture(QStringLiteral("tool_use.jsonl"), QStringLiteral("2"), QStringLiteral("cancel.json"));
    QVERIFY(!array.isEmpty());
    const std::string path = array.toStdString();
    const auto cache = scanned(array);
    const Stamp before = stamp_of(array);
    const QByteArray copy_before = read_all(QString::fromStdString(working_copy_path(path)));
    const std::optional<std::string> line = cache->read_raw_line(5);
    QVERIFY(line);
    std::string error;
    int steps = 0;
    QVERIFY(!cache->save_raw_line(5, *line + " ", [&](std::int64_t, std::int64_t) { return ++steps < 1; }, &error));
    QVERIFY(steps > 0);
    QVERIFY(QString::fromStdString(error).contains(QLatin1String("cancelled")));
    QVERIFY(stamp_of(array) == before);
    QCOMPARE(read_all(QString::fromStdString(working_copy_path(path))), copy_before);
    QCOMPARE(kept_copy_mismatch(array), QString());
    const QDir cache_folder = QFileInfo(QString::fromStdString(working_copy_path(path))).absoluteDir();
    QCOMPARE(cache_folder.entryList({"*.tmp"}, QDir::Files | QDir::Hidden), QStringList());
    QCOMPARE(QDir(dir_.path()).entryList({"*.tmp"}, QDir::Files | QDir::Hidden), QStringList());
    // The same save, let through, is written.
    QVERIFY(cache->save_raw_line(5, *line + " "));
    QVERIFY(!(stamp_of(array) == before));
    QCOMPARE(kept_copy_mismatch(array), QString());
}

// The new working copy takes the old one's place in one step: a reader that opened the
// old copy (with the old line index) goes on reading its bytes, one that opens the path
// afterwards reads the new copy, and nothing of the swap is left in the cache folder.
void TestArrayDatasets::reader_of_the_old_copy_keeps_its_bytes()
{
    const QString array = fixture(QStringLiteral("tool_use.jsonl"), QStringLiteral("4"), QStringLiteral("reader.json"));
    QVERIFY(!array.isEmpty());
    const std::string path = array.toStdString();
    const auto cache = scanned(array);
    const QString copy = QString::fromStdString(working_copy_path(path));
    const QByteArray old_copy = read_all(copy);
    QFile reader(copy);
    QVERIFY(reader.open(QIODevice::ReadOnly));
    const std::optional<std::string> line = cache->read_raw_line(3);
    QVERIFY(line);
    QVERIFY(cache->save_raw_line(3, "{\"messages\": [], \"note\": \"a new line, longer than none\"}"));

    QCOMPARE(reader.readAll(), old_copy);
    const QByteArray new_copy = read_all(copy);
    QVERIFY(new_copy != old_copy);
    QCOMPARE(new_copy.split('\n').at(3), QByteArray("{\"messages\": [], \"note\": \"a new line, longer than none\"}"));
    QCOMPARE(kept_copy_mismatch(array), QString());
    const QDir cache_folder = QFileInfo(copy).absoluteDir();
    QCOMPARE(cache_folder.entryList({"*.tmp"}, QDir::Files | QDir::Hidden), QStringList());
}

QTEST_GUILESS_MAIN(TestArrayDatasets)
#include "tst_array_datasets.moc"
