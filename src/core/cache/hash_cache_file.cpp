#include "cache/hash_cache_file.h"

#include "writing/atomic_file_writer.h"
#include "cache/checksum.h"
#include "lines/input_file.h"

#include <bit>
#include <cerrno>
#include <cstring>
#include <string_view>

#include <sys/stat.h>

namespace kestrune {

namespace {

constexpr char kMagic[8] = {'K', 'S', 'T', 'R', 'H', 'A', 'S', 'H'};
constexpr std::uint32_t kVersion = 2;  // 2: the key's shape before its strings
constexpr std::size_t kHeaderSize = 8 + 4 + 4 + 8 + 8 + 8 + 8 + 8;

static_assert(std::endian::native == std::endian::little, "the hashes are stored as their memory image");

template <typename T>
void put(char*& at, T value)
{
    std::memcpy(at, &value, sizeof value);
    at += sizeof value;
}

template <typename T>
T get(const char*& at)
{
    T value;
    std::memcpy(&value, at, sizeof value);
    at += sizeof value;
    return value;
}

std::string_view bytes_of(const std::vector<std::uint64_t>& hashes)
{
    return {reinterpret_cast<const char*>(hashes.data()), hashes.size() * sizeof(std::uint64_t)};
}

}  // namespace

HashFileKey hash_file_key(const LineIndex& lines, std::int64_t file_size, double file_mtime)
{
    const std::string_view entries(reinterpret_cast<const char*>(lines.data()), lines.size() * sizeof(LineEntry));
    return HashFileKey{lines.size(), cache_checksum(entries), file_size, file_mtime};
}

bool write_hash_cache_file(const std::string& path, const std::vector<std::uint64_t>& hashes,
                           const HashFileKey& key, std::string& error)
{
    if (hashes.size() != key.line_count) {
        error = "the hashes do not match the line index";
        return false;
    }
    char header[kHeaderSize];
    char* at = header;
    std::memcpy(at, kMagic, sizeof kMagic);
    at += sizeof kMagic;
    put<std::uint32_t>(at, kVersion);
    put<std::uint32_t>(at, 0);
    put<std::uint64_t>(at, key.line_count);
    put<std::uint64_t>(at, key.index_checksum);
    put<std::int64_t>(at, key.file_size);
    put<double>(at, key.file_mtime);
    put<std::uint64_t>(at, cache_checksum(bytes_of(hashes)));

    AtomicFileWriter writer(path, AtomicFileWriter::Durability::Relaxed);
    if (!writer.open() || !writer.write(std::string_view(header, kHeaderSize)) || !writer.write(bytes_of(hashes))
        || !writer.commit()) {
        error = writer.error();
        return false;
    }
    return true;
}

std::optional<std::vector<std::uint64_t>> read_hash_cache_file(const std::string& path, const HashFileKey& key,
                                                               std::string& error)
{
    error.clear();
    const InputFile file(path);
    if (!file.is_open()) {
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
    if (static_cast<std::uint64_t>(st.st_size) < kHeaderSize
        || file.read_at(header, kHeaderSize, 0) != static_cast<std::int64_t>(kHeaderSize)
        || std::memcmp(header, kMagic, sizeof kMagic) != 0) {
        error = "not a Kestrune hash file";
        return std::nullopt;
    }
    const char* at = header + sizeof kMagic;
    if (get<std::uint32_t>(at) != kVersion) {
        error = "unsupported hash file version";
        return std::nullopt;
    }
    at += 4;
    HashFileKey stored;
    stored.line_count = get<std::uint64_t>(at);
    stored.index_checksum = get<std::uint64_t>(at);
    stored.file_size = get<std::int64_t>(at);
    stored.file_mtime = get<double>(at);
    const auto sum = get<std::uint64_t>(at);
    if (!(stored == key)) {
        error = "the hash file belongs to another version of the file";
        return std::nullopt;
    }
    if (static_cast<std::uint64_t>(st.st_size) - kHeaderSize != key.line_count * sizeof(std::uint64_t)) {
        error = "hash file is truncated or has trailing data";
        return std::nullopt;
    }
    std::vector<std::uint64_t> hashes(static_cast<std::size_t>(key.line_count));
    const auto length = static_cast<std::int64_t>(hashes.size() * sizeof(std::uint64_t));
    if (file.read_at(reinterpret_cast<char*>(hashes.data()), length, kHeaderSize) != length) {
        error = "hash file is truncated";
        return std::nullopt;
    }
    if (cache_checksum(bytes_of(hashes)) != sum) {
        error = "hash file checksum mismatch";
        return std::nullopt;
    }
    return hashes;
}

}  // namespace kestrune
