#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

// The lines failing one validator, as one bit per line. A file of ten million lines
// costs 1.25 MB per validator however many lines fail, where a hash set of line numbers
// cost about 50 bytes per failing line (hundreds of MB when most lines are duplicates).
// Iteration is in ascending line order. Negative line numbers are never members.
class FailureSet {
public:
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::int64_t;
        using difference_type = std::ptrdiff_t;
        using pointer = const std::int64_t*;
        using reference = std::int64_t;

        const_iterator() = default;
        std::int64_t operator*() const { return _line; }
        const_iterator& operator++();
        const_iterator operator++(int)
        {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const const_iterator& other) const { return _line == other._line; }

    private:
        friend class FailureSet;
        const_iterator(const std::vector<std::uint64_t>* words, std::int64_t line) : _words(words), _line(line) {}
        const std::vector<std::uint64_t>* _words = nullptr;
        std::int64_t _line = -1;  // -1: past the end
    };
    using iterator = const_iterator;
    using value_type = std::int64_t;

    FailureSet() = default;
    FailureSet(std::initializer_list<std::int64_t> lines);

    // True when the line was not a member before.
    bool insert(std::int64_t line);
    template <typename It>
    void insert(It first, It last)
    {
        for (; first != last; ++first) {
            insert(static_cast<std::int64_t>(*first));
        }
    }
    // 1 when the line was a member, else 0.
    std::size_t erase(std::int64_t line);
    void clear();
    // Makes room for lines below `line_count` at once (no effect on membership).
    void reserve_lines(std::int64_t line_count);

    bool contains(std::int64_t line) const
    {
        if (line < 0) {
            return false;
        }
        const std::size_t word = static_cast<std::size_t>(line) >> 6;
        return word < _words.size() && ((_words[word] >> (line & 63)) & 1U) != 0;
    }
    std::size_t count(std::int64_t line) const { return contains(line) ? 1 : 0; }
    std::size_t size() const { return _size; }
    // Members below `line` (the rank of `line` among them).
    std::size_t count_below(std::int64_t line) const;
    bool empty() const { return _size == 0; }

    const_iterator begin() const;
    const_iterator end() const { return {}; }

    // Every member below `line` stays; `line` itself is dropped; those above move down one.
    void remove_line_and_shift(std::int64_t line);
    // Members at `line` and above move up one; `line` is then not a member.
    void open_line_and_shift(std::int64_t line);

    // The set as a bit string, for storing: line n is bit n % 8 of byte n / 8, with no
    // bytes after the one of the highest member.
    std::string to_bytes() const;
    // The set a bit string holds; bits of lines at or past `line_count` are dropped.
    static FailureSet from_bytes(std::string_view bytes, std::int64_t line_count);

    friend bool operator==(const FailureSet& a, const FailureSet& b);

private:
    std::vector<std::uint64_t> _words;
    std::size_t _size = 0;
};

}  // namespace kestrune
