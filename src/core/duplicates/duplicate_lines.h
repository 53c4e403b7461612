#pragma once

// Duplicate conversations for a line saved after the scan (the scan finds the others
// itself, see duplicate_finder.h): an earlier line is found by hash and confirmed by
// reading and comparing both lines, so a collision never marks a line.

#include "lines/line_index.h"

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

// Makes sure the cache holds every line's conversation hash: those of the scan, else
// those saved with the disk cache for this very version of the file, else a pass over
// the file makes them. False when the file cannot be read or no longer matches the
// cache's index.
bool ensure_message_hashes(FileCache& file_cache);

// The first line before `line_index` whose conversation equals that of `line_text`
// (the line's text as it is now, saved or not); nothing when there is none or the
// hashes cannot be had.
std::optional<std::int64_t> earlier_duplicate_of(FileCache& file_cache, std::int64_t line_index,
                                                 const std::string& line_text);

// Checks a line saved with `line_text` again, updating its hash and its duplicate
// failure, and the lines after it whose standing the change alters: the first later
// line with the conversation the line held before (`old_text`) may now be the first of
// its kind, and the first later line with its new conversation now repeats it. Does
// nothing unless the file's duplicate check is registered.
void recheck_duplicate_line(FileCache& file_cache, std::int64_t line_index, const std::string& line_text,
                            const std::optional<std::string>& old_text);

}  // namespace kestrune
