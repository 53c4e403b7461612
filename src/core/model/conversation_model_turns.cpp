/*
 * Groups a conversation's messages into turns and stand-alone system messages, counts turns with
 * fractional weights, and tests one raw message for a search term. Grouping and counting share a
 * single state machine, walk_turn_groups, which classifies each message and reports group starts
 * and additions through callbacks. It is a template, so whole messages and the lighter MessageKind
 * records go through the same rules and cannot drift apart. The text search is independent of
 * turns and works on raw JSON.
 */
#include "model/conversation_model_turns.h"

#include "json/utf8.h"
#include "model/conversation_model_sharegpt.h"

namespace kestrune {

namespace {

enum class MessageClass { System, AssistantSide, User, Other };
enum class GroupingState { IDLE, BUILDING_TURN, COLLECTING_ASSISTANT };

// The overloads for both message forms stand before the templates that call them: names in an
// unnamed namespace are not found by argument-dependent lookup, so later ones would be missed.
// This form dereferences role_config, which must not be null here.
bool is_user(const MessageObject& m, const RoleConfig* role_config)
{
    return role_config->is_user(m.role);
}

bool is_assistant(const MessageObject& m, const RoleConfig* role_config)
{
    return role_config->is_assistant(m.role);
}

bool is_user(const MessageKind& m, const RoleConfig* /*role_config*/)
{
    return m.user;
}

bool is_assistant(const MessageKind& m, const RoleConfig* /*role_config*/)
{
    return m.assistant;
}

template <typename M>
bool is_tool_message(const M& m)
{
    return m.message_type == MessageObjectType::TOOL_CALL
           || m.message_type == MessageObjectType::TOOL_RESULT;
}

// `role_config` is null for messages that know their role's category.
template <typename M>
MessageClass classify(const M& m, const RoleConfig* role_config)
{
    if (m.message_type == MessageObjectType::SYSTEM) {
        return MessageClass::System;
    }
    if (is_assistant(m, role_config) || is_tool_message(m)) {
        return MessageClass::AssistantSide;
    }
    if (is_user(m, role_config)) {
        return MessageClass::User;
    }
    return MessageClass::Other;
}

// Whether more assistant output follows before the next user message.
template <typename M>
bool assistant_output_follows(const std::vector<M>& messages, std::size_t from, const RoleConfig* role_config)
{
    for (std::size_t i = from; i < messages.size(); ++i) {
        const M& m = messages[i];
        // Tested before the class, so a message with a user role ends the scan even if its tool
        // type would put it on the assistant side.
        if (is_user(m, role_config)) {
            return false;
        }
        if (classify(m, role_config) == MessageClass::AssistantSide) {
            return true;
        }
    }
    return false;
}

// The grouping of messages into turns and stand-alone system messages, told as it
// goes: `start(kind, i)` opens a group ("turn" or "system") with message `i`,
// `append(i)` adds message `i` to the open one. The view's groups and the table's
// count both come from here, whatever form the messages were read in.
template <typename M, typename Start, typename Append>
void walk_turn_groups(const std::vector<M>& messages, const RoleConfig* role_config, Start start, Append append)
{
    GroupingState state = GroupingState::IDLE;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        switch (classify(messages[i], role_config)) {
        case MessageClass::System:
            // A system message stays inside a turn still waiting for its answer, or one whose
            // answer goes on. User, assistant, system, assistant is one turn; user, assistant,
            // system, user gives a turn, a system group and a second turn.
            if (state == GroupingState::BUILDING_TURN
                || (state == GroupingState::COLLECTING_ASSISTANT
                    && assistant_output_follows(messages, i + 1, role_config))) {
                append(i);
            } else {
                start("system", i);
                // Back to IDLE, so that whatever follows opens a group of its own instead of
                // joining the system message.
                state = GroupingState::IDLE;
            }
            break;
        case MessageClass::AssistantSide:
            if (state == GroupingState::IDLE) {
                start("turn", i);
            } else {
                append(i);
            }
            state = GroupingState::COLLECTING_ASSISTANT;
            break;
        case MessageClass::User:
            // Consecutive user messages share a turn until assistant output arrives. After that,
            // the next user message opens a new one.
            if (state == GroupingState::BUILDING_TURN) {
                append(i);
            } else {
                start("turn", i);
            }
            state = GroupingState::BUILDING_TURN;
            break;
        // A message of no known class joins the open turn without changing the state. With none
        // open it starts one, which a following user message then joins.
        case MessageClass::Other:
            if (state == GroupingState::IDLE) {
                start("turn", i);
                state = GroupingState::BUILDING_TURN;
            } else {
                append(i);
            }
            break;
        }
    }
}

// Adds up turn weights as the walk reports groups. With the defaults 1.0 and 0.5, user, assistant,
// user gives 1.0 + 0.5 = 1.5.
template <typename M>
double count_turns_of(const std::vector<M>& messages, const RoleConfig* role_config, double initial_incomplete,
                      double final_unfinished)
{
    double count = 0.0;
    std::size_t position = 0;
    bool in_turn = false;
    bool has_user = false;
    bool has_assistant = false;
    // Settles the open group. System groups return early and take no position, so an
    // assistant-first turn after a system prompt is still in first place and gets
    // initial_incomplete.
    const auto close = [&] {
        if (!in_turn) {
            return;
        }
        if (has_assistant && !has_user) {
            count += position == 0 ? initial_incomplete : 1.0;
        } else if (has_user && !has_assistant) {
            count += final_unfinished;
        } else if (has_user && has_assistant) {
            count += 1.0;
        }
        // A turn with neither side adds nothing to the count but still uses up a position.
        ++position;
    };
    const auto add = [&](std::size_t i) {
        const M& m = messages[i];
        has_user = has_user || is_user(m, role_config);
        // A tool call counts as an answer whatever its role, a tool result does not: a user
        // message followed only by a tool result under a non-assistant role weighs
        // final_unfinished.
        has_assistant = has_assistant || is_assistant(m, role_config) || m.message_type == MessageObjectType::TOOL_CALL;
    };
    walk_turn_groups(
        messages, role_config,
        [&](const char* kind, std::size_t i) {
            // The previous group must be settled before the flags are reset for the new one.
            close();
            in_turn = std::string_view(kind) == "turn";
            has_user = false;
            has_assistant = false;
            if (in_turn) {
                add(i);
            }
        },
        [&](std::size_t i) {
            if (in_turn) {
                add(i);
            }
        });
    // The walk does not announce the end of the last group, so it is settled here. With no
    // messages in_turn is still false and the count stays 0.
    close();
    return count;
}

// Only the text is lowered. A term with capitals finds nothing, since "Paris" is compared with
// "paris". An empty term matches any text.
bool contains_lowered(std::string_view text, std::string_view term)
{
    return utf8::to_lower(text).find(term) != std::string::npos;
}

bool string_field_contains(const json::Value& object, std::string_view key, std::string_view term)
{
    const json::Value* value = object.find(key);
    return value != nullptr && value->is_string() && contains_lowered(value->as_string(), term);
}

}  // namespace

