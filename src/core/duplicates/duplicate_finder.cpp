#include "duplicates/duplicate_finder.h"

#include "lines/line_reader.h"
#include "lines/line_scan_fast.h"
#include "json/json_reader.h"
#include "json/json_value.h"
#include "json/utf8.h"
#include "memory/huge_pages.h"
#include "validation/conversation_hash.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

namespace kestrune {

namespace {

constexpr int kTagShift = 40;
constexpr std::uint64_t kPayloadMask = (std::uint64_t(1) << 39) - 1;
constexpr std::size_t kRecordHeader = 20;
constexpr std::size_t kMinSlots = std::size_t(1) << 16;
// Most conversations the table is made ready for before they come.
constexpr std::int64_t kPresizedLines = std::int64_t(1) << 20;

std::uint64_t read_u64(const char* p) noexcept
{
    std::uint64_t v = 0;
    std::memcpy(&v, p, sizeof v);
    return v;
}

std::uint32_t read_u32(const char* p) noexcept
{
    std::uint32_t v = 0;
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace

// An earlier line whose hash equals that of the line in hand: its key when kept.
struct DuplicateFinder::Candidate {
    std::int64_t line = 0;
    std::string_view key;
    bool kept = false;
};

// Lines read again from the file: their text, the key the scan took of them, and the
// value the confirmation of a collision compares. Short keys read again are remembered
// for a while: a conversation first met beyond the budget is often met again soon.
class DuplicateFinder::LineKeys {
public:
    LineKeys(const std::string& filepath, bool strict_utf8)
        : fd_(::open(filepath.c_str(), O_RDONLY | O_CLOEXEC)), strict_utf8_(strict_utf8), cache_(kCacheSlots)
    {
    }
    ~LineKeys()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    LineKeys(const LineKeys&) = delete;
    LineKeys& operator=(const LineKeys&) = delete;

    // The line's bytes without the white space around them, as the scan parsed them
    // (before any repair of invalid UTF-8); nothing when they cannot be read.
    std::optional<std::string_view> stripped(const LineEntry& entry, std::string& buffer) const
    {
        if (fd_ < 0 || entry.length() < 0) {
            return std::nullopt;
        }
        const auto length = static_cast<std::size_t>(entry.length());
        // Room for the fast reader's look past the end.
        buffer.resize(length + FAST_READER_PADDING);
        std::size_t done = 0;
        while (done < length) {
            const ssize_t n = ::pread(fd_, buffer.data() + done, length - done,
                                      static_cast<off_t>(entry.offset() + static_cast<std::int64_t>(done)));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return std::nullopt;
            }
            done += static_cast<std::size_t>(n);
        }
        return utf8::strip_ascii(std::string_view(buffer).substr(0, length));
    }

    // The line's conversation key into `key`; false when the line cannot be read or
    // parsed now or holds no messages.
    bool key(std::int64_t line, const LineEntry& entry, std::string& key)
    {
        CachedKey& cached = cache_[static_cast<std::size_t>(line) % kCacheSlots];
        if (cached.line == line) {
            key = cached.key;
            return true;
        }
        key.clear();
        const std::optional<std::string_view> bytes = stripped(entry, buffer_);
        if (!bytes) {
            return false;
        }
        std::string_view text = *bytes;
        // Lines read again are mostly long ones whose keys were not kept: the fast
        // reader takes their keys first, our reader those it leaves.
        FastLineChecks checks;
        checks.hash = true;
        checks.keys = &key;
        checks.key_limit = std::numeric_limits<std::size_t>::max();
        if (fast_.read(text, checks, meta_, root_, ++stamp_, fast_result_)) {
            if (fast_result_.hash == 0 || !fast_result_.key_kept) {
                key.clear();
                return false;
            }
            remember(line, key);
            return true;
        }
        key.clear();
        std::string decoded;
        if (!utf8::is_valid(text)) {
            if (strict_utf8_) {
                return false;
            }
            decoded = utf8::decode_lossy(text);
            text = decoded;
        }
        const std::optional<json::Value> value = json::try_parse(text);
        bool kept = false;
        if (!value || conversation_key(*value, key, std::numeric_limits<std::size_t>::max(), kept) == 0 || !kept) {
            return false;
        }
        remember(line, key);
        return true;
    }

    // The line as the comparison of two conversations reads it.
    std::optional<json::Value> parsed(const LineEntry& entry)
    {
        const std::optional<std::string_view> bytes = stripped(entry, buffer_);
        return bytes ? json::try_parse(line_text_from_bytes(*bytes)) : std::nullopt;
    }

private:
    void remember(std::int64_t line, const std::string& key)
    {
        if (key.size() <= kCachedKeyLimit) {
            CachedKey& cached = cache_[static_cast<std::size_t>(line) % kCacheSlots];
            cached.line = line;
            cached.key = key;
        }
    }

    static constexpr std::size_t kCacheSlots = 4096;
    static constexpr std::size_t kCachedKeyLimit = 4096;

    struct CachedKey {
        std::int64_t line = -1;
        std::string key;
    };

    int fd_;
    bool strict_utf8_;
    std::vector<CachedKey> cache_;
    std::string buffer_;
    FastLineReader fast_;
    FastLineResult fast_result_;
    PathCounts meta_;  // what the fast reader counts besides, unused
    PathCounts root_;
    std::int64_t stamp_ = 0;
};

DuplicateFinder::DuplicateFinder(const std::string& filepath, bool strict_utf8, const DuplicateCheckSettings& settings,
                                 const std::vector<std::uint64_t>& hashes, const LineIndex& lines)
    : settings_(settings), hashes_(hashes), lines_(lines), line_keys_(std::make_unique<LineKeys>(filepath, strict_utf8))
{
    // Address space for the whole budget at once: pages are taken only as keys fill
    // them, and the kept keys are never copied to grow.
    if (settings_.kept_bytes_budget <= (std::size_t(1) << 30)) {
        kept_.reserve(settings_.kept_bytes_budget);
        advise_huge_pages(kept_.data(), kept_.capacity());
    }
}

DuplicateFinder::~DuplicateFinder() = default;

void DuplicateFinder::add_lines(std::int64_t first, std::string_view keys, const std::vector<std::uint32_t>& key_ends)
{
    // The slots of lines a little ahead are fetched while this one is looked up, and
    // then the kept records those slots point to: with hundreds of thousands of
    // conversations nearly every look-up would otherwise wait for memory twice.
    constexpr std::size_t kAhead = 8;
    constexpr std::size_t kRecordAhead = 4;
    std::size_t start = 0;
    for (std::size_t i = 0; i < key_ends.size(); ++i) {
        const std::size_t end = key_ends[i];
        const std::int64_t line = first + static_cast<std::int64_t>(i);
        if (!slots_.empty()) {
            if (i + kAhead < key_ends.size()) {
                const std::uint64_t ahead = hashes_[static_cast<std::size_t>(line) + kAhead] & settings_.hash_mask;
                __builtin_prefetch(&slots_[home(ahead)]);
            }
            if (i + kRecordAhead < key_ends.size()) {
                const std::uint64_t ahead = hashes_[static_cast<std::size_t>(line) + kRecordAhead] & settings_.hash_mask;
                const std::uint64_t slot = slots_[home(ahead)];
                if ((slot & 1) != 0 && (slot >> kTagShift) == (ahead >> kTagShift)) {
                    const char* record = kept_.data() + ((slot >> 1) & kPayloadMask);
                    __builtin_prefetch(record);
                    __builtin_prefetch(record + 64);
                }
            }
        }
        const std::uint64_t hash = hashes_[static_cast<std::size_t>(line)];
        const std::string_view line_key = keys.substr(start, end - start);
        start = end;
        if (hash == 0) {
            continue;
        }
        const std::uint64_t key = hash & settings_.hash_mask;
        const std::int64_t earlier = find_earlier(line, key, line_key);
        if (earlier >= 0) {
            duplicate_lines_.insert(line);
            if (settings_.keep_first_lines) {
                duplicates_.add(line, earlier);
            }
        } else {
            insert(line, key, line_key);
        }
    }
}

void DuplicateFinder::reserve(std::int64_t line_count)
{
    duplicate_lines_.reserve_lines(line_count);
    if (settings_.keep_first_lines) {
        duplicates_.reserve(line_count);
    }
    // Slots for as many conversations, up to a bound (a file of many lines may be mostly
    // copies), so that the table is not built again and again as it fills.
    const auto conversations = static_cast<std::size_t>(std::clamp<std::int64_t>(line_count, 0, kPresizedLines));
    const std::size_t size = std::bit_ceil(std::max(kMinSlots, conversations * 10 / 7 + 1));
    if (size > slots_.size()) {
        rehash(size);
    }
}

FailureSet DuplicateFinder::take_duplicate_lines()
{
    FailureSet taken = std::move(duplicate_lines_);
    duplicate_lines_.clear();
    return taken;
}

DuplicateOrigins DuplicateFinder::take_duplicates()
{
    DuplicateOrigins taken = std::move(duplicates_);
    duplicates_.clear();
    return taken;
}

std::uint64_t DuplicateFinder::key_of_slot(std::uint64_t slot) const noexcept
{
    const std::uint64_t payload = (slot >> 1) & kPayloadMask;
    if ((slot & 1) != 0) {
        return read_u64(kept_.data() + payload);
    }
    return hashes_[payload - 1] & settings_.hash_mask;
}

std::int64_t DuplicateFinder::find_earlier(std::int64_t line, std::uint64_t key, std::string_view line_key)
{
    if (slots_.empty()) {
        return -1;
    }
    const std::uint64_t tag = key >> kTagShift;
    const std::size_t mask = slots_.size() - 1;
    std::vector<Candidate> candidates;
    for (std::size_t i = home(key);; i = (i + 1) & mask) {
        const std::uint64_t slot = slots_[i];
        if (slot == 0) {
            break;
        }
        if ((slot >> kTagShift) != tag || key_of_slot(slot) != key) {
            continue;
        }
        const std::uint64_t payload = (slot >> 1) & kPayloadMask;
        Candidate candidate;
        if ((slot & 1) != 0) {
            const char* record = kept_.data() + payload;
            candidate.line = static_cast<std::int64_t>(read_u64(record + 8));
            candidate.key = std::string_view(record + kRecordHeader, read_u32(record + 16));
            candidate.kept = true;
            // Equal keys: the same conversation, and no other first line can be.
            if (!line_key.empty() && candidate.key == line_key) {
                return candidate.line;
            }
        } else {
            candidate.line = static_cast<std::int64_t>(payload - 1);
        }
        candidates.push_back(candidate);
    }
    std::sort(candidates.begin(), candidates.end(),
              [](const Candidate& a, const Candidate& b) { return a.line < b.line; });
    for (const Candidate& candidate : candidates) {
        if (same(line, line_key, candidate)) {
            return candidate.line;
        }
    }
    return -1;
}

// A line and an earlier one of the same hash whose keys were not both at hand, or
// differ: the same conversation when their keys are equal (read from the file where
// they were not kept), and failing that when their values compare as the same
// conversation (only a true collision of hashes gets there).
bool DuplicateFinder::same(std::int64_t line, std::string_view line_key, const Candidate& earlier)
{
    const LineEntry& line_entry = lines_[static_cast<std::size_t>(line)];
    const LineEntry& earlier_entry = lines_[static_cast<std::size_t>(earlier.line)];
    if (line_key.empty() || !earlier.kept) {
        std::string ours;
        std::string theirs;
        if (line_key.empty() && !earlier.kept) {
            // Copies of a line whose key is too long to keep: equal bytes are equal keys.
            std::string first_buffer;
            std::string second_buffer;
            const std::optional<std::string_view> a = line_keys_->stripped(line_entry, first_buffer);
            const std::optional<std::string_view> b = line_keys_->stripped(earlier_entry, second_buffer);
            if (a && b && *a == *b) {
                return true;
            }
        }
        if (line_key.empty()) {
            if (!line_keys_->key(line, line_entry, ours)) {
                return false;
            }
            line_key = ours;
        }
        std::string_view earlier_key = earlier.key;
        if (!earlier.kept) {
            if (!line_keys_->key(earlier.line, earlier_entry, theirs)) {
                return false;
            }
            earlier_key = theirs;
        }
        if (line_key == earlier_key) {
            return true;
        }
    }
    const std::optional<json::Value> a = line_keys_->parsed(line_entry);
    const std::optional<json::Value> b = a ? line_keys_->parsed(earlier_entry) : std::nullopt;
    return a && b && same_conversation(*b, *a);
}

void DuplicateFinder::insert(std::int64_t line, std::uint64_t key, std::string_view line_key)
{
    if (static_cast<std::uint64_t>(line) + 1 > kPayloadMask) {
        return;
    }
    if ((used_ + 1) * 10 > slots_.size() * 7) {
        grow();
    }
    std::uint64_t slot = (key >> kTagShift) << kTagShift;
    if (!line_key.empty() && kept_.size() + kRecordHeader + line_key.size() <= settings_.kept_bytes_budget
        && kept_.size() < kPayloadMask) {
        const std::uint64_t offset = kept_.size();
        const auto length = static_cast<std::uint32_t>(line_key.size());
        const auto first_line = static_cast<std::uint64_t>(line);
        kept_.append(reinterpret_cast<const char*>(&key), 8);
        kept_.append(reinterpret_cast<const char*>(&first_line), 8);
        kept_.append(reinterpret_cast<const char*>(&length), 4);
        kept_.append(line_key);
        slot |= (offset << 1) | 1;
    } else {
        slot |= (static_cast<std::uint64_t>(line) + 1) << 1;
    }
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = home(key);
    while (slots_[i] != 0) {
        i = (i + 1) & mask;
    }
    slots_[i] = slot;
    ++used_;
}

void DuplicateFinder::grow()
{
    rehash(slots_.empty() ? kMinSlots : slots_.size() * 2);
}

void DuplicateFinder::rehash(std::size_t size)
{
    std::vector<std::uint64_t> old;
    reserve_large(old, size);
    old.assign(size, 0);
    old.swap(slots_);
    shift_ = 64 - std::countr_zero(size);
    const std::size_t mask = size - 1;
    for (const std::uint64_t slot : old) {
        if (slot == 0) {
            continue;
        }
        std::size_t i = home(key_of_slot(slot));
        while (slots_[i] != 0) {
            i = (i + 1) & mask;
        }
        slots_[i] = slot;
    }
}

}  // namespace kestrune
