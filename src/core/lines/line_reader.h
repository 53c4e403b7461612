#pragma once

// Reads lines of a dataset file by their line index entries. One reader keeps its file
// open and reads ahead in large windows, so that walking many lines in order costs
// few system calls.

#include "lines/line_index.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune {

// The text of a line as the application shows it: decoded as UTF-8 (invalid sequences
// replaced by U+FFFD) and stripped of leading and trailing white space.
std::string line_text_from_bytes(std::string_view bytes);

class LineReader {
public:
    static constexpr std::int64_t DEFAULT_READ_AHEAD = 1024 * 1024;

    // `read_ahead`: bytes read at least per system call (0 reads exactly one line).
    LineReader(std::string filepath, LineIndexSnapshot index, std::int64_t read_ahead = DEFAULT_READ_AHEAD);
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    std::int64_t line_count() const noexcept { return index_ ? static_cast<std::int64_t>(index_->size()) : 0; }

    // The line's text, or nothing: an index out of range gives nothing silently, a
    // read failure prints "Error reading line {i} from {path}: {error}".
    std::optional<std::string> read_text(std::int64_t line_index);
    // The line's bytes as stored, or nothing (as read_text).
    std::optional<std::string_view> read_bytes(std::int64_t line_index);
    // The bytes from the start of line `first` to the end of line `last - 1`, with any
    // blank lines between them; nothing, silently, when a line is out of range or the
    // read fails.
    std::optional<std::string_view> read_span(std::int64_t first, std::int64_t last);
    // As read_text, but a line of valid UTF-8 is stripped in the reader's own buffer and
    // handed over, not copied: for lines too long to hold twice. `had_invalid_utf8`, when
    // given, tells whether bytes were replaced.
    std::optional<std::string> take_text(std::int64_t line_index, bool* had_invalid_utf8 = nullptr);

private:
    bool fill(std::int64_t offset, std::int64_t length, std::string& error);
    // The window's bytes from `offset` on, read first unless it holds them all.
    std::optional<std::string_view> window_bytes(std::int64_t offset, std::int64_t length, std::string& error);

    std::string filepath_;
    LineIndexSnapshot index_;
    std::int64_t read_ahead_;
    int fd_ = -1;
    std::string window_;
    std::int64_t window_offset_ = 0;
};

}  // namespace kestrune
