// kestrune-cli scan, summary, search and export, run as a user runs them.

#include "cli_runner.h"
#include "files_fixture.h"
#include "json/json_reader.h"
#include "json/json_writer.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

using namespace kestrune;

namespace {

// Falls back to a default-constructed value when the text is not JSON, so broken output does not
// stop a test here but shows up in the lookups that follow.
json::Value parse_output(const QByteArray& out)
{
    std::optional<json::Value> v = json::try_parse(out.trimmed().toStdString());
    return v ? *v : json::Value();
}

// Takes the pointer that find() returns, so an absent key gives a placeholder text and the
// comparison fails with a readable difference instead of following a null pointer.
std::string inline_of(const json::Value* v)
{
    return v ? json::to_inline(*v) : std::string("<missing>");
}

// Keeps one value per non-empty line, in output order, so an index into the result is the position
// of the printed line. The newline that ends the output leaves an empty last piece after the
// split, which is dropped; a line that does not parse still takes its place as a default value.
std::vector<json::Value> parse_lines(const QByteArray& out)
{
    std::vector<json::Value> values;
    for (const QByteArray& line : out.split('\n')) {
        if (!line.isEmpty()) {
            values.push_back(parse_output(line));
        }
    }
    return values;
}

}  // namespace

// Qt Test runs the private slots as tests, except that a slot ending in _data fills the table for
// the slot of the same name, which then runs once per row. A new test must be declared among these
// slots to be run.
class TestFilesCli : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void scan_broken_lines();
    void scan_key_order_and_columns();
    void scan_options_data();
    void scan_options();
    void scan_of_generated_file();
    void scan_empty_file();
    void summary_lines();
    void summary_all_lines_with_options();
    void search();
    void export_lines();
    void bad_input_data();
    void bad_input();

private:
    // One directory serves all tests and rows and is removed with this object. Writing under a
    // name used before replaces the earlier file, as the rows of scan_options do with opts.jsonl.
    QTemporaryDir dir_;
    QString write(const QString& name, const QByteArray& bytes)
    {
        write_bytes(dir_.filePath(name), bytes);
        return dir_.filePath(name);
    }
};

void TestFilesCli::scan_broken_lines()
{
    // Status 1 means that the scan ran to its end and found failing lines, so the full report is
    // still on stdout. The speed figures go to stderr, which keeps stdout one JSON document.
    const CliRun run = run_cli({"scan", example_path("broken_lines.jsonl"), "--offsets"});
    QCOMPARE(run.exit_code, 1);
    QVERIFY2(run.err.contains("lines") && run.err.contains("MB/s"), run.err.constData());
    const json::Value out = parse_output(run.out);
    QCOMPARE(out.find("line_count")->as_integer(), std::int64_t(15));
    // The numbers are zero-based line indexes. A line whose JSON is broken is not listed again by
    // the validators that need a parsed value: 1 is under json_validity and nowhere else.
    QCOMPARE(inline_of(out.find("validation")),
             std::string("{\"json_validity\": [1, 3, 4, 7, 9, 10, 11], \"json_string_validity\": [5, 6, 13], "
                         "\"chat_format\": [], \"duplicate\": [], \"token_limit\": []}"));
    QCOMPARE(inline_of(out.find("root_props_path_counts")), std::string("{\"root.id\": 8, \"root.note\": 8}"));
    // Without --msg1json the key is present but null, which tells a scan that did not look for
    // these paths from one that found none; scan_empty_file turns the option on and gets an empty
    // list.
    QVERIFY(out.find("msg1json_metadata_paths")->is_null());
    // The offsets cover the file: CRLF lines and the last line without "\n" included.
    const QByteArray bytes = read_bytes(example_path("broken_lines.jsonl"));
    // Each pair is [start, length] in bytes, not [start, end]: the last start and length add up to
    // the file size, and mid() below takes the same two numbers.
    const json::Array& offsets = out.find("line_offsets")->as_array();
    QCOMPARE(offsets.size(), std::size_t(15));
    const json::Array& last = offsets.back().as_array();
    QCOMPARE(last[0].as_integer() + last[1].as_integer(), std::int64_t(bytes.size()));
    // Guards the fixture: a last line with no newline is covered only while the example file ends
    // that way, so an editor that appends one makes the test fail here.
    QVERIFY(!bytes.endsWith('\n'));
    for (const json::Value& pair : offsets) {
        const QByteArray line = bytes.mid(pair.as_array()[0].as_integer(), pair.as_array()[1].as_integer());
        QVERIFY(!line.trimmed().isEmpty());
        // A span may take in its own line ending but must not reach into the next line.
        QVERIFY(line.count('\n') <= 1);
    }
}

