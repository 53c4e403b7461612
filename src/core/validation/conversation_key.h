#pragma once

// The key of a conversation: its messages' roles and texts written out as bytes in one
// self-delimiting form, so that two lines hold the same conversation exactly when their
// keys are equal bytes. The conversation hash is the hash of those bytes, taken as they
// are written: a key longer than the writer may keep is hashed in pieces and dropped.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace kestrune {

class ConversationKeyWriter {
public:
    // Writes after the current end of `out`, keeping at most `keep_limit` bytes of the
    // key there.
    ConversationKeyWriter(std::string& out, std::size_t keep_limit) noexcept
        : out_(out), start_(out.size()), keep_limit_(keep_limit)
    {
    }
    ConversationKeyWriter(const ConversationKeyWriter&) = delete;
    ConversationKeyWriter& operator=(const ConversationKeyWriter&) = delete;

    void put(std::uint8_t byte)
    {
        room(1);
        *end_++ = static_cast<char>(byte);
    }
    // The length of `text` (four bytes, least significant first: a line is shorter than
    // 4 GB), its bytes and a 0 byte.
    void put_text(std::string_view text)
    {
        room(4);
        const auto n = static_cast<std::uint32_t>(text.size());
        for (int i = 0; i < 4; ++i) {
            *end_++ = static_cast<char>((n >> (8 * i)) & 0xFF);
        }
        put_bytes(text);
        put(0);
    }
    // Bytes as they are. Long ones are hashed where they lie unless the key may still
    // be kept and they fit the buffer; a short one takes one check for room and no call.
    void put_bytes(std::string_view bytes)
    {
        const std::size_t n = bytes.size();
        if (n >= kInPlace) {
            put_long(bytes);
            return;
        }
        room(n);
        if (n <= 16) {
            copy_short(end_, bytes.data(), n);
        } else {
            std::memcpy(end_, bytes.data(), n);
        }
        end_ += n;
    }
    // Eight bytes, least significant first.
    void put_word(std::uint64_t w)
    {
        room(8);
        for (int i = 0; i < 8; ++i) {
            *end_++ = static_cast<char>(w & 0xFF);
            w >>= 8;
        }
    }

    // The hash of everything written (never 0). When the whole key fit, it stays at the
    // end of `out` and kept() is true; otherwise `out` is left as it was found.
    std::uint64_t finish();
    bool kept() const noexcept { return kept_; }
    // Takes back whatever was written: `out` is left as it was found.
    void abandon() noexcept;

private:
    // The first and the last sizeof(Word) bytes of `n` (at least that many, at most
    // twice): a short copy without a call.
    template <typename Word>
    static void copy_ends(char* to, const char* from, std::size_t n) noexcept
    {
        Word a{};
        Word b{};
        std::memcpy(&a, from, sizeof a);
        std::memcpy(&b, from + n - sizeof b, sizeof b);
        std::memcpy(to, &a, sizeof a);
        std::memcpy(to + n - sizeof b, &b, sizeof b);
    }
    // Most strings of a key are a few bytes.
    static void copy_short(char* to, const char* from, std::size_t n) noexcept
    {
        if (n >= 8) {
            copy_ends<std::uint64_t>(to, from, n);
        } else if (n >= 4) {
            copy_ends<std::uint32_t>(to, from, n);
        } else if (n > 0) {
            to[0] = from[0];
            to[n / 2] = from[n / 2];
            to[n - 1] = from[n - 1];
        }
    }
    void room(std::size_t n)
    {
        if (static_cast<std::size_t>(buffer_ + kBuffer - end_) < n) {
            drain();
        }
    }
    // Hashes the whole 32-byte steps of the buffer, hands them to `out` while the key
    // may still be kept, and moves the rest to the buffer's start.
    void drain();
    // Long bytes: hashed where they lie instead of being buffered first (the hash is
    // that of the same bytes written), unless the key may still be kept and they fit.
    void put_long(std::string_view bytes);
    // Stops keeping the key when `written` bytes of it are more than may be kept.
    void give_up_beyond(std::uint64_t written) noexcept;
    void hash_steps(const char* p, std::size_t steps) noexcept;

    static constexpr std::size_t kInPlace = 256;
    // Larger than the longest key the scan keeps, so that such a key is copied to `out`
    // once, at the end, and a longer one not at all.
    static constexpr std::size_t kBuffer = 2048;

    std::string& out_;
    std::size_t start_;
    std::size_t keep_limit_;
    std::uint64_t hashed_ = 0;  // bytes hashed and gone from the buffer
    bool kept_ = true;
    std::uint64_t lanes_[4] = {0xcbf29ce484222325ULL, 0x9E3779B97F4A7C15ULL, ~0x9E3779B97F4A7C15ULL,
                               0x243F6A8885A308D3ULL};
    char buffer_[kBuffer];
    char* end_ = buffer_;
};

}  // namespace kestrune
