/*
 * Writes and reads one 64-bit value per dataset line for several kinds of file, which differ in
 * the magic, version and noun that the caller passes in. Both directions use the same 56-byte
 * header and the same key functions, so the field order must stay equal on both sides. The reader
 * proves the kind first, then the key, then the exact length, and allocates and reads the values
 * only after that. The checksum is the last test before they are returned.
 */
#include "cache/per_line_values_file.h"

#include "writing/atomic_file_writer.h"
#include "cache/binary_fields.h"
#include "cache/checksum.h"
#include "lines/input_file.h"

#include <bit>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace kestrune {

namespace {

constexpr std::size_t kMagicSize = 8;
// 56 bytes: 16 for magic, version and reserved field, 32 for the key and 8 for the checksum of the
// values.
constexpr std::size_t kHeaderSize = kMagicSize + 4 + 4 + 8 + 8 + 8 + 8 + 8;

static_assert(std::endian::native == std::endian::little, "the values are stored as their memory image");

using binary_fields::get;
using binary_fields::put;

std::string_view bytes_of(const std::vector<std::uint64_t>& values)
{
    return {reinterpret_cast<const char*>(values.data()), values.size() * sizeof(std::uint64_t)};
}

}  // namespace

HashFileKey hash_file_key(const LineIndex& lines, std::int64_t file_size, double file_mtime)
{
    const std::string_view entries(reinterpret_cast<const char*>(lines.data()), lines.size() * sizeof(LineEntry));
    return HashFileKey{lines.size(), cache_checksum(entries), file_size, file_mtime};
}

// The cursor is taken by reference and ends 32 bytes further on, so the caller can put its next
// field straight after the key.
void put_hash_file_key(char*& at, const HashFileKey& key)
{
    put<std::uint64_t>(at, key.line_count);
    put<std::uint64_t>(at, key.index_checksum);
    put<std::int64_t>(at, key.file_size);
    put<double>(at, key.file_mtime);
}

// Must take the fields in the order in which put_hash_file_key stores them. Three of the four are
// 8-byte integers, so a swap would go unnoticed until the keys fail to match.
HashFileKey get_hash_file_key(const char*& at)
{
    HashFileKey key;
    key.line_count = get<std::uint64_t>(at);
    key.index_checksum = get<std::uint64_t>(at);
    key.file_size = get<std::int64_t>(at);
    key.file_mtime = get<double>(at);
    return key;
}

bool write_per_line_values(const std::string& path, const PerLineFileKind& kind, const std::vector<std::uint64_t>& values,
                           const HashFileKey& key, std::string& error)
{
    // The magic is a view of any length, and exactly 8 bytes are copied from it below; a shorter
    // one would be read past its end.
    if (values.size() != key.line_count || kind.magic.size() != kMagicSize) {
        error = "the values do not match the line index";
        return false;
    }
    char header[kHeaderSize];
    char* at = header;
    std::memcpy(at, kind.magic.data(), kMagicSize);
    at += kMagicSize;
    put<std::uint32_t>(at, kind.version);
    put<std::uint32_t>(at, 0);
    put_hash_file_key(at, key);
    put<std::uint64_t>(at, cache_checksum(bytes_of(values)));

    // The header is complete, checksum included, before the file is opened, so the values follow
    // it in one pass with no seeking back.
    AtomicFileWriter writer(path, AtomicFileWriter::Durability::Relaxed);
    if (!writer.open() || !writer.write(std::string_view(header, kHeaderSize)) || !writer.write(bytes_of(values))
        || !writer.commit()) {
        error = writer.error();
        return false;
    }
    return true;
}

std::optional<std::vector<std::uint64_t>> read_per_line_values(const std::string& path, const PerLineFileKind& kind,
                                                               const HashFileKey& key, std::string& error)
{
    error.clear();
    // Made into a string so that it can be joined to the messages with +. It is built before the
    // file is opened, which keeps it from disturbing the errno tested below.
    const std::string noun(kind.noun);
    const InputFile file(path);
    if (!file.is_open()) {
        // An absent file is the normal case before the first write, so it leaves the error empty;
        // other failures to open are reported.
        if (errno != ENOENT) {
            error = std::strerror(errno);
        }
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(file.fd(), &st) != 0) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    char header[kHeaderSize];
    // The order matters: the header must have been read in full and the caller's magic must be 8
    // characters long before memcmp compares 8 bytes of each.
    if (static_cast<std::uint64_t>(st.st_size) < kHeaderSize
        || file.read_at(header, kHeaderSize, 0) != static_cast<std::int64_t>(kHeaderSize)
        || kind.magic.size() != kMagicSize || std::memcmp(header, kind.magic.data(), kMagicSize) != 0) {
        error = "not a Kestrune " + noun;
        return std::nullopt;
    }
    const char* at = header + kMagicSize;
    // The get moves the cursor to offset 12 and the step below skips the reserved field, so the
    // key is read from offset 16.
    if (get<std::uint32_t>(at) != kind.version) {
        error = "unsupported " + noun + " version";
        return std::nullopt;
    }
    at += 4;
    const HashFileKey stored = get_hash_file_key(at);
    const auto sum = get<std::uint64_t>(at);
    // Tested before the length, so that a file left from a dataset with another line count is
    // reported as outdated and not as truncated.
    if (!(stored == key)) {
        error = "the " + noun + " belongs to another version of the file";
        return std::nullopt;
    }
    // Five lines need 56 + 5 * 8 = 96 bytes in all. The header test above ensures that the
    // unsigned subtraction does not wrap.
    if (static_cast<std::uint64_t>(st.st_size) - kHeaderSize != key.line_count * sizeof(std::uint64_t)) {
        error = noun + " is truncated or has trailing data";
        return std::nullopt;
    }
    std::vector<std::uint64_t> values(static_cast<std::size_t>(key.line_count));
    const auto length = static_cast<std::int64_t>(values.size() * sizeof(std::uint64_t));
    // The file can still come up short after its size was taken, so the count of bytes read is
    // compared too.
    if (file.read_at(reinterpret_cast<char*>(values.data()), length, kHeaderSize) != length) {
        error = noun + " is truncated";
        return std::nullopt;
    }
    if (cache_checksum(bytes_of(values)) != sum) {
        error = noun + " checksum mismatch";
        return std::nullopt;
    }
    return values;
}

}  // namespace kestrune