void TestFilesCli::scan_key_order_and_columns()
{
    const CliRun run = run_cli({"scan", example_path("mixed_layouts.jsonl"), "--msg1json"});
    // Lines without a user or an assistant message, custom roles and the placeholder
    // record fail the chat-format check.
    QCOMPARE(run.exit_code, 1);
    const json::Value out = parse_output(run.out);
    std::vector<std::string> keys;
    // Walks the members in the order they were printed, because lookups by key would pass with the
    // keys in any order. There is no line_offsets key, as --offsets is not given.
    for (const json::Member& m : out.as_object()) {
        keys.push_back(m.key);
    }
    QCOMPARE(keys, (std::vector<std::string>{"file", "line_count", "meta_path_counts", "root_props_path_counts",
                                             "msg1json_metadata_paths", "available_columns", "validation",
                                             "duplicate_of"}));
    QCOMPARE(inline_of(out.find("validation")->find("chat_format")), std::string("[2, 3, 4, 9, 10]"));
    QCOMPARE(QString::fromStdString(out.find("file")->as_string()), QFileInfo(example_path("mixed_layouts.jsonl")).absoluteFilePath());
    QCOMPARE(inline_of(out.find("msg1json_metadata_paths")),
             std::string("[\"msg1json.task.type\", \"msg1json.task.labels\", \"msg1json.text\"]"));
    const json::Array& columns = out.find("available_columns")->as_array();
    QCOMPARE(columns.front().as_string(), std::string("# Turns"));
    QCOMPARE(columns[2].as_string(), std::string("msg1json.task.type"));
    QCOMPARE(columns.back().as_string(), std::string("Conversation Preview"));
    QCOMPARE(out.find("meta_path_counts")->find("metadata.annotator.id")->as_integer(), std::int64_t(9));
}

void TestFilesCli::scan_options_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<QString>("validation");
    QTest::addColumn<int>("columns");

    // Leaves token_limit on. Its list is empty in every row below, so this run still ends with
    // status 0.
    const QStringList all_off{"--disable", "json_validity", "--disable", "json_string_validity",
                              "--disable", "chat_format", "--disable", "duplicate"};
    QTest::newRow("all validators")
        << QStringList{} << 1
        << "{\"json_validity\": [1], \"json_string_validity\": [2], \"chat_format\": [0, 2], \"duplicate\": [], \"token_limit\": []}" << 5;
    QTest::newRow("string validator off")
        << QStringList{"--disable", "json_string_validity"} << 1
        << "{\"json_validity\": [1], \"json_string_validity\": [], \"chat_format\": [0, 2], \"duplicate\": [], \"token_limit\": []}" << 5;
    QTest::newRow("json validators off: the chat format still fails")
        << QStringList{"--disable", "json_validity", "--disable", "json_string_validity"} << 1
        << "{\"json_validity\": [], \"json_string_validity\": [], \"chat_format\": [0, 2], \"duplicate\": [], \"token_limit\": []}" << 5;
    QTest::newRow("all off") << all_off << 0
                             << "{\"json_validity\": [], \"json_string_validity\": [], \"chat_format\": [], \"duplicate\": [], \"token_limit\": []}"
                             << 5;
    // Leaving the metadata out cuts the columns from 5 to 3, yet scan_options expects the same
    // meta_path_counts as in the other rows: the option changes the columns, not the counting.
    QTest::newRow("no metadata")
        << QStringList{"--no-metadata"} << 1
        << "{\"json_validity\": [1], \"json_string_validity\": [2], \"chat_format\": [0, 2], \"duplicate\": [], \"token_limit\": []}" << 3;
}

void TestFilesCli::scan_options()
{
    QFETCH(QStringList, options);
    QFETCH(int, exit_code);
    QFETCH(QString, validation);
    QFETCH(int, columns);
    const QString path = write("opts.jsonl", "{\"metadata\": {\"a\": 1}, \"id\": 1, \"messages\": []}\n"
                                             "{oops\n"
                                             "{\"messages\": [{\"role\": \"user\", \"content\": \"[1,\"}]}\n");
    const CliRun run = run_cli(QStringList{"scan", path} + options);
    QCOMPARE(run.exit_code, exit_code);
    const json::Value out = parse_output(run.out);
    QCOMPARE(QString::fromStdString(inline_of(out.find("validation"))), validation);
    QCOMPARE(static_cast<int>(out.find("available_columns")->as_array().size()), columns);
    QCOMPARE(inline_of(out.find("meta_path_counts")), std::string("{\"metadata.a\": 1}"));
}

