#pragma once

// The conversation key and hash written once over a read-only view of a parsed line (see
// chat_format_check.h for the view), so that the scan can take them straight from the
// SIMD parser's document with the bytes our own reader's parse gives.
//
// Besides the chat-format reads, a view offers either write_key(out), which writes the
// key of the value as the line holds it the way write_value does, in its own faster
// way; or type(), as_bool(), as_integer(), as_double(), big_integer_text(),
// for_each_member(f(key, value)) and raw() (the same value with its members read as the
// line holds them, not as a decoding of nested JSON made them: the key is that of the
// line as read).

#include "json/json_value.h"
#include "validation/chat_format_check.h"
#include "validation/conversation_key.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace kestrune::conversation_hashing {

// The entries of a message besides its role and content that make up its texts (the
// key writes them in this order).
inline constexpr std::array<std::string_view, 3> kCompared = {"tool_calls", "function_call", "parts"};

// A value's key comes in two parts: its shape, a byte for each value in document order
// (and each object's key before its value), with the eight bytes of each number after
// its byte; then its strings, keys among them, in document order, each as its length
// (four bytes, least significant first), its bytes and a 0 byte. The shape tells where
// each string belongs, so two values have the same key exactly when they are equal;
// the strings of a value lie end to end as the SIMD parser keeps them, so that the scan
// writes them in one piece.
namespace shape {
inline constexpr char kString = '"';
inline constexpr char kInteger = 'l';
inline constexpr char kDouble = 'd';
inline constexpr char kTrue = 't';
inline constexpr char kFalse = 'f';
inline constexpr char kNull = 'n';
inline constexpr char kBigInteger = 'B';  // its digits are among the strings
inline constexpr char kArray = '[';
inline constexpr char kArrayEnd = ']';
inline constexpr char kObject = '{';
inline constexpr char kObjectEnd = '}';
}  // namespace shape

// Marks of the message list's key around the values' (none is a shape byte).
enum Mark : std::uint8_t {
    kAbsent = 1,
    kMessage,
    kShareGptMessage,
};

template <typename V>
void write_shape(ConversationKeyWriter& out, const V& v)
{
    switch (v.type()) {
    case json::Type::String:
        out.put(shape::kString);
        return;
    case json::Type::Bool:
        out.put(v.as_bool() ? shape::kTrue : shape::kFalse);
        return;
    case json::Type::Integer:
        out.put(shape::kInteger);
        out.put_word(static_cast<std::uint64_t>(v.as_integer()));
        return;
    case json::Type::Double: {
        // The bits: equal keys then mean equal values.
        const double d = v.as_double();
        std::uint64_t bits = 0;
        std::memcpy(&bits, &d, sizeof bits);
        out.put(shape::kDouble);
        out.put_word(bits);
        return;
    }
    case json::Type::BigInteger:
        out.put(shape::kBigInteger);
        return;
    case json::Type::Array:
        out.put(shape::kArray);
        v.for_each_item([&](std::size_t, const V& item) { write_shape(out, item); });
        out.put(shape::kArrayEnd);
        return;
    case json::Type::Object:
        out.put(shape::kObject);
        v.for_each_member([&](std::string_view, const V& value) {
            out.put(shape::kString);
            write_shape(out, value);
        });
        out.put(shape::kObjectEnd);
        return;
    case json::Type::Null:
        out.put(shape::kNull);
        return;
    }
}

template <typename V>
void write_strings(ConversationKeyWriter& out, const V& v)
{
    switch (v.type()) {
    case json::Type::String:
        out.put_text(v.as_string());
        return;
    case json::Type::BigInteger:
        out.put_text(v.big_integer_text());
        return;
    case json::Type::Array:
        v.for_each_item([&](std::size_t, const V& item) { write_strings(out, item); });
        return;
    case json::Type::Object:
        v.for_each_member([&](std::string_view key, const V& value) {
            out.put_text(key);
            write_strings(out, value);
        });
        return;
    default:
        return;
    }
}

template <typename V>
void write_value(ConversationKeyWriter& out, const V& v)
{
    write_shape(out, v);
    write_strings(out, v);
}

template <typename V>
void write_entry(ConversationKeyWriter& out, const std::optional<V>& entry)
{
    if (!entry) {
        out.put(kAbsent);
    } else if constexpr (requires { entry->write_key(out); }) {
        entry->write_key(out);
    } else {
        write_value(out, entry->raw());
    }
}

// Writes the key of one message object with the members `members`.
template <typename V>
void write_message(ConversationKeyWriter& out, const chat_check::MessageMembers<V>& members)
{
    const bool sharegpt = members.sharegpt();
    out.put(sharegpt ? kShareGptMessage : kMessage);
    write_entry(out, sharegpt ? members.from : members.role);
    write_entry(out, sharegpt ? members.value : members.content);
    // The entries of kCompared, in order.
    write_entry(out, members.tool_calls);
    write_entry(out, members.function_call);
    write_entry(out, members.parts);
}

// Writes the key of the messages read into `list`: for every message object, whether
// it is a ShareGPT message, then its role, its content and the entries of kCompared,
// present or not. False, with nothing written, when the list holds no message object
// (such a line is the same conversation as no line).
template <typename V>
bool write_messages(ConversationKeyWriter& out, const chat_check::MessageList<V>& list)
{
    bool any = false;
    for (std::size_t i = 0; i < list.items.size(); ++i) {
        const V& item = list.items[i];
        if (!item.is_object()) {
            continue;
        }
        any = true;
        if (list.members.empty()) {
            write_message(out, chat_check::MessageMembers<V>(item));
        } else {
            write_message(out, list.members[i]);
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
