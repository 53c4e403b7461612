/*
 * Reduces two forms of a scan result, the cache in memory and the record read from disk, to the
 * same plain facts, so that one rule can judge both. Each scan_result_facts() overload fills a
 * ScanResultFacts, and is_scan_result_complete() compares it with the enabled settings. A new
 * requirement therefore needs a field, a line in both overloads and a test in the rule.
 */
#include "shell/scan_completeness.h"

#include "files/file_cache.h"

#include <algorithm>

namespace kestrune {

namespace {

bool contains(const std::vector<std::string>& list, const std::string& value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

// A missing entry and one of another type both count as not collected, while an empty list passes.
bool is_list(const CacheValue* value)
{
    return value != nullptr && value->is_list();
}

// A missing or non-boolean entry reads as false, so a record without an invalidated flag counts as
// not stale.
bool flag(const CacheValue* value)
{
    return value != nullptr && value->is_bool() && value->as_bool();
}

}  // namespace

ScanResultFacts scan_result_facts(const FileCache& file_cache)
{
    ScanResultFacts facts;
    facts.has_root_metadata_paths = file_cache.root_metadata_paths.has_value();
    facts.has_root_props_paths = file_cache.root_props_paths.has_value();
    facts.root_metadata_invalidated = file_cache.root_metadata_invalidated;
    facts.has_msg1json_metadata_paths = file_cache.msg1json_metadata_paths.has_value();
    facts.msg1json_metadata_invalidated = file_cache.msg1json_metadata_invalidated;
    facts.registered_validator_ids = file_cache.validation_registry.validator_ids();
    facts.invalidated_validator_ids = file_cache.invalidated_validator_ids;
    return facts;
}

ScanResultFacts scan_result_facts(const CacheValue& record)
{
    ScanResultFacts facts;
    facts.has_root_metadata_paths = is_list(record.find("root_metadata_paths"));
    facts.has_root_props_paths = is_list(record.find("root_props_paths"));
    facts.root_metadata_invalidated = flag(record.find("root_metadata_invalidated"));
    facts.has_msg1json_metadata_paths = is_list(record.find("msg1json_metadata_paths"));
    facts.msg1json_metadata_invalidated = flag(record.find("msg1json_metadata_invalidated"));
    if (const CacheValue* registry = record.find("validation_registry"); registry != nullptr && registry->is_map()) {
        // Only the ids matter here: a validator that ran and found no failures still has its key
        // and counts as registered.
        for (const auto& [id, failures] : registry->as_map()) {
            facts.registered_validator_ids.push_back(id);
        }
    }
    facts.invalidated_validator_ids =
        cache_string_list(record.find("invalidated_validator_ids")).value_or(std::vector<std::string>{});
    return facts;
}

// Data for a switched-off source is not looked at, so its absence or staleness does not matter.
// For example, with validators "a" and "b" enabled but only "a" registered, the result is
// incomplete; with only "a" enabled it passes, unless "a" is also listed as invalidated.
bool is_scan_result_complete(const ScanResultFacts& facts, bool root_metadata_enabled, bool msg1json_metadata_enabled,
                             const std::vector<std::string>& enabled_validator_ids)
{
    if (root_metadata_enabled &&
        (!facts.has_root_metadata_paths || !facts.has_root_props_paths || facts.root_metadata_invalidated)) {
        return false;
    }
    if (msg1json_metadata_enabled && (!facts.has_msg1json_metadata_paths || facts.msg1json_metadata_invalidated)) {
        return false;
    }
    for (const std::string& id : enabled_validator_ids) {
        if (!contains(facts.registered_validator_ids, id) || contains(facts.invalidated_validator_ids, id)) {
            return false;
        }
    }
    return true;
}

}  // namespace kestrune
