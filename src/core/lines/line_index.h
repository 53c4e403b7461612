#pragma once

// The line index of a dataset file: where each non-blank line starts and how many
// bytes it takes, its line ending and surrounding white space included.

#include <cstdint>
#include <memory>
#include <vector>

namespace kestrune {

// Twelve bytes a line, in memory and in the disk cache: offset and length of 48 bits
// each (256 TiB), kept as three little 32-bit words so that an array of entries has
// no padding and can be read from or written to a file as it is.
class LineEntry {
public:
    static constexpr std::int64_t MAX_POSITION = (std::int64_t(1) << 48) - 1;

    LineEntry() = default;
    LineEntry(std::int64_t offset, std::int64_t length) noexcept
    {
        set_offset(offset);
        set_length(length);
    }

    std::int64_t offset() const noexcept
    {
        return static_cast<std::int64_t>(words_[0]) | (static_cast<std::int64_t>(words_[2] & 0xFFFFu) << 32);
    }
    std::int64_t length() const noexcept
    {
        return static_cast<std::int64_t>(words_[1]) | (static_cast<std::int64_t>(words_[2] >> 16) << 32);
    }
    std::int64_t end() const noexcept { return offset() + length(); }

    void set_offset(std::int64_t offset) noexcept
    {
        const auto v = static_cast<std::uint64_t>(offset);
        words_[0] = static_cast<std::uint32_t>(v);
        words_[2] = (words_[2] & 0xFFFF0000u) | static_cast<std::uint32_t>((v >> 32) & 0xFFFFu);
    }
    void set_length(std::int64_t length) noexcept
    {
        const auto v = static_cast<std::uint64_t>(length);
        words_[1] = static_cast<std::uint32_t>(v);
        words_[2] = (words_[2] & 0x0000FFFFu) | (static_cast<std::uint32_t>((v >> 32) & 0xFFFFu) << 16);
    }

    friend bool operator==(const LineEntry&, const LineEntry&) = default;

private:
    std::uint32_t words_[3] = {0, 0, 0};
};

static_assert(sizeof(LineEntry) == 12, "a line entry takes twelve bytes");

using LineIndex = std::vector<LineEntry>;

// An index is never changed once it is shared: an edit builds a new vector and swaps
// the pointer, so a reader that took a snapshot keeps a consistent index for as long
// as it holds it.
using LineIndexSnapshot = std::shared_ptr<const LineIndex>;

inline LineIndexSnapshot make_line_index_snapshot(LineIndex index)
{
    return std::make_shared<const LineIndex>(std::move(index));
}

}  // namespace kestrune
