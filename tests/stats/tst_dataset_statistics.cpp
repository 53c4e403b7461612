// The statistics of a dataset, on fixtures whose numbers are known by construction in
// each message layout: totals, turns and messages per conversation, speakers, role
// categories, metadata spreads, token distributions checked against the counting rule,
// the lines of each bar, updates after an edit, and the disk cache.

#include "cache/statistics_cache_file.h"
#include "indexed_file.h"
#include "json/json_writer.h"
#include "model/conversation_model.h"
#include "stats_fixtures.h"
#include "stats/statistics_pass.h"
#include "stats/token_bins.h"
#include "tokens/conversation_tokens.h"
#include "tokens/encoding_files.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <map>
#include <set>

using namespace kestrune;
using namespace kestrune::stats;
using namespace kestrune_test;

namespace {

using Counts = QMap<QString, qulonglong>;

// The tests hand this encoding both to the statistics pass and to their own recounts. initTestCase
// checks once that it loads, which is why later tests dereference it without a check.
std::shared_ptr<const tokens::Encoding> o200k()
{
    return tokens::load_encoding("o200k_base");
}

// Writes the lines (the second with CRLF, a blank line after the first) and indexes
// them with the dataset's default roles, as the window opens a file.
std::shared_ptr<FileCache> open_fixture(const QString& path, const QByteArrayList& lines)
{
    // Rows of one test write to the same path again and again, so Truncate is needed: without it
    // the tail of a longer earlier fixture would remain behind a shorter one. A failed open gives
    // a null pointer, which callers check before use.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return nullptr;
    }
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // For three lines a, b, c the file holds a, LF, LF, b, CR LF, c, LF. The extra blank line
        // must not count or shift line numbers, and the carriage return must not end up in the
        // parsed line, so fixtures with at least two lines cover both cases.
        file.write(lines[i] + (i == 1 ? "\r\n" : "\n") + (i == 0 ? "\n" : ""));
    }
    // Closing flushes the buffered writes. The indexing below opens the file by its path and could
    // otherwise see only part of it.
    file.close();
    std::shared_ptr<FileCache> cache = indexed(path.toStdString());
    // The roles decide which category a speaker falls into, so they are set before a caller builds
    // a statistics source or a cache key from this object.
    cache->set_role_config(cache->default_role_config());
    return cache;
}

// Turns the standard map into the Qt map type used in the data tables, so that QCOMPARE can match
// the two directly. Keys are read as UTF-8.
Counts to_counts(const std::map<std::string, std::uint64_t>& map)
{
    Counts out;
    for (const auto& [key, count] : map) {
        out.insert(QString::fromStdString(key), count);
    }
    return out;
}

// "value:count" pairs of a distribution, in value order.
QString value_list(const ValueCounts& counts)
{
    QStringList out;
    for (const auto& [value, count] : counts.values()) {
        out << QStringLiteral("%1:%2").arg(value).arg(count);
    }
    return out.join(',');
}

// Reference percentile by nearest rank: sort, take the value at 1-based position ceil(q * n). With
// four values, q = 0.5 gives rank 2, the lower of the two middle values, and q = 0.95 gives
// ceil(3.8) = 4, the largest. No averaging takes place, so the result is a value from the list.
// The list must not be empty, because rank is raised to at least 1 and that element is read. It is
// taken by value, so sorting leaves the caller's order alone.
std::uint64_t nearest_rank(std::vector<std::uint64_t> values, double q)
{
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size())));
    return values[std::max<std::size_t>(rank, 1) - 1];
}

}  // namespace

// Each slot whose name ends in _data fills the table for the slot of the same name without the
// suffix, which then runs once per row and fetches its columns by name. A column's name and type
// must therefore agree between addColumn and QFETCH.
class TestDatasetStatistics : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void count_bins_data();
    void count_bins();
    void layouts_data();
    void layouts();
    void tokens_follow_counting_rule_data();
    void tokens_follow_counting_rule();
    void bars_give_their_lines_data();
    void bars_give_their_lines();
    void workers_do_not_change_result();
    void edit_update_equals_recount_data();
    void edit_update_equals_recount();
    void cache_round_trip_and_staleness();
    void cancelled_pass_gives_nothing();

