/*
 * Runs the show and validate commands of kestrune-cli, with some scan runs for comparison, and
 * checks exit status, stdout and stderr. A test writes its JSON lines into a shared temporary
 * directory with write_file, hands the path to run_cli and reads stdout back through parse_output,
 * or compares the bytes where spacing and key order count. Status 0 means the command did its
 * work, 1 that a validator failed a line, and 2 that the arguments or the file could not be used.
 * Line numbers on the command line start at 0 and skip blank lines.
 */
#include "cli_runner.h"

#include "json/json_reader.h"
#include "json/json_writer.h"

#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <vector>

using namespace kestrune;

namespace {

// On broken output the first 300 bytes go to the test log, since the test itself would only show a
// failed lookup. The value of the failed parse is still returned, so the caller is not stopped
// here.
json::Value parse_output(const QByteArray& out)
{
    json::ParseResult r = json::parse(out.trimmed().toStdString());
    if (!r.ok()) {
        qWarning("not JSON: %s", out.left(300).constData());
    }
    return r.value;
}

// Builds the path from the source directory set at build time, so the tests do not depend on the
// directory they are started from.
QString example(const char* name)
{
    return QStringLiteral(KESTRUNE_SOURCE_DIR "/examples/") + QLatin1String(name);
}

}  // namespace

// Each run_cli call starts from its arguments alone, so tests share nothing but the files in dir_.
// Slots with a _data partner run once per row of its table.
class TestCliShowValidate : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void show_prints_conversation();
    void show_counts_non_blank_lines_and_reads_crlf();
    void show_invalid_json_line();
    void show_options();
    void validate_exit_status_data();
    void validate_exit_status();
    void bad_input_data();
    void bad_input();
    void invalid_utf8_is_replaced_with_a_warning();
    void huge_line();
    void show_writes_long_texts_exactly();
    void duplicate_names_the_first_line();
    void sharegpt_roles_default_and_option();
    void one_role_configuration_per_file_data();
    void one_role_configuration_per_file();
    void chat_format_is_the_same_whatever_else_runs();
    void content_holding_an_array_has_its_span();

private:
    QString write_file(const QString& name, const QByteArray& bytes);
    // Removed with its contents when the test object goes, including the file of over 100 MB that
    // huge_line writes.
    QTemporaryDir dir_;
};

void TestCliShowValidate::initTestCase()
{
    // Qt Test calls this slot before the others and runs none of them if it fails, as no fixture
    // could be written.
    QVERIFY(dir_.isValid());
}

QString TestCliShowValidate::write_file(const QString& name, const QByteArray& bytes)
{
    const QString path = dir_.filePath(name);
    // WriteOnly truncates an existing file, so the rows of a data test can reuse one name. f
    // closes when the function returns, which flushes the bytes before the caller starts the
    // command.
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
        // QVERIFY cannot be used in a function that returns a value, because it leaves with a bare
        // return. qFatal ends the whole run instead, as a result taken from a half-written file
        // would mean nothing.
        qFatal("cannot write fixture");
    }
    return path;
}

void TestCliShowValidate::show_prints_conversation()
{
    const QString path = write_file(
        "show.jsonl",
        "{\"id\": 7, \"messages\": [{\"role\": \"system\", \"content\": \"Be brief.\"}, "
        "{\"role\": \"user\", \"content\": \"Hi <think>hmm</think> there\"}, "
        "{\"role\": \"assistant\", \"content\": \"{\\\"a\\\": 1\"}], \"metadata\": {\"src\": \"x\"}}\n");
    const CliRun run = run_cli({"show", path, "0"});
    QCOMPARE(run.exit_code, 0);
    const json::Value out = parse_output(run.out);
    QCOMPARE(out.find("line_index")->as_integer(), std::int64_t(0));
    // The user message and its answer make one turn; the system message is counted apart.
    QCOMPARE(out.find("turn_count")->as_double(), 1.0);
    QCOMPARE(out.find("system_count")->as_integer(), std::int64_t(1));
    const json::Array& messages = out.find("messages")->as_array();
    QCOMPARE(messages.size(), std::size_t(3));
    QCOMPARE(messages[0].find("message_type")->as_string(), std::string("system"));
    QCOMPARE(messages[1].find("thought_content")->as_string(), std::string("hmm"));
    // Taking out the think block leaves the space on either side of it, hence the two spaces.
    QCOMPARE(messages[1].find("content")->as_string(), std::string("Hi  there"));
    // The broken JSON in the assistant's content is located in the raw line.
    QVERIFY(messages[2].find("raw_error_offset")->as_integer() > 0);
    QVERIFY(messages[2].find("source_start")->is_integer());
    // Groups hold indexes into messages, not copies. The system message stands alone, and the user
    // message opens a turn that takes in the assistant's.
    QCOMPARE(json::to_inline(*out.find("groups")),
             std::string("[{\"role\": \"system\", \"messages\": [0]}, {\"role\": \"turn\", \"messages\": [1, 2]}]"));
    QCOMPARE(json::to_inline(*out.find("root_metadata")), std::string("{\"id\": 7}"));
    // Root properties move behind the structural keys; untouched messages stay as read.
    const std::string rebuilt = out.find("rebuilt")->as_string();
    QVERIFY(rebuilt.find("\"metadata\": {\"src\": \"x\"}, \"id\": 7}") != std::string::npos);
    // The thought is split off in messages[1], but rebuilt must keep the tags of the source text.
    QVERIFY(rebuilt.find("Hi <think>hmm</think> there") != std::string::npos);
}

