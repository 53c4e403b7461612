#pragma once

// What the commands for sharded datasets share (see cli_shards.cpp).

#include <cstdint>
#include <string>
#include <vector>

namespace kestrune::cli {

// Writes the conversation hashes in the form `kestrune-cli hashes` documents: eight
// bytes a line, least significant first, no header. `path` "-" is stdout. Throws a
// UsageError when the file cannot be written.
void write_hash_file(const std::string& path, const std::vector<std::uint64_t>& hashes);

}  // namespace kestrune::cli
