#include "model/conversation_model_message.h"

#include "json/json_reader.h"
#include "json/json_writer.h"
#include "json/utf8.h"
#include "model/conversation_model_sharegpt.h"
#include "model/json_utils.h"

#include <array>
#include <vector>

namespace kestrune {

using detail::MessageAsRead;
using detail::ThoughtSource;
using json::Value;

namespace {

constexpr std::array<std::pair<MessageObjectType, std::string_view>, 7> kTypeValues = {{
    {MessageObjectType::TEXT, "text"},
    {MessageObjectType::THINKING, "thinking"},
    {MessageObjectType::TOOL_CALL, "tool_call"},
    {MessageObjectType::TOOL_RESULT, "tool_result"},
    {MessageObjectType::ACTION, "action"},
    {MessageObjectType::SYSTEM, "system"},
    {MessageObjectType::UNRECOGNIZED, "unrecognized"},
}};

bool has_type(const Value& element, std::string_view type)
{
    const Value* found = element.find("type");
    return found != nullptr && found->is_string() && found->as_string() == type;
}

bool is_thought_flagged(const Value& element)
{
    const Value* found = element.find("thought");
    return found != nullptr && found->is_bool() && found->as_bool();
}

// Elements that parsing reads as text: typed text blocks in content, and parts with a
// `text` that are not thoughts. Write-back uses the same test, so an element that was
// never shown is never overwritten or removed.
bool is_text_element(const Value& element, bool in_parts)
{
    if (!element.is_object()) {
        return false;
    }
    return in_parts ? element.contains("text") && !is_thought_flagged(element)
                    : has_type(element, "text");
}

// Elements that parsing reads the thought from (the last one wins).
bool is_thought_element(const Value& element, bool in_parts)
{
    if (!element.is_object()) {
        return false;
    }
    return in_parts ? element.contains("text") && is_thought_flagged(element)
                    : has_type(element, "thinking") || is_value_thought_block(element);
}

void detect_json(MessageObject& obj)
{
    if (std::optional<Value> parsed = parse_json_text(obj.content)) {
        obj.is_json = true;
        obj.parsed_content = std::move(*parsed);
    }
}

std::string join_lines(const std::vector<std::string>& pieces)
{
    std::string joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) {
            joined += '\n';
        }
        joined += pieces[i];
    }
    return joined;
}

struct TaggedSpan {
    std::size_t start;  // the opening tag
    std::size_t end;    // just past the closing tag
    std::size_t inner_start;
    std::size_t inner_end;
};

// The first <think>...</think> or <thought>...</thought> span, shortest at its start.
std::optional<TaggedSpan> find_thought_tags(std::string_view text)
{
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kTags = {{
        {"<think>", "</think>"},
        {"<thought>", "</thought>"},
    }};
    // An opening tag without a closing tag after it means no later one has one either.
    std::array<bool, kTags.size()> unclosed{};
    for (std::size_t pos = text.find('<'); pos != std::string_view::npos;
         pos = text.find('<', pos + 1)) {
        for (std::size_t t = 0; t < kTags.size(); ++t) {
            const auto& [open, close] = kTags[t];
            if (unclosed[t] || !text.substr(pos).starts_with(open)) {
                continue;
            }
            const std::size_t inner = pos + open.size();
            const std::size_t closing = text.find(close, inner);
            if (closing != std::string_view::npos) {
                return TaggedSpan{pos, closing + close.size(), inner, closing};
            }
            unclosed[t] = true;
        }
    }
    return std::nullopt;
}

// Takes the first tagged thought out of the text. Only that span is removed: the
// text of any later span stays in the display text, so a save keeps it.
void extract_thought_tags(MessageObject& obj, MessageAsRead& read)
{
    const std::optional<TaggedSpan> span = find_thought_tags(obj.content);
    if (!span) {
        return;
    }
    const std::string_view text = obj.content;
    obj.thought_content = Value(
        utf8::strip_unicode(text.substr(span->inner_start, span->inner_end - span->inner_start)));
    read.thought_source = ThoughtSource::Tags;
    const std::string_view before = text.substr(0, span->start);
    const std::string_view after = text.substr(span->end);
    std::string rest(before);
    rest += after;
    const std::string_view kept = utf8::strip_unicode(rest);
    // A thought at the start keeps its own spacing when only the text after it is
    // edited: remember the tags and the white space the display text dropped.
    const std::size_t lead = kept.empty() ? rest.size() : static_cast<std::size_t>(kept.data() - rest.data());
    if (lead >= before.size()) {
        const std::size_t trail = rest.size() - lead - kept.size();
        read.tag_prefix = std::string(text.substr(0, span->end + (lead - before.size())));
        read.tag_suffix = rest.substr(rest.size() - trail);
    }
    obj.content = std::string(kept);
}

