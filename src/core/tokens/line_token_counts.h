#pragma once

// The token counts of an open dataset's lines under one encoding: one value per line,
// known or not yet. The table's "# Tokens" column and the "Too long" check read them;
// the whole-file count, the disk cache and the line save fill them.
//
// Threads: owned by the GUI thread (or a command's one thread). The background count
// fills its own vector and hands it over whole.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrune {

class LineTokenCounts {
public:
    // The stored value of a line whose count is not known yet.
    static constexpr std::uint64_t UNKNOWN = ~std::uint64_t(0);
    // The stored value of a line that is not a JSON conversation (it has no count).
    static constexpr std::uint64_t NOT_COUNTED = UNKNOWN - 1;

    // `line_count` lines, none known.
    LineTokenCounts(std::string encoding, std::int64_t line_count);
    // The values of a whole-file count or of the disk cache.
    LineTokenCounts(std::string encoding, std::vector<std::uint64_t> values);

    const std::string& encoding() const noexcept { return _encoding; }
    std::int64_t line_count() const noexcept { return static_cast<std::int64_t>(_values.size()); }

    // Whether the line's count is known (a line that is not JSON is known to have none).
    bool is_known(std::int64_t line_index) const;
    // The line's count; nothing when not known or the line is not JSON.
    std::optional<std::int64_t> count(std::int64_t line_index) const;
    // Every line is known.
    bool is_complete() const noexcept { return _unknown == 0; }

    // Records a line's count (nothing: the line is not JSON).
    void set_count(std::int64_t line_index, std::optional<std::size_t> count);
    void forget(std::int64_t line_index);

    // Grows with every change of a line's value: what was made from the counts (the
    // sort keys of the column) is made again once it differs.
    std::uint64_t revision() const noexcept { return _revision; }

    // One value per line, as stored.
    const std::vector<std::uint64_t>& values() const noexcept { return _values; }
    static std::uint64_t value_of(std::optional<std::size_t> count)
    {
        return count ? static_cast<std::uint64_t>(*count) : NOT_COUNTED;
    }

private:
    void set_value(std::int64_t line_index, std::uint64_t value);

    std::string _encoding;
    std::vector<std::uint64_t> _values;
    std::int64_t _unknown = 0;
    std::uint64_t _revision = 0;
};

}  // namespace kestrune
