#pragma once

// The conversation hashes of a dataset (one per line, as the duplicate check takes
// them), kept in a file beside its index cache (magic "KSTRHASH", see
// per_line_values_file.h). They are read only when a line is checked again for
// duplicates, so opening a cached file does not pay for them.

#include "cache/per_line_values_file.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrune {

// Writes `hashes` (one per line of the key) through a temporary file. False with the
// reason in `error`.
bool write_hash_cache_file(const std::string& path, const std::vector<std::uint64_t>& hashes,
                           const HashFileKey& key, std::string& error);

// The hashes when the file is whole and was written for `key`; nothing otherwise, with
// the reason in `error` (empty when the file is simply absent).
std::optional<std::vector<std::uint64_t>> read_hash_cache_file(const std::string& path, const HashFileKey& key,
                                                               std::string& error);

}  // namespace kestrune
