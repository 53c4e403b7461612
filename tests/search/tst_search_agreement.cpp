// The search loop, with the shortcuts that settle lines on their stored bytes and its
// two threads, finds exactly the lines a plain loop finds by parsing every line, over
// the scan's index and over the file read without one: on every example dataset and on
// a generated one, for terms chosen to meet escapes, case and non-ASCII text. The scan's
// line index agrees with a plain split of the file.

#include "files/file_cache.h"
#include "search/line_search.h"
#include "json/json_reader.h"
#include "json/utf8.h"
#include "model/conversation_model_layout.h"
#include "model/conversation_model_turns.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace kestrune;

namespace {

// The plain loop: every line read, parsed and searched.
std::vector<std::int64_t> plain_search(const FileCache& cache, const std::string& lowered)
{
    std::vector<std::int64_t> matches;
    for (std::int64_t i = 0; i < cache.line_count(); ++i) {
        const std::optional<std::string> text = cache.read_raw_line(i);
        if (!text) {
            continue;
        }
        const std::optional<json::Value> parsed = json::try_parse(*text);
        if (!parsed) {
            continue;
        }
        const json::Value list = extract_messages_list(*parsed);
        if (!list.is_array()) {
            continue;
        }
        for (const json::Value& message : list.as_array()) {
            if (message.is_object() && search_message_text(message, lowered)) {
                matches.push_back(i);
                break;
            }
        }
    }
    return matches;
}

// The index a plain loop makes: every line that is not blank once stripped, with its
// line ending.
LineIndex plain_index(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray bytes = file.readAll();
    LineIndex lines;
    qsizetype start = 0;
    while (start < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', start);
        end = end < 0 ? bytes.size() : end + 1;
        if (!bytes.mid(start, end - start).trimmed().isEmpty()) {
            lines.emplace_back(start, end - start);
        }
        start = end;
    }
    return lines;
}

const std::vector<std::string>& terms()
{
    static const std::vector<std::string> list = {
        // common and rare ASCII words, single letters, spaces inside
        "the", "weather", "zebra", "a", "k", "i", "e", "of the", "  ", "ok.",
        // characters that escapes write
        "\"", "\\", "/", "\n", "\t", "\"a\"", "c:\\", "http://",
        // case and non-ASCII text
        "café", "straße", "москва", "東京", "🙂", "ελληνικά", "istanbul", "kelvin", "ǆ",
        "ünïcödé", "ÜNÏCÖDÉ", "water", "ünïcödé water", "zürich", "CAFÉ",
        // JSON punctuation, keys and metadata-only words
        "{", "}", ":", "role", "content", "metadata", "tool_calls", "arguments", "reasoning", "think",
        // ShareGPT speakers and texts, blocks with a value payload
        "oslo", "human", "gpt", "value", "pointed ears", "what animal", "you call tools", "人口", "rainy", "wind rose",
        // escapes around and inside a term, lone surrogates, letters that lower to ASCII
        "rain", "wet\".", "twice\\", "wat", "er", "\"water\"", "elvin", "ra", "rain ", "in\"", "雨", "🌞", "\xEF\xBF\xBD",
        "sunny", "water cycle", "inside", "dry", "double a", "double \\u0061", "double a spelled",
        // case forms outside ASCII: escaped or not, upper against lower, forms of another
        // UTF-8 length (capital sharp s, dotted capital I, kelvin, ohm and angstrom signs,
        // A with stroke, a letter beyond the Basic Multilingual Plane), final sigma, long s,
        // byte order marks
        "über", "ÜBER", "grüße", "GRÜẞE", "grüsse", "ß", "ẞ", "münchen", "MÜNCHEN", "i\xCC\x87stanbul", "İzmir",
        "\xCC\x87", "İ", "ω", "Ω", "å", "Å", "ⱥ", "Ⱥ", "Ⱥndré", "ȺNDRÉ", "\xF0\x90\x90\xA8", "\xF0\x90\x90\x80",
        "\xF0\x90\x90\xA9 too", "5 k", "\xEF\xBB\xBF\xC3\xBC", "a\xEF\xBB\xBF\xC3\xBC", "\xEF\xBB\xBF", "οδος", "οδοσ",
        "ΟΔΟΣ", "ſ", "ſtraße", "straße", "zoë", "σοφία", "ωμέγα", "københavn", "ü", "Ü", "\xC3\xBC\x62", "\xEF\xBF\xBD\xC3\xBC",
    };
    return list;
}

}  // namespace

