/*
 * Saves a dataset's statistics as one JSON object with a kind, a key and the record, and returns
 * them only while the key still matches. A caller builds the key from the open dataset, then
 * passes it to the writer or the reader. Both turn it into JSON with the same helper, so a field
 * added there takes part in the comparison at once. The reader gives no reason for a failure: a
 * missing, damaged or outdated file yields nothing, and the statistics have to be counted again.
 */
#include "cache/statistics_cache_file.h"

#include "files/file_cache.h"
#include "files/platform_utils.h"
#include "json/json_reader.h"
#include "json/json_writer.h"
#include "writing/atomic_file_writer.h"

#include <fstream>
#include <sstream>

namespace kestrune {

namespace {

constexpr char kKind[] = "kestrune-statistics";

// A field of StatisticsCacheKey that is left out here is neither stored nor compared, and a change
// in it would go unnoticed.
json::Value key_json(const StatisticsCacheKey& key)
{
    json::Object out;
    out.set("file_size", key.file_size);
    out.set("file_mtime", key.file_mtime);
    out.set("line_count", key.line_count);
    out.set("encoding", key.encoding);
    out.set("reading", key.reading);
    return json::Value(std::move(out));
}

}  // namespace

std::optional<StatisticsCacheKey> statistics_cache_key(const FileCache& cache, const std::string& encoding)
{
    // Asks for the size and modification time at the time of the call, while the line count below
    // comes from the open cache.
    const std::optional<FileIdentity> identity = get_file_identity(cache.filepath());
    if (!identity) {
        return std::nullopt;
    }
    json::Object reading;
    // The settings are flattened into one compact text and later compared as text, so a renamed
    // role or a changed turn value is enough to make old statistics unusable.
    for (const auto& [category, names] : cache.role_config().to_dict()) {
        reading.set(category, names);
    }
    reading.set("initial_incomplete_turn", cache.initial_incomplete_turn_count_value());
    reading.set("final_unfinished_turn", cache.final_unfinished_turn_count_value());
    return StatisticsCacheKey{identity->size, identity->mtime, static_cast<std::uint64_t>(cache.line_count()), encoding,
                              json::to_compact(json::Value(std::move(reading)))};
}

bool write_statistics_cache_file(const std::string& path, const StatisticsCacheKey& key,
                                 const stats::DatasetStatistics& statistics, std::string& error)
{
    json::Object out;
    out.set("kind", kKind);
    out.set("key", key_json(key));
    out.set("statistics", statistics.record());
    AtomicFileWriter writer(path, AtomicFileWriter::Durability::Relaxed);
    if (!writer.open() || !writer.write(json::to_compact(json::Value(std::move(out)))) || !writer.commit()) {
        error = writer.error();
        return false;
    }
    return true;
}

std::optional<stats::DatasetStatistics> read_statistics_cache_file(const std::string& path,
                                                                   const StatisticsCacheKey& key)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    // Parsing needs the whole text, so a file cut off in the middle of the object fails here.
    const std::optional<json::Value> parsed = json::try_parse(text.str());
    if (!parsed || !parsed->is_object()) {
        return std::nullopt;
    }
    const json::Value* kind = parsed->find("kind");
    const json::Value* stored_key = parsed->find("key");
    const json::Value* record = parsed->find("statistics");
    // The null tests come first, since a lookup that finds nothing gives a null pointer and the
    // later tests follow it.
    if (kind == nullptr || !kind->is_string() || kind->as_string() != kKind || stored_key == nullptr
        || record == nullptr || !(*stored_key == key_json(key))) {
        return std::nullopt;
    }
    std::optional<stats::DatasetStatistics> statistics = stats::DatasetStatistics::from_record(*record);
    // The encoding is held in the record as well as in the key, and the two must agree. A record
    // that could not be rebuilt skips this test and is returned as nothing.
    if (statistics && statistics->encoding != key.encoding) {
        return std::nullopt;
    }
    return statistics;
}

}  // namespace kestrune
