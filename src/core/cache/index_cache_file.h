#pragma once

// The index cache file of a dataset: the scan's record (paths, validator failures,
// identity) encoded small, and the line index after it as a raw array of fixed-width
// entries that is read back in one call, with no decoding.
//
// Layout (little-endian): magic "KSTRCACH" | format version (u32) | reserved (u32, 0)
// | record size (u64) | line count (u64, all ones when the record holds no index)
// | index checksum (u64) | the record (encode_cache_value) | the line entries.

#include "cache/cache_value.h"

#include <functional>
#include <optional>
#include <string>

namespace kestrune {

// Writes `bundle` (a map; its "file_cache" record may hold the "_line_offsets" index)
// to `path` through a temporary file. False with the reason in `error`.
bool write_index_cache_file(const std::string& path, const CacheValue& bundle, std::string& error);

// What a reader of the index cache file wants checked before the line index is read
// (the record is decoded first); false rejects the file with no further reading.
using IndexCacheCheck = std::function<bool(const CacheValue& bundle)>;

// The bundle, its line index put back in place, or nothing with the reason in `error`
// (empty when the check refused it). Old formats, damaged and truncated files fail.
std::optional<CacheValue> read_index_cache_file(const std::string& path, std::string& error,
                                                const IndexCacheCheck& check = {});

}  // namespace kestrune