// Content blocks: text, thinking, tool_use and tool_result.
void read_content_blocks(MessageObject& obj, MessageAsRead& read, const Value& blocks)
{
    obj.message_type = MessageObjectType::TEXT;
    std::vector<std::string> pieces;
    int text_blocks = 0;
    const Value* text_value = nullptr;
    for (const Value& block : blocks.as_array()) {
        if (!block.is_object()) {
            continue;
        }
        if (has_type(block, "text")) {
            ++text_blocks;
            text_value = block.find(block_payload_key(block, "text"));
            pieces.push_back(text_value != nullptr ? json::text_form(*text_value) : std::string());
        } else if (has_type(block, "thinking") || is_value_thought_block(block)) {
            const Value* thinking = block.find(block_payload_key(block, "thinking"));
            obj.thought_content = thinking != nullptr ? *thinking : Value(std::string());
            read.thought_source = ThoughtSource::Element;
        } else if (has_type(block, "tool_use") || is_value_tool_call_block(block)) {
            obj.message_type = MessageObjectType::TOOL_CALL;
            if (!obj.tool_calls) {
                obj.tool_calls = Value::array();
            }
            obj.tool_calls->as_array().push_back(has_type(block, "tool_use") ? block : value_block_tool_call(block));
        } else if (has_type(block, "tool_result")) {
            obj.message_type = MessageObjectType::TOOL_RESULT;
            obj.tool_results = block;
            const Value* result = block.find("content");
            if (result == nullptr) {
                pieces.emplace_back();
            } else if (result->is_string()) {
                pieces.push_back(result->as_string());
            } else {
                pieces.push_back(json::to_pretty_ascii(*result));
            }
        }
    }
    if (text_blocks == 1 && pieces.size() == 1) {
        if (text_value == nullptr) {
            read.text_missing = true;
        } else if (!text_value->is_string()) {
            read.text_value = *text_value;
        }
    }
    obj.content = join_lines(pieces);
    detect_json(obj);
}

// A list of parts: text parts, thought parts, function calls and function responses.
void read_parts(MessageObject& obj, MessageAsRead& read, const Value& parts)
{
    obj.content_key = "parts";
    obj.message_type = MessageObjectType::TEXT;
    std::vector<std::string> pieces;
    int text_parts = 0;
    const Value* text_value = nullptr;
    for (const Value& part : parts.as_array()) {
        if (!part.is_object()) {
            continue;
        }
        if (const Value* text = part.find("text")) {
            if (is_thought_flagged(part)) {
                obj.thought_content = Value(json::text_form(*text));
                read.thought_source = ThoughtSource::Element;
            } else {
                ++text_parts;
                text_value = text;
                pieces.push_back(json::text_form(*text));
            }
        } else if (const Value* call = part.find("function_call")) {
            obj.message_type = MessageObjectType::TOOL_CALL;
            if (!obj.tool_calls) {
                obj.tool_calls = Value::array();
            }
            obj.tool_calls->as_array().push_back(*call);
        } else if (const Value* response = part.find("function_response")) {
            obj.message_type = MessageObjectType::TOOL_RESULT;
            obj.tool_results = *response;
            const Value* inner = response->is_object() ? response->find("response") : nullptr;
            if (inner == nullptr) {
                pieces.emplace_back();
            } else if (inner->is_string()) {
                pieces.push_back(inner->as_string());
            } else {
                pieces.push_back(json::to_pretty(*inner));
            }
        }
    }
    if (text_parts == 1 && pieces.size() == 1 && !text_value->is_string()) {
        read.text_value = *text_value;
    }
    obj.content = join_lines(pieces);
}

