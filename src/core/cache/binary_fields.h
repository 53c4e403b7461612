#pragma once

// Fixed-width fields of the disk cache's binary headers, in the machine's byte order
// (the cache files are little-endian and read only where they were written), and the
// reading of a per-line cache file's header.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace kestrune {

class InputFile;

// Reads the first `size` bytes of `file` (opened from a cache file; not open when the
// open failed) into `header`, checked to begin with the eight bytes of `magic` and the
// format `version`; `file_size` is the whole file's. False with the reason in `error`,
// which stays empty when the file is simply absent. `what` names the kind of file.
bool read_cache_file_header(const InputFile& file, char* header, std::size_t size, const char* magic,
                            std::uint32_t version, const char* what, std::uint64_t& file_size, std::string& error);

// Writes `header` and then `payload` to `path` through a temporary file. False with the
// reason in `error`.
bool write_cache_file(const std::string& path, std::string_view header, std::string_view payload, std::string& error);

}  // namespace kestrune

namespace kestrune::binary_fields {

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

// Starts a cache file header with the eight bytes of `magic` and the format version;
// the position after them.
inline char* start_header(char* header, const char* magic, std::uint32_t version)
{
    std::memcpy(header, magic, 8);
    char* at = header + 8;
    put<std::uint32_t>(at, version);
    return at;
}

}  // namespace kestrune::binary_fields
