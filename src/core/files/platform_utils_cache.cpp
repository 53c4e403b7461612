// The per-dataset disk cache files: reading, writing, merging the UI state, removing.
//
// A dataset has two cache files of the same name: "<name>.cache" holds the scan's
// record and the line index (written only when the file is scanned), "<name>.state"
// the small per-file UI state record, which the window saves often; saving it never
// touches the index file. "<name>.hashes" holds the lines' conversation hashes when
// the duplicate check made them; it is read only when a line is checked again.
// "<name>.<encoding>.tokens" holds the lines' token counts under that encoding.
// "<name>.stats" holds the dataset's statistics for one encoding (see
// cache/statistics_cache_file.h).
// "<name>.<checksum>.sortkeys" holds the sort keys of one table column.

#include "writing/atomic_file_writer.h"
#include "cache/cache_codec.h"
#include "cache/index_cache_file.h"
#include "cache/sort_key_cache_file.h"
#include "files/platform_utils.h"
#include "compressed/working_copy.h"
#include "tokens/encoding_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune {

namespace {

namespace fs = std::filesystem;

// In memory the UI state is an entry of the record under this key; on disk it is split off into
// the ".state" file and joined again on loading.
constexpr const char* kUiStateKey = "ui_state";
// The path helpers below cut this suffix off by its length alone, so they must be given a path
// made by get_cache_filepath, which ends in it.
constexpr std::string_view kCacheSuffix = ".cache";
constexpr std::string_view kStateSuffix = ".state";
constexpr std::string_view kHashesSuffix = ".hashes";
constexpr std::string_view kTokensSuffix = ".tokens";
// Handed to both the writer and the reader of token counts, so that the two agree on the kind of
// file.
constexpr PerLineFileKind kTokenCountFile{"KSTRTOKN", 1, "token count file"};
constexpr std::string_view kStatsSuffix = ".stats";
constexpr std::string_view kSortKeysSuffix = ".sortkeys";
// The working copies of compressed datasets and their stamps (compressed/working_copy.h).
constexpr std::string_view kPlainSuffix = ".plain.jsonl";
constexpr std::string_view kPlainStampSuffix = ".plain.stamp";
constexpr std::string_view kPlainRangesSuffix = ".plain.ranges";

void warn(const char* what, const std::string& path, const std::string& error)
{
    std::printf("Warning: could not %s index cache for %s: %s\n", what, path.c_str(), error.c_str());
    std::fflush(stdout);
}

// "ab12.cache" becomes "ab12.state": the 6 characters of the suffix are dropped and the new one is
// added.
std::string state_path_of(const std::string& cache_path)
{
    return cache_path.substr(0, cache_path.size() - kCacheSuffix.size()) + std::string(kStateSuffix);
}

std::string hashes_path_of(const std::string& cache_path)
{
    return cache_path.substr(0, cache_path.size() - kCacheSuffix.size()) + std::string(kHashesSuffix);
}

std::string stats_path_of(const std::string& cache_path)
{
    return cache_path.substr(0, cache_path.size() - kCacheSuffix.size()) + std::string(kStatsSuffix);
}

// The encoding is part of the name, so counts under several encodings can lie side by side.
std::string token_counts_path_of(const std::string& cache_path, std::string_view encoding)
{
    return cache_path.substr(0, cache_path.size() - kCacheSuffix.size()) + "." + std::string(encoding)
           + std::string(kTokensSuffix);
}

// Every cache file of a dataset besides its index cache.
std::vector<std::string> companion_paths_of(const std::string& cache_path)
{
    std::vector<std::string> paths{state_path_of(cache_path), hashes_path_of(cache_path)};
    // The names come from the list of shipped encodings, not from the directory, so many of these
    // files may not exist. Sort key files are left out, since their names depend on signatures
    // that are not known here.
    for (const std::string& encoding : tokens::shipped_encoding_names()) {
        paths.push_back(token_counts_path_of(cache_path, encoding));
    }
    paths.push_back(stats_path_of(cache_path));
    return paths;
}

bool ends_with(const std::string& name, std::string_view suffix)
{
    // The name must be longer than the suffix: "a.cache" matches, a file called just ".cache" does
    // not.
    return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string sort_keys_path_of(const std::string& cache_path, const std::string& signature)
{
    // Room for 16 hexadecimal digits and the closing zero. Small checksums are padded with zeros,
    // so the part has the same length for each signature.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx",
                  static_cast<unsigned long long>(sort_signature_checksum(signature)));
    return cache_path.substr(0, cache_path.size() - kCacheSuffix.size()) + "." + hex + std::string(kSortKeysSuffix);
}

// The sort key files of the dataset whose index cache is `cache_path`.
std::vector<std::string> sort_key_files_of(const std::string& cache_path)
{
    const fs::path cache(cache_path);
    // The dot belongs to the prefix: with "ab12." a file "ab123.x.sortkeys" of another dataset is
    // not taken.
    const std::string prefix = cache.stem().string() + ".";
    std::vector<std::string> found;
    std::error_code ec;
    // A directory that cannot be opened gives an empty list, and an error on the way ends the loop
    // with the files found so far; neither is reported.
    for (fs::directory_iterator it(cache.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(prefix) && ends_with(name, kSortKeysSuffix)) {
            found.push_back(it->path().string());
        }
    }
    return found;
}

bool read_small_file(const std::string& path, std::string& out, std::string& error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    out.clear();
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            // A read interrupted by a signal has failed without harm and is tried again.
            if (errno == EINTR) {
                continue;
            }
            // The error text is taken before close, which may change errno.
            error = std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (n == 0) {
            break;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

// The stored UI state record; an empty map when there is none or it is damaged.
CacheMap read_ui_state(const std::string& state_path, const std::string& jsonl_path)
{
    std::error_code ec;
    // Having no state file is normal and gives no warning, unlike one that is there but cannot be
    // read or decoded.
    if (!fs::exists(state_path, ec)) {
        return {};
    }
    std::string bytes;
    std::string error;
    if (!read_small_file(state_path, bytes, error)) {
        warn("load the UI state of", jsonl_path, error);
        return {};
    }
    std::optional<CacheValue> value = decode_cache_value(bytes, &error);
    if (!value || !value->is_map()) {
        warn("load the UI state of", jsonl_path, value ? "the record is not a map" : error);
        return {};
    }
    return std::move(value->as_map());
}

bool write_ui_state(const std::string& state_path, const CacheMap& ui_state, std::string& error)
{
    AtomicFileWriter writer(state_path, AtomicFileWriter::Durability::Relaxed);
    // The chain stops at the first step that fails, so commit is reached only after a complete
    // write.
    if (!writer.open() || !writer.write(encode_cache_value(CacheValue(ui_state))) || !writer.commit()) {
        error = writer.error();
        return false;
    }
    return true;
}

// Brings two spellings of a path to one form for comparison, by the same steps as
// get_cache_filepath. When a step fails the less resolved path is used; the result is never an
// error.
std::string resolved_path(const std::string& path)
{
    std::error_code ec;
    fs::path resolved = fs::absolute(path, ec);
    if (ec) {
        return path;
    }
    const fs::path canonical = fs::weakly_canonical(resolved, ec);
    return (ec ? resolved : canonical).lexically_normal().string();
}

// The record was made from this very dataset as it is now: same path, time and size.
bool record_matches(const CacheValue& bundle, const std::string& jsonl_path, const FileIdentity& identity)
{
    const CacheValue* file_cache = bundle.find("file_cache");
    if (file_cache == nullptr || !file_cache->is_map() || file_cache->as_map().empty()) {
        return false;
    }
    const CacheValue* metadata = file_cache->find("file_metadata");
    // May be missing or not a string; the last test then passes, and time and size decide alone.
    const CacheValue* abs_path = metadata ? metadata->find("abs_path") : nullptr;
    const CacheValue* mtime = metadata ? metadata->find("mtime") : nullptr;
    const CacheValue* size = metadata ? metadata->find("size") : nullptr;
    // A time or size that is missing or of the wrong type counts as no match, so a record of
    // another shape is turned down instead of being read wrongly.
    if (mtime == nullptr || size == nullptr || !mtime->is_number() || !size->is_integer()) {
        return false;
    }
    if (mtime->as_number() != identity.mtime || size->as_integer() != identity.size) {
        return false;
    }
    // For a compressed dataset an unchanged source is not enough. The line offsets belong to the
    // decompressed copy, so the copy must also exist with the time and size noted in the record.
    if (reads_through_working_copy(jsonl_path)) {
        const std::optional<FileIdentity> copy = get_file_identity(working_copy_path(jsonl_path));
        const CacheValue* copy_mtime = metadata->find(kWorkingCopyMtimeKey);
        const CacheValue* copy_size = metadata->find(kWorkingCopySizeKey);
        if (!copy || copy_mtime == nullptr || copy_size == nullptr || !copy_mtime->is_number()
            || !copy_size->is_integer() || copy_mtime->as_number() != copy->mtime
            || copy_size->as_integer() != copy->size) {
            return false;
        }
    }
    // A cache file copied or left over from another dataset of the same size and time.
    return abs_path == nullptr || !abs_path->is_string()
           || resolved_path(abs_path->as_string()) == resolved_path(jsonl_path);
}

// The background write in flight, if any. Joined before any other cache operation and
// at exit.
class BackgroundWrite {
public:
    // Destroying a thread that has not been joined ends the program, so the last write is waited
    // for here.
    ~BackgroundWrite() { wait(); }
    BackgroundWrite() = default;
    BackgroundWrite(const BackgroundWrite&) = delete;
    BackgroundWrite& operator=(const BackgroundWrite&) = delete;

    // The lock is held during the join, so a second caller also waits until the write is done. A
    // job must therefore never call wait or start itself: it would be waiting for its own end.
    void wait()
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        if (_thread.joinable()) {
            _thread.join();
        }
    }
    template <typename Job>
    void start(Job&& job)
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        // The earlier write is finished first, which keeps the writes in the order of the calls;
        // the caller may be held up for the rest of it. Assigning over a running thread would end
        // the program.
        if (_thread.joinable()) {
            _thread.join();
        }
        _thread = std::thread(std::forward<Job>(job));
    }

private:
    // Guards _thread, which calls from several threads may join or replace.
    std::mutex _mutex;
    std::thread _thread;
};

BackgroundWrite& background_write()
{
    // Made on first use and destroyed at exit, where its destructor joins the last write.
    static BackgroundWrite write;
    return write;
}

// Declared ahead because the background save needs it, while its body stands further down.
void write_file_cache(const std::string& jsonl_path, const std::string& cache_path, const CacheValue& cache_data,
                      const HashesSnapshot& hashes);

}  // namespace