// The interpretation proper: the first rule that applies decides the kind.
void interpret(MessageObject& obj, MessageAsRead& read, const Value& m, const Value& content,
               const RoleConfig& role_config)
{
    const Value* parts = m.find("parts");
    const bool has_parts_array = parts != nullptr && parts->is_array();

    if (role_config.is_system(obj.role)) {
        if (read.content_missing && has_parts_array) {
            // Instructions written as a parts list: their text is the parts' text, and
            // an edit goes back into the parts.
            read_parts(obj, read, *parts);
            obj.message_type = MessageObjectType::SYSTEM;
            return;
        }
        obj.message_type = MessageObjectType::SYSTEM;
        if (content.is_container()) {
            obj.content = json::to_pretty(content);
            obj.is_json = true;
            obj.parsed_content = content;
        } else {
            obj.content = json::text_form(content);
            if (content.is_string()) {
                detect_json(obj);
            }
        }
        return;
    }

    for (std::string_view tool_role : TOOL_RESULT_ROLES) {
        if (obj.role == tool_role) {
            obj.message_type = MessageObjectType::TOOL_RESULT;
            obj.content = json::text_form(content);
            obj.tool_results = m;
            return;
        }
    }

    if (content.is_array()) {
        read_content_blocks(obj, read, content);
        return;
    }

    const Value* reasoning_content = m.find("reasoning_content");
    if (reasoning_content != nullptr && reasoning_content->truthy()) {
        obj.thought_content = *reasoning_content;
        read.thought_source = ThoughtSource::ReasoningContent;
    } else if (const Value* reasoning = m.find_non_null("reasoning")) {
        obj.thought_content = *reasoning;
        read.thought_source = ThoughtSource::Reasoning;
    }

    const Value* tool_calls = m.find_non_null("tool_calls");
    const Value* function_call = m.find_non_null("function_call");
    if (tool_calls != nullptr || (function_call != nullptr && m.find_non_null("parts") == nullptr)) {
        obj.message_type = MessageObjectType::TOOL_CALL;
        obj.tool_calls = tool_calls != nullptr ? *tool_calls : Value(json::Array{*function_call});
        obj.content = json::text_form(content);
        return;
    }

    // A reasoning message with a parts list is read from its parts (below), with the
    // reasoning as its thought until a thought part replaces it.
    if (obj.thought_content && !has_parts_array) {
        obj.message_type = MessageObjectType::TEXT;
        obj.content = json::text_form(content);
        return;
    }

    if (has_parts_array) {
        read_parts(obj, read, *parts);
        return;
    }

    const bool is_action = content.is_string() && content.as_string().empty()
                           && m.find_non_null("tool_calls") == nullptr
                           && m.find_non_null("parts") == nullptr
                           && m.find_non_null("reasoning_content") == nullptr;
    if (is_action) {
        obj.message_type = MessageObjectType::ACTION;
    } else if (!role_config.normalize(obj.role)) {
        obj.message_type = MessageObjectType::UNRECOGNIZED;
    } else {
        obj.message_type = MessageObjectType::TEXT;
    }
    obj.content = content.is_object() ? json::to_pretty(content) : json::text_form(content);
    extract_thought_tags(obj, read);
    detect_json(obj);
}

std::string_view reasoning_key(ThoughtSource source)
{
    switch (source) {
    case ThoughtSource::ReasoningContent:
        return "reasoning_content";
    case ThoughtSource::Reasoning:
        return "reasoning";
    default:
        return {};
    }
}

// The key a thought goes to when no element takes it: the reasoning key it was read
// from, else `reasoning_content` when the map has it, else a present `reasoning`.
std::string_view reasoning_target(const json::Object& map, const MessageAsRead* read)
{
    if (read != nullptr && !reasoning_key(read->thought_source).empty()) {
        return reasoning_key(read->thought_source);
    }
    if (map.contains("reasoning_content")) {
        return "reasoning_content";
    }
    const Value* reasoning = map.find("reasoning");
    if (reasoning != nullptr && !reasoning->is_null()) {
        return "reasoning";
    }
    return {};
}

bool thought_unchanged(const MessageObject& obj, const MessageAsRead* read)
{
    return read != nullptr && obj.thought_content == read->thought_content;
}

