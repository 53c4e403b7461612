#include "cache/hash_cache_file.h"

namespace kestrune {

namespace {

// 2: the key's shape before its strings.
constexpr PerLineFileKind kHashFile{"KSTRHASH", 2, "hash file"};

}  // namespace

bool write_hash_cache_file(const std::string& path, const std::vector<std::uint64_t>& hashes,
                           const HashFileKey& key, std::string& error)
{
    return write_per_line_values(path, kHashFile, hashes, key, error);
}

std::optional<std::vector<std::uint64_t>> read_hash_cache_file(const std::string& path, const HashFileKey& key,
                                                               std::string& error)
{
    return read_per_line_values(path, kHashFile, key, error);
}

}  // namespace kestrune
