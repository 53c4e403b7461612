// The keyword search loop shared by the table's background search and the
// command-line checker: over an index, and over a file read without one.

#include "files/file_cache.h"
#include "search/line_search.h"
#include "files_fixture.h"
#include "json/json_reader.h"
#include "json/json_writer.h"
#include "json/utf8.h"
#include "model/conversation_model_layout.h"
#include "model/conversation_model_turns.h"

#include <QTemporaryDir>
#include <QtTest>

#include <random>

using namespace kestrune;

namespace {

// Indexes the file, then searches it to the end, as the cancel flag stays false. Lowering the term
// here lets callers write it in any case.
std::vector<std::int64_t> indexed_search(const std::string& path, const std::string& term)
{
    FileCache cache(path);
    cache.scan();
    const std::atomic<bool> cancelled{false};
    return search_lines(cache, utf8::to_lower(term), cancelled);
}

QByteArray chat_line(const QByteArray& text)
{
    return "{\"messages\": [{\"role\": \"user\", \"content\": \"" + text + "\"}]}";
}

// Bytes of `count` lines, every `period`-th holding the needle (written with \\u escapes
// in every other such line, in upper case as UTF-8 in the rest), a blank line and a
// CRLF ending here and there.
QByteArray many_lines(int count, int period)
{
    QByteArray bytes;
    for (int i = 0; i < count; ++i) {
        // The UTF-8 literals are split because a hex escape takes in every hex digit after it: the
        // E and D of EDLE, or the B and E of BER, would otherwise become part of the escape.
        const QByteArray needle = i % (2 * period) == 0 ? "N\\u00c9EDLE \\u00fcber" : "N\xc3\x89" "EDLE \xc3\x9c" "BER";
        const QByteArray text = i % period == 0 ? "line " + QByteArray::number(i) + " " + needle : "line " + QByteArray::number(i);
        bytes += chat_line(text) + (i % 7 == 0 ? "\r\n" : "\n");
        // A blank line takes up bytes but no line number, so a search that counted it would report
        // later matches too high.
        if (i % 11 == 0) {
            bytes += " \t\n";
        }
    }
    return bytes;
}

// Whether a line matches when every line is parsed: the loop without any shortcut.
bool matches_by_parsing(const std::string& line, const std::string& lowered)
{
    // A line that is not valid JSON counts as no match, not as an error, which the randomly
    // damaged lines further down rely on.
    const std::optional<json::Value> parsed = json::try_parse(line);
    if (!parsed) {
        return false;
    }
    const json::Value list = extract_messages_list(*parsed);
    for (const json::Value& m : list.as_array()) {
        if (m.is_object() && search_message_text(m, lowered)) {
            return true;
        }
    }
    return false;
}

}  // namespace

// The tests share one temporary directory, which is removed with the object. File names are reused
// from row to row, so a test must write its file before it reads it.
class TestLineSearch : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void matches_data();
    void matches();
    void zero_lines();
    void cancelled_search_stops();
    void progress_every_hundred_lines();
    void unreadable_lines_are_skipped();
    void shortcut_never_hides_a_match_data();
    void shortcut_never_hides_a_match();
    void searches_its_snapshot_while_the_file_is_rewritten();
    void file_search_finds_what_the_index_search_finds_data();
    void file_search_finds_what_the_index_search_finds();
    void file_search_of_a_missing_file();

private:
    QTemporaryDir dir_;
    std::string write(const QString& name, const QByteArray& bytes) { return write_bytes(dir_.filePath(name), bytes); }
};