void TestCliShowValidate::show_counts_non_blank_lines_and_reads_crlf()
{
    // Five physical lines hold two records: the first, second and fourth are blank, so index 1 is
    // the fifth line. That record is a bare message without a messages list and is shown as a
    // conversation of one message.
    const QString path = write_file("blank.jsonl",
                                    "\n   \n{\"messages\": []}\r\n\t\r\n  {\"role\": \"user\", \"content\": \"two\"}  \r\n");
    const CliRun run = run_cli({"show", path, "1"});
    QCOMPARE(run.exit_code, 0);
    const json::Value out = parse_output(run.out);
    QCOMPARE(out.find("messages")->as_array()[0].find("content")->as_string(), std::string("two"));
    // Index 2 is the first one past the end, although the file has more physical lines than that.
    QCOMPARE(run_cli({"show", path, "2"}).exit_code, 2);
}

void TestCliShowValidate::show_invalid_json_line()
{
    const QString path = write_file("invalid.jsonl", "{\"messages\": [}\n");
    const CliRun run = run_cli({"show", path, "0"});
    // show reports a broken line as a null conversation and still ends with 0. To learn from the
    // exit status that a line is broken, use validate, which gives 1 in its syntax row.
    QCOMPARE(run.exit_code, 0);
    QCOMPARE(run.out.trimmed(), QByteArray("{\"line_index\": 0, \"conversation\": null}"));
}

void TestCliShowValidate::show_options()
{
    const QString path = write_file("roles.jsonl",
                                    "{\"messages\": [{\"role\": \"human\", \"content\": \"q\"}, "
                                    "{\"role\": \"user\", \"content\": \"q2\"}]}\n");
    // With the default roles "human" has no category: one turn with a user and no answer.
    QCOMPARE(parse_output(run_cli({"show", path, "0"}).out).find("turn_count")->as_double(), 0.5);
    // Names in a category are separated by commas, and the space after a comma is not part of the
    // name.
    const CliRun run = run_cli({"show", path, "0", "--roles", "{\"user\": \"user, human\", \"assistant\": \"bot\"}",
                                "--turn-values", "1,0.25"});
    QCOMPARE(run.exit_code, 0);
    const json::Value out = parse_output(run.out);
    // Both messages are now user messages in a row without an answer. They share one turn, worth
    // the second of the turn values: 0.25, not twice that.
    QCOMPARE(out.find("turn_count")->as_double(), 0.25);
    QCOMPARE(out.find("messages")->as_array()[0].find("message_type")->as_string(), std::string("text"));
}

