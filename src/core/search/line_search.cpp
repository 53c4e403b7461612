#include "search/line_search.h"

#include "lines/scan_source.h"

#include "files/file_cache.h"
#include "lines/line_reader.h"
#include "search/line_search_fast.h"
#include "search/text_match.h"
#include "search/unicode_term.h"
#include "json/json_reader.h"
#include "json/utf8.h"
#include "model/conversation_model_layout.h"
#include "model/conversation_model_turns.h"

#include <QString>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune {

namespace {

int hex_value(char c) noexcept
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool read_hex4(std::string_view s, std::size_t at, std::uint32_t& out) noexcept
{
    if (at + 4 > s.size()) {
        return false;
    }
    out = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const int v = hex_value(s[i]);
        if (v < 0) {
            return false;
        }
        out = out * 16 + static_cast<std::uint32_t>(v);
    }
    return true;
}

// The text with JSON string escapes resolved as the reader resolves them (a pair of
// \u escapes forming a surrogate pair becomes one character, a lone surrogate is kept).
// False on an escape the reader would refuse.
bool unescape(std::string_view text, std::string& out)
{
    out.clear();
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const void* found = std::memchr(text.data() + i, '\\', text.size() - i);
        if (found == nullptr) {
            out.append(text.substr(i));
            break;
        }
        const std::size_t bs = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
        out.append(text.substr(i, bs - i));
        if (bs + 1 >= text.size()) {
            return false;
        }
        const char e = text[bs + 1];
        i = bs + 2;
        switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
            std::uint32_t cp = 0;
            if (!read_hex4(text, i, cp)) {
                return false;
            }
            i += 4;
            if (cp >= 0xD800 && cp <= 0xDBFF && i + 6 <= text.size() && text[i] == '\\' && text[i + 1] == 'u') {
                std::uint32_t low = 0;
                if (read_hex4(text, i + 2, low) && low >= 0xDC00 && low <= 0xDFFF) {
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    i += 6;
                }
            }
            utf8::append_code_point(out, cp);
            break;
        }
        default:
            return false;
        }
    }
    return true;
}

// Whether resolving the line's escapes could make an occurrence of the ASCII term that
// its bytes as stored do not hold: only when the term holds a character that a short
// escape writes, or a \\u escape spells one of the term's letters or a character that
// lowers to ASCII. Escapes are paired from the left, so "\\\\u0041" spells no letter.
bool escapes_can_form(std::string_view line, std::string_view lowered_term)
{
    for (const char c : lowered_term) {
        if (c == '"' || c == '\\' || c == '/' || static_cast<unsigned char>(c) < 0x20) {
            return true;
        }
    }
    std::size_t i = 0;
    while (i < line.size()) {
        const void* found = std::memchr(line.data() + i, '\\', line.size() - i);
        if (found == nullptr) {
            return false;
        }
        i = static_cast<std::size_t>(static_cast<const char*>(found) - line.data());
        if (i + 1 >= line.size()) {
            return true;
        }
        if (line[i + 1] != 'u') {
            i += 2;
            continue;
        }
        std::uint32_t cp = 0;
        if (!read_hex4(line, i + 2, cp)) {
            return true;
        }
        if (cp == 0x130 || cp == 0x212A) {
            return true;
        }
        if (cp < 0x80) {
            const char lowered = cp >= 'A' && cp <= 'Z' ? static_cast<char>(cp + ('a' - 'A')) : static_cast<char>(cp);
            if (lowered_term.find(lowered) != std::string_view::npos) {
                return true;
            }
        }
        i += 6;
    }
    return false;
}

