#include "writing/dataset_rewrite.h"

#include "arrays/array_dataset.h"
#include "arrays/array_save.h"
#include "compressed/working_copy.h"
#include "writing/dataset_output.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace kestrune {

namespace {

constexpr std::int64_t COPY_CHUNK = 4 * 1024 * 1024;
// Forcing to disk every so often keeps the amount of dirty memory bounded; the commit
// forces the rest.
constexpr std::int64_t SYNC_EVERY = 64 * 1024 * 1024;

class SourceFile {
public:
    explicit SourceFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~SourceFile()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;

    bool is_open() const noexcept { return fd_ >= 0; }

    // Up to `length` bytes at `offset`; the number read (0 at the end of the file), or
    // -1 with the reason in `error`.
    std::int64_t read_some(char* out, std::int64_t length, std::int64_t offset, std::string& error) const
    {
        while (true) {
            const ssize_t n = ::pread(fd_, out, static_cast<std::size_t>(length), offset);
            if (n >= 0) {
                return n;
            }
            if (errno != EINTR) {
                error = std::string("cannot read the dataset: ") + std::strerror(errno);
                return -1;
            }
        }
    }

private:
    int fd_;
};

// Copies byte ranges of the source (in rising order, as a line index gives them) to the
// writer. The source is read in large blocks and the output written in large chunks, so
// that a file of many short lines costs few system calls.
class RangeCopier {
public:
    RangeCopier(const SourceFile& source, DatasetOutput& writer) : source_(source), writer_(writer)
    {
        window_.resize(static_cast<std::size_t>(COPY_CHUNK));
        out_.reserve(static_cast<std::size_t>(COPY_CHUNK) * 2);
    }

    bool add(const LineEntry& entry, std::string& error)
    {
        std::int64_t at = entry.offset();
        std::int64_t left = entry.length();
        while (left > 0) {
            if (at < window_start_ || at >= window_start_ + window_size_) {
                const std::int64_t got = source_.read_some(window_.data(), COPY_CHUNK, at, error);
                if (got < 0) {
                    return false;
                }
                if (got == 0) {
                    error = "the dataset is shorter than its index (it changed on disk)";
                    return false;
                }
                window_start_ = at;
                window_size_ = got;
            }
            const std::int64_t take = std::min(left, window_start_ + window_size_ - at);
            out_.append(window_.data() + (at - window_start_), static_cast<std::size_t>(take));
            at += take;
            left -= take;
        }
        return static_cast<std::int64_t>(out_.size()) < COPY_CHUNK || flush(error);
    }

    bool put(std::string_view bytes, std::string& error)
    {
        out_.append(bytes);
        return flush(error);
    }

    bool flush(std::string& error)
    {
        if (out_.empty()) {
            return true;
        }
        if (!writer_.write(out_)) {
            error = writer_.error();
            return false;
        }
        last_ = out_.back();
        out_.clear();
        if (writer_.bytes_written() - synced_at_ >= SYNC_EVERY) {
            if (!writer_.sync()) {
                error = writer_.error();
                return false;
            }
            synced_at_ = writer_.bytes_written();
        }
        return true;
    }

    // The last byte written, or 0 when nothing was (call after flush).
    char last_byte() const noexcept { return last_; }

private:
    const SourceFile& source_;
    DatasetOutput& writer_;
    std::string window_;
    std::int64_t window_start_ = 0;
    std::int64_t window_size_ = 0;
    std::string out_;
    std::int64_t synced_at_ = 0;
    char last_ = 0;
};

bool identity_matches(const std::string& path, const std::optional<FileIdentity>& expected)
{
    return expected && get_file_identity(path) == expected;
}

const char* const STALE_INDEX =
    "the file was changed on disk since it was indexed; reload it before changing it";

}  // namespace

RewritePlan insertion_plan(std::int64_t pivot, InsertPosition position, std::int64_t line_count, std::string line)
{
    RewritePlan plan;
    plan.insert_before = inserted_line_number(pivot, position, line_count);
    plan.inserted_line = std::move(line);
    return plan;
}

std::int64_t inserted_line_number(std::int64_t pivot, InsertPosition position, std::int64_t line_count)
{
    if (line_count <= 0) {
        return 0;
    }
    const std::int64_t at = position == InsertPosition::Before ? pivot : pivot + 1;
    return std::clamp<std::int64_t>(at, 0, line_count);
}

RewriteResult rewrite_dataset(const std::string& path, const LineIndex& index,
                              const std::optional<FileIdentity>& expected_identity, const RewritePlan& plan,
                              const RewriteProgress& progress)
{
    RewriteResult result;
    // An index that no longer describes the file would copy the wrong bytes.
    if (!identity_matches(path, expected_identity)) {
        result.error = STALE_INDEX;
        return result;
    }
    // A compressed dataset is copied from its working copy, which must be whole and
    // made from the file as it is.
    if (const std::optional<std::string> refusal = working_copy_write_refusal(path)) {
        result.error = *refusal;
        return result;
    }
    if (is_json_array_dataset(path)) {
        return rewrite_array_dataset(path, index, expected_identity, plan, progress);
    }
    const auto count = static_cast<std::int64_t>(index.size());
    std::vector<bool> deleted(index.size(), false);
    for (std::int64_t line : plan.deleted_lines) {
        if (line >= 0 && line < count) {
            deleted[static_cast<std::size_t>(line)] = true;
        }
    }

    SourceFile source(dataset_data_path(path));
    if (!source.is_open()) {
        result.error = std::string("cannot open the dataset: ") + std::strerror(errno);
        return result;
    }
    DatasetOutput writer(path, DatasetOutput::Purpose::Replace);
    if (!writer.open()) {
        result.error = writer.error();
        return result;
    }
    RangeCopier copier(source, writer);
    auto insert_here = [&](std::int64_t line) -> bool {
        if (!plan.insert_before || *plan.insert_before != line) {
            return true;
        }
        // Only a file's last line can lack its line feed; the new line must not join it.
        if (!copier.flush(result.error)) {
            return false;
        }
        if (writer.bytes_written() > 0 && copier.last_byte() != '\n' && !copier.put("\n", result.error)) {
            return false;
        }
        return copier.put(plan.inserted_line, result.error);
    };

    for (std::int64_t i = 0; i < count; ++i) {
        if (progress && i % REWRITE_PROGRESS_LINES == 0 && !progress(i, count)) {
            result.cancelled = true;
            writer.discard();
            return result;
        }
        if (!insert_here(i)) {
            return result;
        }
        if (!deleted[static_cast<std::size_t>(i)] && !copier.add(index[static_cast<std::size_t>(i)], result.error)) {
            return result;
        }
    }
    if (!insert_here(count) || !copier.flush(result.error)) {
        return result;
    }
    if (progress && !progress(count, count)) {
        result.cancelled = true;
        writer.discard();
        return result;
    }
    // A change made while we copied would be lost by the rename.
    if (!identity_matches(path, expected_identity)) {
        result.error = STALE_INDEX;
        return result;
    }
    if (!writer.commit()) {
        result.error = writer.error();
        return result;
    }
    result.ok = true;
    return result;
}

}  // namespace kestrune
