#pragma once

// Dot paths counted over the lines of a file: how many lines each path occurs in,
// with the paths kept in the order in which they were first met.

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kestrune {

class PathCounts {
public:
    PathCounts() = default;
    PathCounts(const PathCounts& other);
    PathCounts& operator=(const PathCounts& other);
    PathCounts(PathCounts&&) noexcept = default;
    PathCounts& operator=(PathCounts&&) noexcept = default;

    // Counts `path` once for line `line_stamp`: a path met again in the same line is not
    // counted twice. Line stamps must not decrease between calls.
    void add(std::string_view path, std::int64_t line_stamp);
    // add() that also gives the path's slot, for add_at().
    std::size_t add_slot(std::string_view path, std::int64_t line_stamp);
    // add() for a path that may be the one at `slot`: counts it and returns true when it
    // is, else counts nothing and returns false. Lines of a file mostly hold the same
    // paths, whose slots their reader can keep from line to line and find here without
    // hashing the path again.
    bool add_at(std::size_t slot, std::string_view path, std::int64_t line_stamp);
    // Adds `count` to a path (appended when new).
    void add_count(std::string_view path, std::int64_t count);
    // Adds another set of counts that follows this one in file order: shared paths
    // add up, new paths go to the end in the other's order.
    void merge(const PathCounts& later);

    std::size_t size() const noexcept { return entries_.size(); }
    bool empty() const noexcept { return entries_.empty(); }
    // The count of a path, 0 when absent.
    std::int64_t count(std::string_view path) const;

    // (path, count) in first-occurrence order.
    std::vector<std::pair<std::string, std::int64_t>> items() const;
    // The paths ordered by count, highest first; equal counts keep first-occurrence order.
    std::vector<std::string> paths_by_count() const;

    friend bool operator==(const PathCounts& a, const PathCounts& b) { return a.items() == b.items(); }

private:
    struct Entry {
        std::string path;
        std::int64_t count = 0;
        std::int64_t last_line = -1;
        std::size_t slot = 0;  // the entry's place in entries_
    };
    Entry& entry_for(std::string_view path);
    static void count_line(Entry& entry, std::int64_t line_stamp)
    {
        if (entry.last_line != line_stamp) {
            entry.last_line = line_stamp;
            ++entry.count;
        }
    }

    // A deque keeps entries in place, so the index can hold views of their paths.
    std::deque<Entry> entries_;
    std::unordered_map<std::string_view, Entry*> index_;
};

}  // namespace kestrune