// `line` is the line's text as decoded (`decoded` set) or its bytes as stored; `unicode`
// the term when it holds characters outside ASCII and can be checked on bytes.
bool cannot_match(std::string_view line, bool decoded, std::string_view lowered_term, const UnicodeTerm* unicode,
                  std::string& unescaped)
{
    if (lowered_term.empty()) {
        return false;
    }
    if (is_ascii(lowered_term)) {
        // Most lines are settled on their bytes as stored: an occurrence there leaves the
        // line to be read; without one, a line free of escapes and of the characters that
        // lower to ASCII letters cannot hold the term. The rest are unescaped first.
        if (contains_ascii_term(line, lowered_term)) {
            return false;
        }
        if (!escapes_can_form(line, lowered_term) && !has_ascii_lowering_letters(line, lowered_term)) {
            return true;
        }
        if (!unescape(line, unescaped) || has_ascii_lowering_letters(unescaped, lowered_term)) {
            return false;
        }
        // Every other character lowers to non-ASCII text, so the ASCII letters alone
        // decide where an ASCII term can occur; bytes that are not valid UTF-8 (replaced
        // by U+FFFD when the line is decoded) cannot take part either.
        lower_ascii_letters(unescaped);
        return unescaped.find(lowered_term) == std::string::npos;
    }
    if (unicode != nullptr) {
        // Lowering works one character at a time, so every character of the term outside
        // ASCII comes from a character of the text, written in the line as it is or as a
        // \\u escape. A line that holds a case form of each is read and searched.
        return !unicode->line_may_hold(line);
    }
    if (!decoded) {
        // Lowering ASCII text gives ASCII text: a line of ASCII bytes without a \\u
        // escape holds no text that a term with other characters can match.
        if (is_ascii(line) && line.find("\\u") == std::string_view::npos) {
            return true;
        }
        return cannot_match(line_text_from_bytes(line), true, lowered_term, nullptr, unescaped);
    }
    if (!unescape(line, unescaped)) {
        return false;
    }
    return utf8::to_lower(unescaped).find(lowered_term) == std::string::npos;
}

}  // namespace

bool line_cannot_match(std::string_view line_text, std::string_view lowered_term)
{
    std::string unescaped;
    const std::optional<UnicodeTerm> unicode = UnicodeTerm::from_lowered(lowered_term);
    return cannot_match(line_text, true, lowered_term, unicode ? &*unicode : nullptr, unescaped);
}

namespace {

// The lines of one part of an indexed file, read through the index.
class IndexedLines {
public:
    IndexedLines(const std::string& filepath, const LineIndexSnapshot& index, std::int64_t end)
        : reader_(filepath, index), index_(*index), end_(end)
    {
    }

    std::int64_t end() const noexcept { return end_; }
    const LineEntry& entry(std::int64_t i) const { return index_[static_cast<std::size_t>(i)]; }
    std::optional<std::string_view> bytes(std::int64_t i) { return reader_.read_bytes(i); }
    std::optional<std::string_view> span(std::int64_t first, std::int64_t last) { return reader_.read_span(first, last); }

private:
    LineReader reader_;
    const LineIndex& index_;
    std::int64_t end_;
};

// The lines of one part of a file that has no index, found block by block as the part
// is read: a line runs to its "\n" and one of white space alone is left out, as the
// scan builds the index. Lines are numbered from the part's first.
class BlockLines {
public:
    BlockLines(int fd, std::int64_t begin, std::int64_t end) : fd_(fd), next_(begin), part_end_(end) {}

    std::int64_t end() const noexcept { return first_ + static_cast<std::int64_t>(entries_.size()); }
    // The first line of the block in hand.
    std::int64_t first() const noexcept { return first_; }
    const LineEntry& entry(std::int64_t i) const { return entries_[static_cast<std::size_t>(i - first_)]; }
    std::optional<std::string_view> bytes(std::int64_t i) { return view(entry(i).offset(), entry(i).end()); }
    std::optional<std::string_view> span(std::int64_t first, std::int64_t last)
    {
        return view(entry(first).offset(), entry(last - 1).end());
    }

    // Reads the next block of whole lines; false at the end of the part or on a read
    // error (`error` then set).
    bool next_block(std::string& error)
    {
        first_ = end();
        entries_.clear();
        while (entries_.empty() && next_ < part_end_) {
            if (!read_block(error)) {
                return false;
            }
            const char* const data = block_.get();
            const char* p = data;
            const char* const stop = data + block_size_;
            while (p < stop) {
                const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(stop - p));
                const char* const line_end = nl != nullptr ? static_cast<const char*>(nl) + 1 : stop;
                const auto length = static_cast<std::size_t>(line_end - p);
                if (!utf8::strip_ascii(std::string_view(p, length)).empty()) {
                    entries_.emplace_back(block_offset_ + (p - data), static_cast<std::int64_t>(length));
                }
                p = line_end;
            }
        }
        return !entries_.empty();
    }

private:
    static constexpr std::size_t kBlockBytes = 1024 * 1024;

