#pragma once

// The shape of a dataset line: where its messages are, which of its top-level keys
// are structural, and which dot paths point into its messages.

#include "json/json_value.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrune {

// The keys that hold a line's message array, in order of precedence.
inline constexpr std::array<std::string_view, 3> MESSAGES_KEYS = {
    "messages", "conversations", "contents"};

// Top-level keys that belong to the message structure; every other top-level key of
// a line object is a root property.
inline constexpr std::array<std::string_view, 17> STRUCTURAL_KEYS = {
    "messages",  "conversations", "contents",     "name",         "role",
    "parts",     "content",       "is_json",      "thought",      "metadata",
    "tool_calls", "tool_use_id",  "message_type", "tool_results", "function_call",
    "parsed_content", "reasoning_content"};

bool is_structural_key(std::string_view key) noexcept;

// The first of MESSAGES_KEYS that the object has; "messages" otherwise.
std::string get_messages_key(const json::Value& raw_data);

// An object without any messages key that has `role` and `content` or `parts`.
bool is_standalone_message(const json::Value& raw_data) noexcept;

// Where a line's messages are, read in place: `list` is the line itself when it is an
// array, else the value under the first of MESSAGES_KEYS the object has (an array or
// not); `standalone` is the line when it is a standalone message. Both null otherwise.
struct MessagesPlace {
    const json::Value* list = nullptr;
    const json::Value* standalone = nullptr;
};
MessagesPlace find_messages(const json::Value& raw_data) noexcept;

// The line's message array: the stored array itself (shared, so edits reach the line),
// a new one-element array holding a standalone message, or a new empty array.
json::Value extract_messages_list(const json::Value& raw_data);

// True when a dot path points into message structure rather than metadata.
bool is_messages_path(std::string_view path) noexcept;

// True when a validator's failing path is the content string of message `msg_index`.
bool match_validation_path(std::string_view failing_path, std::int64_t msg_index) noexcept;

}  // namespace kestrune
