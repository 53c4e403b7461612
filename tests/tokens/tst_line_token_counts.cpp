// The token counts of a dataset's lines as the table and the "Too long" check take
// them: equal to `kestrune-cli tokens` line by line, the same on one thread as on
// several, kept in the disk cache and served from it for the same version of the file
// only, brought up to date line by line after a save. One count serves everything:
// whichever pass counted the lines (the scan's "Too long" check, the statistics, the
// whole-file count), the others and sorting by "# Tokens" count nothing again.

#include "files/platform_utils.h"
#include "sorting/token_sort_keys.h"
#include "stats/statistics_pass.h"
#include "validation/validators.h"
#include "tokens/dataset_token_counts.h"
#include "tokens/encoding_files.h"
#include "tokens/file_token_count.h"
#include "tokens/line_tokens.h"
#include "writing/dataset_rewrite.h"
#include "writing/line_save.h"

#include "cli_runner.h"
#include "files_fixture.h"
#include "indexed_file.h"
#include "token_fixture.h"
#include "json/json_reader.h"

#include <QtTest>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace kestrune;

namespace {

using Counts = std::vector<std::optional<std::int64_t>>;

// Lines in the layouts datasets come in: tool calls with JSON arguments, typed blocks
// with thinking, Gemini parts, ShareGPT, CJK and emoji, a CRLF ending, a broken line.
const QByteArray kMixedLines =
    R"({"messages": [{"role": "system", "content": "You are terse."}, {"role": "user", "content": "Weather in Paris?"}, {"role": "assistant", "content": null, "tool_calls": [{"id": "c1", "type": "function", "function": {"name": "get_weather", "arguments": "{\"city\": \"Paris\"}"}}]}, {"role": "tool", "tool_call_id": "c1", "content": "{\"temp\": 18}"}, {"role": "assistant", "content": "18 °C."}]})"
    "\n"
    R"({"messages": [{"role": "user", "content": [{"type": "text", "text": "東京の天気は？ 🌧️"}]}, {"role": "assistant", "content": [{"type": "thinking", "thinking": "Look it up."}, {"type": "text", "text": "雨です ☔"}]}]})"
    "\r\n"
    R"({"contents": [{"role": "user", "parts": [{"text": "Sum 2 and 3"}]}, {"role": "model", "parts": [{"function_call": {"name": "add", "args": {"a": 2, "b": 3}}}]}, {"role": "function", "parts": [{"function_response": {"name": "add", "response": {"result": 5}}}]}]})"
    "\n"
    "{\"messages\": [{\"role\": \"user\", \"content\": \"cut\n"
    R"({"conversations": [{"from": "human", "value": "Hi 👋"}, {"from": "gpt", "value": "Hello!", "reasoning": "greet back"}]})"
    "\n";

// An empty optional stands both for a line not counted yet and for one that has no count, such as
// broken JSON. Tests that need to tell these apart ask is_known or token_counts_complete.
Counts counts_of(const FileCache& cache, const std::string& encoding)
{
    Counts counts;
    for (std::int64_t i = 0; i < cache.line_count(); ++i) {
        counts.push_back(line_token_count(cache, encoding, i));
    }
    return counts;
}

// The reference for most tests here: it runs the command on the file and reads one JSON object per
// output line. A failed run gives an empty list, which cannot equal the counts of a file with
// lines.
Counts cli_counts(const QString& path, const QString& encoding)
{
    const CliRun run = run_cli({"tokens", path, "--encoding", encoding});
    if (run.exit_code != 0) {
        qWarning("%s", run.err.constData());
        return {};
    }
    Counts counts;
    // trimmed drops the final newline, which would otherwise leave an empty last piece to be
    // parsed as a line.
    for (const QByteArray& line : run.out.trimmed().split('\n')) {
        const json::Value value = json::try_parse(line.toStdString()).value_or(json::Value());
        const json::Value* tokens = value.find("tokens");
        // A line without "tokens" discards the whole result. Leaving a gap instead could pass for
        // a line that rightly has no count.
        if (tokens == nullptr) {
            return {};
        }
        // A null in the output means the line has no count and becomes an empty optional, as in
        // counts_of.
        counts.push_back(tokens->is_null() ? std::nullopt : std::optional<std::int64_t>(tokens->as_integer()));
    }
    return counts;
}

}  // namespace

