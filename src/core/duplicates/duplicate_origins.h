#pragma once

// The duplicate lines a scan found, each with the first line holding its conversation.
// A file of repeats has a duplicate on most of its lines: the lines are kept as one bit
// per line of the file and the first lines as a compact list in the same order, about
// four bytes a duplicate where a pair of 64-bit numbers took sixteen.

#include "duplicates/line_number_list.h"
#include "validation/failure_set.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace kestrune {

class DuplicateOrigins {
public:
    // Adds a duplicate line and the first line of its conversation. Lines come in
    // ascending order: one not above the last added is ignored.
    void add(std::int64_t line, std::int64_t first);

    std::size_t size() const { return firsts_.size(); }
    bool empty() const { return firsts_.empty(); }
    // The duplicate lines themselves.
    const FailureSet& lines() const { return lines_; }
    // The first line of the conversation `line` repeats, when it is a duplicate.
    std::optional<std::int64_t> first_of(std::int64_t line) const;

    // Calls f(line, first) for every duplicate, in file order.
    template <typename F>
    void for_each(F&& f) const
    {
        std::size_t i = 0;
        for (const std::int64_t line : lines_) {
            f(line, firsts_[i++]);
        }
    }
    std::vector<std::pair<std::int64_t, std::int64_t>> to_pairs() const;
    void clear();
    // Room for duplicates among the first `line_count` lines, taken before they are found.
    void reserve(std::int64_t line_count);

    friend bool operator==(const DuplicateOrigins& a, const DuplicateOrigins& b)
    {
        return a.lines_ == b.lines_ && a.firsts_ == b.firsts_;
    }

private:
    FailureSet lines_;
    LineNumberList firsts_;
    std::int64_t last_ = -1;
};

}  // namespace kestrune
