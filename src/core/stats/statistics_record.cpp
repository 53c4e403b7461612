// The exact, lossless form of the statistics kept in the disk cache: every count map
// as [value, count] pairs.

#include "stats/dataset_statistics.h"

#include <stdexcept>

namespace kestrune::stats {

namespace {

// from_record turns away any other number, so a change of layout needs a new one here; otherwise
// older records would be read by the new rules.
constexpr std::int64_t kRecordVersion = 1;

// The total count and the sum are not written, because counts_from rebuilds both while adding the
// pairs back.
json::Value counts_json(const ValueCounts& counts)
{
    json::Value out = json::Value::array();
    for (const auto& [value, times] : counts.values()) {
        json::Value pair = json::Value::array();
        pair.as_array().emplace_back(value);
        pair.as_array().emplace_back(times);
        out.as_array().push_back(std::move(pair));
    }
    return out;
}

// Used for maps keyed by text or by double. As an array element a key keeps its JSON type, where
// an object's member names would force turn values into text.
template <typename Key>
json::Value map_json(const std::map<Key, std::uint64_t>& counts)
{
    json::Value out = json::Value::array();
    for (const auto& [key, times] : counts) {
        json::Value pair = json::Value::array();
        pair.as_array().emplace_back(key);
        pair.as_array().emplace_back(times);
        out.as_array().push_back(std::move(pair));
    }
    return out;
}

// Takes the pointer that find returns, so an absent member, a non-integer and a negative number
// all end in the same exception, which from_record turns into an empty result.
std::uint64_t count_of(const json::Value* value)
{
    if (value == nullptr || !value->is_integer() || value->as_integer() < 0) {
        throw std::invalid_argument("count");
    }
    return static_cast<std::uint64_t>(value->as_integer());
}

// For required members that are not plain counts; those go straight from find to count_of, which
// makes the same check for absence.
const json::Value& member(const json::Value& object, std::string_view key)
{
    const json::Value* found = object.find(key);
    if (found == nullptr) {
        throw std::invalid_argument("member");
    }
    return *found;
}

// Calls `pair` with each [key, count] of an array of pairs.
template <typename F>
void for_each_pair(const json::Value& list, F pair)
{
    // The shape and the count are checked here, but the key is passed on as it is, since its type
    // depends on the map: a whole number, a turn value or a text.
    if (!list.is_array()) {
        throw std::invalid_argument("pairs");
    }
    for (const json::Value& item : list.as_array()) {
        if (!item.is_array() || item.as_array().size() != 2) {
            throw std::invalid_argument("pair");
        }
        pair(item.as_array()[0], count_of(&item.as_array()[1]));
    }
}

// Goes through add, so a pair with count 0 leaves no entry and repeated values accumulate: [[5,
// 2], [5, 1]] becomes 5 counted three times, with a sum of 15.
ValueCounts counts_from(const json::Value& list)
{
    ValueCounts counts;
    for_each_pair(list, [&](const json::Value& key, std::uint64_t times) { counts.add(count_of(&key), times); });
    return counts;
}

// A key or name of another JSON type fails the whole record instead of being converted.
const std::string& text_of(const json::Value& value)
{
    if (!value.is_string()) {
        throw std::invalid_argument("text");
    }
    return value.as_string();
}

}  // namespace

// The keys must agree with those in from_record: one written but not read is silently dropped, and
// one read but not written makes each new record unreadable. failing_lines is left out, so
// restored statistics do not carry it.
json::Value DatasetStatistics::record() const
{
    json::Object out;
    out.set("version", kRecordVersion);
    out.set("encoding", encoding);
    out.set("lines", lines);
    out.set("conversations", conversations);
    out.set("messages", messages);
    out.set("tokens", tokens);
    out.set("assistant_tokens", assistant_tokens);
    out.set("turns", map_json(conversations_by_turns));
    out.set("messages_per_conversation", counts_json(conversations_by_messages));
    out.set("conversation_tokens", counts_json(conversation_tokens));
    json::Object per_category;
    // Keyed by category name and not by position, so reordering the categories keeps stored
    // records readable, while renaming one makes from_record return nothing for them.
    for (std::size_t i = 0; i < message_tokens.size(); ++i) {
        per_category.set(kRoleCategoryNames[i], counts_json(message_tokens[i]));
    }
    out.set("message_tokens", std::move(per_category));
    out.set("speakers", map_json(speakers));
    json::Value columns = json::Value::array();
    for (const auto& [column, spread] : metadata) {
        json::Object item;
        item.set("column", column);
        item.set("cells", spread.cells);
        item.set("numbers", spread.numbers);
        item.set("negative", spread.negative_numbers);
        item.set("parts", counts_json(spread.number_parts));
        // Null and an empty array mean different things: null says the column had too many
        // distinct values, an empty array that no value is listed.
        item.set("values", spread.too_many_values ? json::Value() : map_json(spread.values));
        columns.as_array().emplace_back(std::move(item));
    }
    out.set("metadata", std::move(columns));
    return json::Value(std::move(out));
}

// Gives complete statistics or nothing: the fields fill a local object, and an invalid_argument
// from any helper abandons it. Other exception types pass through to the caller.
std::optional<DatasetStatistics> DatasetStatistics::from_record(const json::Value& record)
{
    try {
        // The version is checked before any other member, so a record of another layout is
        // dismissed without its fields being interpreted. A missing version throws and ends the
        // same way.
        if (!record.is_object() || count_of(record.find("version")) != kRecordVersion) {
            return std::nullopt;
        }
        DatasetStatistics out;
        out.encoding = text_of(member(record, "encoding"));
        out.lines = count_of(record.find("lines"));
        out.conversations = count_of(record.find("conversations"));
        out.messages = count_of(record.find("messages"));
        out.tokens = count_of(record.find("tokens"));
        out.assistant_tokens = count_of(record.find("assistant_tokens"));
        // Any JSON number will do as a key, because turn values may be fractional. A repeated key
        // overwrites the earlier count here, whereas counts_from adds them up.
        for_each_pair(member(record, "turns"), [&](const json::Value& key, std::uint64_t times) {
            if (!key.is_number()) {
                throw std::invalid_argument("turns");
            }
            out.conversations_by_turns[key.as_double()] = times;
        });
        out.conversations_by_messages = counts_from(member(record, "messages_per_conversation"));
        out.conversation_tokens = counts_from(member(record, "conversation_tokens"));
        const json::Value& per_category = member(record, "message_tokens");
        // Every category has to be present, including one without messages, which record() writes
        // as an empty array.
        for (std::size_t i = 0; i < out.message_tokens.size(); ++i) {
            out.message_tokens[i] = counts_from(member(per_category, kRoleCategoryNames[i]));
        }
        for_each_pair(member(record, "speakers"),
                      [&](const json::Value& key, std::uint64_t times) { out.speakers[text_of(key)] = times; });
        const json::Value& columns = member(record, "metadata");
        // The columns are objects and not pairs, so for_each_pair cannot check this list.
        if (!columns.is_array()) {
            return std::nullopt;
        }
        for (const json::Value& item : columns.as_array()) {
            ColumnStatistics spread;
            spread.cells = count_of(item.find("cells"));
            spread.numbers = count_of(item.find("numbers"));
            spread.negative_numbers = count_of(item.find("negative"));
            spread.number_parts = counts_from(member(item, "parts"));
            const json::Value& values = member(item, "values");
            // The flag has no key of its own and is read from the null. member() rejects an absent
            // "values", so a damaged item is not mistaken for a column with too many.
            spread.too_many_values = values.is_null();
            if (!spread.too_many_values) {
                for_each_pair(values,
                              [&](const json::Value& key, std::uint64_t times) { spread.values[text_of(key)] = times; });
            }
            out.metadata[text_of(member(item, "column"))] = std::move(spread);
        }
        return out;
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
}

}  // namespace kestrune::stats
