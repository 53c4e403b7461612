/*
 * Recognises datasets stored as one JSON array and keeps a side file with the byte range of each
 * element. That file is a run of int64 pairs in native byte order, one per element, with the
 * array's two bracket offsets as the last pair. ArrayRangesWriter produces it through add() and a
 * final commit(), ArrayRanges reads it by index, and shift_array_ranges updates it in place after
 * one element changes length. Readers find the brackets by file size, so the order of the pairs
 * must hold.
 */
#include "arrays/array_dataset.h"

#include "compressed/working_copy.h"
#include "writing/atomic_file_writer.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune {

namespace {

// 16 bytes: pair `i` starts at i * 16, and a valid file's size is a multiple of this.
constexpr std::int64_t kPair = 2 * sizeof(std::int64_t);

}  // namespace

bool has_json_array_name(std::string_view path)
{
    constexpr std::string_view suffix = ".json";
    // `<=` also rejects a path that is nothing but the suffix.
    if (path.size() <= suffix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        // Compares the last five characters in any case, so `A.JSON` matches and `a.jsonl` does
        // not. The cast is needed because tolower is undefined for negative char values.
        if (std::tolower(static_cast<unsigned char>(path[path.size() - suffix.size() + i])) != suffix[i]) {
            return false;
        }
    }
    return true;
}

namespace {

// All `size` bytes at `offset`, through `io` (pread or pwrite).
template <typename Io, typename Byte>
bool transfer_exact(Io io, int fd, Byte* bytes, std::size_t size, std::int64_t offset)
{
    // pread and pwrite may move fewer bytes than asked, so the loop goes on from where the last
    // call stopped. An interrupted call is repeated; an error or end of file before `size` bytes
    // gives false.
    while (size > 0) {
        const ssize_t n = io(fd, bytes, size, offset);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

bool read_exact(int fd, void* out, std::size_t size, std::int64_t offset)
{
    return transfer_exact(::pread, fd, static_cast<char*>(out), size, offset);
}

bool write_exact(int fd, const void* data, std::size_t size, std::int64_t offset)
{
    return transfer_exact(::pwrite, fd, static_cast<const char*>(data), size, offset);
}

}  // namespace

// Decides by name first, then by the first byte that is not white space or part of a byte order
// mark. An opening brace means JSON Lines under a .json name; another byte counts as an array. A
// file that is empty, blank or cannot be opened gives false.
bool is_json_array_dataset(const std::string& path)
{
    if (!has_json_array_name(path)) {
        return false;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char buffer[4096];
    bool array = false;
    std::int64_t at = 0;
    while (true) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        std::int64_t i = 0;
        for (; i < n; ++i) {
            const auto c = static_cast<unsigned char>(buffer[i]);
            // Mark bytes are skipped only at file offsets 0 to 2; later they count as content.
            const bool byte_order_mark = at + i < 3 && (c == 0xEF || c == 0xBB || c == 0xBF);
            if (c != ' ' && c != '\n' && c != '\r' && c != '\t' && !byte_order_mark) {
                break;
            }
        }
        if (i < n) {
            array = buffer[i] != '{';
            break;
        }
        // The whole block was blank, so the search continues with the next one.
        at += n;
    }
    ::close(fd);
    return array;
}

std::string array_ranges_path(const std::string& dataset_path)
{
    std::string path = working_copy_path(dataset_path);
    // Cuts six characters, relying on working_copy_path ending in .jsonl: `x.jsonl` becomes
    // `x.ranges`.
    path.resize(path.size() - std::string_view(".jsonl").size());
    return path + ".ranges";
}

ArrayRanges::ArrayRanges(const std::string& ranges_path) : fd_(::open(ranges_path.c_str(), O_RDONLY | O_CLOEXEC))
{
    struct stat st {};
    std::int64_t brackets[2] = {-1, -1};
    // The checks run in order, so st_size is used only after fstat succeeded. At least the bracket
    // pair must be there; a partial pair makes the whole file invalid, and fd_ is then set to -1.
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || st.st_size < kPair || st.st_size % kPair != 0
        || !read_exact(fd_, brackets, sizeof brackets, st.st_size - kPair)) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = -1;
        return;
    }
    // The bracket pair is not an element: 48 bytes hold three pairs, hence two elements.
    elements_ = st.st_size / kPair - 1;
    open_ = brackets[0];
    close_ = brackets[1];
}

ArrayRanges::~ArrayRanges()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::optional<ElementRange> ArrayRanges::element(std::int64_t index) const
{
    std::int64_t pair[2];
    if (index < 0 || index >= elements_ || !read_exact(fd_, pair, sizeof pair, index * kPair)) {
        return std::nullopt;
    }
    return ElementRange{pair[0], pair[1]};
}

