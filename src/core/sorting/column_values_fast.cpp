#include "sorting/column_values_fast.h"

#ifdef KESTRUNE_HAVE_SIMDJSON

#include "lines/fast_json_keys.h"
#include "model/conversation_model_layout.h"
#include "model/conversation_model_message.h"
#include "model/conversation_model_sharegpt.h"
#include "model/conversation_model_turns.h"
#include "validation/chat_format_check.h"
#include "json/json_writer.h"
#include "json/utf8.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <optional>
#include <vector>

namespace kestrune {

namespace {

namespace dom = simdjson::dom;

constexpr std::size_t kInitialCapacity = 64 * 1024;  // grows with the longest line
// Distinct roles and turn counts remembered by one reader; a dataset rarely has more.
constexpr std::size_t kRemembered = 64;
const std::string TURNS_COLUMN = "# Turns";
const std::string SYSTEM_COLUMN = "# System";
const std::string PREVIEW_COLUMN = "Conversation Preview";
constexpr std::string_view kRootPrefix = "root.";
constexpr std::string_view kMetadataPrefix = "metadata.";
constexpr std::string_view kFirstMessageJsonPrefix = "msg1json.";

enum class ColumnKind { Turns, System, Preview, Root, Metadata, FirstMessageJson };

bool listed(const std::optional<std::vector<std::string>>& paths, const std::string& column)
{
    return paths && std::find(paths->begin(), paths->end(), column) != paths->end();
}

// What is read for the column: its kind, and for a property column its path below
// "root" or "metadata" (the keys it names, one inside the other, joined by dots).
struct ColumnPlan {
    ColumnKind kind;
    std::string path;
};

std::optional<ColumnPlan> plan_of(const std::string& column, const SummaryContext& context)
{
    if (column == TURNS_COLUMN) {
        return ColumnPlan{ColumnKind::Turns, {}};
    }
    if (column == SYSTEM_COLUMN) {
        return ColumnPlan{ColumnKind::System, {}};
    }
    if (column == PREVIEW_COLUMN) {
        return ColumnPlan{ColumnKind::Preview, {}};
    }
    if (listed(context.root_props_paths, column) && column.starts_with(kRootPrefix)) {
        std::string path = column.substr(kRootPrefix.size());
        // A structural key is never a root property.
        if (!is_structural_key(std::string_view(path).substr(0, path.find('.')))) {
            return ColumnPlan{ColumnKind::Root, std::move(path)};
        }
    }
    if (listed(context.root_metadata_paths, column) && column.starts_with(kMetadataPrefix)) {
        return ColumnPlan{ColumnKind::Metadata, column.substr(kMetadataPrefix.size())};
    }
    if (listed(context.msg1json_metadata_paths, column) && column.starts_with(kFirstMessageJsonPrefix)) {
        return ColumnPlan{ColumnKind::FirstMessageJson, column.substr(kFirstMessageJsonPrefix.size())};
    }
    return std::nullopt;
}

// Whether a content string may be read as content blocks (a JSON array in the text).
bool may_hold_blocks(std::string_view text)
{
    return chat_check::starts_with_non_space(text) ? text.front() == '['
                                                   : utf8::strip_unicode(text).starts_with('[');
}

// Whether a text may hold a tagged thought (<think>, <thought>), which the cells take out
// of the text they show.
bool may_hold_thought_tags(std::string_view text)
{
    return text.find("<th") != std::string_view::npos;
}

// The members of a message that decide its role, kind and text.
enum MessageMember : unsigned {
    kRole = 1u << 0,
    kContent = 1u << 1,
    kParts = 1u << 2,
    kFrom = 1u << 3,
    kValue = 1u << 4,
    kToolCalls = 1u << 5,
    kFunctionCall = 1u << 6,
    kReasoning = 1u << 7,
    kReasoningContent = 1u << 8,
};

unsigned member_bit(std::string_view key) noexcept
{
    static constexpr std::pair<std::string_view, MessageMember> kMembers[] = {
        {"role", kRole},
        {"content", kContent},
        {"parts", kParts},
        {SHAREGPT_ROLE_KEY, kFrom},
        {SHAREGPT_CONTENT_KEY, kValue},
        {"tool_calls", kToolCalls},
        {"function_call", kFunctionCall},
        {"reasoning", kReasoning},
        {"reasoning_content", kReasoningContent},
    };
    for (const auto& [name, bit] : kMembers) {
        if (same_key(key, name)) {
            return bit;
        }
    }
    return 0;
}

class FastColumnValues final : public LineBytesValues {
public:
    FastColumnValues(ColumnPlan plan, const SummaryContext& context)
        : kind_(plan.kind), path_(std::move(plan.path)), context_(context)
    {
        ready_ = parser_.allocate(kInitialCapacity, FAST_READER_MAX_DEPTH) == simdjson::SUCCESS
                 && inner_parser_.allocate(kInitialCapacity, FAST_READER_MAX_DEPTH) == simdjson::SUCCESS;
    }