// The job may outlive this call, so it owns all it uses: the paths are copied, and the record and
// the hashes pointer are moved in.
void save_file_cache_in_background(const std::string& jsonl_path, CacheValue cache_data, HashesSnapshot hashes)
{
    // The cache's path is settled here: the settings are read on the caller's thread.
    background_write().start([jsonl_path, cache_path = get_cache_filepath(jsonl_path), data = std::move(cache_data),
                              hashes = std::move(hashes)] { write_file_cache(jsonl_path, cache_path, data, hashes); });
}

void wait_for_file_cache_writes()
{
    background_write().wait();
}

void save_file_cache(const std::string& jsonl_path, const CacheValue& cache_data, HashesSnapshot hashes)
{
    // Without this wait an older background write could finish later and replace the newer record.
    wait_for_file_cache_writes();
    write_file_cache(jsonl_path, get_cache_filepath(jsonl_path), cache_data, hashes);
}

namespace {

// The key the record's line index and file identity give the hashes; nothing when the
// record lacks them or the hashes are not one per line.
std::optional<HashFileKey> hashes_key_of(const CacheValue& index_part, const HashesSnapshot& hashes)
{
    const CacheValue* file_cache = index_part.find("file_cache");
    const CacheValue* lines = file_cache != nullptr ? file_cache->find("_line_offsets") : nullptr;
    const CacheValue* metadata = file_cache != nullptr ? file_cache->find("file_metadata") : nullptr;
    const CacheValue* mtime = metadata != nullptr ? metadata->find("mtime") : nullptr;
    const CacheValue* size = metadata != nullptr ? metadata->find("size") : nullptr;
    // The index is held by a pointer that may be null, so it is tested before its size is read.
    // Three lines with two hashes give no key, because a hash could then not be matched to its
    // line.
    if (!hashes || lines == nullptr || !lines->is_line_index() || !lines->as_line_index() || mtime == nullptr
        || !mtime->is_number() || size == nullptr || !size->is_integer()
        || lines->as_line_index()->size() != hashes->size()) {
        return std::nullopt;
    }
    return hash_file_key(*lines->as_line_index(), size->as_integer(), mtime->as_number());
}

// Runs on the caller's thread or as a background job, so it must not call
// wait_for_file_cache_writes or another operation that does. The index is written first, and if
// that fails the hashes and the UI state on disk are left as they were. A failure with the hashes
// is only reported, and the UI state is still written.
void write_file_cache(const std::string& jsonl_path, const std::string& cache_path, const CacheValue& cache_data,
                      const HashesSnapshot& hashes)
{
    const std::string state_path = state_path_of(cache_path);
    // Works on a copy, because the UI state is taken out below and the caller's record must keep
    // it.
    CacheValue index_part = cache_data;
    std::optional<CacheMap> ui_state;
    if (index_part.is_map()) {
        if (const CacheValue* stored = index_part.find(kUiStateKey); stored != nullptr && stored->is_map()) {
            // Copied out before the entry is removed, since `stored` points into the map that is
            // about to change.
            ui_state = stored->as_map();
        }
        // Removed even when it is not a map, so that the index file never carries a UI state of
        // its own.
        index_part.as_map().remove(kUiStateKey);
    }
    std::string error;
    if (!write_index_cache_file(cache_path, index_part, error)) {
        warn("save", jsonl_path, error);
        return;
    }
    // Hashes left from another version of the file stay until replaced: their key no
    // longer matches, so they are never used.
    if (const std::optional<HashFileKey> key = hashes_key_of(index_part, hashes)) {
        if (!write_hash_cache_file(hashes_path_of(cache_path), *hashes, *key, error)) {
            warn("save the hashes of", jsonl_path, error);
        }
    }
    // A record without UI state deletes the old state file; otherwise the next load would join the
    // old state to the new index. ENOENT only means there was nothing to delete.
    if (ui_state) {
        if (!write_ui_state(state_path, *ui_state, error)) {
            warn("save the UI state of", jsonl_path, error);
        }
    } else if (::unlink(state_path.c_str()) != 0 && errno != ENOENT) {
        warn("remove the UI state of", jsonl_path, std::strerror(errno));
    }
}

}  // namespace

