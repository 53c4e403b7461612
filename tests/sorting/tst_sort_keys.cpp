// Sort keys and the sorted order: agreement with a plain std::stable_sort of the same
// values (numbers, text, missing values, both directions, a filtered subset), keys
// computed from a dataset's lines agreeing with the table's cells, each line's value
// read from its bytes (quickly where the column allows) being its cell's text under
// other role names and turn values too, keys kept in the
// disk cache and read back instead of being computed again, and keys brought up to date
// after an edit, an insertion or a deletion ordering the lines as fresh keys do.

#include "files/file_cache.h"
#include "files/platform_utils.h"
#include "lines/line_reader.h"
#include "sorting/column_sort_keys.h"
#include "sorting/sort_key_update.h"
#include "json/json_reader.h"
#include "json/json_writer.h"

#include "files_fixture.h"

#include <QtTest>

#include <algorithm>
#include <numeric>
#include <optional>
#include <unordered_map>

using namespace kestrune;

namespace {

using Values = std::vector<std::optional<std::string>>;

// The keys of per-line values as the computation makes them: distinct values in order
// of meeting.
SortKeys keys_of(const Values& values)
{
    std::vector<std::string> distinct;
    std::vector<std::uint32_t> ids;
    for (const auto& value : values) {
        if (!value) {
            ids.push_back(MISSING_KEY);
            continue;
        }
        auto it = std::find(distinct.begin(), distinct.end(), *value);
        if (it == distinct.end()) {
            distinct.push_back(*value);
            it = distinct.end() - 1;
        }
        ids.push_back(static_cast<std::uint32_t>(it - distinct.begin()));
    }
    return rank_sort_values(std::move(ids), std::vector<std::string_view>(distinct.begin(), distinct.end()));
}

// The reference: the lines stably sorted by their values, compared as numbers when
// every value is one, else as byte strings; missing values last either way.
std::vector<std::uint32_t> reference_order(const Values& values, std::vector<std::uint32_t> lines,
                                           SortDirection direction)
{
    const bool numeric = std::all_of(values.begin(), values.end(),
                                     [](const auto& v) { return !v || sort_number_of(*v).has_value(); });
    auto less = [&](const std::string& a, const std::string& b) {
        return numeric ? *sort_number_of(a) < *sort_number_of(b) : a < b;
    };
    std::stable_sort(lines.begin(), lines.end(), [&](std::uint32_t a, std::uint32_t b) {
        const auto& va = values[a];
        const auto& vb = values[b];
        if (!va || !vb) {
            return va.has_value() && !vb.has_value();
        }
        return direction == SortDirection::Ascending ? less(*va, *vb) : less(*vb, *va);
    });
    return lines;
}

std::vector<std::uint32_t> all_lines(std::size_t count)
{
    std::vector<std::uint32_t> lines(count);
    std::iota(lines.begin(), lines.end(), 0u);
    return lines;
}

const QByteArray kDataset =
    // OpenAI messages with a tool call: 2 turns, 1 system message.
    "{\"messages\":[{\"role\":\"system\",\"content\":\"Be brief.\"},{\"role\":\"user\",\"content\":\"Weather in Paris?\"},{\"role\":\"assistant\",\"content\":null,\"tool_calls\":[{\"id\":\"c1\",\"type\":\"function\",\"function\":{\"name\":\"weather\",\"arguments\":\"{\\\"city\\\":\\\"Paris\\\"}\"}}]},{\"role\":\"tool\",\"tool_call_id\":\"c1\",\"content\":\"{\\\"temp\\\":21}\"},{\"role\":\"assistant\",\"content\":\"21 °C\"}],\"metadata\":{\"source\":\"forum\",\"score\":7}}"
    "\n"
    // ShareGPT from/value, CJK and emoji.
    "{\"conversations\":[{\"from\":\"human\",\"value\":\"你好 👋\"},{\"from\":\"gpt\",\"value\":\"你好！\"}],\"metadata\":{\"source\":\"Émile\",\"score\":10}}"
    "\r\n"
    // Typed content blocks and a reasoning key.
    "{\"messages\":[{\"role\":\"user\",\"content\":[{\"type\":\"text\",\"text\":\"2+2?\"}]},{\"role\":\"assistant\",\"reasoning_content\":\"add\",\"content\":[{\"type\":\"text\",\"text\":\"4\"}]},{\"role\":\"user\",\"content\":\"and 3+3?\"},{\"role\":\"assistant\",\"content\":\"6\"}],\"metadata\":{\"score\":2.5}}"
    "\n"
    // Gemini contents/parts with a system instruction.
    "{\"contents\":[{\"role\":\"system\",\"parts\":[{\"text\":\"Rules\"}]},{\"role\":\"user\",\"parts\":[{\"text\":\"hi\"}]},{\"role\":\"model\",\"parts\":[{\"text\":\"hello\"}]}],\"metadata\":{\"source\":\"api\",\"score\":7}}"
    "\n"
    // Not JSON: no value in any column.
    "{\"messages\":[{\"role\":\"user\",\"content\":\"cut off"
    "\n"
    "{\"messages\":[{\"role\":\"user\",\"content\":\"{\\\"nested\\\": [1, 2]}\"}],\"metadata\":{\"source\":\"forum\"}}"
    "\n";

// Lines in every shape a quick reading of a column could misread, one per line. The
// first line's first message holds the JSON object whose members are the "msg1json"
// columns.
const std::vector<QByteArray> kShapes = {
    R"({"messages":[{"role":"user","content":"{\"task\":\"qa\",\"level\":3,\"info\":{\"tag\":\"x\"},\"score\":1.5}"},{"role":"assistant","content":"ok"}],"lang":"en"})",
    // Plain OpenAI messages, and with tool calls, a tool result and a reasoning key.
    R"({"lang":"en","messages":[{"role":"user","content":"hi"},{"role":"assistant","content":"hello"}]})",
    R"({"messages":[{"role":"system","content":"Be brief."},{"role":"user","content":"Paris?"},{"role":"assistant","content":null,"tool_calls":[{"id":"c1","type":"function","function":{"name":"w","arguments":"{}"}}]},{"role":"tool","tool_call_id":"c1","content":"[21]"},{"role":"assistant","content":"21 °C","reasoning_content":"easy"}],"lang":"fr","metadata":{"source":"forum","score":7}})",
    R"({"messages":[{"role":"assistant","content":"x","tool_calls":null},{"role":"user","content":"y","function_call":{"name":"f"}},{"role":"function","content":"z"}],"lang":7})",
    R"({"messages":[{"role":"user","content":"a","tool_calls":null},{"role":"user","content":"b","function_call":null}]})",
    R"({"messages":[{"role":"assistant","content":"first"},{"role":"system","content":"mid"},{"role":"assistant","content":"more"},{"role":"user","content":"last"}]})",
    // Typed content blocks, and content strings holding blocks or other JSON.
    R"({"messages":[{"role":"user","content":[{"type":"text","text":"2+2?"}]},{"role":"assistant","content":[{"type":"tool_use","id":"t","name":"calc","input":{}}]}],"lang":"de"})",
    R"({"messages":[{"role":"user","content":" [{\"type\":\"text\",\"text\":\"a\"}]"},{"role":"assistant","content":"[{\"type\":\"tool_use\",\"id\":\"t\",\"name\":\"n\",\"input\":{}}]"}]})",
    R"({"messages":[{"role":"user","content":"{\"nested\": [1, 2]}"},{"role":"assistant","content":"[not json"}],"metadata":{"source":"forum"}})",
    // Gemini contents and parts, a system instruction as parts, a function call part.
    R"({"contents":[{"role":"system","parts":[{"text":"Rules"}]},{"role":"user","parts":[{"text":"hi"}]},{"role":"model","parts":[{"function_call":{"name":"f"}}]},{"role":"user","parts":[{"function_response":{"response":"ok"}}]}],"lang":"ja"})",
    // ShareGPT, with a tool call and its observation.
    R"({"conversations":[{"from":"human","value":"你好 👋"},{"from":"gpt","value":"你好！"}],"lang":"ja","metadata":{"source":"Émile","score":10}})",
    R"({"conversations":[{"from":"system","value":"s"},{"from":"human","value":"q"},{"from":"function_call","value":"{\"name\":\"f\"}"},{"from":"observation","value":"[1]"},{"from":"gpt","value":[{"type":"text","text":"a"}]}]})",
    // Keys given twice: our reader keeps the last value.
    R"({"lang":"en","lang":"fr","messages":[{"role":"user","role":"assistant","content":"x"}]})",
    R"({"messages":[{"role":"user","content":"a"}],"messages":[{"role":"assistant","content":"b"}],"metadata":{"source":"a","source":"b"}})",
    R"({"metadata":{"source":"a"},"metadata":{"source":"b"},"lang":"en"})",
    // Where the messages are: several keys, none, not a list, a standalone message, a
    // line that is a list, lines that are neither.
    R"({"conversations":[{"from":"gpt","value":"a"}],"messages":[{"role":"user","content":"q"}],"contents":5})",
    R"({"lang":"es","score":1.5})",
    R"({"messages":"none","lang":""})",
    R"({"role":"user","content":"standalone","lang":"de"})",
    R"([{"role":"user","content":"a"},{"role":"assistant","content":"b"},3,"x"])",
    R"(42)",
    R"("text")",
    // Messages that are not objects, roles that are not strings or not known, upper
    // case roles, an empty content.
    R"({"messages":[1,null,{"role":5,"content":"x"},{"content":"no role"},{"role":"USER","content":"u"},{"role":"Critic","content":"c"},{"role":"assistant","content":""}]})",
    // Properties inside others, and keys with a dot naming the same place.
    R"({"lang":"en","metadata":{"info":{"level":"hard","tags":{"a":1}},"score":3}})",
    R"({"metadata":{"info":{"level":"easy"},"info.level":"dotted"}})",
    R"({"metadata":{"info.level":"dotted","info":{"level":"easy"}}})",
    R"({"metadata":{"info":"flat","x.y":1}})",
    R"({"metadata":{"info":{"level":{"deeper":1}}}})",
    // Property values of every kind.
    R"({"lang":{"code":"en"},"metadata":{"source":{"a":1},"score":-3}})",
    R"({"lang":true,"metadata":{"source":null,"score":12345678901234567890}})",
    R"({"lang":null,"metadata":{"source":"","score":-0}})",
    R"({"lang":[1,"a"],"metadata":{"score":1e3,"source":false}})",
    R"({"lang":"\u00e9\u4f60\ud83d\ude00","metadata":{"score":2.50,"source":"tab\tnew\nline"}})",
    R"({"lang":"\ud800 lone","messages":[{"role":"\udc00","content":"x"}],"metadata":{}})",
    R"({"metadata":[1],"lang":-9223372036854775808})",
    // A first message holding JSON in every shape: as a system message, as ShareGPT, in
    // parts, in blocks, as an object, beside tool calls, behind white space or a tagged
    // thought, with escapes inside the JSON and around it, repeated and dotted keys, JSON
    // that is not an object or not JSON at all.
    R"({"messages":[{"role":"system","content":"{\"task\":\"sys\",\"level\":1}"},{"role":"user","content":"q"}]})",
    R"({"conversations":[{"from":"human","value":"{\"task\":\"sg\",\"level\":true,\"info\":{\"tag\":null}}"},{"from":"gpt","value":"ok"}]})",
    R"({"contents":[{"role":"user","parts":[{"text":"{\"task\":\"parts\"}"}]},{"role":"model","parts":[{"text":"ok"}]}]})",
    R"({"messages":[{"role":"user","content":[{"type":"text","text":"{\"task\":\"blocks\"}"}]}]})",
    R"({"messages":[{"role":"user","content":{"task":"object","level":2}}]})",
    R"({"messages":[{"role":"assistant","content":"{\"task\":\"call\"}","tool_calls":[{"id":"c","type":"function","function":{"name":"f","arguments":"{}"}}]},{"role":"tool","content":"{\"r\":1}"}]})",
    R"({"messages":[{"role":"user","content":" \n\t{\"task\":\"spaced\",\"level\":0}\r\n"}]})",
    R"({"messages":[{"role":"user","content":"\u00a0{\"task\":\"nbsp\"}\u3000"}]})",
    R"({"messages":[{"role":"user","content":"<think>hm</think>{\"task\":\"tagged\"}"}]})",
    R"({"messages":[{"role":"user","content":"{\"task\":\"caf\\u00e9 \\ud83d\\ude00 \u4f60\",\"info\":{\"tag\":\"a\\\"b\\nc\"}}"}]})",
    R"({"messages":[{"role":"user","content":"{\"task\":\"\\ud800 lone\",\"level\":-7}"}]})",
    R"({"messages":[{"role":"user","content":"{\"task\":\"a\",\"task\":\"b\",\"level\":12345678901234567890}"}]})",
    R"({"messages":[{"role":"user","content":"{\"info.tag\":\"dotted\",\"info\":{\"tag\":\"nested\"},\"level\":1e2}"}]})",
    R"({"messages":[{"role":"user","content":"{\"task\":[1],\"level\":{\"x\":1},\"info\":\"flat\"} trailing"}]})",
    R"({"messages":[{"role":"user","content":"{not json"},{"role":"user","content":"{}"}]})",
    R"({"messages":[{"role":"user","content":"[{\"task\":\"listed\"}]"}]})",
    R"({"messages":[{"role":"user","content":"{}"}]})",
    R"({"messages":["first is no map",{"role":"user","content":"{\"task\":\"second\"}"}]})",
    R"({"messages":[{"role":"user","role":"user","content":"{\"task\":\"twice\"}"}]})",
    "{\"messages\":[{\"role\":\"user\",\"content\":\"{\\\"task\\\":\\\"crlf\\\"}\"}]}\r",
    // The texts a preview shows: long ones cut after a hundred characters (CJK, emoji),
    // a thought instead of an empty text, tagged thoughts taken out, roles in any case.
    R"({"messages":[{"role":"user","content":"你好👋你好👋你好👋你好👋你好👋你好👋你好👋你好👋你好👋你好👋你好👋你好👋你好👋你好👋你好👋你好👋你好👋你好👋你好👋你好👋你好👋你好👋你好👋你好👋你好👋你好👋"},{"role":"assistant","content":"0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789"},{"role":"assistant","content":"0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789x"}]})",
    R"({"messages":[{"role":"assistant","content":"","reasoning_content":"thinking"},{"role":"assistant","content":null,"reasoning":"more"},{"role":"assistant","reasoning_content":"","reasoning":"r","content":"shown"}]})",
    R"({"messages":[{"role":"assistant","content":"<think>plan</think>\n\nanswer"},{"role":"assistant","content":"<thought>only</thought>"},{"role":"system","content":"<think>kept</think> in system"}]})",
    R"({"messages":[{"role":"ÉCRIVAIN","content":"x"},{"role":"ǆemo","content":"y"},{"role":"tOOL","content":"z"},{"role":"","content":"e"},{"role":null,"content":"n"}]})",
    R"({"messages":[{"role":"user","content":"caf\u00e9 \ud83d\ude00 tab\tquote\"back\\slash"},{"role":"assistant","content":"\ud83d lone"}]})",
    // White space around the line, a byte order mark, invalid UTF-8, not JSON.
    "  {\"lang\":\"en\",\"messages\":[{\"role\":\"user\",\"content\":\"q\"}]}\t\r",
    "\xEF\xBB\xBF{\"lang\":\"en\",\"messages\":[{\"role\":\"user\",\"content\":\"q\"}]}",
    "{\"lang\":\"e\xFF\",\"messages\":[{\"role\":\"user\",\"content\":\"bad \xC3 byte\"}],\"metadata\":{\"source\":\"\xFE\"}}",
    "{\"lang\":\"en\",\"messages\":[{\"role\":\"user\",\"content\":\"cut off",
    R"({"lang":NaN})",
    R"({"lang":"x"} trailing)",
};

}  // namespace