class TestLineTokenCounts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void counts_equal_the_command_data();
    void counts_equal_the_command();
    void reopen_counts_again_only_when_needed_data();
    void reopen_counts_again_only_when_needed();
    void saved_line_is_counted_again_alone_data();
    void saved_line_is_counted_again_alone();
    void rewrite_carries_the_counts_over_data();
    void rewrite_carries_the_counts_over();
    void one_count_serves_every_reader_data();
    void one_count_serves_every_reader();
    void stopped_count_keeps_what_it_counted();
    void sort_keys_rank_the_counts_data();
    void sort_keys_rank_the_counts();
    void thousands_separators_data();
    void thousands_separators();

private:
    // Valid only between init and cleanup, while dir_ exists.
    QString data_path() const { return dir_->filePath(QStringLiteral("data.jsonl")); }

    std::unique_ptr<TempHome> home_;
    std::unique_ptr<QTemporaryDir> dir_;
};

// Runs before each data row, not just once per test function, so no row finds files left by the
// one before.
void TestLineTokenCounts::init()
{
    home_ = std::make_unique<TempHome>();
    dir_ = std::make_unique<QTemporaryDir>();
}

void TestLineTokenCounts::cleanup()
{
    // Has to come first: a cache write still running in the background could otherwise touch
    // directories that are being removed.
    wait_for_file_cache_writes();
    dir_.reset();
    home_.reset();
}

void TestLineTokenCounts::counts_equal_the_command_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("encoding");
    for (const char* file : {"basic_chat.jsonl", "broken_lines.jsonl", "mixed_layouts.jsonl", "reasoning.jsonl",
                             "tool_use.jsonl"}) {
        for (const std::string& encoding : tokens::shipped_encoding_names()) {
            QTest::addRow("%s %s", file, encoding.c_str()) << example_path(file) << QString::fromStdString(encoding);
        }
    }
    // The empty file name tells the test to write kMixedLines itself. The path cannot be given
    // here, because Qt Test calls a _data function before init, when dir_ is still null.
    QTest::newRow("mixed layouts made here") << QString() << QStringLiteral("o200k_base");
}

void TestLineTokenCounts::counts_equal_the_command()
{
    QFETCH(QString, file);
    QFETCH(QString, encoding);
    const QString path = file.isEmpty() ? QString::fromStdString(write_bytes(data_path(), kMixedLines)) : file;
    const std::string name = encoding.toStdString();

    const std::shared_ptr<FileCache> cache = indexed(path.toStdString());
    std::string error;
    QVERIFY2(ensure_token_counts(*cache, name, 0, &error), error.c_str());
    // Complete does not mean that each line has a number: a broken line counts as dealt with once
    // it is known to have no count.
    QVERIFY(token_counts_complete(*cache, name));
    const Counts counts = counts_of(*cache, name);
    QCOMPARE(counts, cli_counts(path, encoding));
    // Guards against a hollow match, since two lists holding nothing but empty optionals would
    // compare equal above.
    QVERIFY(std::any_of(counts.begin(), counts.end(), [](const auto& count) { return count && *count > 0; }));

    // The same on one thread.
    const std::atomic<bool> never{false};
    // Goes straight to the whole-file counter, with one thread and a stop flag that stays false.
    // The raw values are compared, so the markers for lines without a count have to agree too,
    // which counts_of would blur.
    const tokens::FileTokenCount alone = tokens::count_file_tokens(
        cache->data_path(), cache->line_index_snapshot(), *tokens::load_encoding(name), 1, never);
    QCOMPARE(alone.values, cache->token_counts->values());
}

// Each row names what happens between two openings of the same dataset, and whether the second one
// has to start a whole-file count.
void TestLineTokenCounts::reopen_counts_again_only_when_needed_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("counts_again");
    QTest::newRow("nothing changed") << "none" << false;
    QTest::newRow("count file damaged") << "damage" << true;
    QTest::newRow("dataset appended to") << "append" << true;
    // The first opening stores counts for o200k_base only, so asking for cl100k_base finds nothing
    // to reuse.
    QTest::newRow("other encoding") << "encoding" << true;
}

