/*
 * Keeps the occurrences of each value in an ordered map, with a running count and sum beside it.
 * Only add and remove change the three, and merge goes through add, which keeps them in step.
 */
#include "stats/value_counts.h"

#include "stats/token_bins.h"

#include <cmath>

namespace kestrune::stats {

void ValueCounts::add(std::uint64_t value, std::uint64_t times)
{
    // Otherwise the map would gain an entry with no occurrences, which max() could report.
    if (times == 0) {
        return;
    }
    _values[value] += times;
    _count += times;
    _sum += value * times;
}

void ValueCounts::remove(std::uint64_t value, std::uint64_t times)
{
    const auto it = _values.find(value);
    if (it == _values.end()) {
        return;
    }
    // Clamped so the totals cannot drop below zero: removing 5 of 3 takes 3.
    const std::uint64_t taken = std::min(times, it->second);
    it->second -= taken;
    _count -= taken;
    _sum -= value * taken;
    if (it->second == 0) {
        _values.erase(it);
    }
}

void ValueCounts::merge(const ValueCounts& other)
{
    for (const auto& [value, times] : other._values) {
        add(value, times);
    }
}

std::uint64_t ValueCounts::quantile(double q) const
{
    if (_count == 0) {
        return 0;
    }
    // For ten values p95 gives ceil(9.5) = 10, the largest.
    const auto rank = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::ceil(q * static_cast<double>(_count))));
    std::uint64_t seen = 0;
    for (const auto& [value, times] : _values) {
        seen += times;
        if (seen >= rank) {
            return value;
        }
    }
    return max();
}

std::vector<HistogramBin> ValueCounts::histogram() const
{
    std::vector<HistogramBin> bins;
    for (const auto& [value, times] : _values) {
        const std::uint32_t bin = count_bin(value);
        // Values ascend, so those sharing a bin are adjacent.
        if (bins.empty() || bins.back().bin != bin) {
            bins.push_back({bin, bin_lower(bin), bin_upper(bin), 0});
        }
        bins.back().count += times;
    }
    return bins;
}

}  // namespace kestrune::stats
