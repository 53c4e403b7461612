#pragma once

// One message of a line, interpreted: its kind, display text, reasoning, tool calls
// and results, and the write-back of edited values into the message's own map.

#include "json/json_value.h"
#include "model/conversation_model_roles.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune {

enum class MessageObjectType {
    TEXT,
    THINKING,
    TOOL_CALL,
    TOOL_RESULT,
    ACTION,
    SYSTEM,
    UNRECOGNIZED,
};

// "text", "thinking", "tool_call", "tool_result", "action", "system", "unrecognized".
std::string_view message_object_type_value(MessageObjectType type) noexcept;
std::optional<MessageObjectType> message_object_type_from_value(std::string_view value) noexcept;

// Roles whose messages are read as tool results whatever they hold (after the system
// roles, which come first).
inline constexpr std::array<std::string_view, 4> TOOL_RESULT_ROLES = {"tool", "function", "ipython", "environment"};

class MessageObject;

namespace detail {

// Where a message's thought was read from, so that it is written back to that place.
enum class ThoughtSource : std::uint8_t { None, ReasoningContent, Reasoning, Element, Tags };

// What parsing a message produced. Serialising compares the object with it so that
// values that were not edited and are not strings go back as they were read.
struct MessageAsRead {
    // The display text as parsing left it; the stored string itself (shared, not
    // copied) when the display text is that string unchanged.
    json::Value content;
    std::optional<json::Value> thought_content;
    ThoughtSource thought_source = ThoughtSource::None;
    // The `content` entry when it was not a string (null included), or its absence.
    std::optional<json::Value> content_value;
    bool content_missing = false;
    // The `text` of the only text element when it was not a string, or its absence.
    std::optional<json::Value> text_value;
    bool text_missing = false;
    // The `name` entry when it was not a string.
    std::optional<json::Value> name_value;
    // The `content` entry when it was a string, exactly as read.
    std::optional<json::Value> content_string;
    // The text around a tagged thought at the start of the content: the tags with their
    // own spacing, and the white space that the display text lost before and after it.
    std::string tag_prefix;
    std::string tag_suffix;

    // The message's map exactly as the line held it, before parsing decoded anything.
    json::Value value;
    // The public fields as parsing left them, to tell an untouched message.
    json::Value raw_dict;
    std::string role;
    std::optional<std::string> name;
    MessageObjectType message_type = MessageObjectType::TEXT;
    std::optional<json::Value> tool_calls;
    std::optional<json::Value> tool_results;
    std::string content_key;
    bool is_json = false;
    std::optional<json::Value> parsed_content;
    bool is_double_encoded = false;
};

}  // namespace detail

// Interprets one message map of a line. May change the map: a content string holding
// a JSON array is replaced by that array.
MessageObject parse_raw_message_to_object(const json::Value& m,
                                          const RoleConfig& role_config = DEFAULT_ROLE_CONFIG);
// Writes the object's edited values into its map (in place) and returns that map. A
// message that nothing changed since parsing gives the map exactly as it was read.
json::Value serialize_message_object(const MessageObject& obj);
// True when the message came from parsing and none of its fields has changed since.
bool is_message_unchanged(const MessageObject& obj);
// The message's map exactly as the line held it (a content string holding JSON still
// that string); null for a message that was not read from a line.
const json::Value* message_map_as_read(const MessageObject& obj);

// The text parsed as JSON when, trimmed, it begins with "{" or "["; nothing otherwise
// or when it does not parse.
std::optional<json::Value> parse_json_text(std::string_view text);

class MessageObject {
public:
    // A new message. `content` may be a string (JSON text in it is detected) or a
    // structure (shown as its pretty JSON text); `raw_dict` that is not an object is
    // replaced by a new empty map.
    explicit MessageObject(std::string role = {}, const json::Value& content = std::string(),
                           std::optional<std::string> name = std::nullopt,
                           MessageObjectType message_type = MessageObjectType::TEXT,
                           json::Value raw_dict = {});

    std::string role;
    std::string content;  // display text
    std::optional<std::string> name;
    MessageObjectType message_type = MessageObjectType::TEXT;
    std::optional<json::Value> thought_content;
    std::optional<json::Value> tool_calls;
    std::optional<json::Value> tool_results;
    json::Value raw_dict;  // the message's own map inside the line, shared
    std::string content_key = "content";
    bool is_json = false;
    std::optional<json::Value> parsed_content;
    std::optional<std::int64_t> source_start;
    std::optional<std::int64_t> source_end;
    std::int64_t raw_error_offset = -1;
    bool is_double_encoded = false;

private:
    friend MessageObject parse_raw_message_to_object(const json::Value& m,
                                                     const RoleConfig& role_config);
    friend json::Value serialize_message_object(const MessageObject& obj);
    friend bool is_message_unchanged(const MessageObject& obj);
    friend const json::Value* message_map_as_read(const MessageObject& obj);

    // What parsing produced, kept to tell edited fields from untouched ones.
    std::optional<detail::MessageAsRead> _as_read;
};

}  // namespace kestrune