void TestCliShowValidate::validate_exit_status_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<QByteArray>("output");

    // Each validator prints [passed, message, path, offset]. A pass has two empty texts and the
    // offset -1.
    QTest::newRow("valid")
        << QByteArray("{\"messages\": [{\"role\": \"user\", \"content\": \"Hi\"}, {\"role\": \"assistant\", \"content\": \"Hello\"}]}") << 0
        << QByteArray("{\"json_validity\": [true, \"\", \"\", -1], \"json_string_validity\": [true, \"\", \"\", -1], "
                      "\"chat_format\": [true, \"\", \"\", -1], \"duplicate\": [true, \"\", \"\", -1], \"token_limit\": [true, \"\", \"\", -1]}");
    // human passes because the record is in the ShareGPT layout, and narrator is in no category.
    // The path ends in from, the key this layout uses for the role, and the offset stays -1 as the
    // failure is not one of syntax.
    QTest::newRow("chat format")
        << QByteArray("{\"conversations\": [{\"from\": \"human\", \"value\": \"Hi\"}, {\"from\": \"narrator\", \"value\": \"...\"}]}") << 1
        << QByteArray("{\"json_validity\": [true, \"\", \"\", -1], \"json_string_validity\": [true, \"\", \"\", -1], "
                      "\"chat_format\": [false, \"Message 1: role \\\"narrator\\\" is in no role category\", \"conversations.1.from\", -1], "
                      "\"duplicate\": [true, \"\", \"\", -1], \"token_limit\": [true, \"\", \"\", -1]}");
    // The offset counts from 0 in the line: the 2 is at 17, and the brace found where a comma was
    // expected is at 18. With no parsed value to look at, the other validators pass.
    QTest::newRow("syntax") << QByteArray("{\"messages\": [1, 2}") << 1
                            << QByteArray("{\"json_validity\": [false, \"JSON syntax error: Expecting ',' delimiter\", \"\", 18], "
                                          "\"json_string_validity\": [true, \"\", \"\", -1], \"chat_format\": [true, \"\", \"\", -1], "
                                          "\"duplicate\": [true, \"\", \"\", -1], \"token_limit\": [true, \"\", \"\", -1]}");
    // This offset counts in the content, not in the line: the text [1, 2 is five characters long
    // and ends at 5. The path starts with 0 because the record is a bare array of messages. The
    // lack of an assistant message fails the line a second time.
    QTest::newRow("nested") << QByteArray("[{\"role\": \"user\", \"content\": \"[1, 2\"}]") << 1
                            << QByteArray("{\"json_validity\": [true, \"\", \"\", -1], \"json_string_validity\": "
                                          "[false, \"JSON string syntax error: Expecting ',' delimiter\", \"0.content\", 5], "
                                          "\"chat_format\": [false, \"No assistant message\", \"\", -1], \"duplicate\": [true, \"\", \"\", -1], \"token_limit\": [true, \"\", \"\", -1]}");
}

void TestCliShowValidate::validate_exit_status()
{
    QFETCH(QByteArray, line);
    QFETCH(int, exit_code);
    QFETCH(QByteArray, output);
    const QString path = write_file("validate.jsonl", line + "\n");
    const CliRun run = run_cli({"validate", path, "0"});
    QCOMPARE(run.exit_code, exit_code);
    // Compares bytes, not parsed values, so key order, spacing and the escaping of quotes are
    // checked as well.
    QCOMPARE(run.out.trimmed(), output);
}

void TestCliShowValidate::bad_input_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("message");

    const QString examples = example("basic_chat.jsonl");
    QTest::newRow("no_command") << QStringList{} << QByteArray("usage:");
    QTest::newRow("unknown_command") << QStringList{"frobnicate"} << QByteArray("unknown command");
    QTest::newRow("missing_file") << QStringList{"show", "/nonexistent/x.jsonl", "0"} << QByteArray("cannot open");
    QTest::newRow("directory") << QStringList{"validate", QStringLiteral(KESTRUNE_SOURCE_DIR), "0"}
                               << QByteArray("cannot read");
    QTest::newRow("out_of_range") << QStringList{"show", examples, "100000"} << QByteArray("out of range");
    QTest::newRow("negative_line") << QStringList{"show", examples, "-1"} << QByteArray("non-negative");
    // The whole argument has to be a number; a digit at its start is not enough.
    QTest::newRow("not_a_number") << QStringList{"validate", examples, "1x"} << QByteArray("non-negative");
    QTest::newRow("missing_line") << QStringList{"show", examples} << QByteArray("usage:");
    QTest::newRow("bad_roles") << QStringList{"show", examples, "0", "--roles", "[1]"} << QByteArray("--roles");
    QTest::newRow("bad_turn_values") << QStringList{"show", examples, "0", "--turn-values", "a,b"}
                                     << QByteArray("--turn-values");
    QTest::newRow("option_without_value") << QStringList{"show", examples, "0", "--roles"} << QByteArray("needs a value");
    QTest::newRow("unknown_option") << QStringList{"show", examples, "0", "--colour"} << QByteArray("unknown option");
}

