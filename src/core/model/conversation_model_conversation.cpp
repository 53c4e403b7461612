/*
 * Turns one parsed dataset line into messages, metadata and root properties, and writes edits back
 * into that line. The constructor snapshots the metadata, locates content strings in the raw text
 * and only then parses the messages, which may change the line. to_dict treats array lines,
 * standalone messages and record objects separately, and consults the snapshot to tell whether
 * metadata was edited. Message maps are shared with the line, so a save works in place although
 * to_dict is const. The flattening helpers need no record and turn nested objects into dot paths.
 */
#include "model/conversation_model_conversation.h"

#include "json/json_reader.h"
#include "json/json_writer.h"
#include "json/utf8.h"
#include "model/conversation_model_layout.h"
#include "model/conversation_model_turns.h"
#include "model/json_utils.h"

#include <algorithm>
#include <array>
#include <functional>
#include <unordered_map>

namespace kestrune {

using json::Value;

namespace {

// Keys of a standalone line that leave it when the rebuilt message no longer has them.
constexpr std::array<std::string_view, 7> kStandaloneMessageKeys = {
    "name", "role", "content", "tool_calls", "tool_results", "function_call", "reasoning_content"};

// Decides whether edited metadata is dropped from the line: null, false, zero, an empty string and
// {} count as empty. An array falls to the default branch and is kept, even with no items.
bool is_empty_metadata(const Value& metadata)
{
    switch (metadata.type()) {
    case json::Type::Null:
        return true;
    case json::Type::Bool:
        return !metadata.as_bool();
    case json::Type::Integer:
    case json::Type::Double:
        return metadata.as_double() == 0.0;
    case json::Type::String:
        return metadata.as_string().empty();
    case json::Type::Object:
        return metadata.as_object().empty();
    default:
        return false;
    }
}

// The serialised messages in a new array. Items of the stored array that are not
// messages keep their places among them, so a save does not drop them.
Value rebuild_message_array(const Value& stored, const std::vector<MessageObject>& messages)
{
    json::Array rebuilt;
    rebuilt.reserve(messages.size());
    std::size_t next = 0;
    if (stored.is_array()) {
        // Objects are matched to messages by order, not identity: stored [A, "note", B] with
        // messages m0, m1, m2 gives m0, "note", m1, m2. With m0 alone left, the slot of B is
        // skipped and the result is m0, "note".
        for (const Value& item : stored.as_array()) {
            if (!item.is_object()) {
                rebuilt.push_back(item);
            } else if (next < messages.size()) {
                rebuilt.push_back(serialize_message_object(messages[next++]));
            }
        }
    }
    while (next < messages.size()) {
        rebuilt.push_back(serialize_message_object(messages[next++]));
    }
    return Value(std::move(rebuilt));
}

// The two must be separate containers, since the first loop walks one while writing to the other;
// to_dict checks this beforehand. Keys outside kStandaloneMessageKeys, such as an id, survive even
// when the message lacks them.
void merge_standalone_message(json::Object& line, const Value& message)
{
    const json::Object& serialised = message.as_object();
    for (const json::Member& member : serialised) {
        line.set(member.key, member.value);
    }
    for (std::string_view key : kStandaloneMessageKeys) {
        if (line.contains(key) && !serialised.contains(key)) {
            line.remove(key);
        }
    }
}

struct RecordParts {
    const std::vector<MessageObject>& messages;
    const Value& metadata;
    const json::Object& root_metadata;
    bool metadata_changed;
};

void rebuild_line_object(json::Object& line, const Value& line_value, const RecordParts& parts)
{
    const std::vector<MessageObject>& messages = parts.messages;
    const std::string messages_key = get_messages_key(line_value);
    const Value* stored = line.find(messages_key);
    // A messages key holding something other than an array held no messages; it stays
    // as it is unless messages were added. A line without one gets one only for new
    // messages.
    if ((stored == nullptr && !messages.empty()) || (stored != nullptr && (stored->is_array() || !messages.empty()))) {
        // Built in full before the set, because stored points into the line that the set changes.
        Value rebuilt = rebuild_message_array(stored != nullptr ? *stored : Value(), messages);
        line.set(messages_key, std::move(rebuilt));
    }

    // Unchanged metadata is not touched, so a stored null or {} survives a save; the emptiness
    // test applies only after an edit.
    if (parts.metadata_changed) {
        const Value& metadata = parts.metadata;
        if (is_empty_metadata(metadata)) {
            line.remove("metadata");
        } else {
            line.set("metadata", metadata);
        }
    }
    // Root properties go behind the structural keys; unchanged ones keep their values.
    std::vector<std::string> root_keys;
    for (const json::Member& member : line) {
        if (!is_structural_key(member.key)) {
            root_keys.push_back(member.key);
        }
    }
    for (const std::string& key : root_keys) {
        line.remove(key);
    }
    // A property erased from root_metadata was removed above and is not set again, which is how a
    // deletion reaches the line.
    for (const json::Member& member : parts.root_metadata) {
        line.set(member.key, member.value);
    }
}

void flatten(const Value& data, const std::string& prefix,
             const std::function<void(std::string, const Value&)>& emit)
{
    if (!data.is_object()) {
        return;
    }
    for (const json::Member& member : data.as_object()) {
        std::string path = prefix.empty() ? member.key : prefix + "." + member.key;
        if (member.value.is_object()) {
            flatten(member.value, path, emit);
        } else {
            emit(std::move(path), member.value);
        }
    }
}

}  // namespace

Conversation::Conversation(json::Value raw_data, std::int64_t line_index,
                           std::optional<std::string> raw_line, const RoleConfig& role_config,
                           double initial_assistant_val, double final_user_val)
    : line_index(line_index)
    , raw_line(std::move(raw_line))
    , original_raw_data(std::move(raw_data))
    , role_config(role_config)
    , metadata(Value::object())
{
    // For array lines and standalone messages this is skipped: metadata stays {} and root_metadata
    // stays empty.
    if (original_raw_data.is_object() && !is_standalone_message(original_raw_data)) {
        if (const Value* found = original_raw_data.find("metadata")) {
            metadata = *found;
        }
        for (const json::Member& member : original_raw_data.as_object()) {
            if (!is_structural_key(member.key)) {
                root_metadata.append_unchecked(member.key, member.value);
            }
        }
    }

    // A deep copy, because metadata may share its containers with the line. With a shared one, an
    // edit made in place would change both sides of the comparison in to_dict and pass for no
    // change.
    _metadata_as_read = metadata.deep_copy();

    // Where each content string is in the line, found before the messages are read:
    // reading a message decodes a string holding an array in place, after which the
    // string is no longer in the parsed line to be found.
    std::vector<std::optional<ContentSpan>> spans;
    // The member is named through this-> because the plain name is the constructor's parameter,
    // which has already been moved from.
    if (this->raw_line && !this->raw_line->empty()) {
        spans = find_content_offsets(*this->raw_line, original_raw_data);
    }

    const Value list = extract_messages_list(original_raw_data);
    for (const Value& item : list.as_array()) {
        if (item.is_object()) {
            messages.push_back(parse_raw_message_to_object(item, this->role_config));
        }
    }

    system_count = static_cast<int>(std::count_if(messages.begin(), messages.end(), [](const MessageObject& m) {
        return m.message_type == MessageObjectType::SYSTEM;
    }));
    turn_count = count_turns_unified(messages, this->role_config, initial_assistant_val, final_user_val);

    if (!spans.empty()) {
        locate_content_sources(spans);
    }
}

// Needs raw_line to be set; the constructor calls it only with spans that were found in that text.
// Spans and messages are paired by position, up to the shorter list.
void Conversation::locate_content_sources(const std::vector<std::optional<ContentSpan>>& spans)
{
    const std::string& line = *raw_line;
    const std::size_t count = std::min(spans.size(), messages.size());
    for (std::size_t i = 0; i < count; ++i) {
        if (!spans[i]) {
            continue;
        }
        MessageObject& message = messages[i];
        message.source_start = spans[i]->start;
        message.source_end = spans[i]->end;
        if (message.content.empty() || message.is_json || !utf8::looks_like_json(message.content)) {
            continue;
        }
        const json::ParseResult parsed = json::parse(utf8::strip_unicode(message.content));
        // Messages with a tool result role are not tested for JSON when parsed, so their content
        // can be valid although is_json is false; no error offset is recorded then.
        if (parsed.ok()) {
            continue;
        }
        const std::size_t start = utf8::byte_offset_of(line, static_cast<std::size_t>(spans[i]->start));
        const std::size_t end = utf8::byte_offset_of(line, static_cast<std::size_t>(spans[i]->end));
        const std::string_view raw_slice = std::string_view(line).substr(start, end - start);
        // The parser counts in decoded text, while the slice still holds JSON escapes: a newline
        // is one character decoded but two when escaped. The position is therefore mapped onto the
        // raw slice.
        message.raw_error_offset = map_decoded_offset_to_raw(raw_slice, parsed.error->position);
    }
}

std::optional<Conversation> Conversation::from_json(std::string_view json_str, std::int64_t line_index,
                                                    const RoleConfig& role_config,
                                                    double initial_assistant_val, double final_user_val)
{
    std::optional<Value> parsed = json::try_parse(json_str);
    if (!parsed) {
        return std::nullopt;
    }
    return Conversation(std::move(*parsed), line_index, std::string(json_str), role_config,
                        initial_assistant_val, final_user_val);
}

json::Value Conversation::to_dict() const
{
    if (original_raw_data.is_array()) {
        return rebuild_message_array(original_raw_data, messages);
    }
    if (!original_raw_data.is_object()) {
        return original_raw_data;
    }
    json::Object& line = original_raw_data.as_object();
    if (is_standalone_message(original_raw_data)) {
        if (!messages.empty()) {
            const Value serialised = serialize_message_object(messages.front());
            // When the message still writes into the line's own object, its edits are already
            // there. Merging is needed when it serialises to a different map.
            if (!serialised.same_container(original_raw_data)) {
                merge_standalone_message(line, serialised);
            }
        }
        return original_raw_data;
    }
    const RecordParts parts{messages, metadata, root_metadata, !(metadata == _metadata_as_read)};
    rebuild_line_object(line, original_raw_data, parts);
    return original_raw_data;
}

std::vector<std::string> Conversation::_flatten_to_dot_notation(const json::Value& data,
                                                                std::string_view prefix)
{
    std::vector<std::string> paths;
    flatten(data, std::string(prefix), [&](std::string path, const Value&) {
        paths.push_back(std::move(path));
    });
    return paths;
}

DotPathValues Conversation::_flatten_to_values(const json::Value& data, std::string_view prefix)
{
    DotPathValues values;
    std::unordered_map<std::string, std::size_t> positions;
    flatten(data, std::string(prefix), [&](std::string path, const Value& leaf) {
        std::string text = json::text_form(leaf);
        // A key containing a dot can collide with a nested one: {"a.b":1,"a":{"b":2}} emits a.b
        // twice, and the second value replaces the first in its place. The path is copied into the
        // index here, so it can still be moved below.
        auto [it, inserted] = positions.try_emplace(path, values.size());
        if (inserted) {
            values.emplace_back(std::move(path), std::move(text));
        } else {
            values[it->second].second = std::move(text);
        }
    });
    return values;
}

std::optional<json::Value> Conversation::_extract_first_message_json(const json::Value& raw_data)
{
    const Value list = extract_messages_list(raw_data);
    // Only the first item counts: if it is not an object, later messages are not tried.
    if (list.as_array().empty() || !list.as_array().front().is_object()) {
        return std::nullopt;
    }
    // Parsing may decode the content in place: read a copy of the message's map so that
    // the line itself stays as it is.
    const Value first(json::Object(list.as_array().front().as_object()));
    const MessageObject message = parse_raw_message_to_object(first, DEFAULT_ROLE_CONFIG);
    if (message.is_json && message.parsed_content && message.parsed_content->is_container()) {
        return message.parsed_content;
    }
    // Reached also by content that parsing did not test for JSON, such as the text of a tool role
    // message.
    return parse_json_text(message.content);
}

}  // namespace kestrune
