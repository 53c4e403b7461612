#pragma once

// Duplicate conversations for a line saved after the scan (the scan finds the others
// itself, see duplicate_finder.h): an earlier line is found by hash and confirmed by
// reading and comparing both lines, so a collision never marks a line.

#include "files/line_index.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrune {

class FileCache;

// The first line before `line_index` whose conversation equals that of `line_text`,
// given every line's hash (the file's line index and hashes as the scan left them).
std::optional<std::int64_t> find_earlier_duplicate(const std::string& filepath, const LineIndex& index,
                                                   const std::vector<std::uint64_t>& hashes,
                                                   std::int64_t line_index, const std::string& line_text);

// Checks a saved line again against the lines before it, updating its hash and its
// duplicate failure. Does nothing unless the file's duplicate check ran with hashes.
void recheck_duplicate_line(FileCache& file_cache, std::int64_t line_index, const std::string& line_text);

}  // namespace kestrune