void TestCliShowValidate::bad_input()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, message);
    const CliRun run = run_cli(arguments);
    QCOMPARE(run.exit_code, 2);
    // The expected message is only a part of what is printed. It must be on stderr alone, or a
    // script reading stdout would take it for the JSON result.
    QVERIFY2(run.err.contains(message), run.err.constData());
    QVERIFY(run.out.isEmpty());
}

void TestCliShowValidate::invalid_utf8_is_replaced_with_a_warning()
{
    // The byte E9 is an accented e in Latin-1, but in UTF-8 it opens a sequence of three bytes,
    // which the quote after it breaks off.
    const QString path = write_file("latin1.jsonl", "{\"messages\": [{\"role\": \"user\", \"content\": \"caf\xe9\"}]}\n");
    const CliRun run = run_cli({"show", path, "0"});
    QCOMPARE(run.exit_code, 0);
    QVERIFY(run.err.contains("not valid UTF-8"));
    const json::Value out = parse_output(run.out);
    // EF BF BD is U+FFFD in UTF-8, one replacement character for the one bad byte.
    QCOMPARE(out.find("messages")->as_array()[0].find("content")->as_string(), std::string("caf\xef\xbf\xbd"));
}

void TestCliShowValidate::huge_line()
{
    // One line of 100 MB whose second message holds broken JSON.
    QByteArray line = "{\"messages\": [{\"role\": \"user\", \"content\": \"";
    line += QByteArray(100 * 1024 * 1024, 'x');
    line += "\"}, {\"role\": \"assistant\", \"content\": \"{\\\"a\\\": 1\"}]}\n";
    const QString path = write_file("huge.jsonl", line);
    // Frees this copy of the line before the command starts and needs memory of its own.
    line.clear();
    const CliRun run = run_cli({"validate", path, "0"});
    QCOMPARE(run.exit_code, 1);
    // The offset counts in the nested text, whose seven characters end at 7, so the length of the
    // first message does not enter into it.
    QVERIFY(run.out.contains("\"messages.1.content\", 7]"));
}

void TestCliShowValidate::show_writes_long_texts_exactly()
{
    // Texts of several megabytes go out in slices: characters of every width, escapes
    // and a lone surrogate fall on the slice boundaries somewhere in this text.
    std::string content;
    // Holds characters of one, two, three and four bytes in UTF-8, and a quote, a backslash and
    // control characters that JSON has to escape.
    const std::string piece = "Tool said \"ok\" \\ caf\xC3\xA9 \xE6\x95\xB0\xE6\x8D\xAE \xF0\x9F\x98\x80\n\t\x01 ";
    for (std::size_t i = 0; content.size() < 3 * 1024 * 1024; ++i) {
        // The running number makes the repetitions longer as its digits grow, so slice boundaries
        // do not keep falling on the same place in the piece.
        content += std::to_string(i) + ' ' + piece;
    }
    json::Object message;
    message.set("role", "assistant");
    message.set("content", content);
    json::Object record;
    record.set("id", "long-1");
    // The empty object holds the place of the first message, which is put in as text further down.
    record.set("messages", json::Value(json::Array{json::Value(json::Object{}), json::Value(std::move(message))}));
    const std::string line = json::to_compact(json::Value(std::move(record)));
    // Lone surrogates, written as escapes, survive the round trip too: the first
    // message's text is nothing but them, so a slice boundary falls inside one.
    std::string with_surrogate = line;
    std::string surrogates;
    for (int i = 0; i < 400000; ++i) {
        surrogates += "\\ud800";
    }
    // Spliced into the finished JSON text so that the surrogates reach the command as escapes.
    // find() stops at the first empty object, which is the placeholder because it stands before
    // the long content.
    with_surrogate.replace(with_surrogate.find("{}"), 2, "{\"role\": \"user\", \"content\": \"" + surrogates + "\"}");
    const QString path = write_file("long_texts.jsonl", QByteArray::fromStdString(with_surrogate + "\n"));

    const CliRun run = run_cli({"show", path, "0"});
    QCOMPARE(run.exit_code, 0);
    const QByteArray printed = run.out.trimmed();
    const json::Value out = parse_output(printed);
    QVERIFY(out.is_object());
    // The output is what the writer makes of the whole document in one go.
    QCOMPARE(QByteArray::fromStdString(json::to_inline(out)), printed);
    const std::string expected = json::parse(with_surrogate).value.find("messages")->as_array()[1].find("content")->as_string();
    QCOMPARE(out.find("messages")->as_array()[1].find("content")->as_string(), expected);
    // rebuilt is a string that itself holds JSON, so it needs a second parse before its content
    // can be compared.
    const json::Value rebuilt = json::parse(out.find("rebuilt")->as_string()).value;
    QCOMPARE(rebuilt.find("messages")->as_array()[1].find("content")->as_string(), expected);
    const std::string lone = out.find("messages")->as_array()[0].find("content")->as_string();
    // A lone surrogate is held as three bytes once parsed, so 400000 of them make 1200000.
    QCOMPARE(lone.size(), std::size_t(3 * 400000));
    // Each surrogate is printed twice, once in the message's content and once in rebuilt, which
    // makes 800000.
    QCOMPARE(printed.count("\\ud800"), qsizetype(2 * 400000));
}