    bool read(std::string_view bytes, std::optional<std::string>& value) override
    {
        // A byte order mark is refused by our reader.
        if (!ready_ || bytes.empty() || bytes.size() >= 0xFFFFFFFFu || bytes.starts_with("\xEF\xBB\xBF")) {
            return false;
        }
        dom::element document;
        if (parser_.parse(bytes.data(), bytes.size(), true).get(document) != simdjson::SUCCESS) {
            return false;
        }
        switch (kind_) {
        case ColumnKind::Turns:
        case ColumnKind::System:
            return read_counts(document, value);
        case ColumnKind::Preview:
            return read_preview(document, value);
        case ColumnKind::Root:
            return read_root_property(document, value);
        case ColumnKind::Metadata:
            return read_metadata(document, value);
        case ColumnKind::FirstMessageJson:
            return read_first_message_json(document, value);
        }
        return false;
    }

private:
    bool read_counts(dom::element document, std::optional<std::string>& value)
    {
        if (!read_message_kinds(document)) {
            return false;
        }
        if (kind_ == ColumnKind::Turns) {
            value = turns_text(count_turns_unified(messages_, context_.initial_incomplete_turn_count_value,
                                                   context_.final_unfinished_turn_count_value));
        } else {
            value = std::to_string(std::count_if(messages_.begin(), messages_.end(), [](const MessageKind& m) {
                return m.message_type == MessageObjectType::SYSTEM;
            }));
        }
        return true;
    }

    // The role and kind of each message, as the cells read them; false when the line is
    // not decided here.
    bool read_message_kinds(dom::element document)
    {
        messages_.clear();
        std::optional<dom::array> items;
        if (!find_message_list(document, items)) {
            return false;
        }
        if (!items) {
            return true;  // no message list: no messages
        }
        for (const dom::element item : *items) {
            dom::object message;
            if (item.get(message) == simdjson::SUCCESS && !read_message_kind(message)) {
                return false;
            }
        }
        return true;
    }

    // The line's message list as find_messages finds it, absent when the line has none;
    // false when the line is not decided here (a repeated messages key, a standalone
    // message, a line that is neither an object nor a list).
    static bool find_message_list(dom::element document, std::optional<dom::array>& items)
    {
        items.reset();
        dom::element list;
        bool has_list = false;
        if (document.type() == dom::element_type::ARRAY) {
            list = document;
            has_list = true;
        } else if (document.type() == dom::element_type::OBJECT) {
            dom::object object;
            if (document.get(object) != simdjson::SUCCESS) {
                return false;
            }
            std::array<dom::element, MESSAGES_KEYS.size()> found;
            std::array<bool, MESSAGES_KEYS.size()> present{};
            bool role = false;
            bool content_or_parts = false;
            for (const dom::key_value_pair field : object) {
                for (std::size_t k = 0; k < MESSAGES_KEYS.size(); ++k) {
                    if (same_key(field.key, MESSAGES_KEYS[k])) {
                        if (present[k]) {
                            return false;
                        }
                        present[k] = true;
                        found[k] = field.value;
                    }
                }
                role = role || same_key(field.key, "role");
                content_or_parts = content_or_parts || same_key(field.key, "content") || same_key(field.key, "parts");
            }
            const auto first = std::find(present.begin(), present.end(), true);
            if (first != present.end()) {
                list = found[static_cast<std::size_t>(first - present.begin())];
                has_list = true;
            } else if (role && content_or_parts) {
                // A standalone message: left to the cells' code.
                return false;
            }
        } else {
            return false;
        }
        dom::array found_items;
        if (has_list && list.get(found_items) == simdjson::SUCCESS) {
            items = found_items;
        }
        return true;
    }

