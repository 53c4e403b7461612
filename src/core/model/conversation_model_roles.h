#pragma once

// Role configuration: which role names of a dataset count as system, user and
// assistant.

#include "json/json_value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kestrune {

// Ordered map from category ("system", "user", "assistant") to its role names.
using RoleMappings = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Dictionary form of a configuration: category to its names joined by ", ".
using RoleDict = std::vector<std::pair<std::string, std::string>>;

// A message's role as given to the lookups: a JSON value (anything but a string has
// no category) or plain text.
class RoleValue {
public:
    RoleValue(const json::Value& value) noexcept : value_(&value) {}
    RoleValue(std::string_view text) noexcept : text_(text) {}
    RoleValue(const std::string& text) noexcept : text_(text) {}
    RoleValue(const char* text) noexcept : text_(text) {}

    // The role text, or nothing when the value is not a string.
    std::optional<std::string_view> text() const noexcept;

private:
    const json::Value* value_ = nullptr;
    std::string_view text_;
};

class RoleConfig {
public:
    // Starts from `mappings` (the defaults when absent); each of the role lists that is
    // given replaces its category's names.
    explicit RoleConfig(std::optional<RoleMappings> mappings = std::nullopt,
                        std::optional<std::vector<std::string>> system_roles = std::nullopt,
                        std::optional<std::vector<std::string>> user_roles = std::nullopt,
                        std::optional<std::vector<std::string>> assistant_roles = std::nullopt);
    // Copies and assignments take a state of their own (see state()); a moved-from
    // configuration too.
    RoleConfig(const RoleConfig& other);
    RoleConfig(RoleConfig&& other) noexcept;
    RoleConfig& operator=(const RoleConfig& other);
    RoleConfig& operator=(RoleConfig&& other) noexcept;
    ~RoleConfig() = default;

    // The category of a role, compared case-insensitively; nothing for an empty role,
    // a non-string role or a role that no category lists.
    std::optional<std::string> normalize(RoleValue raw_role) const;

    bool is_system(RoleValue role) const;
    bool is_user(RoleValue role) const;
    bool is_assistant(RoleValue role) const;
    bool is_user_or_assistant(RoleValue role) const;

    // The first name of a category (the role written into new messages); the category
    // name itself when the category is missing or empty.
    std::string primary_name(std::string_view category) const;

    RoleDict to_dict() const;
    // Splits each category's text on ",", trims the names and drops empty ones; a
    // category left without names is omitted.
    static RoleConfig from_dict(const RoleDict& d);

    RoleMappings mappings() const { return _mappings; }

    friend bool operator==(const RoleConfig& a, const RoleConfig& b) { return a._mappings == b._mappings; }

    // A number no other configuration's state ever had: every construction and
    // assignment takes a new one, so an equal state() means the same, unchanged
    // configuration. Lets a reader of many lines skip comparing the role names of a
    // configuration it has already compared.
    std::uint64_t state() const noexcept { return _state; }

private:
    void set_category(const std::string& category, std::vector<std::string> names);
    void rebuild_reverse();
    const std::string* category_of(RoleValue role) const;

    static std::uint64_t next_state() noexcept;

    RoleMappings _mappings;
    std::unordered_map<std::string, std::string> _reverse;
    std::uint64_t _state = next_state();
};

extern const RoleMappings DEFAULT_ROLE_MAPPINGS;
extern const RoleConfig DEFAULT_ROLE_CONFIG;

}  // namespace kestrune
