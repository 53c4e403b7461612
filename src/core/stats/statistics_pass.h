#pragma once

// The one pass over a dataset that the statistics need: its lines are split in two
// halves read by two workers at once (each with its own reader), and the halves' counts
// are added, so the result does not depend on the split. The same pass finds the lines
// of one bar of a plot. Both can be cancelled and report their progress.

#include "lines/line_index.h"
#include "stats/dataset_statistics.h"
#include "stats/statistics_selection.h"
#include "tokens/encoding.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrune {
class FileCache;
}

namespace kestrune::stats {

struct StatisticsSource {
    std::string data_path;
    LineIndexSnapshot lines;
    ContributionSettings settings;
    std::shared_ptr<const tokens::Encoding> encoding;
    int workers = 2;
};

// The open dataset's lines, read with its role configuration and turn values.
StatisticsSource statistics_source(const FileCache& cache, std::shared_ptr<const tokens::Encoding> encoding);

// Called now and then with the lines done and the lines in all.
using StatisticsProgress = std::function<void(std::int64_t, std::int64_t)>;

// Nothing when cancelled. The failing lines are not filled (see set_failures).
// The pass counts every message's tokens (the plots need each message's count, which
// no per-line store holds); `line_tokens`, when given, receives each line's total as
// the file's token counts store it (LineTokenCounts), so that the column, sorting and
// the "Too long" check need not count the file again.
std::optional<DatasetStatistics> compute_statistics(const StatisticsSource& source,
                                                    const std::atomic<bool>* cancelled = nullptr,
                                                    const StatisticsProgress& progress = {},
                                                    std::vector<std::uint64_t>* line_tokens = nullptr);

// The lines in the bar, ascending; nothing when cancelled.
std::optional<std::vector<std::int64_t>> lines_in_selection(const StatisticsSource& source,
                                                            const StatisticsSelection& selection,
                                                            const std::atomic<bool>* cancelled = nullptr,
                                                            const StatisticsProgress& progress = {});

}  // namespace kestrune::stats