// Writes the thought under a reasoning key. An unedited thought is left where it was
// read, and a key is not cleared when there never was a thought.
void write_reasoning(json::Object& map, std::string_view key, const MessageObject& obj,
                     const MessageAsRead* read)
{
    if (thought_unchanged(obj, read)
        && (!obj.thought_content || reasoning_key(read->thought_source) == key)) {
        return;
    }
    map.set(key, obj.thought_content ? *obj.thought_content : Value());
}

// Content whose display text and thought are as parsing left them goes back exactly as
// it was read (or stays absent): a string holding JSON stays that string, and tags keep
// their spacing.
bool restore_content_as_read(json::Object& map, const MessageObject& obj,
                             const MessageAsRead* read)
{
    if (read == nullptr || obj.content_key == "parts"
        || (!read->content_missing && !read->content_value && !read->content_string)
        || obj.content != read->content.as_string() || !thought_unchanged(obj, read)) {
        return false;
    }
    if (read->content_value) {
        map.set(obj.content_key, *read->content_value);
    } else if (read->content_string) {
        map.set(obj.content_key, *read->content_string);
    }
    return true;
}

// The content of an edited message, in the shape the message had: text that was read
// as a string stays a string, content read as an object or array is parsed back from
// the edited text when it still is JSON; a new message writes detected JSON as JSON.
Value edited_content_value(const MessageObject& obj, const MessageAsRead* read)
{
    if (read != nullptr && read->content_value && read->content_value->is_container()) {
        if (std::optional<Value> parsed = parse_json_text(obj.content); parsed && parsed->is_container()) {
            return std::move(*parsed);
        }
        return Value(obj.content);
    }
    if (read == nullptr && obj.is_json && obj.parsed_content && obj.parsed_content->is_container()) {
        return *obj.parsed_content;
    }
    return Value(obj.content);
}

bool non_empty_thought(const Value& thought)
{
    return thought.is_string() ? !thought.as_string().empty() : thought.truthy();
}

// Blocks or parts: the display text into the first text element, later text elements
// merged away, the thought into the element it came from.
void write_elements(json::Object& map, const Value& elements, const MessageObject& obj,
                    const MessageAsRead* read)
{
    const bool in_parts = obj.content_key == "parts";
    json::Array& items = elements.as_array();

    std::ptrdiff_t first_text = -1;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (is_text_element(items[i], in_parts)) {
            first_text = static_cast<std::ptrdiff_t>(i);
            break;
        }
    }
    if (first_text >= 0) {
        const Value& element = items[static_cast<std::size_t>(first_text)];
        const bool text_as_read = read != nullptr && obj.content == read->content.as_string()
                                  && (read->text_value || read->text_missing);
        const std::string_view text_key = in_parts ? std::string_view("text") : block_payload_key(element, "text");
        if (!text_as_read) {
            element.as_object().set(text_key, obj.content);
        } else if (read->text_value) {
            element.as_object().set(text_key, *read->text_value);
        }
        for (std::size_t i = items.size(); i-- > static_cast<std::size_t>(first_text) + 1;) {
            if (is_text_element(items[i], in_parts)) {
                items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
    } else if (!obj.content.empty()) {
        json::Object added;
        if (!in_parts) {
            added.set("type", "text");
        }
        added.set("text", obj.content);
        items.emplace_back(std::move(added));
    }

    if (obj.thought_content) {
        std::ptrdiff_t target = -1;
        for (std::size_t i = items.size(); i-- > 0;) {
            if (is_thought_element(items[i], in_parts)) {
                target = static_cast<std::ptrdiff_t>(i);
                break;
            }
        }
        if (target >= 0) {
            const bool as_read = thought_unchanged(obj, read)
                                 && read->thought_source == ThoughtSource::Element;
            if (!as_read) {
                const Value& element = items[static_cast<std::size_t>(target)];
                element.as_object().set(in_parts ? std::string_view("text") : block_payload_key(element, "thinking"),
                                        *obj.thought_content);
            }
        } else if (std::string_view key = reasoning_target(map, read); !key.empty()) {
            write_reasoning(map, key, obj, read);
        }
    }

    if (obj.is_double_encoded) {
        map.set(obj.content_key, json::to_inline(elements));
    }
}

}  // namespace