    // One message's role and kind, by the rules of parse_raw_message_to_object for the
    // messages they do not leave to the message's content.
    bool read_message_kind(dom::object message)
    {
        unsigned members = 0;
        dom::element role;
        dom::element content;
        dom::element from;
        dom::element text;
        bool tool_call = false;
        for (const dom::key_value_pair field : message) {
            const unsigned bit = member_bit(field.key);
            if (bit == 0) {
                continue;
            }
            if ((members & bit) != 0) {
                return false;  // our reader keeps the last value of a repeated key
            }
            members |= bit;
            switch (bit) {
            case kRole:
                role = field.value;
                break;
            case kContent:
                content = field.value;
                break;
            case kFrom:
                from = field.value;
                break;
            case kValue:
                text = field.value;
                break;
            case kToolCalls:
            case kFunctionCall:
                tool_call = tool_call || !field.value.is_null();
                break;
            default:
                break;
            }
        }
        const bool sharegpt = (members & (kRole | kContent | kParts)) == 0 && (members & kFrom) != 0
                              && (members & kValue) != 0;
        if (!sharegpt && (members & kParts) != 0) {
            return false;  // a parts list
        }
        const bool has_role = sharegpt || (members & kRole) != 0;
        const bool has_content = sharegpt || (members & kContent) != 0;
        const dom::element role_value = sharegpt ? from : role;
        const dom::element content_value = sharegpt ? text : content;
        std::string_view role_text;
        if (has_role && role_value.get(role_text) != simdjson::SUCCESS) {
            role_text = {};
        }
        const RoleCategory& category = category_of(role_text);
        MessageKind kind{MessageObjectType::TEXT, category.user, category.assistant};
        if (sharegpt && role_text == SHAREGPT_TOOL_CALL_SPEAKER) {
            kind.message_type = MessageObjectType::TOOL_CALL;
        } else if (sharegpt && role_text == SHAREGPT_TOOL_RESULT_SPEAKER) {
            kind.message_type = MessageObjectType::TOOL_RESULT;
        } else if (category.system) {
            kind.message_type = MessageObjectType::SYSTEM;
        } else if (std::find(TOOL_RESULT_ROLES.begin(), TOOL_RESULT_ROLES.end(), role_text) != TOOL_RESULT_ROLES.end()) {
            kind.message_type = MessageObjectType::TOOL_RESULT;
        } else {
            std::string_view content_text;
            if (has_content && content_value.type() == dom::element_type::ARRAY) {
                return false;  // content blocks
            }
            if (!sharegpt && has_content && content_value.get(content_text) == simdjson::SUCCESS
                && may_hold_blocks(content_text)) {
                return false;
            }
            if (tool_call) {
                kind.message_type = MessageObjectType::TOOL_CALL;
            }
            // Anything else (text, a thought, an action, an unknown role) counts alike.
        }
        messages_.push_back(kind);
        return true;
    }

    // A message's role ("" when it is not text) and the text its cells read: the content
    // string as stored, or "" for a null or missing one.
    struct MessageText {
        std::string_view role;
        std::string_view text;
    };

