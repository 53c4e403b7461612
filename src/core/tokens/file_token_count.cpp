/*
 * Counts the tokens of each line of a file on several threads. Each worker opens its own reader
 * and claims runs of lines from a shared counter until the lines run out, the count is cancelled
 * or a read fails. The calling thread is one of the workers and the only one that reports
 * progress. Values start as unknown, so a stopped count shows which lines were not reached.
 */
#include "tokens/file_token_count.h"

#include "lines/line_reader.h"
#include "tokens/line_token_counts.h"
#include "tokens/line_tokens.h"

#include <algorithm>
#include <mutex>
#include <thread>

namespace kestrune::tokens {

namespace {

// Lines taken at a time by a thread: small enough that the threads finish together,
// large enough that the shared counter is rarely touched.
constexpr std::int64_t kRunLines = 64;

// Raised on entry to count_file_tokens, so counts that are later cancelled or fail are included.
std::atomic<std::int64_t> counts_begun{0};

}  // namespace

std::int64_t whole_file_counts_begun()
{
    return counts_begun.load();
}

int token_count_threads(int threads)
{
    if (threads > 0) {
        return threads;
    }
    // This may be 0 when the number of cores is not known; the clamp makes that 1, and turns 16
    // into 4.
    const unsigned cores = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(cores, 1u, 4u));
}

FileTokenCount count_file_tokens(const std::string& data_path, const LineIndexSnapshot& index, const Encoding& encoding,
                                 int threads, const std::atomic<bool>& cancelled,
                                 const std::function<void(std::int64_t)>& progress)
{
    counts_begun.fetch_add(1);
    FileTokenCount result;
    const std::int64_t total = index ? static_cast<std::int64_t>(index->size()) : 0;
    result.values.assign(static_cast<std::size_t>(total), LineTokenCounts::UNKNOWN);
    std::atomic<std::int64_t> next{0};
    std::atomic<std::int64_t> done{0};
    std::atomic<bool> failed{false};
    std::mutex error_mutex;

    const auto work = [&](bool reports) {
        LineReader reader(data_path, index);
        while (!cancelled.load(std::memory_order_relaxed) && !failed.load(std::memory_order_relaxed)) {
            // Each worker gets a run of its own, so the writes to result.values need no lock. For
            // 150 lines the runs are 0 to 63, 64 to 127 and 128 to 149.
            const std::int64_t first = next.fetch_add(kRunLines);
            if (first >= total) {
                break;
            }
            const std::int64_t last = std::min(total, first + kRunLines);
            for (std::int64_t i = first; i < last; ++i) {
                const std::optional<std::string> text = reader.read_text(i);
                if (!text) {
                    const std::lock_guard lock(error_mutex);
                    result.error = "cannot read line " + std::to_string(i + 1) + " of " + data_path;
                    failed = true;
                    break;
                }
                result.values[static_cast<std::size_t>(i)] =
                    LineTokenCounts::value_of(count_line_tokens(*text, encoding));
            }
            // fetch_add returns the total from before this run, so the run is added once more.
            const std::int64_t counted = done.fetch_add(last - first) + (last - first);
            if (reports && progress) {
                progress(counted);
            }
        }
    };

    std::vector<std::thread> helpers;
    // At most one thread per full run: 150 lines give 2, and fewer than 128 leave the calling
    // thread alone.
    const int count = std::min<std::int64_t>(token_count_threads(threads), std::max<std::int64_t>(total / kRunLines, 1));
    for (int t = 1; t < count; ++t) {
        helpers.emplace_back(work, false);
    }
    work(true);
    for (std::thread& helper : helpers) {
        // The helpers use this function's local variables by reference, so all must end before the
        // result is read or returned.
        helper.join();
    }
    // A failed read takes precedence over a cancellation.
    result.cancelled = cancelled.load() && !failed.load();
    // A helper may finish the last run without reporting, so the full total is reported here.
    if (!result.error && !result.cancelled && progress) {
        progress(total);
    }
    return result;
}

}  // namespace kestrune::tokens
