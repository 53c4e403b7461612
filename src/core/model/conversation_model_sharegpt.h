#pragma once

// ShareGPT messages ({"from": ..., "value": ...}) and typed content blocks whose payload
// sits under `value` instead of `text`: how they are recognised and read, and the role
// names a dataset written in them starts with.

#include "json/json_value.h"
#include "model/conversation_model_roles.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

class MessageObject;

inline constexpr std::string_view SHAREGPT_ROLE_KEY = "from";
inline constexpr std::string_view SHAREGPT_CONTENT_KEY = "value";
inline constexpr std::string_view SHAREGPT_TOOL_CALL_SPEAKER = "function_call";
inline constexpr std::string_view SHAREGPT_TOOL_RESULT_SPEAKER = "observation";

// A message object without `role`, `content` and `parts` that has `from` and `value`.
bool is_sharegpt_message(const json::Value& m) noexcept;

// The key a message's role or its content is read from: "from"/"value" for a ShareGPT
// message, "role"/"content" otherwise.
std::string_view message_role_key(const json::Value& m) noexcept;
std::string_view message_content_key(const json::Value& m) noexcept;

// Reads a ShareGPT `function_call` speaker as a tool call (its value, JSON text or not,
// as the call) and an `observation` speaker as a tool result. False for other speakers.
bool read_sharegpt_tool_message(MessageObject& obj, const json::Value& m, const json::Value& value);

// The key holding a typed block's payload: `primary` ("text", "thinking") when the block
// has it, "value" when it has only that, `primary` again when it has neither.
std::string_view block_payload_key(const json::Value& block, std::string_view primary) noexcept;

// Typed blocks read with a `value` payload: "reasoning"/"thinking" as the thought,
// "tool_call" as a call. A "thinking" block with a `thinking` entry is not one of them.
bool is_value_thought_block(const json::Value& block) noexcept;
bool is_value_tool_call_block(const json::Value& block) noexcept;
// A tool_call block's `value` (JSON text of the call, or the call itself) as a call;
// the block itself when the value is neither.
json::Value value_block_tool_call(const json::Value& block);

// A new text message for a conversation: written with `from`/`value` when the
// conversation's messages (or, for an empty one, the dataset's first line) are ShareGPT
// messages, with `role`/`content` otherwise. `role` is the name to write (the
// configuration's primary name of the category, chosen by the caller).
MessageObject new_message_like(const std::vector<MessageObject>& existing, const json::Value& first_line,
                               std::string role, std::string text);

// The role configuration a dataset starts with before the user sets one: the defaults,
// and `human` under user when the line's first message is a ShareGPT message.
RoleConfig dataset_default_role_config(const json::Value& first_line);
// The same as a shared configuration, for callers that judge many lines.
const RoleConfig& shared_default_role_config(const json::Value& first_line);
RoleMappings dataset_default_role_mappings(const json::Value& first_line);
// The same from the first line's text; the defaults when it is absent or not JSON.
RoleConfig dataset_default_role_config_from_text(const std::optional<std::string>& first_line_text);

}  // namespace kestrune
