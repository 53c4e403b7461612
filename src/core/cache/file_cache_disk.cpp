// A FileCache as the index record of the disk cache, and back.

#include "compressed/working_copy.h"
#include "files/file_cache.h"
#include "files/platform_utils.h"

#include <filesystem>

namespace kestrune {

namespace {

CacheValue optional_list(const std::optional<std::vector<std::string>>& paths)
{
    return paths ? CacheValue::string_list(*paths) : CacheValue();
}

bool bool_or(const CacheValue* value, bool fallback)
{
    return value != nullptr && value->is_bool() ? value->as_bool() : fallback;
}

double number_or(const CacheValue* value, double fallback)
{
    return value != nullptr && value->is_number() ? value->as_number() : fallback;
}

// A failure set as the list of its lines, or as a bit string when that is the smaller
// (most lines failing, as the duplicates of a file of repeats): reading millions of
// listed lines back took most of the time of reopening such a file.
CacheValue failures_to_cache(const FailureSet& failures)
{
    std::string bits = failures.to_bytes();
    // A listed line takes a byte or more.
    if (bits.size() < failures.size()) {
        return CacheValue(std::move(bits));
    }
    return CacheValue::int_set(std::vector<std::int64_t>(failures.begin(), failures.end()));
}

}  // namespace

CacheValue FileCache::write_memory_cache_to_file()
{
    if (const std::optional<FileIdentity> identity = get_file_identity(filepath())) {
        file_metadata.mtime = identity->mtime;
        file_metadata.size = identity->size;
    }
    CacheMap metadata{
        {"abs_path", file_metadata.abs_path},
        {"filename", file_metadata.filename},
        {"mtime", file_metadata.mtime ? CacheValue(*file_metadata.mtime) : CacheValue()},
        {"size", file_metadata.size ? CacheValue(static_cast<long long>(*file_metadata.size)) : CacheValue()},
    };
    // The offsets point into the working copy as it is now: a copy made again from the
    // same file may lay its lines out otherwise (an edited line keeps the white space it
    // was written with), so the record names the copy it goes with.
    if (is_compressed()) {
        if (const std::optional<FileIdentity> copy = get_file_identity(data_path())) {
            metadata.set(kWorkingCopyMtimeKey, CacheValue(copy->mtime));
            metadata.set(kWorkingCopySizeKey, CacheValue(static_cast<long long>(copy->size)));
        }
    }
    // The sets are read in place: a copy of one can take longer than the scan's own work.
    CacheMap registry;
    for (const std::string& id : validation_registry.validator_ids()) {
        const FailureSet& failures = validation_registry.get_failure_set(id);
        registry.set(id, failures_to_cache(failures));
    }
    return CacheValue(CacheMap{
        {"file_metadata", CacheValue(std::move(metadata))},
        {"_line_offsets", CacheValue(line_index_snapshot())},
        {"root_metadata_paths", optional_list(root_metadata_paths)},
        {"root_props_paths", optional_list(root_props_paths)},
        {"msg1json_metadata_paths", optional_list(msg1json_metadata_paths)},
        {"root_metadata_invalidated", root_metadata_invalidated},
        {"msg1json_metadata_invalidated", msg1json_metadata_invalidated},
        {"invalidated_validator_ids", CacheValue::string_list(invalidated_validator_ids)},
        {"validation_registry", CacheValue(std::move(registry))},
        {"initial_incomplete_turn_count_value", _initial_incomplete_turn_count_value},
        {"final_unfinished_turn_count_value", _final_unfinished_turn_count_value},
        {"token_limit_encoding", token_limit_judged_by.encoding},
        {"token_limit", static_cast<long long>(token_limit_judged_by.limit)},
    });
}

std::shared_ptr<FileCache> FileCache::read_file_cache_into_memory(const std::string& filepath,
                                                                  const CacheValue& cache_data,
                                                                  const CacheSettings& global_settings)
{
    auto cache = std::make_shared<FileCache>(filepath);

    const CacheValue* metadata = cache_data.find("file_metadata");
    if (metadata != nullptr && metadata->is_map() && !metadata->as_map().empty()) {
        const CacheValue* abs_path = metadata->find("abs_path");
        const CacheValue* filename = metadata->find("filename");
        const CacheValue* mtime = metadata->find("mtime");
        const CacheValue* size = metadata->find("size");
        if (abs_path != nullptr && abs_path->is_string()) {
            cache->file_metadata.abs_path = abs_path->as_string();
        }
        if (filename != nullptr && filename->is_string()) {
            cache->file_metadata.filename = filename->as_string();
        }
        if (mtime != nullptr && mtime->is_number()) {
            cache->file_metadata.mtime = mtime->as_number();
        }
        if (size != nullptr && size->is_integer()) {
            cache->file_metadata.size = size->as_integer();
        }
    }

    cache->root_metadata_invalidated = bool_or(cache_data.find("root_metadata_invalidated"), false);
    cache->msg1json_metadata_invalidated = bool_or(cache_data.find("msg1json_metadata_invalidated"), false);
    cache->invalidated_validator_ids =
        cache_string_list(cache_data.find("invalidated_validator_ids")).value_or(std::vector<std::string>{});

    if (global_settings.root_metadata_enabled && !cache->root_metadata_invalidated) {
        cache->root_metadata_paths =
            cache_string_list(cache_data.find("root_metadata_paths")).value_or(std::vector<std::string>{});
        cache->root_props_paths = cache_string_list(cache_data.find("root_props_paths")).value_or(std::vector<std::string>{});
    } else {
        cache->root_metadata_paths = std::vector<std::string>{};
        cache->root_props_paths = std::vector<std::string>{};
    }
    if (global_settings.msg1json_metadata_enabled && !cache->msg1json_metadata_invalidated) {
        cache->msg1json_metadata_paths =
            cache_string_list(cache_data.find("msg1json_metadata_paths")).value_or(std::vector<std::string>{});
    } else {
        cache->msg1json_metadata_paths = std::vector<std::string>{};
    }

    LineIndexSnapshot lines;
    if (const CacheValue* stored = cache_data.find("_line_offsets"); stored != nullptr && stored->is_line_index()) {
        lines = stored->as_line_index();
    }
    // Only lines of the file can fail: a stored number past its end is not trusted (a
    // failure set takes memory in proportion to its highest line).
    const auto line_count = static_cast<std::int64_t>(lines ? lines->size() : 0);
    RegistryDict registry;
    if (const CacheValue* stored = cache_data.find("validation_registry"); stored != nullptr && stored->is_map()) {
        for (const auto& [id, failures] : stored->as_map()) {
            FailureSet set;
            if (failures.is_string()) {
                set = FailureSet::from_bytes(failures.as_string(), line_count);
            } else if (failures.is_int_set()) {
                if (!failures.as_int_set().empty()) {
                    set.reserve_lines(line_count);
                }
                for (std::int64_t line : failures.as_int_set()) {
                    if (line < line_count) {
                        set.insert(line);
                    }
                }
            }
            registry.emplace_back(id, std::move(set));
        }
    }
    cache->validation_registry = ValidationRegistry::from_dict(std::move(registry));

    cache->apply_scan_results(lines);

    cache->_initial_incomplete_turn_count_value = number_or(cache_data.find("initial_incomplete_turn_count_value"), 1.0);
    cache->_final_unfinished_turn_count_value = number_or(cache_data.find("final_unfinished_turn_count_value"), 0.5);
    if (const CacheValue* encoding = cache_data.find("token_limit_encoding"); encoding != nullptr && encoding->is_string()) {
        cache->token_limit_judged_by.encoding = encoding->as_string();
    }
    if (const CacheValue* limit = cache_data.find("token_limit"); limit != nullptr && limit->is_integer()) {
        cache->token_limit_judged_by.limit = limit->as_integer();
    }
    return cache;
}

}  // namespace kestrune
