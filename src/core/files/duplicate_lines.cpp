#include "files/duplicate_lines.h"

#include "files/file_cache.h"
#include "files/line_reader.h"
#include "files/line_scan.h"
#include "json/json_reader.h"
#include "validation/conversation_hash.h"

#include <algorithm>
#include <cerrno>
#include <functional>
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

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // The line's bytes as stored; nothing when they cannot be read.
    std::optional<std::string_view> bytes(const LineEntry& entry)
    {
        if (fd_ < 0 || entry.length() < 0
            || !read_at(fd_, entry.offset(), static_cast<std::size_t>(entry.length()), buffer_)) {
            return std::nullopt;
        }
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

// Lines asked for in file order, served from large sequential reads.
class SequentialLines {
public:
    explicit SequentialLines(int fd) : fd_(fd) {}

    std::optional<std::string_view> bytes(const LineEntry& entry)
    {
        const std::int64_t offset = entry.offset();
        const std::int64_t length = entry.length();
        if (length < 0) {
            return std::nullopt;
        }
        if (offset < start_ || offset + length > start_ + static_cast<std::int64_t>(chunk_.size())) {
            // A short read at the end of the file is fine as long as the line is in it.
            read_at(fd_, offset, std::max<std::size_t>(kChunk, static_cast<std::size_t>(length)), chunk_);
            start_ = offset;
            if (static_cast<std::int64_t>(chunk_.size()) < length) {
                return std::nullopt;
            }
        }
        return std::string_view(chunk_).substr(static_cast<std::size_t>(offset - start_),
                                               static_cast<std::size_t>(length));
    }

private:
    static constexpr std::size_t kChunk = 8u << 20;
    int fd_;
    std::int64_t start_ = 0;
    std::string chunk_;
};

// Bytes of lines kept in memory for comparison; lines beyond it are read again when needed.
constexpr std::size_t kKeptBytesBudget = 64u << 20;
constexpr std::uint32_t kNone = 0xFFFFFFFFu;
constexpr std::uint64_t kNotKept = ~std::uint64_t{0};

// A line met under a repeated hash: the first line of a distinct conversation, or a later
// line with other bytes found to hold the same conversation as one (an alias, kept so
// that further copies of those bytes are settled without parsing). Chained per hash.
struct Representative {
    std::int64_t line;
    std::int64_t first_line;  // the first line of its conversation (its own line unless an alias)
    std::uint64_t kept_at;    // offset of its bytes in the kept text, or kNotKept
    std::uint64_t bytes_hash; // of its bytes, so that only likely equals are read and compared
    std::uint32_t next;       // next entry of the same hash, or kNone
    // Whether the line counts as the same conversation as itself (a line with no message
    // objects never does), so that equal bytes settle a match: -1 not known yet.
    std::int8_t self_same;
};

// Open addressing over the hashes that occur on more than one line (the hashes are
// already well mixed, so their low bits serve as the slot); each slot holds the head of
// the hash's chain of representatives.
class RepeatedHashes {
public:
    RepeatedHashes(const std::vector<std::uint64_t>& hashes, std::size_t lines)
    {
        std::vector<std::uint64_t> sorted(hashes.begin(), hashes.begin() + static_cast<std::ptrdiff_t>(lines));
        std::sort(sorted.begin(), sorted.end());
        const auto first_repeat = [&](std::size_t i) {
            return sorted[i] != 0 && sorted[i] == sorted[i - 1] && (i < 2 || sorted[i - 2] != sorted[i]);
        };
        std::size_t repeated = 0;
        for (std::size_t i = 1; i < sorted.size(); ++i) {
            repeated += first_repeat(i) ? 1 : 0;
        }
        if (repeated == 0) {
            return;
        }
        std::size_t capacity = 16;
        while (capacity < repeated * 2) {
            capacity *= 2;
        }
        mask_ = capacity - 1;
        keys_.assign(capacity, 0);
        heads_.assign(capacity, kNone);
        for (std::size_t i = 1; i < sorted.size(); ++i) {
            if (first_repeat(i)) {
                std::size_t slot = sorted[i] & mask_;
                while (keys_[slot] != 0) {
                    slot = (slot + 1) & mask_;
                }
                keys_[slot] = sorted[i];
            }
        }
    }

    bool empty() const { return keys_.empty(); }

    // The chain head of a repeated hash, or null for a hash met once (or 0, no hash).
    std::uint32_t* head(std::uint64_t hash)
    {
        if (keys_.empty() || hash == 0) {
            return nullptr;
        }
        for (std::size_t slot = hash & mask_;; slot = (slot + 1) & mask_) {
            if (keys_[slot] == hash) {
                return &heads_[slot];
            }
            if (keys_[slot] == 0) {
                return nullptr;
            }
        }
    }

private:
    std::vector<std::uint64_t> keys_;
    std::vector<std::uint32_t> heads_;
    std::size_t mask_ = 0;
};

}  // namespace