void TestFilesCli::scan_of_generated_file()
{
    // The benchmark generator's output: every line valid, the same counts as a
    // line-by-line count of the file.
    QProcess gen;
    const QString path = dir_.filePath("gen.jsonl");
    gen.start("python3", {QStringLiteral(KESTRUNE_SOURCE_DIR) + "/bench/gen_dataset.py", path, "2"});
    // waitForFinished also returns false when the process never started, so a machine without
    // python3 skips the test instead of failing it. A generator that takes over two minutes or
    // ends with an error is skipped too.
    if (!gen.waitForFinished(120000) || gen.exitCode() != 0) {
        QSKIP("python3 is not available to generate the file");
    }
    const QByteArray bytes = read_bytes(path);
    int non_blank = 0;
    for (const QByteArray& line : bytes.split('\n')) {
        // Lines of white space alone do not count, which is the rule scan applies to line_count.
        non_blank += line.trimmed().isEmpty() ? 0 : 1;
    }
    // The generator writes single messages as lines too, which the chat-format check
    // rightly fails; this test is about the JSON and the counts.
    const CliRun run = run_cli({"scan", path, "--disable", "chat_format", "--disable", "duplicate"});
    QCOMPARE(run.exit_code, 0);
    const json::Value out = parse_output(run.out);
    QCOMPARE(out.find("line_count")->as_integer(), std::int64_t(non_blank));
    QVERIFY(!out.find("meta_path_counts")->as_object().empty());
    for (const json::Member& m : out.find("meta_path_counts")->as_object()) {
        // A path is listed only if some line has it and counts at most once per line, so each
        // count lies between 1 and the number of lines.
        QVERIFY(m.value.as_integer() >= 1 && m.value.as_integer() <= non_blank);
    }
}

void TestFilesCli::scan_empty_file()
{
    const CliRun run = run_cli({"scan", write("empty.jsonl", ""), "--msg1json", "--offsets"});
    QCOMPARE(run.exit_code, 0);
    const json::Value out = parse_output(run.out);
    QCOMPARE(out.find("line_count")->as_integer(), std::int64_t(0));
    QCOMPARE(inline_of(out.find("msg1json_metadata_paths")), std::string("[]"));
    QCOMPARE(inline_of(out.find("line_offsets")), std::string("[]"));
}

void TestFilesCli::summary_lines()
{
    const QString path = write("sum.jsonl", "{\"messages\": [{\"role\": \"user\", \"content\": \"Hi\"}, {\"role\": \"gpt\", \"content\": \"Yo\"}], \"metadata\": {\"src\": \"a\"}}\n"
                                            "\n{bad json\n");
    // The indexes are given out of order, and the results must come back in the order asked for. 7
    // is past the end, which does not fail the command: its summary is null and the status stays
    // 0, whereas show ends with status 2 for such a line.
    const CliRun run = run_cli({"summary", path, "1", "0", "7"});
    QCOMPARE(run.exit_code, 0);
    const std::vector<json::Value> lines = parse_lines(run.out);
    QCOMPARE(lines.size(), std::size_t(3));
    // A line that does not parse still gets its columns, even metadata.src, which is known only
    // from the other line; the values are N/A or empty.
    QCOMPARE(inline_of(&lines[0]),
             std::string("{\"line_index\": 1, \"summary\": {\"# Turns\": \"N/A\", \"# System\": \"N/A\", \"metadata.src\": \"\", "
                         "\"Conversation Preview\": \"\u26a0 JSON invalid\"}}"));
    QCOMPARE(inline_of(&lines[1]),
             std::string("{\"line_index\": 0, \"summary\": {\"# Turns\": \"1.0\", \"# System\": \"0\", \"Conversation Preview\": "
                         "\"User: Hi | Gpt: Yo\", \"metadata.src\": \"a\"}}"));
    QCOMPARE(inline_of(&lines[2]), std::string("{\"line_index\": 7, \"summary\": null}"));
}

void TestFilesCli::summary_all_lines_with_options()
{
    const QString path = write("sum2.jsonl", "[{\"role\": \"human\", \"content\": \"q\"}]\n[{\"role\": \"user\", \"content\": \"{\\\"t\\\": 1}\"}]\n");
    const CliRun run = run_cli({"summary", path, "--roles", "{\"user\": \"user, human\", \"assistant\": \"assistant\"}",
                                "--turn-values", "1,0.25"});
    QCOMPARE(run.exit_code, 0);
    const std::vector<json::Value> lines = parse_lines(run.out);
    QCOMPARE(lines.size(), std::size_t(2));
    // No line numbers were given, so both lines are summarised. --roles makes human a user name,
    // and the second turn value is what a turn with a user and no answer counts, hence 0.25.
    QCOMPARE(lines[0].find("summary")->find("# Turns")->as_string(), std::string("0.25"));
    QCOMPARE(lines[1].find("line_index")->as_integer(), std::int64_t(1));
}