    // The role and text of a message, by the rules of parse_raw_message_to_object, for
    // the messages whose text is their content string as stored; false for any other
    // (parts, blocks, a value the cells spell, a string that may hold blocks or a tagged
    // thought, a ShareGPT tool call or result, an empty text whose thought may be shown).
    static bool read_message_text(dom::object message, MessageText& out)
    {
        unsigned members = 0;
        dom::element role;
        dom::element content;
        dom::element from;
        dom::element text;
        for (const dom::key_value_pair field : message) {
            const unsigned bit = member_bit(field.key);
            if ((members & bit) != 0) {
                return false;  // our reader keeps the last value of a repeated key
            }
            members |= bit;
            if (bit == kRole) {
                role = field.value;
            } else if (bit == kContent) {
                content = field.value;
            } else if (bit == kFrom) {
                from = field.value;
            } else if (bit == kValue) {
                text = field.value;
            }
        }
        if ((members & kParts) != 0) {
            return false;
        }
        const bool sharegpt = (members & (kRole | kContent)) == 0 && (members & kFrom) != 0 && (members & kValue) != 0;
        const bool has_role = sharegpt || (members & kRole) != 0;
        const bool has_content = sharegpt || (members & kContent) != 0;
        std::string_view role_text;
        if (has_role && (sharegpt ? from : role).get(role_text) != simdjson::SUCCESS) {
            role_text = {};
        }
        if (sharegpt && (role_text == SHAREGPT_TOOL_CALL_SPEAKER || role_text == SHAREGPT_TOOL_RESULT_SPEAKER)) {
            return false;
        }
        std::string_view content_text;
        if (has_content) {
            const dom::element content_value = sharegpt ? text : content;
            if (!content_value.is_null() && content_value.get(content_text) != simdjson::SUCCESS) {
                return false;
            }
        }
        if (content_text.empty() ? (members & (kReasoning | kReasoningContent)) != 0
                                 : may_hold_blocks(content_text) || may_hold_thought_tags(content_text)) {
            return false;
        }
        out = MessageText{role_text, content_text};
        return true;
    }

    bool read_preview(dom::element document, std::optional<std::string>& value)
    {
        value.reset();
        std::optional<dom::array> items;
        if (!find_message_list(document, items)) {
            return false;
        }
        preview_.clear();
        if (items) {
            for (const dom::element item : *items) {
                dom::object message;
                MessageText read;
                if (item.get(message) != simdjson::SUCCESS) {
                    continue;  // not a message
                }
                if (!read_message_text(message, read)) {
                    return false;
                }
                append_preview_entry(preview_, read.role, read.text);
            }
        }
        if (!preview_.empty()) {
            value = preview_;
        }
        return true;
    }

    // The member under `path_` of the JSON object that the first message's text holds.
    bool read_first_message_json(dom::element document, std::optional<std::string>& value)
    {
        value.reset();
        std::optional<dom::array> items;
        if (!find_message_list(document, items)) {
            return false;
        }
        if (!items || items->begin() == items->end()) {
            return true;
        }
        dom::object message;
        if ((*items->begin()).get(message) != simdjson::SUCCESS) {
            return true;  // a first message that is not a map holds no JSON
        }
        MessageText read;
        if (!read_message_text(message, read)) {
            return false;
        }
        const std::string_view stripped = utf8::strip_unicode(read.text);
        if (stripped.starts_with('[')) {
            return false;  // a list holds no members, but may be read as blocks
        }
        if (!stripped.starts_with('{')) {
            return true;  // no JSON
        }
        dom::element inner;
        dom::object object;
        if (inner_parser_.parse(stripped.data(), stripped.size(), true).get(inner) != simdjson::SUCCESS
            || inner.get(object) != simdjson::SUCCESS) {
            return false;
        }
        return read_path(object, value);
    }

    struct RoleCategory {
        bool system = false;
        bool user = false;
        bool assistant = false;
    };

    // What the role names make of a role, remembered for the roles met before.
    const RoleCategory& category_of(std::string_view role)
    {
        for (const auto& [known, category] : roles_) {
            if (same_key(known, role)) {
                return category;
            }
        }
        const RoleConfig& config = context_.role_config;
        const RoleCategory category{config.is_system(role), config.is_user(role), config.is_assistant(role)};
        if (roles_.size() == kRemembered) {
            roles_.pop_back();
        }
        return roles_.emplace_back(std::string(role), category).second;
    }

    // The count as its cell writes it, remembered for the counts met before.
    std::string turns_text(double turns)
    {
        for (const auto& [known, text] : turn_texts_) {
            if (std::bit_cast<std::uint64_t>(known) == std::bit_cast<std::uint64_t>(turns)) {
                return text;
            }
        }
        std::string text = json::format_double(turns);
        if (turn_texts_.size() < kRemembered) {
            turn_texts_.emplace_back(turns, text);
        }
        return text;
    }