// The tests defined after this line run as well: Qt Test finds the slots through the class
// declaration, not by the place of their bodies.
QTEST_GUILESS_MAIN(TestCliShowValidate)
void TestCliShowValidate::duplicate_names_the_first_line()
{
    const QString path = write_file("dups.jsonl",
                                    "{\"id\": 1, \"messages\": [{\"role\": \"user\", \"content\": \"Q\"}, {\"role\": \"assistant\", \"content\": \"A\"}]}\n"
                                    "{\"id\": 2, \"messages\": [{\"role\": \"user\", \"content\": \"Q2\"}, {\"role\": \"assistant\", \"content\": \"A\"}]}\n"
                                    "{\"id\": 3, \"messages\": [{\"role\": \"user\", \"content\": \"Q\"}, {\"role\": \"assistant\", \"content\": \"A\"}]}\n");
    const CliRun copy = run_cli({"validate", path, "2"});
    QCOMPARE(copy.exit_code, 1);
    QVERIFY2(copy.out.contains("\"duplicate\": [false, \"Same conversation as line 1\", \"\", -1]"), copy.out.constData());
    // The first of the equal lines passes; only the later copy fails.
    const CliRun first = run_cli({"validate", path, "0"});
    QCOMPARE(first.exit_code, 0);
    const CliRun scan = run_cli({"scan", path});
    QCOMPARE(scan.exit_code, 1);
    const json::Value out = parse_output(scan.out);
    // Maps a copy to the line it repeats. The 2 is in quotes because JSON keys are strings.
    QCOMPARE(json::to_inline(*out.find("duplicate_of")), std::string("{\"2\": 0}"));
}

void TestCliShowValidate::sharegpt_roles_default_and_option()
{
    const QString path = write_file("sharegpt.jsonl",
                                    "{\"conversations\": [{\"from\": \"human\", \"value\": \"Hi\"}, {\"from\": \"gpt\", \"value\": \"Hello\"}]}\n");
    // The file's first message is ShareGPT: `human` is a user name by default.
    QCOMPARE(run_cli({"validate", path, "0"}).exit_code, 0);
    const CliRun show = run_cli({"show", path, "0"});
    QCOMPARE(parse_output(show.out).find("turn_count")->as_double(), 1.0);
    // Names given on the command line replace the defaults.
    const CliRun strict = run_cli({"validate", path, "0", "--roles", "{\"user\": \"user\", \"assistant\": \"gpt\"}"});
    QCOMPARE(strict.exit_code, 1);
    QVERIFY2(strict.out.contains("Message 0: role \\\"human\\\" is in no role category"), strict.out.constData());
}

namespace {

// The lines each validator fails in `kestrune-cli scan` output.
QList<qint64> scan_failures(const QByteArray& out, const char* validator)
{
    QList<qint64> lines;
    const json::Value value = parse_output(out);
    // A validator that is switched off still has its list in the report, empty, so the name is
    // found whichever validators the scan ran.
    for (const json::Value& line : value.find("validation")->find(validator)->as_array()) {
        lines.push_back(static_cast<qint64>(line.as_integer()));
    }
    return lines;
}

}  // namespace

void TestCliShowValidate::one_role_configuration_per_file_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QList<qint64>>("failing");
    // Fails chat_format wherever it stands, as it has no assistant message. The ShareGPT record
    // passes or fails with the names in force.
    const QByteArray messages = R"({"messages": [{"role": "user", "content": "hi"}]})";
    const QByteArray sharegpt = R"({"conversations": [{"from": "human", "value": "x"}, {"from": "gpt", "value": "y"}]})";
    // The first line decides the names for every line: `human` is a user only in a file
    // that starts with a ShareGPT message.
    QTest::newRow("messages first") << messages + "\n" + sharegpt + "\n" << QList<qint64>{0, 1};
    QTest::newRow("sharegpt first") << sharegpt + "\n" + messages + "\n" << QList<qint64>{1};
    // Blank lines do not count as the first line, and CRLF endings do not change the outcome.
    QTest::newRow("sharegpt first after blank lines")
        << "\n  \r\n" + sharegpt + "\r\n" + messages + "\r\n" << QList<qint64>{1};
}

