#pragma once

// The token counts of an open dataset's lines, as the table, the statistics, the
// "Too long" check and the commands ask for them: a line's count when known, whether
// the whole file is counted, counting it, keeping the counts in the disk cache beside
// the index, and bringing them up to date after an edit without counting again.

#include "cache/per_line_values_file.h"
#include "files/file_cache.h"
#include "tokens/file_token_count.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrune {

struct RewritePlan;

// The line's count under `encoding`; nothing while it is not known (or the line is not
// a JSON conversation).
std::optional<std::int64_t> line_token_count(const FileCache& file_cache, std::string_view encoding,
                                             std::int64_t line_index);
// Every line's count under `encoding` is known, for the file's current line index.
bool token_counts_complete(const FileCache& file_cache, std::string_view encoding);

// Ties counts to the file's current version (line index, size and time).
HashFileKey token_counts_key(const FileCache& file_cache);

// Brings the counts under `encoding` into memory from the disk cache when they were
// kept there for this version of the file; true when the file is then fully counted.
bool load_cached_token_counts(FileCache& file_cache, const std::string& encoding);

// Takes a whole-file count made from `counted_index`; refused (false) when the file's
// index has changed since. Kept in the disk cache too.
bool install_token_counts(FileCache& file_cache, const std::string& encoding, const LineIndexSnapshot& counted_index,
                          std::vector<std::uint64_t> values);

// Takes the counts a stopped whole-file count made from `counted_index` (UNKNOWN for
// the lines it did not reach), keeping the counts the file already held under
// `encoding` for the others; nothing is kept on disk (the counts are not complete).
// Refused (false) when the file's index has changed since.
bool keep_partial_token_counts(FileCache& file_cache, const std::string& encoding,
                               const LineIndexSnapshot& counted_index, std::vector<std::uint64_t> values);

// The counts under `encoding` from the disk cache, or counted now on the calling thread
// (`threads` as count_file_tokens takes them) and kept. False with the reason in
// `error` when the encoding cannot be loaded or a line cannot be read.
bool ensure_token_counts(FileCache& file_cache, const std::string& encoding, int threads, std::string* error = nullptr);

// After a line was saved: counts that line again, keeps every other count, and keeps
// the result in the disk cache. Nothing when the file holds no counts.
void recount_line_tokens(FileCache& file_cache, std::int64_t line_index);

// The counts of the file's lines as a rewrite by `plan` leaves them (lines left out, one
// line put in and counted now), to be taken over once the rewritten file is indexed
// again; nothing when the file's counts are not complete.
std::optional<LineTokenCounts> token_counts_after_rewrite(const FileCache& file_cache, const RewritePlan& plan);

// Takes over counts carried across a rewrite (token_counts_after_rewrite) for the file
// as indexed now, and keeps them in the disk cache; refused (false) when the file does
// not have one line per count.
bool adopt_token_counts(FileCache& file_cache, LineTokenCounts counts);

// Takes over the counts a scan made for its "Too long" check (LineScanResult), and keeps
// them in the disk cache, unless the file already holds complete counts under that
// encoding; refused (false) when the scan counted nothing or not one count per line.
bool adopt_scanned_token_counts(FileCache& file_cache, const std::string& encoding, std::vector<std::uint64_t> values);

// Keeps the file's counts in the disk cache when they are complete.
void save_token_counts(const FileCache& file_cache);

}  // namespace kestrune
