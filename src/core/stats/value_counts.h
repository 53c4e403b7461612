#pragma once

// An exact distribution of counts: how many times each value occurred. Values are
// added and taken away one at a time, so the median, the 95th percentile and the
// maximum stay exact through edits, and the histogram is read off the same map.

#include <cstdint>
#include <map>
#include <vector>

namespace kestrune::stats {

struct HistogramBin {
    std::uint32_t bin = 0;      // see token_bins.h
    std::uint64_t lower = 0;    // first value in the bin
    std::uint64_t upper = 0;    // first value past it
    std::uint64_t count = 0;
};

class ValueCounts {
public:
    void add(std::uint64_t value, std::uint64_t times = 1);
    // Takes away a value that was added; a value never added is ignored.
    void remove(std::uint64_t value, std::uint64_t times = 1);
    void merge(const ValueCounts& other);

    std::uint64_t count() const noexcept { return _count; }
    std::uint64_t sum() const noexcept { return _sum; }
    // The nearest-rank quantile: the least value with at least ceil(q * count) values
    // at or below it; 0 when empty.
    std::uint64_t quantile(double q) const;
    std::uint64_t median() const { return quantile(0.5); }
    std::uint64_t p95() const { return quantile(0.95); }
    std::uint64_t max() const noexcept { return _values.empty() ? 0 : _values.rbegin()->first; }
    // The non-empty bins, in order.
    std::vector<HistogramBin> histogram() const;
    const std::map<std::uint64_t, std::uint64_t>& values() const noexcept { return _values; }

    friend bool operator==(const ValueCounts&, const ValueCounts&) = default;

private:
    std::map<std::uint64_t, std::uint64_t> _values;
    std::uint64_t _count = 0;
    std::uint64_t _sum = 0;
};

}  // namespace kestrune::stats