    bool read_root_property(dom::element document, std::optional<std::string>& value)
    {
        value.reset();
        dom::object object;
        if (document.get(object) != simdjson::SUCCESS) {
            return true;  // not an object: no properties
        }
        return read_path(object, value);
    }

    bool read_metadata(dom::element document, std::optional<std::string>& value)
    {
        value.reset();
        dom::object object;
        if (document.get(object) != simdjson::SUCCESS) {
            return true;
        }
        dom::element metadata;
        bool has_metadata = false;
        for (const dom::key_value_pair field : object) {
            if (same_key(field.key, "metadata")) {
                if (has_metadata) {
                    return false;
                }
                metadata = field.value;
                has_metadata = true;
            }
        }
        dom::object inner;
        if (!has_metadata || metadata.get(inner) != simdjson::SUCCESS) {
            return true;
        }
        return read_path(inner, value);
    }

    // The text under `path_` in `object` as its cell shows it. The cells name a value by
    // its keys joined with dots, so a key with a dot in it could name the same place as
    // keys one inside the other: such a line is left to the cells' code.
    bool read_path(dom::object object, std::optional<std::string>& value)
    {
        dom::element found;
        bool has_found = false;
        std::string_view rest = path_;
        for (;;) {
            const std::string_view key = rest.substr(0, rest.find('.'));
            has_found = false;
            for (const dom::key_value_pair field : object) {
                if (same_key(field.key, key)) {
                    if (has_found) {
                        return false;
                    }
                    found = field.value;
                    has_found = true;
                } else if (field.key.size() > key.size() && rest.starts_with(field.key)
                           && (rest.size() == field.key.size() || rest[field.key.size()] == '.')) {
                    return false;
                }
            }
            if (!has_found) {
                return true;
            }
            if (key.size() == rest.size()) {
                break;
            }
            rest.remove_prefix(key.size() + 1);
            // A value that is not an object is a cell of its own, with nothing below it.
            if (found.get(object) != simdjson::SUCCESS) {
                return true;
            }
        }
        switch (found.type()) {
        case dom::element_type::OBJECT:
            // Its members are cells of their own.
            return true;
        case dom::element_type::STRING: {
            std::string_view text;
            if (found.get(text) != simdjson::SUCCESS) {
                return false;
            }
            if (!text.empty()) {
                value.emplace(text);
            }
            return true;
        }
        case dom::element_type::INT64: {
            std::int64_t number = 0;
            if (found.get(number) != simdjson::SUCCESS) {
                return false;
            }
            char buffer[24];
            const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, number);
            value.emplace(buffer, end);
            return error == std::errc();
        }
        case dom::element_type::BOOL: {
            bool flag = false;
            if (found.get(flag) != simdjson::SUCCESS) {
                return false;
            }
            value.emplace(flag ? "true" : "false");
            return true;
        }
        case dom::element_type::NULL_VALUE:
            value.emplace("null");
            return true;
        default:
            // Arrays and other numbers: our writer's spelling decides.
            return false;
        }
    }

    ColumnKind kind_;
    std::string path_;
    SummaryContext context_;
    dom::parser parser_;
    // For the JSON inside a message's text, read while the line's values are in use.
    dom::parser inner_parser_;
    bool ready_ = false;
    std::string preview_;
    std::vector<MessageKind> messages_;
    std::vector<std::pair<std::string, RoleCategory>> roles_;
    std::vector<std::pair<double, std::string>> turn_texts_;
};

}  // namespace

bool has_fast_column_values(const std::string& column, const SummaryContext& context)
{
    return plan_of(column, context).has_value();
}

std::unique_ptr<LineBytesValues> make_fast_column_values(const std::string& column, const SummaryContext& context)
{
    std::optional<ColumnPlan> plan = plan_of(column, context);
    if (!plan) {
        return nullptr;
    }
    return std::make_unique<FastColumnValues>(std::move(*plan), context);
}

}  // namespace kestrune

#else  // no simdjson in this build

namespace kestrune {

bool has_fast_column_values(const std::string&, const SummaryContext&)
{
    return false;
}

std::unique_ptr<LineBytesValues> make_fast_column_values(const std::string&, const SummaryContext&)
{
    return nullptr;
}

}  // namespace kestrune

#endif
