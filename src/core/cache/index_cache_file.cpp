/*
 * Splits a bundle into a small encoded record and a raw array of line entries, and joins them
 * again on reading. The writer takes the index out of the record and leaves an absent value in its
 * slot; the reader needs that marker to know where the index goes. Reading runs from cheap to
 * costly: header, sizes, record, the caller's check, and the entries last, so a refused bundle
 * costs no index read. The fixed header offsets are shared by both functions and must stay equal
 * in them.
 */
#include "cache/index_cache_file.h"

#include "writing/atomic_file_writer.h"
#include "cache/cache_codec.h"
#include "cache/checksum.h"
#include "lines/input_file.h"
#include "lines/line_index.h"
#include "memory/huge_pages.h"

#include <bit>
#include <cstdint>
#include <cerrno>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune {

namespace {

constexpr char kMagic[8] = {'K', 'S', 'T', 'R', 'C', 'A', 'C', 'H'};
// 40 bytes: magic at 0, version at 8, reserved at 12, record size at 16, line count at 24 and
// index checksum at 32.
constexpr std::size_t kHeaderSize = 8 + 4 + 4 + 8 + 8 + 8;
// Marks a record without an index. Zero cannot serve, since an index with no lines is stored with
// a count of 0.
constexpr std::uint64_t kNoIndex = std::numeric_limits<std::uint64_t>::max();
constexpr const char* kFileCacheKey = "file_cache";
constexpr const char* kLinesKey = "_line_offsets";

// The put and get helpers copy numbers in the machine's own byte order, so the header fields
// depend on this as well as the entries.
static_assert(std::endian::native == std::endian::little,
              "the line index is stored as the memory image of little-endian entries");

// Copying bytes works at an address of any alignment, which a cast of the char pointer to an
// integer pointer would not allow.
void put_u32(char* at, std::uint32_t v)
{
    std::memcpy(at, &v, 4);
}

void put_u64(char* at, std::uint64_t v)
{
    std::memcpy(at, &v, 8);
}

std::uint32_t get_u32(const char* at)
{
    std::uint32_t v;
    std::memcpy(&v, at, 4);
    return v;
}

std::uint64_t get_u64(const char* at)
{
    std::uint64_t v;
    std::memcpy(&v, at, 8);
    return v;
}

std::string_view entry_bytes(const LineIndex& lines)
{
    return {reinterpret_cast<const char*>(lines.data()), lines.size() * sizeof(LineEntry)};
}

// Reads exactly `size` bytes at `offset`; false on an error or a short file.
bool read_exact(const InputFile& file, char* into, std::size_t size, std::int64_t offset, std::string& error)
{
    // A negative count is a failed read, explained by errno; a short count means that the file
    // ended early, and errno says nothing about that.
    const std::int64_t got = file.read_at(into, static_cast<std::int64_t>(size), offset);
    if (got < 0) {
        error = std::strerror(errno);
        return false;
    }
    if (got < static_cast<std::int64_t>(size)) {
        error = "cache file is truncated";
        return false;
    }
    return true;
}

}  // namespace

bool write_index_cache_file(const std::string& path, const CacheValue& bundle, std::string& error)
{
    // The index leaves the record; the record keeps an absent value at its place.
    CacheValue record = bundle;
    // Stays empty when the bundle is not a map, has no file cache map, or holds no line index
    // there. The file is then written with the record alone.
    LineIndexSnapshot lines;
    if (record.is_map()) {
        if (CacheValue* file_cache = record.as_map().find(kFileCacheKey); file_cache != nullptr && file_cache->is_map()) {
            if (CacheValue* stored = file_cache->as_map().find(kLinesKey); stored != nullptr && stored->is_line_index()) {
                // The snapshot is taken before the slot is overwritten on the next line, so the
                // entries can still be written after the record.
                lines = stored->as_line_index();
                *stored = CacheValue();
            }
        }
    }
    const std::string encoded = encode_cache_value(record);
    char header[kHeaderSize] = {};
    std::memcpy(header, kMagic, sizeof kMagic);
    put_u32(header + 8, CACHE_FORMAT_VERSION);
    put_u32(header + 12, 0);
    put_u64(header + 16, encoded.size());
    put_u64(header + 24, lines ? lines->size() : kNoIndex);
    // Covers the line entries but not the record. Without an index the 0 is a filler: the reader
    // returns before it compares checksums.
    put_u64(header + 32, lines ? cache_checksum(entry_bytes(*lines)) : 0);

    AtomicFileWriter writer(path, AtomicFileWriter::Durability::Relaxed);
    // The first step that fails ends the chain, so commit is reached only when the header, the
    // record and any entries were all written.
    if (!writer.open() || !writer.write(std::string_view(header, kHeaderSize)) || !writer.write(encoded)
        || (lines && !writer.write(entry_bytes(*lines))) || !writer.commit()) {
        error = writer.error();
        return false;
    }
    return true;
}

