/*
 * Finds, for a single line, an earlier line holding the same conversation, and after a save
 * corrects the duplicate marks the change touches. A lookup parses the given text, hashes it,
 * walks the hash list for equal hashes and reads back only those lines from the file for a full
 * comparison. The hash list lives in the file cache and must match the line index entry for entry,
 * so earlier_duplicate_of and recheck_duplicate_line go through ensure_message_hashes first. A
 * hash of 0 means there is no conversation to look up.
 */
#include "duplicates/duplicate_lines.h"

#include "files/file_cache.h"
#include "lines/line_reader.h"
#include "lines/line_scan.h"
#include "files/platform_utils.h"
#include "json/json_reader.h"
#include "validation/conversation_hash.h"
#include "validation/validators.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

namespace kestrune {

namespace {

// Reads until `length` bytes have arrived, since one pread may return fewer: if 60 of 100 bytes
// come, the next call asks for 40 at offset + 60. End of file counts as a failure just as an error
// does, and leaves `into` cut to the bytes that did arrive.
bool read_at(int fd, std::int64_t offset, std::size_t length, std::string& into)
{
    into.resize(length);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, into.data() + done, length - done,
                                  static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            into.resize(done);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads and parses single lines of the file by their index entries.
class LineFetcher {
public:
    // A failed open is not reported here: fd_ stays negative and each later read returns nothing.
    explicit LineFetcher(const std::string& filepath) : fd_(::open(filepath.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~LineFetcher()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // A copy would close the same descriptor a second time.
    LineFetcher(const LineFetcher&) = delete;
    LineFetcher& operator=(const LineFetcher&) = delete;

    // The line's bytes as stored; nothing when they cannot be read.
    std::optional<std::string_view> bytes(const LineEntry& entry)
    {
        if (fd_ < 0 || entry.length() < 0
            || !read_at(fd_, entry.offset(), static_cast<std::size_t>(entry.length()), buffer_)) {
            return std::nullopt;
        }
        // The view points into buffer_, which the next call overwrites, so it must be used before
        // another line is fetched.
        return std::string_view(buffer_);
    }

    std::optional<json::Value> parsed(const LineEntry& entry)
    {
        const std::optional<std::string_view> line = bytes(entry);
        return line ? json::try_parse(line_text_from_bytes(*line)) : std::nullopt;
    }

private:
    int fd_;
    std::string buffer_;
};

// The first line in [from, to) with `hash` whose conversation equals `value`.
std::optional<std::int64_t> first_equal_in(LineFetcher& fetcher, const LineIndex& index,
                                           const std::vector<std::uint64_t>& hashes, std::int64_t from,
                                           std::int64_t to, std::uint64_t hash, const json::Value& value)
{
    to = std::min<std::int64_t>(to, static_cast<std::int64_t>(std::min(hashes.size(), index.size())));
    for (std::int64_t i = std::max<std::int64_t>(from, 0); i < to; ++i) {
        if (hashes[static_cast<std::size_t>(i)] != hash) {
            continue;
        }
        const std::optional<json::Value> other = fetcher.parsed(index[static_cast<std::size_t>(i)]);
        // A line that cannot be read or parsed counts as no match, and the search goes on.
        if (other && same_conversation(*other, value)) {
            return i;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> find_earlier_duplicate(const std::string& filepath, const LineIndex& index,
                                                   const std::vector<std::uint64_t>& hashes,
                                                   std::int64_t line_index, const std::string& line_text)
{
    const std::optional<json::Value> value = json::try_parse(line_text);
    const std::uint64_t hash = value ? conversation_hash(*value) : 0;
    // This also guards the dereference of `value` below: text that does not parse has hash 0 and
    // ends here.
    if (hash == 0) {
        return std::nullopt;
    }
    LineFetcher fetcher(filepath);
    return first_equal_in(fetcher, index, hashes, 0, line_index, hash, *value);
}

namespace {

const std::string kDuplicateId = "duplicate";

std::uint64_t hash_of(const std::optional<json::Value>& value)
{
    return value ? conversation_hash(*value) : 0;
}

// The hashes a pass over the file makes, when its lines are still those of `index`.
std::shared_ptr<std::vector<std::uint64_t>> hashes_from_file(const std::string& filepath, const LineIndex& index)
{
    LineScanOptions options;
    options.validators = {std::make_shared<DuplicateValidator>()};
    const std::atomic<bool> never{false};
    LineScanResult scan = scan_lines(filepath, options, never);
    // The size tests must come before memcmp, which reads index.size() entries from both arrays. A
    // difference in any entry rejects the hashes, as they could then belong to other lines.
    if (scan.error || scan.missing || scan.cancelled || scan.line_offsets.size() != index.size()
        || scan.message_hashes.size() != index.size()
        || std::memcmp(scan.line_offsets.data(), index.data(), index.size() * sizeof(LineEntry)) != 0) {
        return nullptr;
    }
    return std::make_shared<std::vector<std::uint64_t>>(std::move(scan.message_hashes));
}

void set_duplicate(FileCache& file_cache, std::int64_t line_index, bool duplicate)
{
    if (duplicate) {
        file_cache.validation_registry.add_failure(kDuplicateId, line_index);
    } else {
        file_cache.validation_registry.remove_failure(kDuplicateId, line_index);
    }
    file_cache.clear_line_summary_cache(line_index);
}

}  // namespace

bool ensure_message_hashes(FileCache& file_cache)
{
    const LineIndexSnapshot index = file_cache.line_index_snapshot();
    if (!index) {
        return false;
    }
    if (file_cache.message_hashes && file_cache.message_hashes->size() == index->size()) {
        return true;
    }
    // A pass over a big file takes seconds: one that failed is not made again for the
    // same index (the viewer asks on every key).
    if (file_cache.message_hashes_missing_for.lock() == index) {
        return false;
    }
    if (file_cache.file_metadata.size && file_cache.file_metadata.mtime) {
        const HashFileKey key = hash_file_key(*index, *file_cache.file_metadata.size, *file_cache.file_metadata.mtime);
        if (std::optional<std::vector<std::uint64_t>> stored = load_message_hashes(file_cache.filepath(), key)) {
            file_cache.message_hashes = std::make_shared<std::vector<std::uint64_t>>(std::move(*stored));
            return true;
        }
    }
    file_cache.message_hashes = hashes_from_file(file_cache.data_path(), *index);
    if (!file_cache.message_hashes) {
        file_cache.message_hashes_missing_for = index;
        return false;
    }
    return true;
}

std::optional<std::int64_t> earlier_duplicate_of(FileCache& file_cache, std::int64_t line_index,
                                                 const std::string& line_text)
{
    if (!ensure_message_hashes(file_cache)) {
        return std::nullopt;
    }
    const LineIndexSnapshot index = file_cache.line_index_snapshot();
    return find_earlier_duplicate(file_cache.data_path(), *index, *file_cache.message_hashes, line_index, line_text);
}

void recheck_duplicate_line(FileCache& file_cache, std::int64_t line_index, const std::string& line_text,
                            const std::optional<std::string>& old_text)
{
    const LineIndexSnapshot index = file_cache.line_index_snapshot();
    // ensure_message_hashes stands last because it may have to read the whole file.
    if (!file_cache.validation_registry.has_validator(kDuplicateId) || !index || line_index < 0
        || line_index >= static_cast<std::int64_t>(index->size()) || !ensure_message_hashes(file_cache)) {
        return;
    }
    // A background cache write may still be reading the hashes: change a copy then.
    std::shared_ptr<std::vector<std::uint64_t>>& shared = file_cache.message_hashes;
    if (shared.use_count() > 1) {
        shared = std::make_shared<std::vector<std::uint64_t>>(*shared);
    }
    // Bound after the possible copy; taken earlier, it would refer to the vector the other holder
    // may be reading.
    std::vector<std::uint64_t>& hashes = *shared;
    const std::optional<json::Value> value = json::try_parse(line_text);
    const std::uint64_t old_hash = hashes[static_cast<std::size_t>(line_index)];
    const std::uint64_t new_hash = hash_of(value);
    // Stored before the searches below, which go by hash: with the new hash in place, this line no
    // longer counts as a holder of the old conversation.
    hashes[static_cast<std::size_t>(line_index)] = new_hash;
    set_duplicate(file_cache, line_index,
                  find_earlier_duplicate(file_cache.data_path(), *index, hashes, line_index, line_text).has_value());
    // An equal hash is taken to mean the same conversation, so the later lines keep their
    // standing.
    if (old_hash == new_hash) {
        return;
    }
    LineFetcher fetcher(file_cache.data_path());
    // The first later line that repeated the old conversation repeated this line or an
    // earlier one: in the first case it now stands first.
    const std::optional<json::Value> old_value = old_text ? json::try_parse(*old_text) : std::nullopt;
    const std::int64_t end = static_cast<std::int64_t>(index->size());
    if (old_hash != 0 && old_value) {
        if (const std::optional<std::int64_t> later =
                first_equal_in(fetcher, *index, hashes, line_index + 1, end, old_hash, *old_value)) {
            set_duplicate(file_cache, *later,
                          first_equal_in(fetcher, *index, hashes, 0, *later, old_hash, *old_value).has_value());
        }
    }
    // The first later line with the new conversation now repeats this line.
    if (new_hash != 0) {
        // A nonzero new hash implies that `value` parsed. Matches beyond this one already had it
        // before them, so their marks stand.
        if (const std::optional<std::int64_t> later =
                first_equal_in(fetcher, *index, hashes, line_index + 1, end, new_hash, *value)) {
            set_duplicate(file_cache, *later, true);
        }
    }
}

}  // namespace kestrune
