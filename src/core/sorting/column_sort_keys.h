#pragma once

// The sort keys of a column for one version of a dataset: read from the disk cache
// when they were kept for this version and these settings, else computed over every
// line and kept there. The window's background sort and the benchmark share it.

#include "sorting/sort_key_compute.h"

#include <QMetaType>
#include <QThread>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace kestrune {

class FileCache;

// `dataset_path` names the cache; the lines are read from `data_path` (the dataset or
// its working copy). Nothing when cancelled.
std::optional<SortKeys> load_or_compute_sort_keys(const std::string& dataset_path, const std::string& data_path,
                                                  const LineIndexSnapshot& index, const SortKeySource& source,
                                                  const SortKeyProgress& progress = {});

// After line `line` of the file was saved: `keys`, made for the file as it was, brought
// up to date from that line's new value (and one line of each rank it is compared with,
// see sort_key_update.h) and kept in the disk cache for the file as it is now. Nothing
// when they cannot follow: they are then computed again.
std::optional<SortKeys> sort_keys_after_line_save(const std::string& dataset_path, const std::string& data_path,
                                                  const LineIndexSnapshot& index, const SortKeySource& source,
                                                  SortKeys keys, std::int64_t line);

// The same on a background thread, for the open file `file_cache` (its index and
// paths are taken when the worker is made).
class SortKeyWorker : public QThread {
    Q_OBJECT

public:
    SortKeyWorker(const FileCache& file_cache, SortKeySource source, QObject* parent = nullptr);
    ~SortKeyWorker() override;

    // Stops the work before its next block of lines. Safe from any thread.
    void cancel() { _cancelled = true; }

    const SortKeySource& source() const noexcept { return _source; }
    const LineIndexSnapshot& index() const noexcept { return _index; }
    // The keys once the thread finished; null when cancelled.
    std::shared_ptr<const SortKeys> result;

Q_SIGNALS:
    void progress(int percent);

protected:
    void run() override;

private:
    std::string _dataset_path;
    std::string _data_path;
    LineIndexSnapshot _index;
    SortKeySource _source;
    std::atomic<bool> _cancelled{false};
};

}  // namespace kestrune
