/*
 * Gives the file commands their common steps: checking that a file can be read, running the full
 * scan or a plain line index, and turning either result into a FileCache. scan_file runs first and
 * file_cache_from_scan then takes over its results, while index_file does both steps itself
 * without validators. Failures to read are thrown as UsageError, so callers go on only with a
 * usable result.
 */
#include "cli_files.h"

#include "cli_common.h"

#include "compressed/working_copy.h"
#include "lines/line_scan.h"
#include "tokens/dataset_token_counts.h"
#include "validation/validators.h"

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune::cli {

// The steady clock is not moved by changes to the system time, but its zero point is arbitrary, so
// only differences between two calls mean anything.
double now_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double seconds_since(double start)
{
    return now_seconds() - start;
}

void check_readable(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw UsageError{"cannot open " + path + ": " + std::strerror(errno)};
    }
    // Opening is not enough: a directory opens for reading, and only the read fails. An empty file
    // reads 0 bytes and passes.
    char byte = 0;
    ssize_t n = 0;
    do {
        n = ::read(fd, &byte, 1);
    } while (n < 0 && errno == EINTR);
    // Kept before close(), which may overwrite errno.
    const int err = errno;
    ::close(fd);
    if (n < 0) {
        throw UsageError{"cannot read " + path + ": " + std::strerror(err)};
    }
}

namespace {

std::int64_t file_size(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
}

}  // namespace

ScanRun scan_file(const std::string& path, bool extract_embedded_metadata,
                 std::vector<std::shared_ptr<BaseValidator>> validators)
{
    check_readable(path);
    ScanRun run;
    run.bytes = file_size(path);
    run.worker = std::make_unique<ScanWorker>(path, extract_embedded_metadata, std::move(validators));
    bool completed = false;
    // The handler must run directly on the emitting thread. This thread blocks in wait() and runs
    // no event loop, so a queued call would not arrive before the check below.
    QObject::connect(
        run.worker.get(), &ScanWorker::scan_complete, run.worker.get(),
        [&run, &completed](LineIndexSnapshot lines) {
            run.lines = std::move(lines);
            completed = true;
        },
        Qt::DirectConnection);
    const double start = now_seconds();
    run.worker->start();
    run.worker->wait();
    run.seconds = seconds_since(start);
    // Covers both a scan that ended without its signal and one that delivered no index; callers
    // may therefore use lines without a null check.
    if (!completed || !run.lines) {
        throw UsageError{"the scan of " + path + " did not complete"};
    }
    return run;
}

// Moves the message hashes and token counts out of the worker, so a caller that still wants them
// must copy them before this call. The path counts, duplicates and registry stay readable in the
// worker.
std::shared_ptr<FileCache> file_cache_from_scan(const std::string& path, ScanRun& scan, bool apply_paths)
{
    auto cache = std::make_shared<FileCache>(path);
    if (apply_paths) {
        cache->apply_scan_results(scan.lines, &scan.worker->meta_path_counts, &scan.worker->msg1json_metadata_paths,
                                  &scan.worker->root_props_path_counts);
    } else {
        // Even with the path lists turned off, the msg1json paths are passed on; only the two sets
        // of counts are withheld.
        const std::optional<std::vector<std::string>> msg1json = scan.worker->msg1json_metadata_paths;
        cache->apply_scan_results(scan.lines, nullptr, &msg1json, nullptr);
    }
    cache->validation_registry = scan.worker->validation_registry;
    if (!scan.worker->message_hashes.empty()) {
        cache->message_hashes = std::make_shared<std::vector<std::uint64_t>>(std::move(scan.worker->message_hashes));
    }
    adopt_scanned_token_counts(*cache, scan.worker->token_encoding, std::move(scan.worker->token_counts));
    return cache;
}

std::shared_ptr<FileCache> index_file(const std::string& path)
{
    check_readable(path);
    LineScanOptions options;
    options.index_only = true;
    const std::atomic<bool> cancelled{false};
    LineScanResult result = scan_lines(path, options, cancelled);
    if (result.missing) {
        throw UsageError{"cannot open " + path + ": " + std::strerror(ENOENT)};
    }
    if (result.error) {
        // Damaged compressed data: the lines before the damage are read, as the window
        // shows them, and the damage is told.
        const std::optional<WorkingCopyRecord> copy = current_working_copy(path);
        if (!copy || copy->damage.empty()) {
            throw UsageError{"cannot read " + path + ": " + *result.error};
        }
        std::fprintf(stderr, "kestrune-cli: %s: %s; only the %zu lines before it are read\n", path.c_str(),
                     result.error->c_str(), result.line_offsets.size());
    }
    auto cache = std::make_shared<FileCache>(path);
    cache->apply_scan_results(make_line_index_snapshot(std::move(result.line_offsets)));
    return cache;
}

void report_timing(const char* command, std::int64_t lines, std::int64_t bytes, double seconds)
{
    // Megabytes are decimal: 250,000,000 bytes in 2 s is 125.0 MB/s. A time of zero gives 0.0
    // instead of a division by zero.
    const double mb_per_s = seconds > 0 ? static_cast<double>(bytes) / 1e6 / seconds : 0.0;
    std::fprintf(stderr, "kestrune-cli %s: %lld lines, %.3f s, %.1f MB/s\n", command, static_cast<long long>(lines),
                 seconds, mb_per_s);
}

}  // namespace kestrune::cli
