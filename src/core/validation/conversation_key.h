#pragma once

// The key of a conversation: its messages' roles and texts written out as bytes in one
// self-delimiting form, so that two lines hold the same conversation exactly when their
// keys are equal bytes. The conversation hash is the hash of those bytes, taken as they
// are written: a key longer than the writer may keep is hashed in pieces and dropped.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace kestrune {

class ConversationKeyWriter {
public:
    // Writes after the current end of `out`, keeping at most `keep_limit` bytes of the
    // key there.
    ConversationKeyWriter(std::string& out, std::size_t keep_limit) noexcept
        : out_(out),
          start_(out.size()),
          keep_limit_(keep_limit),
          flush_at_(keep_limit > std::numeric_limits<std::size_t>::max() - 64 ? std::numeric_limits<std::size_t>::max() : keep_limit + 32)
    {
    }
    ConversationKeyWriter(const ConversationKeyWriter&) = delete;
    ConversationKeyWriter& operator=(const ConversationKeyWriter&) = delete;

    void put(std::uint8_t byte)
    {
        out_.push_back(static_cast<char>(byte));
        check_size();
    }
    void put(std::string_view bytes)
    {
        out_.append(bytes);
        check_size();
    }
    // A count or a length, seven bits a byte.
    void put_size(std::uint64_t n)
    {
        while (n >= 0x80) {
            out_.push_back(static_cast<char>((n & 0x7F) | 0x80));
            n >>= 7;
        }
        out_.push_back(static_cast<char>(n));
        check_size();
    }
    // `mark`, the length of `bytes` as put_size writes it, then the bytes (a string).
    void put_string(std::uint8_t mark, std::string_view bytes)
    {
        char head[11];
        head[0] = static_cast<char>(mark);
        put_headed(head, 1 + size_form(bytes.size(), head + 1), bytes);
    }
    // The length of `key` plus one as put_size writes it, then the key (a member's key:
    // its first byte is never 0, the end of an object).
    void put_key(std::string_view key)
    {
        char head[10];
        put_headed(head, size_form(key.size() + 1, head), key);
    }
    // Eight bytes, least significant first.
    void put_word(std::uint64_t w)
    {
        char bytes[8];
        for (char& b : bytes) {
            b = static_cast<char>(w & 0xFF);
            w >>= 8;
        }
        out_.append(bytes, 8);
        check_size();
    }

    // The hash of everything written (never 0). When the whole key fit, it stays at the
    // end of `out` and kept() is true; otherwise `out` is left as it was found.
    std::uint64_t finish();
    bool kept() const noexcept { return kept_; }
    // Takes back whatever was written: `out` is left as it was found.
    void abandon() noexcept;

private:
    // Writes `n` in put_size's form at `to`; returns the bytes written (at most 10).
    static std::size_t size_form(std::uint64_t n, char* to) noexcept
    {
        std::size_t k = 0;
        while (n >= 0x80) {
            to[k++] = static_cast<char>((n & 0x7F) | 0x80);
            n >>= 7;
        }
        to[k++] = static_cast<char>(n);
        return k;
    }
    void put_headed(const char* head, std::size_t head_size, std::string_view bytes)
    {
        out_.append(head, head_size);
        if (bytes.size() >= kInPlace && out_.size() - start_ + bytes.size() > flush_at_) {
            put_hashed_in_place(bytes);
            return;
        }
        out_.append(bytes);
        check_size();
    }
    // Long bytes of a key that cannot be kept: hashed where they lie instead of being
    // copied first (the hash is that of the same bytes written).
    void put_hashed_in_place(std::string_view bytes);
    void check_size()
    {
        if (out_.size() - start_ > flush_at_) {
            flush();
        }
    }
    // Hashes the whole 32-byte steps written so far and drops them from `out`.
    void flush();
    void hash_steps(const char* p, std::size_t steps) noexcept;

    static constexpr std::size_t kInPlace = 256;

    std::string& out_;
    std::size_t start_;
    std::size_t keep_limit_;
    std::size_t flush_at_;
    std::uint64_t hashed_ = 0;  // bytes hashed and dropped
    bool kept_ = true;
    std::uint64_t lanes_[4] = {0xcbf29ce484222325ULL, 0x9E3779B97F4A7C15ULL, ~0x9E3779B97F4A7C15ULL,
                               0x243F6A8885A308D3ULL};
};

}  // namespace kestrune
