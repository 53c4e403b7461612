#include "files/duplicate_lines.h"

#include "files/file_cache.h"
#include "files/line_reader.h"
#include "files/line_scan.h"
#include "json/json_reader.h"
#include "validation/conversation_hash.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace kestrune {

namespace {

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

    std::optional<json::Value> parsed(const LineEntry& entry)
    {
        if (fd_ < 0 || entry.length() < 0) {
            return std::nullopt;
        }
        buffer_.resize(static_cast<std::size_t>(entry.length()));
        std::size_t done = 0;
        while (done < buffer_.size()) {
            const ssize_t n = ::pread(fd_, buffer_.data() + done, buffer_.size() - done,
                                      static_cast<off_t>(entry.offset() + static_cast<std::int64_t>(done)));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return std::nullopt;
            }
            done += static_cast<std::size_t>(n);
        }
        return json::try_parse(line_text_from_bytes(buffer_));
    }

private:
    int fd_;
    std::string buffer_;
};

}  // namespace

void mark_duplicate_lines(const std::string& filepath, LineScanResult& out, std::size_t slot)
{
    const std::vector<std::uint64_t>& hashes = out.message_hashes;
    const std::size_t lines = std::min(hashes.size(), out.line_offsets.size());
    std::vector<std::pair<std::uint64_t, std::int64_t>> order;
    for (std::size_t i = 0; i < lines; ++i) {
        if (hashes[i] != 0) {
            order.emplace_back(hashes[i], static_cast<std::int64_t>(i));
        }
    }
    std::sort(order.begin(), order.end());

    LineFetcher fetcher(filepath);
    std::vector<std::int64_t> failing;
    for (std::size_t start = 0; start < order.size();) {
        std::size_t end = start + 1;
        while (end < order.size() && order[end].first == order[start].first) {
            ++end;
        }
        if (end - start > 1) {
            // The distinct conversations of the group met so far, by their first line.
            std::vector<std::pair<std::int64_t, json::Value>> distinct;
            for (std::size_t k = start; k < end; ++k) {
                const std::int64_t line = order[k].second;
                std::optional<json::Value> value = fetcher.parsed(out.line_offsets[static_cast<std::size_t>(line)]);
                if (!value) {
                    continue;
                }
                const auto same = std::find_if(distinct.begin(), distinct.end(), [&](const auto& d) {
                    return same_conversation(d.second, *value);
                });
                if (same != distinct.end()) {
                    out.duplicates.emplace_back(line, same->first);
                    failing.push_back(line);
                } else {
                    distinct.emplace_back(line, std::move(*value));
                }
            }
        }
        start = end;
    }
    std::sort(failing.begin(), failing.end());
    std::sort(out.duplicates.begin(), out.duplicates.end());
    if (slot < out.failures.size()) {
        out.failures[slot] = std::move(failing);
    }
}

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
    if (!file_cache.validation_registry.has_validator(kId) || !index || hashes.size() != index->size()
        || line_index < 0 || line_index >= static_cast<std::int64_t>(hashes.size())) {
        return;
    }
    const std::optional<json::Value> value = json::try_parse(line_text);
    hashes[static_cast<std::size_t>(line_index)] = value ? conversation_hash(*value) : 0;
    if (find_earlier_duplicate(file_cache.filepath(), *index, hashes, line_index, line_text)) {
        file_cache.validation_registry.add_failure(kId, line_index);
    } else {
        file_cache.validation_registry.remove_failure(kId, line_index);
    }
    file_cache.clear_line_summary_cache(line_index);
}

}  // namespace kestrune