// One change of a column's values: "edit", "insert" (before `line`) or "delete".
struct ValueChange {
    std::string kind;
    std::int64_t line = 0;
    std::optional<std::string> value;
};
using ValueChanges = std::vector<ValueChange>;

Q_DECLARE_METATYPE(Values)
Q_DECLARE_METATYPE(ValueChanges)
Q_DECLARE_METATYPE(kestrune::SortKeyKind)

class TestSortKeys : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void order_agrees_with_stable_sort_data();
    void order_agrees_with_stable_sort();
    void rows_are_found_in_the_order();
    void computed_keys_agree_with_the_cells_data();
    void computed_keys_agree_with_the_cells();
    void values_of_bytes_are_the_cells_data();
    void values_of_bytes_are_the_cells();
    void values_met_once_each_data();
    void values_met_once_each();
    void keys_are_kept_on_disk_and_reused();
    void cancelled_computation_gives_nothing();
    void changed_lines_keep_the_order_data();
    void changed_lines_keep_the_order();
};

void TestSortKeys::order_agrees_with_stable_sort_data()
{
    QTest::addColumn<Values>("values");
    QTest::addColumn<SortKeyKind>("kind");
    const auto none = std::nullopt;
    QTest::newRow("numbers with ties") << Values{"3", "1", "2", "1", "10", "3", "0.5"} << SortKeyKind::Number;
    QTest::newRow("numbers, equal under two spellings") << Values{"2", "2.0", "1", "2", "-1e1"} << SortKeyKind::Number;
    QTest::newRow("numbers with missing") << Values{none, "2", none, "1", "2", none} << SortKeyKind::Number;
    QTest::newRow("text by code point") << Values{"b", "a", "B", "ä", "你好", "😀", "a", "ab"} << SortKeyKind::Text;
    QTest::newRow("text with a long shared start, alike in the eight bytes after it")
        << Values{"User: abcdefgh1", "User: abcdefgh0", "User: abcdefgh", std::string("User: abcdefgh\0", 15),
                  "User: abcdefgi", "User: ab", "User: abcdefgh0"}
        << SortKeyKind::Text;
    // Words of a small vocabulary, so that many texts agree over several steps of eight
    // bytes and part in the middle of one, or only in zero bytes at their ends.
    Values words;
    for (const char* first : {"road code? ", "road code?", "rock "}) {
        for (const char* second : {"lamp map lamp map", "lamp map lamp mat", "", "lamp"}) {
            for (const std::string& end : {std::string(), std::string("\0", 1), std::string("\0\0", 2)}) {
                words.insert(words.begin() + static_cast<std::ptrdiff_t>(words.size() / 2),
                             "User: " + std::string(first) + second + end);
            }
        }
    }
    words.push_back(words[5]);
    words.push_back(none);
    QTest::newRow("texts alike over several eight-byte steps") << words << SortKeyKind::Text;
    QTest::newRow("numbers among text sort as text") << Values{"10", "9", "x", "10", none, "9"} << SortKeyKind::Text;
    QTest::newRow("only missing") << Values{none, none, none} << SortKeyKind::Number;
    QTest::newRow("one line") << Values{"only"} << SortKeyKind::Text;
}

