#pragma once

#include "validation/failure_set.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrune {

// Dictionary form: validator id -> failing lines, in the order ids were first added.
using RegistryDict = std::vector<std::pair<std::string, FailureSet>>;

// For each validator that ran on a file, the set of lines that fail it. An id present
// with an empty set ran and found nothing; an absent id has not run.
class ValidationRegistry {
public:
    void register_validator(const std::string& validator_id);
    void add_failure(const std::string& validator_id, std::int64_t line_index);
    // Many lines at once (the scan's lists of failing lines).
    void add_failures(const std::string& validator_id, const std::vector<std::int64_t>& line_indices);
    // The same, taking the set over when the id has no failures yet.
    void add_failures(const std::string& validator_id, FailureSet&& lines);
    void remove_failure(const std::string& validator_id, std::int64_t line_index);
    void remove_validator(const std::string& validator_id);

    // `enabled_vids`, when given, restricts the question to those ids (an empty list
    // selects nothing).
    bool has_failures(std::int64_t line_index,
                      const std::optional<std::vector<std::string>>& enabled_vids = std::nullopt) const;
    std::vector<std::string> get_failing_validators(
        std::int64_t line_index, const std::optional<std::vector<std::string>>& enabled_vids = std::nullopt) const;
    FailureSet get_all_failing_indices(
        const std::optional<std::vector<std::string>>& enabled_vids = std::nullopt) const;

    // The id's set; an empty set (not registered) when the id is absent.
    const FailureSet& get_failure_set(std::string_view validator_id) const;
    bool has_validator(std::string_view validator_id) const;
    std::vector<std::string> validator_ids() const;

    void clear();
    void shift_after_deletion(std::int64_t deleted_index);
    void shift_after_insertion(std::int64_t inserted_index);

    RegistryDict to_dict() const;
    static ValidationRegistry from_dict(const RegistryDict& data);
    // The same, taking the sets over instead of copying them (they can hold millions of lines).
    static ValidationRegistry from_dict(RegistryDict&& data);

private:
    FailureSet* find(std::string_view validator_id);
    const FailureSet* find(std::string_view validator_id) const;
    static bool selected(const std::string& id, const std::optional<std::vector<std::string>>& enabled_vids);

    RegistryDict _failure_sets;
};

}  // namespace kestrune
