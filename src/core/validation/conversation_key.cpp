#include "validation/conversation_key.h"

#include <algorithm>
#include <cstring>

namespace kestrune {

namespace {

constexpr std::uint64_t kSeed = 0x9E3779B97F4A7C15ULL;
constexpr std::uint64_t kMul = 0x9FB21C651E98DF25ULL;

std::uint64_t mix(std::uint64_t h, std::uint64_t v) noexcept
{
    h ^= v + kSeed + (h << 6) + (h >> 2);
    h *= 0xff51afd7ed558ccdULL;
    return h ^ (h >> 33);
}

std::uint64_t step(std::uint64_t lane, const char* p) noexcept
{
    std::uint64_t w = 0;
    std::memcpy(&w, p, 8);
    lane = (lane ^ w) * kMul;
    return lane ^ (lane >> 29);
}

}  // namespace

// Thirty-two bytes a step in four independent lanes: message texts are most of a line,
// so a byte-at-a-time hash would cost more than parsing it. Equal hashes are confirmed
// by comparing keys, so this need not resist collisions made on purpose.
void ConversationKeyWriter::hash_steps(const char* p, std::size_t steps) noexcept
{
    std::uint64_t a = lanes_[0];
    std::uint64_t b = lanes_[1];
    std::uint64_t c = lanes_[2];
    std::uint64_t d = lanes_[3];
    for (; steps > 0; --steps, p += 32) {
        a = step(a, p);
        b = step(b, p + 8);
        c = step(c, p + 16);
        d = step(d, p + 24);
    }
    lanes_[0] = a;
    lanes_[1] = b;
    lanes_[2] = c;
    lanes_[3] = d;
}

void ConversationKeyWriter::give_up_beyond(std::uint64_t written) noexcept
{
    if (kept_ && written > keep_limit_) {
        abandon();
    }
}

void ConversationKeyWriter::drain()
{
    const std::size_t buffered = static_cast<std::size_t>(end_ - buffer_);
    give_up_beyond(hashed_ + buffered);
    const std::size_t steps = buffered / 32;
    const std::size_t done = steps * 32;
    hash_steps(buffer_, steps);
    if (kept_) {
        out_.append(buffer_, done);
    }
    hashed_ += done;
    std::memmove(buffer_, buffer_ + done, buffered - done);
    end_ = buffer_ + (buffered - done);
}

void ConversationKeyWriter::put_long(std::string_view bytes)
{
    const std::size_t buffered = static_cast<std::size_t>(end_ - buffer_);
    give_up_beyond(hashed_ + buffered + bytes.size());
    if (kept_ && bytes.size() <= kBuffer - buffered) {
        // A key that may still be kept goes to `out` in one piece at the end.
        std::memcpy(end_, bytes.data(), bytes.size());
        end_ += bytes.size();
        return;
    }
    // The buffer up to a whole step (the buffer's size is one, so this always fits),
    // then whole steps of `bytes` where they lie, then the rest into the buffer.
    const std::size_t fill = std::min((32 - buffered % 32) % 32, bytes.size());
    std::memcpy(end_, bytes.data(), fill);
    end_ += fill;
    drain();
    bytes.remove_prefix(fill);
    const std::size_t steps = bytes.size() / 32;
    hash_steps(bytes.data(), steps);
    if (kept_) {
        out_.append(bytes.data(), steps * 32);
    }
    hashed_ += steps * 32;
    std::memcpy(end_, bytes.data() + steps * 32, bytes.size() - steps * 32);
    end_ += bytes.size() - steps * 32;
}

std::uint64_t ConversationKeyWriter::finish()
{
    const std::size_t buffered = static_cast<std::size_t>(end_ - buffer_);
    const char* p = buffer_;
    const std::size_t steps = buffered / 32;
    hash_steps(p, steps);
    p += steps * 32;
    std::size_t n = buffered - steps * 32;
    for (; n >= 8; p += 8, n -= 8) {
        lanes_[0] = step(lanes_[0], p);
    }
    if (n > 0) {
        char tail[8] = {};
        std::memcpy(tail, p, n);
        lanes_[0] = step(lanes_[0], tail);
    }
    const std::uint64_t written = hashed_ + buffered;
    std::uint64_t h = mix(kSeed, written);
    for (std::uint64_t lane : lanes_) {
        h = mix(h, lane);
    }
    if (kept_ && written <= keep_limit_) {
        out_.append(buffer_, buffered);
    } else {
        abandon();
    }
    return h == 0 ? 1 : h;
}

void ConversationKeyWriter::abandon() noexcept
{
    out_.resize(start_);
    kept_ = false;
}

}  // namespace kestrune
