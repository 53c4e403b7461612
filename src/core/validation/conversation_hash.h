#pragma once

// What makes two lines the same conversation: their messages' roles and texts as read
// (the role or speaker entry, the content, value or parts entry, and tool calls), in
// order. Other keys (ids, metadata) do not count.

#include "json/json_value.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrune {

// A 64-bit hash of the line's messages; 0 for a line without message objects (never a
// duplicate). Equal conversations have equal hashes; equal hashes are confirmed with
// same_conversation or by comparing the lines' keys (conversation_key.h).
std::uint64_t conversation_hash(const json::Value& line);

// The same hash; the line's key is appended to `key` when it takes at most `keep_limit`
// bytes, and `kept` says whether it was.
std::uint64_t conversation_key(const json::Value& line, std::string& key, std::size_t keep_limit, bool& kept);

bool same_conversation(const json::Value& a, const json::Value& b);

}  // namespace kestrune
