/*
 * Names, stamps, checks and removes the plain working copy through which compressed and JSON array
 * datasets are read. A stamp file ties a copy to its dataset: recording writes the dataset's time
 * and size and the copy's size, and a later check accepts the copy only when all three still agree
 * with the files on disk. Nothing is kept in memory between calls, so each answer reflects the
 * files as they are at that moment. The copy itself is not made here; its maker must finish it
 * before recording it.
 */
#include "compressed/working_copy.h"

#include "arrays/array_dataset.h"

#include "compressed/compression.h"
#include "files/platform_utils.h"
#include "writing/atomic_file_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune {

namespace {

// A stamp with any other first line is refused, so a change to the stamp's layout needs a new
// header to keep old stamps from being misread.
constexpr const char* kStampHeader = "kestrune working copy 1";

// A cache path of "/c/a.jsonl.cache" gives "/c/a.jsonl", and so the copy "/c/a.jsonl.plain.jsonl";
// a path without the suffix is used whole.
std::string cache_stem(const std::string& dataset_path)
{
    std::string path = get_cache_filepath(dataset_path);
    const std::string suffix = ".cache";
    if (path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
        path.resize(path.size() - suffix.size());
    }
    return path;
}

// A file that cannot be opened gives an empty text, which then fails the header test like any bad
// stamp.
std::string read_small(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    std::string text;
    char buffer[4096];
    // Bounds what is read from an oversized file; the last read may go past the limit by less than
    // one buffer.
    while (text.size() < 65536) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

// Seventeen significant digits identify a double exactly, so equal times give equal texts and the
// stamp can be compared as a string. 0.1 becomes "0.10000000000000001".
std::string exact(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

}  // namespace

std::string working_copy_path(const std::string& dataset_path)
{
    return cache_stem(dataset_path) + ".plain.jsonl";
}

std::string working_copy_stamp_path(const std::string& dataset_path)
{
    return cache_stem(dataset_path) + ".plain.stamp";
}

std::optional<WorkingCopyRecord> current_working_copy(const std::string& dataset_path)
{
    const std::optional<FileIdentity> dataset = get_file_identity(dataset_path);
    const std::optional<FileIdentity> copy = get_file_identity(working_copy_path(dataset_path));
    if (!dataset || !copy) {
        return std::nullopt;
    }
    // header, dataset mtime, dataset size, copy size, damage (rest of the text)
    std::istringstream in(read_small(working_copy_stamp_path(dataset_path)));
    std::string header;
    std::string mtime;
    std::string size;
    std::string plain_size;
    // These four lines must all be there; the damage line after them may be missing and then
    // counts as empty.
    if (!std::getline(in, header) || header != kStampHeader || !std::getline(in, mtime) || !std::getline(in, size)
        || !std::getline(in, plain_size)) {
        return std::nullopt;
    }
    WorkingCopyRecord record;
    record.plain_size = std::strtoll(plain_size.c_str(), nullptr, 10);
    std::getline(in, record.damage);
    // The first two tests catch a dataset that changed, the last a copy that was cut short or
    // altered in size.
    if (mtime != exact(dataset->mtime) || size != std::to_string(dataset->size) || record.plain_size != copy->size) {
        return std::nullopt;
    }
    return record;
}

bool record_working_copy(const std::string& dataset_path, const WorkingCopyRecord& record,
                         const std::optional<FileIdentity>& made_from)
{
    // The copy's size, by contrast, comes from the record and is not measured here, so it must be
    // that of the finished file.
    const std::optional<FileIdentity> dataset = made_from ? made_from : get_file_identity(dataset_path);
    if (!dataset) {
        return false;
    }
    std::string damage = record.damage;
    // The stamp is read back line by line, so a line break within the message would cut it short.
    for (char& c : damage) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    const std::string text = std::string(kStampHeader) + "\n" + exact(dataset->mtime) + "\n"
                             + std::to_string(dataset->size) + "\n" + std::to_string(record.plain_size) + "\n"
                             + damage + "\n";
    AtomicFileWriter writer(working_copy_stamp_path(dataset_path), AtomicFileWriter::Durability::Relaxed);
    // Each step runs only if the one before succeeded, so a failed write is not committed.
    return writer.open() && writer.write(text) && writer.commit();
}

// The stamp goes first: if the removal stops halfway, a copy left without its stamp is not
// accepted. Files already gone are no error.
void remove_working_copy(const std::string& dataset_path)
{
    ::unlink(working_copy_stamp_path(dataset_path).c_str());
    ::unlink(working_copy_path(dataset_path).c_str());
    ::unlink(array_ranges_path(dataset_path).c_str());
}

std::optional<std::string> working_copy_write_refusal(const std::string& dataset_path)
{
    if (!reads_through_working_copy(dataset_path)) {
        return std::nullopt;
    }
    const bool compressed = is_compressed_dataset(dataset_path);
    const std::optional<WorkingCopyRecord> copy = current_working_copy(dataset_path);
    // A missing copy or an unreadable stamp gives the same answer as a changed file, since
    // current_working_copy does not tell them apart.
    if (!copy) {
        return compressed ? "the compressed file changed since it was read; open it again"
                          : "the file changed since it was read; open it again";
    }
    if (!copy->damage.empty()) {
        return compressed ? "the compressed file is damaged (" + copy->damage + "); it is shown read-only"
                          : copy->damage + "; it is shown read-only";
    }
    return std::nullopt;
}

// Goes by content, not name, and opens the file on each call. A file that cannot be opened counts
// as not compressed.
bool is_compressed_dataset(const std::string& dataset_path)
{
    return compression_of_file(dataset_path) != Compression::None;
}

bool reads_through_working_copy(const std::string& dataset_path)
{
    return is_compressed_dataset(dataset_path) || is_json_array_dataset(dataset_path);
}

// Gives the path whether or not a current copy exists there; current_working_copy answers that.
std::string dataset_data_path(const std::string& dataset_path)
{
    return reads_through_working_copy(dataset_path) ? working_copy_path(dataset_path) : dataset_path;
}

}  // namespace kestrune