void TestSortKeys::order_agrees_with_stable_sort()
{
    QFETCH(Values, values);
    QFETCH(SortKeyKind, kind);
    const SortKeys keys = keys_of(values);
    if (std::any_of(values.begin(), values.end(), [](const auto& v) { return v.has_value(); })) {
        QCOMPARE(keys.kind, kind);
    }
    // Every line, and a filtered subset (every other line), in both directions.
    std::vector<std::uint32_t> subset;
    for (std::uint32_t line = 0; line < values.size(); line += 2) {
        subset.push_back(line);
    }
    for (const auto& lines : {all_lines(values.size()), subset}) {
        for (const SortDirection direction : {SortDirection::Ascending, SortDirection::Descending}) {
            QCOMPARE(sort_lines(keys.keys, lines, direction), reference_order(values, lines, direction));
        }
    }
}

void TestSortKeys::rows_are_found_in_the_order()
{
    const Values values{"5", std::nullopt, "1", "5", "3", std::nullopt, "1", "4"};
    const SortKeys keys = keys_of(values);
    const std::vector<std::uint32_t> shown{0, 2, 3, 5, 6};  // lines 1, 4 and 7 filtered out
    for (const SortDirection direction : {SortDirection::Ascending, SortDirection::Descending}) {
        const std::vector<std::uint32_t> order = sort_lines(keys.keys, shown, direction);
        for (std::size_t row = 0; row < order.size(); ++row) {
            QCOMPARE(find_sorted_row(keys.keys, order, order[row], direction), static_cast<std::int64_t>(row));
        }
        for (const std::uint32_t hidden : {1u, 4u, 7u}) {
            QCOMPARE(find_sorted_row(keys.keys, order, hidden, direction), std::int64_t{-1});
            // Where a hidden line would be: after every shown line that sorts before it.
            std::vector<std::uint32_t> with = shown;
            with.insert(std::upper_bound(with.begin(), with.end(), hidden), hidden);
            const std::vector<std::uint32_t> full = sort_lines(keys.keys, with, direction);
            const auto at = std::find(full.begin(), full.end(), hidden) - full.begin();
            QCOMPARE(sorted_lower_bound(keys.keys, order, hidden, direction), static_cast<std::int64_t>(at));
        }
    }
}