std::optional<json::Value> parse_json_text(std::string_view text)
{
    if (!utf8::looks_like_json(text)) {
        return std::nullopt;
    }
    return json::try_parse(utf8::strip_unicode(text));
}

std::string_view message_object_type_value(MessageObjectType type) noexcept
{
    for (const auto& [member, value] : kTypeValues) {
        if (member == type) {
            return value;
        }
    }
    return {};
}

std::optional<MessageObjectType> message_object_type_from_value(std::string_view value) noexcept
{
    for (const auto& [member, text] : kTypeValues) {
        if (text == value) {
            return member;
        }
    }
    return std::nullopt;
}

MessageObject::MessageObject(std::string role, const json::Value& content,
                             std::optional<std::string> name, MessageObjectType message_type,
                             json::Value raw_dict)
    : role(std::move(role))
    , name(std::move(name))
    , message_type(message_type)
    , raw_dict(raw_dict.is_object() ? std::move(raw_dict) : Value::object())
{
    const Value* parts = this->raw_dict.find("parts");
    if (parts != nullptr && parts->is_array()) {
        content_key = "parts";
    }
    if (content.is_container()) {
        this->content = json::to_pretty(content);
        is_json = true;
        parsed_content = content;
    } else if (!content.is_null()) {
        this->content = json::text_form(content);
        if (content.is_string()) {
            detect_json(*this);
        }
    }
}

MessageObject parse_raw_message_to_object(const json::Value& m, const RoleConfig& role_config)
{
    const Value map = m.is_object() ? m : Value::object();
    MessageAsRead read;
    read.value = map.deep_copy();

    const bool sharegpt = is_sharegpt_message(map);
    const Value* role = map.find(message_role_key(map));
    std::optional<std::string> name;
    if (const Value* found = map.find_non_null("name")) {
        name = json::text_form(*found);
        if (!found->is_string()) {
            read.name_value = *found;
        }
    }
    const Value* stored_content = map.find(message_content_key(map));
    Value content = stored_content != nullptr && !stored_content->is_null() ? *stored_content
                                                                            : Value(std::string());
    if (stored_content == nullptr) {
        read.content_missing = true;
    } else if (!stored_content->is_string()) {
        read.content_value = *stored_content;
    } else {
        read.content_string = *stored_content;
    }

    // A string holding a JSON array is read as that array. Not when the message has a
    // parts list: the parts are its text then, and the string stays as it is.
    bool double_encoded = false;
    const Value* parts = map.find("parts");
    if (!sharegpt && content.is_string() && !(parts != nullptr && parts->is_array())) {
        if (std::optional<Value> decoded = array_in_content_text(content.as_string())) {
            content = std::move(*decoded);
            double_encoded = true;
            map.as_object().set("content", content);
        }
    }

    MessageObject obj(role != nullptr && role->is_string() ? role->as_string() : std::string(),
                      std::string(), std::move(name), MessageObjectType::TEXT, map);
    obj.content_key = std::string(message_content_key(map));
    obj.is_double_encoded = double_encoded;

    if (!sharegpt || !read_sharegpt_tool_message(obj, map, content)) {
        interpret(obj, read, map, content, role_config);
    }
    // Tool calls and results are written back unchanged, so naming their parts list as
    // the content is safe, and it is where views look for a call's or result's parts.
    if (obj.content_key == "content"
        && (obj.message_type == MessageObjectType::TOOL_CALL || obj.message_type == MessageObjectType::TOOL_RESULT)) {
        const Value* parts = map.find("parts");
        if (parts != nullptr && parts->is_array()) {
            obj.content_key = "parts";
        }
    }

    read.content = content.is_string() && obj.content == content.as_string() ? content : Value(obj.content);
    read.thought_content = obj.thought_content;
    read.raw_dict = obj.raw_dict;
    read.role = obj.role;
    read.name = obj.name;
    read.message_type = obj.message_type;
    read.tool_calls = obj.tool_calls;
    read.tool_results = obj.tool_results;
    read.content_key = obj.content_key;
    read.is_json = obj.is_json;
    read.parsed_content = obj.parsed_content;
    read.is_double_encoded = obj.is_double_encoded;
    obj._as_read = std::move(read);
    return obj;
}

