#pragma once

// A fast first reading of scanned lines with a SIMD JSON parser (simdjson), when the
// build has it. It decides only the lines it fully understands: whatever it refuses
// (NaN and Infinity, integers beyond 64 bits, invalid UTF-8, lone surrogates, nesting
// deeper than it allows, repeated keys, a byte order mark) is left to our own reader,
// which stays the arbiter of what a line is. Everything it accepts our reader accepts
// too, with the same members in the same order, so the results are the same.

#include "files/path_counts.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune {

// Bytes that must be readable after the end of a line given to FastLineReader.
inline constexpr std::size_t FAST_READER_PADDING = 64;

struct FastLineResult {
    bool is_object = false;
    // The string validator's verdict, when it was asked for.
    bool strings_valid = true;
};

class FastLineReader {
public:
    FastLineReader();
    ~FastLineReader();
    FastLineReader(const FastLineReader&) = delete;
    FastLineReader& operator=(const FastLineReader&) = delete;

    // False when the build has no fast parser.
    static bool available() noexcept;

    // Reads one line (valid JSON or not decided): counts its metadata and root paths
    // under `line` and checks its nested JSON strings when `check_strings` is set.
    // Nothing when the line is not decided here; then nothing was counted.
    std::optional<FastLineResult> read(std::string_view text, bool check_strings, PathCounts& meta, PathCounts& root,
                                       std::int64_t line);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrune
