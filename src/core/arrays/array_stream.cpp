/*
 * Turns a JSON array read from a file descriptor into JSON Lines, handing them out buffer by
 * buffer. fill_input loads raw bytes, read passes them through the line maker, and the line
 * maker's callback sends element ranges to the ranges writer when a path was given. Finished lines
 * go straight to the caller or wait in pending_ until fetched. open must succeed first, read then
 * runs to 0 or -1, and the side files are committed or discarded last.
 */
#include "arrays/array_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace kestrune {

namespace {

constexpr std::size_t kInputChunk = std::size_t(4) << 20;
// Less than this is made aside and copied.
constexpr std::size_t kSmallestPiece = std::size_t(64) << 10;

}  // namespace

std::string describe_array_fault(const std::string& message, std::int64_t line, std::int64_t column)
{
    const std::string where = "at line " + std::to_string(line) + ", column " + std::to_string(column);
    const std::size_t mark = message.find("{at}");
    if (mark != std::string::npos) {
        return message.substr(0, mark) + where + message.substr(mark + 4);
    }
    return "JSON syntax error " + where + ": " + message;
}

// Scales by a sample of at most 1 MiB. If its last element ends at byte 1,000,000 and the lines
// take 800,000 bytes, a 10,000,000-byte array is put at 8,000,001. An unreadable or faulty sample,
// or one with no finished element, gives the file size itself.
std::int64_t expected_array_lines_size(int fd, std::int64_t size)
{
    constexpr std::int64_t kSample = std::int64_t(1) << 20;
    std::string sample(static_cast<std::size_t>(std::clamp<std::int64_t>(size, 0, kSample)), '\0');
    const ssize_t n = sample.empty() ? 0 : ::pread(fd, sample.data(), sample.size(), 0);
    std::int64_t last_end = 0;
    ArrayLines lines([&last_end](std::int64_t /*start*/, std::int64_t end) { last_end = end; });
    std::string out;
    if (n <= 0 || !lines.feed(std::string_view(sample.data(), static_cast<std::size_t>(n)), out) || last_end == 0) {
        return size;
    }
    return static_cast<std::int64_t>(static_cast<double>(size) * static_cast<double>(out.size())
                                     / static_cast<double>(last_end))
           + 1;
}

ArrayStream::ArrayStream(int fd, const std::string& dataset_path)
    : fd_(fd),
      ranges_(dataset_path.empty() ? nullptr : std::make_unique<ArrayRangesWriter>(array_ranges_path(dataset_path))),
      lines_([this](std::int64_t start, std::int64_t end) {
          // A failed add is only noted here, so the lines keep flowing; commit_side_files turns it
          // into a refusal. The callback holds this, so the stream must stay at its address.
          if (ranges_ && !ranges_failed_ && !ranges_->add(start, end)) {
              ranges_failed_ = true;
          }
      })
{
}

bool ArrayStream::open(std::string& error)
{
    if (ranges_ && !ranges_->open()) {
        error = "cannot make the element index of the array: " + ranges_->error();
        return false;
    }
    return true;
}

void ArrayStream::set_error(const std::string& message, std::int64_t offset)
{
    // The place is found by reading the file again from the descriptor, since earlier input is no
    // longer in the buffer.
    const auto [line, column] = line_and_column(
        [this](char* out, std::int64_t length, std::int64_t at) -> std::int64_t {
            const ssize_t n = ::pread(fd_, out, static_cast<std::size_t>(length), at);
            return n < 0 ? 0 : n;
        },
        offset);
    error_ = describe_array_fault(message, line, column);
    failed_ = true;
}

bool ArrayStream::fill_input()
{
    input_.resize(kInputChunk);
    input_at_ = 0;
    input_size_ = 0;
    while (true) {
        const ssize_t n = ::pread(fd_, input_.data(), input_.size(), position_);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            error_ = std::strerror(errno);
            failed_ = true;
            ended_ = true;
            return false;
        }
        if (n == 0) {
            ended_ = true;
            // End of input is a fault too if the line maker finds the array incomplete.
            if (!lines_.finish()) {
                set_error(lines_.error(), lines_.error_offset());
            }
            return false;
        }
        input_size_ = static_cast<std::size_t>(n);
        return true;
    }
}

std::int64_t ArrayStream::read(char* out, std::size_t capacity)
{
    while (true) {
        if (pending_at_ < pending_.size()) {
            const std::size_t n = std::min(capacity, pending_.size() - pending_at_);
            std::memcpy(out, pending_.data() + pending_at_, n);
            pending_at_ += n;
            return static_cast<std::int64_t>(n);
        }
        // Checked after pending_ is drained, so lines made before a fault reach the caller ahead
        // of the -1.
        if (failed_) {
            return -1;
        }
        if (ended_) {
            return 0;
        }
        if (input_at_ == input_size_ && !fill_input()) {
            continue;
        }
        // The lines are made right in the reader's buffer while it has room for them;
        // its last bytes are filled from a piece made aside.
        const std::size_t fits = capacity > ArrayLines::room_for(0) ? (capacity - ArrayLines::room_for(0)) * 2 / 3 : 0;
        // With 300,000 bytes beyond the fixed room, fits is 200,000 and the lines are made in
        // place; with 90,000 it is 60,000, below 65,536, so they go through pending_.
        const bool direct = fits >= kSmallestPiece;
        const std::size_t piece = std::min(input_size_ - input_at_, direct ? fits : kSmallestPiece);
        char* target = out;
        if (!direct) {
            pending_.resize(ArrayLines::room_for(piece));
            pending_at_ = 0;
            target = pending_.data();
        }
        std::size_t written = 0;
        const bool ok = lines_.feed(std::string_view(input_.data() + input_at_, piece), target, written);
        input_at_ += piece;
        // Counts input consumed, not output given; fill_input reads from here once the buffer is
        // used up.
        position_ += static_cast<std::int64_t>(piece);
        if (!ok) {
            // The lines completed before the fault are given first.
            ended_ = true;
            set_error(lines_.error(), lines_.error_offset());
        }
        if (!direct) {
            pending_.resize(written);
            continue;
        }
        if (written > 0) {
            return static_cast<std::int64_t>(written);
        }
    }
}

bool ArrayStream::commit_side_files()
{
    if (!ranges_) {
        return true;
    }
    if (ranges_failed_) {
        ranges_->discard();
        return false;
    }
    // The bracket offsets come from the line maker, so the array must have been read through
    // before this.
    return ranges_->commit(lines_.open_bracket(), lines_.close_bracket());
}

void ArrayStream::discard_side_files()
{
    if (ranges_) {
        ranges_->discard();
    }
}

}  // namespace kestrune