private:
    // Holds the fixture files of the whole run and is deleted with its contents when the test
    // object is destroyed. Tests use file names of their own, so one test does not overwrite
    // another's input.
    QTemporaryDir dir_;
};

// Qt Test runs this before the other slots and skips them if it fails, so a missing folder or
// encoding is reported here once and not as a failure in test after test.
void TestDatasetStatistics::initTestCase()
{
    QVERIFY(dir_.isValid());
    QVERIFY(o200k() != nullptr);
}

// The bins are half-open, with lower included and upper excluded. From 4 on, the edges in these
// rows are powers of two and the points halfway between them: 4, 6, 8, 12, then 512, 768, 1024.
// One million lies between 786432, which is 1.5 times 2^19, and 1048576, which is 2^20. The rows
// take values on an edge, just below one and well inside a bin.
void TestDatasetStatistics::count_bins_data()
{
    QTest::addColumn<qulonglong>("value");
    QTest::addColumn<qulonglong>("lower");
    QTest::addColumn<qulonglong>("upper");
    QTest::newRow("zero") << 0ULL << 0ULL << 1ULL;
    QTest::newRow("three") << 3ULL << 3ULL << 4ULL;
    QTest::newRow("four") << 4ULL << 4ULL << 6ULL;
    QTest::newRow("five") << 5ULL << 4ULL << 6ULL;
    QTest::newRow("six") << 6ULL << 6ULL << 8ULL;
    QTest::newRow("eleven") << 11ULL << 8ULL << 12ULL;
    QTest::newRow("512") << 512ULL << 512ULL << 768ULL;
    QTest::newRow("767") << 767ULL << 512ULL << 768ULL;
    QTest::newRow("768") << 768ULL << 768ULL << 1024ULL;
    QTest::newRow("one million") << 1000000ULL << 786432ULL << 1048576ULL;
}

void TestDatasetStatistics::count_bins()
{
    QFETCH(qulonglong, value);
    QFETCH(qulonglong, lower);
    QFETCH(qulonglong, upper);
    const std::uint32_t bin = count_bin(value);
    QCOMPARE(bin_lower(bin), lower);
    QCOMPARE(bin_upper(bin), upper);
    // The excluded upper edge must open the very next bin, so neighbours neither overlap nor leave
    // a gap. For 5 the bin is 4 to 6, and 6 has to land one bin further.
    QCOMPARE(count_bin(upper), bin + 1);
}

