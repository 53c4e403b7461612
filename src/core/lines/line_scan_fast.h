#pragma once

// A fast first reading of scanned lines with a SIMD JSON parser (simdjson), when the
// build has it. It decides only the lines it fully understands: whatever it refuses
// (NaN and Infinity, integers beyond 64 bits, invalid UTF-8, lone surrogates, nesting
// deeper than it allows, repeated keys, a byte order mark) is left to our own reader,
// which stays the arbiter of what a line is. Everything it accepts our reader accepts
// too, with the same members in the same order, so the results are the same.

#include "lines/path_counts.h"
#include "model/json_utils.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune {

// Bytes that must be readable after the end of a line given to FastLineReader.
inline constexpr std::size_t FAST_READER_PADDING = 64;

class RoleConfig;

// What a line is read for besides its paths.
struct FastLineChecks {
    // The string validator's rule.
    bool strings = false;
    // The chat-format rules, judged by these roles (the scan's, decided once for the
    // file); when `roles` is absent, the defaults for the line's own layout.
    bool chat = false;
    const RoleConfig* roles = nullptr;
    // The conversation hash of the duplicate check; the line's conversation key is
    // appended to `keys`, when given, if it takes at most `key_limit` bytes. A line left
    // to our reader may have left part of a key there: the caller takes it back.
    bool hash = false;
    std::string* keys = nullptr;
    std::size_t key_limit = 0;
};

struct FastLineResult {
    bool is_object = false;
    // The string validator's verdict, when it was asked for.
    bool strings_valid = true;
    // The chat-format result, when it was asked for.
    CheckResult chat = CheckResult::success();
    // The conversation hash, when it was asked for, and whether its key was kept.
    std::uint64_t hash = 0;
    bool key_kept = false;
};

class FastLineReader {
public:
    FastLineReader();
    ~FastLineReader();
    FastLineReader(const FastLineReader&) = delete;
    FastLineReader& operator=(const FastLineReader&) = delete;

    // False when the build has no fast parser.
    static bool available() noexcept;

    // The block the lines given to read() come from next (its bytes followed by
    // FAST_READER_PADDING readable ones; its last line ends at its end): lines in it are
    // then parsed in runs of many at a time. Without a block, or for a line outside it,
    // one at a time.
    void set_block(std::string_view block);

    // Reads one line (valid JSON or not decided): counts its metadata and root paths
    // under `line` and runs the asked checks. Nothing when the line is not decided
    // here; then nothing was counted.
    std::optional<FastLineResult> read(std::string_view text, const FastLineChecks& checks, PathCounts& meta,
                                       PathCounts& root, std::int64_t line);
    // The same into `result`, which the caller keeps from line to line; false when the
    // line is not decided here (then `result` means nothing).
    bool read(std::string_view text, const FastLineChecks& checks, PathCounts& meta, PathCounts& root,
              std::int64_t line, FastLineResult& result);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrune
