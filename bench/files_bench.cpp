// Measures the files layer on a JSON Lines file. One operation per run, so that the
// peak resident memory of a scan is that of the scan alone.
//
// Usage: files_bench scan FILE [THREADS]     scan with both validators
//        files_bench reopen FILE [REPEAT]    store the disk cache, then time loading it
//        files_bench search FILE TERM        the search loop over a scanned file
//        files_bench save FILE               save_raw_line of the middle line (FILE is changed)
//        files_bench summary FILE [N]        load_summary of N random lines (default 50)
//
// Output, one line of "key value" pairs; times are the operation's own, measured with
// a monotonic clock; maxrss_kb is the peak resident set of the process.

#include "files/file_cache.h"
#include "search/line_search.h"
#include "files/platform_utils.h"
#include "lines/scan_worker.h"
#include "json/utf8.h"
#include "validation/validators.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include <sys/resource.h>

using namespace kestrune;

namespace {

// The steady clock has an arbitrary starting point, so only the difference between two calls means
// anything.
double now_s()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// User plus system time of the whole process, summed over its threads. Four threads busy for one
// second add about 4 s here against 1 s from now_s(), so the ratio of the two shows how parallel a
// scan was.
double cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Linux gives ru_maxrss in kilobytes. It is a high-water mark that does not fall when memory is
// freed.
long maxrss_kb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The worker is kept beside the line index because its path counts and validation registry are
// read after the scan has ended.
struct Scanned {
    LineIndexSnapshot lines;
    std::unique_ptr<ScanWorker> worker;
};

Scanned run_scan(const std::string& path, int threads)
{
    Scanned out;
    out.worker = std::make_unique<ScanWorker>(path, false, get_system_validators());
    out.worker->parse_threads = threads;
    // The direct connection runs the lambda on the thread that emits, so the index is stored
    // before wait() returns. A queued call would need an event loop, and this program runs none.
    // Capturing `out` by reference holds because the wait ends before the function returns.
    QObject::connect(out.worker.get(), &ScanWorker::scan_complete, out.worker.get(),
                     [&out](LineIndexSnapshot lines) { out.lines = std::move(lines); }, Qt::DirectConnection);
    out.worker->start();
    out.worker->wait();
    return out;
}

// Builds a cache from a finished scan without reading the lines again. The worker in `scanned`
// must still be alive, as its counts are passed by pointer.
std::shared_ptr<FileCache> scanned_cache(const std::string& path, Scanned& scanned)
{
    auto cache = std::make_shared<FileCache>(path);
    cache->apply_scan_results(scanned.lines, &scanned.worker->meta_path_counts, &scanned.worker->msg1json_metadata_paths,
                              &scanned.worker->root_props_path_counts);
    cache->validation_registry = scanned.worker->validation_registry;
    return cache;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: files_bench scan|reopen|search|save|summary FILE [ARG]\n");
        return 2;
    }
    const std::string op = argv[1];
    const std::string path = argv[2];

    if (op == "scan") {
        const int threads = argc > 3 ? std::atoi(argv[3]) : 0;
        // The CPU reading is taken outside the wall-clock pair on both sides, so the getrusage
        // calls do not count towards the seconds printed.
        const double c0 = cpu_seconds();
        const double t0 = now_s();
        Scanned scanned = run_scan(path, threads);
        const double t1 = now_s();
        const double c1 = cpu_seconds();
        // Set sizes are added up per validator, so a line found in the sets of two validators
        // counts twice.
        std::size_t failures = 0;
        for (const auto& id : scanned.worker->validation_registry.validator_ids()) {
            failures += scanned.worker->validation_registry.get_failure_set(id).size();
        }
        // index_bytes is worked out as entries times entry size, not measured. A scan that
        // delivered no index prints as 0 lines.
        std::printf("lines %zu failures %zu seconds %.3f cpu_seconds %.3f index_bytes %zu maxrss_kb %ld\n",
                    scanned.lines ? scanned.lines->size() : 0, failures, t1 - t0, c1 - c0,
                    (scanned.lines ? scanned.lines->size() : 0) * sizeof(LineEntry), maxrss_kb());
        return 0;
    }

