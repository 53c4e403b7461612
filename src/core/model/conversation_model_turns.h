#pragma once

// Turns: the grouping of a conversation's messages that the chat view draws and the
// table counts, and the text test the background search applies to one message.

#include "json/json_value.h"
#include "model/conversation_model_message.h"
#include "model/conversation_model_roles.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

// A turn ("turn") or a stand-alone system message ("system").
struct MessageObjectGroup {
    std::string role;
    // The group's messages: pointers into the list that was grouped (valid while that
    // list lives unchanged), and their positions in it.
    std::vector<const MessageObject*> messages;
    std::vector<std::size_t> indices;
};

std::vector<MessageObjectGroup> group_conversation_turns(const std::vector<MessageObject>& messages,
                                                         const RoleConfig& role_config);

// A turn with user and assistant output counts 1.0; an answer without a question
// counts `initial_incomplete` in first place (1.0 elsewhere), a question without an
// answer `final_unfinished`.
double count_turns_unified(const std::vector<MessageObject>& messages,
                           const RoleConfig& role_config, double initial_incomplete = 1.0,
                           double final_unfinished = 0.5);

// What the count needs of a message: its kind as parsing the message would give it,
// and whether the role names make its role a user's or an assistant's (for readers
// that do not build whole messages).
struct MessageKind {
    MessageObjectType message_type = MessageObjectType::TEXT;
    bool user = false;
    bool assistant = false;
};
double count_turns_unified(const std::vector<MessageKind>& messages, double initial_incomplete = 1.0,
                           double final_unfinished = 0.5);

// True when the lower-case `search_term` occurs in one raw message's searchable text:
// its content text, text and thinking blocks, reasoning_content, text parts and name.
bool search_message_text(const json::Value& m, std::string_view search_term);

}  // namespace kestrune
