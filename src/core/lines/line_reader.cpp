/*
 * Serves lines of a file from one buffered window of its bytes. A request looks up the line's
 * offset and length in the index, and the window is refilled from the file when it does not hold
 * that range whole; the text readers then decode and strip the bytes. The views handed out point
 * into the window, so they hold only until a later call refills it or gives it away.
 */
#include "lines/line_reader.h"

#include "json/utf8.h"
#include "memory/huge_pages.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace kestrune {

std::string line_text_from_bytes(std::string_view bytes)
{
    if (utf8::is_valid(bytes)) {
        return std::string(utf8::strip_unicode(bytes));
    }
    const std::string decoded = utf8::decode_lossy(bytes);
    return std::string(utf8::strip_unicode(decoded));
}

LineReader::LineReader(std::string filepath, LineIndexSnapshot index, std::int64_t read_ahead)
    : filepath_(std::move(filepath)), index_(std::move(index)), read_ahead_(read_ahead)
{
}

LineReader::~LineReader()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool LineReader::fill(std::int64_t offset, std::int64_t length, std::string& error)
{
    // Opened on the first read; after a failed open the next call tries again.
    if (fd_ < 0) {
        fd_ = ::open(filepath_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) {
            error = std::strerror(errno);
            return false;
        }
    }
    // With the default read-ahead a 300-byte line still asks for 1,048,576 bytes, while a 3 MiB
    // line is read at its own length.
    const std::int64_t want = std::max(length, read_ahead_);
    // The window is read anew: what it held is not carried into larger storage.
    window_.clear();
    reserve_large(window_, static_cast<std::size_t>(want));
    window_.resize(static_cast<std::size_t>(want));
    std::int64_t got = 0;
    while (got < want) {
        const ssize_t n = ::pread(fd_, window_.data() + got, static_cast<std::size_t>(want - got), offset + got);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = std::strerror(errno);
            // window_offset_ still belongs to the previous window here, so bytes left in place
            // would be served as that range.
            window_.clear();
            return false;
        }
        if (n == 0) {
            break;
        }
        got += n;
    }
    window_.resize(static_cast<std::size_t>(got));
    window_offset_ = offset;
    // Getting less than `want` is normal near the end of the file; it is an error only when the
    // requested range itself is cut short.
    if (got < length) {
        error = "unexpected end of file (the file changed since it was indexed)";
        return false;
    }
    return true;
}

std::optional<std::string_view> LineReader::window_bytes(std::int64_t offset, std::int64_t length, std::string& error)
{
    // A window at 1000 with 500 bytes holds offset 1200, length 300, since 1500 <= 1500, and gives
    // substr(200, 300).
    const bool inside
        = offset >= window_offset_ && offset + length <= window_offset_ + static_cast<std::int64_t>(window_.size());
    if (!inside && !fill(offset, length, error)) {
        return std::nullopt;
    }
    return std::string_view(window_).substr(static_cast<std::size_t>(offset - window_offset_),
                                            static_cast<std::size_t>(length));
}

std::optional<std::string_view> LineReader::read_bytes(std::int64_t line_index)
{
    if (line_index < 0 || line_index >= line_count()) {
        return std::nullopt;
    }
    const LineEntry& entry = (*index_)[static_cast<std::size_t>(line_index)];
    std::string error;
    const std::optional<std::string_view> bytes = window_bytes(entry.offset(), entry.length(), error);
    if (!bytes) {
        std::printf("Error reading line %lld from %s: %s\n", static_cast<long long>(line_index), filepath_.c_str(),
                    error.c_str());
        std::fflush(stdout);
    }
    return bytes;
}

std::optional<std::string_view> LineReader::read_span(std::int64_t first, std::int64_t last)
{
    if (first < 0 || last <= first || last > line_count()) {
        return std::nullopt;
    }
    const std::int64_t offset = (*index_)[static_cast<std::size_t>(first)].offset();
    // Entries (0, 10) and (12, 8) give bytes 0 to 20, the two between them included.
    const std::int64_t end = (*index_)[static_cast<std::size_t>(last - 1)].end();
    std::string error;
    return window_bytes(offset, end - offset, error);
}

std::optional<std::string> LineReader::take_text(std::int64_t line_index, bool* had_invalid_utf8)
{
    const std::optional<std::string_view> bytes = read_bytes(line_index);
    if (!bytes) {
        return std::nullopt;
    }
    const bool valid = utf8::is_valid(*bytes);
    if (had_invalid_utf8 != nullptr) {
        *had_invalid_utf8 = !valid;
    }
    if (!valid) {
        return line_text_from_bytes(*bytes);
    }
    const std::string_view kept = utf8::strip_unicode(*bytes);
    // Worked out before the move, while the view still points into window_.
    const auto start = static_cast<std::size_t>(kept.data() - window_.data());
    std::string text = std::move(window_);
    // A moved-from string has unspecified contents, so the window is made empty and the next read
    // fills it again.
    window_ = std::string();
    window_offset_ = 0;
    // The tail goes first, so that erasing the front shifts just the kept bytes and not the
    // read-ahead behind them.
    text.resize(start + kept.size());
    text.erase(0, start);
    return text;
}

std::optional<std::string> LineReader::read_text(std::int64_t line_index)
{
    const std::optional<std::string_view> bytes = read_bytes(line_index);
    if (!bytes) {
        return std::nullopt;
    }
    return line_text_from_bytes(*bytes);
}

}  // namespace kestrune
