/*
 * Recognises messages keyed by `from` and `value`, picks the keys and payloads to read from them,
 * and derives the starting role names for a dataset. One test, is_sharegpt_message, decides the
 * form: the key lookups use it on the message at hand, and the default role setup uses it on the
 * first message of the dataset's first line. Tool calls are accepted as an object or as JSON text
 * of an object, with a fallback when they are neither. The only state kept between calls is one
 * static role configuration.
 */
#include "model/conversation_model_sharegpt.h"

#include "json/json_reader.h"
#include "json/json_writer.h"
#include "model/conversation_model_layout.h"
#include "model/conversation_model_message.h"

#include <algorithm>

namespace kestrune {

using json::Value;

namespace {

bool has_type(const Value& block, std::string_view type) noexcept
{
    const Value* found = block.find("type");
    return found != nullptr && found->is_string() && found->as_string() == type;
}

bool carries_value_only(const Value& block, std::string_view primary) noexcept
{
    return block.is_object() && !block.contains(primary) && block.contains(SHAREGPT_CONTENT_KEY);
}

}  // namespace

// One `role`, `content` or `parts` key is enough to rule the form out, so {"role": "user", "from":
// "x", "value": "y"} is read with `role`/`content`.
bool is_sharegpt_message(const json::Value& m) noexcept
{
    return m.is_object() && !m.contains("role") && !m.contains("content") && !m.contains("parts")
           && m.contains(SHAREGPT_ROLE_KEY) && m.contains(SHAREGPT_CONTENT_KEY);
}

std::string_view message_role_key(const json::Value& m) noexcept
{
    return is_sharegpt_message(m) ? SHAREGPT_ROLE_KEY : std::string_view("role");
}

std::string_view message_content_key(const json::Value& m) noexcept
{
    return is_sharegpt_message(m) ? SHAREGPT_CONTENT_KEY : std::string_view("content");
}

// Decides by obj.role, so the caller must have set it first. When this returns false, obj has not
// been touched.
bool read_sharegpt_tool_message(MessageObject& obj, const json::Value& m, const json::Value& value)
{
    if (obj.role == SHAREGPT_TOOL_CALL_SPEAKER) {
        obj.message_type = MessageObjectType::TOOL_CALL;
        Value call = value;
        if (value.is_string()) {
            // Only text that parses to an object replaces the call. Text such as "[1]" parses to
            // an array, so the call stays the original string and is wrapped below.
            if (std::optional<Value> parsed = parse_json_text(value.as_string()); parsed && parsed->is_object()) {
                call = std::move(*parsed);
            }
        }
        // A call that is not an object is shown under its own text.
        if (!call.is_object()) {
            // A plain value "ping" becomes {"name": "function_call", "arguments": "ping"}, so the
            // stored call is an object in every case.
            json::Object wrapped;
            wrapped.set("name", std::string(SHAREGPT_TOOL_CALL_SPEAKER));
            wrapped.set("arguments", call);
            call = Value(std::move(wrapped));
        }
        // The single call is put in an array, so tool_calls holds a list of one element here.
        obj.tool_calls = Value(json::Array{std::move(call)});
        return true;
    }
    if (obj.role == SHAREGPT_TOOL_RESULT_SPEAKER) {
        obj.message_type = MessageObjectType::TOOL_RESULT;
        obj.content = json::text_form(value);
        // The whole raw message is kept as the result, while `content` above gets only the text
        // form of its value.
        obj.tool_results = m;
        return true;
    }
    return false;
}

std::string_view block_payload_key(const json::Value& block, std::string_view primary) noexcept
{
    return carries_value_only(block, primary) ? SHAREGPT_CONTENT_KEY : primary;
}

// Both type names share the primary key `thinking`: a "reasoning" block that has a `thinking`
// entry is rejected as well, even if it also has `value`.
bool is_value_thought_block(const json::Value& block) noexcept
{
    return (has_type(block, "reasoning") || has_type(block, "thinking"))
           && carries_value_only(block, "thinking");
}

// Unlike the thought test, this looks at no other payload key: a `value` beside other entries
// still qualifies.
bool is_value_tool_call_block(const json::Value& block) noexcept
{
    return has_type(block, "tool_call") && block.contains(SHAREGPT_CONTENT_KEY);
}

json::Value value_block_tool_call(const json::Value& block)
{
    const Value* value = block.find(SHAREGPT_CONTENT_KEY);
    if (value != nullptr && value->is_string()) {
        if (std::optional<Value> parsed = parse_json_text(value->as_string()); parsed && parsed->is_object()) {
            return *parsed;
        }
    }
    // Reached for an object value, which is the call itself, and for text that did not give an
    // object, for which the whole block is returned.
    return value != nullptr && value->is_object() ? *value : block;
}

namespace {

// Declared ahead of its definition because new_message_like, just below, already calls it.
bool first_message_is_sharegpt(const json::Value& line);

}  // namespace

MessageObject new_message_like(const std::vector<MessageObject>& existing, const json::Value& first_line,
                               std::string role, std::string text)
{
    // Only the front message is consulted, so a conversation of mixed forms follows its first
    // message. The first line counts only while the conversation is empty.
    const bool sharegpt = existing.empty() ? first_message_is_sharegpt(first_line)
                                           : existing.front().content_key == SHAREGPT_CONTENT_KEY;
    const std::string_view role_key = sharegpt ? SHAREGPT_ROLE_KEY : std::string_view("role");
    const std::string_view content_key = sharegpt ? SHAREGPT_CONTENT_KEY : std::string_view("content");
    json::Object map;
    // The map takes its copies of role and text before the constructor call below moves both away.
    // Filling it later would store emptied strings.
    map.set(role_key, role);
    map.set(content_key, text);
    MessageObject message(std::move(role), Value(std::move(text)), std::nullopt, MessageObjectType::TEXT,
                          Value(std::move(map)));
    // Recorded on the object because the check at the top reads content_key from the front
    // message, which may be one built here.
    message.content_key = std::string(content_key);
    return message;
}

namespace {

// The first element of the line's message list as extract_messages_list finds it,
// read in place: the chat-format check asks for every line it reads.
const Value* first_message(const json::Value& line)
{
    const MessagesPlace place = find_messages(line);
    if (place.standalone != nullptr) {
        return place.standalone;
    }
    return place.list != nullptr && place.list->is_array() && !place.list->as_array().empty()
               ? &place.list->as_array().front()
               : nullptr;
}

bool first_message_is_sharegpt(const json::Value& line)
{
    const Value* first = first_message(line);
    return first != nullptr && is_sharegpt_message(*first);
}

// Works on a copy, so the shared defaults stay as they are. The name is added only if the user
// category does not list it yet, which avoids a duplicate.
RoleMappings sharegpt_default_mappings()
{
    RoleMappings mappings = DEFAULT_ROLE_MAPPINGS;
    for (auto& [category, names] : mappings) {
        if (category == "user" && std::find(names.begin(), names.end(), "human") == names.end()) {
            names.emplace_back("human");
        }
    }
    return mappings;
}

}  // namespace

RoleMappings dataset_default_role_mappings(const json::Value& first_line)
{
    return first_message_is_sharegpt(first_line) ? sharegpt_default_mappings() : DEFAULT_ROLE_MAPPINGS;
}

RoleConfig dataset_default_role_config(const json::Value& first_line)
{
    return shared_default_role_config(first_line);
}

const RoleConfig& shared_default_role_config(const json::Value& first_line)
{
    // Built once, on the first call with whatever line, and kept until the program ends, so the
    // returned reference can be held. Initialisation of a local static is thread-safe in C++.
    static const RoleConfig sharegpt_config(sharegpt_default_mappings());
    return first_message_is_sharegpt(first_line) ? sharegpt_config : DEFAULT_ROLE_CONFIG;
}

RoleConfig dataset_default_role_config_from_text(const std::optional<std::string>& first_line_text)
{
    if (!first_line_text) {
        return RoleConfig();
    }
    const std::optional<Value> parsed = json::try_parse(*first_line_text);
    return parsed ? dataset_default_role_config(*parsed) : RoleConfig();
}

}  // namespace kestrune
