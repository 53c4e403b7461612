#pragma once

// A quick reading of a table column's values with the SIMD JSON parser (simdjson), when
// the build has it, for the columns whose cells need only a small part of a line: the
// turn and system counts, which need only each message's role and kind, and the metadata
// and root properties. It reads the line's bytes as stored, builds none of the
// line's values and none of the other cells. It decides only the lines it fully
// understands: whatever could read differently from the cells' own code (a repeated
// key it looks at, content blocks, parts lists, a content string holding an array, a
// standalone message, a number our writer might spell otherwise, invalid UTF-8, and
// everything the scan's fast reading leaves to our reader) is left to that code.

#include "files/row_summary.h"
#include "sorting/sort_key_source.h"

#include <memory>
#include <string>

namespace kestrune {

// Whether `column` has a quick reading under `context` (the build has the parser and
// the column is one of those above).
bool has_fast_column_values(const std::string& column, const SummaryContext& context);

// One thread's quick reader of `column`; null when it has none.
std::unique_ptr<LineBytesValues> make_fast_column_values(const std::string& column, const SummaryContext& context);

}  // namespace kestrune
