#pragma once

// A file of one 64-bit value per line of a dataset (conversation hashes, token counts),
// kept beside its index cache and tied to one version of the dataset by a key.
//
// Layout (little-endian): magic (8 bytes) | format version (u32) | reserved (u32, 0)
// | line count (u64) | checksum of the line index they belong to (u64) | the dataset's
// size (i64) and modification time (f64) | checksum of the values (u64) | the values.

#include "lines/line_index.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

// What ties a file of per-line values to one version of a dataset: values whose key
// differs from the open file's are not used.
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

// Which kind of file: its magic (eight characters) and format version.
struct PerLineFileKind {
    std::string_view magic;
    std::uint32_t version = 1;
    // How the file is named in messages ("hash file").
    std::string_view noun;
};

// Writes `values` (one per line of the key) through a temporary file. False with the
// reason in `error`.
bool write_per_line_values(const std::string& path, const PerLineFileKind& kind, const std::vector<std::uint64_t>& values,
                           const HashFileKey& key, std::string& error);

// The values when the file is whole, of this kind and written for `key`; nothing
// otherwise, with the reason in `error` (empty when the file is simply absent).
std::optional<std::vector<std::uint64_t>> read_per_line_values(const std::string& path, const PerLineFileKind& kind,
                                                               const HashFileKey& key, std::string& error);

}  // namespace kestrune
