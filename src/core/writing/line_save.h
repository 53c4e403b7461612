#pragma once

// Saving one edited line of an open dataset: the one path the window's Save and
// `kestrune-cli edit --write` both take. The line is rewritten through a temporary file
// that is renamed over the dataset (the file is left as it was on any failure or
// cancel), the line index is shifted in memory, the line is validated again (and its
// token count taken again when the file's lines are counted), and the disk cache is
// rewritten from memory so the next load needs no rescan.

#include "files/file_cache.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

class BaseValidator;

struct LineSaveResult {
    bool saved = false;
    bool cancelled = false;
    // Why the save failed, for people ("No space left on device", ...); empty on success.
    std::string error;
};

struct LineSaveOptions {
    // Called with (bytes written, expected total); returning false cancels the save.
    SaveProgressCallback progress;
    // The validators to run again on the saved line (the window's system validators).
    std::vector<std::shared_ptr<BaseValidator>> validators;
    // Extra members of the disk-cache bundle besides "file_cache" (the window's
    // "ui_state" record); kept as given.
    CacheMap extra_cache_members;
    // Whether to rewrite the disk cache after the save.
    bool update_disk_cache = true;
};

// Saves `new_line` as line `line_index` of the cache's file.
LineSaveResult save_edited_line(FileCache& cache, std::int64_t line_index, std::string_view new_line,
                                const LineSaveOptions& options = {});

// Runs the validators on one line of the file and records the outcome in the cache's
// failure registry (a line that is not JSON fails "json_validity" only).
void revalidate_line(FileCache& cache, std::int64_t line_index,
                     const std::vector<std::shared_ptr<BaseValidator>>& validators);

}  // namespace kestrune