void TestLineTokenCounts::reopen_counts_again_only_when_needed()
{
    QFETCH(QString, change);
    QFETCH(bool, counts_again);
    const std::string path = write_bytes(data_path(), kMixedLines);
    const std::string encoding = "o200k_base";
    {
        // The block ends the life of the first FileCache before the file is opened again, so the
        // second one cannot borrow its counts from memory.
        const std::shared_ptr<FileCache> first = indexed(path);
        QVERIFY(ensure_token_counts(*first, encoding, 2));
        // The count file has to be on disk before the steps below damage it or change the dataset.
        wait_for_file_cache_writes();
    }
    std::string reopen_encoding = encoding;
    if (change == "damage") {
        const QString cache_path = QString::fromStdString(get_cache_filepath(path));
        // Cuts the last six characters off the cache path and adds the encoding's name, so counts
        // for different encodings lie in separate files beside each other.
        const QString counts_path = cache_path.left(cache_path.size() - 6) + ".o200k_base.tokens";
        QByteArray bytes = read_bytes(counts_path);
        QVERIFY(bytes.size() > 64);
        // Flips a single bit near the end. The size stays the same, so only a check of the content
        // can notice the damage.
        bytes[bytes.size() - 3] = static_cast<char>(bytes[bytes.size() - 3] ^ 0x40);
        write_bytes(counts_path, bytes);
    } else if (change == "append") {
        QFile file(QString::fromStdString(path));
        QVERIFY(file.open(QIODevice::Append));
        file.write(R"({"messages": [{"role": "user", "content": "one more"}]})" "\n");
    } else if (change == "encoding") {
        reopen_encoding = "cl100k_base";
    }

    const std::shared_ptr<FileCache> reopened = indexed(path);
    // The counter runs on through the whole program, so tests compare differences and not absolute
    // values. It is read after indexing, which leaves ensure_token_counts alone to be measured.
    const std::int64_t begun = tokens::whole_file_counts_begun();
    QVERIFY(ensure_token_counts(*reopened, reopen_encoding, 2));
    QCOMPARE(tokens::whole_file_counts_begun() - begun, std::int64_t(counts_again ? 1 : 0));
    // Checked for each row, also where nothing was counted again: counts served from disk have to
    // be as right as fresh ones.
    QCOMPARE(counts_of(*reopened, reopen_encoding),
             cli_counts(QString::fromStdString(path), QString::fromStdString(reopen_encoding)));
}

// Line numbers start at 0 and refer to kMixedLines: 1 ends in CRLF, 3 is the broken line and 4 is
// the last. The rows rely on hellos_line(n) making a line of n tokens.
void TestLineTokenCounts::saved_line_is_counted_again_alone_data()
{
    QTest::addColumn<int>("line");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<std::optional<std::int64_t>>("expected");
    QTest::newRow("longer") << 0 << QByteArray(hellos_line(101).c_str()) << std::optional<std::int64_t>(101);
    QTest::newRow("shorter, last line") << 4 << QByteArray(hellos_line(2).c_str()) << std::optional<std::int64_t>(2);
    QTest::newRow("broken line mended") << 3 << QByteArray(hellos_line(99).c_str()) << std::optional<std::int64_t>(99);
    // The new text is cut off and does not parse, so the line that had a count must end up without
    // one.
    QTest::newRow("no longer JSON") << 1 << QByteArray(R"({"messages": [)") << std::optional<std::int64_t>();
}

void TestLineTokenCounts::saved_line_is_counted_again_alone()
{
    QFETCH(int, line);
    QFETCH(QByteArray, text);
    QFETCH(std::optional<std::int64_t>, expected);
    const std::string path = write_bytes(data_path(), kMixedLines);
    const std::string encoding = "cl100k_base";
    const std::shared_ptr<FileCache> cache = indexed(path);
    QVERIFY(ensure_token_counts(*cache, encoding, 2));
    const Counts before = counts_of(*cache, encoding);

    // Read after the first full count, so a whole-file count started by the save would show as a
    // difference.
    const std::int64_t begun = tokens::whole_file_counts_begun();
    const LineSaveResult saved = save_edited_line(*cache, line, text.toStdString());
    QVERIFY2(saved.saved, saved.error.c_str());
    QCOMPARE(tokens::whole_file_counts_begun(), begun);
    // Only the edited line's entry may change. The others must keep their counts even though a
    // longer or shorter line moves the offsets of those after it.
    Counts after = before;
    after[static_cast<std::size_t>(line)] = expected;
    QCOMPARE(counts_of(*cache, encoding), after);
    QVERIFY(token_counts_complete(*cache, encoding));

    // The disk cache holds the new counts for the new version of the file.
    wait_for_file_cache_writes();
    const std::shared_ptr<FileCache> reopened = indexed(path);
    // load_cached_token_counts is used and not ensure_token_counts, because the latter would count
    // the file anew and so hide that the disk cache had nothing.
    QVERIFY(load_cached_token_counts(*reopened, encoding));
    QCOMPARE(counts_of(*reopened, encoding), after);
    QCOMPARE(after, cli_counts(QString::fromStdString(path), QString::fromStdString(encoding)));
}

