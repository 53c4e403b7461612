#include "lines/line_scan.h"

#include "lines/scan_source.h"

#include "duplicates/duplicate_finder.h"
#include "lines/dataset_roles.h"
#include "lines/line_scan_fast.h"

#include "json/json_reader.h"
#include "json/json_value.h"
#include "json/utf8.h"
#include "memory/huge_pages.h"
#include "model/conversation_model_conversation.h"
#include "model/conversation_model_layout.h"
#include "tokens/encoding_files.h"
#include "tokens/line_token_counts.h"
#include "tokens/line_tokens.h"
#include "validation/chat_format.h"
#include "validation/conversation_hash.h"
#include "validation/validators.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <typeinfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune {

namespace {

constexpr std::size_t kMinBlock = 64 * 1024;
constexpr std::size_t kMaxBlock = 4 * 1024 * 1024;

// What a validator needs to be asked. The two system validators are answered from the
// scan's own parse: the syntax validator fails exactly when that parse failed (it would
// parse the same text with the same reader), and the string validator is the nested
// decoding of the parsed line.
// The "Too long" check is answered from the line's token count, which the scan keeps.
enum class ValidatorKind { Syntax, Strings, ChatFormat, Duplicate, TokenLimit, Other };

struct ActiveValidator {
    std::size_t slot = 0;
    const BaseValidator* validator = nullptr;
    ValidatorKind kind = ValidatorKind::Other;
    // The roles the chat-format check judges every line of the file by.
    std::shared_ptr<const RoleConfig> roles;
    // What the "Too long" check counts by and its limit.
    std::shared_ptr<const tokens::Encoding> encoding;
    std::int64_t token_limit = 0;
};

struct Block {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
    std::int64_t base_offset = 0;
    // The source's position once the block was read: the progress its merge makes.
    std::int64_t progress_mark = 0;
};

struct BlockResult {
    LineIndex entries;
    PathCounts meta;
    PathCounts root;
    // The msg1json paths of the block's first line, when asked for and the block has one.
    std::optional<std::vector<std::string>> first_line_msg1json;
    std::vector<std::vector<std::int64_t>> failures;  // block-relative line numbers
    std::vector<std::uint64_t> message_hashes;       // one per line when duplicates are looked for
    std::vector<std::uint64_t> token_counts;         // one per line when the "Too long" check runs
    // With the hashes: the lines' conversation keys end to end, and where each ends (a
    // line whose key was not kept ends where it starts).
    std::string keys;
    std::vector<std::uint32_t> key_ends;
    std::optional<std::string> error;
    bool cancelled = false;
};

// Buffers for the blocks' conversation keys, handed back by the merge for the blocks
// still to come: a block's keys take about as many bytes as the block, and a fresh
// buffer for every block would have its memory paged in every time.
class KeyBuffers {
public:
    std::string take()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (free_.empty()) {
            return {};
        }
        std::string buffer = std::move(free_.back());
        free_.pop_back();
        return buffer;
    }
    void give(std::string&& buffer)
    {
        buffer.clear();
        std::lock_guard<std::mutex> lock(mutex_);
        if (free_.size() < kKept) {
            free_.push_back(std::move(buffer));
        }
    }

private:
    static constexpr std::size_t kKept = 8;
    std::mutex mutex_;
    std::vector<std::string> free_;
};

// Adds one count per path of the object's leaves under `path` (depth first, in key
// order; arrays are leaves; an empty object has none).
void count_paths(const json::Value& object, std::string& path, PathCounts& counts, std::int64_t line)
{
    for (const json::Member& member : object.as_object()) {
        const std::size_t mark = path.size();
        path += '.';
        path += member.key;
        if (member.value.is_object()) {
            count_paths(member.value, path, counts, line);
        } else {
            counts.add(path, line);
        }
        path.resize(mark);
    }
}

