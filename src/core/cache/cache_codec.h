#pragma once

// The byte encoding of disk cache files. Private to the application and versioned: a
// file starts with a magic tag and a format version, followed by the length and a
// checksum of its payload; anything else fails decoding.

#include "cache/cache_value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune {

// 2: line entries of twelve bytes; the line index stored apart from the record.
// 3: a failure set may be a bit string (a string value) where that is smaller.
// 4: the lines' conversation hashes kept in a file beside the cache (caches of 3 have
//    none, so a saved line could not be checked for duplicates without a pass).
// 5: the chat-format check judges every line by the roles of the file's first line, and
//    reads content strings as the chat view does (caches of 4 hold verdicts made
//    otherwise).
inline constexpr std::uint32_t CACHE_FORMAT_VERSION = 5;

std::string encode_cache_value(const CacheValue& value);

// The decoded value, or nothing with the reason in `error`.
std::optional<CacheValue> decode_cache_value(std::string_view bytes, std::string* error = nullptr);

}  // namespace kestrune
