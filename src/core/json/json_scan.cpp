/*
 * Finds the first byte in a range that ends a plain run inside a JSON string: a quote, a backslash
 * or a byte below 0x20. A scanner is picked once at start-up and kept in a function pointer that
 * each call goes through. The wide scanner takes 32-byte blocks and hands the rest to the portable
 * one, which goes on in 16-byte blocks under SSE2 and then byte by byte.
 */
#include "json_scan_p.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KESTRUNE_HAVE_AVX2_PATH 1
#endif

namespace kestrune::json::detail {

namespace {

inline bool is_string_special(unsigned char c) noexcept
{
    return c == '"' || c == '\\' || c < 0x20;
}

const char* find_special_portable(const char* p, const char* end) noexcept
{
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    // The compare below is signed, so flipping the top bit keeps unsigned order: 0x1F becomes 0x9F
    // (-97), under the limit 0xA0 (-96), while 0xC3 becomes 0x43 (67) and is no hit.
    const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i control_limit = _mm_set1_epi8(static_cast<char>(0x20 ^ 0x80));
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hits = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
            _mm_cmplt_epi8(_mm_xor_si128(v, flip), control_limit));
        const int mask = _mm_movemask_epi8(hits);
        if (mask != 0) {
            // Bit n of the mask stands for byte n, so the lowest set bit is the earliest hit.
            return p + __builtin_ctz(static_cast<unsigned>(mask));
        }
        p += 16;
    }
#endif
    for (; p < end; ++p) {
        if (is_string_special(static_cast<unsigned char>(*p))) {
            return p;
        }
    }
    return end;
}

#if defined(KESTRUNE_HAVE_AVX2_PATH)
// The target attribute allows AVX2 code in this one function whatever the build flags, so it may
// run only after the processor check in choose_find_special.
__attribute__((target("avx2"))) const char* find_special_avx2(const char* p, const char* end) noexcept
{
    const __m256i quote = _mm256_set1_epi8('"');
    const __m256i backslash = _mm256_set1_epi8('\\');
    const __m256i flip = _mm256_set1_epi8(static_cast<char>(0x80));
    const __m256i control_limit = _mm256_set1_epi8(static_cast<char>(0x20 ^ 0x80));
    while (end - p >= 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i hits = _mm256_or_si256(
            _mm256_or_si256(_mm256_cmpeq_epi8(v, quote), _mm256_cmpeq_epi8(v, backslash)),
            _mm256_cmpgt_epi8(control_limit, _mm256_xor_si256(v, flip)));
        const unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(hits));
        if (mask != 0) {
            return p + __builtin_ctz(mask);
        }
        p += 32;
    }
    return find_special_portable(p, end);
}
#endif

using FindFn = const char* (*)(const char*, const char*) noexcept;

FindFn choose_find_special() noexcept
{
#if defined(KESTRUNE_HAVE_AVX2_PATH)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) {
        return find_special_avx2;
    }
#endif
    return find_special_portable;
}

const FindFn g_find_special = choose_find_special();

}  // namespace

const char* find_string_special(const char* p, const char* end) noexcept
{
    return g_find_special(p, end);
}

}  // namespace kestrune::json::detail
