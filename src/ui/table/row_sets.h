#pragma once

// The two sets of line indices the conversation table keeps, sized for files of many
// millions of lines:
// - VisibleRows: the lines shown, in ascending order. "Every line" is held as a count
//   alone, so an unfiltered table costs no memory per line.
// - CheckedLines: the ticked lines, one bit per line of the file, with a running count.

#include <cstdint>
#include <vector>

namespace kestrune {

class VisibleRows {
public:
    // Every line 0 .. count - 1.
    void set_all(std::int64_t count);
    // `lines` must be ascending without repeats.
    void set_lines(std::vector<std::int64_t> lines);
    void clear() { set_all(0); }

    std::int64_t size() const noexcept { return _all ? _count : static_cast<std::int64_t>(_lines.size()); }
    bool empty() const noexcept { return size() == 0; }
    bool is_all() const noexcept { return _all; }
    // The line on `row`; -1 when the row is out of range.
    std::int64_t line_at(std::int64_t row) const noexcept;
    // The row showing `line`; -1 when it is not visible.
    std::int64_t row_of(std::int64_t line) const noexcept;
    // The first row whose line is >= `line` (size() when none).
    std::int64_t lower_bound(std::int64_t line) const noexcept;
    // The visible lines as a list (expands "every line").
    std::vector<std::int64_t> to_vector() const;

    template <typename F>
    void for_each(F&& f) const
    {
        if (_all) {
            for (std::int64_t line = 0; line < _count; ++line) {
                f(line);
            }
        } else {
            for (std::int64_t line : _lines) {
                f(line);
            }
        }
    }

private:
    bool _all = true;
    std::int64_t _count = 0;
    std::vector<std::int64_t> _lines;
};

class CheckedLines {
public:
    // Empties the set and sizes it for lines 0 .. line_count - 1.
    void reset(std::int64_t line_count);
    void clear();

    bool contains(std::int64_t line) const noexcept;
    // Lines outside the file are ignored; both return whether the set changed.
    bool insert(std::int64_t line) noexcept;
    bool erase(std::int64_t line) noexcept;

    std::int64_t size() const noexcept { return _count; }
    bool empty() const noexcept { return _count == 0; }
    std::int64_t capacity() const noexcept { return _line_count; }

    // Ascending.
    std::vector<std::int64_t> sorted() const;

    // Whole-set commands over the visible lines, linear in the number of lines.
    void insert_all(const VisibleRows& rows);
    void erase_all(const VisibleRows& rows);
    void invert(const VisibleRows& rows);
    // Drops every ticked line that is not visible.
    void retain(const VisibleRows& rows);

private:
    std::int64_t _line_count = 0;
    std::int64_t _count = 0;
    std::vector<std::uint64_t> _bits;
};

}  // namespace kestrune
