#pragma once

// Bringing a column's sort keys up to date after a line was saved, put in or taken out,
// without reading every line again: the touched line's value is placed among the ranks
// the other lines hold (found by reading one line of each rank it is compared with, a
// binary search), the other keys stay, and a value between two neighbouring ranks gets
// a rank of its own by moving the ranks above it up by one. The keys then order the
// lines exactly as keys computed afresh would (the ranks may have gaps).

#include "sorting/sort_keys.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrune {

// The value of a line of the file as it is now (after the change).
using LineValue = std::function<std::optional<std::string>(std::int64_t line)>;

// The line `line` now has `value`. False when the keys cannot follow (a value that is
// not a number in a column sorted by number, or no rank left): compute them again.
bool update_sort_key(SortKeys& keys, std::int64_t line, const std::optional<std::string>& value,
                     const LineValue& value_of_line);

// A line with `value` was put in before `before` (the keys of the lines from there on
// move down by one). False as for update_sort_key.
bool insert_sort_key(SortKeys& keys, std::int64_t before, const std::optional<std::string>& value,
                     const LineValue& value_of_line);

// The lines `lines` (of the keys as they were) were taken out.
void erase_sort_keys(SortKeys& keys, const std::vector<std::int64_t>& lines);

}  // namespace kestrune
