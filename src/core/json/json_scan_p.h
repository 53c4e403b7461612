#pragma once

// Byte scanning shared by the reader and the writer: both spend most of their time
// walking long runs of ordinary string bytes.

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestrune::json::detail {

// First byte in [p, end) that is '"', '\\' or below 0x20; `end` when there is none.
// Uses AVX2 where the processor has it.
const char* find_string_special(const char* p, const char* end) noexcept;

// First byte in [p, end) that the non-ASCII writer must look at: '"', '\\', a control
// character, or 0xED (which starts an encoded surrogate); `end` when there is none.
inline const char* find_escape_needed(const char* p, const char* end) noexcept
{
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i surrogate_lead = _mm_set1_epi8(static_cast<char>(0xED));
    const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i control_limit = _mm_set1_epi8(static_cast<char>(0x20 ^ 0x80));
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hits = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
            _mm_or_si128(_mm_cmplt_epi8(_mm_xor_si128(v, flip), control_limit),
                         _mm_cmpeq_epi8(v, surrogate_lead)));
        const int mask = _mm_movemask_epi8(hits);
        if (mask != 0) {
            return p + __builtin_ctz(static_cast<unsigned>(mask));
        }
        p += 16;
    }
#endif
    for (; p < end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\' || c < 0x20 || c == 0xED) {
            return p;
        }
    }
    return end;
}

}  // namespace kestrune::json::detail