void count_line_paths(const json::Value& line_value, BlockResult& result, std::int64_t line, std::string& path)
{
    const json::Object& object = line_value.as_object();
    if (const json::Value* metadata = object.find("metadata");
        metadata != nullptr && metadata->is_object() && !metadata->as_object().empty()) {
        path.assign("metadata");
        count_paths(*metadata, path, result.meta, line);
    }
    path.assign("root");
    for (const json::Member& member : object) {
        if (is_structural_key(member.key)) {
            continue;
        }
        const std::size_t mark = path.size();
        path += '.';
        path += member.key;
        if (member.value.is_object()) {
            count_paths(member.value, path, result.root, line);
        } else {
            result.root.add(path, line);
        }
        path.resize(mark);
    }
}

// The string validator's verdict on a parsed line without building the failure's
// path: every string member whose trimmed text starts with "{" or "[" must parse, and
// is replaced by its parsed value, whose strings are checked in turn (strings held
// directly in arrays are left alone). Changes the line as the validator does.
bool nested_strings_valid(json::Value& value)
{
    if (value.is_object()) {
        for (json::Member& member : value.as_object()) {
            if (member.value.is_string()) {
                if (!utf8::looks_like_json(member.value.as_string())) {
                    continue;
                }
                std::optional<json::Value> inner = json::try_parse(member.value.as_string());
                if (!inner || !nested_strings_valid(*inner)) {
                    return false;
                }
                member.value = std::move(*inner);
            } else if (member.value.is_container() && !nested_strings_valid(member.value)) {
                return false;
            }
        }
    } else if (value.is_array()) {
        for (json::Value& item : value.as_array()) {
            if (item.is_container() && !nested_strings_valid(item)) {
                return false;
            }
        }
    }
    return true;
}

std::vector<std::string> msg1json_paths(const json::Value& line_value)
{
    std::optional<json::Value> first = Conversation::_extract_first_message_json(line_value);
    if (first && first->is_object() && !first->as_object().empty()) {
        return Conversation::_flatten_to_dot_notation(*first, "msg1json");
    }
    return {};
}

