#pragma once

// Byte-pair merging of one piece of pre-tokenized text: the piece starts as single
// bytes, and the adjacent pair whose joined bytes have the lowest rank is joined, the
// leftmost of equal pairs first, until no joined pair has a rank. Each segment left is
// one token.

#include "tokens/rank_table.h"

#include <cstddef>
#include <string_view>
#include <vector>

namespace kestrune::tokens {

// The number of tokens of a piece (0 for an empty one).
std::size_t byte_pair_count(std::string_view piece, const RankTable& ranks);

// Appends the piece's tokens to `out`. Every single byte must have a rank.
void byte_pair_encode(std::string_view piece, const RankTable& ranks, std::vector<Rank>& out);

}  // namespace kestrune::tokens
