#pragma once

// The empty conversation that "Insert New Conversation" writes: a metadata object
// saying where it came from, and one empty system, user and assistant message.

#include "model/conversation_model_roles.h"

#include <QDateTime>

#include <optional>
#include <string>
#include <string_view>

namespace kestrune {

// The messages key a dataset uses, taken from its first line; "messages" when there is
// no first line or it is not a JSON object naming one.
std::string messages_key_of_first_line(const std::optional<std::string>& first_line);

// Local time as YYYY-MM-DDTHH:MM:SS.ffffff, without the fraction when it is zero.
std::string insertion_timestamp(const QDateTime& when);

// The line, ending in one line feed.
std::string new_conversation_line(std::string_view messages_key, const RoleConfig& roles,
                                  const std::string& inserted_at);

}  // namespace kestrune
