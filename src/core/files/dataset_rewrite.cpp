/*
 * Rewrites a dataset with some lines left out and at most one line put in, copying the kept lines
 * byte for byte by their index entries. rewrite_dataset() walks the index in order and feeds a
 * RangeCopier, which reads joined ranges from the SourceFile and hands them to an
 * AtomicFileWriter. The file's identity is compared before the first read and again before the
 * commit, since the offsets only hold for the file that was indexed. A return before a successful
 * commit leaves the target as it was, as the writer's destructor removes the temporary file.
 */
#include "files/dataset_rewrite.h"

#include "files/atomic_file_writer.h"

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

// Owns a read-only descriptor of the dataset; copying is barred because two owners would close it
// twice. Once open, it keeps referring to the old file even after the commit renames a new one
// over the path.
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

    // Exactly `length` bytes at `offset`, or false (a short read means the file shrank).
    bool read_exact(char* out, std::int64_t length, std::int64_t offset, std::string& error) const
    {
        std::int64_t got = 0;
        while (got < length) {
            const ssize_t n = ::pread(fd_, out + got, static_cast<std::size_t>(length - got), offset + got);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                error = std::string("cannot read the dataset: ") + std::strerror(errno);
                return false;
            }
            if (n == 0) {
                error = "the dataset is shorter than its index (it changed on disk)";
                return false;
            }
            got += n;
        }
        return true;
    }

private:
    int fd_;
};

// Copies byte ranges of the source to the writer, joining ranges that touch.
class RangeCopier {
public:
    RangeCopier(const SourceFile& source, AtomicFileWriter& writer) : source_(source), writer_(writer) {}

    bool add(const LineEntry& entry, std::string& error)
    {
        // Lines of 10 and 5 bytes at offsets 0 and 10 become one range of 15 bytes. A deleted line
        // between two kept ones breaks the chain, so the waiting range is flushed before a new one
        // starts.
        if (pending_length_ > 0 && pending_offset_ + pending_length_ == entry.offset) {
            pending_length_ += entry.length;
        } else {
            if (!flush(error)) {
                return false;
            }
            pending_offset_ = entry.offset;
            pending_length_ = entry.length;
        }
        return pending_length_ < COPY_CHUNK || flush(error);
    }

    bool put(std::string_view bytes, std::string& error)
    {
        // The waiting range comes earlier in the output than these bytes, so it has to go out
        // first.
        return flush(error) && emit(bytes, error);
    }

    bool flush(std::string& error)
    {
        while (pending_length_ > 0) {
            // A range can exceed one chunk when a single line is long: 10 MiB goes out as 4, 4 and
            // 2 MiB, so the buffer is never sized beyond COPY_CHUNK.
            const std::int64_t want = std::min(pending_length_, COPY_CHUNK);
            buffer_.resize(static_cast<std::size_t>(want));
            if (!source_.read_exact(buffer_.data(), want, pending_offset_, error) || !emit(buffer_, error)) {
                return false;
            }
            pending_offset_ += want;
            pending_length_ -= want;
        }
        return true;
    }

    // The last byte written, or 0 when nothing was.
    char last_byte() const noexcept { return last_; }

private:
    bool emit(std::string_view bytes, std::string& error)
    {
        if (bytes.empty()) {
            return true;
        }
        if (!writer_.write(bytes)) {
            error = writer_.error();
            return false;
        }
        last_ = bytes.back();
        if (writer_.bytes_written() - synced_at_ >= SYNC_EVERY) {
            if (!writer_.sync()) {
                error = writer_.error();
                return false;
            }
            synced_at_ = writer_.bytes_written();
        }
        return true;
    }

    const SourceFile& source_;
    AtomicFileWriter& writer_;
    std::string buffer_;
    std::int64_t pending_offset_ = 0;
    std::int64_t pending_length_ = 0;
    std::int64_t synced_at_ = 0;
    char last_ = 0;
};

bool identity_matches(const std::string& path, const std::optional<FileIdentity>& expected)
{
    // Without a recorded identity the answer is false, so such a rewrite is refused.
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
    // With 10 lines, After pivot 9 gives 10, which means the end of the file; After pivot 12 gives
    // 13 and is clamped to 10.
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
    const auto count = static_cast<std::int64_t>(index.size());
    std::vector<bool> deleted(index.size(), false);
    // Numbers outside the index are skipped and repeated ones do no harm.
    for (std::int64_t line : plan.deleted_lines) {
        if (line >= 0 && line < count) {
            deleted[static_cast<std::size_t>(line)] = true;
        }
    }

    SourceFile source(path);
    if (!source.is_open()) {
        result.error = std::string("cannot open the dataset: ") + std::strerror(errno);
        return result;
    }
    AtomicFileWriter writer(path);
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
        // After the flush, last_byte() is the true end of the output so far. The inserted line is
        // written as given, so a line feed that must follow it has to be part of it.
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
        // The insertion comes before the deletion test, so a new line can take the place of a
        // deleted line i in the same pass.
        if (!insert_here(i)) {
            return result;
        }
        if (!deleted[static_cast<std::size_t>(i)] && !copier.add(index[static_cast<std::size_t>(i)], result.error)) {
            return result;
        }
    }
    // The loop stops short of position count, so this call appends at the end, and it is the only
    // insertion point of an empty dataset. The final flush sends the range still waiting.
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