// The expected numbers of a row have to agree with each other. In the OpenAI row, messages per
// conversation "2:1,3:1,4:1,5:1" means one conversation each of 2, 3, 4 and 5 messages, which
// gives the 4 conversations and 14 messages; the speakers and the five categories add up to 14 as
// well, and turns "1:3,2:1" covers the same 4 conversations. Change one of them and the others
// must follow.
void TestDatasetStatistics::layouts_data()
{
    QTest::addColumn<QByteArrayList>("lines");
    QTest::addColumn<qulonglong>("conversations");
    QTest::addColumn<qulonglong>("messages");
    QTest::addColumn<Counts>("speakers");
    QTest::addColumn<QList<qulonglong>>("per_category");  // user, assistant, system, tool, other
    QTest::addColumn<QString>("turns");
    QTest::addColumn<QString>("messages_per_conversation");
    // Column names are paths joined by dots: "root." stands before a top-level key of the line,
    // "metadata." before a key inside its metadata object, and a nested object adds a further
    // step, as in root.labels.team.
    QTest::addColumn<Counts>("column_values");  // "column=value" -> count
    // An empty name means that the row has no numeric column to check, and numeric_parts is then
    // ignored.
    QTest::addColumn<QString>("numeric_column");
    QTest::addColumn<QString>("numeric_parts");

    QTest::newRow("openai tool calls")
        << kOpenAi << 4ULL << 14ULL
        << Counts{{"system", 1}, {"user", 5}, {"assistant", 6}, {"tool", 1}, {"narrator", 1}}
        << QList<qulonglong>{5, 6, 1, 1, 1} << "1:3,2:1"
        << "2:1,3:1,4:1,5:1"
        << Counts{{"root.source=web", 3}, {"root.source=book", 1}, {"metadata.lang=en", 3}, {"metadata.lang=ja", 1}}
        << "metadata.score" << "0:1,3:1,10:2";
    QTest::newRow("sharegpt")
        << kShareGpt << 3ULL << 12ULL
        << Counts{{"system", 1}, {"human", 4}, {"gpt", 4}, {"observer", 1}, {"function_call", 1}, {"observation", 1}}
        << QList<qulonglong>{4, 4, 1, 2, 1} << "1:2,2:1"
        << "3:1,4:1,5:1"
        << Counts{{"root.id=a1", 1}, {"root.id=a2", 1}, {"root.id=a3", 1}} << QString() << QString();
    QTest::newRow("gemini parts")
        << kGemini << 2ULL << 6ULL << Counts{{"user", 3}, {"model", 3}} << QList<qulonglong>{3, 3, 0, 0, 0}
        // A function response answers the call within the turn.
        << "1:2" << "2:1,4:1"
        << Counts{{"root.labels.team=a", 1}, {"root.labels.team=b", 1}} << QString() << QString();
}

void TestDatasetStatistics::layouts()
{
    QFETCH(QByteArrayList, lines);
    QFETCH(qulonglong, conversations);
    QFETCH(qulonglong, messages);
    QFETCH(Counts, speakers);
    QFETCH(QList<qulonglong>, per_category);
    QFETCH(QString, turns);
    QFETCH(QString, messages_per_conversation);
    QFETCH(Counts, column_values);
    QFETCH(QString, numeric_column);
    QFETCH(QString, numeric_parts);

    const std::shared_ptr<FileCache> cache = open_fixture(dir_.filePath("layout.jsonl"), lines);
    QVERIFY(cache);
    const std::optional<DatasetStatistics> statistics = compute_statistics(statistics_source(*cache, o200k()));
    QVERIFY(statistics);
    // Lines that hold no conversation still count here, while blank ones do not: the OpenAI
    // fixture has 5 lines but only 4 conversations.
    QCOMPARE(statistics->lines, static_cast<qulonglong>(lines.size()));
    QCOMPARE(statistics->conversations, conversations);
    QCOMPARE(statistics->messages, messages);
    QCOMPARE(to_counts(statistics->speakers), speakers);
    // The index follows the order of the role categories, so per_category must list its numbers in
    // that same order. A category's token distribution has one entry per message, which makes its
    // count() the number of messages.
    for (std::size_t i = 0; i < kRoleCategoryCount; ++i) {
        QCOMPARE(statistics->message_tokens[i].count(), per_category[static_cast<qsizetype>(i)]);
    }
    QStringList turn_list;
    for (const auto& [value, count] : statistics->conversations_by_turns) {
        turn_list << QStringLiteral("%1:%2").arg(value).arg(count);
    }
    QCOMPARE(turn_list.join(','), turns);
    QCOMPARE(value_list(statistics->conversations_by_messages), messages_per_conversation);
    for (auto it = column_values.begin(); it != column_values.end(); ++it) {
        // The expected key is cut at the equals sign into column and value, so neither part may
        // contain that character.
        const QStringList parts = it.key().split('=');
        const auto column = statistics->metadata.find(parts[0].toStdString());
        QVERIFY2(column != statistics->metadata.end(), qPrintable(parts[0]));
        QVERIFY(!column->second.is_numeric());
        // Only the most frequent values come back, up to the limit, so a value expected by a row
        // must be common enough in its column to be among them.
        const auto top = column->second.top_values(DatasetStatistics::kTopValues);
        const auto found = std::find_if(top.begin(), top.end(), [&](const auto& v) { return v.first == parts[1].toStdString(); });
        QVERIFY2(found != top.end(), qPrintable(it.key()));
        QCOMPARE(found->second, it.value());
    }
    if (!numeric_column.isEmpty()) {
        const ColumnStatistics& column = statistics->metadata.at(numeric_column.toStdString());
        QVERIFY(column.is_numeric());
        // Here "0:1,3:1,10:2" reads as one conversation with a score in part 0, one in part 3 and
        // two in part 10.
        QCOMPARE(value_list(column.number_parts), numeric_parts);
    }
    // The JSON report carries the same totals.
    const json::Value report = statistics->report();
    QCOMPARE(static_cast<qulonglong>(report.find("totals")->find("messages")->as_integer()), messages);
    // The report lists speakers as an array with one entry per distinct name, so its length is
    // compared with the number of names and not with the number of messages.
    QCOMPARE(report.find("speakers")->as_array().size(), static_cast<std::size_t>(speakers.size()));
}