void TestSortKeys::computed_keys_agree_with_the_cells_data()
{
    QTest::addColumn<QString>("column");
    QTest::addColumn<int>("threads");
    QTest::newRow("turns") << "# Turns" << 1;
    QTest::newRow("system messages, three threads") << "# System" << 3;
    QTest::newRow("text metadata") << "metadata.source" << 2;
    QTest::newRow("number metadata") << "metadata.score" << 4;
    QTest::newRow("preview") << "Conversation Preview" << 2;
}

void TestSortKeys::computed_keys_agree_with_the_cells()
{
    QFETCH(QString, column);
    QFETCH(int, threads);
    TempHome home;
    const std::string path = write_bytes(home.path() + "/chats.jsonl", kDataset);
    FileCache cache(path);
    cache.scan();
    QCOMPARE(cache.line_count(), 6);
    const std::string name = column.toStdString();
    QVERIFY(std::find(cache.available_columns.begin(), cache.available_columns.end(), name)
            != cache.available_columns.end());

    const std::optional<SortKeys> keys = compute_sort_keys(
        cache.data_path(), cache.line_index_snapshot(), table_column_source(name, cache.summary_context()), {}, threads);
    QVERIFY(keys);
    QCOMPARE(keys->keys.size(), std::size_t{6});
    Values cells;
    for (std::int64_t line = 0; line < cache.line_count(); ++line) {
        const auto summary = cache.load_summary(line, {});
        const std::string text = summary ? std::string(summary_value(*summary, name)) : std::string();
        cells.push_back(text.empty() ? std::nullopt : std::optional<std::string>(text));
    }
    QVERIFY(!cells[4]);  // the line that is not JSON
    QCOMPARE(keys->keys[4], MISSING_KEY);
    const SortKeys expected = keys_of(cells);
    QCOMPARE(keys->kind, expected.kind);
    for (const SortDirection direction : {SortDirection::Ascending, SortDirection::Descending}) {
        QCOMPARE(sort_lines(keys->keys, all_lines(6), direction), reference_order(cells, all_lines(6), direction));
    }
}

