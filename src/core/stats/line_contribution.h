#pragma once

// What one dataset line adds to the statistics of its file: whether it is a
// conversation, its turns, each message's speaker, role category and token count, and
// its metadata values. The statistics are the sum of these over the lines, so a changed
// line is taken out by its old contribution and put back by its new one.

#include "model/conversation_model_roles.h"
#include "tokens/encoding.h"
#include "tokens/line_token_counts.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrune::stats {

// The category a message's role falls in: the dataset's role configuration decides
// system, user and assistant; tool speakers (tool, function, ipython...) and tool
// results are tools; any other role is "other".
enum class RoleCategory : std::uint8_t { User, Assistant, System, Tool, Other };
inline constexpr std::size_t kRoleCategoryCount = 5;
inline constexpr std::array<std::string_view, kRoleCategoryCount> kRoleCategoryNames = {"user", "assistant", "system",
                                                                                       "tool", "other"};
std::optional<RoleCategory> role_category_from_name(std::string_view name) noexcept;

struct MessageContribution {
    RoleCategory category = RoleCategory::Other;
    // The role as the line writes it ("" when it has none or it is not a string).
    std::string role;
    std::uint32_t tokens = 0;
};

// One leaf of a line's metadata: its column (the table's dot path, "metadata.source",
// "root.score"), its text as the table shows it, and its number when it is one.
struct MetadataCell {
    std::string column;
    std::string text;
    std::optional<double> number;
};

struct LineContribution {
    // A line that parses as a JSON object; the other members are empty otherwise.
    bool conversation = false;
    double turns = 0.0;
    std::vector<MessageContribution> messages;
    std::vector<MetadataCell> metadata;
    // The line's token count as the file's token counts store it (LineTokenCounts:
    // NOT_COUNTED for a line that does not read as a conversation).
    std::uint64_t line_tokens = LineTokenCounts::NOT_COUNTED;

    std::uint64_t tokens() const noexcept;
};

struct ContributionSettings {
    RoleConfig roles;
    double initial_incomplete_turn_value = 1.0;
    double final_unfinished_turn_value = 0.5;
};

LineContribution line_contribution(std::string_view line_text, std::int64_t line_index,
                                   const ContributionSettings& settings, const tokens::Encoding& encoding);

}  // namespace kestrune::stats
