/*
 * Keeps one 32-bit sort key per dataset line, tied both to a version of the dataset and to the
 * signature of the source the keys came from. The header holds only a checksum of the signature,
 * so the reader sums the caller's signature and compares the two numbers. The key functions are
 * those of the hash file; the kind of the keys sits in front of that key. Keys are handed out only
 * after kind, length and checksum have passed.
 */
#include "cache/sort_key_cache_file.h"

#include "cache/binary_fields.h"
#include "cache/checksum.h"
#include "lines/input_file.h"

#include <bit>
#include <cstring>
#include <string_view>

namespace kestrune {

namespace {

using binary_fields::get;
using binary_fields::put;

constexpr char kMagic[8] = {'K', 'S', 'T', 'R', 'S', 'O', 'R', 'T'};
constexpr std::uint32_t kVersion = 1;
// 64 bytes: 8 magic, 4 version, 4 kind, 32 for the dataset key, and 8 each for the signature and
// key checksums.
constexpr std::size_t kHeaderSize = 8 + 4 + 4 + 8 + 8 + 8 + 8 + 8 + 8;

static_assert(std::endian::native == std::endian::little, "the keys are stored as their memory image");

std::string_view bytes_of(const std::vector<std::uint32_t>& keys)
{
    return {reinterpret_cast<const char*>(keys.data()), keys.size() * sizeof(std::uint32_t)};
}

}  // namespace

std::uint64_t sort_signature_checksum(const std::string& signature)
{
    return cache_checksum(signature);
}

bool write_sort_key_cache_file(const std::string& path, const SortKeys& keys, const HashFileKey& key,
                               const std::string& signature, std::string& error)
{
    // The number of keys is not stored apart from the line count, so the two must agree for the
    // reader to find the end of the file.
    if (keys.keys.size() != key.line_count) {
        error = "the sort keys do not match the line index";
        return false;
    }
    char header[kHeaderSize];
    char* at = binary_fields::start_header(header, kMagic, kVersion);
    put<std::uint32_t>(at, static_cast<std::uint32_t>(keys.kind));
    put_hash_file_key(at, key);
    put<std::uint64_t>(at, sort_signature_checksum(signature));
    put<std::uint64_t>(at, cache_checksum(bytes_of(keys.keys)));
    return write_cache_file(path, std::string_view(header, kHeaderSize), bytes_of(keys.keys), error);
}

std::optional<SortKeys> read_sort_key_cache_file(const std::string& path, const HashFileKey& key,
                                                 const std::string& signature, std::string& error)
{
    const InputFile file(path);
    char header[kHeaderSize];
    std::uint64_t file_size = 0;
    if (!read_cache_file_header(file, header, kHeaderSize, kMagic, kVersion, "sort key", file_size, error)) {
        return std::nullopt;
    }
    // Starts at offset 12, just after magic and version, because the kind stands there.
    const char* at = header + sizeof kMagic + 4;
    const auto kind = get<std::uint32_t>(at);
    const HashFileKey stored = get_hash_file_key(at);
    const auto signature_sum = get<std::uint64_t>(at);
    const auto sum = get<std::uint64_t>(at);
    if (!(stored == key) || signature_sum != sort_signature_checksum(signature)) {
        // Keys of another version of the file, or of other settings: simply not usable.
        return std::nullopt;
    }
    // The kind is checked while it is still a plain number, before the cast to the enum. Text
    // counts as the highest value, so a kind placed after it needs this limit raised. The length
    // must fit as well: three lines take 64 + 3 * 4 = 76 bytes.
    if (kind > static_cast<std::uint32_t>(SortKeyKind::Text)
        || file_size - kHeaderSize != key.line_count * sizeof(std::uint32_t)) {
        error = "sort key file is damaged or truncated";
        return std::nullopt;
    }
    SortKeys keys;
    keys.kind = static_cast<SortKeyKind>(kind);
    // The writer does not store this flag; it is set here to tell keys that were read from keys
    // that were computed.
    keys.from_disk = true;
    keys.keys.resize(static_cast<std::size_t>(key.line_count));
    const auto length = static_cast<std::int64_t>(keys.keys.size() * sizeof(std::uint32_t));
    // The checksum is taken only when the read filled the whole vector, as the right side is
    // skipped after a short read.
    if (file.read_at(reinterpret_cast<char*>(keys.keys.data()), length, kHeaderSize) != length
        || cache_checksum(bytes_of(keys.keys)) != sum) {
        error = "sort key file is damaged or truncated";
        return std::nullopt;
    }
    return keys;
}

}  // namespace kestrune
