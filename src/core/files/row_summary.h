#pragma once

// The cells the conversation table shows for one line, built from the line's parsed
// JSON alone, so that any thread may build them: the window for the rows it paints,
// and the sort for every line of a column.

#include "model/conversation_model_roles.h"
#include "json/json_value.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrune {

// Column header -> cell text, in column order.
using RowSummary = std::vector<std::pair<std::string, std::string>>;
// The text of a column in a summary; "" when missing.
std::string_view summary_value(const RowSummary& summary, std::string_view column);

// Adds one message to a conversation preview: its role as a label (first letter upper
// case), then the start of its text (the first hundred characters, "..." when it goes
// on), after " | " when the preview has entries already.
void append_preview_entry(std::string& preview, std::string_view role, std::string_view text);

// What a line's cells depend on besides the line: the role names, the turn-counting
// values and the metadata paths that are columns. A copy, so that a background reader
// is not disturbed when the window changes them.
struct SummaryContext {
    RoleConfig role_config;
    double initial_incomplete_turn_count_value = 1.0;
    double final_unfinished_turn_count_value = 0.5;
    std::optional<std::vector<std::string>> root_metadata_paths;
    std::optional<std::vector<std::string>> root_props_paths;
    std::optional<std::vector<std::string>> msg1json_metadata_paths;
};

// The cells of a line whose JSON parsed. Without `with_preview` the preview cell is
// left empty, which spares the work of its snippets.
RowSummary summarize_line(const json::Value& parsed, const SummaryContext& context, bool with_preview = true);

}  // namespace kestrune