void TestSortKeys::values_of_bytes_are_the_cells_data()
{
    QTest::addColumn<QString>("settings");
    QTest::newRow("defaults") << "defaults";
    QTest::newRow("other role names") << "roles";
    QTest::newRow("other turn values") << "turns";
}

void TestSortKeys::values_of_bytes_are_the_cells()
{
    QFETCH(QString, settings);
    TempHome home;
    QByteArray dataset;
    for (const QByteArray& line : kShapes) {
        dataset += line + "\n";
    }
    const std::string path = write_bytes(home.path() + "/shapes.jsonl", dataset);
    FileCache cache(path);
    cache.scan();
    QCOMPARE(cache.line_count(), static_cast<std::int64_t>(kShapes.size()));
    SummaryContext context = cache.summary_context();
    if (settings == "roles") {
        context.role_config = RoleConfig(std::nullopt, std::vector<std::string>{"system", "critic"},
                                         std::vector<std::string>{"human", "gpt"},
                                         std::vector<std::string>{"user", "model", "tool"});
    } else if (settings == "turns") {
        context.initial_incomplete_turn_count_value = 0.25;
        context.final_unfinished_turn_count_value = 0.0;
    }
    for (const std::string column :
         {"# Turns", "# System", "Conversation Preview", "root.lang", "metadata.source", "metadata.score",
          "metadata.info.level", "msg1json.task", "msg1json.level", "msg1json.info.tag", "msg1json.score"}) {
        QVERIFY2(column.starts_with("#")
                     || std::find(cache.available_columns.begin(), cache.available_columns.end(), column)
                            != cache.available_columns.end(),
                 column.c_str());
        const SortKeySource source = table_column_source(column, context);
        QVERIFY2(source.make_fast, column.c_str());
        const std::unique_ptr<LineBytesValues> fast = source.make_fast();
        SourceValues values(source);
        LineReader reader(cache.data_path(), cache.line_index_snapshot());
        int decided = 0;
        for (std::int64_t line = 0; line < cache.line_count(); ++line) {
            const std::optional<std::string_view> bytes = reader.read_bytes(line);
            QVERIFY(bytes);
            // The cell: as the table shows it under the file's own settings, else as the
            // cells' code builds it under these.
            std::optional<std::string> cell;
            if (settings == "defaults") {
                // A line that does not parse has no cells.
                const auto summary = cache.load_summary(line, {});
                if (const std::string_view text = summary ? summary_value(*summary, column) : std::string_view();
                    !text.empty()) {
                    cell = std::string(text);
                }
            } else if (const auto parsed = json::try_parse(line_text_from_bytes(*bytes))) {
                const RowSummary summary = summarize_line(*parsed, context, column == "Conversation Preview");
                if (const std::string_view text = summary_value(summary, column); !text.empty()) {
                    cell = std::string(text);
                }
            }
            const std::string where = column + ", line " + std::to_string(line + 1) + ": "
                + (cell ? *cell : "(none)");
            std::optional<std::string> quick;
            if (fast->read(*bytes, quick)) {
                ++decided;
                QVERIFY2(quick == cell, (where + " read as " + quick.value_or("(none)")).c_str());
            }
            QVERIFY2(values.value_of_bytes(*bytes) == cell, where.c_str());
        }
        // The quick reading is used, and leaves the shapes it does not know to the
        // cells' code.
        QVERIFY2(decided >= 10 && decided < cache.line_count() - 5, column.c_str());
    }
}

