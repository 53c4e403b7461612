#pragma once

// Finding two given bytes side by side, sixteen positions at a time: much faster than
// stopping at every occurrence of the first byte when that byte is common (the lead byte
// of a script's characters, a backslash in text full of escapes).

#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestrune {

// The first position in [p, end) where `first` is followed by `second`; `end` when
// there is none.
inline const char* find_byte_pair(const char* p, const char* end, char first, char second) noexcept
{
#if defined(__SSE2__)
    const __m128i a = _mm_set1_epi8(first);
    const __m128i b = _mm_set1_epi8(second);
    // Each step looks at the pairs starting at p .. p + 15, reading p .. p + 16.
    while (end - p >= 17) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
        const int mask = _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(here, a), _mm_cmpeq_epi8(next, b)));
        if (mask != 0) {
            return p + __builtin_ctz(static_cast<unsigned>(mask));
        }
        p += 16;
    }
#endif
    while (end - p >= 2) {
        const void* at = std::memchr(p, first, static_cast<std::size_t>(end - p - 1));
        if (at == nullptr) {
            return end;
        }
        p = static_cast<const char*>(at);
        if (p[1] == second) {
            return p;
        }
        ++p;
    }
    return end;
}

}  // namespace kestrune
