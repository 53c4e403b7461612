/*
 * Maps table rows to file lines and back, and keeps a bitmap of ticked lines. VisibleRows is
 * either a bare count, where row and line are the same number, or an ascending list that is binary
 * searched. CheckedLines must be sized by reset before inserts take effect; its bulk commands walk
 * a VisibleRows and go through the single-line calls, which keep the running count right.
 */
#include "table/row_sets.h"

#include <algorithm>
#include <bit>

namespace kestrune {

void VisibleRows::set_all(std::int64_t count)
{
    _all = true;
    _count = std::max<std::int64_t>(count, 0);
    _lines.clear();
    // clear() alone keeps the capacity; this asks for the old list's memory to be released as
    // well.
    _lines.shrink_to_fit();
}

// The order is not checked here, yet lower_bound and row_of give wrong rows if the lines are not
// ascending.
void VisibleRows::set_lines(std::vector<std::int64_t> lines)
{
    _all = false;
    _count = 0;
    _lines = std::move(lines);
}

std::int64_t VisibleRows::line_at(std::int64_t row) const noexcept
{
    if (row < 0 || row >= size()) {
        return -1;
    }
    return _all ? row : _lines[static_cast<std::size_t>(row)];
}

std::int64_t VisibleRows::lower_bound(std::int64_t line) const noexcept
{
    if (_all) {
        return std::clamp<std::int64_t>(line, 0, _count);
    }
    return std::lower_bound(_lines.begin(), _lines.end(), line) - _lines.begin();
}

std::int64_t VisibleRows::row_of(std::int64_t line) const noexcept
{
    const std::int64_t row = lower_bound(line);
    return row < size() && line_at(row) == line ? row : -1;
}

std::vector<std::int64_t> VisibleRows::to_vector() const
{
    if (!_all) {
        return _lines;
    }
    // Expanding "every line" costs eight bytes per line, unlike for_each, which needs no list.
    std::vector<std::int64_t> lines(static_cast<std::size_t>(_count));
    for (std::int64_t i = 0; i < _count; ++i) {
        lines[static_cast<std::size_t>(i)] = i;
    }
    return lines;
}

void CheckedLines::reset(std::int64_t line_count)
{
    _line_count = std::max<std::int64_t>(line_count, 0);
    _count = 0;
    // Rounds up to whole 64-bit words: 130 lines take (130 + 63) / 64 = 3.
    _bits.assign(static_cast<std::size_t>((_line_count + 63) / 64), 0);
}

void CheckedLines::clear()
{
    std::fill(_bits.begin(), _bits.end(), 0);
    _count = 0;
}

bool CheckedLines::contains(std::int64_t line) const noexcept
{
    if (line < 0 || line >= _line_count) {
        return false;
    }
    return (_bits[static_cast<std::size_t>(line >> 6)] >> (line & 63)) & 1U;
}

bool CheckedLines::insert(std::int64_t line) noexcept
{
    if (line < 0 || line >= _line_count) {
        return false;
    }
    std::uint64_t& word = _bits[static_cast<std::size_t>(line >> 6)];
    const std::uint64_t mask = std::uint64_t{1} << (line & 63);
    // An already ticked line returns early, so _count always matches the number of set bits.
    if (word & mask) {
        return false;
    }
    word |= mask;
    ++_count;
    return true;
}

bool CheckedLines::erase(std::int64_t line) noexcept
{
    if (line < 0 || line >= _line_count) {
        return false;
    }
    std::uint64_t& word = _bits[static_cast<std::size_t>(line >> 6)];
    const std::uint64_t mask = std::uint64_t{1} << (line & 63);
    if (!(word & mask)) {
        return false;
    }
    word &= ~mask;
    --_count;
    return true;
}

std::vector<std::int64_t> CheckedLines::sorted() const
{
    std::vector<std::int64_t> lines;
    lines.reserve(static_cast<std::size_t>(_count));
    for (std::size_t w = 0; w < _bits.size(); ++w) {
        std::uint64_t word = _bits[w];
        while (word != 0) {
            const int bit = std::countr_zero(word);
            lines.push_back(static_cast<std::int64_t>(w) * 64 + bit);
            // Clears the lowest set bit: 10100 yields bit 2, becomes 10000, then yields bit 4. The
            // loop thus runs once per ticked line, in ascending order.
            word &= word - 1;
        }
    }
    return lines;
}

void CheckedLines::insert_all(const VisibleRows& rows)
{
    if (rows.is_all() && rows.size() >= _line_count) {
        // Every line of the file: whole words at a time.
        std::fill(_bits.begin(), _bits.end(), ~std::uint64_t{0});
        // Bits past the last line must stay zero, or sorted() would report lines outside the file.
        // For 130 lines the tail is 2 and the last word becomes binary 11; a tail of 0 means the
        // last word is full.
        if (const std::int64_t tail = _line_count & 63; tail != 0 && !_bits.empty()) {
            _bits.back() = (std::uint64_t{1} << tail) - 1;
        }
        _count = _line_count;
        return;
    }
    rows.for_each([this](std::int64_t line) { insert(line); });
}

void CheckedLines::erase_all(const VisibleRows& rows)
{
    if (rows.is_all() && rows.size() >= _line_count) {
        clear();
        return;
    }
    rows.for_each([this](std::int64_t line) { erase(line); });
}

void CheckedLines::invert(const VisibleRows& rows)
{
    rows.for_each([this](std::int64_t line) {
        // erase returns false for a line that was not ticked, and only then is it inserted, so one
        // call flips it. Ticked lines that are not visible stay as they are.
        if (!erase(line)) {
            insert(line);
        }
    });
}

void CheckedLines::retain(const VisibleRows& rows)
{
    if (_count == 0 || (rows.is_all() && rows.size() >= _line_count)) {
        return;
    }
    // Builds a second set of the same size from the visible lines, so the walk follows the rows
    // and hidden ticks drop out by not being copied.
    CheckedLines kept;
    kept.reset(_line_count);
    rows.for_each([&](std::int64_t line) {
        if (contains(line)) {
            kept.insert(line);
        }
    });
    *this = std::move(kept);
}

}  // namespace kestrune