std::optional<CacheValue> read_index_cache_file(const std::string& path, std::string& error,
                                                const IndexCacheCheck& check)
{
    error.clear();
    const InputFile file(path);
    if (!file.is_open()) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(file.fd(), &st) != 0) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    const auto file_size = static_cast<std::uint64_t>(st.st_size);
    char header[kHeaderSize];
    // The size is tested first and the magic last, so memcmp sees a header that was read in full.
    // The message below replaces the one from read_exact.
    if (file_size < kHeaderSize || !read_exact(file, header, kHeaderSize, 0, error)
        || std::memcmp(header, kMagic, sizeof kMagic) != 0) {
        error = "not a Kestrune cache file";
        return std::nullopt;
    }
    const std::uint32_t version = get_u32(header + 8);
    if (version != CACHE_FORMAT_VERSION) {
        error = "unsupported cache format version " + std::to_string(version);
        return std::nullopt;
    }
    const std::uint64_t record_size = get_u64(header + 16);
    const std::uint64_t line_count = get_u64(header + 24);
    const std::uint64_t index_sum = get_u64(header + 32);
    const std::uint64_t body = file_size - kHeaderSize;
    const bool has_index = line_count != kNoIndex;
    // The division bounds the line count before it is multiplied, so a huge count in a damaged
    // header cannot overflow the product. For example, a 140-byte file has a body of 100; a record
    // of 60 leaves 40 bytes, which the entries must fill exactly, and which are refused as
    // trailing data if there is no index.
    if (record_size > body || (has_index && line_count > (body - record_size) / sizeof(LineEntry))
        || body - record_size != (has_index ? line_count * sizeof(LineEntry) : 0)) {
        error = "cache file is truncated or has trailing data";
        return std::nullopt;
    }

    // The sizes were checked above, so this allocation cannot exceed the length of the file.
    std::string encoded(static_cast<std::size_t>(record_size), '\0');
    if (!read_exact(file, encoded.data(), encoded.size(), kHeaderSize, error)) {
        return std::nullopt;
    }
    std::optional<CacheValue> bundle = decode_cache_value(encoded, &error);
    if (!bundle) {
        return std::nullopt;
    }
    // An empty check is skipped. A refusal clears the error, which lets the caller tell it from a
    // damaged file.
    if (check && !check(*bundle)) {
        error.clear();
        return std::nullopt;
    }
    if (!has_index) {
        return bundle;
    }
    // Both pointers lead into the bundle, so it must not be moved or changed until the slot is
    // filled at the end.
    CacheValue* file_cache = bundle->is_map() ? bundle->as_map().find(kFileCacheKey) : nullptr;
    CacheValue* slot = file_cache != nullptr && file_cache->is_map() ? file_cache->as_map().find(kLinesKey) : nullptr;
    // Only the absent value left by the writer is accepted, so an index never replaces other data.
    if (slot == nullptr || !slot->is_absent()) {
        error = "the cached record has no place for its line index";
        return std::nullopt;
    }
    LineIndex lines;
    // Reserved before the resize, so that the entries are created in the memory set aside here.
    reserve_large(lines, static_cast<std::size_t>(line_count));
    lines.resize(static_cast<std::size_t>(line_count));
    if (!read_exact(file, reinterpret_cast<char*>(lines.data()), lines.size() * sizeof(LineEntry),
                    static_cast<std::int64_t>(kHeaderSize + record_size), error)) {
        return std::nullopt;
    }
    if (cache_checksum(entry_bytes(lines)) != index_sum) {
        error = "line index checksum mismatch";
        return std::nullopt;
    }
    *slot = CacheValue(make_line_index_snapshot(std::move(lines)));
    return bundle;
}

}  // namespace kestrune
