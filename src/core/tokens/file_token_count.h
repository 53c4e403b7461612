#pragma once

// Counting the tokens of every line of a dataset file: the lines are shared out in
// small runs among a few threads, each with its own reader, and each count lands in
// its line's slot, so the result is the same whatever the number of threads.

#include "lines/line_index.h"
#include "tokens/encoding.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::tokens {

struct FileTokenCount {
    // One value per line (see LineTokenCounts: NOT_COUNTED for a line that is not JSON).
    std::vector<std::uint64_t> values;
    bool cancelled = false;
    // Why a line could not be read; the values are then incomplete and not to be kept.
    std::optional<std::string> error;
};

// Threads: 0 takes one per core (at most 4); 1 counts on the calling thread alone.
// `cancelled` is read between runs of lines. `progress`, when given, is called on the
// calling thread with the lines counted so far.
FileTokenCount count_file_tokens(const std::string& data_path, const LineIndexSnapshot& index, const Encoding& encoding,
                                 int threads, const std::atomic<bool>& cancelled,
                                 const std::function<void(std::int64_t)>& progress = {});

// How many whole-file counts this process has begun: counts served from memory or from
// the disk cache begin none.
std::int64_t whole_file_counts_begun();

// The number of threads `threads` stands for.
int token_count_threads(int threads);

}  // namespace kestrune::tokens