// Gives the record only if the dataset's present identity matches it. No cache file, a missing
// dataset and an unusable working copy end quietly with nothing; a warning appears only when
// reading the cache gives an error text.
std::optional<CacheValue> load_file_cache(const std::string& jsonl_path)
{
    wait_for_file_cache_writes();
    const std::string cache_path = get_cache_filepath(jsonl_path);
    std::error_code ec;
    // This comes after the wait on purpose: a first write still under way may not have put the
    // file in place yet.
    if (!fs::exists(cache_path, ec)) {
        return std::nullopt;
    }
    // The index of a compressed dataset is good only with the working copy it points
    // into; a damaged one is read again, so that the damage is reported again.
    if (reads_through_working_copy(jsonl_path)) {
        const std::optional<WorkingCopyRecord> copy = current_working_copy(jsonl_path);
        if (!copy || !copy->damage.empty()) {
            return std::nullopt;
        }
    }
    const std::optional<FileIdentity> identity = get_file_identity(jsonl_path);
    if (!identity) {
        return std::nullopt;
    }
    std::string error;
    // The identity is checked on the small record, before the line index is read.
    std::optional<CacheValue> bundle = read_index_cache_file(
        cache_path, error, [&](const CacheValue& record) { return record_matches(record, jsonl_path, *identity); });
    if (!bundle) {
        if (!error.empty()) {
            warn("load", jsonl_path, error);
        }
        return std::nullopt;
    }
    const std::string state_path = state_path_of(cache_path);
    if (fs::exists(state_path, ec) && bundle->is_map()) {
        // Puts the UI state back under the key write_file_cache took it from. A damaged state file
        // gives an empty map here, so the index is still used.
        bundle->as_map().set(kUiStateKey, CacheValue(read_ui_state(state_path, jsonl_path)));
    }
    return bundle;
}

