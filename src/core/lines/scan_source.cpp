/*
 * Opens a dataset for reading as plain lines, whatever form it is stored in. A dataset that needs
 * no conversion, or has a current undamaged working copy, is read straight from disk; otherwise
 * its bytes are unpacked and written to a new working copy as the caller reads them. The caller
 * reads until 0 or -1 and then calls finish(), which decides whether that copy is kept.
 * readable_file_of() runs this whole sequence itself, for callers that only need a path.
 */
#include "lines/scan_source.h"

#include "arrays/array_dataset.h"
#include "arrays/array_stream.h"
#include "compressed/compression.h"
#include "compressed/working_copy.h"
#include "lines/plain_stream.h"
#include "lines/input_file.h"
#include "writing/atomic_file_writer.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune {

namespace {

// Reads a file as it stands, either the dataset or its finished working copy. Nothing is written,
// so the size given is both the total and the expected number of bytes.
class PlainSource final : public ScanSource {
public:
    PlainSource(const std::string& path, std::int64_t size) : file_(path)
    {
        readable_path_ = path;
        total_ = size;
        expected_bytes_ = size;
        if (file_.fd() >= 0) {
            ::posix_fadvise(file_.fd(), 0, 0, POSIX_FADV_SEQUENTIAL);
        }
    }
    bool is_open() const { return file_.fd() >= 0; }

    std::int64_t read(char* out, std::size_t capacity, std::string& error) override
    {
        while (true) {
            const ssize_t n = ::read(file_.fd(), out, capacity);
            // A signal that interrupts the call before any byte is read is no fault, so the read
            // is tried again.
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                error = std::strerror(errno);
                return -1;
            }
            // Counts only bytes really delivered; at the end of the file n is 0 and the position
            // stays put.
            position_ += n;
            return n;
        }
    }
    std::int64_t position() const override { return position_; }
    int fd() const override { return file_.fd(); }

private:
    InputFile file_;
    std::int64_t position_ = 0;
};

// Fits the decompressing reader to the PlainStream interface. Its position is counted in
// compressed bytes, so it can be set against the size of the dataset's own file.
class DecompressingStream final : public PlainStream {
public:
    DecompressingStream(int fd, Compression compression) : reader_(fd, compression) {}
    std::int64_t read(char* out, std::size_t capacity) override { return reader_.read(out, capacity); }
    std::int64_t source_position() const override { return reader_.compressed_position(); }
    const std::string& error() const override { return reader_.error(); }

private:
    DecompressingReader reader_;
};

// Reads the dataset's lines from its stream (decompressed, or taken from an array) and
// writes them to a new working copy, which is stamped as current once the scan has
// read them all.
class UnpackingSource final : public ScanSource {
public:
    UnpackingSource(const std::string& dataset_path, std::int64_t size)
        : dataset_path_(dataset_path),
          file_(dataset_path),
          copy_(working_copy_path(dataset_path), AtomicFileWriter::Durability::Relaxed)
    {
        total_ = size;
        expected_bytes_ = size;
    }

    // Must succeed before read(), position() or finish() is called, since all three use reader_,
    // which is null until a stream is chosen here. Compression is looked for first; an
    // uncompressed dataset is taken to be an array.
    bool open(std::string& error)
    {
        if (file_.fd() < 0) {
            error = std::strerror(errno);
            return false;
        }
        const Compression compression = compression_of_fd(file_.fd());
        if (compression != Compression::None) {
            expected_bytes_ = expected_plain_size(file_.fd(), compression, total_);
            reader_ = std::make_unique<DecompressingStream>(file_.fd(), compression);
        } else {
            // The index is sized by this before it is built: the array's own size would
            // make it far too large, and moving it to its true size at the end would
            // need both at once.
            expected_bytes_ = expected_array_lines_size(file_.fd(), total_);
            auto array = std::make_unique<ArrayStream>(file_.fd(), dataset_path_);
            if (!array->open(error)) {
                return false;
            }
            reader_ = std::move(array);
        }
        ::posix_fadvise(file_.fd(), 0, 0, POSIX_FADV_SEQUENTIAL);
        // finish() records the copy against this identity and keeps no copy when it could not be
        // had.
        read_from_ = get_file_identity(dataset_path_);
        if (!copy_.open()) {
            error = "cannot make the decompressed copy: " + copy_.error();
            return false;
        }
        // During the scan the lines are in the temporary file; the final name holds them only
        // after finish() has committed the copy.
        readable_path_ = copy_.temp_path();
        return true;
    }