// `fast` is the calling thread's fast reader, made on first use and kept for its next
// blocks (its parsers' memory is reused rather than paged in again for every block).
BlockResult process_block(const Block& block, const LineScanOptions& options,
                          const std::vector<ActiveValidator>& validators, const std::atomic<bool>& cancelled,
                          KeyBuffers& key_buffers, std::optional<FastLineReader>& fast)
{
    BlockResult result;
    result.failures.resize(options.validators.size());
    const char* const data = block.data.get();
    const char* const end = data + block.size;
    const char* p = data;
    std::string path;
    std::string decoded;
    std::string text_copy;
    const auto has_kind = [&](ValidatorKind kind) {
        return std::any_of(validators.begin(), validators.end(), [&](const ActiveValidator& v) { return v.kind == kind; });
    };
    const bool hash_lines = has_kind(ValidatorKind::Duplicate);
    const bool counts_tokens = has_kind(ValidatorKind::TokenLimit);
    const bool use_fast = options.fast_reader && FastLineReader::available() && !has_kind(ValidatorKind::Other)
                          && !counts_tokens;
    FastLineChecks checks;
    checks.strings = has_kind(ValidatorKind::Strings);
    checks.hash = hash_lines;
    checks.keys = &result.keys;
    if (hash_lines) {
        // Keys are mostly the lines' message texts: room for them at once.
        result.keys = key_buffers.take();
        result.keys.reserve(std::min<std::size_t>(block.size, std::size_t(64) << 20));
    }
    // The key ends are 32-bit: a block's keys stop being kept long before they could
    // overflow them.
    const auto key_limit = [&] { return result.keys.size() < (std::size_t(1) << 31) ? DuplicateFinder::KEY_LIMIT : 0; };
    // The roles were decided once for the scan: a change of roles while the scan runs
    // is followed by a check of the whole file again anyway.
    for (const ActiveValidator& active : validators) {
        if (active.kind == ValidatorKind::ChatFormat && !checks.chat) {
            checks.chat = true;
            checks.roles = active.roles.get();
        }
    }
    bool block_set = false;
    FastLineResult fast_result;  // kept from line to line
    while (p < end) {
        const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
        const char* const line_end = nl ? static_cast<const char*>(nl) + 1 : end;
        const char* const line_start = p;
        p = line_end;
        if (cancelled.load(std::memory_order_relaxed)) {
            result.cancelled = true;
            return result;
        }
        const std::string_view stripped =
            utf8::strip_ascii(std::string_view(line_start, static_cast<std::size_t>(line_end - line_start)));
        if (stripped.empty()) {
            continue;
        }
        const auto line = static_cast<std::int64_t>(result.entries.size());
        result.entries.push_back(LineEntry{block.base_offset + (line_start - data), line_end - line_start});
        if (options.index_only) {
            continue;
        }
        try {
            if (use_fast && !(line == 0 && options.extract_embedded_metadata)) {
                if (!fast) {
                    fast.emplace();
                }
                if (!block_set) {
                    fast->set_block(std::string_view(data, block.size));
                    block_set = true;
                }
                const std::size_t key_start = result.keys.size();
                checks.key_limit = key_limit();
                const FastLineResult* read =
                    fast->read(stripped, checks, result.meta, result.root, line, fast_result) ? &fast_result : nullptr;
                if (!read) {
                    result.keys.resize(key_start);
                } else {
                    if (hash_lines) {
                        result.message_hashes.push_back(read->hash);
                        result.key_ends.push_back(static_cast<std::uint32_t>(result.keys.size()));
                    }
                    for (const ActiveValidator& active : validators) {
                        if ((active.kind == ValidatorKind::Strings && !read->strings_valid)
                            || (active.kind == ValidatorKind::ChatFormat && !read->chat.is_valid)) {
                            result.failures[active.slot].push_back(line);
                        }
                    }
                    continue;
                }
            }
            std::string_view text = stripped;
            bool parsable = true;
            if (!utf8::is_valid(stripped)) {
                if (options.strict_utf8) {
                    parsable = false;
                } else {
                    decoded = utf8::decode_lossy(stripped);
                    text = decoded;
                }
            }
            std::optional<json::Value> parsed;
            if (parsable) {
                parsed = json::try_parse(text);
            }
            const bool is_object = parsed && parsed->is_object();
            if (is_object) {
                count_line_paths(*parsed, result, line, path);
            }
            if (hash_lines) {
                bool kept = false;
                result.message_hashes.push_back(parsed ? conversation_key(*parsed, result.keys, key_limit(), kept) : 0);
                result.key_ends.push_back(static_cast<std::uint32_t>(result.keys.size()));
            }
            if (line == 0 && options.extract_embedded_metadata) {
                result.first_line_msg1json = is_object ? msg1json_paths(*parsed) : std::vector<std::string>{};
            }
            bool have_copy = false;
            // The string validator decodes nested JSON in place: it runs after every
            // other check has read the line as it stands.
            const ActiveValidator* strings = nullptr;
            for (const ActiveValidator& active : validators) {
                bool valid = true;
                switch (active.kind) {
                case ValidatorKind::Syntax:
                    valid = parsed.has_value();
                    break;
                case ValidatorKind::Strings:
                    strings = &active;
                    continue;
                case ValidatorKind::Duplicate:
                    break;  // decided over the whole file, after the scan
                case ValidatorKind::TokenLimit: {
                    // A line that does not parse is the syntax validator's to report.
                    const std::optional<std::size_t> count =
                        parsed ? tokens::count_line_tokens(text, *active.encoding) : std::nullopt;
                    result.token_counts.push_back(LineTokenCounts::value_of(count));
                    valid = !count || !TokenLimitValidator::exceeds(static_cast<std::int64_t>(*count), active.token_limit);
                    break;
                }
                case ValidatorKind::ChatFormat:
                    valid = !parsed || check_chat_format(*parsed, *active.roles).is_valid;
                    break;
                case ValidatorKind::Other:
                    if (!have_copy) {
                        text_copy.assign(text);
                        have_copy = true;
                    }
                    valid = active.validator->validate(text_copy, parsed ? &*parsed : nullptr).is_valid;
                    break;
                }
                if (!valid) {
                    result.failures[active.slot].push_back(line);
                }
            }
            if (strings != nullptr && parsed && !nested_strings_valid(*parsed)) {
                result.failures[strings->slot].push_back(line);
            }
        } catch (const std::exception& e) {
            result.error = e.what();
            return result;
        }
    }
    return result;
}

