#pragma once

// The mergeable byte strings of an encoding with their ranks: an open-addressing hash
// table over one buffer holding every byte string, so that a lookup takes a
// std::string_view and allocates nothing.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::tokens {

using Rank = std::uint32_t;
inline constexpr Rank kNoRank = std::numeric_limits<Rank>::max();

class RankTable {
public:
    RankTable() = default;

    // Adds a byte string; false when it is already there (its first rank stays).
    bool insert(std::string_view bytes, Rank rank);
    // The rank of a byte string; kNoRank when it has none.
    Rank find(std::string_view bytes) const noexcept;

    std::size_t size() const noexcept { return count_; }
    // The length of the longest byte string.
    std::size_t longest() const noexcept { return longest_; }

private:
    struct Slot {
        std::uint32_t offset = 0;
        std::uint32_t length = 0;  // 0: empty slot (no byte string is empty)
        Rank rank = kNoRank;
    };

    void grow();
    std::size_t slot_of(std::string_view bytes, std::uint64_t hash) const noexcept;

    std::string bytes_;
    std::vector<Slot> slots_;
    std::size_t count_ = 0;
    std::size_t longest_ = 0;
};

// Reads the compact rank list of the npm `tiktoken` encoder files: tokens separated by
// single spaces, each the base64 form of a byte string whose rank is one more than the
// one before it, and "! N" wherever the next rank is N instead (the list starts with
// "! 0"). Nothing when the text is not of that form or holds a byte string twice.
std::optional<RankTable> parse_compact_ranks(std::string_view text);

}  // namespace kestrune::tokens