    std::string_view view(std::int64_t from, std::int64_t to) const
    {
        return std::string_view(block_.get() + (from - block_offset_), static_cast<std::size_t>(to - from));
    }

    // The part's next bytes up to the last "\n" among them, read on into a larger buffer
    // for a line longer than a block.
    bool read_block(std::string& error)
    {
        block_offset_ = next_;
        std::size_t filled = 0;
        std::size_t want = kBlockBytes;
        while (true) {
            const auto size = static_cast<std::size_t>(
                std::min<std::int64_t>(static_cast<std::int64_t>(want), part_end_ - block_offset_));
            if (size > capacity_) {
                std::unique_ptr<char[]> bigger(new char[size]);
                if (filled > 0) {
                    std::memcpy(bigger.get(), block_.get(), filled);
                }
                block_ = std::move(bigger);
                capacity_ = size;
            }
            while (filled < size) {
                const ssize_t n = ::pread(fd_, block_.get() + filled, size - filled,
                                          block_offset_ + static_cast<std::int64_t>(filled));
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n <= 0) {
                    error = n < 0 ? std::strerror(errno) : "unexpected end of file (the file changed while it was read)";
                    return false;
                }
                filled += static_cast<std::size_t>(n);
            }
            block_size_ = size;
            if (block_offset_ + static_cast<std::int64_t>(size) == part_end_) {
                break;
            }
            const void* last_nl = memrchr(block_.get(), '\n', size);
            if (last_nl != nullptr) {
                block_size_ = static_cast<std::size_t>(static_cast<const char*>(last_nl) - block_.get()) + 1;
                break;
            }
            want *= 2;
        }
        next_ = block_offset_ + static_cast<std::int64_t>(block_size_);
        return true;
    }

    int fd_;
    std::int64_t next_;
    std::int64_t part_end_;
    std::unique_ptr<char[]> block_;
    std::size_t capacity_ = 0;
    std::size_t block_size_ = 0;
    std::int64_t block_offset_ = 0;
    LineIndex entries_;
    std::int64_t first_ = 0;
};

// Searches lines of one part of the file, taken in ascending order, from `Lines`
// (IndexedLines or BlockLines): the lines it holds end before lines.end().
template <typename Lines>
class LineMatcher {
public:
    LineMatcher(Lines& lines, std::string_view lowered_term, const UnicodeTerm* unicode)
        : lines_(lines), lowered_term_(lowered_term), unicode_(unicode)
    {
    }

    // Whether line `i` has a message text containing the term; false for a line that
    // cannot be read or parsed (`readable` then false).
    bool matches(std::int64_t i, bool& readable)
    {
        if (unicode_ != nullptr && i >= settled_until_) {
            settle_span(i);
        }
        if (i < ruled_out_until_) {
            readable = true;
            return false;
        }
        return line_matches(i, readable);
    }

private:
    // Bytes of consecutive lines checked at once for a term outside ASCII.
    static constexpr std::int64_t kSpanBytes = 16 * 1024;

    // A term outside ASCII is mostly absent from a whole run of lines: when the run's
    // bytes lack what every occurrence needs, so do each of its lines.
    void settle_span(std::int64_t first)
    {
        const std::int64_t start = lines_.entry(first).offset();
        const std::int64_t end = lines_.end();
        std::int64_t last = first + 1;
        while (last < end && lines_.entry(last).end() - start <= kSpanBytes) {
            ++last;
        }
        settled_until_ = last;
        const std::optional<std::string_view> span = lines_.span(first, last);
        if (span && !unicode_->line_may_hold(*span)) {
            ruled_out_until_ = last;
        } else if (span && last == first + 1) {
            checked_line_ = first;  // a span of one line: its own check is done
        }
    }