std::optional<std::vector<std::uint64_t>> load_message_hashes(const std::string& jsonl_path, const HashFileKey& key)
{
    wait_for_file_cache_writes();
    std::string error;
    std::optional<std::vector<std::uint64_t>> hashes =
        read_hash_cache_file(hashes_path_of(get_cache_filepath(jsonl_path)), key, error);
    // No hashes and no error text is an ordinary miss and stays silent; only a real error is
    // reported.
    if (!hashes && !error.empty()) {
        warn("load the hashes of", jsonl_path, error);
    }
    return hashes;
}

void save_token_counts_in_background(const std::string& jsonl_path, const std::string& encoding,
                                     std::shared_ptr<const std::vector<std::uint64_t>> values, const HashFileKey& key)
{
    // The file holds one value per line, so a list of any other length is dropped without a
    // warning.
    if (!values || values->size() != key.line_count) {
        return;
    }
    // The path is worked out while the lambda is made, on the caller's thread, so the settings and
    // the directory are not touched from the job. The values are shared, not copied.
    background_write().start([jsonl_path, path = token_counts_path_of(get_cache_filepath(jsonl_path), encoding),
                              values = std::move(values), key] {
        std::string error;
        if (!write_per_line_values(path, kTokenCountFile, *values, key, error)) {
            warn("save the token counts of", jsonl_path, error);
        }
    });
}

