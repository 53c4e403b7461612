/*
 * Maps the role names found in messages to categories such as system, user and assistant. The
 * ordered mappings are the source data, and a lower-cased reverse map derived from them answers
 * the category lookups, so the reverse map must be rebuilt after any change to the mappings.
 * Construction applies the role lists first and rebuilds once at the end. Copies and moves carry
 * both containers along but draw a fresh state number from a shared atomic counter.
 */
#include "model/conversation_model_roles.h"

#include "json/utf8.h"

#include <algorithm>
#include <atomic>

namespace kestrune {

// Must stay above DEFAULT_ROLE_CONFIG: objects in one source file are initialized in order of
// definition, and that configuration copies these mappings.
const RoleMappings DEFAULT_ROLE_MAPPINGS = {
    {"system", {"system", "developer"}},
    {"assistant", {"assistant", "model", "gpt", "bot"}},
    {"user", {"user"}},
};

const RoleConfig DEFAULT_ROLE_CONFIG{};

std::optional<std::string_view> RoleValue::text() const noexcept
{
    // A null pointer means the role was built from plain text rather than from a JSON value.
    if (value_ == nullptr) {
        return text_;
    }
    if (value_->is_string()) {
        return std::string_view(value_->as_string());
    }
    return std::nullopt;
}

RoleConfig::RoleConfig(std::optional<RoleMappings> mappings,
                       std::optional<std::vector<std::string>> system_roles,
                       std::optional<std::vector<std::string>> user_roles,
                       std::optional<std::vector<std::string>> assistant_roles)
    : _mappings(mappings ? std::move(*mappings) : DEFAULT_ROLE_MAPPINGS)
{
    if (system_roles) {
        set_category("system", std::move(*system_roles));
    }
    if (user_roles) {
        set_category("user", std::move(*user_roles));
    }
    if (assistant_roles) {
        set_category("assistant", std::move(*assistant_roles));
    }
    rebuild_reverse();
}

// _state is left out of the initializer list so that its default initializer draws a new number
// instead of copying the other's.
RoleConfig::RoleConfig(const RoleConfig& other) : _mappings(other._mappings), _reverse(other._reverse) {}

RoleConfig::RoleConfig(RoleConfig&& other) noexcept
    : _mappings(std::move(other._mappings)), _reverse(std::move(other._reverse))
{
    // The move changed the source's contents, so its old number may no longer stand for them.
    other._state = next_state();
}

RoleConfig& RoleConfig::operator=(const RoleConfig& other)
{
    // Self-assignment changes nothing, so the state number is kept as well.
    if (this != &other) {
        _mappings = other._mappings;
        _reverse = other._reverse;
        _state = next_state();
    }
    return *this;
}

RoleConfig& RoleConfig::operator=(RoleConfig&& other) noexcept
{
    if (this != &other) {
        _mappings = std::move(other._mappings);
        _reverse = std::move(other._reverse);
        _state = next_state();
        other._state = next_state();
    }
    return *this;
}

std::uint64_t RoleConfig::next_state() noexcept
{
    static std::atomic<std::uint64_t> next{1};
    // Relaxed order is enough because callers need only distinct numbers, not ordering with other
    // memory. Counting starts at 1.
    return next.fetch_add(1, std::memory_order_relaxed);
}

void RoleConfig::set_category(const std::string& category, std::vector<std::string> names)
{
    auto it = std::find_if(_mappings.begin(), _mappings.end(),
                           [&](const auto& entry) { return entry.first == category; });
    if (it != _mappings.end()) {
        it->second = std::move(names);
    } else {
        // A new category goes last, so it wins any name it shares with an earlier one.
        _mappings.emplace_back(category, std::move(names));
    }
}

void RoleConfig::rebuild_reverse()
{
    _reverse.clear();
    // Later categories overwrite earlier ones for a name listed twice.
    for (const auto& [category, names] : _mappings) {
        for (const std::string& name : names) {
            // With system listing "bot" and assistant listing "Bot", both become the key "bot",
            // which ends up as assistant.
            _reverse[utf8::to_lower(name)] = category;
        }
    }
}

// The returned pointer refers into _reverse, so it must not be kept across a rebuild or an
// assignment. Names are not trimmed here: " user" does not match "user".
const std::string* RoleConfig::category_of(RoleValue role) const
{
    const std::optional<std::string_view> text = role.text();
    if (!text || text->empty()) {
        return nullptr;
    }
    auto it = _reverse.find(utf8::to_lower(*text));
    return it == _reverse.end() ? nullptr : &it->second;
}

std::optional<std::string> RoleConfig::normalize(RoleValue raw_role) const
{
    if (const std::string* category = category_of(raw_role)) {
        return *category;
    }
    return std::nullopt;
}

bool RoleConfig::is_system(RoleValue role) const
{
    const std::string* category = category_of(role);
    return category != nullptr && *category == "system";
}

bool RoleConfig::is_user(RoleValue role) const
{
    const std::string* category = category_of(role);
    return category != nullptr && *category == "user";
}

bool RoleConfig::is_assistant(RoleValue role) const
{
    const std::string* category = category_of(role);
    return category != nullptr && *category == "assistant";
}

bool RoleConfig::is_user_or_assistant(RoleValue role) const
{
    const std::string* category = category_of(role);
    return category != nullptr && (*category == "user" || *category == "assistant");
}

std::string RoleConfig::primary_name(std::string_view category) const
{
    for (const auto& [name, names] : _mappings) {
        // The category is compared exactly, including case, unlike role names.
        if (name == category && !names.empty()) {
            return names.front();
        }
    }
    return std::string(category);
}

RoleDict RoleConfig::to_dict() const
{
    RoleDict result;
    result.reserve(_mappings.size());
    for (const auto& [category, names] : _mappings) {
        std::string joined;
        for (const std::string& name : names) {
            // Compares addresses, not text, so a repeated first name still gets its separator:
            // "a", "a" gives "a, a".
            if (&name != &names.front()) {
                joined += ", ";
            }
            joined += name;
        }
        result.emplace_back(category, std::move(joined));
    }
    return result;
}

// For example, "user, ,human" yields the pieces "user", "" and "human", and the names "user" and
// "human". A name that itself contains a comma does not survive to_dict followed by this call, as
// it is split.
RoleConfig RoleConfig::from_dict(const RoleDict& d)
{
    RoleMappings mappings;
    for (const auto& [category, text] : d) {
        std::vector<std::string> names;
        std::string_view rest = text;
        while (true) {
            const std::size_t comma = rest.find(',');
            // Without a comma, find gives npos and substr takes all the remaining text, so the
            // last piece is handled before the loop ends.
            const std::string_view piece = utf8::strip_unicode(rest.substr(0, comma));
            if (!piece.empty()) {
                names.emplace_back(piece);
            }
            if (comma == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(comma + 1);
        }
        // A category given twice keeps its first place and its last names.
        auto it = std::find_if(mappings.begin(), mappings.end(),
                               [&](const auto& entry) { return entry.first == category; });
        if (it == mappings.end()) {
            if (!names.empty()) {
                mappings.emplace_back(category, std::move(names));
            }
        } else if (names.empty()) {
            // A later entry without names removes the category; if it appears again after that, it
            // is added at the end.
            mappings.erase(it);
        } else {
            it->second = std::move(names);
        }
    }
    // The argument is present even when empty, so an empty dictionary gives a configuration
    // without categories, not the defaults.
    return RoleConfig(std::move(mappings));
}

}  // namespace kestrune
