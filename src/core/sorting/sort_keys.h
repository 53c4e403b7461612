#pragma once

// The sort keys of one table column: a 32-bit key per line of the file, the rank of the
// line's value among the column's distinct values, so that comparing two keys compares
// the two values. Missing values have MISSING_KEY and sort after every value in both
// directions.
//
// A column whose values all read as numbers sorts by number; any other sorts by text,
// compared by Unicode code point (the byte order of UTF-8), which needs no locale and
// gives every user the same order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

inline constexpr std::uint32_t MISSING_KEY = 0xFFFFFFFFu;

enum class SortKeyKind : std::uint32_t { Number = 0, Text = 1 };

struct SortKeys {
    SortKeyKind kind = SortKeyKind::Number;
    // One per line of the file the keys were made for.
    std::vector<std::uint32_t> keys;
    // Whether they were read from the disk cache rather than computed.
    bool from_disk = false;
};

enum class SortDirection { Ascending, Descending };

// The number a cell's text reads as: the whole text, white space around it allowed.
std::optional<double> sort_number_of(std::string_view text);

// Builds keys from values. Each line holds the id of its value in `values` (MISSING_KEY
// for none); the ids are replaced by ranks in place. A value listed twice is ranked
// once: both ids get its rank.
SortKeys rank_sort_values(std::vector<std::uint32_t> value_ids, const std::vector<std::string_view>& values);

// The lines of `lines` (ascending, each < keys.size()) in the order of their keys; lines
// with equal keys keep their file order, missing values come last.
std::vector<std::uint32_t> sort_lines(const std::vector<std::uint32_t>& keys, std::vector<std::uint32_t> lines,
                                      SortDirection direction);

// Where `line` is or would be in an order made by sort_lines: the first position whose
// line comes after it in that order.
std::int64_t sorted_lower_bound(const std::vector<std::uint32_t>& keys, const std::vector<std::uint32_t>& order,
                                std::uint32_t line, SortDirection direction);
// The position of `line` in an order made by sort_lines, or -1 when it is not there.
std::int64_t find_sorted_row(const std::vector<std::uint32_t>& keys, const std::vector<std::uint32_t>& order,
                             std::uint32_t line, SortDirection direction);

}  // namespace kestrune