    // From here on, whatever looks up XDG_CONFIG_HOME is sent to a temporary directory, which is
    // removed when main returns.
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    // The remaining operations all need an indexed file. This scan comes before their clocks
    // start, so it is in none of their times.
    Scanned scanned = run_scan(path, 0);
    std::shared_ptr<FileCache> cache = scanned_cache(path, scanned);
    const auto lines = static_cast<std::int64_t>(scanned.lines->size());

    if (op == "reopen") {
        const int repeat = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
        // The index goes under "file_cache", the key the loop below looks up in the loaded record.
        save_file_cache(path, CacheValue(CacheMap{{"file_cache", cache->write_memory_cache_to_file()},
                                                  {"ui_state", CacheValue(CacheMap{})}}));
        double best = 1e9;
        std::int64_t reopened = 0;
        // Each pass times both reading the record and building a new cache from it. The fastest
        // pass is kept, which drops passes slowed by other work on the machine.
        for (int r = 0; r < repeat; ++r) {
            const double t0 = now_s();
            std::optional<CacheValue> record = load_file_cache(path);
            if (!record) {
                std::fprintf(stderr, "cache did not load\n");
                return 1;
            }
            std::shared_ptr<FileCache> again =
                FileCache::read_file_cache_into_memory(path, *record->find("file_cache"), CacheSettings{});
            const double t1 = now_s();
            reopened = again->line_count();
            best = std::min(best, t1 - t0);
        }
        // For example, 0.05 s for 2,000,000 lines is 50 ms over 2 million, printed as 25.00. The
        // floor of 1 line avoids dividing by zero for an empty file.
        std::printf("lines %lld seconds %.6f ms_per_million_lines %.2f\n", static_cast<long long>(reopened), best,
                    best * 1000.0 / (static_cast<double>(std::max<std::int64_t>(reopened, 1)) / 1e6));
        return 0;
    }
    if (op == "search") {
        // The term is lowercased before the clock starts, so the time covers the search loop
        // alone.
        const std::string term = utf8::to_lower(argc > 3 ? argv[3] : "");
        const std::atomic<bool> cancelled{false};
        const double t0 = now_s();
        const std::vector<std::int64_t> matches = search_lines(*cache, term, cancelled);
        const double t1 = now_s();
        std::printf("lines %lld matches %zu seconds %.3f\n", static_cast<long long>(lines), matches.size(), t1 - t0);
        return 0;
    }
    if (op == "save") {
        const std::int64_t middle = lines / 2;
        std::optional<std::string> text = cache->read_raw_line(middle);
        if (!text) {
            return 1;
        }
        const double t0 = now_s();
        // The added space makes the text one byte longer than what was read, while trailing
        // whitespace leaves its JSON value the same.
        const bool ok = cache->save_raw_line(middle, *text + " ");
        const double t1 = now_s();
        std::printf("ok %d line %lld seconds %.3f\n", ok ? 1 : 0, static_cast<long long>(middle), t1 - t0);
        return ok ? 0 : 1;
    }
    if (op == "summary") {
        const int n = argc > 3 ? std::max(1, std::atoi(argv[3])) : 50;
        // The fixed seed makes repeated runs pick the same lines, so their times compare. Both
        // ends of the distribution are inclusive, hence lines - 1, and the floor of 0 keeps the
        // range valid for an empty file. A line can be picked more than once.
        std::mt19937_64 rng(12345);
        std::uniform_int_distribution<std::int64_t> pick(0, std::max<std::int64_t>(lines - 1, 0));
        const auto validators = get_system_validators();
        const double t0 = now_s();
        int loaded = 0;
        for (int i = 0; i < n; ++i) {
            // The comparison adds 1 for a summary and 0 for null. The time per line still divides
            // by n, so loads that gave nothing are part of the average.
            loaded += cache->load_summary(pick(rng), validators) != nullptr;
        }
        const double t1 = now_s();
        std::printf("lines %d loaded %d seconds %.6f us_per_line %.1f\n", n, loaded, t1 - t0, (t1 - t0) * 1e6 / n);
        return 0;
    }
    std::fprintf(stderr, "unknown operation %s\n", op.c_str());
    return 2;
}
