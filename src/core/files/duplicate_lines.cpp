/*
 * Looks for an earlier line that holds the same conversation as a given text, and brings one saved
 * line's hash and "duplicate" failure up to date. The stored hashes pick the candidates, and only
 * those are read from disk by LineFetcher, parsed and compared in full. Hash 0 stands for a line
 * with nothing to compare, such as one that does not parse. recheck_duplicate_line() stores the
 * new hash, then lets find_earlier_duplicate() decide whether the failure is added or removed.
 */
#include "files/duplicate_lines.h"

#include "files/file_cache.h"
#include "files/line_reader.h"
#include "json/json_reader.h"
#include "validation/conversation_hash.h"

#include <algorithm>
#include <cerrno>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

namespace kestrune {

namespace {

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
    explicit LineFetcher(const std::string& filepath) : fd_(::open(filepath.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~LineFetcher()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    LineFetcher(const LineFetcher&) = delete;
    LineFetcher& operator=(const LineFetcher&) = delete;

    // The line's bytes as stored; nothing when they cannot be read.
    std::optional<std::string_view> bytes(const LineEntry& entry)
    {
        // A negative length is turned away before the cast, which would make it a huge size.
        if (fd_ < 0 || entry.length() < 0
            || !read_at(fd_, entry.offset(), static_cast<std::size_t>(entry.length()), buffer_)) {
            return std::nullopt;
        }
        // The view points into buffer_, so the next call to bytes() or parsed() invalidates it.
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

}  // namespace

std::optional<std::int64_t> find_earlier_duplicate(const std::string& filepath, const LineIndex& index,
                                                   const std::vector<std::uint64_t>& hashes,
                                                   std::int64_t line_index, const std::string& line_text)
{
    const std::optional<json::Value> value = json::try_parse(line_text);
    if (!value) {
        return std::nullopt;
    }
    const std::uint64_t hash = conversation_hash(*value);
    if (hash == 0) {
        return std::nullopt;
    }
    LineFetcher fetcher(filepath);
    const auto end = std::min<std::int64_t>(line_index, static_cast<std::int64_t>(std::min(hashes.size(), index.size())));
    for (std::int64_t i = 0; i < end; ++i) {
        if (hashes[static_cast<std::size_t>(i)] != hash) {
            continue;
        }
        const std::optional<json::Value> earlier = fetcher.parsed(index[static_cast<std::size_t>(i)]);
        if (earlier && same_conversation(*earlier, *value)) {
            return i;
        }
    }
    return std::nullopt;
}

void recheck_duplicate_line(FileCache& file_cache, std::int64_t line_index, const std::string& line_text)
{
    static const std::string kId = "duplicate";
    std::vector<std::uint64_t>& hashes = file_cache.message_hashes;
    const LineIndexSnapshot index = file_cache.line_index_snapshot();
    // Hashes and index are matched by position, so differing sizes would tie a hash to the wrong
    // line.
    if (!file_cache.validation_registry.has_validator(kId) || !index || hashes.size() != index->size()
        || line_index < 0 || line_index >= static_cast<std::int64_t>(hashes.size())) {
        return;
    }
    const std::optional<json::Value> value = json::try_parse(line_text);
    // Storing the hash first does not make the line match itself, since the search stops before
    // line_index.
    hashes[static_cast<std::size_t>(line_index)] = value ? conversation_hash(*value) : 0;
    if (find_earlier_duplicate(file_cache.filepath(), *index, hashes, line_index, line_text)) {
        file_cache.validation_registry.add_failure(kId, line_index);
    } else {
        file_cache.validation_registry.remove_failure(kId, line_index);
    }
    file_cache.clear_line_summary_cache(line_index);
}

}  // namespace kestrune