void TestDatasetStatistics::tokens_follow_counting_rule_data()
{
    QTest::addColumn<QByteArrayList>("lines");
    QTest::newRow("openai") << kOpenAi;
    QTest::newRow("sharegpt") << kShareGpt;
    QTest::newRow("gemini") << kGemini;
}

// Recounts the tokens line by line straight from the fixture text and compares the sums and
// percentiles with those of the statistics pass. Both sides use the same encoding and role
// configuration; otherwise the comparison would mean nothing.
void TestDatasetStatistics::tokens_follow_counting_rule()
{
    QFETCH(QByteArrayList, lines);
    const std::shared_ptr<FileCache> cache = open_fixture(dir_.filePath("tokens.jsonl"), lines);
    QVERIFY(cache);
    const std::shared_ptr<const tokens::Encoding> encoding = o200k();
    const std::optional<DatasetStatistics> statistics = compute_statistics(statistics_source(*cache, encoding));
    QVERIFY(statistics);

    std::uint64_t total = 0;
    std::uint64_t assistant = 0;
    std::vector<std::uint64_t> per_conversation;
    std::vector<std::uint64_t> assistant_messages;
    for (const QByteArray& line : lines) {
        const std::optional<Conversation> conversation =
            Conversation::from_json(line.toStdString(), 0, cache->role_config());
        // The statistics give such a line no conversation, so it must add neither a sum nor a zero
        // here. An extra zero would shift the ranks used for median and p95.
        if (!conversation || !conversation->original_raw_data.is_object()) {
            continue;
        }
        // The result has one count per message in message order, which lets index i serve for both
        // counts and messages below.
        const std::vector<std::size_t> counts = tokens::count_message_tokens(*conversation, *encoding);
        std::uint64_t sum = 0;
        for (std::size_t i = 0; i < counts.size(); ++i) {
            sum += counts[i];
            if (cache->role_config().is_assistant(conversation->messages[i].role)) {
                assistant += counts[i];
                assistant_messages.push_back(counts[i]);
            }
        }
        // Guards the comparison itself: if counting gave zero on both sides, the checks below
        // would pass without proving anything.
        QVERIFY(sum > 0);
        total += sum;
        per_conversation.push_back(sum);
    }
    QCOMPARE(statistics->tokens, total);
    QCOMPARE(statistics->assistant_tokens, assistant);
    const ValueCounts& conversations = statistics->conversation_tokens;
    // The percentiles must be exact values from the data, not bin edges. With an even number of
    // conversations, the median is the lower of the two middle ones.
    QCOMPARE(conversations.median(), nearest_rank(per_conversation, 0.5));
    QCOMPARE(conversations.p95(), nearest_rank(per_conversation, 0.95));
    QCOMPARE(conversations.max(), *std::max_element(per_conversation.begin(), per_conversation.end()));
    const ValueCounts& answers = statistics->message_tokens[static_cast<std::size_t>(RoleCategory::Assistant)];
    QCOMPARE(answers.median(), nearest_rank(assistant_messages, 0.5));
    QCOMPARE(answers.max(), *std::max_element(assistant_messages.begin(), assistant_messages.end()));
    // The histogram leaves out empty bins, and the counts of the remaining ones must add up to the
    // number of conversations, so none is lost or binned twice.
    std::uint64_t binned = 0;
    for (const HistogramBin& bin : conversations.histogram()) {
        QVERIFY(bin.count > 0);
        binned += bin.count;
    }
    QCOMPARE(binned, static_cast<std::uint64_t>(per_conversation.size()));
}

