#pragma once

// Every operating-system-dependent decision of the application: where resource files
// are, which settings store is used, where the per-dataset disk cache lives and how a
// cache file is named, how a file's identity is taken, and the disk-cache operations.

#include "cache/cache_value.h"
#include "cache/hash_cache_file.h"
#include "sorting/sort_keys.h"

#include <QSettings>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrune {

inline constexpr const char* APP_NAME = "Kestrune";
inline constexpr const char* APP_ORG = "Kestrune";

// A file's identity: modification time in seconds since the epoch (with the sub-second
// part the file system keeps) and size in bytes. Compared exactly.
struct FileIdentity {
    double mtime = 0.0;
    std::int64_t size = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// Absolute path of a resource; whether it exists is not tested.
std::string get_resource_path(const std::string& relative_path);

// A new settings object on the application's store.
std::unique_ptr<QSettings> get_settings();

// The cache directory, created (with its parents) when missing. A directory that
// cannot be created is reported on the console; the cache operations then fail and
// report in their turn, and the application goes on without a disk cache.
std::string get_cache_dir();

// The cache file of a dataset: the SHA-256 of its resolved absolute path, in lower-case
// hexadecimal, plus ".cache", inside the cache directory.
std::string get_cache_filepath(const std::string& jsonl_path);

// Nothing when the file cannot be examined.
std::optional<FileIdentity> get_file_identity(const std::string& filepath);

// The conversation hashes of a file's lines, saved beside its cache when given (see
// hash_cache_file.h); shared, so that a background write needs no copy.
using HashesSnapshot = std::shared_ptr<const std::vector<std::uint64_t>>;

// Disk cache. Failures print a warning and are otherwise ignored.
void save_file_cache(const std::string& jsonl_path, const CacheValue& cache_data, HashesSnapshot hashes = {});
// The same write on a background thread, so that a window does not wait for the
// hundreds of MB of a big file's index. One such write runs at a time; every other
// disk-cache operation below (and the next background write) first waits for it, so
// their order is that of the calls.
void save_file_cache_in_background(const std::string& jsonl_path, CacheValue cache_data, HashesSnapshot hashes = {});
// Returns when no background write is running.
void wait_for_file_cache_writes();
// The whole record when the cache file decodes and matches the dataset's identity.
std::optional<CacheValue> load_file_cache(const std::string& jsonl_path);
// The conversation hashes saved with the cache when they were written for `key`.
std::optional<std::vector<std::uint64_t>> load_message_hashes(const std::string& jsonl_path, const HashFileKey& key);
// The token counts of a file's lines under one encoding (one value per line, see
// LineTokenCounts), saved beside its cache for the version of the file `key` names; the
// write runs as a background write.
void save_token_counts_in_background(const std::string& jsonl_path, const std::string& encoding,
                                     std::shared_ptr<const std::vector<std::uint64_t>> values, const HashFileKey& key);
// The counts saved for `key` under `encoding`; nothing when there are none for it.
std::optional<std::vector<std::uint64_t>> load_token_counts(const std::string& jsonl_path, const std::string& encoding,
                                                            const HashFileKey& key);
// A column's sort keys kept beside the cache ("<name>.<signature checksum>.sortkeys"),
// when they were written for `key` and `signature`; saving replaces them.
std::optional<SortKeys> load_sort_keys(const std::string& jsonl_path, const HashFileKey& key,
                                       const std::string& signature);
void save_sort_keys(const std::string& jsonl_path, const HashFileKey& key, const std::string& signature,
                    const SortKeys& keys);
// The stored "ui_state" record alone (its own small file); nothing when there is none.
std::optional<CacheMap> load_ui_state(const std::string& jsonl_path);
// Sets each entry of `ui_updates` into the record's "ui_state"; nothing without a file.
void update_file_cache(const std::string& jsonl_path, const CacheMap& ui_updates);
// The file beside the dataset's cache that keeps its statistics.
std::string get_statistics_cache_filepath(const std::string& jsonl_path);
void remove_file_cache(const std::string& jsonl_path);
// Deletes every cache file (the working copies of compressed datasets too); the
// number of datasets whose index was deleted.
int clear_cache();

// The space the cache directory takes: the index records, and the decompressed
// working copies of compressed datasets.
struct CacheDiskUsage {
    std::int64_t index_bytes = 0;
    std::int64_t working_copy_bytes = 0;
    int working_copies = 0;
};
CacheDiskUsage cache_disk_usage();

}  // namespace kestrune
