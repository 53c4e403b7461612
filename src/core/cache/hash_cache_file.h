#pragma once

// The conversation hashes of a dataset (one per line, as the duplicate check takes
// them), kept in a file beside its index cache. They are read only when a line is
// checked again for duplicates, so opening a cached file does not pay for them.
//
// Layout (little-endian): magic "KSTRHASH" | format version (u32) | reserved (u32, 0)
// | line count (u64) | checksum of the line index they belong to (u64) | the dataset's
// size (i64) and modification time (f64) | checksum of the hashes (u64) | the hashes.

#include "lines/line_index.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrune {

// What ties a hash file to one version of a dataset: hashes whose key differs from
// the open file's are not used.
struct HashFileKey {
    std::uint64_t line_count = 0;
    std::uint64_t index_checksum = 0;
    std::int64_t file_size = -1;
    double file_mtime = 0.0;
    friend bool operator==(const HashFileKey&, const HashFileKey&) = default;
};

HashFileKey hash_file_key(const LineIndex& lines, std::int64_t file_size, double file_mtime);

// The key in a cache file's header: its four fields, 32 bytes, in their order above.
void put_hash_file_key(char*& at, const HashFileKey& key);
HashFileKey get_hash_file_key(const char*& at);

// Writes `hashes` (one per line of the key) through a temporary file. False with the
// reason in `error`.
bool write_hash_cache_file(const std::string& path, const std::vector<std::uint64_t>& hashes,
                           const HashFileKey& key, std::string& error);

// The hashes when the file is whole and was written for `key`; nothing otherwise, with
// the reason in `error` (empty when the file is simply absent).
std::optional<std::vector<std::uint64_t>> read_hash_cache_file(const std::string& path, const HashFileKey& key,
                                                               std::string& error);

}  // namespace kestrune
