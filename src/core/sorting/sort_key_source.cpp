/*
 * Turns a table column into a source of per-line sort values. The column and the settings its
 * cells depend on become a signature, and the context is cut down to that one column before both
 * readers capture it. SourceValues then tries the quick reader on the stored bytes and goes
 * through text and a full parse only when that reader declines.
 */
#include "sorting/sort_key_source.h"

#include "lines/line_reader.h"
#include "sorting/column_values_fast.h"
#include "json/json_reader.h"
#include "json/json_writer.h"

namespace kestrune {

namespace {

const std::string TURNS_COLUMN = "# Turns";
const std::string SYSTEM_COLUMN = "# System";
const std::string PREVIEW = "Conversation Preview";

// The settings a column's cells depend on besides the line: the role names for the
// message counts, and the turn-counting values for the turns.
std::string column_signature(const std::string& column, const SummaryContext& context)
{
    std::string signature = "cell\n" + column;
    if (column == TURNS_COLUMN || column == SYSTEM_COLUMN || column == PREVIEW) {
        for (const auto& [category, names] : context.role_config.to_dict()) {
            signature += "\n" + category + "=" + names;
        }
    }
    // These two values enter only the turns signature, so changing them leaves the other columns'
    // signatures as they were.
    if (column == TURNS_COLUMN) {
        signature += "\n" + json::format_double(context.initial_incomplete_turn_count_value) + "/"
            + json::format_double(context.final_unfinished_turn_count_value);
    }
    return signature;
}

// The context with no path but `column` among its path lists: the other metadata
// cells are not built for each line.
SummaryContext only_column(const std::string& column, SummaryContext context)
{
    for (auto* paths : {&context.root_metadata_paths, &context.root_props_paths, &context.msg1json_metadata_paths}) {
        // An unset list stays unset; a set list that does not name the column ends up empty but
        // still set.
        if (*paths) {
            std::erase_if(**paths, [&](const std::string& path) { return path != column; });
        }
    }
    return context;
}

}  // namespace

SortKeySource table_column_source(const std::string& column, const SummaryContext& full_context)
{
    SortKeySource source;
    source.signature = column_signature(column, full_context);
    const SummaryContext context = only_column(column, full_context);
    source.value_of = [column, context](const std::string& line_text) -> std::optional<std::string> {
        const std::optional<json::Value> parsed = json::try_parse(line_text);
        if (!parsed) {
            return std::nullopt;
        }
        const RowSummary summary = summarize_line(*parsed, context, column == PREVIEW);
        const std::string_view text = summary_value(summary, column);
        // Without a value the line gets MISSING_KEY, which sorts last in both directions.
        if (text.empty()) {
            return std::nullopt;
        }
        // Copied because the view may point into `summary`, which ends with this call.
        return std::string(text);
    };
    if (has_fast_column_values(column, context)) {
        source.make_fast = [column, context] { return make_fast_column_values(column, context); };
    }
    return source;
}

// Only a reference to `source` is kept, so it must outlive this object.
SourceValues::SourceValues(const SortKeySource& source)
    : source_(source), fast_(source.make_fast ? source.make_fast() : nullptr)
{
}

std::optional<std::string> SourceValues::value_of_bytes(std::string_view line_bytes)
{
    std::optional<std::string> value;
    // True with an empty `value` is also an answer: the line has none, and value_of is not asked.
    if (fast_ && fast_->read(line_bytes, value)) {
        return value;
    }
    return source_.value_of(line_text_from_bytes(line_bytes));
}

}  // namespace kestrune