void TestSortKeys::values_met_once_each_data()
{
    QTest::addColumn<QString>("column");
    QTest::addColumn<int>("threads");
    QTest::newRow("texts, one thread") << "Conversation Preview" << 1;
    QTest::newRow("numbers, some spelled twice, two threads") << "root.n" << 2;
}

// So many values met once that the threads stop looking values up, then values met
// before (a number in another spelling too) and lines without one: the order is that
// of the values, and equal values have equal keys.
void TestSortKeys::values_met_once_each()
{
    QFETCH(QString, column);
    QFETCH(int, threads);
    constexpr int kOnce = 140000;
    QByteArray dataset;
    for (int i = 0; i < kOnce + 6000; ++i) {
        if (i >= kOnce && i % 5 == 0) {
            dataset += "{\"x\":1}\n";
            continue;
        }
        // Met once each, in shuffled order; then again, one in three spelled as a fraction.
        const int n = i < kOnce ? static_cast<int>((static_cast<std::int64_t>(i) * 7919) % kOnce) : (i * 31) % kOnce;
        const QByteArray number = QByteArray::number(n) + (i >= kOnce && i % 3 == 0 ? ".0" : "");
        dataset += "{\"n\":" + number + ",\"messages\":[{\"role\":\"user\",\"content\":\"t" + QByteArray::number(n) + "\"}]}\n";
    }
    TempHome home;
    const std::string path = write_bytes(home.path() + "/once.jsonl", dataset);
    FileCache cache(path);
    cache.scan();
    const std::string name = column.toStdString();
    const SortKeySource source = table_column_source(name, cache.summary_context());
    const std::optional<SortKeys> keys =
        compute_sort_keys(cache.data_path(), cache.line_index_snapshot(), source, {}, threads);
    QVERIFY(keys);

    Values values;
    SourceValues of_bytes(source);
    LineReader reader(cache.data_path(), cache.line_index_snapshot());
    for (std::int64_t line = 0; line < cache.line_count(); ++line) {
        values.push_back(of_bytes.value_of_bytes(*reader.read_bytes(line)));
    }
    QCOMPARE(keys->kind, name == "root.n" ? SortKeyKind::Number : SortKeyKind::Text);
    const std::vector<std::uint32_t> lines = all_lines(values.size());
    for (const SortDirection direction : {SortDirection::Ascending, SortDirection::Descending}) {
        QCOMPARE(sort_lines(keys->keys, lines, direction), reference_order(values, lines, direction));
    }
    std::unordered_map<std::string, std::uint32_t> key_of;
    for (std::size_t line = 0; line < values.size(); ++line) {
        if (!values[line]) {
            QCOMPARE(keys->keys[line], MISSING_KEY);
            continue;
        }
        const std::string value = name == "root.n" ? json::format_double(*sort_number_of(*values[line])) : *values[line];
        const auto it = key_of.try_emplace(value, keys->keys[line]).first;
        QVERIFY2(it->second == keys->keys[line], value.c_str());
    }
}