bool is_message_unchanged(const MessageObject& obj)
{
    if (!obj._as_read) {
        return false;
    }
    const MessageAsRead& read = *obj._as_read;
    return obj.raw_dict.same_container(read.raw_dict) && obj.role == read.role && obj.content == read.content.as_string()
           && obj.name == read.name && obj.message_type == read.message_type
           && obj.thought_content == read.thought_content && obj.tool_calls == read.tool_calls
           && obj.tool_results == read.tool_results && obj.content_key == read.content_key
           && obj.is_json == read.is_json && obj.parsed_content == read.parsed_content
           && obj.is_double_encoded == read.is_double_encoded;
}

const json::Value* message_map_as_read(const MessageObject& obj)
{
    return obj._as_read ? &obj._as_read->value : nullptr;
}

json::Value serialize_message_object(const MessageObject& obj)
{
    if (is_message_unchanged(obj)) {
        // Parsing may have decoded values inside the map: put back what was read, in
        // the map itself, which the line shares.
        const Value& as_read = obj._as_read->value;
        if (obj.raw_dict.is_object() && as_read.is_object()) {
            obj.raw_dict.as_object() = as_read.as_object();
            return obj.raw_dict;
        }
        return as_read;
    }
    const Value map_value = obj.raw_dict;
    if (!map_value.is_object()) {
        return map_value;
    }
    json::Object& map = map_value.as_object();
    const MessageAsRead* read = obj._as_read ? &*obj._as_read : nullptr;
    const std::string& key = obj.content_key;
    const Value* stored = map.find(key);
    Value entry = stored != nullptr ? *stored : Value();
    // An earlier save wrote a decoded array back as text: read it again, so that a
    // second save edits the array instead of writing the display text over it.
    if (obj.is_double_encoded && entry.is_string()) {
        if (std::optional<Value> decoded = json::try_parse(entry.as_string()); decoded && decoded->is_array()) {
            entry = std::move(*decoded);
        }
    }

    switch (obj.message_type) {
    case MessageObjectType::TOOL_CALL:
    case MessageObjectType::TOOL_RESULT:
    case MessageObjectType::ACTION:
        if (obj.is_double_encoded && entry.is_array()) {
            map.set(key, json::to_inline(entry));
        }
        return map_value;
    case MessageObjectType::SYSTEM:
        if (key == "parts" && entry.is_array()) {
            write_elements(map, entry, obj, read);
            return map_value;
        }
        if (!restore_content_as_read(map, obj, read)) {
            map.set(key, edited_content_value(obj, read));
        }
        return map_value;
    default:
        break;
    }

    if (entry.is_array()) {
        write_elements(map, entry, obj, read);
        return map_value;
    }

    const Value* reasoning = map.find("reasoning");
    if (map.contains("reasoning_content") || (reasoning != nullptr && !reasoning->is_null())) {
        write_reasoning(map, reasoning_target(map, read), obj, read);
        if (!restore_content_as_read(map, obj, read)) {
            map.set(key, obj.content);
        }
        return map_value;
    }

    // An empty think element read from the text (often a marker that reasoning was
    // switched off) is kept as long as the thought is not edited.
    const bool empty_tags_as_read = read != nullptr && read->thought_source == ThoughtSource::Tags
                                    && thought_unchanged(obj, read);
    if (!restore_content_as_read(map, obj, read)) {
        if (empty_tags_as_read && !read->tag_prefix.empty()) {
            map.set(key, read->tag_prefix + obj.content + read->tag_suffix);
        } else if (obj.thought_content && (non_empty_thought(*obj.thought_content) || empty_tags_as_read)) {
            map.set(key, "<think>" + json::text_form(*obj.thought_content) + "</think>\n"
                             + obj.content);
        } else {
            map.set(key, edited_content_value(obj, read));
        }
    }
    if (obj.name) {
        const bool name_as_read = read != nullptr && read->name_value
                                  && *obj.name == json::text_form(*read->name_value);
        map.set("name", name_as_read ? *read->name_value : Value(*obj.name));
    }
    return map_value;
}

}  // namespace kestrune