// Reads up to `count` ranges in one go, cut to what exists: with 10 elements, first 8 and count 5
// give two. Starting at or past the end gives an empty `out` and true; a failed read leaves `out`
// as it was.
bool ArrayRanges::elements_from(std::int64_t first, std::int64_t count, std::vector<ElementRange>& out) const
{
    count = std::max<std::int64_t>(0, std::min(count, elements_ - first));
    std::vector<std::int64_t> pairs(static_cast<std::size_t>(count) * 2);
    if (count > 0 && !read_exact(fd_, pairs.data(), pairs.size() * sizeof(std::int64_t), first * kPair)) {
        return false;
    }
    out.resize(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = ElementRange{pairs[2 * i], pairs[2 * i + 1]};
    }
    return true;
}

// Adjusts the ranges after element `index` got `new_length` bytes, `delta` more than before. Take
// elements (1,5), (7,12), (14,20) and brackets (0,21): index 1, length 8 and delta 3 give (1,5),
// (7,15), (17,23) and (0,24).
bool shift_array_ranges(const std::string& ranges_path, std::int64_t index, std::int64_t new_length,
                        std::int64_t delta)
{
    const int fd = ::open(ranges_path.c_str(), O_RDWR | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size < kPair || st.st_size % kPair != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return false;
    }
    // The last pair is the brackets': only the closing one moves.
    const std::int64_t pairs = st.st_size / kPair;
    const std::int64_t elements = pairs - 1;
    bool ok = index >= 0 && index < elements;
    constexpr std::int64_t kBatch = 1 << 16;
    std::vector<std::int64_t> batch;
    // Starts at `index`, since earlier ranges do not move, and runs over `pairs` to include the
    // brackets. Batches of 65536 pairs keep the buffer at 1 MiB.
    for (std::int64_t first = index; ok && first < pairs; first += kBatch) {
        const std::int64_t count = std::min(kBatch, pairs - first);
        batch.resize(static_cast<std::size_t>(count) * 2);
        const std::size_t bytes = batch.size() * sizeof(std::int64_t);
        ok = read_exact(fd, batch.data(), bytes, first * kPair);
        for (std::int64_t k = first; ok && k < first + count; ++k) {
            std::int64_t* pair = batch.data() + 2 * (k - first);
            if (k == index) {
                pair[1] = pair[0] + new_length;
            } else if (k < elements) {
                pair[0] += delta;
                pair[1] += delta;
            } else {
                pair[1] += delta;
            }
        }
        ok = ok && write_exact(fd, batch.data(), bytes, first * kPair);
    }
    // close() stands first so that the descriptor is released even when `ok` is already false.
    return ::close(fd) == 0 && ok;
}

struct ArrayRangesWriter::State {
    explicit State(const std::string& path) : file(path, AtomicFileWriter::Durability::Relaxed) {}
    AtomicFileWriter file;
    std::vector<std::int64_t> buffer;
};

ArrayRangesWriter::ArrayRangesWriter(const std::string& ranges_path) : state_(std::make_unique<State>(ranges_path))
{
    // Room for 32768 pairs; add() flushes once the capacity is reached, and clear() keeps that
    // memory for the next batch.
    state_->buffer.reserve(1 << 16);
}

// Defined here because unique_ptr needs the complete State to delete it.
ArrayRangesWriter::~ArrayRangesWriter() = default;

bool ArrayRangesWriter::open()
{
    return state_->file.open();
}

bool ArrayRangesWriter::flush()
{
    const bool ok = state_->file.write(std::string_view(reinterpret_cast<const char*>(state_->buffer.data()),
                                                        state_->buffer.size() * sizeof(std::int64_t)));
    state_->buffer.clear();
    return ok;
}

bool ArrayRangesWriter::add(std::int64_t start, std::int64_t end)
{
    state_->buffer.push_back(start);
    state_->buffer.push_back(end);
    // While there is room this returns true without writing, so a write error shows only at a
    // later flush.
    return state_->buffer.size() < state_->buffer.capacity() || flush();
}

bool ArrayRangesWriter::commit(std::int64_t open_bracket, std::int64_t close_bracket)
{
    // Must be the last pair, where ArrayRanges looks for the brackets. If the flush fails, the
    // file is not committed.
    state_->buffer.push_back(open_bracket);
    state_->buffer.push_back(close_bracket);
    return flush() && state_->file.commit();
}

void ArrayRangesWriter::discard()
{
    state_->file.discard();
}

const std::string& ArrayRangesWriter::error() const
{
    return state_->file.error();
}

}  // namespace kestrune
