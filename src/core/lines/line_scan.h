#pragma once

// The one pass over a dataset file that builds its line index, counts the metadata and
// root-property dot paths of its lines, takes the first-message JSON paths of line 0
// and runs the validators (the "Too long" check's token counts are kept per line).
//
// The file is read in blocks cut at line boundaries. Blocks are parsed on a few threads
// and their results merged strictly in file order, so every result (line numbers, path
// counts and the order in which paths were first met) is the one a single sequential
// pass gives.

#include "duplicates/duplicate_finder.h"
#include "lines/line_index.h"
#include "lines/path_counts.h"
#include "validation/failure_set.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrune {

class BaseValidator;

struct LineScanOptions {
    // Only build the line index: lines are not parsed, no paths, no validators.
    bool index_only = false;
    // Collect the "msg1json" paths of line 0.
    bool extract_embedded_metadata = false;
    // Parse the stripped bytes as they are: a line that is not valid UTF-8 is treated
    // as a line that does not parse. Otherwise invalid sequences are replaced by U+FFFD
    // before parsing.
    bool strict_utf8 = false;
    // Run in list order on every line; disabled ones are skipped. Shared by the parsing
    // threads: `validate` must be safe to call concurrently (it is const).
    std::vector<std::shared_ptr<BaseValidator>> validators;
    // Read lines with the SIMD parser first when the build has it (our reader decides
    // whatever it leaves). Used only when no validator needs the parsed value itself.
    bool fast_reader = true;
    // Parsing threads; 0 picks one per core (at most 4). 1 parses on the calling thread.
    int threads = 0;
    // Bytes read per block; 0 picks a size from the file size.
    std::size_t block_size = 0;
    // How the duplicate check keeps and looks up lines (changed only by tests).
    DuplicateCheckSettings duplicate_check;
};

struct LineScanResult {
    LineIndex line_offsets;
    PathCounts meta_path_counts;
    PathCounts root_props_path_counts;
    // Absent unless extract_embedded_metadata was set.
    std::optional<std::vector<std::string>> msg1json_metadata_paths;
    // The failing lines of each validator of the options, in the same order (empty for
    // a disabled validator).
    std::vector<FailureSet> failures;
    // When a duplicate validator ran: each line's conversation hash (0 for a line
    // without messages or that does not parse), and each duplicate line with the first
    // line holding the same conversation (when the duplicate check keeps first lines).
    std::vector<std::uint64_t> message_hashes;
    DuplicateOrigins duplicates;
    // When the "Too long" check ran: the encoding it counted by and each line's count, as
    // LineTokenCounts stores them (NOT_COUNTED for a line that is not a conversation).
    // The check counts every line anyway, so the scan hands the counts on instead of
    // leaving the "# Tokens" column, sorting and the statistics to count them again.
    std::string token_encoding;
    std::vector<std::uint64_t> token_counts;
    // Set when reading or parsing stopped early; the results hold the lines up to and
    // including the one in hand.
    std::optional<std::string> error;
    // The file's size could not be read: nothing was scanned.
    bool missing = false;
    bool cancelled = false;
    std::int64_t bytes_scanned = 0;
};

// Scans `filepath`. `cancelled` is read before every line; once set, the scan stops and
// reports nothing more. `progress`, when given, is called on the calling thread with the
// share of bytes handled in percent (0 to 100), at most about once per percent.
LineScanResult scan_lines(const std::string& filepath, const LineScanOptions& options,
                          const std::atomic<bool>& cancelled,
                          const std::function<void(int)>& progress = {});

}  // namespace kestrune
