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
#include <string_view>

namespace kestrune {

// One thread's quicker reading of a column's values from the lines' bytes as stored
// (before any repair of their text), for the lines it fully understands.
class LineBytesValues {
public:
    virtual ~LineBytesValues() = default;
    // False when the line is not decided here; else `value` is the line's value.
    virtual bool read(std::string_view line_bytes, std::optional<std::string>& value) = 0;
};

struct SortKeySource {
    // Names the column and every setting its values depend on: keys cached on disk
    // under another signature are not used.
    std::string signature;
    // Called from several threads at once.
    std::function<std::optional<std::string>(const std::string& line_text)> value_of;
    // Makes one thread's quicker reader, which gives the same values as value_of; empty
    // when the column has none.
    std::function<std::unique_ptr<LineBytesValues>()> make_fast;
};

// One thread's reading of a source's values from the lines' bytes as stored: the quick
// reader where the source has one and it decides the line, else value_of on the line's
// text.
class SourceValues {
public:
    explicit SourceValues(const SortKeySource& source);
    std::optional<std::string> value_of_bytes(std::string_view line_bytes);

private:
    const SortKeySource& source_;
    std::unique_ptr<LineBytesValues> fast_;
};

// The values of the table column `column` exactly as its cells show them (an empty
// cell, or a line that does not parse, has no value).
SortKeySource table_column_source(const std::string& column, const SummaryContext& context);

}  // namespace kestrune
