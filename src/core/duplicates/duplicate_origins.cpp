/*
 * Pairs a set of line numbers with a list of first lines by rank: the nth smallest line in the set
 * belongs to the nth entry of the list, which is why add refuses lines out of order.
 */
#include "duplicates/duplicate_origins.h"

namespace kestrune {

void DuplicateOrigins::add(std::int64_t line, std::int64_t first)
{
    if (line <= last_) {
        return;
    }
    lines_.insert(line);
    firsts_.push_back(first);
    last_ = line;
}

std::optional<std::int64_t> DuplicateOrigins::first_of(std::int64_t line) const
{
    if (!lines_.contains(line)) {
        return std::nullopt;
    }
    return firsts_[lines_.count_below(line)];
}

std::vector<std::pair<std::int64_t, std::int64_t>> DuplicateOrigins::to_pairs() const
{
    std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
    pairs.reserve(size());
    for_each([&](std::int64_t line, std::int64_t first) { pairs.emplace_back(line, first); });
    return pairs;
}

void DuplicateOrigins::reserve(std::int64_t line_count)
{
    if (line_count > 0) {
        lines_.reserve_lines(line_count);
        firsts_.reserve(static_cast<std::size_t>(line_count));
    }
}

void DuplicateOrigins::clear()
{
    lines_.clear();
    firsts_.clear();
    last_ = -1;
}

}  // namespace kestrune