    // Gives the caller the stream's bytes and copies them on the way. Once the end or a fault is
    // met, later calls return 0, so a fault is reported once.
    std::int64_t read(char* out, std::size_t capacity, std::string& error) override
    {
        if (ended_) {
            return 0;
        }
        const std::int64_t n = reader_->read(out, capacity);
        if (n < 0) {
            // The message is also kept for the copy's record. The unfinished line in tail_ is left
            // out of the copy.
            damage_ = reader_->error();
            error = damage_;
            ended_ = true;
            return -1;
        }
        if (n == 0) {
            ended_ = true;
            // The last line, without its line feed.
            if (!copy_.write(tail_)) {
                error = "cannot write the decompressed copy: " + copy_.error();
                write_failed_ = true;
                return -1;
            }
            return 0;
        }
        // The copy gets whole lines only, so that of damaged data it holds just the
        // lines read before the damage.
        const std::string_view got(out, static_cast<std::size_t>(n));
        // A read can stop in the middle of a line. If the first gives {"a":1}, a line feed and
        // {"b", the last feed is at 7: eight bytes are written and {"b" waits in tail_. If the
        // next gives :2} and a line feed, the tail is written first, then those four bytes, and
        // tail_ becomes empty.
        const std::size_t last_feed = got.rfind('\n');
        bool written = true;
        // No line ends in this block, so a line longer than the caller's buffer gathers in tail_
        // over several reads.
        if (last_feed == std::string_view::npos) {
            tail_.append(got);
        } else {
            written = copy_.write(tail_) && copy_.write(got.substr(0, last_feed + 1));
            tail_.assign(got.substr(last_feed + 1));
        }
        if (!written) {
            error = "cannot write the decompressed copy: " + copy_.error();
            write_failed_ = true;
            ended_ = true;
            return -1;
        }
        return n;
    }
    std::int64_t position() const override { return reader_->source_position(); }
    int fd() const override { return file_.fd(); }

    bool write_failed() const noexcept { return write_failed_; }

    // Keeps the copy only if the caller asks for it, no write failed and the stream was read to
    // its end or to a fault. A scan stopped early thus drops its copy even when `complete` is
    // true.
    void finish(bool complete) override
    {
        if (!complete || write_failed_ || !ended_) {
            copy_.discard();
            reader_->discard_side_files();
            return;
        }
        WorkingCopyRecord record;
        record.plain_size = copy_.bytes_written();
        // Empty when the stream ended without a fault. A recorded damage makes ScanSource::open()
        // unpack the dataset again instead of reading the copy.
        record.damage = damage_;
        // The stamp goes first: a copy without its stamp is never taken for current.
        ::unlink(working_copy_stamp_path(dataset_path_).c_str());
        // The order matters: the copy is put in place, then its side files, and the record is
        // written only when both succeeded.
        if (read_from_ && copy_.commit() && reader_->commit_side_files()) {
            record_working_copy(dataset_path_, record, read_from_);
        }
    }

private:
    std::string dataset_path_;
    // Declared before reader_, which works on its descriptor, so the file is destroyed after the
    // reader.
    InputFile file_;
    std::unique_ptr<PlainStream> reader_;
    AtomicFileWriter copy_;
    // The dataset's identity when reading began.
    std::optional<FileIdentity> read_from_;
    std::string damage_;
    bool ended_ = false;
    bool write_failed_ = false;
    // The bytes read after the last line feed, written with the line they end.
    std::string tail_;
};

}  // namespace

// Any failure of stat sets `missing` and leaves `error` untouched; the other failures are told
// through `error`.
std::unique_ptr<ScanSource> ScanSource::open(const std::string& dataset_path, std::string& error, bool& missing)
{
    struct stat st {};
    if (::stat(dataset_path.c_str(), &st) != 0) {
        missing = true;
        return nullptr;
    }
    const auto size = static_cast<std::int64_t>(st.st_size);
    if (!reads_through_working_copy(dataset_path)) {
        auto plain = std::make_unique<PlainSource>(dataset_path, size);
        if (!plain->is_open()) {
            error = std::strerror(errno);
            return nullptr;
        }
        return plain;
    }
    // A damaged copy holds only the lines before the fault and would seem to end normally, so it
    // is not used here. If a good copy can't be opened, the dataset is unpacked again.
    if (const std::optional<WorkingCopyRecord> copy = current_working_copy(dataset_path); copy && copy->damage.empty()) {
        auto plain = std::make_unique<PlainSource>(working_copy_path(dataset_path), copy->plain_size);
        if (plain->is_open()) {
            return plain;
        }
    }
    auto unpacking = std::make_unique<UnpackingSource>(dataset_path, size);
    if (!unpacking->open(error)) {
        return nullptr;
    }
    return unpacking;
}

// Gives the path of a file with the dataset's plain lines, making the working copy first if
// needed. When cancelled it returns nothing and sets no error of its own.
std::optional<std::string> readable_file_of(const std::string& dataset_path, std::string& error,
                                            const std::atomic<bool>& cancelled)
{
    bool missing = false;
    std::unique_ptr<ScanSource> source = ScanSource::open(dataset_path, error, missing);
    if (!source) {
        if (missing) {
            error = std::strerror(ENOENT);
        }
        return std::nullopt;
    }
    // A plain source already names a readable file, so nothing has to be read.
    if (dynamic_cast<UnpackingSource*>(source.get()) == nullptr) {
        return source->readable_path();
    }
    // The bytes themselves are not used here; reading them is what fills the copy. The buffer
    // holds 4 << 20, or 4194304, bytes.
    std::vector<char> buffer(std::size_t(4) << 20);
    while (true) {
        if (cancelled.load(std::memory_order_relaxed)) {
            source->finish(false);
            return std::nullopt;
        }
        const std::int64_t n = source->read(buffer.data(), buffer.size(), error);
        if (n <= 0) {
            // A fault in the data still leaves the lines before it usable, so the copy is kept and
            // its path returned, with `error` holding the damage. A failed write leaves nothing to
            // return.
            const bool damaged = n < 0 && !static_cast<UnpackingSource*>(source.get())->write_failed();
            source->finish(n == 0 || damaged);
            if (n < 0 && !damaged) {
                return std::nullopt;
            }
            break;
        }
    }
    return working_copy_path(dataset_path);
}

}  // namespace kestrune
