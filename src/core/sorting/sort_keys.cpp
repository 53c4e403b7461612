#include "sorting/sort_keys.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <numeric>

namespace kestrune {

namespace {

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The key that orders lines in `direction`: reversed for a descending sort, with the
// missing key left last.
std::uint32_t directed(std::uint32_t key, SortDirection direction)
{
    if (direction == SortDirection::Ascending || key == MISSING_KEY) {
        return key;
    }
    return (MISSING_KEY - 1) - key;
}

// The length of the start that every value shares.
std::size_t shared_start(const std::vector<std::string_view>& values)
{
    if (values.empty()) {
        return 0;
    }
    std::string_view shared = values.front();
    for (const std::string_view value : values) {
        const auto [end, unused] = std::mismatch(shared.begin(), shared.end(), value.begin(), value.end());
        shared = shared.substr(0, static_cast<std::size_t>(end - shared.begin()));
    }
    return shared.size();
}

// Eight bytes of `value` from `from` as one number, most significant first, missing
// bytes as zero: a smaller number means a smaller text, an equal one tells nothing.
std::uint64_t bytes_as_number(std::string_view value, std::size_t from)
{
    if constexpr (std::endian::native == std::endian::little) {
        if (from + 8 <= value.size()) {
            std::uint64_t number = 0;
            std::memcpy(&number, value.data() + from, 8);
            return __builtin_bswap64(number);
        }
    }
    std::uint64_t number = 0;
    for (std::size_t i = from; i < from + 8; ++i) {
        number = (number << 8) | (i < value.size() ? static_cast<unsigned char>(value[i]) : 0u);
    }
    return number;
}


// A value's id beside eight of its bytes read as a number.
struct Keyed {
    std::uint64_t bytes;
    std::uint32_t id;
};

// The rank of each value among `values`, which all agree on their first `from` bytes.
// Values are ordered eight bytes at a time: every group of values whose bytes so far
// agree is ordered by its next eight, so that a comparison reads a number held beside
// the id rather than two strings far apart in memory, and values sharing a long start
// (a preview of words from a small vocabulary) are not compared from their first byte
// again and again.
std::vector<std::uint32_t> rank_texts(const std::vector<std::string_view>& values, std::size_t from)
{
    std::vector<Keyed> keyed(values.size());
    for (std::uint32_t i = 0; i < keyed.size(); ++i) {
        keyed[i].id = i;
    }
    // Where a new value starts in the order: the ranks are their running count.
    std::vector<std::uint8_t> starts(keyed.size(), 0);
    struct Group {
        std::size_t first;
        std::size_t last;
        std::size_t from;
    };
    std::vector<Group> groups;
    if (!keyed.empty()) {
        starts[0] = 1;
        groups.push_back({0, keyed.size(), from});
    }
    const auto by_bytes = [](const Keyed& a, const Keyed& b) { return a.bytes < b.bytes; };
    while (!groups.empty()) {
        const Group group = groups.back();
        groups.pop_back();
        const auto begin = keyed.begin() + static_cast<std::ptrdiff_t>(group.first);
        const auto end = keyed.begin() + static_cast<std::ptrdiff_t>(group.last);
        bool more = false;
        for (auto it = begin; it != end; ++it) {
            const std::string_view value = values[it->id];
            it->bytes = bytes_as_number(value, group.from);
            more = more || value.size() > group.from + 8;
        }
        if (!more) {
            // Every byte is read: of two values with equal numbers, the shorter one is the
            // longer one's start (the bytes past its end were read as zero).
            const auto by_length = [&](const Keyed& a, const Keyed& b) {
                return a.bytes != b.bytes ? a.bytes < b.bytes : values[a.id].size() < values[b.id].size();
            };
            std::sort(begin, end, by_length);
            for (std::size_t i = group.first + 1; i < group.last; ++i) {
                starts[i] |= by_length(keyed[i - 1], keyed[i]) ? 1 : 0;
            }
            continue;
        }
        std::sort(begin, end, by_bytes);
        std::size_t first = group.first;
        for (std::size_t i = group.first + 1; i <= group.last; ++i) {
            if (i < group.last && keyed[i].bytes == keyed[first].bytes) {
                continue;
            }
            if (i < group.last) {
                starts[i] = 1;
            }
            if (i - first > 1) {
                groups.push_back({first, i, group.from + 8});
            }
            first = i;
        }
    }
    std::vector<std::uint32_t> rank_of(values.size(), 0);
    std::uint32_t rank = 0;
    for (std::size_t i = 0; i < keyed.size(); ++i) {
        rank += (i > 0 && starts[i] != 0) ? 1 : 0;
        rank_of[keyed[i].id] = rank;
    }
    return rank_of;
}

}  // namespace

std::optional<double> sort_number_of(std::string_view text)
{
    while (!text.empty() && is_space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_space(text.back())) {
        text.remove_suffix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    const char* first = text.data();
    if (*first == '+') {
        ++first;
    }
    double value = 0.0;
    const auto [end, error] = std::from_chars(first, text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

SortKeys rank_sort_values(std::vector<std::uint32_t> value_ids, const std::vector<std::string_view>& values)
{
    SortKeys result;
    std::vector<double> numbers;
    numbers.reserve(values.size());
    bool all_numbers = true;
    for (const std::string_view value : values) {
        const std::optional<double> number = sort_number_of(value);
        if (!number) {
            all_numbers = false;
            break;
        }
        numbers.push_back(*number);
    }
    // Equal values share a rank: "2" and "2.0" are one number.
    std::vector<std::uint32_t> rank_of(values.size(), 0);
    if (all_numbers) {
        result.kind = SortKeyKind::Number;
        std::vector<std::uint32_t> by_value(values.size());
        std::iota(by_value.begin(), by_value.end(), 0u);
        std::sort(by_value.begin(), by_value.end(), [&](std::uint32_t a, std::uint32_t b) { return numbers[a] < numbers[b]; });
        for (std::size_t i = 1; i < by_value.size(); ++i) {
            rank_of[by_value[i]] = rank_of[by_value[i - 1]] + (numbers[by_value[i - 1]] < numbers[by_value[i]] ? 1 : 0);
        }
    } else {
        result.kind = SortKeyKind::Text;
        // Texts compare as unsigned bytes, which for UTF-8 is code point order.
        rank_of = rank_texts(values, shared_start(values));
    }
    for (std::uint32_t& id : value_ids) {
        if (id != MISSING_KEY) {
            id = rank_of[id];
        }
    }
    result.keys = std::move(value_ids);
    return result;
}

std::vector<std::uint32_t> sort_lines(const std::vector<std::uint32_t>& keys, std::vector<std::uint32_t> lines,
                                      SortDirection direction)
{
    // A stable radix sort on the directed key, sixteen bits at a time: linear in the
    // number of lines, and a pass whose digit is the same for every line is skipped.
    std::vector<std::uint32_t> other(lines.size());
    std::vector<std::size_t> counts(65537);
    for (int shift = 0; shift < 32; shift += 16) {
        std::fill(counts.begin(), counts.end(), 0);
        for (const std::uint32_t line : lines) {
            ++counts[((directed(keys[line], direction) >> shift) & 0xFFFFu) + 1];
        }
        if (std::find(counts.begin(), counts.end(), lines.size()) != counts.end()) {
            continue;
        }
        std::partial_sum(counts.begin(), counts.end(), counts.begin());
        for (const std::uint32_t line : lines) {
            other[counts[(directed(keys[line], direction) >> shift) & 0xFFFFu]++] = line;
        }
        lines.swap(other);
    }
    return lines;
}

std::int64_t sorted_lower_bound(const std::vector<std::uint32_t>& keys, const std::vector<std::uint32_t>& order,
                                std::uint32_t line, SortDirection direction)
{
    const std::uint32_t key = line < keys.size() ? directed(keys[line], direction) : MISSING_KEY;
    const auto it = std::lower_bound(order.begin(), order.end(), line, [&](std::uint32_t shown, std::uint32_t) {
        const std::uint32_t shown_key = directed(keys[shown], direction);
        return shown_key < key || (shown_key == key && shown < line);
    });
    return static_cast<std::int64_t>(it - order.begin());
}

std::int64_t find_sorted_row(const std::vector<std::uint32_t>& keys, const std::vector<std::uint32_t>& order,
                             std::uint32_t line, SortDirection direction)
{
    if (line >= keys.size()) {
        return -1;
    }
    const std::int64_t row = sorted_lower_bound(keys, order, line, direction);
    return row < static_cast<std::int64_t>(order.size()) && order[static_cast<std::size_t>(row)] == line ? row : -1;
}

}  // namespace kestrune
