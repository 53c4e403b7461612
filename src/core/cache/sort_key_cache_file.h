#pragma once

// The sort keys of one table column of a dataset (see sorting/sort_keys.h), kept in a
// file beside its index cache, so that sorting by that column again, also after the
// dataset is opened again, reads them instead of reading every line.
//
// Layout (little-endian): magic "KSTRSORT" | format version (u32) | key kind (u32)
// | the HashFileKey of the dataset version (line count, index checksum, size, mtime)
// | checksum of the source's signature (u64) | checksum of the keys (u64) | the keys,
// one u32 per line. Keys whose dataset version or signature differ are not used.

#include "cache/hash_cache_file.h"
#include "sorting/sort_keys.h"

#include <optional>
#include <string>

namespace kestrune {

// The checksum that names a source's signature in the file (and in its name).
std::uint64_t sort_signature_checksum(const std::string& signature);

bool write_sort_key_cache_file(const std::string& path, const SortKeys& keys, const HashFileKey& key,
                               const std::string& signature, std::string& error);

// The keys when the file is whole and was written for `key` and `signature`; nothing
// otherwise, with the reason in `error` (empty when the file is simply absent).
std::optional<SortKeys> read_sort_key_cache_file(const std::string& path, const HashFileKey& key,
                                                 const std::string& signature, std::string& error);

}  // namespace kestrune
