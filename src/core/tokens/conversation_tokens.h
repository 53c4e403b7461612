#pragma once

// The token count of a conversation: the sum over its messages of the tokens of their
// texts. A message's texts are its content (a string, the text and thinking of content
// blocks, a Gemini message's text parts, a ShareGPT message's value), its reasoning
// (reasoning_content, reasoning), its tool calls' names and arguments, and its tool
// results. Each string is counted as it stands in the line, decoded from JSON: a
// content string holding JSON is counted as that string. A value that is not a string
// (arguments given as an object, an object as content) is counted as its one-line JSON
// text. Role names, ids and other members are not counted, nor the few tokens a chat
// template adds around each message.

#include "json/json_value.h"
#include "model/conversation_model_conversation.h"
#include "tokens/encoding.h"

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

namespace kestrune::tokens {

// Calls `text` with each text of one message map, in the order the map holds them.
void for_each_message_text(const json::Value& message, const std::function<void(std::string_view)>& text);

// The map a message's texts are read from: the map as the line held it when the
// message was read from a line, its own map otherwise.
const json::Value& counted_message_map(const MessageObject& message);

std::size_t count_message_tokens(const json::Value& message, const Encoding& encoding);
// One count per message of the conversation, in order.
std::vector<std::size_t> count_message_tokens(const Conversation& conversation, const Encoding& encoding);
std::size_t count_conversation_tokens(const Conversation& conversation, const Encoding& encoding);

}  // namespace kestrune::tokens
