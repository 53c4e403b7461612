#pragma once

// A dataset's statistics kept beside its index cache ("<name>.stats"), so that opening
// the file again shows them without a recount. The record is tied to what the numbers
// depend on: the file's identity (size and modification time), its line count, the
// encoding the tokens were counted with, and the role names and turn values the lines
// were read with. A record written for anything else is not used.

#include "stats/dataset_statistics.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kestrune {

class FileCache;

struct StatisticsCacheKey {
    std::int64_t file_size = -1;
    double file_mtime = 0.0;
    std::uint64_t line_count = 0;
    std::string encoding;
    // The role configuration and turn values as one text.
    std::string reading;
    friend bool operator==(const StatisticsCacheKey&, const StatisticsCacheKey&) = default;
};

// The key of the open dataset as it is now on disk; nothing when the file cannot be
// examined.
std::optional<StatisticsCacheKey> statistics_cache_key(const FileCache& cache, const std::string& encoding);

// Writes through a temporary file; false with the reason in `error`.
bool write_statistics_cache_file(const std::string& path, const StatisticsCacheKey& key,
                                 const stats::DatasetStatistics& statistics, std::string& error);

// The statistics when the file is whole and was written for `key`; nothing otherwise.
std::optional<stats::DatasetStatistics> read_statistics_cache_file(const std::string& path,
                                                                   const StatisticsCacheKey& key);

}  // namespace kestrune