class BlockReader {
public:
    BlockReader(ScanSource& source, std::size_t block_size) : source_(source), block_size_(block_size) {}

    // The next block of whole lines (the last one may lack its "\n"); an empty block at
    // the end of the file. False on a read error. The whole lines read before an error
    // come first, in a block of their own.
    bool next(Block& block, std::string& error)
    {
        block = Block{};
        block.base_offset = offset_;
        if (pending_error_) {
            error = *pending_error_;
            return false;
        }
        std::size_t capacity = std::max(block_size_, 2 * carry_.size());
        std::unique_ptr<char[]> buffer = new_buffer(capacity);
        std::size_t filled = carry_.size();
        if (filled > 0) {
            std::memcpy(buffer.get(), carry_.data(), filled);
        }
        carry_.clear();
        std::size_t search_from = 0;
        while (true) {
            if (!eof_ && filled < capacity) {
                const std::int64_t n = source_.read(buffer.get() + filled, capacity - filled, error);
                if (n < 0) {
                    const void* found = filled > 0 ? memrchr(buffer.get(), '\n', filled) : nullptr;
                    if (found == nullptr) {
                        return false;
                    }
                    pending_error_ = error;
                    eof_ = true;
                    const std::size_t cut = static_cast<std::size_t>(static_cast<const char*>(found) - buffer.get()) + 1;
                    return take(block, buffer, filled, cut);
                }
                if (n == 0) {
                    eof_ = true;
                }
                filled += static_cast<std::size_t>(n);
                continue;
            }
            if (eof_) {
                return take(block, buffer, filled, filled);
            }
            // The buffer is full: cut after its last "\n", or grow it for a longer line.
            const void* found = memrchr(buffer.get() + search_from, '\n', filled - search_from);
            if (found != nullptr) {
                const std::size_t cut = static_cast<std::size_t>(static_cast<const char*>(found) - buffer.get()) + 1;
                carry_.assign(buffer.get() + cut, filled - cut);
                return take(block, buffer, filled, cut);
            }
            search_from = filled;
            capacity *= 2;
            std::unique_ptr<char[]> bigger = new_buffer(capacity);
            std::memcpy(bigger.get(), buffer.get(), filled);
            buffer = std::move(bigger);
        }
    }

private:
    // Every buffer has room for the fast reader's padding after its last line. One
    // larger than a block holds a long line: it is fresh memory, not a block's again.
    std::unique_ptr<char[]> new_buffer(std::size_t capacity) const
    {
        std::unique_ptr<char[]> buffer(new char[capacity + FAST_READER_PADDING]);
        if (capacity > block_size_) {
            advise_huge_pages(buffer.get(), capacity);
        }
        return buffer;
    }

    ScanSource& source_;
    std::size_t block_size_;
    std::string carry_;
    std::int64_t offset_ = 0;
    bool eof_ = false;
    std::optional<std::string> pending_error_;

    bool take(Block& block, std::unique_ptr<char[]>& buffer, std::size_t /*filled*/, std::size_t size)
    {
        block.data = std::move(buffer);
        block.size = size;
        block.progress_mark = source_.position();
        offset_ += static_cast<std::int64_t>(size);
        return true;
    }
};

std::size_t choose_block_size(std::int64_t file_size)
{
    // About 100 blocks for small files, so that progress moves in steps of a percent.
    const auto wanted = static_cast<std::size_t>(std::max<std::int64_t>(file_size / 100, 0));
    return std::clamp(wanted, kMinBlock, kMaxBlock);
}

int choose_threads(int requested)
{
    if (requested > 0) {
        return requested;
    }
    const unsigned cores = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(cores, 1u, 4u));
}

class Merger {
public:
    // `duplicates`, when given, is fed every line in file order.
    Merger(LineScanResult& out, const LineScanOptions& options, std::int64_t file_size, DuplicateFinder* duplicates)
        : out_(out), options_(options), file_size_(file_size), duplicates_(duplicates)
    {
    }

    KeyBuffers& key_buffers() { return key_buffers_; }

