#pragma once

// A fast 64-bit checksum for the disk cache: four independent lanes of eight bytes
// each, so that it runs at memory speed over a line index of a hundred megabytes.
// It detects damage (truncation, flipped bits), not tampering.

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace kestrune {

inline std::uint64_t cache_checksum(std::string_view bytes) noexcept
{
    constexpr std::uint64_t k1 = 0x9E3779B97F4A7C15ULL;
    constexpr std::uint64_t k2 = 0xFF51AFD7ED558CCDULL;
    constexpr std::uint64_t k3 = 0xC4CEB9FE1A85EC53ULL;
    auto word = [](const char* p) noexcept {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        if constexpr (std::endian::native == std::endian::big) {
            w = __builtin_bswap64(w);
        }
        return w;
    };
    auto mix = [](std::uint64_t h, std::uint64_t w) noexcept {
        h ^= w * k2;
        h = std::rotl(h, 31) * k1;
        return h;
    };
    std::uint64_t lane[4] = {k1 ^ bytes.size(), k2, k3, k1 + k2};
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    for (; left >= 32; p += 32, left -= 32) {
        lane[0] = mix(lane[0], word(p));
        lane[1] = mix(lane[1], word(p + 8));
        lane[2] = mix(lane[2], word(p + 16));
        lane[3] = mix(lane[3], word(p + 24));
    }
    std::uint64_t h = std::rotl(lane[0], 1) + std::rotl(lane[1], 7) + std::rotl(lane[2], 12) + std::rotl(lane[3], 18);
    for (; left >= 8; p += 8, left -= 8) {
        h = mix(h, word(p));
    }
    std::uint64_t tail = 0;
    for (std::size_t k = 0; k < left; ++k) {
        tail |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[k])) << (8 * k);
    }
    h = mix(h, tail);
    h ^= h >> 33;
    h *= k2;
    h ^= h >> 29;
    return h;
}

}  // namespace kestrune