// Deleted lines and the insert position are numbered as in the old file. It has five lines, so
// inserting before 5 means appending after the last one.
void TestLineTokenCounts::rewrite_carries_the_counts_over_data()
{
    QTest::addColumn<std::vector<std::int64_t>>("deleted");
    QTest::addColumn<std::optional<std::int64_t>>("insert_before");
    QTest::newRow("first and last deleted") << std::vector<std::int64_t>{0, 4} << std::optional<std::int64_t>();
    QTest::newRow("broken line deleted") << std::vector<std::int64_t>{3} << std::optional<std::int64_t>();
    QTest::newRow("inserted first") << std::vector<std::int64_t>{} << std::optional<std::int64_t>(0);
    QTest::newRow("inserted in the middle") << std::vector<std::int64_t>{} << std::optional<std::int64_t>(2);
    QTest::newRow("inserted at the end") << std::vector<std::int64_t>{} << std::optional<std::int64_t>(5);
}

void TestLineTokenCounts::rewrite_carries_the_counts_over()
{
    QFETCH(std::vector<std::int64_t>, deleted);
    QFETCH(std::optional<std::int64_t>, insert_before);
    const std::string path = write_bytes(data_path(), kMixedLines);
    const std::string encoding = "o200k_base";
    const std::shared_ptr<FileCache> cache = indexed(path);
    QVERIFY(ensure_token_counts(*cache, encoding, 2));
    RewritePlan plan;
    plan.deleted_lines = deleted;
    plan.insert_before = insert_before;
    // The plan takes the inserted line with its own line ending.
    plan.inserted_line = hellos_line(77) + "\n";

    const std::int64_t begun = tokens::whole_file_counts_begun();
    // Has to be worked out before the rewrite, while the cache still describes the old file whose
    // counts are carried over.
    std::optional<LineTokenCounts> carried = token_counts_after_rewrite(*cache, plan);
    QVERIFY(carried.has_value());
    const RewriteResult rewritten = rewrite_dataset(path, *cache->line_index_snapshot(), get_file_identity(path), plan);
    QVERIFY2(rewritten.ok, rewritten.error.c_str());
    const std::shared_ptr<FileCache> reopened = indexed(path);
    // The counts move into a new FileCache opened on the rewritten file. After this call carried
    // must not be used again.
    QVERIFY(adopt_token_counts(*reopened, std::move(*carried)));
    QCOMPARE(tokens::whole_file_counts_begun(), begun);
    QCOMPARE(counts_of(*reopened, encoding), cli_counts(QString::fromStdString(path), QString::fromStdString(encoding)));
    // And they are what the disk cache now gives for the new file.
    wait_for_file_cache_writes();
    // A third opening with no counts in memory, so what it loads can only have come from disk.
    const std::shared_ptr<FileCache> again = indexed(path);
    QVERIFY(load_cached_token_counts(*again, encoding));
    QCOMPARE(counts_of(*again, encoding), counts_of(*reopened, encoding));
}

// The counter column picks the pass that counts first; the test takes its last branch for "count".
void TestLineTokenCounts::one_count_serves_every_reader_data()
{
    QTest::addColumn<QString>("counter");
    QTest::addColumn<QString>("encoding");
    for (const char* encoding : {"o200k_base", "cl100k_base"}) {
        QTest::addRow("scan with the Too long check, %s", encoding) << "scan" << encoding;
        QTest::addRow("statistics pass, %s", encoding) << "statistics" << encoding;
        QTest::addRow("whole-file count, %s", encoding) << "count" << encoding;
    }
}

