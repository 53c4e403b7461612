/*
 * Checks the header of a cache file on reading, and writes header and payload through one atomic
 * writer, reporting failures as text in error.
 */
#include "cache/binary_fields.h"

#include "lines/input_file.h"
#include "writing/atomic_file_writer.h"

#include <cerrno>

#include <sys/stat.h>

namespace kestrune {

bool read_cache_file_header(const InputFile& file, char* header, std::size_t size, const char* magic,
                            std::uint32_t version, const char* what, std::uint64_t& file_size, std::string& error)
{
    error.clear();
    if (!file.is_open()) {
        // errno must still be the one left by the failed open, so no other system call may come
        // between. A missing file returns false with an empty error.
        if (errno != ENOENT) {
            error = std::strerror(errno);
        }
        return false;
    }
    struct stat st {};
    if (::fstat(file.fd(), &st) != 0) {
        error = std::strerror(errno);
        return false;
    }
    file_size = static_cast<std::uint64_t>(st.st_size);
    const auto wanted = static_cast<std::int64_t>(size);
    if (file_size < size || file.read_at(header, wanted, 0) != wanted || std::memcmp(header, magic, 8) != 0) {
        error = std::string("not a Kestrune ") + what + " file";
        return false;
    }
    std::uint32_t stored = 0;
    // The version follows the eight magic bytes, so size must be at least 12.
    std::memcpy(&stored, header + 8, sizeof stored);
    if (stored != version) {
        error = std::string("unsupported ") + what + " file version";
        return false;
    }
    return true;
}

bool write_cache_file(const std::string& path, std::string_view header, std::string_view payload, std::string& error)
{
    AtomicFileWriter writer(path, AtomicFileWriter::Durability::Relaxed);
    // The first failing step ends the chain, so commit runs only after both writes succeeded.
    if (!writer.open() || !writer.write(header) || !writer.write(payload) || !writer.commit()) {
        error = writer.error();
        return false;
    }
    return true;
}

}  // namespace kestrune
