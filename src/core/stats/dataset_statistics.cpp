/*
 * Keeps running counts over the lines of a dataset and renders them as JSON. A line's contribution
 * is added to the totals or taken from them, and its metadata cells go on to the spread of their
 * column; results for separate shares of a file are summed by merging. Removal is the reverse of
 * an earlier add, so the same contribution has to be handed back. Failing lines come from the
 * validation registry instead and are replaced as a whole.
 */
#include "stats/dataset_statistics.h"

#include "validation/validation_registry.h"

#include <algorithm>
#include <cmath>

namespace kestrune::stats {

namespace {

// The map hands over its pairs in key order and the stable sort keeps that order among equal
// counts, so a 2, b 2, c 5 comes out as c, a, b.
std::vector<std::pair<std::string, std::uint64_t>> by_count(const std::map<std::string, std::uint64_t>& counts)
{
    std::vector<std::pair<std::string, std::uint64_t>> out(counts.begin(), counts.end());
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return out;
}

// Lowers a key's count by one and erases the entry at zero, so that map sizes and listings cover
// only keys still in use. A key that is not there is ignored.
template <typename Key>
void take(std::map<Key, std::uint64_t>& counts, const Key& key)
{
    const auto it = counts.find(key);
    if (it != counts.end() && --it->second == 0) {
        counts.erase(it);
    }
}

// Shared by token counts and the whole parts of numeric metadata, which gives both the same shape
// in the report.
json::Value distribution_json(const ValueCounts& counts)
{
    json::Object out;
    out.set("count", counts.count());
    out.set("sum", counts.sum());
    out.set("median", counts.median());
    out.set("p95", counts.p95());
    out.set("max", counts.max());
    json::Value bins = json::Value::array();
    for (const HistogramBin& bin : counts.histogram()) {
        json::Object item;
        item.set("bin", bin.bin);
        item.set("from", bin.lower);
        item.set("to", bin.upper);
        item.set("count", bin.count);
        bins.as_array().emplace_back(std::move(item));
    }
    out.set("bins", std::move(bins));
    return json::Value(std::move(out));
}

json::Value per_value_json(const std::vector<std::pair<json::Value, std::uint64_t>>& counts)
{
    json::Value out = json::Value::array();
    for (const auto& [value, count] : counts) {
        json::Object item;
        item.set("value", value);
        item.set("conversations", count);
        out.as_array().emplace_back(std::move(item));
    }
    return out;
}

}  // namespace

std::optional<std::uint64_t> number_part(double number) noexcept
{
    // The test is negated so that NaN, for which the comparison is false, also gets nothing
    // instead of reaching the cast.
    if (!(number >= 0.0)) {
        return std::nullopt;
    }
    // Casting a double beyond the 64-bit range is undefined, so numbers from 1.8e19 up, a little
    // under 2^64, are held at UINT64_MAX. Below that the fraction is dropped: 3.7 gives 3.
    return number >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(std::floor(number));
}

void ColumnStatistics::add(const MetadataCell& cell)
{
    ++cells;
    if (cell.number) {
        ++numbers;
        if (const std::optional<std::uint64_t> part = number_part(*cell.number)) {
            number_parts.add(*part);
        } else {
            ++negative_numbers;
        }
    }
    // Once over the limit the column stays there: its texts are gone, and counting afresh from
    // here would build a partial list that looks complete. The cell and number counts above still
    // go on.
    if (too_many_values) {
        return;
    }
    ++values[cell.text];
    // The 100001st distinct text trips this, and the whole map is emptied with it.
    if (values.size() > kMaxDistinctValues) {
        too_many_values = true;
        values.clear();
    }
}

void ColumnStatistics::remove(const MetadataCell& cell)
{
    if (cells == 0) {
        return;
    }
    --cells;
    if (cell.number && numbers > 0) {
        --numbers;
        if (const std::optional<std::uint64_t> part = number_part(*cell.number)) {
            number_parts.remove(*part);
        } else if (negative_numbers > 0) {
            --negative_numbers;
        }
    }
    // The flag is not cleared here, because with the texts dropped nothing tells how many distinct
    // ones remain.
    if (!too_many_values) {
        take(values, cell.text);
    }
}

void ColumnStatistics::merge(const ColumnStatistics& other)
{
    cells += other.cells;
    numbers += other.numbers;
    negative_numbers += other.negative_numbers;
    number_parts.merge(other.number_parts);
    // One side over the limit decides the result, as its texts are already lost. Otherwise the
    // union is checked anew: two parts of 60000 texts with none in common are each within the
    // limit but make 120000 together.
    too_many_values = too_many_values || other.too_many_values;
    if (!too_many_values) {
        for (const auto& [text, count] : other.values) {
            values[text] += count;
        }
        too_many_values = values.size() > kMaxDistinctValues;
    }
    if (too_many_values) {
        values.clear();
    }
}

std::vector<std::pair<std::string, std::uint64_t>> ColumnStatistics::top_values(std::size_t limit) const
{
    std::vector<std::pair<std::string, std::uint64_t>> out = by_count(values);
    if (out.size() > limit) {
        out.resize(limit);
    }
    return out;
}

void DatasetStatistics::add(const LineContribution& line)
{
    ++lines;
    if (!line.conversation) {
        return;
    }
    ++conversations;
    // The key is a double because turns can count as fractions; remove needs the identical value
    // to find this entry again.
    ++conversations_by_turns[line.turns];
    conversations_by_messages.add(line.messages.size());
    conversation_tokens.add(line.tokens());
    for (const MessageContribution& message : line.messages) {
        ++messages;
        tokens += message.tokens;
        if (message.category == RoleCategory::Assistant) {
            assistant_tokens += message.tokens;
        }
        message_tokens[static_cast<std::size_t>(message.category)].add(message.tokens);
        ++speakers[message.role];
    }
    for (const MetadataCell& cell : line.metadata) {
        metadata[cell.column].add(cell);
    }
}

void DatasetStatistics::remove(const LineContribution& line)
{
    if (lines > 0) {
        --lines;
    }
    if (!line.conversation) {
        return;
    }
    // These unsigned counts are lowered without a check, so the line must be one that was added
    // before, or they wrap around.
    --conversations;
    take(conversations_by_turns, line.turns);
    conversations_by_messages.remove(line.messages.size());
    conversation_tokens.remove(line.tokens());
    for (const MessageContribution& message : line.messages) {
        --messages;
        tokens -= message.tokens;
        if (message.category == RoleCategory::Assistant) {
            assistant_tokens -= message.tokens;
        }
        message_tokens[static_cast<std::size_t>(message.category)].remove(message.tokens);
        take(speakers, message.role);
    }
    for (const MetadataCell& cell : line.metadata) {
        const auto it = metadata.find(cell.column);
        if (it == metadata.end()) {
            continue;
        }
        it->second.remove(cell);
        // Erasing an emptied column drops its too_many_values flag as well, so a column that comes
        // back starts counting texts again.
        if (it->second.cells == 0) {
            metadata.erase(it);
        }
    }
}

// The encoding and the failing lines are not touched: they describe the whole file rather than a
// share of it, and compute_statistics sets the encoding on the sum.
void DatasetStatistics::merge(const DatasetStatistics& other)
{
    lines += other.lines;
    conversations += other.conversations;
    messages += other.messages;
    tokens += other.tokens;
    assistant_tokens += other.assistant_tokens;
    for (const auto& [turns, count] : other.conversations_by_turns) {
        conversations_by_turns[turns] += count;
    }
    conversations_by_messages.merge(other.conversations_by_messages);
    conversation_tokens.merge(other.conversation_tokens);
    for (std::size_t i = 0; i < message_tokens.size(); ++i) {
        message_tokens[i].merge(other.message_tokens[i]);
    }
    for (const auto& [role, count] : other.speakers) {
        speakers[role] += count;
    }
    for (const auto& [column, spread] : other.metadata) {
        metadata[column].merge(spread);
    }
}

void DatasetStatistics::set_failures(const ValidationRegistry& registry)
{
    // Cleared first so that a repeated call replaces the figures. A validator without failures
    // still gets its entry, with 0.
    failing_lines.clear();
    for (const std::string& id : registry.validator_ids()) {
        failing_lines.emplace_back(id, registry.get_failure_set(id).size());
    }
}

std::vector<std::pair<std::string, std::uint64_t>> speakers_by_count(const DatasetStatistics& statistics)
{
    return by_count(statistics.speakers);
}

json::Value DatasetStatistics::report() const
{
    json::Object out;
    out.set("encoding", encoding);
    json::Object totals;
    totals.set("lines", lines);
    totals.set("conversations", conversations);
    totals.set("messages", messages);
    totals.set("tokens", tokens);
    totals.set("assistant_tokens", assistant_tokens);
    out.set("totals", std::move(totals));

    // Copied in map order, so the report lists turns ascending.
    std::vector<std::pair<json::Value, std::uint64_t>> turns(conversations_by_turns.begin(),
                                                             conversations_by_turns.end());
    out.set("turns", per_value_json(turns));
    std::vector<std::pair<json::Value, std::uint64_t>> message_counts;
    for (const auto& [value, count] : conversations_by_messages.values()) {
        message_counts.emplace_back(json::Value(value), count);
    }
    out.set("messages_per_conversation", per_value_json(message_counts));
    out.set("conversation_tokens", distribution_json(conversation_tokens));
    json::Object per_category;
    // The index is the RoleCategory value that add used to pick the element.
    for (std::size_t i = 0; i < message_tokens.size(); ++i) {
        per_category.set(kRoleCategoryNames[i], distribution_json(message_tokens[i]));
    }
    out.set("message_tokens", std::move(per_category));

    json::Value speaker_list = json::Value::array();
    for (const auto& [role, count] : speakers_by_count(*this)) {
        json::Object item;
        item.set("role", role);
        item.set("messages", count);
        speaker_list.as_array().emplace_back(std::move(item));
    }
    out.set("speakers", std::move(speaker_list));

    json::Value failures = json::Value::array();
    for (const auto& [id, count] : failing_lines) {
        json::Object item;
        item.set("validator", id);
        item.set("lines", count);
        failures.as_array().emplace_back(std::move(item));
    }
    out.set("failing_lines", std::move(failures));

    json::Value columns = json::Value::array();
    for (const auto& [column, spread] : metadata) {
        json::Object item;
        item.set("column", column);
        item.set("conversations", spread.cells);
        // Numbers are tested first, so a numeric column with more than 100000 distinct values
        // still gets its distribution. A single cell that is not a number sends the column to the
        // text branches.
        if (spread.is_numeric()) {
            item.set("negative", spread.negative_numbers);
            item.set("numbers", distribution_json(spread.number_parts));
        } else if (spread.too_many_values) {
            // The key stays in the report without a count, since the emptied map would give a
            // misleading 0.
            item.set("distinct_values", json::Value());
        } else {
            item.set("distinct_values", spread.values.size());
            json::Value top = json::Value::array();
            for (const auto& [text, count] : spread.top_values(kTopValues)) {
                json::Object value;
                value.set("value", text);
                value.set("count", count);
                top.as_array().emplace_back(std::move(value));
            }
            item.set("top_values", std::move(top));
        }
        columns.as_array().emplace_back(std::move(item));
    }
    out.set("metadata", std::move(columns));
    return json::Value(std::move(out));
}

}  // namespace kestrune::stats
