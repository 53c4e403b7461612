/*
 * Holds one failure set per validator id in a vector, in the order the ids were added, and finds
 * an id by walking it. Ids stay unique because each addition looks for the id first. Questions
 * about lines visit the sets that selected() lets through, while the shift methods renumber every
 * set alike so that all keep matching the file's lines.
 */
#include "validation_registry.h"

#include <algorithm>

namespace kestrune {

// The pointer is good only until an entry is added or removed, since the vector may then move its
// entries. The methods below therefore register first and look up afterwards.
FailureSet* ValidationRegistry::find(std::string_view validator_id)
{
    for (auto& [id, set] : _failure_sets) {
        if (id == validator_id) {
            return &set;
        }
    }
    return nullptr;
}

const FailureSet* ValidationRegistry::find(std::string_view validator_id) const
{
    // Casting const away is sound here because the other overload changes nothing and the result
    // is const again.
    return const_cast<ValidationRegistry*>(this)->find(validator_id);
}

bool ValidationRegistry::selected(const std::string& id, const std::optional<std::vector<std::string>>& enabled_vids)
{
    return !enabled_vids || std::find(enabled_vids->begin(), enabled_vids->end(), id) != enabled_vids->end();
}

void ValidationRegistry::register_validator(const std::string& validator_id)
{
    if (!find(validator_id)) {
        _failure_sets.emplace_back(validator_id, FailureSet{});
    }
}

void ValidationRegistry::add_failure(const std::string& validator_id, std::int64_t line_index)
{
    // Registering first means the lookup below cannot return null. A negative line still registers
    // the id but adds no member.
    register_validator(validator_id);
    find(validator_id)->insert(line_index);
}

void ValidationRegistry::add_failures(const std::string& validator_id, const std::vector<std::int64_t>& line_indices)
{
    register_validator(validator_id);
    FailureSet* set = find(validator_id);
    if (!line_indices.empty()) {
        // reserve_lines() takes a count, hence the + 1: a highest line of 130 needs 131 lines, or
        // 3 words. An empty list is skipped because max_element would return end().
        set->reserve_lines(*std::max_element(line_indices.begin(), line_indices.end()) + 1);
    }
    set->insert(line_indices.begin(), line_indices.end());
}

void ValidationRegistry::add_failures(const std::string& validator_id, FailureSet&& lines)
{
    register_validator(validator_id);
    FailureSet* set = find(validator_id);
    if (set->empty()) {
        *set = std::move(lines);
        // Moving empties the word vector but leaves the old number in _size, a plain integer.
        // Clearing makes the caller's set consistent again.
        lines.clear();
        return;
    }
    set->insert(lines.begin(), lines.end());
}

void ValidationRegistry::remove_failure(const std::string& validator_id, std::int64_t line_index)
{
    // An unknown id is not registered here, as that would make the validator look as if it had
    // run.
    if (FailureSet* set = find(validator_id)) {
        set->erase(line_index);
    }
}

void ValidationRegistry::remove_validator(const std::string& validator_id)
{
    std::erase_if(_failure_sets, [&](const auto& entry) { return entry.first == validator_id; });
}

bool ValidationRegistry::has_failures(std::int64_t line_index,
                                      const std::optional<std::vector<std::string>>& enabled_vids) const
{
    for (const auto& [id, set] : _failure_sets) {
        if (selected(id, enabled_vids) && set.count(line_index)) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> ValidationRegistry::get_failing_validators(
    std::int64_t line_index, const std::optional<std::vector<std::string>>& enabled_vids) const
{
    std::vector<std::string> ids;
    for (const auto& [id, set] : _failure_sets) {
        if (selected(id, enabled_vids) && set.count(line_index)) {
            ids.push_back(id);
        }
    }
    return ids;
}

FailureSet ValidationRegistry::get_all_failing_indices(const std::optional<std::vector<std::string>>& enabled_vids) const
{
    // A union: a line that fails two validators is in the result once.
    FailureSet all;
    for (const auto& [id, set] : _failure_sets) {
        if (selected(id, enabled_vids)) {
            all.insert(set.begin(), set.end());
        }
    }
    return all;
}

const FailureSet& ValidationRegistry::get_failure_set(std::string_view validator_id) const
{
    // Shared by all calls, so that a reference can be returned for an absent id too.
    static const FailureSet empty;
    const FailureSet* set = find(validator_id);
    return set ? *set : empty;
}

bool ValidationRegistry::has_validator(std::string_view validator_id) const
{
    return find(validator_id) != nullptr;
}

std::vector<std::string> ValidationRegistry::validator_ids() const
{
    std::vector<std::string> ids;
    for (const auto& entry : _failure_sets) {
        ids.push_back(entry.first);
    }
    return ids;
}

void ValidationRegistry::clear()
{
    _failure_sets.clear();
}

void ValidationRegistry::shift_after_deletion(std::int64_t deleted_index)
{
    for (auto& entry : _failure_sets) {
        entry.second.remove_line_and_shift(deleted_index);
    }
}

void ValidationRegistry::shift_after_insertion(std::int64_t inserted_index)
{
    // The new line starts out failing nothing, in every set.
    for (auto& entry : _failure_sets) {
        entry.second.open_line_and_shift(inserted_index);
    }
}

RegistryDict ValidationRegistry::to_dict() const
{
    return _failure_sets;
}

ValidationRegistry ValidationRegistry::from_dict(const RegistryDict& data)
{
    ValidationRegistry registry;
    for (const auto& [id, set] : data) {
        registry.register_validator(id);
        // An id repeated in `data` is merged: {1} and then {2} under one id end as a single entry
        // {1, 2}.
        registry.find(id)->insert(set.begin(), set.end());
    }
    return registry;
}

ValidationRegistry ValidationRegistry::from_dict(RegistryDict&& data)
{
    ValidationRegistry registry;
    for (auto& [id, set] : data) {
        // Repeated ids are merged as in the copying overload; only the first set of an id can be
        // moved in whole.
        if (FailureSet* existing = registry.find(id)) {
            existing->insert(set.begin(), set.end());
        } else {
            registry._failure_sets.emplace_back(id, std::move(set));
        }
    }
    return registry;
}

}  // namespace kestrune
