#pragma once

// The line index of a dataset file: where each non-blank line starts and how many
// bytes it takes, its line ending and surrounding white space included.

#include <cstdint>
#include <memory>
#include <vector>

namespace kestrune {

struct LineEntry {
    std::int64_t offset = 0;
    std::int64_t length = 0;
    friend bool operator==(const LineEntry&, const LineEntry&) = default;
};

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
