/*
 * Builds and searches the table from byte strings to ranks. parse_compact_ranks decodes each token
 * and inserts it under a running rank; insert appends the bytes to one shared buffer and records
 * offset, length and rank in a slot. insert, find and grow all locate slots through slot_of, which
 * probes linearly from the hash. Slots refer to the buffer by offset, so they stay right when it
 * reallocates.
 */
#include "tokens/rank_table.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

namespace kestrune::tokens {

namespace {

// Takes eight bytes at a time through memcpy, as the text may not be aligned, then the rest padded
// with zeros. The length seeds the hash, so strings that differ only in trailing zero bytes start
// from different states.
std::uint64_t hash_bytes(std::string_view bytes) noexcept
{
    constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ULL;
    std::uint64_t h = bytes.size() * kMul;
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        h = (h ^ word) * kMul;
        h ^= h >> 29;
        p += 8;
        left -= 8;
    }
    if (left > 0) {
        std::uint64_t word = 0;
        std::memcpy(&word, p, left);
        h = (h ^ word) * kMul;
    }
    h ^= h >> 32;
    return h * kMul;
}

// Values of the base64 alphabet; 64 for '=' and 255 for anything else.
constexpr std::array<std::uint8_t, 256> make_base64_values()
{
    std::array<std::uint8_t, 256> values{};
    for (auto& v : values) {
        v = 255;
    }
    constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
        values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
    }
    values['='] = 64;
    return values;
}
constexpr std::array<std::uint8_t, 256> kBase64Values = make_base64_values();

// Padded base64 into `out`; false when the text is not padded base64.
bool decode_base64(std::string_view text, std::string& out)
{
    out.clear();
    if (text.empty() || text.size() % 4 != 0) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); i += 4) {
        std::uint32_t group = 0;
        int padding = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const std::uint8_t v = kBase64Values[static_cast<unsigned char>(text[i + k])];
            const bool last_group = i + 4 == text.size();
            // '=' may stand only in the last group, third or fourth, with nothing but '=' after
            // it.
            if (v == 255 || (v == 64 && (!last_group || k < 2)) || (v != 64 && padding > 0)) {
                return false;
            }
            padding += v == 64;
            group = (group << 6) | (v == 64 ? 0 : v);
        }
        // Four 6-bit values make 24 bits, and each '=' drops one output byte: "QQ==" gives 16, 16,
        // 0, 0, so the group is 0x410000 and only 0x41 is written.
        out.push_back(static_cast<char>(group >> 16));
        if (padding < 2) {
            out.push_back(static_cast<char>((group >> 8) & 0xFF));
        }
        if (padding < 1) {
            out.push_back(static_cast<char>(group & 0xFF));
        }
    }
    return true;
}

}  // namespace

// Returns the slot holding `bytes`, or the empty slot where they would go. The slot count must be
// a power of two for the mask to work, and at least one slot must be empty or a search for an
// absent string would not end.
std::size_t RankTable::slot_of(std::string_view bytes, std::uint64_t hash) const noexcept
{
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = static_cast<std::size_t>(hash) & mask;
    while (true) {
        const Slot& slot = slots_[i];
        if (slot.length == 0
            || (slot.length == bytes.size() && std::memcmp(bytes_.data() + slot.offset, bytes.data(), bytes.size()) == 0)) {
            return i;
        }
        i = (i + 1) & mask;
    }
}

void RankTable::grow()
{
    // The mask changes with the size, so each used slot is placed anew by hashing its bytes again;
    // the bytes themselves stay where they are. The first call makes 1024 slots, and the 513th
    // string then doubles them, since 513 * 2 > 1024.
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
    for (const Slot& slot : old) {
        if (slot.length != 0) {
            const std::string_view bytes(bytes_.data() + slot.offset, slot.length);
            slots_[slot_of(bytes, hash_bytes(bytes))] = slot;
        }
    }
}

bool RankTable::insert(std::string_view bytes, Rank rank)
{
    if (bytes.empty()) {
        return false;
    }
    // At most half full, so that a probe ends soon.
    if ((count_ + 1) * 2 > slots_.size()) {
        grow();
    }
    Slot& slot = slots_[slot_of(bytes, hash_bytes(bytes))];
    if (slot.length != 0) {
        return false;
    }
    slot.offset = static_cast<std::uint32_t>(bytes_.size());
    slot.length = static_cast<std::uint32_t>(bytes.size());
    slot.rank = rank;
    bytes_.append(bytes);
    ++count_;
    longest_ = std::max(longest_, bytes.size());
    return true;
}

Rank RankTable::find(std::string_view bytes) const noexcept
{
    // Also covers a table without slots, where longest_ is 0 and slot_of must not be called.
    if (bytes.empty() || bytes.size() > longest_) {
        return kNoRank;
    }
    // An absent string ends at an empty slot, whose rank is kNoRank by default.
    return slots_[slot_of(bytes, hash_bytes(bytes))].rank;
}

std::optional<RankTable> parse_compact_ranks(std::string_view text)
{
    RankTable table;
    std::string bytes;
    Rank next = kNoRank;
    bool rank_follows = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t space = text.find(' ', pos);
        if (space == std::string_view::npos) {
            space = text.size();
        }
        const std::string_view token = text.substr(pos, space - pos);
        pos = space + 1;
        if (rank_follows) {
            const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), next);
            if (ec != std::errc() || end != token.data() + token.size()) {
                return std::nullopt;
            }
            rank_follows = false;
        } else if (token == "!") {
            rank_follows = true;
        } else if (next == kNoRank || !decode_base64(token, bytes) || !table.insert(bytes, next++)) {
            // A token before the first "! N" is refused, as is an empty one, which two spaces in a
            // row would produce. The rank moves on only after a token has decoded.
            return std::nullopt;
        }
    }
    if (rank_follows || table.size() == 0) {
        return std::nullopt;
    }
    return table;
}

}  // namespace kestrune::tokens
