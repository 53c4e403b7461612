#include "tokens/byte_pair.h"

#include <array>
#include <queue>

namespace kestrune::tokens {

namespace {

// Pieces up to this many bytes are merged by scanning all pairs after each join, in
// buffers on the stack; longer ones through a queue of candidate pairs, so that a long
// run of one character does not take time quadratic in its length.
constexpr std::size_t kShortPiece = 128;

// The start of each segment and the rank of the segment joined with the next one.
struct Segment {
    std::uint32_t start;
    Rank rank;
};

// Merges a piece of 2 to kShortPiece bytes; calls emit(start, end) for each segment, in
// order, and returns their number.
template <typename Emit>
std::size_t merge_short(std::string_view piece, const RankTable& ranks, Emit&& emit)
{
    std::array<Segment, kShortPiece + 1> segments;
    std::size_t n = piece.size() + 1;  // the last entry marks the end
    for (std::size_t i = 0; i + 1 < piece.size(); ++i) {
        segments[i] = {static_cast<std::uint32_t>(i), ranks.find(piece.substr(i, 2))};
    }
    segments[piece.size() - 1] = {static_cast<std::uint32_t>(piece.size() - 1), kNoRank};
    segments[piece.size()] = {static_cast<std::uint32_t>(piece.size()), kNoRank};
    // The rank of segments i and i + 1 joined.
    const auto joined_rank = [&](std::size_t i) {
        return i + 2 < n ? ranks.find(piece.substr(segments[i].start, segments[i + 2].start - segments[i].start)) : kNoRank;
    };
    while (true) {
        std::size_t best = n;
        Rank best_rank = kNoRank;
        for (std::size_t i = 0; i + 1 < n; ++i) {
            if (segments[i].rank < best_rank) {
                best_rank = segments[i].rank;
                best = i;
            }
        }
        if (best == n) {
            break;
        }
        for (std::size_t i = best + 1; i + 1 < n; ++i) {
            segments[i] = segments[i + 1];
        }
        --n;
        segments[best].rank = joined_rank(best);
        if (best > 0) {
            segments[best - 1].rank = joined_rank(best - 1);
        }
    }
    for (std::size_t i = 0; i + 1 < n; ++i) {
        emit(segments[i].start, segments[i + 1].start);
    }
    return n - 1;
}

// The same merge for a long piece: segments form a linked list, and a queue holds each
// candidate pair by (rank, start). A pair whose segments changed since it was queued is
// stale and skipped. Ranks are distinct and starts grow left to right, so the queue's
// top is the pair the scan above would choose.
template <typename Emit>
std::size_t merge_long(std::string_view piece, const RankTable& ranks, Emit&& emit)
{
    const std::size_t size = piece.size();
    std::vector<std::uint32_t> next(size);  // start of the next segment; `size` at the end
    std::vector<std::uint32_t> prev(size);
    std::vector<bool> alive(size, true);
    for (std::size_t i = 0; i < size; ++i) {
        next[i] = static_cast<std::uint32_t>(i + 1);
        prev[i] = static_cast<std::uint32_t>(i == 0 ? 0 : i - 1);
    }
    struct Candidate {
        Rank rank;
        std::uint32_t start;
        std::uint32_t end;  // end of the joined pair, to tell a stale entry
        bool operator>(const Candidate& other) const
        {
            return rank != other.rank ? rank > other.rank : start > other.start;
        }
    };
    // The pairs of single bytes, made into a heap at once.
    std::vector<Candidate> initial;
    initial.reserve(size);
    for (std::uint32_t i = 0; i + 1 < size; ++i) {
        const Rank rank = ranks.find(piece.substr(i, 2));
        if (rank != kNoRank) {
            initial.push_back({rank, i, i + 2});
        }
    }
    std::priority_queue<Candidate, std::vector<Candidate>, std::greater<>> queue(std::greater<>(), std::move(initial));
    const auto push_pair = [&](std::uint32_t start) {
        const std::uint32_t middle = next[start];
        if (middle >= size) {
            return;
        }
        const std::uint32_t end = next[middle];
        const Rank rank = ranks.find(piece.substr(start, end - start));
        if (rank != kNoRank) {
            queue.push({rank, start, end});
        }
    };
    std::size_t count = size;
    while (!queue.empty()) {
        const Candidate top = queue.top();
        queue.pop();
        const std::uint32_t middle = next[top.start];
        if (!alive[top.start] || middle >= size || next[middle] != top.end) {
            continue;
        }
        alive[middle] = false;
        next[top.start] = top.end;
        if (top.end < size) {
            prev[top.end] = top.start;
        }
        --count;
        push_pair(top.start);
        if (top.start > 0) {
            push_pair(prev[top.start]);
        }
    }
    for (std::uint32_t start = 0; start < size; start = next[start]) {
        emit(start, next[start]);
    }
    return count;
}

template <typename Emit>
std::size_t merge(std::string_view piece, const RankTable& ranks, Emit&& emit)
{
    if (piece.size() < 2) {
        if (!piece.empty()) {
            emit(0, 1);
        }
        return piece.size();
    }
    return piece.size() <= kShortPiece ? merge_short(piece, ranks, emit) : merge_long(piece, ranks, emit);
}

}  // namespace

std::size_t byte_pair_count(std::string_view piece, const RankTable& ranks)
{
    return merge(piece, ranks, [](std::uint32_t, std::uint32_t) {});
}

void byte_pair_encode(std::string_view piece, const RankTable& ranks, std::vector<Rank>& out)
{
    merge(piece, ranks, [&](std::uint32_t start, std::uint32_t end) {
        out.push_back(ranks.find(piece.substr(start, end - start)));
    });
}

}  // namespace kestrune::tokens