void TestSortKeys::keys_are_kept_on_disk_and_reused()
{
    TempHome home;
    const std::string path = write_bytes(home.path() + "/chats.jsonl", kDataset);
    auto source_of = [](const FileCache& cache) { return table_column_source("# Turns", cache.summary_context()); };
    int progress_calls = 0;
    const SortKeyProgress count_calls = [&](std::int64_t, std::int64_t) {
        ++progress_calls;
        return true;
    };
    std::vector<std::uint32_t> first_keys;
    {
        FileCache cache(path);
        cache.scan();
        const auto keys =
            load_or_compute_sort_keys(path, cache.data_path(), cache.line_index_snapshot(), source_of(cache), count_calls);
        QVERIFY(keys && !keys->from_disk);
        QVERIFY(progress_calls > 0);
        first_keys = keys->keys;
    }
    {
        // Opened again: read from the disk cache, no line read, no progress reported.
        progress_calls = 0;
        FileCache cache(path);
        cache.scan();
        const auto keys =
            load_or_compute_sort_keys(path, cache.data_path(), cache.line_index_snapshot(), source_of(cache), count_calls);
        QVERIFY(keys && keys->from_disk);
        QCOMPARE(progress_calls, 0);
        QCOMPARE(keys->keys, first_keys);

        // Other turn-counting values are other keys: not read from the cache.
        cache.set_turn_counting_values(0.0, 0.0);
        const auto other =
            load_or_compute_sort_keys(path, cache.data_path(), cache.line_index_snapshot(), source_of(cache));
        QVERIFY(other && !other->from_disk);
    }
    {
        // The file changed: the kept keys belong to its old version.
        QByteArray changed = kDataset;
        changed.replace("\"score\":7}}", "\"score\":8}}");
        QTest::qWait(20);
        write_bytes(QString::fromStdString(path), changed);
        FileCache cache(path);
        cache.scan();
        const auto keys = load_or_compute_sort_keys(path, cache.data_path(), cache.line_index_snapshot(), source_of(cache));
        QVERIFY(keys && !keys->from_disk);
    }
    // Removing the dataset's cache removes its sort keys too.
    remove_file_cache(path);
    FileCache cache(path);
    cache.scan();
    const auto keys = load_or_compute_sort_keys(path, cache.data_path(), cache.line_index_snapshot(), source_of(cache));
    QVERIFY(keys && !keys->from_disk);
}

