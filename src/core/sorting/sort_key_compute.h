#pragma once

// Computing a column's sort keys over every line of a dataset: the lines are split
// into one contiguous range per thread, each thread reads its range in order and
// collects the distinct values it meets, and the values of all threads are ranked
// together at the end.

#include "lines/line_index.h"
#include "sorting/sort_key_source.h"
#include "sorting/sort_keys.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kestrune {

// Called on the calling thread with (lines done, all lines); false cancels.
using SortKeyProgress = std::function<bool(std::int64_t, std::int64_t)>;

// The keys of every line of `index` in `data_path`; nothing when cancelled. A line that
// cannot be read has no value. `threads` 0: one per core, at most four.
std::optional<SortKeys> compute_sort_keys(const std::string& data_path, const LineIndexSnapshot& index,
                                          const SortKeySource& source, const SortKeyProgress& progress = {},
                                          int threads = 0);

}  // namespace kestrune