void TestLineTokenCounts::one_count_serves_every_reader()
{
    QFETCH(QString, counter);
    QFETCH(QString, encoding);
    const std::string name = encoding.toStdString();
    const std::string path = write_bytes(data_path(), kMixedLines);
    const std::int64_t begun = tokens::whole_file_counts_begun();
    {
        std::shared_ptr<FileCache> cache;
        if (counter == "scan") {
            LineScanOptions options;
            options.validators = get_system_validators();
            // The pointer refers to a validator held in options.validators, so options must
            // outlive its use here. The limit of 10 is low enough for some lines to exceed it,
            // which is checked further down.
            TokenLimitValidator* check = find_token_limit_validator(options.validators);
            check->enabled = true;
            check->set_token_limit(TokenLimit{name, 10});
            const std::atomic<bool> never{false};
            LineScanResult scanned = scan_lines(path, options, never);
            QCOMPARE(scanned.token_encoding, name);
            // The cache is built from the scan's own result instead of by indexed(), so that the
            // adopted counts belong to the very line index they were made with. The index goes in
            // before the counts.
            cache = std::make_shared<FileCache>(path);
            cache->apply_scan_results(make_line_index_snapshot(std::move(scanned.line_offsets)));
            QVERIFY(adopt_scanned_token_counts(*cache, scanned.token_encoding, std::move(scanned.token_counts)));
            // The check failed exactly the lines over the limit by those counts.
            std::vector<std::int64_t> over;
            for (std::int64_t i = 0; i < cache->line_count(); ++i) {
                const std::optional<std::int64_t> count = line_token_count(*cache, name, i);
                // Strictly more than the limit: a line of exactly 10 tokens passes the check.
                if (count && *count > 10) {
                    over.push_back(i);
                }
            }
            for (std::size_t v = 0; v < options.validators.size(); ++v) {
                // The failures are listed by the validator's position in options.validators, so
                // the check's position is found by comparing pointers.
                if (options.validators[v].get() == check) {
                    QCOMPARE(std::vector<std::int64_t>(scanned.failures[v].begin(), scanned.failures[v].end()), over);
                }
            }
            // Makes sure the comparison above was not between two empty lists.
            QVERIFY(!over.empty());
        } else if (counter == "statistics") {
            cache = indexed(path);
            const stats::StatisticsSource source = stats::statistics_source(*cache, tokens::load_encoding(name));
            std::vector<std::uint64_t> totals;
            // The pass fills totals with the count of each line as a by-product of the statistics.
            QVERIFY(stats::compute_statistics(source, nullptr, {}, &totals));
            // source.lines is the index the pass read by, handed over with the counts so that they
            // can be matched to the cache's lines.
            QVERIFY(install_token_counts(*cache, name, source.lines, std::move(totals)));
        } else {
            cache = indexed(path);
            QVERIFY(ensure_token_counts(*cache, name, 2));
        }
        QVERIFY(token_counts_complete(*cache, name));
        QCOMPARE(counts_of(*cache, name), cli_counts(QString::fromStdString(path), encoding));
        // Only the explicit whole-file count raises the counter, by 1. The scan and the statistics
        // pass count while doing their own work and leave it as it was.
        QCOMPARE(tokens::whole_file_counts_begun() - begun, std::int64_t(counter == "count" ? 1 : 0));
    }
    wait_for_file_cache_writes();

    // Opened again: the counts and the column's sort keys come from the disk cache.
    const std::int64_t before_reopen = tokens::whole_file_counts_begun();
    const std::shared_ptr<FileCache> reopened = indexed(path);
    std::string error;
    // Asking for sort keys needs the counts but must not start a count: the counter compared below
    // has to stand still.
    const std::optional<SortKeys> keys = token_sort_keys(*reopened, name, 2, &error);
    QVERIFY2(keys, error.c_str());
    QCOMPARE(tokens::whole_file_counts_begun(), before_reopen);
    const Counts counts = counts_of(*reopened, name);
    QCOMPARE(counts, cli_counts(QString::fromStdString(path), encoding));
    QCOMPARE(keys->keys.size(), counts.size());
    for (std::size_t a = 0; a < counts.size(); ++a) {
        QCOMPARE(keys->keys[a] == MISSING_KEY, !counts[a].has_value());
        for (std::size_t b = 0; b < counts.size(); ++b) {
            if (counts[a] && counts[b]) {
                // Each pair is compared in both directions, so equal counts must have equal keys:
                // with 7 and 7, neither key may be less than the other.
                QCOMPARE(keys->keys[a] < keys->keys[b], *counts[a] < *counts[b]);
            }
        }
    }
}

