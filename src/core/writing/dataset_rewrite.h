#pragma once

// Rewrites a whole dataset file from its line index: lines left out, one new line put
// in, through the atomic writer (permission bits kept, data on disk before the rename,
// no temporary file left behind). The file must still be the one the index was built
// from: when its identity differs, nothing is written.

#include "lines/line_index.h"
#include "files/platform_utils.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrune {

// Called with (lines handled, line total) every few hundred lines; false cancels.
using RewriteProgress = std::function<bool(std::int64_t, std::int64_t)>;

struct RewriteResult {
    bool ok = false;
    bool cancelled = false;
    // Why it failed; empty on success and on cancel.
    std::string error;
};

enum class InsertPosition { Before, After };

// What the rewrite does to the indexed lines; every other indexed line is copied byte
// for byte. Unindexed (blank) lines are not copied.
struct RewritePlan {
    // Lines to leave out (any order, out-of-range numbers ignored).
    std::vector<std::int64_t> deleted_lines;
    // A line put in before the line of this number (the line count: at the end).
    std::optional<std::int64_t> insert_before;
    // The inserted line's bytes, its line feed included.
    std::string inserted_line;
};

// How often the progress callback is called, in lines.
inline constexpr std::int64_t REWRITE_PROGRESS_LINES = 500;

RewriteResult rewrite_dataset(const std::string& path, const LineIndex& index,
                              const std::optional<FileIdentity>& expected_identity, const RewritePlan& plan,
                              const RewriteProgress& progress = {});

// The plan for inserting `line` before or after line `pivot` (-1 with an empty index).
RewritePlan insertion_plan(std::int64_t pivot, InsertPosition position, std::int64_t line_count, std::string line);

// The line number an insertion gives to the new line.
std::int64_t inserted_line_number(std::int64_t pivot, InsertPosition position, std::int64_t line_count);

}  // namespace kestrune
