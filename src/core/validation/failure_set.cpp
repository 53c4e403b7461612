/*
 * Keeps a set of line numbers as bits in a vector of 64-bit words, line n being bit n & 63 of word
 * n >> 6, beside a running count of the bits set. The count has to change with the bits, since
 * begin() and equality rely on it. Growing and erasing can leave zero words at the end, so
 * equality and to_bytes() look past them. Iteration hops from one set bit to the next, and the two
 * shifting methods use it to rebuild the set with new numbers.
 */
#include "failure_set.h"

#include <algorithm>
#include <bit>
#include <utility>

namespace kestrune {

FailureSet::FailureSet(std::initializer_list<std::int64_t> lines)
{
    insert(lines.begin(), lines.end());
}

bool FailureSet::insert(std::int64_t line)
{
    if (line < 0) {
        return false;
    }
    const std::size_t word = static_cast<std::size_t>(line) >> 6;
    if (word >= _words.size()) {
        // Grows geometrically so that a scan adding lines in order stays linear.
        _words.resize(std::max(word + 1, _words.size() + _words.size() / 2), 0);
    }
    const std::uint64_t bit = std::uint64_t{1} << (line & 63);
    // A line already present must return before the count goes up, or _size would exceed the
    // number of bits set.
    if ((_words[word] & bit) != 0) {
        return false;
    }
    _words[word] |= bit;
    ++_size;
    return true;
}

std::size_t FailureSet::erase(std::int64_t line)
{
    // Besides keeping the count right, this check guards the index below: contains() is false for
    // negative lines and for words past the end.
    if (!contains(line)) {
        return 0;
    }
    _words[static_cast<std::size_t>(line) >> 6] &= ~(std::uint64_t{1} << (line & 63));
    --_size;
    return 1;
}

void FailureSet::clear()
{
    _words.clear();
    _size = 0;
}

void FailureSet::reserve_lines(std::int64_t line_count)
{
    if (line_count > 0) {
        _words.reserve((static_cast<std::size_t>(line_count) + 63) >> 6);
    }
}

std::size_t FailureSet::count_below(std::int64_t line) const
{
    if (line <= 0) {
        return 0;
    }
    const std::size_t full = std::min(static_cast<std::size_t>(line) >> 6, _words.size());
    std::size_t count = 0;
    for (std::size_t w = 0; w < full; ++w) {
        count += static_cast<std::size_t>(std::popcount(_words[w]));
    }
    if (full < _words.size() && (line & 63) != 0) {
        count += static_cast<std::size_t>(std::popcount(_words[full] & ((std::uint64_t{1} << (line & 63)) - 1)));
    }
    return count;
}

std::string FailureSet::to_bytes() const
{
    std::size_t words = _words.size();
    // Drops zero words at the end so that equal sets give equal bytes however far their vectors
    // have grown.
    while (words > 0 && _words[words - 1] == 0) {
        --words;
    }
    std::string bytes(words * 8, '\0');
    for (std::size_t w = 0; w < words; ++w) {
        for (std::size_t b = 0; b < 8; ++b) {
            // Shifting bytes out, instead of copying memory, makes the stored form independent of
            // the machine's byte order.
            bytes[w * 8 + b] = static_cast<char>((_words[w] >> (8 * b)) & 0xffU);
        }
    }
    while (!bytes.empty() && bytes.back() == '\0') {
        bytes.pop_back();
    }
    return bytes;
}

FailureSet FailureSet::from_bytes(std::string_view bytes, std::int64_t line_count)
{
    FailureSet set;
    if (line_count <= 0) {
        return set;
    }
    const std::size_t bits = static_cast<std::size_t>(line_count);
    const std::size_t used = std::min(bytes.size(), (bits + 7) / 8);
    set._words.assign((used + 7) / 8, 0);
    for (std::size_t i = 0; i < used; ++i) {
        // The cast through unsigned char stops a byte of 0x80 or more from being sign-extended
        // into the bits of later lines.
        set._words[i / 8] |= std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * (i % 8));
    }
    // Lines past the end are not members.
    if (bits / 64 < set._words.size() && bits % 64 != 0) {
        set._words[bits / 64] &= (std::uint64_t{1} << (bits % 64)) - 1;
    }
    for (std::size_t w = bits / 64 + (bits % 64 != 0 ? 1 : 0); w < set._words.size(); ++w) {
        set._words[w] = 0;
    }
    // Counted only after the masking, so that dropped lines are not in the size.
    for (const std::uint64_t word : set._words) {
        set._size += static_cast<std::size_t>(std::popcount(word));
    }
    return set;
}

namespace {

// The first set bit at or after `from`, or -1.
std::int64_t next_set_bit(const std::vector<std::uint64_t>& words, std::int64_t from)
{
    std::size_t word = static_cast<std::size_t>(from) >> 6;
    if (word >= words.size()) {
        return -1;
    }
    // Clears the bits below `from` in its first word: for 130, bits 0 and 1 of word 2. Later words
    // are read whole.
    std::uint64_t bits = words[word] & (~std::uint64_t{0} << (from & 63));
    while (bits == 0) {
        if (++word >= words.size()) {
            return -1;
        }
        bits = words[word];
    }
    return static_cast<std::int64_t>((word << 6) + static_cast<std::size_t>(std::countr_zero(bits)));
}

}  // namespace

FailureSet::const_iterator& FailureSet::const_iterator::operator++()
{
    // When no member is left this stores -1, which makes the iterator equal to end(). An end
    // iterator has no words to read, so it must not be advanced.
    _line = next_set_bit(*_words, _line + 1);
    return *this;
}

FailureSet::const_iterator FailureSet::begin() const
{
    return _size == 0 ? end() : const_iterator(&_words, next_set_bit(_words, 0));
}

void FailureSet::remove_line_and_shift(std::int64_t line)
{
    if (line < 0) {
        return;
    }
    FailureSet shifted;
    shifted._words.reserve(_words.size());
    for (std::int64_t member : *this) {
        if (member != line) {
            shifted.insert(member < line ? member : member - 1);
        }
    }
    *this = std::move(shifted);
}

void FailureSet::open_line_and_shift(std::int64_t line)
{
    if (line < 0) {
        line = 0;
    }
    FailureSet shifted;
    // One word more, since a member at bit 63 of the last word moves into a new one.
    shifted._words.reserve(_words.size() + 1);
    for (std::int64_t member : *this) {
        shifted.insert(member >= line ? member + 1 : member);
    }
    *this = std::move(shifted);
}

bool operator==(const FailureSet& a, const FailureSet& b)
{
    if (a._size != b._size) {
        return false;
    }
    const std::size_t common = std::min(a._words.size(), b._words.size());
    if (!std::equal(a._words.begin(), a._words.begin() + static_cast<std::ptrdiff_t>(common), b._words.begin())) {
        return false;
    }
    // Sizes and shared words agree here, so the sets are equal when the longer vector has only
    // zeros left.
    const auto& longer = a._words.size() > b._words.size() ? a._words : b._words;
    return std::all_of(longer.begin() + static_cast<std::ptrdiff_t>(common), longer.end(),
                       [](std::uint64_t w) { return w == 0; });
}

}  // namespace kestrune
