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
// Lines a thread reads before it judges whether its values repeat enough to be worth
// looking up: a column of nearly unique texts (a preview) is ranked faster without.
constexpr std::size_t kRepeatSample = 64 * 1024;

// One thread's share: its lines and the values it met, in order of meeting; distinct
// while the thread looks them up.
struct Range {
    std::int64_t first = 0;
    std::int64_t last = 0;
    // The values one after the other in one buffer, and where each ends: a column of
    // nearly unique texts (a preview) would otherwise cost an allocation a line.
    std::string bytes;
    std::vector<std::size_t> ends;

    // Room for the values of the whole range, judged by those of its first `read`
    // lines, when nearly every line has its own: growing the buffer step by step would
    // copy it again and again.
    void make_room(std::int64_t read)
    {
        const auto lines = static_cast<std::size_t>(last - first);
        ends.reserve(lines);
        bytes.reserve(bytes.size() / static_cast<std::size_t>(read) * lines / 8 * 9);
    }

    std::uint32_t add(std::string_view value)
    {
        bytes += value;
        ends.push_back(bytes.size());
        return static_cast<std::uint32_t>(ends.size() - 1);
    }
};

void read_range(const std::string& data_path, const LineIndexSnapshot& index, const SortKeySource& source,
                Range& range, std::vector<std::uint32_t>& ids, std::atomic<std::int64_t>& done,
                const std::atomic<bool>& cancelled)
{
    LineReader reader(data_path, index);
    SourceValues values(source);
    std::unordered_map<std::string, std::uint32_t> seen;
    bool looking_up = true;
    std::size_t with_value = 0;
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
                if (!looking_up) {
                    id = range.add(*value);
                } else if (const auto it = seen.find(*value); it != seen.end()) {
                    id = it->second;
                } else {
                    id = range.add(*value);
                    seen.emplace(std::move(*value), id);
                    if (++with_value == kRepeatSample && seen.size() > kRepeatSample / 2) {
                        looking_up = false;
                        seen = {};
                        range.make_room(line + 1 - range.first);
                    }
                }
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

    // The threads' own ids become ids into one list of their values, one after the
    // other. A value two threads met is there twice: ranking gives both the same rank,
    // which spares a second map of every value.
    std::vector<std::string_view> values;
    std::size_t most = 0;
    for (const Range& range : ranges) {
        most += range.ends.size();
    }
    values.reserve(most);
    for (Range& range : ranges) {
        const auto offset = static_cast<std::uint32_t>(values.size());
        std::size_t start = 0;
        for (const std::size_t end : range.ends) {
            values.emplace_back(range.bytes.data() + start, end - start);
            start = end;
        }
        range.ends = {};
        for (std::int64_t line = range.first; line < range.last; ++line) {
            std::uint32_t& id = ids[static_cast<std::size_t>(line)];
            if (id != MISSING_KEY) {
                id += offset;
            }
        }
    }
    return rank_sort_values(std::move(ids), values);
}

}  // namespace kestrune
