#pragma once

// Duplicate conversations over a whole file, from the conversation hash the scan takes
// of every line. A hash match is confirmed by reading and comparing both lines, so a
// collision never marks a line.

#include "files/line_index.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrune {

struct LineScanResult;
class FileCache;

// Fills out.duplicates and the failure list of validator slot `slot` from
// out.message_hashes (lines in file order; the first of equal conversations passes).
void mark_duplicate_lines(const std::string& filepath, LineScanResult& out, std::size_t slot);

// The first line before `line_index` whose conversation equals that of `line_text`,
// given every line's hash (the file's line index and hashes as the scan left them).
std::optional<std::int64_t> find_earlier_duplicate(const std::string& filepath, const LineIndex& index,
                                                   const std::vector<std::uint64_t>& hashes,
                                                   std::int64_t line_index, const std::string& line_text);

// Checks a saved line again against the lines before it, updating its hash and its
// duplicate failure. Does nothing unless the file's duplicate check ran with hashes.
void recheck_duplicate_line(FileCache& file_cache, std::int64_t line_index, const std::string& line_text);

}  // namespace kestrune
