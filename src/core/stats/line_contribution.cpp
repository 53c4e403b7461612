/*
 * Turns one line of text into its share of the statistics. The line is parsed as a conversation,
 * each message's token count is paired with its role category, and the metadata is flattened into
 * cells named by their path. Text that does not parse gives an empty contribution, parsed data
 * that is not an object gives a token count alone, and anything else gives the full set. No state
 * is kept between calls.
 */
#include "stats/line_contribution.h"

#include "json/json_writer.h"
#include "model/conversation_model_conversation.h"
#include "model/conversation_model_layout.h"
#include "tokens/conversation_tokens.h"
#include "validation/chat_format_check.h"

#include <algorithm>
#include <cctype>
#include <numeric>

namespace kestrune::stats {

namespace {

bool is_tool_role(std::string_view role)
{
    std::string lower(role);
    // The lambda takes an unsigned char because tolower is undefined for the negative values a
    // plain char can hold.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return std::find(chat_check::kToolRoles.begin(), chat_check::kToolRoles.end(), lower) != chat_check::kToolRoles.end();
}

// The configured roles come before the tool test, so a tool-like name that they map to user counts
// as user. A normalized name outside kRoleCategoryNames falls through to the tests below.
RoleCategory category_of(const MessageObject& message, const RoleConfig& roles)
{
    if (const std::optional<std::string> category = roles.normalize(message.role)) {
        if (const std::optional<RoleCategory> known = role_category_from_name(*category)) {
            return *known;
        }
    }
    if (message.message_type == MessageObjectType::TOOL_RESULT || is_tool_role(message.role)) {
        return RoleCategory::Tool;
    }
    return RoleCategory::Other;
}

// Objects are walked member by member; arrays and scalars are leaves, as the table's
// columns take them.
void add_leaves(const json::Value& value, const std::string& path, std::vector<MetadataCell>& out)
{
    // With the path metadata, {"a": {"b": 1}, "c": [2]} gives metadata.a.b with the number 1 and
    // metadata.c with text only. An empty object gives no cell.
    if (value.is_object()) {
        for (const json::Member& member : value.as_object()) {
            add_leaves(member.value, path + "." + member.key, out);
        }
        return;
    }
    MetadataCell cell{path, json::text_form(value), std::nullopt};
    if (value.is_number()) {
        cell.number = value.as_double();
    }
    out.push_back(std::move(cell));
}

std::vector<MetadataCell> metadata_cells(const json::Value& line)
{
    std::vector<MetadataCell> cells;
    if (const json::Value* metadata = line.find("metadata"); metadata != nullptr && metadata->is_object()) {
        add_leaves(*metadata, "metadata", cells);
    }
    // The root prefix keeps a top-level key apart from a metadata key of the same name.
    for (const json::Member& member : line.as_object()) {
        if (!is_structural_key(member.key)) {
            add_leaves(member.value, "root." + member.key, cells);
        }
    }
    return cells;
}

}  // namespace

std::optional<RoleCategory> role_category_from_name(std::string_view name) noexcept
{
    // The position found is cast to the enum, so the names must stay in the order of the
    // enumerators.
    for (std::size_t i = 0; i < kRoleCategoryNames.size(); ++i) {
        if (kRoleCategoryNames[i] == name) {
            return static_cast<RoleCategory>(i);
        }
    }
    return std::nullopt;
}

std::uint64_t LineContribution::tokens() const noexcept
{
    std::uint64_t total = 0;
    for (const MessageContribution& message : messages) {
        total += message.tokens;
    }
    return total;
}

LineContribution line_contribution(std::string_view line_text, std::int64_t line_index,
                                   const ContributionSettings& settings, const tokens::Encoding& encoding)
{
    LineContribution out;
    std::optional<Conversation> conversation =
        Conversation::from_json(line_text, line_index, settings.roles, settings.initial_incomplete_turn_value,
                                settings.final_unfinished_turn_value);
    if (!conversation) {
        return out;
    }
    // The conversation flag stays false here, so DatasetStatistics::add counts such a line but
    // none of its tokens.
    if (!conversation->original_raw_data.is_object()) {
        out.line_tokens = tokens::count_conversation_tokens(*conversation, encoding);
        return out;
    }
    out.conversation = true;
    out.turns = conversation->turn_count;
    out.metadata = metadata_cells(conversation->original_raw_data);
    const std::vector<std::size_t> counts = tokens::count_message_tokens(*conversation, encoding);
    out.messages.reserve(conversation->messages.size());
    for (std::size_t i = 0; i < conversation->messages.size(); ++i) {
        const MessageObject& message = conversation->messages[i];
        // A message without a matching count gets 0 rather than a read past the end.
        const std::size_t count = i < counts.size() ? counts[i] : 0;
        out.messages.push_back({category_of(message, settings.roles), message.role,
                                static_cast<std::uint32_t>(std::min<std::size_t>(count, UINT32_MAX))});
    }
    // Summed from the uncapped counts, so it exceeds tokens() when a message goes past UINT32_MAX.
    out.line_tokens = std::accumulate(counts.begin(), counts.end(), std::uint64_t(0));
    return out;
}

}  // namespace kestrune::stats