// What a column means depends on the plot: name is a speaker or a metadata column, text is a
// metadata value, and number is a turn count, a message count or a score. Columns a plot has no
// use for stay empty or zero. Expected lines are in ascending order, since the lists are compared
// element by element.
void TestDatasetStatistics::bars_give_their_lines_data()
{
    QTest::addColumn<int>("plot");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("number");
    QTest::addColumn<QList<qint64>>("expected");
    // Line numbers count non-blank lines: 0..4 for the OpenAI fixture.
    QTest::newRow("stray speaker") << int(StatisticsPlot::Speakers) << "narrator" << QString() << 0.0
                                   << QList<qint64>{4};
    QTest::newRow("tool speaker") << int(StatisticsPlot::Speakers) << "tool" << QString() << 0.0 << QList<qint64>{0};
    QTest::newRow("two turns") << int(StatisticsPlot::Turns) << QString() << QString() << 2.0 << QList<qint64>{2};
    QTest::newRow("one turn") << int(StatisticsPlot::Turns) << QString() << QString() << 1.0
                              << QList<qint64>{0, 1, 4};
    QTest::newRow("two messages") << int(StatisticsPlot::Messages) << QString() << QString() << 2.0
                                  << QList<qint64>{1};
    QTest::newRow("source web") << int(StatisticsPlot::MetadataValue) << "root.source" << "web" << 0.0
                                << QList<qint64>{0, 1, 4};
    QTest::newRow("score 8-11") << int(StatisticsPlot::MetadataNumber) << "metadata.score" << QString() << 10.0
                                << QList<qint64>{1, 2};
    QTest::newRow("score 0") << int(StatisticsPlot::MetadataNumber) << "metadata.score" << QString() << 0.0
                             << QList<qint64>{4};
}

void TestDatasetStatistics::bars_give_their_lines()
{
    QFETCH(int, plot);
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(double, number);
    QFETCH(QList<qint64>, expected);
    const std::shared_ptr<FileCache> cache = open_fixture(dir_.filePath("bars.jsonl"), kOpenAi);
    QVERIFY(cache);
    StatisticsSelection selection;
    // The table stores the plot as a plain int, so it is cast back to the enum here.
    selection.plot = static_cast<StatisticsPlot>(plot);
    selection.name = name.toStdString();
    selection.text = text.toStdString();
    selection.number = number;
    // Number and bin are both filled from the same column, so a row need not know which of the two
    // its plot reads. For 2 turns the number itself matters; for a score of 10 it is the bin.
    selection.bin = count_bin(static_cast<std::uint64_t>(number));
    const auto lines = lines_in_selection(statistics_source(*cache, o200k()), selection);
    QVERIFY(lines);
    QCOMPARE(QList<qint64>(lines->begin(), lines->end()), expected);
}