    bool line_matches(std::int64_t i, bool& readable)
    {
        readable = false;
        // The line's bytes as stored can already rule it out: decoding and stripping them
        // changes no text inside its strings but invalid bytes, which become a character
        // that no term match can span differently.
        const std::optional<std::string_view> bytes = lines_.bytes(i);
        if (!bytes) {
            return false;
        }
        if (i != checked_line_ && cannot_match(*bytes, false, lowered_term_, unicode_, scratch_)) {
            readable = true;
            return false;
        }
        // Only the message texts, read straight from the bytes, when the fast reader can.
        if (const std::optional<bool> found = fast_.line_matches(*bytes, lowered_term_, unicode_)) {
            readable = true;
            return *found;
        }
        const std::string text = line_text_from_bytes(*bytes);
        const std::optional<json::Value> parsed = json::try_parse(text);
        if (!parsed) {
            return false;
        }
        readable = true;
        const json::Value list = extract_messages_list(*parsed);
        if (list.is_array()) {
            for (const json::Value& message : list.as_array()) {
                if (message.is_object() && search_message_text(message, lowered_term_)) {
                    return true;
                }
            }
        }
        return false;
    }

    Lines& lines_;
    std::string_view lowered_term_;
    const UnicodeTerm* unicode_;
    FastTextSearcher fast_;
    std::string scratch_;
    std::int64_t settled_until_ = 0;
    std::int64_t ruled_out_until_ = 0;
    std::int64_t checked_line_ = -1;
};

// Smaller files are searched on the calling thread alone.
constexpr std::int64_t kParallelMinBytes = 1 << 20;

bool search_in_two_parts(std::int64_t bytes)
{
    return bytes >= kParallelMinBytes && std::thread::hardware_concurrency() > 1;
}

// The first line of the second half of the file's bytes.
std::int64_t middle_line(const LineIndex& lines)
{
    const std::int64_t half = lines.front().offset() + (lines.back().end() - lines.front().offset()) / 2;
    const auto at = std::lower_bound(lines.begin(), lines.end(), half,
                                     [](const LineEntry& e, std::int64_t value) { return e.offset() < value; });
    return static_cast<std::int64_t>(at - lines.begin());
}

// Where the first line starting at or after `from` starts: after the first "\n" from
// `from - 1` on, or `size` when none follows.
std::optional<std::int64_t> line_start_from(int fd, std::int64_t from, std::int64_t size, std::string& error)
{
    std::array<char, 64 * 1024> chunk{};
    std::int64_t at = std::max<std::int64_t>(from - 1, 0);
    while (at < size) {
        const ssize_t n = ::pread(fd, chunk.data(), chunk.size(), at);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            error = n < 0 ? std::strerror(errno) : "unexpected end of file (the file changed while it was read)";
            return std::nullopt;
        }
        const void* nl = std::memchr(chunk.data(), '\n', static_cast<std::size_t>(n));
        if (nl != nullptr) {
            return at + (static_cast<const char*>(nl) - chunk.data()) + 1;
        }
        at += n;
    }
    return size;
}

// The matches of one part of a file without an index, numbered from the part's first line.
struct PartMatches {
    std::vector<std::int64_t> matches;
    std::int64_t lines = 0;
    std::optional<std::string> error;
};

PartMatches search_part(int fd, std::int64_t begin, std::int64_t end, std::string_view lowered_term,
                        const UnicodeTerm* unicode, const std::atomic<bool>& cancelled)
{
    PartMatches out;
    BlockLines lines(fd, begin, end);
    LineMatcher<BlockLines> matcher(lines, lowered_term, unicode);
    std::string error;
    bool readable = false;
    while (lines.next_block(error)) {
        for (std::int64_t i = lines.first(); i < lines.end(); ++i) {
            if (cancelled.load(std::memory_order_relaxed)) {
                out.lines = i;
                return out;
            }
            if (matcher.matches(i, readable)) {
                out.matches.push_back(i);
            }
        }
    }
    out.lines = lines.end();
    if (!error.empty()) {
        out.error = error;
    }
    return out;
}

}  // namespace

