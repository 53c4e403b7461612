/*
 * Computes the contribution of every line on several threads and gathers the results. The lines
 * are split into contiguous shares, and each worker fills a part of its own, so gathering needs no
 * lock; the parts are joined in worker order once the threads have ended. The passes work from a
 * source taken from the cache beforehand. A cancelled pass returns nothing, and an exception in a
 * worker reaches the caller.
 */
#include "stats/statistics_pass.h"

#include "files/file_cache.h"
#include "lines/line_reader.h"
#include "tokens/line_token_counts.h"

#include <algorithm>
#include <exception>
#include <thread>

namespace kestrune::stats {

namespace {

constexpr std::int64_t kProgressEvery = 2048;

// Runs `visit(worker, line, contribution)` over every line, worker w taking the w-th
// contiguous share. False when cancelled.
bool for_each_contribution(const StatisticsSource& source, const std::atomic<bool>* cancelled,
                           const StatisticsProgress& progress,
                           const std::function<void(int, std::int64_t, const LineContribution&)>& visit)
{
    const std::int64_t total = source.lines ? static_cast<std::int64_t>(source.lines->size()) : 0;
    // No more workers than lines, and at least one. The inner max keeps the upper bound at 1 for
    // an empty file, since clamp needs its bounds in order.
    const int workers = static_cast<int>(std::clamp<std::int64_t>(source.workers, 1, std::max<std::int64_t>(total, 1)));
    std::atomic<std::int64_t> done{0};
    std::atomic<bool> stop{false};
    std::exception_ptr failure;

    auto run = [&](int worker) {
        // Neighbouring shares meet without gap or overlap: 10 lines among 3 workers give 0 to 3, 3
        // to 6 and 6 to 10, ends excluded.
        const std::int64_t first = total * worker / workers;
        const std::int64_t last = total * (worker + 1) / workers;
        LineReader reader(source.data_path, source.lines);
        for (std::int64_t i = first; i < last; ++i) {
            // Checked before each line, so a cancel waits for the line in hand; setting stop
            // passes it on to the other workers.
            if (stop.load(std::memory_order_relaxed) || (cancelled != nullptr && cancelled->load())) {
                stop = true;
                return;
            }
            const std::optional<std::string> text = reader.read_text(i);
            // A line that cannot be read is still visited, with an empty contribution, so it
            // counts as a line and its token count is NOT_COUNTED.
            const LineContribution line =
                text ? line_contribution(*text, i, source.settings, *source.encoding) : LineContribution{};
            visit(worker, i, line);
            const std::int64_t now = done.fetch_add(1, std::memory_order_relaxed) + 1;
            // The count covers all workers, but only worker 0 reports, which keeps the callback on
            // the calling thread. Multiples reached by another worker go unreported.
            if (worker == 0 && progress && now % kProgressEvery == 0) {
                progress(now, total);
            }
        }
    };
    std::vector<std::thread> others;
    for (int w = 1; w < workers; ++w) {
        others.emplace_back([&, w] {
            // An exception that leaves a thread's function ends the program, so it is kept and
            // rethrown on the calling thread after the joins.
            try {
                run(w);
            } catch (...) {
                failure = std::current_exception();
                stop = true;
            }
        });
    }
    try {
        run(0);
    } catch (...) {
        // The threads use this function's locals by reference, so they have to end before the
        // exception leaves it.
        stop = true;
        for (std::thread& t : others) {
            t.join();
        }
        throw;
    }
    for (std::thread& t : others) {
        t.join();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    if (stop) {
        return false;
    }
    if (progress) {
        progress(total, total);
    }
    return true;
}

}  // namespace

StatisticsSource statistics_source(const FileCache& cache, std::shared_ptr<const tokens::Encoding> encoding)
{
    StatisticsSource source;
    source.data_path = cache.data_path();
    source.lines = cache.line_index_snapshot();
    source.settings.roles = cache.role_config();
    source.settings.initial_incomplete_turn_value = cache.initial_incomplete_turn_count_value();
    source.settings.final_unfinished_turn_value = cache.final_unfinished_turn_count_value();
    source.encoding = std::move(encoding);
    return source;
}

std::optional<DatasetStatistics> compute_statistics(const StatisticsSource& source, const std::atomic<bool>* cancelled,
                                                    const StatisticsProgress& progress,
                                                    std::vector<std::uint64_t>* line_tokens)
{
    // Sized by the requested workers; the pass may run fewer, and a part left unused adds nothing
    // to the merge.
    std::vector<DatasetStatistics> parts(static_cast<std::size_t>(std::max(source.workers, 1)));
    std::vector<std::uint64_t> totals;
    if (line_tokens != nullptr) {
        // Sized before the threads start, so that they write separate elements and nothing
        // reallocates.
        totals.assign(source.lines ? source.lines->size() : 0, LineTokenCounts::UNKNOWN);
    }
    const bool finished = for_each_contribution(
        source, cancelled, progress, [&](int worker, std::int64_t i, const LineContribution& line) {
            parts[static_cast<std::size_t>(worker)].add(line);
            if (line_tokens != nullptr) {
                totals[static_cast<std::size_t>(i)] = line.line_tokens;
            }
        });
    if (!finished) {
        return std::nullopt;
    }
    // Handed over only after a finished pass, so a cancelled one leaves the caller's vector as it
    // was.
    if (line_tokens != nullptr) {
        *line_tokens = std::move(totals);
    }
    DatasetStatistics out;
    out.encoding = source.encoding->name();
    for (const DatasetStatistics& part : parts) {
        out.merge(part);
    }
    return out;
}

std::optional<std::vector<std::int64_t>> lines_in_selection(const StatisticsSource& source,
                                                            const StatisticsSelection& selection,
                                                            const std::atomic<bool>* cancelled,
                                                            const StatisticsProgress& progress)
{
    std::vector<std::vector<std::int64_t>> parts(static_cast<std::size_t>(std::max(source.workers, 1)));
    const bool finished =
        for_each_contribution(source, cancelled, progress, [&](int worker, std::int64_t i, const LineContribution& line) {
            if (selection_matches(line, selection)) {
                parts[static_cast<std::size_t>(worker)].push_back(i);
            }
        });
    if (!finished) {
        return std::nullopt;
    }
    std::vector<std::int64_t> out;
    // Each part is ascending and the shares follow one another, so appending them gives ascending
    // lines without a sort.
    for (const std::vector<std::int64_t>& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

}  // namespace kestrune::stats
