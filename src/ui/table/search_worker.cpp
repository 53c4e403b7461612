/*
 * Runs a line search on its own thread and reports by signals. The constructor copies the path,
 * the index snapshot and the term, so run() touches no cache; cancel() only raises an atomic flag
 * that search_lines receives. Results go out before the closing progress and finished_signal, even
 * when the index is empty.
 */
#include "table/search_worker.h"

#include "files/file_cache.h"
#include "search/line_search.h"

#include <climits>

namespace kestrune {

namespace {

// Only the upper end is capped: 3000000000 becomes 2147483647.
int clamp_to_int(std::int64_t value)
{
    return static_cast<int>(std::min<std::int64_t>(value, INT_MAX));
}

}  // namespace

SearchWorker::SearchWorker(const std::shared_ptr<FileCache>& file_cache, const QString& text, QObject* parent)
    : QThread(parent)
    , search_text(QString::fromStdString(search_term(text.toStdString())))
    , _filepath(file_cache ? file_cache->data_path() : std::string())
    , _line_offsets(file_cache ? file_cache->line_index_snapshot() : LineIndexSnapshot())
    , _lowered_term(search_text.toStdString())
{
}

SearchWorker::~SearchWorker()
{
    // Raise the flag first, then wait: run() reads the members, so they must outlive it.
    cancel();
    wait();
}

void SearchWorker::cancel()
{
    _cancelled.store(true);
}

void SearchWorker::run()
{
    const std::int64_t total = _line_offsets ? static_cast<std::int64_t>(_line_offsets->size()) : 0;
    std::vector<std::int64_t> matches;
    if (total > 0) {
        matches = search_lines(_filepath, _line_offsets, _lowered_term, _cancelled,
                               [this](std::int64_t current, std::int64_t all) {
                                   Q_EMIT progress(clamp_to_int(current), clamp_to_int(all));
                               });
    }
    QList<qint64> results;
    results.reserve(static_cast<qsizetype>(matches.size()));
    for (const std::int64_t line : matches) {
        results.append(line);
    }
    Q_EMIT results_ready(results);
    Q_EMIT progress(clamp_to_int(total), clamp_to_int(total));
    Q_EMIT finished_signal();
}

}  // namespace kestrune