    // False when the scan must stop (an error in the block).
    bool add(BlockResult&& block)
    {
        const auto base = static_cast<std::int64_t>(out_.line_offsets.size());
        if (options_.extract_embedded_metadata && !msg1json_done_ && !block.entries.empty()) {
            out_.msg1json_metadata_paths = std::move(block.first_line_msg1json);
            if (!out_.msg1json_metadata_paths) {
                out_.msg1json_metadata_paths.emplace();
            }
            msg1json_done_ = true;
        }
        reserve_for(block);
        out_.line_offsets.insert(out_.line_offsets.end(), block.entries.begin(), block.entries.end());
        out_.meta_path_counts.merge(block.meta);
        out_.message_hashes.insert(out_.message_hashes.end(), block.message_hashes.begin(), block.message_hashes.end());
        out_.token_counts.insert(out_.token_counts.end(), block.token_counts.begin(), block.token_counts.end());
        out_.root_props_path_counts.merge(block.root);
        if (duplicates_ != nullptr) {
            duplicates_->add_lines(base, block.keys, block.key_ends);
            key_buffers_.give(std::move(block.keys));
        }
        for (std::size_t v = 0; v < block.failures.size(); ++v) {
            for (std::int64_t line : block.failures[v]) {
                out_.failures[v].insert(base + line);
            }
        }
        if (block.error) {
            out_.error = std::move(block.error);
            return false;
        }
        return true;
    }

private:
    // The index is sized once from the lines of the first block, a little over the
    // estimate, instead of doubling: at ten million lines doubling leaves up to half
    // the index's memory unused and needs twice its size while it moves.
    // The hashes, one per line like the index, are sized with it, and so is the list of
    // duplicates, which in a file of repeats holds nearly every line.
    void reserve_for(const BlockResult& block)
    {
        LineIndex& lines = out_.line_offsets;
        if (!lines.empty() || block.entries.empty()) {
            if (lines.size() + block.entries.size() > lines.capacity()) {
                reserve_large(lines, lines.size() + block.entries.size() + lines.size() / 8);
            }
            reserve_hashes_for(block);
            return;
        }
        const std::int64_t bytes = std::max<std::int64_t>(block.entries.back().end() - block.entries.front().offset(), 1);
        const double per_line = static_cast<double>(bytes) / static_cast<double>(block.entries.size());
        // A first block of unusually short lines must not reserve for a huge count.
        const auto estimate = static_cast<std::size_t>(std::min(static_cast<double>(file_size_) / per_line * 1.03,
                                                                static_cast<double>(file_size_) / 32.0))
                              + 1024;
        reserve_large(lines, std::max(estimate, block.entries.size()));
        reserve_hashes_for(block);
    }

    void reserve_hashes_for(const BlockResult& block)
    {
        std::vector<std::uint64_t>& hashes = out_.message_hashes;
        if (!block.message_hashes.empty() && hashes.size() + block.message_hashes.size() > hashes.capacity()) {
            reserve_large(hashes, std::max(out_.line_offsets.capacity(), hashes.size() + block.message_hashes.size()));
            if (duplicates_ != nullptr) {
                duplicates_->reserve(static_cast<std::int64_t>(hashes.capacity()));
            }
        }
    }

    LineScanResult& out_;
    const LineScanOptions& options_;
    std::int64_t file_size_;
    DuplicateFinder* duplicates_;
    KeyBuffers key_buffers_;
    bool msg1json_done_ = false;
};

template <typename Report>
void scan_sequential(BlockReader& reader, const LineScanOptions& options, const std::vector<ActiveValidator>& validators,
                     const std::atomic<bool>& cancelled, Merger& merger, LineScanResult& out, Report& report)
{
    std::optional<FastLineReader> fast;
    while (true) {
        if (cancelled.load(std::memory_order_relaxed)) {
            out.cancelled = true;
            return;
        }
        Block block;
        std::string read_error;
        bool ok = false;
        try {
            ok = reader.next(block, read_error);
        } catch (const std::exception& e) {
            read_error = e.what();
        }
        if (!ok) {
            out.error = read_error;
            return;
        }
        if (block.size == 0) {
            return;
        }
        const std::int64_t end_offset = block.progress_mark;
        BlockResult result = process_block(block, options, validators, cancelled, merger.key_buffers(), fast);
        if (result.cancelled || cancelled.load(std::memory_order_relaxed)) {
            out.cancelled = true;
            return;
        }
        if (!merger.add(std::move(result))) {
            return;
        }
        report(end_offset);
    }
}

