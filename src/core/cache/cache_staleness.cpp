/*
 * Applies a set of stale marks to scan results in two places: a FileCache in memory and the
 * "file_cache" record inside each disk cache file. On disk, a bundle is read, marked in place and
 * written back only when the marking reports a change. The paths stored there stay; the flags make
 * FileCache::read_file_cache_into_memory ignore them.
 */
#include "cache/cache_staleness.h"

#include "cache/index_cache_file.h"
#include "files/file_cache.h"
#include "files/platform_utils.h"

#include <algorithm>
#include <filesystem>

namespace kestrune {

namespace {

// The search covers ids as it grows, so repeats within more are added once: {a, b} with {b, c, c}
// becomes {a, b, c} and returns true.
bool add_missing(std::vector<std::string>& ids, const std::vector<std::string>& more)
{
    bool changed = false;
    for (const std::string& id : more) {
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) {
            ids.push_back(id);
            changed = true;
        }
    }
    return changed;
}

bool mark_record(CacheValue& bundle, const StaleMarks& marks)
{
    if (!bundle.is_map()) {
        return false;
    }
    // The pointer leads into the bundle itself, so the edits below are what the caller writes
    // back.
    CacheValue* record = bundle.as_map().find("file_cache");
    if (record == nullptr || !record->is_map() || record->as_map().empty()) {
        return false;
    }
    CacheMap& map = record->as_map();
    bool changed = false;
    if (marks.root_metadata_off) {
        map.set("root_metadata_invalidated", true);
        changed = true;
    }
    if (marks.msg1json_metadata_off) {
        map.set("msg1json_metadata_invalidated", true);
        changed = true;
    }
    // A missing or malformed list counts as empty.
    std::vector<std::string> ids = cache_string_list(map.find("invalidated_validator_ids")).value_or(std::vector<std::string>{});
    if (add_missing(ids, marks.validators_off)) {
        map.set("invalidated_validator_ids", CacheValue::string_list(ids));
        changed = true;
    }
    return changed;
}

bool mark_cache_file(const std::filesystem::path& file, const StaleMarks& marks)
{
    std::string error;
    std::optional<CacheValue> bundle = read_index_cache_file(file.string(), error);
    if (!bundle || !mark_record(*bundle, marks)) {
        return false;
    }
    return write_index_cache_file(file.string(), *bundle, error);
}

}  // namespace

void mark_stale_in_memory(FileCache& cache, const StaleMarks& marks)
{
    if (marks.root_metadata_off) {
        cache.root_metadata_invalidated = true;
        // Empty lists, not absent ones, match what loading an invalidated record gives.
        cache.root_metadata_paths = std::vector<std::string>{};
        cache.root_props_paths = std::vector<std::string>{};
    }
    if (marks.msg1json_metadata_off) {
        cache.msg1json_metadata_invalidated = true;
        cache.msg1json_metadata_paths = std::vector<std::string>{};
    }
    // Only the ids are noted; the failure sets stay in the registry.
    add_missing(cache.invalidated_validator_ids, marks.validators_off);
    if (marks.root_metadata_off || marks.msg1json_metadata_off) {
        // The metadata columns go at once; the index stays.
        cache.apply_scan_results(cache.line_index_snapshot());
    }
}

int mark_stale_in_disk_caches(const StaleMarks& marks)
{
    // With the error code, a folder that cannot be opened gives 0 instead of an exception.
    std::error_code ec;
    std::filesystem::directory_iterator it(get_cache_dir(), ec);
    if (ec) {
        return 0;
    }
    int rewritten = 0;
    for (const std::filesystem::directory_entry& entry : it) {
        if (entry.path().extension() == ".cache" && entry.is_regular_file(ec) && mark_cache_file(entry.path(), marks)) {
            ++rewritten;
        }
    }
    return rewritten;
}

}  // namespace kestrune
