#pragma once

// What the file commands of kestrune-cli share: running the application's scan,
// indexing a file, and the one-line timing summary on stderr.

#include "files/file_cache.h"
#include "lines/scan_worker.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kestrune {
class BaseValidator;
}

namespace kestrune::cli {

// Fails with a usage error when the file cannot be opened and read.
void check_readable(const std::string& path);

struct ScanRun {
    std::unique_ptr<ScanWorker> worker;
    LineIndexSnapshot lines;
    double seconds = 0.0;
    std::int64_t bytes = 0;
};

// Runs a ScanWorker on its own thread and waits for it.
ScanRun scan_file(const std::string& path, bool extract_embedded_metadata,
                 std::vector<std::shared_ptr<BaseValidator>> validators);

// A FileCache filled by the scan: line index, path lists (unless `apply_paths` is off)
// and the failure registry.
std::shared_ptr<FileCache> file_cache_from_scan(const std::string& path, ScanRun& scan, bool apply_paths = true);

// A FileCache holding only the line index of the file.
std::shared_ptr<FileCache> index_file(const std::string& path);

// "kestrune-cli COMMAND: N lines, S s, R MB/s" on stderr.
void report_timing(const char* command, std::int64_t lines, std::int64_t bytes, double seconds);

double seconds_since(double start);
double now_seconds();

}  // namespace kestrune::cli