// Every bar of the per-conversation plots holds as many lines as its count, and each
// conversation is in exactly one bar of each.
void TestDatasetStatistics::workers_do_not_change_result()
{
    const std::shared_ptr<FileCache> cache = open_fixture(dir_.filePath("workers.jsonl"), kOpenAi + kShareGpt);
    QVERIFY(cache);
    StatisticsSource one = statistics_source(*cache, o200k());
    one.workers = 1;
    // The second source is a copy, so the two differ in the number of workers alone and any
    // difference in the result must come from how the work is split and merged.
    StatisticsSource two = one;
    two.workers = 2;
    const auto a = compute_statistics(one);
    const auto b = compute_statistics(two);
    QVERIFY(a && b);
    QVERIFY(*a == *b);
    QCOMPARE(QString::fromStdString(json::to_compact(a->report())), QString::fromStdString(json::to_compact(b->report())));

    std::set<std::int64_t> seen;
    for (const HistogramBin& bin : b->conversation_tokens.histogram()) {
        StatisticsSelection selection;
        selection.plot = StatisticsPlot::ConversationTokens;
        selection.bin = bin.bin;
        const auto lines = lines_in_selection(two, selection);
        QVERIFY(lines);
        QCOMPARE(static_cast<std::uint64_t>(lines->size()), bin.count);
        for (std::int64_t line : *lines) {
            // The insert reports false if the line already turned up under an earlier bar.
            // Together with the size check after the loop, this shows that the bars split the
            // conversations without overlap or remainder.
            QVERIFY(seen.insert(line).second);
        }
    }
    QCOMPARE(static_cast<std::uint64_t>(seen.size()), b->conversations);
}

// The rows cover new and vanishing keys, a conversation that disappears or appears while its line
// stays, and changes in the number of lines. Line is an index into the unedited fixture; for an
// insertion, the new line takes that index and later ones move down.
void TestDatasetStatistics::edit_update_equals_recount_data()
{
    QTest::addColumn<int>("line");
    QTest::addColumn<QByteArray>("replacement");  // empty: the line is deleted
    QTest::addColumn<bool>("insert");
    // Brings a speaker, a source and a language that the fixture's expected counts do not list, a
    // negative score and text outside ASCII, so the update has to create entries as well as change
    // existing ones.
    QTest::newRow("message edited")
        << 2 << QByteArray(R"({"messages": [{"role": "user", "content": "Only one now, 北京 🚀"}, {"role": "critic", "content": "Hmm"}], "source": "forum", "metadata": {"score": -2, "lang": "zh"}})")
        << false;
    QTest::newRow("line made invalid") << 1 << QByteArray("{broken") << false;
    QTest::newRow("invalid line fixed")
        << 3 << QByteArray(R"({"messages": [{"role": "user", "content": "fixed"}], "metadata": {"score": 99}})") << false;
    QTest::newRow("line deleted") << 0 << QByteArray() << false;
    QTest::newRow("line inserted")
        << 1 << QByteArray(R"({"messages": [{"role": "assistant", "content": "Unprompted"}], "source": "web"})") << true;
}