// Lines are visited in file order, so the first line of a conversation is the one the
// others are reported against, and the file is read front to back once. Equal bytes
// settle a match without parsing; lines that differ in bytes (ids, metadata, spacing)
// are parsed and compared as conversations.
void mark_duplicate_lines(const std::string& filepath, LineScanResult& out, std::size_t slot)
{
    const std::vector<std::uint64_t>& hashes = out.message_hashes;
    const std::size_t lines = std::min(hashes.size(), out.line_offsets.size());
    RepeatedHashes repeated(hashes, lines);

    std::vector<std::int64_t> failing;
    LineFetcher fetcher(filepath);
    if (!repeated.empty() && fetcher.ok()) {
        LineFetcher earlier_lines(filepath);
        SequentialLines sequential(fetcher.fd());
        std::vector<Representative> reps;
        std::string kept;
        // The bytes of an entry; nothing when it was not kept and cannot be read again.
        const auto entry_bytes = [&](const Representative& rep) -> std::optional<std::string_view> {
            const LineEntry& entry = out.line_offsets[static_cast<std::size_t>(rep.line)];
            if (rep.kept_at != kNotKept) {
                return std::string_view(kept).substr(rep.kept_at, static_cast<std::size_t>(entry.length()));
            }
            return earlier_lines.bytes(entry);
        };
        const auto parsed = [](std::string_view line_bytes) { return json::try_parse(line_text_from_bytes(line_bytes)); };
        const auto add_entry = [&](std::uint32_t* head, std::int64_t line, std::int64_t first_line,
                                   std::string_view line_bytes, std::uint64_t bytes_hash, std::int8_t self_same) {
            std::uint64_t kept_at = kNotKept;
            if (kept.size() + line_bytes.size() <= kKeptBytesBudget) {
                kept_at = kept.size();
                kept.append(line_bytes);
            } else if (line != first_line) {
                return;  // an alias only pays while its bytes can be kept
            }
            if (reps.size() < kNone) {
                reps.push_back(Representative{line, first_line, kept_at, bytes_hash, *head, self_same});
                *head = static_cast<std::uint32_t>(reps.size() - 1);
            }
        };
        for (std::size_t i = 0; i < lines; ++i) {
            std::uint32_t* head = repeated.head(hashes[i]);
            if (head == nullptr) {
                continue;
            }
            const std::optional<std::string_view> bytes = sequential.bytes(out.line_offsets[i]);
            if (!bytes) {
                continue;
            }
            const auto line = static_cast<std::int64_t>(i);
            const std::uint64_t bytes_hash = std::hash<std::string_view>{}(*bytes);
            std::int64_t first_line = -1;
            for (std::uint32_t r = *head; r != kNone && first_line < 0; r = reps[r].next) {
                Representative& rep = reps[r];
                if (rep.bytes_hash != bytes_hash || entry_bytes(rep) != bytes) {
                    continue;
                }
                if (rep.self_same < 0) {
                    const std::optional<json::Value> value = parsed(*bytes);
                    rep.self_same = value && same_conversation(*value, *value) ? 1 : 0;
                }
                if (rep.self_same == 1) {
                    first_line = rep.first_line;
                }
            }
            bool new_bytes = first_line < 0;
            if (first_line < 0 && *head != kNone) {
                // Other bytes: compared as conversations with every first line of this hash,
                // the earliest match reported.
                const std::optional<json::Value> value = parsed(*bytes);
                if (!value) {
                    continue;
                }
                for (std::uint32_t r = *head; r != kNone; r = reps[r].next) {
                    const Representative& rep = reps[r];
                    if (rep.line != rep.first_line || (first_line >= 0 && rep.line > first_line)) {
                        continue;
                    }
                    const std::optional<std::string_view> rep_bytes = entry_bytes(rep);
                    const std::optional<json::Value> first = rep_bytes ? parsed(*rep_bytes) : std::nullopt;
                    if (first && same_conversation(*first, *value)) {
                        first_line = rep.line;
                    }
                }
            }
            if (first_line >= 0) {
                out.duplicates.emplace_back(line, first_line);
                failing.push_back(line);
                if (new_bytes) {
                    // Matching a first line makes this line the same conversation as itself.
                    add_entry(head, line, first_line, *bytes, bytes_hash, 1);
                }
            } else {
                add_entry(head, line, line, *bytes, bytes_hash, -1);
            }
        }
    }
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