// The encoding picks the file and `key` picks the version of the dataset, so both must be those
// used when saving.
std::optional<std::vector<std::uint64_t>> load_token_counts(const std::string& jsonl_path, const std::string& encoding,
                                                            const HashFileKey& key)
{
    wait_for_file_cache_writes();
    std::string error;
    std::optional<std::vector<std::uint64_t>> values =
        read_per_line_values(token_counts_path_of(get_cache_filepath(jsonl_path), encoding), kTokenCountFile, key, error);
    if (!values && !error.empty()) {
        warn("load the token counts of", jsonl_path, error);
    }
    return values;
}

std::optional<SortKeys> load_sort_keys(const std::string& jsonl_path, const HashFileKey& key,
                                       const std::string& signature)
{
    wait_for_file_cache_writes();
    std::string error;
    // The file name carries only a checksum of the signature, which two signatures could share, so
    // the full signature is handed to the reader as well.
    std::optional<SortKeys> keys =
        read_sort_key_cache_file(sort_keys_path_of(get_cache_filepath(jsonl_path), signature), key, signature, error);
    if (!keys && !error.empty()) {
        warn("load the sort keys of", jsonl_path, error);
    }
    return keys;
}

void save_sort_keys(const std::string& jsonl_path, const HashFileKey& key, const std::string& signature,
                    const SortKeys& keys)
{
    // Unlike the token counts, the keys are written on the caller's thread, after any background
    // write has ended.
    wait_for_file_cache_writes();
    std::string error;
    if (!write_sort_key_cache_file(sort_keys_path_of(get_cache_filepath(jsonl_path), signature), keys, key,
                                   signature, error)) {
        warn("save the sort keys of", jsonl_path, error);
    }
}

// No state file gives nothing, while a damaged or unreadable one gives an empty map, so the caller
// can tell the two apart.
std::optional<CacheMap> load_ui_state(const std::string& jsonl_path)
{
    wait_for_file_cache_writes();
    const std::string state_path = state_path_of(get_cache_filepath(jsonl_path));
    std::error_code ec;
    if (!fs::exists(state_path, ec)) {
        return std::nullopt;
    }
    return read_ui_state(state_path, jsonl_path);
}

void update_file_cache(const std::string& jsonl_path, const CacheMap& ui_updates)
{
    wait_for_file_cache_writes();
    const std::string cache_path = get_cache_filepath(jsonl_path);
    std::error_code ec;
    // Without an index file the updates are dropped, so that no state file is made for a dataset
    // that has no cache.
    if (!fs::exists(cache_path, ec)) {
        return;
    }
    const std::string state_path = state_path_of(cache_path);
    // The stored record is read, changed and written back whole, so entries not named in the
    // updates are kept: {a:1, b:2} updated with {b:3} becomes {a:1, b:3}. A damaged record is
    // replaced by the updates alone.
    CacheMap ui_state = read_ui_state(state_path, jsonl_path);
    for (const auto& [key, value] : ui_updates) {
        ui_state.set(key, value);
    }
    std::string error;
    if (!write_ui_state(state_path, ui_state, error)) {
        warn("update", jsonl_path, error);
    }
}

