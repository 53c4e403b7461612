/*
 * Gets a column's sort keys by trying the disk cache first and computing over the lines only on a
 * miss. Cache entries are looked up by a key made from the line index, the file's size and its
 * modification time, together with the source's signature. After a single line is saved, existing
 * keys can be adjusted and stored under the file's new key instead. The worker runs the first path
 * on its own thread, with progress and cancellation passing through one callback.
 */
#include "sorting/column_sort_keys.h"

#include "files/file_cache.h"
#include "files/platform_utils.h"
#include "lines/line_reader.h"
#include "sorting/sort_key_update.h"

namespace kestrune {

std::optional<SortKeys> load_or_compute_sort_keys(const std::string& dataset_path, const std::string& data_path,
                                                  const LineIndexSnapshot& index, const SortKeySource& source,
                                                  const SortKeyProgress& progress)
{
    // Taken before any line is read, so the comparison after computing can notice a change made
    // meanwhile. Without an identity or an index, the keys are still computed but never cached.
    const std::optional<FileIdentity> before = get_file_identity(dataset_path);
    std::optional<HashFileKey> key;
    if (before && index) {
        key = hash_file_key(*index, before->size, before->mtime);
        if (std::optional<SortKeys> kept = load_sort_keys(dataset_path, *key, source.signature)) {
            return kept;
        }
    }
    std::optional<SortKeys> keys = compute_sort_keys(data_path, index, source, progress);
    // Keys read from a file that changed meanwhile belong to no version: not kept.
    if (keys && key && get_file_identity(dataset_path) == before) {
        save_sort_keys(dataset_path, *key, source.signature, *keys);
    }
    return keys;
}

std::optional<SortKeys> sort_keys_after_line_save(const std::string& dataset_path, const std::string& data_path,
                                                  const LineIndexSnapshot& index, const SortKeySource& source,
                                                  SortKeys keys, std::int64_t line)
{
    // Keys are matched to lines by count, so an edit that added or removed lines cannot be
    // followed here.
    if (!index || keys.keys.size() != index->size()) {
        return std::nullopt;
    }
    LineReader reader(data_path, index);
    SourceValues values(source);
    const LineValue value_of_line = [&](std::int64_t i) -> std::optional<std::string> {
        const std::optional<std::string_view> bytes = reader.read_bytes(i);
        return bytes ? values.value_of_bytes(*bytes) : std::nullopt;
    };
    // Updates `keys` in place; it is this function's own copy, so giving up halfway leaves no
    // half-updated keys with the caller.
    if (!update_sort_key(keys, line, value_of_line(line), value_of_line)) {
        return std::nullopt;
    }
    keys.from_disk = false;
    if (const std::optional<FileIdentity> identity = get_file_identity(dataset_path)) {
        save_sort_keys(dataset_path, hash_file_key(*index, identity->size, identity->mtime), source.signature, keys);
    }
    return keys;
}

SortKeyWorker::SortKeyWorker(const FileCache& file_cache, SortKeySource source, QObject* parent)
    : QThread(parent)
    , _dataset_path(file_cache.filepath())
    , _data_path(file_cache.data_path())
    , _index(file_cache.line_index_snapshot())
    , _source(std::move(source))
{
}

SortKeyWorker::~SortKeyWorker()
{
    // Cancelling must come before waiting, or destruction would last until the whole computation
    // ended. A QThread must not be destroyed while it still runs.
    cancel();
    wait();
}

void SortKeyWorker::run()
{
    int last_percent = -1;
    std::optional<SortKeys> keys =
        load_or_compute_sort_keys(_dataset_path, _data_path, _index, _source, [&](std::int64_t done, std::int64_t all) {
            // Rounds down, so 1 of 3 gives 33, and an empty total counts as 100. Starting from -1
            // lets 0 be reported too.
            const int percent = all > 0 ? static_cast<int>(done * 100 / all) : 100;
            if (percent != last_percent) {
                last_percent = percent;
                Q_EMIT progress(percent);
            }
            return !_cancelled.load();
        });
    // A cancel may arrive after the last progress call, when complete keys already exist; they are
    // then dropped and `result` stays null.
    if (keys && !_cancelled.load()) {
        result = std::make_shared<const SortKeys>(std::move(*keys));
    }
}

}  // namespace kestrune