void TestCliShowValidate::one_role_configuration_per_file()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QList<qint64>, failing);
    const QString path = write_file("mixed.jsonl", bytes);
    const CliRun scan = run_cli({"scan", path});
    QCOMPARE(scan_failures(scan.out, "chat_format"), failing);
    for (qint64 line = 0; line < 2; ++line) {
        const CliRun validate = run_cli({"validate", path, QString::number(line)});
        const bool fails = std::find(failing.begin(), failing.end(), line) != failing.end();
        const json::Value out = parse_output(validate.out);
        QVERIFY2(out.find("chat_format")->as_array()[0].as_bool() == !fails, validate.out.constData());
        // Both records are valid JSON and neither repeats the other, so chat_format alone decides
        // the status.
        QCOMPARE(validate.exit_code, fails ? 1 : 0);
    }
}

void TestCliShowValidate::chat_format_is_the_same_whatever_else_runs()
{
    // The last record repeats the second, which gives the duplicate validator a line to report
    // while chat_format must pass both.
    const QByteArray bytes =
        // Text that looks like JSON, broken nested JSON, a block list stored as text
        // with its call answered, and an empty one.
        R"({"messages": [{"role": "user", "content": "[]"}, {"role": "assistant", "content": "yo"}]})" "\n"
        R"({"messages": [{"role": "user", "content": "{}"}, {"role": "assistant", "content": "ok"}]})" "\n"
        R"({"messages": [{"role": "user", "content": "{\"a\": "}, {"role": "assistant", "content": ""}]})" "\n"
        R"({"messages": [{"role": "user", "content": "Weather?"}, {"role": "assistant", "content": "[{\"type\": \"tool_use\", \"id\": \"t1\", \"name\": \"w\", \"input\": {}}]"}, {"role": "tool", "tool_call_id": "t1", "content": "sunny"}, {"role": "assistant", "content": "Sunny."}]})" "\n"
        R"({"messages": [{"role": "user", "content": "{}"}, {"role": "assistant", "content": "ok"}]})" "\n";
    const QString path = write_file("independent.jsonl", bytes);
    const QList<qint64> expected{0, 2};
    QCOMPARE(scan_failures(run_cli({"scan", path}).out, "chat_format"), expected);
    QCOMPARE(scan_failures(run_cli({"scan", path, "--disable", "json_string_validity"}).out, "chat_format"), expected);
    QCOMPARE(scan_failures(run_cli({"scan", path, "--disable", "duplicate"}).out, "chat_format"), expected);
    QCOMPARE(scan_failures(run_cli({"scan", path}).out, "json_string_validity"), QList<qint64>{2});
    for (qint64 line = 0; line < 5; ++line) {
        const json::Value out = parse_output(run_cli({"validate", path, QString::number(line)}).out);
        const bool fails = std::find(expected.begin(), expected.end(), line) != expected.end();
        QCOMPARE(out.find("chat_format")->as_array()[0].as_bool(), !fails);
    }
}

void TestCliShowValidate::content_holding_an_array_has_its_span()
{
    const QString path = write_file("array_text.jsonl",
                                    R"({"messages": [{"role": "user", "content": "[1, 2]"}, {"role": "assistant", "content": "ok"}]})" "\n");
    const json::Value out = parse_output(run_cli({"show", path, "0"}).out);
    const json::Value& first = out.find("messages")->as_array()[0];
    // Offsets count from 0 in the raw line, and the end is exclusive. The quote that opens the
    // content is at 42, so the six characters of the text take 43 to 48 and the span ends at 49.
    QCOMPARE(first.find("source_start")->as_integer(), std::int64_t(43));
    QCOMPARE(first.find("source_end")->as_integer(), std::int64_t(49));
    QVERIFY(first.find("is_double_encoded")->as_bool());
    const json::Value& second = out.find("messages")->as_array()[1];
    // The opening quote of the second content is at 86. The array found in the first message must
    // not shift the spans after it.
    QCOMPARE(second.find("source_start")->as_integer(), std::int64_t(87));
}

#include "tst_show_validate.moc"
