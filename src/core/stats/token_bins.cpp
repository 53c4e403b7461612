/*
 * Converts counts to log-spaced bin numbers and back with bit arithmetic, halving each doubling at
 * its midpoint.
 */
#include "stats/token_bins.h"

#include <bit>

namespace kestrune::stats {

std::uint32_t count_bin(std::uint64_t value) noexcept
{
    if (value < 4) {
        return static_cast<std::uint32_t>(value);
    }
    const int power = std::bit_width(value) - 1;  // 2^power <= value < 2^(power + 1)
    // For 13, power is 3 and middle is 12, so the bin is 4 + 2 + 1 = 7; bin_lower(7) gives 12
    // back.
    const std::uint64_t middle = std::uint64_t{3} << (power - 1);
    return static_cast<std::uint32_t>(4 + 2 * (power - 2) + (value >= middle ? 1 : 0));
}

std::uint64_t bin_lower(std::uint32_t bin) noexcept
{
    if (bin < 4) {
        return bin;
    }
    const int power = static_cast<int>((bin - 4) / 2) + 2;
    if (power >= 63) {
        return UINT64_MAX;
    }
    return (bin % 2 == 0) ? (std::uint64_t{1} << power) : (std::uint64_t{3} << (power - 1));
}

}  // namespace kestrune::stats
