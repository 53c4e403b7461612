#pragma once

// What makes two lines the same conversation: their messages' roles and texts as read
// (the role or speaker entry, the content, value or parts entry, and tool calls), in
// order. Other keys (ids, metadata) do not count.

#include "json/json_value.h"

#include <cstdint>

namespace kestrune {

// A 64-bit hash of the line's messages; 0 for a line without messages (never a
// duplicate). Equal conversations have equal hashes; equal hashes are confirmed with
// same_conversation.
std::uint64_t conversation_hash(const json::Value& line);

bool same_conversation(const json::Value& a, const json::Value& b);

}  // namespace kestrune
