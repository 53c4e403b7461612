#include "arrays/array_stream.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace kestrune {

namespace {

constexpr std::size_t kInputChunk = std::size_t(4) << 20;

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

ArrayStream::ArrayStream(int fd, const std::string& dataset_path)
    : fd_(fd),
      ranges_(dataset_path.empty() ? nullptr : std::make_unique<ArrayRangesWriter>(array_ranges_path(dataset_path))),
      lines_([this](std::int64_t start, std::int64_t end) {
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
    const auto [line, column] = line_and_column(
        [this](char* out, std::int64_t length, std::int64_t at) -> std::int64_t {
            const ssize_t n = ::pread(fd_, out, static_cast<std::size_t>(length), at);
            return n < 0 ? 0 : n;
        },
        offset);
    error_ = describe_array_fault(message, line, column);
    failed_ = true;
}

void ArrayStream::fill()
{
    pending_.clear();
    pending_at_ = 0;
    input_.resize(kInputChunk);
    while (pending_.empty() && !ended_) {
        const ssize_t n = ::pread(fd_, input_.data(), input_.size(), position_);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            error_ = std::strerror(errno);
            failed_ = true;
            ended_ = true;
            return;
        }
        if (n == 0) {
            ended_ = true;
            if (!lines_.finish()) {
                set_error(lines_.error(), lines_.error_offset());
            }
            return;
        }
        if (!lines_.feed(std::string_view(input_.data(), static_cast<std::size_t>(n)), pending_)) {
            // The lines completed before the fault are given first.
            ended_ = true;
            set_error(lines_.error(), lines_.error_offset());
            return;
        }
        position_ += n;
    }
}

std::int64_t ArrayStream::read(char* out, std::size_t capacity)
{
    while (pending_at_ == pending_.size()) {
        if (failed_) {
            return -1;
        }
        if (ended_) {
            return 0;
        }
        fill();
    }
    const std::size_t n = std::min(capacity, pending_.size() - pending_at_);
    std::memcpy(out, pending_.data() + pending_at_, n);
    pending_at_ += n;
    return static_cast<std::int64_t>(n);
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
    return ranges_->commit(lines_.open_bracket(), lines_.close_bracket());
}

void ArrayStream::discard_side_files()
{
    if (ranges_) {
        ranges_->discard();
    }
}

}  // namespace kestrune