std::string get_statistics_cache_filepath(const std::string& jsonl_path)
{
    // Only forms the path, so there is no wait for a running write.
    return stats_path_of(get_cache_filepath(jsonl_path));
}

void remove_file_cache(const std::string& jsonl_path)
{
    // A write still running could otherwise create its file again after the deletion.
    wait_for_file_cache_writes();
    const std::string cache_path = get_cache_filepath(jsonl_path);
    std::vector<std::string> paths = companion_paths_of(cache_path);
    paths.insert(paths.begin(), cache_path);
    // These names contain checksums of unknown signatures, so they are found by listing the
    // directory.
    const std::vector<std::string> sort_keys = sort_key_files_of(cache_path);
    paths.insert(paths.end(), sort_keys.begin(), sort_keys.end());
    for (const std::string& path : paths) {
        // Missing files are expected, as the list holds names that may never have been written.
        // Any other failure is reported, and the loop goes on with the next file.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            warn("remove", jsonl_path, std::strerror(errno));
        }
    }
    remove_working_copy(jsonl_path);
}

int clear_cache()
{
    wait_for_file_cache_writes();
    const fs::path dir = get_cache_dir();
    // Counts index files only: deleting a.cache, a.state and b.hashes removes three files and
    // returns 1.
    int deleted = 0;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) {
        return 0;
    }
    // The paths are collected before anything is deleted, because it is unspecified whether a
    // directory iterator notices entries removed while it runs.
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : it) {
        const std::string name = entry.path().filename().string();
        // Only names with a known suffix are taken, so other files in the directory stay. A new
        // kind of cache file has to be added here and in cache_disk_usage.
        if ((ends_with(name, kCacheSuffix) || ends_with(name, kStateSuffix) || ends_with(name, kHashesSuffix)
             || ends_with(name, kTokensSuffix) || ends_with(name, kStatsSuffix) || ends_with(name, kSortKeysSuffix) || ends_with(name, kPlainSuffix)
             || ends_with(name, kPlainStampSuffix) || ends_with(name, kPlainRangesSuffix))
            && !entry.is_directory(ec)) {
            files.push_back(entry.path());
        }
    }
    for (const fs::path& file : files) {
        if (::unlink(file.c_str()) == 0) {
            // A dataset's state, hash and sort key files go with its index file and are not counted apart.
            deleted += ends_with(file.filename().string(), kCacheSuffix) ? 1 : 0;
        } else {
            std::printf("Warning: could not delete cache file %s: %s\n", file.c_str(), std::strerror(errno));
            std::fflush(stdout);
        }
    }
    return deleted;
}

// Adds up the files by suffix and skips names it does not know. A directory that cannot be listed
// gives zeros.
CacheDiskUsage cache_disk_usage()
{
    wait_for_file_cache_writes();
    CacheDiskUsage usage;
    std::error_code ec;
    fs::directory_iterator it(get_cache_dir(), ec);
    if (ec) {
        return usage;
    }
    for (const fs::directory_entry& entry : it) {
        const std::string name = entry.path().filename().string();
        // Directories and other entries that are not regular files count as 0 bytes.
        const std::uintmax_t size = entry.is_regular_file(ec) ? entry.file_size(ec) : 0;
        // A file may vanish between the listing and the size query; it is then left out and the
        // sum goes on.
        if (ec) {
            continue;
        }
        // A ".plain.jsonl" of 1000 bytes with a ".plain.ranges" of 50 gives 1050 bytes and one
        // working copy, since only the first kind is counted as a copy. The small ".plain.stamp"
        // file goes with the index bytes below.
        if (ends_with(name, kPlainSuffix) || ends_with(name, kPlainRangesSuffix)) {
            usage.working_copy_bytes += static_cast<std::int64_t>(size);
            usage.working_copies += ends_with(name, kPlainSuffix) ? 1 : 0;
        } else if (ends_with(name, kCacheSuffix) || ends_with(name, kStateSuffix) || ends_with(name, kHashesSuffix)
                   || ends_with(name, kTokensSuffix) || ends_with(name, kStatsSuffix) || ends_with(name, kSortKeysSuffix) || ends_with(name, kPlainStampSuffix)) {
            usage.index_bytes += static_cast<std::int64_t>(size);
        }
    }
    return usage;
}

}  // namespace kestrune
