/*
 * Each operation turns a line's text into a new line text or a refusal, and keeps nothing between
 * calls. Operations on messages, turns and metadata parse the line into a Conversation, change
 * that copy in memory and write the whole record back through conversation_line_text. Two paths
 * return text without that rewriting: replace_content_slice splices typed text into the original
 * line, and set_line takes the editor's text itself. Indices are checked against the freshly
 * parsed conversation before they are used, and a refusal leaves the caller's line as it was.
 */
#include "model/conversation_editing.h"

#include "json/json_reader.h"
#include "json/json_writer.h"
#include "json/utf8.h"
#include "model/conversation_model_layout.h"
#include "model/conversation_model_sharegpt.h"
#include "model/conversation_model_turns.h"
#include "model/json_utils.h"

#include <algorithm>
#include <array>

namespace kestrune {

using json::Value;

namespace {

constexpr char kInvalidEdit[] = "Invalid Edit";
// Ends with a line feed because the specific reason is appended to it.
constexpr char kNotAMessageObject[] = "Your edit is not a valid JSON message object:\n";

// Members a plain message may have; any other member makes it structured. A ShareGPT
// message's speaker and words are its role and content.
constexpr std::array<std::string_view, 8> kPlainMembers = {"name",       "role",
                                                           "parts",      "content",
                                                           "tool_calls", "reasoning_content",
                                                           "from",       "value"};

// The one place where a line is parsed for editing, so that each operation sees the same message
// kinds, and with them the same indices, for the same context.
std::optional<Conversation> read_conversation(std::string_view line, const EditContext& context)
{
    return Conversation::from_json(line, context.line_index, context.role_config, context.initial_incomplete,
                                   context.final_unfinished);
}

EditResult not_a_conversation()
{
    return EditResult::refused(kInvalidEdit, "The line is not valid JSON, so it has no conversation to edit.");
}

EditResult no_message(std::int64_t index, std::size_t count)
{
    return EditResult::refused(kInvalidEdit, "There is no message " + std::to_string(index) + ": the conversation has "
                                                 + std::to_string(count) + " messages.");
}

// Runs `edit` on message `message_index` of the line's conversation, after refusing a
// line that is not JSON and an index outside the messages.
template <typename Edit>
EditResult edit_message(std::string_view line, std::int64_t message_index, const EditContext& context, Edit edit)
{
    // The conversation is local to this call: `edit` gets references into it and must return
    // finished text, not keep the references.
    std::optional<Conversation> conversation = read_conversation(line, context);
    if (!conversation) {
        return not_a_conversation();
    }
    // The negative test comes first because the cast would turn -1 into a huge unsigned number.
    // With 3 messages, 0 to 2 pass; an empty conversation refuses each index.
    if (message_index < 0 || static_cast<std::size_t>(message_index) >= conversation->messages.size()) {
        return no_message(message_index, conversation->messages.size());
    }
    return edit(*conversation, conversation->messages[static_cast<std::size_t>(message_index)]);
}

// A new empty message as the chat view inserts it: role first, then an empty content
// text or a parts list holding one empty text part.
MessageObject new_message(std::string role, MessageObjectType type, bool uses_parts)
{
    json::Object map;
    map.set("role", role);
    if (uses_parts) {
        json::Object part;
        part.set("text", std::string());
        map.set("parts", Value(json::Array{Value(std::move(part))}));
    } else {
        map.set("content", std::string());
    }
    return MessageObject(std::move(role), Value(std::string()), std::nullopt, type, Value(std::move(map)));
}

bool conversation_uses_parts(const Conversation& conversation)
{
    // The first message decides for the whole conversation; one without messages counts as not
    // using parts.
    return !conversation.messages.empty() && conversation.messages.front().content_key == "parts";
}

// A new empty message of `category` for the conversation, in its layout: a ShareGPT
// conversation gets `from` and `value`, under the speaker name its messages already use
// for the category (`human`, `gpt`) when there is one.
MessageObject new_message_for(const Conversation& conversation, std::string_view category, MessageObjectType type)
{
    const std::vector<MessageObject>& messages = conversation.messages;
    // The first message's content key also tells the ShareGPT layout. An empty conversation has
    // none to look at, so it gets the plain role and content form.
    if (messages.empty() || messages.front().content_key != SHAREGPT_CONTENT_KEY) {
        return new_message(conversation.role_config.primary_name(category), type, conversation_uses_parts(conversation));
    }
    // The configured name is only the fallback; the loop replaces it with the spelling of the
    // first message whose normalized role is this category. If that message says `human`, a new
    // user message says `human` too.
    std::string role = conversation.role_config.primary_name(category);
    for (const MessageObject& message : messages) {
        if (conversation.role_config.normalize(message.role) == category) {
            role = message.role;
            break;
        }
    }
    MessageObject message = new_message_like(messages, json::Value(), std::move(role), std::string());
    // new_message_like is not told the type, so it is set here to what the caller asked for.
    message.message_type = type;
    return message;
}

EditResult insert_messages(Conversation& conversation, std::int64_t turn_position, std::vector<MessageObject> added)
{
    // The position is worked out before anything is inserted, since the grouping has to see the
    // conversation as the caller counted its turns.
    const std::size_t at = message_insert_position(conversation.messages, conversation.role_config, turn_position);
    // All new messages go in with one insert, which keeps their order: the user message of a new
    // turn stays before the assistant's.
    conversation.messages.insert(conversation.messages.begin() + static_cast<std::ptrdiff_t>(at),
                                 std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
    return EditResult::done(conversation_line_text(conversation));
}

// The message's content text edited in its stored form: the typed text replaces the
// content's slice of the line between its quotes.
EditResult replace_content_slice(std::string_view line, const MessageObject& message, std::string_view text)
{
    // The message's stored offsets are not byte positions, so both are mapped through
    // byte_offset_of before the line is cut. The caller has made sure that both are set.
    const std::size_t start = utf8::byte_offset_of(line, static_cast<std::size_t>(*message.source_start));
    const std::size_t end = utf8::byte_offset_of(line, static_cast<std::size_t>(*message.source_end));
    std::string edited(line.substr(0, start));
    edited += text;
    edited += line.substr(end);
    // The typed text goes in unescaped, so the whole line is parsed again. Typing {\"a\":1} keeps
    // the surrounding string intact, while {"a":1} ends it at the first inner quote and is
    // refused.
    if (!json::try_parse(edited)) {
        return EditResult::refused(kInvalidEdit,
                                   "Your edit breaks the conversation's JSON structure!\n"
                                   "Please check for errors and try again, or cancel the changes.");
    }
    return EditResult::done(std::move(edited));
}

}  // namespace

// An empty line is still a success: ok() asks whether `line` is set, not whether it holds text.
EditResult EditResult::done(std::string line)
{
    EditResult result;
    result.line = std::move(line);
    return result;
}

// `line` stays unset, which is what makes ok() false.
EditResult EditResult::refused(std::string title, std::string text)
{
    EditResult result;
    result.refusal_title = std::move(title);
    result.refusal = std::move(text);
    return result;
}

std::string conversation_line_text(const Conversation& conversation)
{
    return json::to_inline(conversation.to_dict());
}

bool is_structured_message(const MessageObject& message)
{
    // These kinds are structured whatever their content looks like, so they are settled before the
    // raw object is examined.
    switch (message.message_type) {
    case MessageObjectType::ACTION:
    case MessageObjectType::TOOL_CALL:
    case MessageObjectType::TOOL_RESULT:
        return true;
    default:
        break;
    }
    // The content is looked up under the key this message uses. A raw value that is not an object,
    // or lacks the key, gives null and skips the two shape checks below.
    const Value* content = message.raw_dict.is_object() ? message.raw_dict.find(message.content_key) : nullptr;
    if (content != nullptr && content->is_object()) {
        return true;
    }
    if (content != nullptr && content->is_array()) {
        const json::Array& items = content->as_array();
        // Only a list of exactly one object can still be plain text: an empty list, two parts or a
        // bare string in the list all make the message structured.
        if (items.size() != 1 || !items.front().is_object()) {
            return true;
        }
        const Value& single = items.front();
        const Value* type = single.find("type");
        // One part passes with a "text" member or with type "text". So {"text": ""}, the part
        // new_message writes, goes on to the later checks, while a lone {"type": "image"} is
        // structured.
        if (!single.contains("text") && !(type != nullptr && type->is_string() && type->as_string() == "text")) {
            return true;
        }
    }
    if (message.is_json || message.thought_content
        || (message.raw_dict.is_object() && message.raw_dict.contains("reasoning_content"))) {
        return true;
    }
    if (message.message_type == MessageObjectType::UNRECOGNIZED) {
        return true;
    }
    if (message.raw_dict.is_object()) {
        // One member outside the plain list is enough. A message with role, content and "weight"
        // is edited as JSON, so that the extra member can be seen and changed.
        for (const json::Member& member : message.raw_dict.as_object()) {
            if (std::find(kPlainMembers.begin(), kPlainMembers.end(), member.key) == kPlainMembers.end()) {
                return true;
            }
        }
    }
    return false;
}

std::size_t message_insert_position(const std::vector<MessageObject>& messages, const RoleConfig& role_config,
                                    std::int64_t turn_position)
{
    // Zero and negative positions both mean the very start, which also keeps the cast below from
    // seeing a negative number.
    if (turn_position <= 0) {
        return 0;
    }
    const std::vector<MessageObjectGroup> turns = group_conversation_turns(messages, role_config);
    // With 3 turns, position 3 and anything above it append at the end. A conversation without
    // turns ends here too for each positive position.
    if (static_cast<std::size_t>(turn_position) >= turns.size()) {
        return messages.size();
    }
    // Sums the sizes of the turns before the wanted one: with turns of 3, 2 and 2 messages, turn 2
    // starts at message 5.
    std::size_t position = 0;
    for (std::size_t t = 0; t < static_cast<std::size_t>(turn_position); ++t) {
        position += turns[t].messages.size();
    }
    return position;
}

EditResult delete_turn(std::string_view line, std::int64_t turn_index, const EditContext& context)
{
    std::optional<Conversation> conversation = read_conversation(line, context);
    if (!conversation) {
        return not_a_conversation();
    }
    // Grouped from the unchanged messages, so the indices a turn carries are positions in the list
    // that the loop below erases from.
    const std::vector<MessageObjectGroup> turns = group_conversation_turns(conversation->messages, conversation->role_config);
    if (turn_index < 0 || static_cast<std::size_t>(turn_index) >= turns.size()) {
        return EditResult::refused(kInvalidEdit, "There is no turn " + std::to_string(turn_index)
                                                     + ": the conversation has " + std::to_string(turns.size())
                                                     + " turns.");
    }
    std::vector<std::size_t> positions = turns[static_cast<std::size_t>(turn_index)].indices;
    std::sort(positions.begin(), positions.end());
    // Erasing from the highest position down leaves the remaining positions valid. For 2 and 3,
    // erasing 3 first keeps 2 in place; the other way round, message 3 would have moved to 2 and
    // its neighbour would be erased.
    for (auto it = positions.rbegin(); it != positions.rend(); ++it) {
        conversation->messages.erase(conversation->messages.begin() + static_cast<std::ptrdiff_t>(*it));
    }
    return EditResult::done(conversation_line_text(*conversation));
}

EditResult delete_system_message(std::string_view line, std::int64_t message_index, const EditContext& context)
{
    return edit_message(line, message_index, context, [&](Conversation& conversation, MessageObject& message) {
        if (message.message_type != MessageObjectType::SYSTEM) {
            return EditResult::refused(kInvalidEdit, "Message " + std::to_string(message_index)
                                                         + " is not a system message: only system messages are "
                                                           "deleted on their own, other messages with their turn.");
        }
        // edit_message has already checked the index. After the erase `message` no longer refers
        // to the removed element, so it must not be used below this line.
        conversation.messages.erase(conversation.messages.begin() + static_cast<std::ptrdiff_t>(message_index));
        return EditResult::done(conversation_line_text(conversation));
    });
}

EditResult add_turn(std::string_view line, std::int64_t turn_position, const EditContext& context)
{
    std::optional<Conversation> conversation = read_conversation(line, context);
    if (!conversation) {
        return not_a_conversation();
    }
    std::vector<MessageObject> added;
    // Both messages are built before either is inserted, so their layout and speaker names come
    // from the existing messages alone.
    added.push_back(new_message_for(*conversation, "user", MessageObjectType::TEXT));
    added.push_back(new_message_for(*conversation, "assistant", MessageObjectType::TEXT));
    return insert_messages(*conversation, turn_position, std::move(added));
}

EditResult add_system_message(std::string_view line, std::int64_t turn_position, const EditContext& context)
{
    std::optional<Conversation> conversation = read_conversation(line, context);
    if (!conversation) {
        return not_a_conversation();
    }
    std::vector<MessageObject> added;
    // Placed by turn position like a new turn, so it never lands inside one.
    added.push_back(new_message_for(*conversation, "system", MessageObjectType::SYSTEM));
    return insert_messages(*conversation, turn_position, std::move(added));
}

EditResult set_message_text(std::string_view line, std::int64_t message_index, std::string_view text,
                            const EditContext& context)
{
    return edit_message(line, message_index, context, [&](Conversation& conversation, MessageObject& message) {
        // Refused because plain text cannot stand for a whole message object; set_message_json
        // handles these messages.
        if (is_structured_message(message)) {
            return EditResult::refused(kInvalidEdit, "Message " + std::to_string(message_index)
                                                         + " is edited as a JSON object, not as text.");
        }
        // Both offsets are required because replace_content_slice dereferences them. Without them,
        // JSON-looking content takes the ordinary path below.
        if (utf8::looks_like_json(message.content) && message.source_start && message.source_end) {
            return replace_content_slice(line, message, text);
        }
        // Here the text is taken as the content's value, not its stored form: the JSON writer adds
        // the escapes, so a typed quote cannot break the line.
        message.content = std::string(text);
        return EditResult::done(conversation_line_text(conversation));
    });
}

EditResult set_message_json(std::string_view line, std::int64_t message_index, std::string_view json_text,
                            const EditContext& context)
{
    return edit_message(line, message_index, context, [&](Conversation& conversation, MessageObject& message) {
        // Parsed before the kind of message is known, so a plain message also needs valid JSON
        // here: hello without quotes is refused for both kinds.
        const json::ParseResult parsed = json::parse(json_text);
        if (!parsed.ok()) {
            return EditResult::refused(kInvalidEdit,
                                       kNotAMessageObject + strip_position_phrase(parsed.error->message));
        }
        if (is_structured_message(message)) {
            // Valid JSON is not enough for a structured message: 5 or [1] is refused here, though
            // a plain message would take either as its content.
            if (!parsed.value.is_object()) {
                return EditResult::refused(kInvalidEdit, std::string(kNotAMessageObject) + "Must be a JSON object");
            }
            // Assigned through the reference, so the new message keeps the old one's place.
            // Nothing is merged: members missing from the edited object are gone.
            message = parse_raw_message_to_object(parsed.value, conversation.role_config);
        } else {
            // A plain message edited as JSON: its content takes the JSON text, and stays
            // text when the line held it as text.
            message.content = std::string(json_text);
        }
        // Both branches end here, so the whole record is written again, not just the edited
        // message.
        return EditResult::done(conversation_line_text(conversation));
    });
}

std::string metadata_document(const Conversation& conversation)
{
    json::Object document;
    for (const json::Member& member : conversation.root_metadata) {
        document.set(member.key, member.value);
    }
    const Value& metadata = conversation.metadata;
    // An empty object stands for no metadata, the same value set_metadata stores for a missing
    // member, so opening and saving such a line adds no "metadata" member to the document. Null, a
    // text or an empty array is still shown.
    if (!(metadata.is_object() && metadata.as_object().empty())) {
        document.set("metadata", metadata);
    }
    return json::to_inline(Value(std::move(document)));
}

EditResult set_metadata(std::string_view line, std::string_view document, const EditContext& context)
{
    std::optional<Conversation> conversation = read_conversation(line, context);
    if (!conversation) {
        return not_a_conversation();
    }
    // An emptied editor counts as {}, which clears the root properties and the metadata rather
    // than being refused as invalid JSON.
    const json::ParseResult parsed = json::parse(document.empty() ? std::string_view("{}") : document);
    if (!parsed.ok()) {
        return EditResult::refused("Invalid Metadata", "Error saving metadata: "
                                                           + strip_position_phrase(parsed.error->message));
    }
    if (!parsed.value.is_object()) {
        return EditResult::refused("Invalid Metadata", "Error saving metadata: Must be a JSON object");
    }
    // A "metadata" that is not an object (a text, a number, an array) is data of the line
    // like any other: it is kept as the document holds it, so a document that leaves it
    // alone writes it back as read. Only a missing member removes it.
    const Value* metadata = parsed.value.find("metadata");
    conversation->metadata = metadata != nullptr ? *metadata : Value::object();
    // Values equal to what the line holds are taken from the line, so that a round trip
    // through an editor (which may write 1.0 as 1) leaves them as they were written.
    json::Object root;
    // Built as a separate object because each lookup still needs the old root_metadata. Properties
    // the document lacks are dropped, and the rest follow the document's order.
    for (const json::Member& member : parsed.value.as_object()) {
        if (is_structural_key(member.key)) {
            continue;
        }
        // Null for a property new to the line, which then takes the document's value.
        const Value* as_read = conversation->root_metadata.find(member.key);
        root.set(member.key, as_read != nullptr && *as_read == member.value ? *as_read : member.value);
    }
    conversation->root_metadata = std::move(root);
    return EditResult::done(conversation_line_text(*conversation));
}

// The raw editor replaces the whole text; the current line is taken like the other
// operations take it, so that callers can apply any sequence of them alike.
EditResult set_line([[maybe_unused]] std::string_view line, std::string_view text)
{
    std::size_t end = text.size();
    // Strips every trailing CR and LF, so a text of "abc\r\n" goes from 5 characters to 3, and a
    // text of line endings alone becomes an empty line.
    while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r')) {
        --end;
    }
    // Searched only after the ending is cut off, so that a final line feed is accepted and one in
    // the middle, which would split the record into two lines, is refused. The text is not parsed
    // as JSON here.
    if (text.substr(0, end).find('\n') != std::string_view::npos) {
        return EditResult::refused(kInvalidEdit, "A dataset line cannot hold a line break: "
                                                 "write it as \\n inside a JSON string.");
    }
    return EditResult::done(std::string(text.substr(0, end)));
}

}  // namespace kestrune
