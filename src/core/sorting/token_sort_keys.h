#pragma once

// The sort keys of the "# Tokens" column, made from the file's per-line token counts
// (tokens/dataset_token_counts.h) instead of from the lines: once the counts are known,
// whoever counted them (the scan's "Too long" check, the column, the statistics),
// sorting by the column reads no line. A line with no count (not a conversation, or
// not counted yet) has no key.

#include "sorting/sort_keys.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrune {

class FileCache;

// Names the keys of the column counted under `encoding`: keys made under another
// encoding are not used.
std::string token_sort_signature(const std::string& encoding);

// Number keys ranking the counts of `values` (as LineTokenCounts stores them).
SortKeys sort_keys_from_token_counts(const std::vector<std::uint64_t>& values);

// The keys of the column under `encoding`, from the file's counts, which are read from
// the disk cache or counted now when the file holds none (see ensure_token_counts).
// Nothing, with the reason in `error`, when they cannot be had.
std::optional<SortKeys> token_sort_keys(FileCache& file_cache, const std::string& encoding, int threads,
                                        std::string* error = nullptr);

}  // namespace kestrune