void TestLineSearch::matches_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("term");
    QTest::addColumn<bool>("match");

    QTest::newRow("capitals in user content") << QByteArray("{\"messages\": [{\"role\": \"user\", \"content\": \"The WEATHER today\"}]}")
                                              << "weather" << true;
    QTest::newRow("thinking block") << QByteArray("{\"messages\": [{\"role\": \"assistant\", \"content\": [{\"type\": \"thinking\", \"thinking\": \"hidden idea\"}]}]}")
                                    << "idea" << true;
    QTest::newRow("reasoning_content") << QByteArray("{\"messages\": [{\"role\": \"assistant\", \"content\": \"x\", \"reasoning_content\": \"Because\"}]}")
                                       << "because" << true;
    // The term is in the line's bytes but in no searched field, so finding it in the raw text is
    // not enough to report a match. The tool arguments row makes the same point.
    QTest::newRow("only in metadata") << QByteArray("{\"messages\": [{\"role\": \"user\", \"content\": \"x\"}], \"metadata\": {\"weather\": 1}}")
                                      << "weather" << false;
    QTest::newRow("only in tool arguments") << QByteArray("{\"messages\": [{\"role\": \"assistant\", \"content\": \"\", \"tool_calls\": [{\"function\": {\"name\": \"f\", \"arguments\": \"{\\\"city\\\": \\\"Paris\\\"}\"}}]}]}")
                                            << "paris" << false;
    // Here it is the other way round: the term appears only after the escapes are decoded and the
    // text is lowered, so a plain byte comparison would miss it.
    QTest::newRow("escaped characters") << QByteArray("{\"messages\": [{\"role\": \"user\", \"content\": \"caf\\u00c9 \\\"quoted\\\"\\nnext\"}]}")
                                        << "café \"quoted\"\nnext" << true;
    QTest::newRow("surrogate pair escape") << QByteArray("{\"messages\": [{\"role\": \"user\", \"content\": \"smile \\ud83d\\ude42!\"}]}")
                                           << "\xf0\x9f\x99\x82!" << true;
    QTest::newRow("term with spaces") << QByteArray("[{\"role\": \"user\", \"content\": \"a big red dog\"}]") << "big red" << true;
    QTest::newRow("standalone message") << QByteArray("{\"role\": \"user\", \"content\": \"Solo\"}") << "solo" << true;
    QTest::newRow("parts text") << QByteArray("{\"contents\": [{\"role\": \"user\", \"parts\": [{\"text\": \"In Parts\"}]}]}")
                                << "in parts" << true;
    QTest::newRow("name") << QByteArray("{\"messages\": [{\"role\": \"tool\", \"name\": \"get_Weather\", \"content\": \"1\"}]}")
                          << "get_weather" << true;
    // The closing brace is missing, so the line does not parse although the message itself is
    // intact.
    QTest::newRow("not json") << QByteArray("{\"messages\": [{\"role\": \"user\", \"content\": \"weather\"}]") << "weather" << false;
    QTest::newRow("messages not a list") << QByteArray("{\"messages\": {\"role\": \"user\", \"content\": \"weather\"}}") << "weather" << false;
    QTest::newRow("entries not objects") << QByteArray("{\"messages\": [\"weather\"]}") << "weather" << false;
    // The term would appear only if the texts of two messages were joined; a match has to lie
    // within one text.
    QTest::newRow("across two strings") << QByteArray("{\"messages\": [{\"role\": \"user\", \"content\": \"wea\"}, {\"role\": \"user\", \"content\": \"ther\"}]}")
                                        << "weather" << false;
}

void TestLineSearch::matches()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, term);
    QFETCH(bool, match);
    // The empty list in front never matches and puts the tested line at index 1, so a result that
    // did not carry the line's own number would show.
    const std::string path = write("m.jsonl", "[]\n" + line + "\n");
    const std::vector<std::int64_t> expected = match ? std::vector<std::int64_t>{1} : std::vector<std::int64_t>{};
    QCOMPARE(indexed_search(path, term.toStdString()), expected);
}

void TestLineSearch::zero_lines()
{
    QVERIFY(indexed_search(write("empty.jsonl", ""), "x").empty());
}

void TestLineSearch::cancelled_search_stops()
{
    QByteArray bytes;
    for (int i = 0; i < 1000; ++i) {
        bytes += "{\"messages\": [{\"role\": \"user\", \"content\": \"hit\"}]}\n";
    }
    FileCache cache(write("c.jsonl", bytes));
    cache.scan();
    std::atomic<bool> cancelled{false};
    std::int64_t last = 0;
    // The callback sets the flag in the middle of the search, at a progress report. No later
    // report may follow, and the 300 matches found so far must still be returned, not dropped.
    const auto found = search_lines(cache, "hit", cancelled, [&](std::int64_t done, std::int64_t) {
        last = done;
        if (done == 300) {
            cancelled = true;
        }
    });
    QCOMPARE(last, std::int64_t(300));
    QCOMPARE(found.size(), std::size_t(300));
}

