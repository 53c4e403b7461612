#pragma once

// Whether a cached scan result (a FileCache kept in memory, or the index record of a
// disk cache) holds everything the current settings need. A path list that was never
// collected, a validator that never ran, or data marked stale makes it incomplete; an
// empty list counts as collected.

#include "cache/cache_value.h"

#include <string>
#include <vector>

namespace kestrune {

class FileCache;

struct ScanResultFacts {
    bool has_root_metadata_paths = false;
    bool has_root_props_paths = false;
    bool root_metadata_invalidated = false;
    bool has_msg1json_metadata_paths = false;
    bool msg1json_metadata_invalidated = false;
    std::vector<std::string> registered_validator_ids;
    std::vector<std::string> invalidated_validator_ids;
};

ScanResultFacts scan_result_facts(const FileCache& file_cache);
// From the "file_cache" record of a disk cache bundle.
ScanResultFacts scan_result_facts(const CacheValue& record);

// `enabled_validator_ids`: the validators that run (the JSON syntax one always does).
bool is_scan_result_complete(const ScanResultFacts& facts, bool root_metadata_enabled, bool msg1json_metadata_enabled,
                             const std::vector<std::string>& enabled_validator_ids);

}  // namespace kestrune