// Worker threads take the next block from the reader (one at a time) and parse it
// while the calling thread merges finished blocks in file order. Workers stay a few
// blocks ahead of the merge, so a merge that waits for the processor does not hold
// them up, and memory stays bounded by those few blocks.
template <typename Report>
void scan_parallel(BlockReader& reader, int threads, const LineScanOptions& options,
                   const std::vector<ActiveValidator>& validators, const std::atomic<bool>& cancelled, Merger& merger,
                   LineScanResult& out, Report& report)
{
    struct Done {
        std::int64_t end_offset = 0;
        BlockResult result;
    };
    std::mutex mutex;
    std::condition_variable block_done;
    std::condition_variable room;
    std::map<std::int64_t, Done> finished;
    std::int64_t next_read = 0;
    std::int64_t next_merge = 0;
    bool reading_over = false;
    std::optional<std::string> read_error;
    bool stop = false;
    int running = 0;
    const std::int64_t ahead = threads + 2;

    auto work = [&]() {
        std::optional<FastLineReader> fast;
        std::unique_lock<std::mutex> lock(mutex);
        while (true) {
            room.wait(lock, [&] { return stop || reading_over || next_read - next_merge < ahead; });
            if (stop || reading_over) {
                break;
            }
            Block block;
            std::string error;
            bool ok = false;
            try {
                ok = reader.next(block, error);
            } catch (const std::exception& e) {
                error = e.what();
            }
            if (!ok || block.size == 0) {
                reading_over = true;
                if (!ok) {
                    read_error = error;
                }
                break;
            }
            const std::int64_t sequence = next_read++;
            lock.unlock();
            Done done;
            done.end_offset = block.progress_mark;
            try {
                done.result = process_block(block, options, validators, cancelled, merger.key_buffers(), fast);
            } catch (const std::exception& e) {
                done.result = BlockResult{};
                done.result.error = e.what();
            }
            block = Block{};
            lock.lock();
            finished.emplace(sequence, std::move(done));
            block_done.notify_all();
        }
        --running;
        block_done.notify_all();
        room.notify_all();
    };

    std::vector<std::thread> pool;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (int i = 0; i < threads; ++i) {
            try {
                pool.emplace_back(work);
                ++running;
            } catch (const std::exception&) {
                break;
            }
        }
    }
    if (pool.empty()) {
        scan_sequential(reader, options, validators, cancelled, merger, out, report);
        return;
    }

    std::unique_lock<std::mutex> lock(mutex);
    while (true) {
        block_done.wait(lock, [&] { return finished.count(next_merge) > 0 || running == 0; });
        const auto it = finished.find(next_merge);
        if (it == finished.end()) {
            // Every block read has been merged and no more will come.
            if (read_error) {
                out.error = read_error;
            }
            break;
        }
        Done done = std::move(it->second);
        finished.erase(it);
        ++next_merge;
        room.notify_all();
        lock.unlock();
        bool go_on = true;
        if (done.result.cancelled || cancelled.load(std::memory_order_relaxed)) {
            out.cancelled = true;
            go_on = false;
        } else if (!merger.add(std::move(done.result))) {
            go_on = false;
        } else {
            report(done.end_offset);
        }
        lock.lock();
        if (!go_on) {
            break;
        }
    }
    stop = true;
    room.notify_all();
    lock.unlock();
    for (std::thread& t : pool) {
        t.join();
    }
}

}  // namespace

