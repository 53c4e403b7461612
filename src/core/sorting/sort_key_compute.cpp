#include "sorting/sort_key_compute.h"

#include "lines/line_reader.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <unordered_map>

namespace kestrune {

namespace {

constexpr int kMaxThreads = 4;
constexpr std::int64_t kProgressStep = 4096;
constexpr auto kProgressInterval = std::chrono::milliseconds(50);

// One thread's share: its lines and the distinct values it met, in order of meeting.
struct Range {
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::vector<std::string> values;
};

void read_range(const std::string& data_path, const LineIndexSnapshot& index, const SortKeySource& source,
                Range& range, std::vector<std::uint32_t>& ids, std::atomic<std::int64_t>& done,
                const std::atomic<bool>& cancelled)
{
    LineReader reader(data_path, index);
    SourceValues values(source);
    std::unordered_map<std::string, std::uint32_t> seen;
    std::int64_t counted = 0;
    for (std::int64_t line = range.first; line < range.last; ++line) {
        if (++counted == kProgressStep) {
            done += counted;
            counted = 0;
            if (cancelled.load(std::memory_order_relaxed)) {
                return;
            }
        }
        std::uint32_t id = MISSING_KEY;
        if (const std::optional<std::string_view> bytes = reader.read_bytes(line)) {
            if (std::optional<std::string> value = values.value_of_bytes(*bytes)) {
                const auto [it, added] = seen.try_emplace(std::move(*value), static_cast<std::uint32_t>(seen.size()));
                if (added) {
                    range.values.push_back(it->first);
                }
                id = it->second;
            }
        }
        ids[static_cast<std::size_t>(line)] = id;
    }
    done += counted;
}

}  // namespace

std::optional<SortKeys> compute_sort_keys(const std::string& data_path, const LineIndexSnapshot& index,
                                          const SortKeySource& source, const SortKeyProgress& progress, int threads)
{
    const std::int64_t total = index ? static_cast<std::int64_t>(index->size()) : 0;
    if (threads <= 0) {
        threads = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, kMaxThreads);
    }
    threads = static_cast<int>(std::clamp<std::int64_t>(total / kProgressStep, 1, threads));

    std::vector<std::uint32_t> ids(static_cast<std::size_t>(total), MISSING_KEY);
    std::vector<Range> ranges(static_cast<std::size_t>(threads));
    for (int t = 0; t < threads; ++t) {
        ranges[t].first = total * t / threads;
        ranges[t].last = total * (t + 1) / threads;
    }
    std::atomic<std::int64_t> done{0};
    std::atomic<bool> cancelled{false};
    std::atomic<int> running{threads};
    std::vector<std::thread> workers;
    workers.reserve(ranges.size());
    for (Range& range : ranges) {
        workers.emplace_back([&, range_ptr = &range] {
            read_range(data_path, index, source, *range_ptr, ids, done, cancelled);
            --running;
        });
    }
    // Asked first at once, so that a caller may cancel before any line is read.
    for (;;) {
        if (progress && !cancelled.load() && !progress(done.load(), total)) {
            cancelled = true;
        }
        if (running.load() == 0) {
            break;
        }
        std::this_thread::sleep_for(kProgressInterval);
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    if (cancelled.load()) {
        return std::nullopt;
    }
    if (progress) {
        progress(total, total);
    }

    // The threads' own ids become ids into one list of distinct values.
    std::vector<std::string> values;
    std::size_t most = 0;
    for (const Range& range : ranges) {
        most += range.values.size();
    }
    // Reserved whole, so that the views the map keeps stay valid.
    values.reserve(most);
    std::unordered_map<std::string_view, std::uint32_t> global;
    for (Range& range : ranges) {
        std::vector<std::uint32_t> to_global(range.values.size());
        for (std::size_t i = 0; i < range.values.size(); ++i) {
            const auto it = global.find(range.values[i]);
            if (it != global.end()) {
                to_global[i] = it->second;
            } else {
                to_global[i] = static_cast<std::uint32_t>(values.size());
                values.push_back(std::move(range.values[i]));
                global.emplace(values.back(), to_global[i]);
            }
        }
        for (std::int64_t line = range.first; line < range.last; ++line) {
            std::uint32_t& id = ids[static_cast<std::size_t>(line)];
            if (id != MISSING_KEY) {
                id = to_global[id];
            }
        }
    }
    global.clear();
    return rank_sort_values(std::move(ids), values);
}

}  // namespace kestrune