void TestLineTokenCounts::stopped_count_keeps_what_it_counted()
{
    const std::string path = write_bytes(data_path(), kMixedLines);
    const std::string encoding = "o200k_base";
    const std::shared_ptr<FileCache> cache = indexed(path);
    const Counts full = cli_counts(QString::fromStdString(path), QString::fromStdString(encoding));
    // Marks the lines a stopped count did not reach, unlike NOT_COUNTED, which is for lines that
    // have no count.
    const std::uint64_t unknown = LineTokenCounts::UNKNOWN;
    const std::uint64_t first = static_cast<std::uint64_t>(*full[0]);
    const std::uint64_t last = static_cast<std::uint64_t>(*full[4]);

    // A count stopped after the first line, then one stopped after reaching the last.
    QVERIFY(keep_partial_token_counts(*cache, encoding, cache->line_index_snapshot(),
                                      {first, unknown, unknown, unknown, unknown}));
    QVERIFY(keep_partial_token_counts(*cache, encoding, cache->line_index_snapshot(),
                                      {unknown, unknown, unknown, unknown, last}));
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas
    // into several macro arguments.
    QCOMPARE(counts_of(*cache, encoding), (Counts{full[0], {}, {}, {}, full[4]}));
    QVERIFY(!token_counts_complete(*cache, encoding));
    QVERIFY(cache->token_counts->is_known(4) && !cache->token_counts->is_known(1));
    // Counts of an index since replaced are refused.
    const LineIndexSnapshot stale = make_line_index_snapshot(LineIndex(*cache->line_index_snapshot()));
    QVERIFY(!keep_partial_token_counts(*cache, encoding, stale, {unknown, first, unknown, unknown, unknown}));
    // Incomplete counts are not kept on disk: reopening finds none.
    wait_for_file_cache_writes();
    QVERIFY(!load_cached_token_counts(*indexed(path), encoding));
    // Asked again, the file is counted whole.
    QVERIFY(ensure_token_counts(*cache, encoding, 2));
    QCOMPARE(counts_of(*cache, encoding), full);
}

// Keys are dense ranks of the distinct counts, starting at 0. In "ties and gaps" the distinct
// values in order are 0, 7, 40211 and 128000, so they get 0, 1, 2 and 3, and both sevens share 1.
void TestLineTokenCounts::sort_keys_rank_the_counts_data()
{
    const std::uint64_t unknown = LineTokenCounts::UNKNOWN;
    const std::uint64_t none = LineTokenCounts::NOT_COUNTED;
    QTest::addColumn<std::vector<std::uint64_t>>("values");
    QTest::addColumn<std::vector<std::uint32_t>>("keys");
    QTest::newRow("empty") << std::vector<std::uint64_t>{} << std::vector<std::uint32_t>{};
    QTest::newRow("ties and gaps") << std::vector<std::uint64_t>{40211, 7, 7, 0, 128000}
                                   << std::vector<std::uint32_t>{2, 1, 1, 0, 3};
    // Lines without a number take no rank: 3 and 5 still get 0 and 1, as if the other two lines
    // were absent.
    QTest::newRow("no count and unknown are missing")
        << std::vector<std::uint64_t>{none, 5, unknown, 3} << std::vector<std::uint32_t>{MISSING_KEY, 1, MISSING_KEY, 0};
}

// Works on bare values, with no file or cache, so the ranking is tested apart from the counting.
void TestLineTokenCounts::sort_keys_rank_the_counts()
{
    QFETCH(std::vector<std::uint64_t>, values);
    QFETCH(std::vector<std::uint32_t>, keys);
    const SortKeys made = sort_keys_from_token_counts(values);
    QCOMPARE(made.keys, keys);
    QCOMPARE(made.kind, SortKeyKind::Number);
}

void TestLineTokenCounts::thousands_separators_data()
{
    QTest::addColumn<qint64>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64(0) << "0";
    QTest::newRow("three digits") << qint64(999) << "999";
    QTest::newRow("four digits") << qint64(1000) << "1,000";
    QTest::newRow("five digits") << qint64(40211) << "40,211";
    // The digit count is a multiple of three, where grouping could wrongly put a comma before the
    // first digit.
    QTest::newRow("six digits") << qint64(128000) << "128,000";
    QTest::newRow("seven digits") << qint64(1234567) << "1,234,567";
    QTest::newRow("negative") << qint64(-32768) << "-32,768";
    // The magnitude of this value does not fit in a signed 64-bit integer, so formatting it by
    // negating first would overflow.
    QTest::newRow("smallest") << qint64(INT64_MIN) << "-9,223,372,036,854,775,808";
}

void TestLineTokenCounts::thousands_separators()
{
    QFETCH(qint64, value);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(tokens::with_thousands_separators(value)), text);
}

// The GUI-less main creates only a QCoreApplication, so the tests run without a display.
QTEST_GUILESS_MAIN(TestLineTokenCounts)
#include "tst_line_token_counts.moc"