void TestLineSearch::progress_every_hundred_lines()
{
    QByteArray bytes;
    for (int i = 0; i < 250; ++i) {
        bytes += "[{\"role\": \"user\", \"content\": \"n" + QByteArray::number(i) + "\"}]\n";
    }
    FileCache cache(write("p.jsonl", bytes));
    cache.scan();
    const std::atomic<bool> cancelled{false};
    std::vector<std::pair<std::int64_t, std::int64_t>> reports;
    const auto found = search_lines(cache, "n24", cancelled, [&](std::int64_t done, std::int64_t total) {
        reports.emplace_back(done, total);
    });
    QCOMPARE(found, (std::vector<std::int64_t>{24, 240, 241, 242, 243, 244, 245, 246, 247, 248, 249}));
    // Reports come after full hundreds only: the last 50 of the 250 lines bring none, so a caller
    // cannot wait for done to equal total.
    const std::vector<std::pair<std::int64_t, std::int64_t>> expected = {{100, 250}, {200, 250}};
    QCOMPARE(reports, expected);
}

void TestLineSearch::unreadable_lines_are_skipped()
{
    const std::string path = write("gone.jsonl", "[{\"role\": \"user\", \"content\": \"a\"}]\n[{\"role\": \"user\", \"content\": \"a\"}]\n");
    FileCache cache(path);
    cache.scan();
    write("gone.jsonl", "[{\"role\": \"user\", \"content\": \"a\"}]\n");
    const std::atomic<bool> cancelled{false};
    QCOMPARE(search_lines(cache, "a", cancelled), std::vector<std::int64_t>{0});
}

void TestLineSearch::shortcut_never_hides_a_match_data()
{
    QTest::addColumn<int>("seed");
    for (int seed = 1; seed <= 4; ++seed) {
        QTest::newRow(qPrintable(QString("seed %1").arg(seed))) << seed;
    }
}

