/*
 * Keeps per-path counts in two linked structures: a deque holding the entries in first-met order
 * and a hash map that finds an entry by its path. The map's keys are views into the entries' own
 * strings, so an entry's path must not change once indexed. The add functions taking a line stamp
 * end in the same per-line check, while add_count() and merge() go past it and add plain numbers.
 */
#include "lines/path_counts.h"

#include <algorithm>
#include <cstring>

namespace kestrune {

PathCounts::PathCounts(const PathCounts& other)
{
    *this = other;
}

PathCounts& PathCounts::operator=(const PathCounts& other)
{
    if (this == &other) {
        return *this;
    }
    entries_.clear();
    index_.clear();
    // The index is rebuilt from the new entries; a memberwise copy would leave its views and
    // pointers aimed at the other object.
    for (const Entry& entry : other.entries_) {
        entries_.push_back(entry);
        Entry& copy = entries_.back();
        index_.emplace(copy.path, &copy);
    }
    return *this;
}

PathCounts::Entry& PathCounts::entry_for(std::string_view path)
{
    if (const auto it = index_.find(path); it != index_.end()) {
        return *it->second;
    }
    // The slot is the size before the push, so the first entry gets 0. The last line starts at -1,
    // so a stamp of -1 would not be counted for a new path.
    entries_.push_back(Entry{std::string(path), 0, -1, entries_.size()});
    Entry& entry = entries_.back();
    index_.emplace(entry.path, &entry);
    return entry;
}

void PathCounts::add(std::string_view path, std::int64_t line_stamp)
{
    count_line(entry_for(path), line_stamp);
}

std::size_t PathCounts::add_slot(std::string_view path, std::int64_t line_stamp)
{
    Entry& entry = entry_for(path);
    count_line(entry, line_stamp);
    return entry.slot;
}

bool PathCounts::add_at(std::size_t slot, std::string_view path, std::int64_t line_stamp)
{
    if (slot >= entries_.size()) {
        return false;
    }
    // A stale or wrong slot is harmless, as the path is compared in full. An empty path is refused
    // here, and add_slot() can still count it.
    Entry& entry = entries_[slot];
    // Paths often share their start ("root.", "metadata."): the last byte first.
    if (entry.path.size() != path.size() || path.empty() || entry.path.back() != path.back()
        || std::memcmp(entry.path.data(), path.data(), path.size()) != 0) {
        return false;
    }
    count_line(entry, line_stamp);
    return true;
}

void PathCounts::add_count(std::string_view path, std::int64_t count)
{
    entry_for(path).count += count;
}

// Line stamps are not compared, so the two sets must cover different lines. With a:2, b:1 here and
// b:3, c:1 in the later set, the result is a:2, b:4, c:1.
void PathCounts::merge(const PathCounts& later)
{
    for (const Entry& entry : later.entries_) {
        add_count(entry.path, entry.count);
    }
}

std::int64_t PathCounts::count(std::string_view path) const
{
    const auto it = index_.find(path);
    return it == index_.end() ? 0 : it->second->count;
}

std::vector<std::pair<std::string, std::int64_t>> PathCounts::items() const
{
    std::vector<std::pair<std::string, std::int64_t>> out;
    out.reserve(entries_.size());
    for (const Entry& entry : entries_) {
        out.emplace_back(entry.path, entry.count);
    }
    return out;
}

std::vector<std::string> PathCounts::paths_by_count() const
{
    std::vector<const Entry*> order;
    order.reserve(entries_.size());
    for (const Entry& entry : entries_) {
        order.push_back(&entry);
    }
    // Stability keeps ties in first-met order: a:2, b:5, c:2 gives b, a, c.
    std::stable_sort(order.begin(), order.end(),
                     [](const Entry* a, const Entry* b) { return a->count > b->count; });
    std::vector<std::string> out;
    out.reserve(order.size());
    for (const Entry* entry : order) {
        out.push_back(entry->path);
    }
    return out;
}

}  // namespace kestrune
