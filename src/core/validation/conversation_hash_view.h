#pragma once

// The conversation key and hash written once over a read-only view of a parsed line (see
// chat_format_check.h for the view), so that the scan can take them straight from the
// SIMD parser's document with the bytes our own reader's parse gives.
//
// Besides the chat-format reads, a view offers type(), as_bool(), as_integer(),
// as_double(), big_integer_text() and for_each_member(f(key, value)).

#include "json/json_value.h"
#include "validation/chat_format_check.h"
#include "validation/conversation_key.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace kestrune::conversation_hashing {

// The entries of a message besides its role and content that make up its texts.
inline constexpr std::array<std::string_view, 3> kCompared = {"tool_calls", "function_call", "parts"};

// Each value starts with a byte of its kind; arrays and objects end with a 0 byte, which
// no value and no member (its key's length plus one comes first) starts with.
enum Mark : std::uint8_t {
    kEnd = 0,
    kAbsent = 1,
    kString,
    kFalse,
    kTrue,
    kInteger,
    kDouble,
    kNull,
    kBigInteger,
    kArray,
    kObject,
    kMessage,
    kShareGptMessage,
};

template <typename V>
void write_value(ConversationKeyWriter& out, const V& v)
{
    switch (v.type()) {
    case json::Type::String: {
        const std::string_view s = v.as_string();
        out.put(kString);
        out.put_size(s.size());
        out.put(s);
        return;
    }
    case json::Type::Bool:
        out.put(v.as_bool() ? kTrue : kFalse);
        return;
    case json::Type::Integer:
        out.put(kInteger);
        out.put_word(static_cast<std::uint64_t>(v.as_integer()));
        return;
    case json::Type::Double: {
        // The bits: equal keys then mean equal values.
        const double d = v.as_double();
        std::uint64_t bits = 0;
        std::memcpy(&bits, &d, sizeof bits);
        out.put(kDouble);
        out.put_word(bits);
        return;
    }
    case json::Type::BigInteger: {
        const std::string_view digits = v.big_integer_text();
        out.put(kBigInteger);
        out.put_size(digits.size());
        out.put(digits);
        return;
    }
    case json::Type::Array:
        out.put(kArray);
        v.for_each_item([&](std::size_t, const V& item) { write_value(out, item); });
        out.put(kEnd);
        return;
    case json::Type::Object:
        out.put(kObject);
        v.for_each_member([&](std::string_view key, const V& value) {
            out.put_size(key.size() + 1);
            out.put(key);
            write_value(out, value);
        });
        out.put(kEnd);
        return;
    case json::Type::Null:
        out.put(kNull);
        return;
    }
}

template <typename V>
void write_entry(ConversationKeyWriter& out, const std::optional<V>& entry)
{
    if (entry) {
        write_value(out, *entry);
    } else {
        out.put(kAbsent);
    }
}

// The members of a message that its key reads, found in one pass over its members
// (a message's keys are distinct: our reader keeps one value per key, and the fast
// reader gives up lines with repeated keys).
template <typename V>
struct MessageEntries {
    std::optional<V> role, content, parts, from, value;
    std::array<std::optional<V>, kCompared.size()> compared;

    explicit MessageEntries(const V& m)
    {
        m.for_each_member([&](std::string_view key, const V& v) {
            if (key == "role") {
                role = v;
            } else if (key == "content") {
                content = v;
            } else if (key == SHAREGPT_ROLE_KEY) {
                from = v;
            } else if (key == SHAREGPT_CONTENT_KEY) {
                value = v;
            } else if (key == kCompared[0]) {
                compared[0] = v;
            } else if (key == kCompared[1]) {
                compared[1] = v;
            } else if (key == kCompared[2]) {
                compared[2] = v;
                parts = v;
            }
        });
    }
    // chat_check::is_sharegpt, from the members found.
    bool sharegpt() const { return !role && !content && !parts && from && value; }
};

static_assert(kCompared[2] == "parts", "the third compared entry doubles as the parts that rule out ShareGPT");

// Writes the key of the messages read into `list`: for every message object, whether
// it is a ShareGPT message, then its role, its content and the entries of kCompared,
// present or not. False, with nothing written, when the list holds no message object
// (such a line is the same conversation as no line).
template <typename V>
bool write_messages(ConversationKeyWriter& out, const chat_check::MessageList<V>& list)
{
    bool any = false;
    for (const V& m : list.items) {
        if (!m.is_object()) {
            continue;
        }
        any = true;
        const MessageEntries<V> entries(m);
        const bool sharegpt = entries.sharegpt();
        out.put(sharegpt ? kShareGptMessage : kMessage);
        write_entry(out, sharegpt ? entries.from : entries.role);
        write_entry(out, sharegpt ? entries.value : entries.content);
        for (const std::optional<V>& entry : entries.compared) {
            write_entry(out, entry);
        }
    }
    if (!any) {
        out.abandon();
    }
    return any;
}

// The hash of the messages read into `list` (0 when there is no message object); their
// key is appended to `keys` when it takes at most `keep_limit` bytes, and `kept` says
// whether it was.
template <typename V>
std::uint64_t hash_messages(const chat_check::MessageList<V>& list, std::string& keys, std::size_t keep_limit,
                            bool& kept)
{
    ConversationKeyWriter out(keys, keep_limit);
    kept = false;
    if (!write_messages(out, list)) {
        return 0;
    }
    const std::uint64_t hash = out.finish();
    kept = out.kept();
    return hash;
}

}  // namespace kestrune::conversation_hashing