std::vector<std::int64_t> search_lines(const std::string& filepath, const LineIndexSnapshot& index,
                                       std::string_view lowered_term, const std::atomic<bool>& cancelled,
                                       const SearchProgress& progress)
{
    std::vector<std::int64_t> matches;
    const std::int64_t total = index ? static_cast<std::int64_t>(index->size()) : 0;
    const bool parallel = total > 1 && search_in_two_parts(index->back().end() - index->front().offset());
    const std::int64_t split = parallel ? middle_line(*index) : total;
    const std::optional<UnicodeTerm> unicode = UnicodeTerm::from_lowered(lowered_term);
    const UnicodeTerm* const unicode_term = unicode ? &*unicode : nullptr;

    // The second half of the file goes to a helper thread; its progress is added to the
    // calling thread's reports, and its matches follow the first half's.
    std::atomic<std::int64_t> helper_done{0};
    std::vector<std::int64_t> helper_matches;
    std::thread helper;
    if (split < total) {
        helper = std::thread([&] {
            IndexedLines lines(filepath, index, total);
            LineMatcher<IndexedLines> matcher(lines, lowered_term, unicode_term);
            bool readable = false;
            for (std::int64_t i = split; i < total; ++i) {
                if (cancelled.load(std::memory_order_relaxed)) {
                    break;
                }
                if (matcher.matches(i, readable)) {
                    helper_matches.push_back(i);
                }
                helper_done.store(i + 1 - split, std::memory_order_relaxed);
            }
        });
    }

    IndexedLines lines(filepath, index, split);
    LineMatcher<IndexedLines> matcher(lines, lowered_term, unicode_term);
    bool readable = false;
    for (std::int64_t i = 0; i < split; ++i) {
        if (cancelled.load(std::memory_order_relaxed)) {
            break;
        }
        if (matcher.matches(i, readable)) {
            matches.push_back(i);
        }
        if (readable && progress && (i + 1) % SEARCH_PROGRESS_BATCH == 0) {
            progress(i + 1 + helper_done.load(std::memory_order_relaxed), total);
        }
    }
    if (helper.joinable()) {
        helper.join();
        matches.insert(matches.end(), helper_matches.begin(), helper_matches.end());
    }
    return matches;
}

std::vector<std::int64_t> search_lines(const FileCache& file_cache, std::string_view lowered_term,
                                       const std::atomic<bool>& cancelled, const SearchProgress& progress)
{
    return search_lines(file_cache.data_path(), file_cache.line_index_snapshot(), lowered_term, cancelled, progress);
}

FileSearchResult search_file(const std::string& filepath, std::string_view lowered_term,
                             const std::atomic<bool>& cancelled)
{
    FileSearchResult out;
    // A compressed dataset is searched in its plain working copy.
    std::string copy_error;
    const std::optional<std::string> readable = readable_file_of(filepath, copy_error, cancelled);
    if (!readable) {
        out.error = copy_error;
        return out;
    }
    const int fd = ::open(readable->c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        out.error = std::strerror(errno);
        if (fd >= 0) {
            ::close(fd);
        }
        return out;
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    const std::int64_t size = st.st_size;
    out.bytes = size;
    std::string error;
    const std::optional<std::int64_t> split = search_in_two_parts(size) ? line_start_from(fd, size / 2, size, error)
                                                                        : std::optional<std::int64_t>(size);
    if (!split) {
        ::close(fd);
        out.error = error;
        return out;
    }
    const std::optional<UnicodeTerm> unicode = UnicodeTerm::from_lowered(lowered_term);
    const UnicodeTerm* const unicode_term = unicode ? &*unicode : nullptr;

    // The second half goes to a helper thread; its lines are numbered on from the first
    // half's, and its matches follow them.
    PartMatches second;
    std::thread helper;
    if (*split < size) {
        helper = std::thread([&] { second = search_part(fd, *split, size, lowered_term, unicode_term, cancelled); });
    }
    PartMatches first = search_part(fd, 0, *split, lowered_term, unicode_term, cancelled);
    if (helper.joinable()) {
        helper.join();
    }
    ::close(fd);
    out.matches = std::move(first.matches);
    out.matches.reserve(out.matches.size() + second.matches.size());
    for (const std::int64_t line : second.matches) {
        out.matches.push_back(first.lines + line);
    }
    out.line_count = first.lines + second.lines;
    out.error = first.error ? first.error : second.error;
    return out;
}

std::string search_term(std::string_view typed)
{
    const QString text = QString::fromUtf8(typed.data(), static_cast<qsizetype>(typed.size())).trimmed();
    return text.toLower().toStdString();
}

}  // namespace kestrune
