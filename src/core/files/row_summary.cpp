// The table's cells of one line.

#include "files/row_summary.h"

#include "files/file_cache.h"
#include "json/json_writer.h"
#include "json/utf8.h"
#include "model/conversation_model_conversation.h"
#include "model/conversation_model_layout.h"
#include "model/conversation_model_message.h"
#include "model/conversation_model_turns.h"

#include <QString>

#include <algorithm>
#include <unordered_map>

namespace kestrune {

namespace {

constexpr std::size_t kSnippetChars = 100;

// The role as a label: first character upper case, the rest lower case.
std::string capitalized(std::string_view role)
{
    // Most roles are ASCII, whose cases need no table.
    if (std::all_of(role.begin(), role.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string label(role);
        for (std::size_t i = 0; i < label.size(); ++i) {
            const char c = label[i];
            if (i == 0 && c >= 'a' && c <= 'z') {
                label[i] = static_cast<char>(c - 'a' + 'A');
            } else if (i > 0 && c >= 'A' && c <= 'Z') {
                label[i] = static_cast<char>(c - 'A' + 'a');
            }
        }
        return label;
    }
    const QString text = QString::fromUtf8(role.data(), static_cast<qsizetype>(role.size()));
    if (text.isEmpty()) {
        return {};
    }
    const qsizetype first = (text.size() > 1 && text.at(0).isHighSurrogate()) ? 2 : 1;
    return (text.left(first).toUpper() + text.mid(first).toLower()).toStdString();
}

std::string preview_of(const std::vector<MessageObject>& messages)
{
    std::string preview;
    for (const MessageObject& message : messages) {
        const bool shows_thought = message.content.empty() && message.thought_content
            && message.thought_content->is_string() && !message.thought_content->as_string().empty();
        append_preview_entry(preview, message.role,
                             shows_thought ? message.thought_content->as_string() : message.content);
    }
    return preview;
}

// Adds one cell per path: the value found under it in `values`, else "".
void add_path_cells(RowSummary& summary, const std::vector<std::string>& paths, const DotPathValues* values)
{
    std::unordered_map<std::string_view, const std::string*> found;
    if (values != nullptr) {
        for (const auto& [path, text] : *values) {
            found.emplace(path, &text);
        }
    }
    for (const std::string& path : paths) {
        const auto it = found.find(path);
        summary.emplace_back(path, it != found.end() ? *it->second : std::string());
    }
}

}  // namespace

void append_preview_entry(std::string& preview, std::string_view role, std::string_view text)
{
    if (!preview.empty()) {
        preview += " | ";
    }
    preview += capitalized(role);
    preview += ": ";
    if (utf8::count_code_points(text) <= kSnippetChars) {
        preview += text;
    } else {
        preview += text.substr(0, utf8::byte_offset_of(text, kSnippetChars));
        preview += "...";
    }
}

std::string_view summary_value(const RowSummary& summary, std::string_view column)
{
    for (const auto& [header, text] : summary) {
        if (header == column) {
            return text;
        }
    }
    return {};
}

RowSummary summarize_line(const json::Value& parsed, const SummaryContext& context, bool with_preview)
{
    RowSummary summary;
    std::vector<MessageObject> messages;
    const json::Value list = extract_messages_list(parsed);
    for (const json::Value& item : list.as_array()) {
        if (item.is_object()) {
            messages.push_back(parse_raw_message_to_object(item, context.role_config));
        }
    }
    const auto system_count = std::count_if(messages.begin(), messages.end(), [](const MessageObject& m) {
        return m.message_type == MessageObjectType::SYSTEM;
    });
    const double turns = count_turns_unified(messages, context.role_config, context.initial_incomplete_turn_count_value,
                                             context.final_unfinished_turn_count_value);
    summary.emplace_back("# Turns", json::format_double(turns));
    summary.emplace_back("# System", std::to_string(system_count));
    summary.emplace_back("Conversation Preview", with_preview ? preview_of(messages) : std::string());

    const bool is_object = parsed.is_object();
    if (context.root_metadata_paths && !context.root_metadata_paths->empty()) {
        std::optional<DotPathValues> values;
        if (is_object) {
            const json::Value* metadata = parsed.find("metadata");
            if (metadata != nullptr && metadata->is_object() && !metadata->as_object().empty()) {
                values = Conversation::_flatten_to_values(*metadata, "metadata");
            }
        }
        add_path_cells(summary, *context.root_metadata_paths, values ? &*values : nullptr);
    }
    if (context.root_props_paths && !context.root_props_paths->empty()) {
        std::optional<DotPathValues> values;
        if (is_object) {
            json::Object root;
            for (const json::Member& member : parsed.as_object()) {
                if (!is_structural_key(member.key)) {
                    root.append_unchecked(member.key, member.value);
                }
            }
            if (!root.empty()) {
                values = Conversation::_flatten_to_values(json::Value(std::move(root)), "root");
            }
        }
        add_path_cells(summary, *context.root_props_paths, values ? &*values : nullptr);
    }
    if (context.msg1json_metadata_paths && !context.msg1json_metadata_paths->empty()) {
        std::optional<DotPathValues> values;
        const auto [first, reason] = FileCache::_extract_first_message_json_from_messages(list);
        if (first && first->is_object() && !first->as_object().empty()) {
            values = Conversation::_flatten_to_values(*first, "msg1json");
        }
        add_path_cells(summary, *context.msg1json_metadata_paths, values ? &*values : nullptr);
    }
    return summary;
}

}  // namespace kestrune
