// Row summaries, conversations and the first message's JSON of a FileCache.

#include "files/file_cache.h"

#include "json/json_reader.h"
#include "json/json_writer.h"
#include "json/utf8.h"
#include "model/conversation_model_layout.h"
#include "model/conversation_model_message.h"
#include "model/conversation_model_turns.h"
#include "validation/validators.h"

#include <QString>

#include <algorithm>
#include <unordered_map>

namespace kestrune {

// Answers from the cache when it can, otherwise builds the cells from the raw line and caches
// them. Null comes back when the line cannot be read or does not parse; neither outcome is cached,
// so a later call tries again.
std::shared_ptr<const RowSummary> FileCache::load_summary(std::int64_t line_index,
                                                          const std::vector<std::shared_ptr<BaseValidator>>& validators)
{
    auto& cache = _conversation_column_values_cache;
    if (const auto it = std::find_if(cache.begin(), cache.end(), [&](const auto& e) { return e.first == line_index; });
        it != cache.end()) {
        // The copied pointer keeps the summary alive and usable whatever _cache_to_lru does to the
        // entry the iterator points at.
        std::shared_ptr<const RowSummary> summary = it->second;
        _cache_to_lru(line_index, summary);
        return summary;
    }
    const std::optional<std::string> text = read_raw_line(line_index);
    if (!text) {
        return nullptr;
    }

    auto summary = std::make_shared<RowSummary>();
    // A line that failed the syntax check is not parsed. Each available column gets the text of
    // the json_validity validator, or an empty string when that validator is absent or has none,
    // so the row still has one cell per column.
    if (validation_registry.get_failure_set("json_validity").count(line_index) > 0) {
        const BaseValidator* syntax = nullptr;
        for (const auto& validator : validators) {
            if (validator && validator->validator_id == "json_validity") {
                syntax = validator.get();
                break;
            }
        }
        for (const std::string& column : available_columns) {
            const std::string* replacement = syntax ? syntax->column_text_for(column) : nullptr;
            summary->emplace_back(column, replacement ? *replacement : std::string());
        }
        _cache_to_lru(line_index, summary);
        return summary;
    }

    const std::optional<json::Value> parsed = json::try_parse(*text);
    if (!parsed) {
        return nullptr;
    }
    *summary = summarize_line(*parsed, summary_context());
    if (_token_column_encoding) {
        // Counts are used only if they were made under the column's encoding and cover as many
        // lines as the file has now. Otherwise the cell shows the unknown text while a count is
        // running and is blank when none is.
        const bool counted = token_counts && token_counts->encoding() == *_token_column_encoding
                             && token_counts->line_count() == line_count();
        const std::optional<std::int64_t> count = counted ? token_counts->count(line_index) : std::nullopt;
        // A line known to hold no conversation has no count, as kestrune-cli tokens says.
        std::string cell = count                                          ? std::to_string(*count)
                           : counted && token_counts->is_known(line_index) ? std::string("N/A")
                           : token_count_running                           ? std::string(TOKENS_UNKNOWN)
                                                                           : std::string();
        // The column stands after "# System", as in the list of available columns.
        const auto system = std::find_if(summary->begin(), summary->end(),
                                         [](const auto& cell_of) { return cell_of.first == "# System"; });
        // If "# System" is cell 1, the token cell goes in as cell 2 and the later cells move up by
        // one; without a "# System" cell it goes at the end.
        summary->emplace(system == summary->end() ? summary->end() : system + 1, TOKENS_COLUMN, std::move(cell));
    }
    _cache_to_lru(line_index, summary);
    return summary;
}

SummaryContext FileCache::summary_context() const
{
    return SummaryContext{_role_config,         _initial_incomplete_turn_count_value,
                          _final_unfinished_turn_count_value, root_metadata_paths,
                          root_props_paths,     msg1json_metadata_paths};
}

// Reads the line again and leaves the summary cache alone. Nothing is returned only for a line
// that cannot be read; text that is not valid JSON is still handed to from_json.
std::optional<Conversation> FileCache::load_conversation(std::int64_t line_index) const
{
    const std::optional<std::string> text = read_raw_line(line_index);
    if (!text) {
        return std::nullopt;
    }
    return Conversation::from_json(*text, line_index, _role_config, _initial_incomplete_turn_count_value,
                                   _final_unfinished_turn_count_value);
}

json::Value FileCache::_extract_messages_list(const json::Value& raw_data)
{
    return extract_messages_list(raw_data);
}

// The second part of the pair tells the outcome: an empty string means the first part holds the
// JSON, any other text is the reason there is none. Callers test the string, so a new failure path
// must give a reason.
std::pair<std::optional<json::Value>, std::string> FileCache::_extract_first_message_json_from_messages(
    const json::Value& messages)
{
    if (!messages.is_array() || messages.as_array().empty()) {
        return {std::nullopt, "No messages found in first conversation."};
    }
    const json::Value& first = messages.as_array().front();
    if (!first.is_object()) {
        return {std::nullopt, "First message is malformed (not a dictionary)."};
    }
    // Parsing may change the message's map: read a copy so that the line stays as it is.
    const json::Value copy(json::Object(first.as_object()));
    const MessageObject message = parse_raw_message_to_object(copy, RoleConfig());
    // Content that the message parser has already turned into an object or array is returned
    // directly; the rest is treated as text and parsed below.
    if (message.is_json && message.parsed_content && message.parsed_content->is_container()) {
        return {message.parsed_content, ""};
    }
    const std::string_view trimmed = utf8::strip_unicode(message.content);
    // Only the first character is looked at, to choose the message: "abc" stops here, while "{abc"
    // goes on to the parser and is reported as a syntax error.
    if (trimmed.empty() || (trimmed.front() != '{' && trimmed.front() != '[')) {
        return {std::nullopt, "First message content is not a JSON string (missing curly or square brackets)."};
    }
    json::ParseResult parsed = json::parse(trimmed);
    if (!parsed.ok()) {
        return {std::nullopt, "First message content has invalid JSON syntax: " + parsed.error->full_message()};
    }
    return {std::move(parsed.value), ""};
}

std::pair<std::optional<json::Value>, std::string> FileCache::_extract_first_message_json(const json::Value& raw_data)
{
    return _extract_first_message_json_from_messages(extract_messages_list(raw_data));
}

// Judges the whole file by its first line, index 0, which the messages call conversation 1. The
// tests run from an empty file to unusable content, and the first that fails supplies the reason.
std::pair<bool, std::string> FileCache::check_schema_availability() const
{
    if (line_count() == 0) {
        return {false, "File is empty."};
    }
    const std::optional<std::string> text = read_raw_line(0);
    if (!text || text->empty()) {
        return {false, "Could not read conversation 1."};
    }
    const std::optional<json::Value> parsed = json::try_parse(*text);
    if (!parsed) {
        return {false, "Conversation 1 has invalid JSON syntax."};
    }
    // The extracted value is not kept; the empty or filled reason alone decides the answer.
    const auto [value, reason] = _extract_first_message_json(*parsed);
    if (!reason.empty()) {
        return {false, reason};
    }
    return {true, ""};
}

}  // namespace kestrune
