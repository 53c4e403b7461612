#pragma once

// The keyword search over the message texts of every line of a file. The table's
// background search runs it over the index the window holds; kestrune-cli search, which
// has no index, over the lines as the file is read. Both take the term through
// search_term and decide each line in the same way, on two threads for a larger file.

#include "lines/line_index.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

class FileCache;

// Called with (lines handled, total lines).
using SearchProgress = std::function<void(std::int64_t, std::int64_t)>;

inline constexpr std::int64_t SEARCH_PROGRESS_BATCH = 100;

// The ascending indices of the lines whose message list holds an object message whose
// searchable text contains `lowered_term` (already in lower case). Reads the lines
// through one snapshot of the index taken at the start; a larger file is searched on
// two threads, one half each, and the matches are merged in line order. `cancelled` is read before
// each line; a cancelled search returns the matches found so far. `progress` is
// called after every SEARCH_PROGRESS_BATCH lines (not for lines that could not be
// read or parsed).
std::vector<std::int64_t> search_lines(const std::string& filepath, const LineIndexSnapshot& index,
                                       std::string_view lowered_term, const std::atomic<bool>& cancelled,
                                       const SearchProgress& progress = {});

// The same over a FileCache's current index.
std::vector<std::int64_t> search_lines(const FileCache& file_cache, std::string_view lowered_term,
                                       const std::atomic<bool>& cancelled, const SearchProgress& progress = {});

// The search of a file that has not been indexed: the lines are found as the file is
// read, as the scan finds them (numbered from 0, blank lines left out), and each is
// decided as search_lines decides it, so the matches are those search_lines gives over
// the file's index. One pass over the file, one half on each of two threads for a
// larger file.
struct FileSearchResult {
    std::vector<std::int64_t> matches;  // ascending line numbers
    std::int64_t line_count = 0;        // lines read
    std::int64_t bytes = 0;             // the file's size
    std::optional<std::string> error;   // the file could not be opened or read
};

FileSearchResult search_file(const std::string& filepath, std::string_view lowered_term,
                             const std::atomic<bool>& cancelled);

// The term a search looks for, from the text a user typed: surrounding white space
// dropped, the rest in lower case as QString::toLower gives it.
std::string search_term(std::string_view typed);

// True when no message text of the line can contain the term: every string of a JSON
// line appears, unescaped, inside the line's text with its escapes resolved, so a term
// missing from that text (in lower case) cannot match. Lines this cannot rule out are
// parsed and searched.
bool line_cannot_match(std::string_view line_text, std::string_view lowered_term);

}  // namespace kestrune
