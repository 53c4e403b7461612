#include "validation/conversation_hash.h"

#include "model/conversation_model_layout.h"
#include "model/conversation_model_sharegpt.h"

#include <array>
#include <cstring>
#include <string_view>

namespace kestrune {

using json::Value;

namespace {

constexpr std::uint64_t kSeed = 0x9E3779B97F4A7C15ULL;

// The entries of a message that make up its role and texts.
constexpr std::array<std::string_view, 3> kCompared = {"tool_calls", "function_call", "parts"};

std::uint64_t mix(std::uint64_t h, std::uint64_t v)
{
    h ^= v + kSeed + (h << 6) + (h >> 2);
    h *= 0xff51afd7ed558ccdULL;
    return h ^ (h >> 33);
}

std::uint64_t hash_bytes(std::uint64_t h, std::string_view bytes)
{
    // FNV-1a over the bytes, folded into the running hash.
    std::uint64_t f = 0xcbf29ce484222325ULL;
    for (unsigned char c : bytes) {
        f = (f ^ c) * 0x100000001b3ULL;
    }
    return mix(h, f ^ bytes.size());
}

std::uint64_t hash_value(std::uint64_t h, const Value& v)
{
    h = mix(h, static_cast<std::uint64_t>(v.type()) + 1);
    switch (v.type()) {
    case json::Type::String:
        return hash_bytes(h, v.as_string());
    case json::Type::Bool:
        return mix(h, v.as_bool() ? 2 : 1);
    case json::Type::Integer:
        return mix(h, static_cast<std::uint64_t>(v.as_integer()));
    case json::Type::Double: {
        const double d = v.as_double();
        std::uint64_t bits = 0;
        std::memcpy(&bits, &d, sizeof bits);
        return mix(h, bits);
    }
    case json::Type::Array:
        for (const Value& item : v.as_array()) {
            h = hash_value(h, item);
        }
        return mix(h, v.as_array().size());
    case json::Type::Object:
        for (const json::Member& m : v.as_object()) {
            h = hash_bytes(h, m.key);
            h = hash_value(h, m.value);
        }
        return mix(h, v.as_object().size());
    default:
        // Null, and big integers (rare in messages; their type alone goes in).
        return h;
    }
}

const Value* entry(const Value& m, std::string_view key)
{
    return m.find(key);
}

std::uint64_t hash_entry(std::uint64_t h, const Value& m, std::string_view key)
{
    const Value* found = entry(m, key);
    return found != nullptr ? hash_value(hash_bytes(h, key), *found) : mix(h, 0x5A);
}

bool same_entry(const Value& a, const Value& b, std::string_view key)
{
    const Value* x = entry(a, key);
    const Value* y = entry(b, key);
    return (x == nullptr) == (y == nullptr) && (x == nullptr || *x == *y);
}

}  // namespace

std::uint64_t conversation_hash(const json::Value& line)
{
    const Value messages = extract_messages_list(line);
    if (!messages.is_array() || messages.as_array().empty()) {
        return 0;
    }
    std::uint64_t h = kSeed;
    for (const Value& m : messages.as_array()) {
        if (!m.is_object()) {
            continue;
        }
        h = hash_entry(h, m, message_role_key(m));
        h = hash_entry(h, m, message_content_key(m));
        for (std::string_view key : kCompared) {
            h = hash_entry(h, m, key);
        }
    }
    return h == 0 ? 1 : h;
}

bool same_conversation(const json::Value& a, const json::Value& b)
{
    const Value x = extract_messages_list(a);
    const Value y = extract_messages_list(b);
    if (!x.is_array() || !y.is_array() || x.as_array().empty()) {
        return false;
    }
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
