// Deleting every STEP-th line of a dataset through the whole-file rewrite, timed apart
// from the indexing before it and the rescan after it (what the window does next).
//
// Usage: rewrite_bench FILE [STEP]   (default 10: lines 0, 10, 20, ... are deleted)

#include "writing/dataset_rewrite.h"
#include "lines/line_scan.h"
#include "files/platform_utils.h"
#include "validation/validators.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace kestrune;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: rewrite_bench FILE [STEP]\n");
        return 2;
    }
    const std::string path = argv[1];
    const long step = argc > 2 ? std::atol(argv[2]) : 10;
    // Passed to both scans as their cancel flag and left false, so each runs to its end.
    const std::atomic<bool> never{false};

    auto start = std::chrono::steady_clock::now();
    LineScanOptions index_only;
    // The rewrite needs only the line offsets, so this pass runs without the validators that the
    // last scan is given.
    index_only.index_only = true;
    LineScanResult indexed = scan_lines(path, index_only, never);
    const double index_s = seconds_since(start);
    const auto count = static_cast<std::int64_t>(indexed.line_offsets.size());

    // The lines to delete are collected in ascending order without repeats. With 25 lines and a
    // step of 10 they are 0, 10 and 20.
    RewritePlan plan;
    for (std::int64_t i = 0; i < count; i += step) {
        plan.deleted_lines.push_back(i);
    }
    int progress_calls = 0;
    start = std::chrono::steady_clock::now();
    // The offsets must describe the file as it is now, so nothing may change it between the index
    // pass and this call. The file identity is fetched as an argument, inside the timed span. The
    // callback returns true each time and only counts its calls.
    const RewriteResult result = rewrite_dataset(path, indexed.line_offsets, get_file_identity(path), plan,
                                                 [&](std::int64_t, std::int64_t) {
                                                     ++progress_calls;
                                                     return true;
                                                 });
    const double delete_s = seconds_since(start);
    if (!result.ok) {
        std::fprintf(stderr, "rewrite failed: %s\n", result.error.c_str());
        return 1;
    }

    // The same path is scanned again, now with the system validators and the other options at
    // their defaults, so rescan_s covers more work than index_s.
    LineScanOptions full;
    full.validators = get_system_validators();
    start = std::chrono::steady_clock::now();
    const LineScanResult rescanned = scan_lines(path, full, never);
    const double rescan_s = seconds_since(start);

    // lines_after comes from the rescan, not from a subtraction, so it checks the rewrite: 25
    // lines less 3 deleted should print 22.
    std::printf("lines %lld, deleted %zu, progress calls %d\n", static_cast<long long>(count),
                plan.deleted_lines.size(), progress_calls);
    std::printf("index_s %.3f\ndelete_s %.3f\nrescan_s %.3f\nlines_after %zu\n", index_s, delete_s, rescan_s,
                rescanned.line_offsets.size());
    return 0;
}
