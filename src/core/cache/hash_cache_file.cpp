/*
 * Stores one 64-bit hash per dataset line behind a 56-byte header, and gives the hashes back only
 * to a caller whose key equals the stored one. The writer fills the header through a cursor that
 * moves on with each put, and the reader takes the fields in the same order, so the two must
 * change together. Reading goes from header to key, file size, hashes and checksum, and a step
 * that fails returns nothing.
 */
#include "cache/hash_cache_file.h"

#include "cache/binary_fields.h"
#include "cache/checksum.h"
#include "lines/input_file.h"

#include <bit>
#include <cstring>
#include <string_view>

namespace kestrune {

namespace {

constexpr char kMagic[8] = {'K', 'S', 'T', 'R', 'H', 'A', 'S', 'H'};
constexpr std::uint32_t kVersion = 2;  // 2: the key's shape before its strings
// Adds up to 56 bytes: 8 magic, 4 version, 4 reserved, 32 for the key and 8 for the checksum. A
// new header field must be counted here too, or the puts run past the array.
constexpr std::size_t kHeaderSize = 8 + 4 + 4 + 8 + 8 + 8 + 8 + 8;

static_assert(std::endian::native == std::endian::little, "the hashes are stored as their memory image");

using binary_fields::get;
using binary_fields::put;

std::string_view bytes_of(const std::vector<std::uint64_t>& hashes)
{
    return {reinterpret_cast<const char*>(hashes.data()), hashes.size() * sizeof(std::uint64_t)};
}

}  // namespace

HashFileKey hash_file_key(const LineIndex& lines, std::int64_t file_size, double file_mtime)
{
    // The entries are summed as raw memory, so a change to the layout of LineEntry changes the
    // bytes that the key stands for.
    const std::string_view entries(reinterpret_cast<const char*>(lines.data()), lines.size() * sizeof(LineEntry));
    return HashFileKey{lines.size(), cache_checksum(entries), file_size, file_mtime};
}

void put_hash_file_key(char*& at, const HashFileKey& key)
{
    put<std::uint64_t>(at, key.line_count);
    put<std::uint64_t>(at, key.index_checksum);
    put<std::int64_t>(at, key.file_size);
    put<double>(at, key.file_mtime);
}

HashFileKey get_hash_file_key(const char*& at)
{
    HashFileKey key;
    key.line_count = get<std::uint64_t>(at);
    key.index_checksum = get<std::uint64_t>(at);
    key.file_size = get<std::int64_t>(at);
    key.file_mtime = get<double>(at);
    return key;
}

bool write_hash_cache_file(const std::string& path, const std::vector<std::uint64_t>& hashes,
                           const HashFileKey& key, std::string& error)
{
    // The reader works out the length of the hashes from the key's line count, so a file with a
    // different number of them could not be read back.
    if (hashes.size() != key.line_count) {
        error = "the hashes do not match the line index";
        return false;
    }
    char header[kHeaderSize];
    char* at = binary_fields::start_header(header, kMagic, kVersion);
    put<std::uint32_t>(at, 0);
    put_hash_file_key(at, key);
    put<std::uint64_t>(at, cache_checksum(bytes_of(hashes)));
    return write_cache_file(path, std::string_view(header, kHeaderSize), bytes_of(hashes), error);
}

std::optional<std::vector<std::uint64_t>> read_hash_cache_file(const std::string& path, const HashFileKey& key,
                                                               std::string& error)
{
    const InputFile file(path);
    char header[kHeaderSize];
    std::uint64_t file_size = 0;
    if (!read_cache_file_header(file, header, kHeaderSize, kMagic, kVersion, "hash", file_size, error)) {
        return std::nullopt;
    }
    const char* at = header + sizeof kMagic + 4;
    // Skips the reserved field, which leaves the cursor at offset 16, where the key begins.
    at += 4;
    const HashFileKey stored = get_hash_file_key(at);
    const auto sum = get<std::uint64_t>(at);
    if (!(stored == key)) {
        error = "the hash file belongs to another version of the file";
        return std::nullopt;
    }
    // Three lines need 56 + 3 * 8 = 80 bytes in all, so 79 or 81 are refused. The subtraction is
    // unsigned and counts on a file at least as long as the header.
    if (file_size - kHeaderSize != key.line_count * sizeof(std::uint64_t)) {
        error = "hash file is truncated or has trailing data";
        return std::nullopt;
    }
    std::vector<std::uint64_t> hashes(static_cast<std::size_t>(key.line_count));
    const auto length = static_cast<std::int64_t>(hashes.size() * sizeof(std::uint64_t));
    if (file.read_at(reinterpret_cast<char*>(hashes.data()), length, kHeaderSize) != length) {
        error = "hash file is truncated";
        return std::nullopt;
    }
    // Changed bytes in a file of the right length pass the size test and are caught here.
    if (cache_checksum(bytes_of(hashes)) != sum) {
        error = "hash file checksum mismatch";
        return std::nullopt;
    }
    return hashes;
}

}  // namespace kestrune