LineScanResult scan_lines(const std::string& filepath, const LineScanOptions& options,
                          const std::atomic<bool>& cancelled, const std::function<void(int)>& progress)
{
    LineScanResult out;
    out.failures.resize(options.validators.size());
    if (options.extract_embedded_metadata) {
        out.msg1json_metadata_paths.emplace();
    }

    std::vector<ActiveValidator> validators;
    for (std::size_t i = 0; i < options.validators.size(); ++i) {
        const BaseValidator* v = options.validators[i].get();
        if (v == nullptr || !v->enabled) {
            continue;
        }
        ValidatorKind kind = ValidatorKind::Other;
        if (typeid(*v) == typeid(JSONValidator)) {
            kind = ValidatorKind::Syntax;
        } else if (typeid(*v) == typeid(JSONStringValidator)) {
            kind = ValidatorKind::Strings;
        } else if (typeid(*v) == typeid(ChatFormatValidator)) {
            kind = ValidatorKind::ChatFormat;
        } else if (typeid(*v) == typeid(DuplicateValidator)) {
            kind = ValidatorKind::Duplicate;
        }
        ActiveValidator active{i, v, kind};
        if (typeid(*v) == typeid(TokenLimitValidator)) {
            const TokenLimit settings = static_cast<const TokenLimitValidator*>(v)->token_limit();
            // Only the first such check counts (the scan keeps one count per line); an
            // encoding that cannot be loaded fails no line, as the check itself does.
            active.encoding = out.token_encoding.empty() ? tokens::load_encoding(settings.encoding) : nullptr;
            if (!active.encoding) {
                continue;
            }
            active.kind = ValidatorKind::TokenLimit;
            active.token_limit = settings.limit;
            out.token_encoding = settings.encoding;
        }
        validators.push_back(std::move(active));
    }

    std::string open_error;
    std::unique_ptr<ScanSource> source = ScanSource::open(filepath, open_error, out.missing);
    if (!source) {
        if (!out.missing) {
            out.error = open_error;
        }
        return out;
    }
    const std::int64_t size = source->total();
    const std::int64_t interval = std::max<std::int64_t>(size / 100, 1);

    // Without roles of its own, the chat-format check judges every line by the roles
    // the dataset starts with, decided once from its first line, as everything else
    // that reads the file decides them.
    for (ActiveValidator& active : validators) {
        if (active.kind == ValidatorKind::ChatFormat) {
            active.roles = static_cast<const ChatFormatValidator*>(active.validator)->role_config();
            if (!active.roles) {
                active.roles = std::make_shared<const RoleConfig>(file_default_role_config(filepath));
            }
        }
    }

    const int threads = choose_threads(options.threads);
    BlockReader reader(*source, options.block_size > 0 ? options.block_size : choose_block_size(source->expected_bytes()));
    std::optional<DuplicateFinder> duplicates;
    if (std::any_of(validators.begin(), validators.end(),
                    [](const ActiveValidator& v) { return v.kind == ValidatorKind::Duplicate; })) {
        duplicates.emplace(source->readable_path(), options.strict_utf8, options.duplicate_check, out.message_hashes,
                           out.line_offsets);
    }
    Merger merger(out, options, source->expected_bytes(), duplicates ? &*duplicates : nullptr);
    std::int64_t last_report = 0;
    auto report = [&](std::int64_t offset) {
        out.bytes_scanned = offset;
        if (progress && size > 0 && offset - last_report >= interval) {
            progress(static_cast<int>(std::min<std::int64_t>(offset * 100 / size, 100)));
            last_report = offset;
        }
    };

    if (threads <= 1) {
        scan_sequential(reader, options, validators, cancelled, merger, out, report);
    } else {
        scan_parallel(reader, threads, options, validators, cancelled, merger, out, report);
    }
    source->finish(!out.cancelled);
    if (out.line_offsets.capacity() > out.line_offsets.size() + out.line_offsets.size() / 8 + 4096) {
        out.line_offsets.shrink_to_fit();
    }
    if (duplicates && !out.cancelled) {
        out.duplicates = duplicates->take_duplicates();
        FailureSet lines = duplicates->take_duplicate_lines();
        for (const ActiveValidator& active : validators) {
            if (active.kind == ValidatorKind::Duplicate) {
                out.failures[active.slot] = lines;
            }
        }
    }
    // The finder's tables go before the results are handed on.
    duplicates.reset();
    return out;
}

}  // namespace kestrune
