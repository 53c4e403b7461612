/*
 * Hashes a parsed line's messages and decides exactly whether two lines hold the same
 * conversation. Hashing goes through a JsonView and the shared hash_messages template, while
 * comparison walks the JSON values directly. Both must weigh the same entries, or equal
 * conversations could hash differently.
 */
#include "validation/conversation_hash.h"

#include "model/conversation_model_layout.h"
#include "model/conversation_model_sharegpt.h"
#include "validation/conversation_hash_view.h"
#include "validation/json_view.h"

#include <string_view>
#include <vector>

namespace kestrune {

using json::Value;

namespace {

using conversation_hashing::kCompared;

bool same_entry(const Value& a, const Value& b, std::string_view key)
{
    const Value* x = a.find(key);
    const Value* y = b.find(key);
    // An absent entry differs from an explicit null, as in the key; the first test also ensures y
    // is non-null before *y.
    return (x == nullptr) == (y == nullptr) && (x == nullptr || *x == *y);
}

}  // namespace

std::uint64_t conversation_hash(const json::Value& line)
{
    // Scratch arguments: with a limit of 0, only the hash matters here.
    std::string key;
    bool kept = false;
    return conversation_key(line, key, 0, kept);
}

std::uint64_t conversation_key(const json::Value& line, std::string& key, std::size_t keep_limit, bool& kept)
{
    chat_check::MessageList<JsonView> list;
    chat_check::read_message_list(JsonView(line), list);
    return conversation_hashing::hash_messages(list, key, keep_limit, kept);
}

bool same_conversation(const json::Value& a, const json::Value& b)
{
    const Value x = extract_messages_list(a);
    const Value y = extract_messages_list(b);
    if (!x.is_array() || !y.is_array() || x.as_array().empty()) {
        return false;
    }
    // These point into x and y, which must outlive them.
    std::vector<const Value*> left;
    std::vector<const Value*> right;
    for (const Value& m : x.as_array()) {
        if (m.is_object()) {
            left.push_back(&m);
        }
    }
    for (const Value& m : y.as_array()) {
        if (m.is_object()) {
            right.push_back(&m);
        }
    }
    // Non-objects were skipped, so [1, m] matches [m], but two lists without objects never match.
    if (left.size() != right.size() || left.empty()) {
        return false;
    }
    for (std::size_t i = 0; i < left.size(); ++i) {
        const Value& p = *left[i];
        const Value& q = *right[i];
        if (message_role_key(p) != message_role_key(q) || !same_entry(p, q, message_role_key(p))
            || !same_entry(p, q, message_content_key(p))) {
            return false;
        }
        for (std::string_view key : kCompared) {
            if (!same_entry(p, q, key)) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace kestrune
