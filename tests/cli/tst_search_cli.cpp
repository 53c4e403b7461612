// kestrune-cli search finds the lines the window's search finds: the term as typed,
// made into the term looked for by search_term and searched over the index the window
// holds with search_lines, as the table's background search does.

#include "cli_runner.h"
#include "files/file_cache.h"
#include "search/line_search.h"
#include "files_fixture.h"
#include "json/json_reader.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace kestrune;

namespace {

QByteArray message_line(const QByteArray& message)
{
    return "{\"messages\": [" + message + "]}";
}

QByteArray user_line(const QByteArray& content)
{
    return message_line("{\"role\": \"user\", \"content\": \"" + content + "\"}");
}

QByteArray lines(const QList<QByteArray>& each)
{
    QByteArray bytes;
    for (const QByteArray& line : each) {
        bytes += line + "\n";
    }
    return bytes;
}

std::vector<std::int64_t> window_search(const std::string& path, const QString& typed)
{
    FileCache cache(path);
    cache.scan();
    const std::atomic<bool> cancelled{false};
    return search_lines(cache, search_term(typed.toStdString()), cancelled);
}

// The line numbers kestrune-cli search prints, or nothing when it fails.
std::optional<std::vector<std::int64_t>> cli_search(const QString& path, const QString& typed)
{
    const CliRun run = run_cli({"search", path, typed});
    if (run.exit_code != 0) {
        return std::nullopt;
    }
    const std::optional<json::Value> out = json::try_parse(run.out.trimmed().toStdString());
    if (!out || !out->is_array()) {
        return std::nullopt;
    }
    std::vector<std::int64_t> found;
    for (const json::Value& line : out->as_array()) {
        found.push_back(line.as_integer());
    }
    return found;
}

}  // namespace

class TestSearchCli : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cli_and_window_agree_data();
    void cli_and_window_agree();

private:
    QTemporaryDir dir_;
};