void TestSortKeys::cancelled_computation_gives_nothing()
{
    TempHome home;
    QByteArray many;
    for (int i = 0; i < 20000; ++i) {
        many += "{\"messages\":[{\"role\":\"user\",\"content\":\"q" + QByteArray::number(i) + "\"}]}\n";
    }
    const std::string path = write_bytes(home.path() + "/many.jsonl", many);
    FileCache cache(path);
    cache.scan();
    const auto keys = compute_sort_keys(cache.data_path(), cache.line_index_snapshot(),
                                        table_column_source("# Turns", cache.summary_context()),
                                        [](std::int64_t, std::int64_t) { return false; }, 2);
    QVERIFY(!keys);
}

void TestSortKeys::changed_lines_keep_the_order_data()
{
    QTest::addColumn<Values>("values");
    QTest::addColumn<ValueChanges>("changes");
    QTest::addColumn<bool>("follows");
    const Values numbers{"7", std::nullopt, "10", "7", "2.5", "-1"};
    const Values words{"pear", "apple", std::nullopt, "fig", "apple"};
    QTest::newRow("edit to a value held") << numbers << ValueChanges{{"edit", 2, "7"}} << true;
    QTest::newRow("edit to a value between two ranks") << numbers << ValueChanges{{"edit", 0, "8"}} << true;
    QTest::newRow("edit to a new largest and smallest")
        << numbers << ValueChanges{{"edit", 1, "100"}, {"edit", 3, "-50"}} << true;
    QTest::newRow("edit of the only line of its rank") << numbers << ValueChanges{{"edit", 5, "9"}} << true;
    QTest::newRow("edit to no value") << numbers << ValueChanges{{"edit", 2, std::nullopt}} << true;
    QTest::newRow("equal number written otherwise") << numbers << ValueChanges{{"edit", 1, "7.0"}} << true;
    QTest::newRow("text into a number column") << numbers << ValueChanges{{"edit", 0, "seven"}} << false;
    QTest::newRow("text edits") << words << ValueChanges{{"edit", 0, "banana"}, {"edit", 4, "zebra"}} << true;
    QTest::newRow("number into a text column") << words << ValueChanges{{"edit", 3, "42"}} << true;
    QTest::newRow("insert first, middle, last")
        << numbers << ValueChanges{{"insert", 0, "3"}, {"insert", 4, "7"}, {"insert", 8, "11"}} << true;
    QTest::newRow("insert without a value") << words << ValueChanges{{"insert", 2, std::nullopt}} << true;
    QTest::newRow("delete then edit")
        << numbers << ValueChanges{{"delete", 0, {}}, {"delete", 3, {}}, {"edit", 0, "1"}} << true;
    QTest::newRow("every line replaced")
        << words << ValueChanges{{"edit", 0, "e"}, {"edit", 1, "d"}, {"edit", 2, "c"}, {"edit", 3, "b"}, {"edit", 4, "a"}}
        << true;
    QTest::newRow("into an empty column") << Values{std::nullopt, std::nullopt} << ValueChanges{{"edit", 1, "5"}} << true;
}

void TestSortKeys::changed_lines_keep_the_order()
{
    QFETCH(Values, values);
    QFETCH(ValueChanges, changes);
    QFETCH(bool, follows);
    SortKeys keys = keys_of(values);
    const LineValue value_of_line = [&](std::int64_t line) { return values[static_cast<std::size_t>(line)]; };
    bool followed = true;
    for (const ValueChange& change : changes) {
        if (change.kind == "edit") {
            values[static_cast<std::size_t>(change.line)] = change.value;
            followed = followed && update_sort_key(keys, change.line, change.value, value_of_line);
        } else if (change.kind == "insert") {
            values.insert(values.begin() + change.line, change.value);
            followed = followed && insert_sort_key(keys, change.line, change.value, value_of_line);
        } else {
            values.erase(values.begin() + change.line);
            erase_sort_keys(keys, {change.line});
        }
    }
    QCOMPARE(followed, follows);
    if (!follows) {
        return;
    }
    QCOMPARE(keys.keys.size(), values.size());
    for (const SortDirection direction : {SortDirection::Ascending, SortDirection::Descending}) {
        // As fresh keys of the values order the lines.
        QCOMPARE(keys.kind, keys_of(values).kind);
        const std::vector<std::uint32_t> kept = sort_lines(keys.keys, all_lines(values.size()), direction);
        QCOMPARE(kept, sort_lines(keys_of(values).keys, all_lines(values.size()), direction));
        QCOMPARE(kept, reference_order(values, all_lines(values.size()), direction));
    }
}

QTEST_GUILESS_MAIN(TestSortKeys)
#include "tst_sort_keys.moc"