void TestLineSearch::shortcut_never_hides_a_match()
{
    // Random messages built from pieces that escape, case and Unicode make tricky; for
    // every term the shortcut may rule a line out only when parsing finds no match.
    QFETCH(int, seed);
    // The standard fixes the output of mt19937 for a given seed, and the values are reduced with %
    // instead of a library distribution, so a failing seed produces the same lines on any
    // platform.
    std::mt19937 rng(static_cast<unsigned>(seed));
    // Some pieces change length or leave ASCII when lowered: the Kelvin sign U+212A becomes a
    // plain k, and U+0130 becomes i with a combining dot. A byte test that looked only for k or K
    // would overlook the first.
    const std::vector<std::string> pieces = {"Caf\xc3\xa9", "CAF\xc3\x89", "\"q\"", "\\", "\n", "\t", "\xe2\x84\xaa",
                                             "\xc4\xb0stanbul", "\xce\xa3\xce\x91\xce\xa3", "\xf0\x9f\x99\x82", "a/b",
                                             "x", "Word", "\xed\xa0\x80", "<think>", "\x7f", " "};
    // Several terms match only across neighbouring pieces: "word x" needs Word, a space and x in a
    // row, and "kk" needs two Kelvin signs side by side.
    const std::vector<std::string> terms = {"caf\xc3\xa9", "\"q\"", "\\", "\n", "k", "i\xcc\x87stanbul", "\xcf\x83",
                                            "a/b", "word x", "\xf0\x9f\x99\x82", "\t", "x\"", "q\"\\", "kk", "istanbul"};
    std::vector<std::string> lines;
    for (int n = 0; n < 300; ++n) {
        std::string text;
        const int count = 1 + static_cast<int>(rng() % 5);
        for (int k = 0; k < count; ++k) {
            text += pieces[rng() % pieces.size()];
        }
        json::Object message{{"role", "user"}, {"content", json::Value(text)}};
        // About a third of the messages get a name, a second searched field, so a match may lie
        // outside the content.
        if (rng() % 3 == 0) {
            message.set("name", json::Value(pieces[rng() % pieces.size()]));
        }
        json::Value line(json::Object{{"messages", json::Value(json::Array{json::Value(std::move(message))})}});
        // Written with escapes (ASCII style) or without.
        std::string raw = rng() % 2 ? json::to_inline(line) : json::to_pretty_ascii(line);
        // The pretty form spreads over several lines, but a record must fit on one. Line breaks
        // inside the text are written as escapes, so only layout is removed.
        raw.erase(std::remove(raw.begin(), raw.end(), '\n'), raw.end());
        if (rng() % 8 == 0) {
            // The bytes may land inside an escape or a character. If the line no longer parses, it
            // counts as no match and the search must agree.
            raw.insert(raw.find("content") + 12, "\xff\xc3");  // bytes that are not UTF-8
        }
        lines.push_back(raw);
        // Both sides get the same decoded text, so a difference can only come from the shortcut
        // and not from the way bad bytes are replaced.
        const std::string decoded = utf8::decode_lossy(raw);
        for (const std::string& term : terms) {
            const std::string lowered = utf8::to_lower(term);
            // Checked in one direction only: a line without a match need not be ruled out, since
            // parsing it still gives the right answer.
            if (matches_by_parsing(decoded, lowered)) {
                QVERIFY2(!line_cannot_match(decoded, lowered), (raw + " / " + term).c_str());
            }
        }
    }
    // The whole loop, reading the stored bytes, against parsing every line.
    QByteArray file;
    // The undecoded bytes are written, so the search itself has to cope with the invalid ones. No
    // line is blank, so a line's index in the file equals its position in the vector.
    for (const std::string& raw : lines) {
        file += QByteArray::fromStdString(raw) + "\n";
    }
    FileCache cache(write("prop.jsonl", file));
    cache.scan();
    const std::atomic<bool> cancelled{false};
    for (const std::string& term : terms) {
        const std::string lowered = utf8::to_lower(term);
        std::vector<std::int64_t> expected;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (matches_by_parsing(utf8::decode_lossy(lines[i]), lowered)) {
                expected.push_back(static_cast<std::int64_t>(i));
            }
        }
        QCOMPARE(search_lines(cache, lowered, cancelled), expected);
    }
}

void TestLineSearch::searches_its_snapshot_while_the_file_is_rewritten()
{
    QByteArray bytes;
    for (int i = 0; i < 3000; ++i) {
        bytes += "{\"messages\": [{\"role\": \"user\", \"content\": \"line " + QByteArray::number(i) + " needle\"}]}\n";
    }
    const std::string path = write("live.jsonl", bytes);
    FileCache cache(path);
    cache.scan();
    // Taken before the rewrites and held until the end, to show that they replace the cache's
    // index and leave a snapshot already handed out unchanged.
    const LineIndexSnapshot snapshot = cache.line_index_snapshot();
    // Each rewrite shifts every later line; a search over its own snapshot reads the
    // new file at the old offsets but never reads freed or half-shifted index memory.
    std::atomic<bool> stop{false};
    std::thread searcher([&]() {
        const std::atomic<bool> cancelled{false};
        while (!stop) {
            // The result is dropped, because offsets from before a rewrite may cut lines of the
            // new file at the wrong place and the number of matches can vary.
            search_lines(cache, "needle", cancelled);
        }
    });
    for (int i = 0; i < 20; ++i) {
        // The new text is longer than the old, so the offsets really move. It keeps the word
        // needle, so that term still matches all 3000 lines afterwards, while "longer" matches
        // just the 20 rewritten ones.
        QVERIFY(cache.save_raw_line(i, "{\"messages\": [{\"role\": \"user\", \"content\": \"longer line " + std::to_string(i) + " needle\"}]}"));
    }
    stop = true;
    searcher.join();
    const std::atomic<bool> cancelled{false};
    // Counted after the join, when no rewrite is running any more and the result is fixed.
    QCOMPARE(search_lines(cache, "needle", cancelled).size(), std::size_t(3000));
    QCOMPARE(search_lines(cache, "longer", cancelled).size(), std::size_t(20));
    QCOMPARE(snapshot->size(), std::size_t(3000));
}

