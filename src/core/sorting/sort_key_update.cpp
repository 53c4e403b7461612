#include "sorting/sort_key_update.h"

#include <algorithm>

namespace kestrune {

namespace {

// -1, 0 or 1 as `a` sorts before, with or after `b` in a column of `kind`; nothing when
// `a` is not a number in a column sorted by number. `b` is a value the keys hold.
std::optional<int> compare_values(SortKeyKind kind, const std::string& a, const std::optional<std::string>& b)
{
    if (!b) {
        // A line that lost its value meanwhile: the keys do not match the file.
        return std::nullopt;
    }
    if (kind == SortKeyKind::Number) {
        const std::optional<double> x = sort_number_of(a);
        const std::optional<double> y = sort_number_of(*b);
        if (!x || !y) {
            return std::nullopt;
        }
        return *x < *y ? -1 : *y < *x ? 1 : 0;
    }
    const int order = a.compare(*b);
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

// The key of `line` for `value`, the other lines keeping theirs (moved up when needed).
bool place_value(SortKeys& keys, std::int64_t line, const std::optional<std::string>& value,
                 const LineValue& value_of_line)
{
    std::uint32_t& slot = keys.keys[static_cast<std::size_t>(line)];
    slot = MISSING_KEY;
    if (!value) {
        return true;
    }
    // One line of each rank held, the first in file order.
    std::uint32_t highest = 0;
    bool any = false;
    for (const std::uint32_t key : keys.keys) {
        if (key != MISSING_KEY) {
            highest = std::max(highest, key);
            any = true;
        }
    }
    std::vector<std::int64_t> line_of_rank(any ? std::size_t(highest) + 1 : 0, -1);
    for (std::size_t i = 0; i < keys.keys.size(); ++i) {
        const std::uint32_t key = keys.keys[i];
        if (key != MISSING_KEY && line_of_rank[key] < 0) {
            line_of_rank[key] = static_cast<std::int64_t>(i);
        }
    }
    std::vector<std::uint32_t> ranks;
    for (std::size_t rank = 0; rank < line_of_rank.size(); ++rank) {
        if (line_of_rank[rank] >= 0) {
            ranks.push_back(static_cast<std::uint32_t>(rank));
        }
    }
    if (ranks.empty()) {
        if (keys.kind == SortKeyKind::Number && !sort_number_of(*value)) {
            return false;
        }
        slot = 0;
        return true;
    }
    // The first held rank whose value does not sort before `value`.
    std::size_t low = 0;
    std::size_t high = ranks.size();
    while (low < high) {
        const std::size_t middle = (low + high) / 2;
        const std::optional<int> order = compare_values(keys.kind, *value, value_of_line(line_of_rank[ranks[middle]]));
        if (!order) {
            return false;
        }
        if (*order == 0) {
            slot = ranks[middle];
            return true;
        }
        if (*order > 0) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    const std::int64_t below = low > 0 ? static_cast<std::int64_t>(ranks[low - 1]) : -1;
    if (low == ranks.size() || static_cast<std::int64_t>(ranks[low]) - below > 1) {
        // A free rank just above the one below.
        if (below + 1 >= static_cast<std::int64_t>(MISSING_KEY)) {
            return false;
        }
        slot = static_cast<std::uint32_t>(below + 1);
        return true;
    }
    if (ranks.back() + 1 >= MISSING_KEY) {
        return false;
    }
    const std::uint32_t rank = ranks[low];
    for (std::uint32_t& key : keys.keys) {
        if (key != MISSING_KEY && key >= rank) {
            ++key;
        }
    }
    slot = rank;
    return true;
}

}  // namespace

bool update_sort_key(SortKeys& keys, std::int64_t line, const std::optional<std::string>& value,
                     const LineValue& value_of_line)
{
    if (line < 0 || line >= static_cast<std::int64_t>(keys.keys.size())) {
        return false;
    }
    return place_value(keys, line, value, value_of_line);
}

bool insert_sort_key(SortKeys& keys, std::int64_t before, const std::optional<std::string>& value,
                     const LineValue& value_of_line)
{
    if (before < 0 || before > static_cast<std::int64_t>(keys.keys.size())) {
        return false;
    }
    keys.keys.insert(keys.keys.begin() + before, MISSING_KEY);
    return place_value(keys, before, value, value_of_line);
}

void erase_sort_keys(SortKeys& keys, const std::vector<std::int64_t>& lines)
{
    std::vector<bool> erased(keys.keys.size(), false);
    for (const std::int64_t line : lines) {
        if (line >= 0 && line < static_cast<std::int64_t>(keys.keys.size())) {
            erased[static_cast<std::size_t>(line)] = true;
        }
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < keys.keys.size(); ++i) {
        if (!erased[i]) {
            keys.keys[kept++] = keys.keys[i];
        }
    }
    keys.keys.resize(kept);
}

}  // namespace kestrune
