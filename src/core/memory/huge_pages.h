#pragma once

// Huge pages under large buffers. Where transparent huge pages are given only to memory
// that asks for them, every 4 KB of a fresh buffer otherwise costs a page fault when it
// is first written: for a line of a hundred megabytes, more than reading it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <sys/mman.h>

namespace kestrune {

// Buffers from this size on ask for huge pages; smaller ones have few pages, mostly
// reused by the allocator.
inline constexpr std::size_t HUGE_PAGES_FROM = std::size_t(8) << 20;

// Asks for huge pages under a large array before it is first written.
inline void advise_huge_pages(void* data, std::size_t size)
{
    constexpr std::uintptr_t huge = std::uintptr_t(2) << 20;
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + huge - 1) & ~(huge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(huge - 1);
    if (end > begin) {
        [[maybe_unused]] const int ignored = ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
}

// Room for `count` elements in the contiguous container `c` (a string or a vector),
// under huge pages when that is large: the new storage is advised before anything,
// the elements already held included, is written to it.
template <typename Container>
void reserve_large(Container& c, std::size_t count)
{
    using Element = typename Container::value_type;
    if (count <= c.capacity()) {
        return;
    }
    if (count * sizeof(Element) < HUGE_PAGES_FROM) {
        c.reserve(count);
        return;
    }
    Container bigger;
    bigger.reserve(count);
    advise_huge_pages(bigger.data(), bigger.capacity() * sizeof(Element));
    bigger.insert(bigger.end(), c.begin(), c.end());
    c.swap(bigger);
}

// A copy of `text` that is written once, under huge pages when it is large.
inline std::string copy_large(std::string_view text)
{
    if (text.size() < HUGE_PAGES_FROM) {
        return std::string(text);
    }
    std::string copy;
    reserve_large(copy, text.size());
    copy.append(text);
    return copy;
}

}  // namespace kestrune
