#pragma once

// The conversation hash written once over a read-only view of a parsed line (see
// chat_format_check.h for the view), so that the scan can hash a line straight from the
// SIMD parser's document with the value our own reader's parse gives.
//
// Besides the chat-format reads, a view offers type(), as_bool(), as_integer(),
// as_double(), size() (items of an array or members of an object) and
// for_each_member(f(key, value)).

#include "json/json_value.h"
#include "validation/chat_format_check.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace kestrune::conversation_hashing {

inline constexpr std::uint64_t kSeed = 0x9E3779B97F4A7C15ULL;

// The entries of a message besides its role and content that make up its texts.
inline constexpr std::array<std::string_view, 3> kCompared = {"tool_calls", "function_call", "parts"};

inline std::uint64_t mix(std::uint64_t h, std::uint64_t v)
{
    h ^= v + kSeed + (h << 6) + (h >> 2);
    h *= 0xff51afd7ed558ccdULL;
    return h ^ (h >> 33);
}

inline std::uint64_t hash_bytes(std::uint64_t h, std::string_view bytes)
{
    // Thirty-two bytes a step in four independent lanes: message texts are most of a
    // line, so a byte-at-a-time hash would cost more than parsing the line. Equal hashes
    // are confirmed by comparing the lines, so this need not resist collisions made on
    // purpose.
    constexpr std::uint64_t kMul = 0x9FB21C651E98DF25ULL;
    const auto step = [](std::uint64_t f, const char* p) {
        std::uint64_t w = 0;
        std::memcpy(&w, p, 8);
        f = (f ^ w) * kMul;
        return f ^ (f >> 29);
    };
    std::uint64_t a = 0xcbf29ce484222325ULL ^ bytes.size();
    std::uint64_t b = kSeed;
    std::uint64_t c = ~kSeed;
    std::uint64_t d = 0x243F6A8885A308D3ULL;
    const char* p = bytes.data();
    std::size_t n = bytes.size();
    for (; n >= 32; p += 32, n -= 32) {
        a = step(a, p);
        b = step(b, p + 8);
        c = step(c, p + 16);
        d = step(d, p + 24);
    }
    for (; n >= 8; p += 8, n -= 8) {
        a = step(a, p);
    }
    if (n > 0) {
        char tail[8] = {};
        std::memcpy(tail, p, n);
        a = step(a, tail);
    }
    return mix(mix(mix(mix(h, a), b), c), d);
}

template <typename V>
std::uint64_t hash_value(std::uint64_t h, const V& v)
{
    const json::Type type = v.type();
    h = mix(h, static_cast<std::uint64_t>(type) + 1);
    switch (type) {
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
        v.for_each_item([&](std::size_t, const V& item) { h = hash_value(h, item); });
        return mix(h, v.size());
    case json::Type::Object:
        v.for_each_member([&](std::string_view key, const V& value) {
            h = hash_bytes(h, key);
            h = hash_value(h, value);
        });
        return mix(h, v.size());
    default:
        // Null, and big integers (rare in messages; their type alone goes in).
        return h;
    }
}

template <typename V>
std::uint64_t hash_entry(std::uint64_t h, const V& m, std::string_view key)
{
    const std::optional<V> found = m.find(key);
    return found ? hash_value(hash_bytes(h, key), *found) : mix(h, 0x5A);
}

// The hash of the messages read into `list`; 0 when there are none.
template <typename V>
std::uint64_t hash_messages(const chat_check::MessageList<V>& list)
{
    if (list.items.empty()) {
        return 0;
    }
    std::uint64_t h = kSeed;
    for (const V& m : list.items) {
        if (!m.is_object()) {
            continue;
        }
        const bool sharegpt = chat_check::is_sharegpt(m);
        h = hash_entry(h, m, sharegpt ? SHAREGPT_ROLE_KEY : std::string_view("role"));
        h = hash_entry(h, m, sharegpt ? SHAREGPT_CONTENT_KEY : std::string_view("content"));
        for (std::string_view key : kCompared) {
            h = hash_entry(h, m, key);
        }
    }
    return h == 0 ? 1 : h;
}

}  // namespace kestrune::conversation_hashing
