#pragma once

// The bins of the count histograms (tokens, and numbers of a metadata column): one bin
// for each of 0, 1, 2 and 3, then two bins per doubling, [4, 6), [6, 8), [8, 12),
// [12, 16), [16, 24)... so that a long tail reads well on a log axis. The bins are the
// same for every file, so histograms add and subtract bin by bin.

#include <cstdint>

namespace kestrune::stats {

// The bin holding a count.
std::uint32_t count_bin(std::uint64_t value) noexcept;
// The smallest count of a bin; the bin holds [bin_lower(b), bin_lower(b + 1)).
std::uint64_t bin_lower(std::uint32_t bin) noexcept;
inline std::uint64_t bin_upper(std::uint32_t bin) noexcept { return bin_lower(bin + 1); }

}  // namespace kestrune::stats
