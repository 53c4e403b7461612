#pragma once

// The chat-format check: what fine-tuning services reject in a conversation (no
// messages, messages without a known role, no user or assistant message, tool calls
// without results and results without calls, empty user or assistant messages).

#include "json/json_value.h"
#include "model/conversation_model_roles.h"
#include "model/json_utils.h"

namespace kestrune {

// The first problem of a parsed line, in plain words, with the dot path of the message
// (or of the part of it) at fault. Roles are judged by `roles`.
CheckResult check_chat_format(const json::Value& line, const RoleConfig& roles);

}  // namespace kestrune