void TestSearchCli::cli_and_window_agree_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("term");
    QTest::addColumn<std::vector<std::int64_t>>("expected");

    // "ünïcödé" as stored, with capitals, as \u escapes of either case, and only in places
    // the search does not read.
    const QByteArray unicode = lines({
        user_line("an ünïcödé word"),
        user_line("ÜNÏCÖDÉ!"),
        user_line("x \\u00fcn\\u00efc\\u00f6d\\u00e9"),
        user_line("\\u00dcN\\u00cfC\\u00d6D\\u00c9"),
        "{\"messages\": [{\"role\": \"user\", \"content\": \"x\"}], \"metadata\": {\"t\": \"ünïcödé\"}}",
        message_line("{\"role\": \"user\", \"content\": \"x\", \"ünïcödé\": 1}"),
        user_line("unicode"),
    });
    QTest::newRow("non-ASCII term typed in capitals") << unicode << QString::fromUtf8("ÜNÏCÖDÉ")
                                                      << std::vector<std::int64_t>{0, 1, 2, 3};
    QTest::newRow("non-ASCII term in lower case") << unicode << QString::fromUtf8("ünïcödé")
                                                  << std::vector<std::int64_t>{0, 1, 2, 3};

    // Case forms that lowering treats apart: capital sharp s, the kelvin sign, final sigma.
    const QByteArray forms = lines({
        user_line("STRASSE"),
        user_line("Straße"),
        user_line("STRAẞE"),
        user_line("5 \xe2\x84\xaa"),  // the kelvin sign
        user_line("οδος"),
        user_line("ΟΔΟΣ"),
    });
    QTest::newRow("sharp s") << forms << QString::fromUtf8("straße") << std::vector<std::int64_t>{1, 2};
    QTest::newRow("kelvin sign") << forms << QStringLiteral("5 K") << std::vector<std::int64_t>{3};
    QTest::newRow("final sigma") << forms << QString::fromUtf8("ΟΔΟΣ") << std::vector<std::int64_t>{5};

    // Matches in the texts the search reads, none in keys, metadata or tool arguments.
    const QByteArray places = lines({
        user_line("my role here"),
        message_line("{\"role\": \"user\", \"content\": \"x\"}"),
        "{\"messages\": [{\"role\": \"user\", \"content\": \"x\"}], \"metadata\": {\"role\": \"weather\"}}",
        message_line("{\"role\": \"tool\", \"name\": \"Weather\", \"content\": \"{}\"}"),
        message_line("{\"role\": \"assistant\", \"content\": \"\", \"tool_calls\": [{\"type\": \"function\", "
                     "\"function\": {\"name\": \"f\", \"arguments\": \"{\\\"q\\\": \\\"weather\\\"}\"}}]}"),
        message_line("{\"role\": \"assistant\", \"reasoning_content\": \"the WEATHER\", \"content\": \"x\"}"),
        "{\"contents\": [{\"role\": \"model\", \"parts\": [{\"text\": \"weather!\"}]}]}",
        "{\"conversations\": [{\"from\": \"human\", \"value\": \"Weather?\"}]}",
        message_line("{\"role\": \"assistant\", \"content\": [{\"type\": \"text\", \"text\": \"weather\"}]}"),
        message_line("{\"role\": \"assistant\", \"content\": [{\"type\": \"tool_use\", \"name\": \"weather\", \"input\": {}}]}"),
    });
    QTest::newRow("key names are not texts") << places << QStringLiteral("role") << std::vector<std::int64_t>{0};
    QTest::newRow("texts, not keys, metadata or arguments")
        << places << QStringLiteral("weather") << std::vector<std::int64_t>{3, 5, 6, 7, 8};

    // Bytes that are not UTF-8 read as U+FFFD; a line that is not JSON never matches.
    const QByteArray invalid = lines({
        user_line("caf\xff WATER"),
        "{\"messages\": [{\"role\": \"user\", \"content\": \"water\"",
        user_line("\xc3 water \xe2\x82"),
        user_line("water"),
    });
    QTest::newRow("invalid UTF-8 beside the term") << invalid << QStringLiteral("water")
                                                   << std::vector<std::int64_t>{0, 2, 3};
    QTest::newRow("the replacement character") << invalid << QString::fromUtf8("caf\xef\xbf\xbd")
                                               << std::vector<std::int64_t>{0};

    // CRLF endings, blank lines (not counted) and a last line without its newline.
    const QByteArray crlf = user_line("ends in rain") + "\r\n\r\n  \r\n" + user_line("dry") + "\r\n"
                            + user_line("RAIN") + "\r\n\n" + user_line("rain again");
    QTest::newRow("CRLF and blank lines") << crlf << QStringLiteral("rain") << std::vector<std::int64_t>{0, 2, 3};
    QTest::newRow("spaces around the typed term") << crlf << QStringLiteral("  Rain  ")
                                                  << std::vector<std::int64_t>{0, 2, 3};

    // A file large enough to be searched in two parts.
    QByteArray large;
    std::vector<std::int64_t> every_tenth;
    for (int i = 0; i < 30000; ++i) {
        const bool hit = i % 10 == 0;
        large += user_line("line " + QByteArray::number(i) + (hit ? " Ünïcödé" : " plain"))
                 + (i % 7 == 0 ? "\r\n" : "\n");
        if (hit) {
            every_tenth.push_back(i);
        }
    }
    QTest::newRow("two parts") << large << QString::fromUtf8("ünïcödé") << every_tenth;
}

void TestSearchCli::cli_and_window_agree()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, term);
    QFETCH(std::vector<std::int64_t>, expected);
    const QString path = dir_.filePath(QStringLiteral("data.jsonl"));
    write_bytes(path, bytes);
    const std::vector<std::int64_t> window = window_search(path.toStdString(), term);
    const std::optional<std::vector<std::int64_t>> cli = cli_search(path, term);
    QVERIFY(cli);
    QCOMPARE(*cli, window);
    QCOMPARE(window, expected);
}

QTEST_GUILESS_MAIN(TestSearchCli)
#include "tst_search_cli.moc"
