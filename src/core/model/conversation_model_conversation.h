#pragma once

// The fully parsed form of one dataset line, its rebuilding after edits, and the dot
// paths under which metadata values become table columns.

#include "json/json_value.h"
#include "model/conversation_model_message.h"
#include "model/conversation_model_roles.h"
#include "model/json_utils.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrune {

// Ordered map from dot path to its leaf value as text.
using DotPathValues = std::vector<std::pair<std::string, std::string>>;

class Conversation {
public:
    // `raw_line`, when given, is the text `raw_data` was read from.
    Conversation(json::Value raw_data, std::int64_t line_index,
                 std::optional<std::string> raw_line = std::nullopt,
                 const RoleConfig& role_config = DEFAULT_ROLE_CONFIG,
                 double initial_assistant_val = 1.0, double final_user_val = 0.5);

    // Nothing when the text is not valid JSON.
    static std::optional<Conversation> from_json(std::string_view json_str, std::int64_t line_index,
                                                 const RoleConfig& role_config = DEFAULT_ROLE_CONFIG,
                                                 double initial_assistant_val = 1.0,
                                                 double final_user_val = 0.5);

    // The line's JSON value rebuilt from the record. Changes the parsed line
    // (original_raw_data and the message maps inside it) in place. Messages, metadata and
    // root properties that were not changed are written back exactly as read, and no
    // member is added that the record does not need.
    json::Value to_dict() const;

    // Dot paths of the leaves of an object, depth first in key order; arrays are leaves
    // and empty objects have none. An empty prefix gives paths without one.
    static std::vector<std::string> _flatten_to_dot_notation(const json::Value& data,
                                                             std::string_view prefix = {});
    // The same paths with their leaf values as text; a path met twice keeps its first
    // place and its last value.
    static DotPathValues _flatten_to_values(const json::Value& data, std::string_view prefix = {});
    // The JSON value held in the content of a line's first message, read with the
    // default roles.
    static std::optional<json::Value> _extract_first_message_json(const json::Value& raw_data);

    std::int64_t line_index = 0;
    std::optional<std::string> raw_line;
    json::Value original_raw_data;
    RoleConfig role_config;
    std::vector<MessageObject> messages;
    json::Value metadata;
    json::Object root_metadata;
    double turn_count = 0.0;
    int system_count = 0;

private:
    void locate_content_sources(const std::vector<std::optional<ContentSpan>>& spans);

    // The metadata as read, so that a rebuild leaves it exactly as it was (an empty
    // object included) unless it was changed.
    json::Value _metadata_as_read;
};

}  // namespace kestrune
