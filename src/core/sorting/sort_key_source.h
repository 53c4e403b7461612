#pragma once

// Where a column's per-line values come from when the table is sorted by it. A source
// reads one line's text and gives its value as text (a number as its decimal text), or
// nothing when the line has none. Any column whose values are per-line plugs in as a
// source: the table's cells do so through table_column_source, and a column computed
// otherwise needs only its own value_of and a signature. The "# Tokens" column is not a
// source: its keys come from the file's token counts (token_sort_keys.h).

#include "files/row_summary.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kestrune {

struct SortKeySource {
    // Names the column and every setting its values depend on: keys cached on disk
    // under another signature are not used.
    std::string signature;
    // Called from several threads at once.
    std::function<std::optional<std::string>(const std::string& line_text)> value_of;
};

// The values of the table column `column` exactly as its cells show them (an empty
// cell, or a line that does not parse, has no value).
SortKeySource table_column_source(const std::string& column, const SummaryContext& context);

}  // namespace kestrune
