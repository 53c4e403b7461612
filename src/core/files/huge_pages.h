#pragma once

#include <cstddef>
#include <cstdint>

#include <sys/mman.h>

namespace kestrune {

// Asks for huge pages under a large array before it is first written: filling a
// hundred megabytes page by page otherwise costs more than reading them.
inline void advise_huge_pages(void* data, std::size_t size)
{
    constexpr std::uintptr_t huge = std::uintptr_t(2) << 20;
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + huge - 1) & ~(huge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(huge - 1);
    if (end > begin) {
        [[maybe_unused]] const int ignored = ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
}

}  // namespace kestrune
