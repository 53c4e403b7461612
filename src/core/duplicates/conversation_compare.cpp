#include "duplicates/conversation_compare.h"

#include "json/json_reader.h"
#include "validation/conversation_hash.h"

#include <limits>
#include <optional>

namespace kestrune {

namespace {

// The key of a parsed line, whole; empty when it has no messages.
std::string whole_key(const json::Value& value)
{
    std::string key;
    bool kept = false;
    if (conversation_key(value, key, std::numeric_limits<std::size_t>::max(), kept) == 0 || !kept) {
        key.clear();
    }
    return key;
}

}  // namespace

std::string conversation_key_of_text(std::string_view text)
{
    const std::optional<json::Value> value = json::try_parse(text);
    return value ? whole_key(*value) : std::string();
}

bool lines_hold_same_conversation(std::string_view first, std::string_view second)
{
    const std::optional<json::Value> a = json::try_parse(first);
    const std::optional<json::Value> b = a ? json::try_parse(second) : std::nullopt;
    if (!a || !b) {
        return false;
    }
    const std::string key_a = whole_key(*a);
    const std::string key_b = whole_key(*b);
    if (key_a.empty() || key_b.empty()) {
        return false;
    }
    // As DuplicateFinder::same: equal keys are the same conversation; unequal keys of
    // equal hashes are settled by comparing the values as conversations.
    return key_a == key_b || same_conversation(*a, *b);
}

}  // namespace kestrune
