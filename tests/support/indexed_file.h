#pragma once

// A FileCache holding only the line index of a file, as the files-layer tests need it.

#include "files/file_cache.h"
#include "lines/line_scan.h"

#include <atomic>
#include <memory>
#include <string>

inline std::shared_ptr<kestrune::FileCache> indexed(const std::string& path)
{
    kestrune::LineScanOptions options;
    options.index_only = true;
    const std::atomic<bool> cancelled{false};
    kestrune::LineScanResult result = kestrune::scan_lines(path, options, cancelled);
    auto cache = std::make_shared<kestrune::FileCache>(path);
    cache->apply_scan_results(kestrune::make_line_index_snapshot(std::move(result.line_offsets)));
    return cache;
}