std::vector<MessageObjectGroup> group_conversation_turns(const std::vector<MessageObject>& messages,
                                                         const RoleConfig& role_config)
{
    std::vector<MessageObjectGroup> groups;
    walk_turn_groups(
        messages, &role_config,
        [&](const char* kind, std::size_t i) { groups.push_back(MessageObjectGroup{kind, {&messages[i]}, {i}}); },
        [&](std::size_t i) {
            groups.back().messages.push_back(&messages[i]);
            groups.back().indices.push_back(i);
        });
    return groups;
}

double count_turns_unified(const std::vector<MessageObject>& messages,
                           const RoleConfig& role_config, double initial_incomplete,
                           double final_unfinished)
{
    return count_turns_of(messages, &role_config, initial_incomplete, final_unfinished);
}

double count_turns_unified(const std::vector<MessageKind>& messages, double initial_incomplete,
                           double final_unfinished)
{
    // MessageKind carries its own user and assistant flags, so its overloads ignore the null
    // configuration.
    return count_turns_of(messages, nullptr, initial_incomplete, final_unfinished);
}

bool search_message_text(const json::Value& m, std::string_view search_term)
{
    if (!m.is_object()) {
        return false;
    }
    // The key depends on the message's form, so a `from`/`value` message is searched under
    // `value`.
    const json::Value* content = m.find(message_content_key(m));
    if (content == nullptr) {
        if (search_term.empty()) {
            return true;  // a missing content counts as ""
        }
    } else if (content->is_string()) {
        if (contains_lowered(content->as_string(), search_term)) {
            return true;
        }
    } else if (content->is_array()) {
        for (const json::Value& block : content->as_array()) {
            const json::Value* type = block.find("type");
            if (type == nullptr || !type->is_string()) {
                continue;
            }
            // The payload key is chosen per block: {"type": "text", "value": "hi"} is searched
            // under `value`. A "reasoning" block takes part only when its thought sits there.
            if ((type->as_string() == "text"
                 && string_field_contains(block, block_payload_key(block, "text"), search_term))
                || ((type->as_string() == "thinking" || is_value_thought_block(block))
                    && string_field_contains(block, block_payload_key(block, "thinking"), search_term))) {
                return true;
            }
        }
    }
    // Reached whenever the content did not match, whatever its type, so the remaining fields are
    // tried for each message form.
    if (string_field_contains(m, "reasoning_content", search_term)) {
        return true;
    }
    if (const json::Value* parts = m.find("parts"); parts != nullptr && parts->is_array()) {
        for (const json::Value& part : parts->as_array()) {
            if (string_field_contains(part, "text", search_term)) {
                return true;
            }
        }
    }
    return string_field_contains(m, "name", search_term);
}

}  // namespace kestrune