void TestFilesCli::search()
{
    const CliRun run = run_cli({"search", example_path("reasoning.jsonl"), "THINK"});
    QCOMPARE(run.exit_code, 0);
    // The term is matched without regard to case, and the result is a single JSON array of
    // zero-based line indexes.
    QCOMPARE(run.out.trimmed(), QByteArray("[2, 3, 9, 10]"));
    QVERIFY(run.err.contains("MB/s"));
    const CliRun none = run_cli({"search", write("s.jsonl", "[{\"role\": \"user\", \"content\": \"x\"}]\n"), "zebra"});
    QCOMPARE(none.out.trimmed(), QByteArray("[]"));
}

void TestFilesCli::export_lines()
{
    // Three records with three endings, LF, CRLF and none, and a blank line that takes no index.
    const QString source = write("src.jsonl", "[0]\n\n[1]\r\n[2]");
    const QString target = dir_.filePath("out.jsonl");
    CliRun run = run_cli({"export", source, target, "2", "0"});
    QCOMPARE(run.exit_code, 0);
    // Lines come out in the order given. [2] has no newline in the source and gets one, or the
    // next record would run into it. Two records of 3 bytes with a newline each make the 8 bytes
    // reported.
    QCOMPARE(read_bytes(target), QByteArray("[2]\n[0]\n"));
    QCOMPARE(parse_output(run.out).find("bytes")->as_integer(), std::int64_t(8));
    run = run_cli({"export", source, target});
    QCOMPARE(run.exit_code, 0);
    // Exporting all lines replaces the earlier target, drops the blank line and keeps each ending
    // as it was: CRLF stays, and the last record gets no newline because nothing follows it.
    QCOMPARE(read_bytes(target), QByteArray("[0]\n[1]\r\n[2]"));
    run = run_cli({"export", source, dir_.filePath("no/such/dir/out.jsonl")});
    QCOMPARE(run.exit_code, 2);
    QVERIFY(run.err.contains("cannot export"));
    QVERIFY(run.out.isEmpty());
}

void TestFilesCli::bad_input_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("message");
    const QString examples = example_path("basic_chat.jsonl");
    QTest::newRow("scan missing file") << QStringList{"scan", "/nonexistent/x.jsonl"} << QByteArray("cannot open");
    // A directory gets past the open and fails when it is read, hence a different message from the
    // one for a missing file.
    QTest::newRow("scan directory") << QStringList{"scan", QStringLiteral(KESTRUNE_SOURCE_DIR)} << QByteArray("cannot read");
    QTest::newRow("scan unknown validator") << QStringList{"scan", examples, "--disable", "nope"} << QByteArray("unknown validator");
    QTest::newRow("scan two files") << QStringList{"scan", examples, examples} << QByteArray("usage:");
    QTest::newRow("scan unknown option") << QStringList{"scan", examples, "--fast"} << QByteArray("unknown option");
    QTest::newRow("summary bad line") << QStringList{"summary", examples, "x"} << QByteArray("non-negative");
    QTest::newRow("summary no file") << QStringList{"summary"} << QByteArray("usage:");
    QTest::newRow("search no term") << QStringList{"search", examples} << QByteArray("usage:");
    QTest::newRow("search missing file") << QStringList{"search", "/nonexistent/x.jsonl", "a"} << QByteArray("cannot open");
    QTest::newRow("export no target") << QStringList{"export", examples} << QByteArray("usage:");
    // -3 is taken as a line number and refused for its sign, not reported as an unknown option.
    QTest::newRow("export bad line") << QStringList{"export", examples, "/tmp/x.jsonl", "-3"} << QByteArray("non-negative");
}

void TestFilesCli::bad_input()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, message);
    const CliRun run = run_cli(arguments);
    // Status 2 sets a command that could not be carried out apart from status 1 for failing lines.
    QCOMPARE(run.exit_code, 2);
    QVERIFY2(run.err.contains(message), run.err.constData());
    QVERIFY(run.out.isEmpty());
}

// Runs on a QCoreApplication, so no display is needed. The .moc include after it is required
// because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestFilesCli)
#include "tst_files_cli.moc"