void TestLineSearch::file_search_finds_what_the_index_search_finds_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("term");
    QTest::addColumn<int>("matches");

    const QByteArray hit = chat_line("The needle");
    const QByteArray miss = chat_line("nothing");
    QTest::newRow("empty file") << QByteArray() << "needle" << 0;
    QTest::newRow("blank lines only") << QByteArray("\n  \r\n\t\n") << "needle" << 0;
    QTest::newRow("blank lines, CRLF, no final newline")
        << "\n \n" + hit + "\r\n\t\r\n" + miss + "\n\n" + hit << "NEEDLE" << 2;
    // The last bad byte stands right before the closing quote. Replacing it must not swallow the
    // quote, or the line would no longer parse and the match would be lost.
    QTest::newRow("invalid UTF-8 beside the term") << chat_line("a\xff needle \xc3") + "\n" + miss + "\n" << "needle" << 1;
    // Two parts: the middle of the file falls inside the long line, the second part
    // starts at the line after it.
    const QByteArray long_text(3 * 1024 * 1024, 'x');
    // The needle comes after the 3 MiB of filler, so the long line has to be put together whole.
    // Counting it twice or not at all would change both the matches and the line numbers after it.
    QTest::newRow("line longer than a block across the middle")
        << hit + "\n" + chat_line(long_text + " needle") + "\n" + miss + "\n" + hit + "\n" << "needle" << 3;
    // An even count of equal lines: the middle is a line start.
    QByteArray equal;
    for (int i = 0; i < 20000; ++i) {
        equal += (i % 3 == 0 ? hit : miss).leftJustified(100, ' ') + "\n";
    }
    QTest::newRow("middle at a line start") << equal << "needle" << 6667;
    QTest::newRow("many blocks, ASCII term") << many_lines(60000, 50) << "line 12345" << 1;
    // 60000 / 50 = 1200 lines carry the needle, half of them escaped and half in UTF-8, so missing
    // either spelling would halve the count.
    QTest::newRow("many blocks, term outside ASCII") << many_lines(60000, 50) << QString::fromUtf8("NÉEDLE ÜBER") << 1200;
}

void TestLineSearch::file_search_finds_what_the_index_search_finds()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, term);
    QFETCH(int, matches);
    const std::string path = write("whole.jsonl", bytes);
    FileCache cache(path);
    cache.scan();
    const std::string lowered = search_term(term.toStdString());
    const std::atomic<bool> cancelled{false};
    const std::vector<std::int64_t> indexed = search_lines(cache, lowered, cancelled);
    const FileSearchResult read = search_file(path, lowered, cancelled);
    QVERIFY(!read.error);
    QCOMPARE(read.line_count, cache.line_count());
    // The size covers the whole file, including blank lines and line endings that belong to no
    // indexed line, so an unread stretch at the join of the two parts would show.
    QCOMPARE(read.bytes, std::int64_t(bytes.size()));
    QCOMPARE(read.matches, indexed);
    // The fixed number guards against both searches being wrong in the same way, which comparing
    // them with each other cannot reveal.
    QCOMPARE(static_cast<int>(indexed.size()), matches);
}

void TestLineSearch::file_search_of_a_missing_file()
{
    const std::atomic<bool> cancelled{false};
    // No test writes this name, so opening fails. The error flag is what tells this apart from a
    // readable file without matches, as the match list is empty in both cases.
    const FileSearchResult result = search_file(dir_.filePath("none.jsonl").toStdString(), "a", cancelled);
    QVERIFY(result.error);
    QVERIFY(result.matches.empty());
}

// Supplies main with a core application and no GUI, so no display is needed. The moc output is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestLineSearch)
#include "tst_line_search.moc"