class TestSearchAgreement : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void agrees_with_plain_loop_data();
    void agrees_with_plain_loop();
    void scan_index_agrees_with_plain_split_data();
    void scan_index_agrees_with_plain_split();

private:
    QTemporaryDir dir_;
    QString generated_;
};

void TestSearchAgreement::initTestCase()
{
    QVERIFY(dir_.isValid());
    generated_ = dir_.filePath(QStringLiteral("generated.jsonl"));
    QProcess gen;
    gen.start(QStringLiteral("python3"), {QStringLiteral(KESTRUNE_SOURCE_DIR "/bench/gen_dataset.py"), generated_,
                                          QStringLiteral("8"), QStringLiteral("--seed"), QStringLiteral("7")});
    QVERIFY2(gen.waitForFinished(120000), "gen_dataset.py did not finish");
    QCOMPARE(gen.exitCode(), 0);
    QVERIFY(QFileInfo(generated_).size() > 1000000);
}

void TestSearchAgreement::agrees_with_plain_loop_data()
{
    QTest::addColumn<QString>("path");
    const QDir examples(QStringLiteral(KESTRUNE_SOURCE_DIR "/examples"));
    const QStringList files = examples.entryList({QStringLiteral("*.jsonl")}, QDir::Files, QDir::Name);
    QVERIFY(!files.isEmpty());
    for (const QString& name : files) {
        QTest::newRow(qPrintable(name)) << examples.filePath(name);
    }
    QTest::newRow("generated") << generated_;
    QTest::newRow("escapes, keys, metadata and lone surrogates")
        << QStringLiteral(KESTRUNE_SOURCE_DIR "/tests/search/data/search_edge_cases.jsonl");
    QTest::newRow("case forms outside ASCII")
        << QStringLiteral(KESTRUNE_SOURCE_DIR "/tests/search/data/search_case_forms.jsonl");
    QTest::newRow("sharegpt and value blocks") << QStringLiteral(KESTRUNE_SOURCE_DIR "/tests/model/data/sharegpt.jsonl");
}

void TestSearchAgreement::agrees_with_plain_loop()
{
    QFETCH(QString, path);
    FileCache cache(path.toStdString());
    cache.scan();
    QVERIFY(cache.line_count() > 0);
    const std::atomic<bool> cancelled{false};
    int terms_with_matches = 0;
    for (const std::string& term : terms()) {
        const std::string lowered = utf8::to_lower(term);
        const std::vector<std::int64_t> expected = plain_search(cache, lowered);
        terms_with_matches += expected.empty() ? 0 : 1;
        const std::vector<std::int64_t> got = search_lines(cache, lowered, cancelled);
        QVERIFY2(got == expected, qPrintable(QStringLiteral("term \"%1\": %2 lines found, %3 expected")
                                                 .arg(QString::fromStdString(term))
                                                 .arg(got.size())
                                                 .arg(expected.size())));
        const FileSearchResult read = search_file(path.toStdString(), lowered, cancelled);
        QVERIFY2(read.matches == expected && read.line_count == cache.line_count(),
                 qPrintable(QStringLiteral("term \"%1\", file read without an index: %2 lines found")
                                .arg(QString::fromStdString(term))
                                .arg(read.matches.size())));
        // A term given as it was typed (upper case letters, a leading byte order mark)
        // finds what the plain loop finds with it too.
        if (lowered != term) {
            QVERIFY2(search_lines(cache, term, cancelled) == plain_search(cache, term),
                     qPrintable(QStringLiteral("term \"%1\" not lowered").arg(QString::fromStdString(term))));
        }
    }
    // The terms meet real matches in every file, so the agreement is not only on empty sets.
    QVERIFY(terms_with_matches >= 5);
}

void TestSearchAgreement::scan_index_agrees_with_plain_split_data()
{
    agrees_with_plain_loop_data();
}

void TestSearchAgreement::scan_index_agrees_with_plain_split()
{
    QFETCH(QString, path);
    FileCache cache(path.toStdString());
    cache.scan();
    const LineIndex expected = plain_index(path);
    QVERIFY(!expected.empty());
    QVERIFY(*cache.line_index_snapshot() == expected);
}

QTEST_GUILESS_MAIN(TestSearchAgreement)
#include "tst_search_agreement.moc"