void TestDatasetStatistics::edit_update_equals_recount()
{
    QFETCH(int, line);
    QFETCH(QByteArray, replacement);
    QFETCH(bool, insert);
    const std::shared_ptr<FileCache> before = open_fixture(dir_.filePath("edit.jsonl"), kOpenAi);
    QVERIFY(before);
    const StatisticsSource source = statistics_source(*before, o200k());
    std::optional<DatasetStatistics> updated = compute_statistics(source);
    QVERIFY(updated);

    const tokens::Encoding& encoding = *source.encoding;
    QByteArrayList edited = kOpenAi;
    if (!insert) {
        // The old line is counted again with the settings and encoding of the original pass, so
        // that what is subtracted is exactly what that pass added. An insertion replaces nothing,
        // so it skips this step.
        updated->remove(line_contribution(kOpenAi[line].toStdString(), line, source.settings, encoding));
    }
    if (replacement.isEmpty()) {
        edited.removeAt(line);
    } else {
        updated->add(line_contribution(replacement.toStdString(), line, source.settings, encoding));
        if (insert) {
            edited.insert(line, replacement);
        } else {
            edited[line] = replacement;
        }
    }
    // The recount reads the edited fixture from a separate file with its own index, and takes
    // nothing from the updated statistics.
    const std::shared_ptr<FileCache> after = open_fixture(dir_.filePath("edited.jsonl"), edited);
    QVERIFY(after);
    const std::optional<DatasetStatistics> recount = compute_statistics(statistics_source(*after, o200k()));
    QVERIFY(recount);
    // The records are compared as text first, so that a failure prints both sides; the comparison
    // of the objects below would only say that they differ.
    QCOMPARE(QString::fromStdString(json::to_compact(updated->record())),
             QString::fromStdString(json::to_compact(recount->record())));
    QVERIFY(*updated == *recount);
}

// The order of steps matters. The file is first read back with the right key, then with keys that
// differ in one respect each, and only then cut short, because after that no read could succeed.
void TestDatasetStatistics::cache_round_trip_and_staleness()
{
    const QString path = dir_.filePath("cached.jsonl");
    const std::shared_ptr<FileCache> cache = open_fixture(path, kOpenAi);
    QVERIFY(cache);
    const std::optional<DatasetStatistics> statistics = compute_statistics(statistics_source(*cache, o200k()));
    QVERIFY(statistics);
    const std::optional<StatisticsCacheKey> key = statistics_cache_key(*cache, "o200k_base");
    QVERIFY(key);
    const std::string file = dir_.filePath("cached.stats").toStdString();
    std::string error;
    QVERIFY2(write_statistics_cache_file(file, *key, *statistics, error), error.c_str());

    const std::optional<DatasetStatistics> read = read_statistics_cache_file(file, *key);
    QVERIFY(read);
    QVERIFY(*read == *statistics);

    StatisticsCacheKey other_encoding = *key;
    other_encoding.encoding = "cl100k_base";
    QVERIFY(!read_statistics_cache_file(file, other_encoding));
    StatisticsCacheKey changed_file = *key;
    changed_file.file_size += 1;
    QVERIFY(!read_statistics_cache_file(file, changed_file));
    // This changes the roles of the cache object itself, so it has to come after the statistics
    // and the original key are taken. A key made from the same file and encoding must now differ,
    // since the roles decide the categories in the stored numbers.
    cache->set_role_config(RoleConfig(std::nullopt, std::nullopt, std::vector<std::string>{"user", "narrator"}));
    QVERIFY(!read_statistics_cache_file(file, *statistics_cache_key(*cache, "o200k_base")));

    QFile damaged(QString::fromStdString(file));
    QVERIFY(damaged.open(QIODevice::ReadWrite));
    // Half of the file is kept and the original key is used, so the key still fits and the reader
    // has to notice from the shortened contents that it cannot return statistics.
    damaged.resize(damaged.size() / 2);
    damaged.close();
    QVERIFY(!read_statistics_cache_file(file, *key));
}

// The flag is set before either call starts, so the outcome does not depend on timing. Both must
// return an empty optional, which differs from a finished search that found no lines.
void TestDatasetStatistics::cancelled_pass_gives_nothing()
{
    const std::shared_ptr<FileCache> cache = open_fixture(dir_.filePath("cancel.jsonl"), kOpenAi);
    QVERIFY(cache);
    const std::atomic<bool> cancelled{true};
    QVERIFY(!compute_statistics(statistics_source(*cache, o200k()), &cancelled));
    QVERIFY(!lines_in_selection(statistics_source(*cache, o200k()), StatisticsSelection{}, &cancelled));
}

// Runs the tests under a QCoreApplication, so no display is needed. The include after it is
// required because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestDatasetStatistics)
#include "tst_dataset_statistics.moc"
