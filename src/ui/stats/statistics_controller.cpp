/*
 * Keeps the statistics of one dataset and shows them in a StatisticsView, taking the cheapest way
 * that works: figures already held, the cache file, an adjustment for the changed lines, or a full
 * count on a worker thread. The held figures are current only while _stale is false; old ones may
 * stay until a new count replaces them. _worker is the one worker whose result is still wanted.
 * For an insertion or deletion, expect_lines_replaced has to run while the old file is still
 * readable, and set_file afterwards.
 */
#include "stats/statistics_controller.h"

#include "cache/statistics_cache_file.h"
#include "files/file_cache.h"
#include "files/platform_utils.h"
#include "stats/statistics_view.h"
#include "stats/statistics_worker.h"
#include "table/conversation_table.h"
#include "tokens/dataset_token_counts.h"
#include "tokens/encoding_files.h"

#include <QCoreApplication>

namespace kestrune {

namespace {

// More deleted lines than this are counted again in the background rather than read
// one by one on the window's thread.
constexpr std::size_t kMostLinesReadForUpdate = 10000;

std::vector<std::int64_t> failure_lines(const FileCache& cache, const std::string& validator_id)
{
    // Copied out, so the list handed to the table does not follow later changes in the registry.
    const FailureSet& set = cache.validation_registry.get_failure_set(validator_id);
    return std::vector<std::int64_t>(set.begin(), set.end());
}

}  // namespace

StatisticsController::StatisticsController(QWidget* window, ConversationTable* table)
    : QObject(window), _view(new StatisticsView(window)), _table(table), _encoding(tokens::kDefaultEncoding)
{
    // Lets a selection travel in a queued signal.
    qRegisterMetaType<kestrune::stats::StatisticsSelection>();
    connect(_view, &StatisticsView::bar_selected, this, &StatisticsController::on_bar_selected);
    connect(_view, &StatisticsView::cancel_requested, this, &StatisticsController::cancel_worker);
    connect(_view, &StatisticsView::recount_requested, this, [this] {
        // Marked first, so that the old figures do not pass as current if this count is cancelled.
        _stale = true;
        start_count();
    });
}

StatisticsController::~StatisticsController()
{
    // The worker is a child of this object, and destroying a QThread that still runs ends the
    // program. Cancelling first keeps the wait short.
    if (_worker) {
        _worker->cancel();
        _worker->wait();
    }
}

void StatisticsController::show_for(std::shared_ptr<FileCache> cache)
{
    if (cache != _cache) {
        set_file(std::move(cache));
    }
    _view->show();
    _view->raise();
    _view->activateWindow();
    if (!_cache) {
        _view->clear_statistics(QStringLiteral("No dataset is open."));
        return;
    }
    // Shown already, or being counted: nothing to start.
    if ((!_stale && _statistics) || is_busy()) {
        return;
    }
    // Without a key, or when the cache file has nothing for it, the lines are counted.
    if (const std::optional<StatisticsCacheKey> key = statistics_cache_key(*_cache, _encoding)) {
        if (std::optional<stats::DatasetStatistics> cached =
                read_statistics_cache_file(get_statistics_cache_filepath(_cache->filepath()), *key)) {
            _statistics = std::move(cached);
            _stale = false;
            show_statistics(QStringLiteral("Shown from the cache: the file has not changed since they were counted."));
            return;
        }
    }
    start_count();
}

void StatisticsController::set_file(std::shared_ptr<FileCache> cache)
{
    // A running worker reads the old file, and its result must not be taken for the new one.
    cancel_worker();
    // Runs before _cache is replaced, so contribution_settings still reads the old cache. A null
    // cache goes straight to the reset below.
    if (cache && apply_expected_change(*cache)) {
        _cache = std::move(cache);
        store_in_cache();
        if (_view->isVisible()) {
            show_statistics(QStringLiteral("Updated after the insertion or deletion."));
        }
        return;
    }
    _expected.reset();
    _cache = std::move(cache);
    _statistics.reset();
    _stale = true;
    if (_view->isVisible()) {
        // _cache already is this file, so show_for does not call set_file again.
        show_for(_cache);
    } else {
        _view->clear_statistics(QStringLiteral("No statistics yet."));
    }
}

// Saves what is needed to adjust the figures once the changed file is opened. The texts of the
// deleted lines are read now because the new file will no longer hold them. If any condition
// fails, no expectation is kept and set_file starts afresh.
void StatisticsController::expect_lines_replaced(const std::vector<std::int64_t>& deleted,
                                                 std::vector<std::string> inserted)
{
    _expected.reset();
    if (!_cache || !_statistics || _stale || is_busy() || deleted.size() > kMostLinesReadForUpdate) {
        return;
    }
    ExpectedChange change;
    change.path = _cache->filepath();
    // With 100 lines, 3 deleted and 1 inserted, 98 are expected.
    change.line_count = _cache->line_count() - static_cast<std::int64_t>(deleted.size())
                        + static_cast<std::int64_t>(inserted.size());
    for (std::int64_t line : deleted) {
        std::optional<std::string> text = _cache->read_raw_line(line);
        if (!text) {
            return;
        }
        change.removed.push_back(std::move(*text));
    }
    change.added = std::move(inserted);
    _expected = std::move(change);
}

bool StatisticsController::apply_expected_change(const FileCache& cache)
{
    std::optional<ExpectedChange> change = std::move(_expected);
    // Moving from an optional does not empty it. The reset makes each expectation serve for one
    // change of file at most.
    _expected.reset();
    // The path alone is not enough: a different line count means that the file changed in some
    // other way than foreseen.
    if (!change || !_statistics || _stale || cache.filepath() != change->path
        || cache.line_count() != change->line_count) {
        return false;
    }
    const std::shared_ptr<const tokens::Encoding> encoding = tokens::load_encoding(_encoding);
    if (!encoding) {
        return false;
    }
    const stats::ContributionSettings settings = contribution_settings();
    for (const std::string& text : change->removed) {
        // The expectation keeps texts without their line numbers, so index 0 is passed for each of
        // them.
        _statistics->remove(stats::line_contribution(text, 0, settings, *encoding));
    }
    for (const std::string& text : change->added) {
        _statistics->add(stats::line_contribution(text, 0, settings, *encoding));
    }
    return true;
}

stats::ContributionSettings StatisticsController::contribution_settings() const
{
    // Callers make sure that _cache is set.
    stats::ContributionSettings settings;
    settings.roles = _cache->role_config();
    settings.initial_incomplete_turn_value = _cache->initial_incomplete_turn_count_value();
    settings.final_unfinished_turn_value = _cache->final_unfinished_turn_count_value();
    return settings;
}

// Takes out the contribution of the old text and adds that of the new one, which spares a full
// count. It has to be called after the edit, when _cache already reads the new text for this line.
void StatisticsController::line_rewritten(std::int64_t line_index, const std::string& old_text)
{
    if (!_cache || !_statistics || _stale || is_busy()) {
        // A count under way may have read the line before the edit, so it is given up along with
        // the old figures.
        dataset_changed();
        return;
    }
    const std::optional<std::string> new_text = _cache->read_raw_line(line_index);
    std::string error;
    const std::shared_ptr<const tokens::Encoding> encoding = tokens::load_encoding(_encoding, &error);
    // Checked before the first remove, so a failure cannot leave the figures with only half of the
    // change.
    if (!new_text || !encoding) {
        dataset_changed();
        return;
    }
    const stats::ContributionSettings settings = contribution_settings();
    _statistics->remove(stats::line_contribution(old_text, line_index, settings, *encoding));
    _statistics->add(stats::line_contribution(*new_text, line_index, settings, *encoding));
    store_in_cache();
    if (_view->isVisible()) {
        show_statistics(QStringLiteral("Updated after the edit of line %1.").arg(line_index + 1));
    }
}

void StatisticsController::dataset_changed()
{
    cancel_worker();
    // The old figures are kept, and a visible window goes on showing them during the count. For a
    // hidden window the mark is enough: the next show_for gets new ones.
    _stale = true;
    if (_view->isVisible() && _cache) {
        start_count();
    }
}

void StatisticsController::set_encoding(const std::string& name)
{
    _view->set_encoding(QString::fromStdString(name));
    if (name != _encoding) {
        cancel_worker();
        _encoding = name;
        // Dropped, not just marked stale: token counts under another encoding say nothing about
        // this one.
        _statistics.reset();
        _stale = true;
        if (_view->isVisible() && _cache) {
            show_for(_cache);
        }
    }
}

void StatisticsController::set_token_limit(std::optional<std::uint64_t> limit)
{
    _view->set_token_limit(limit);
}

void StatisticsController::apply_theme(const Theme& theme)
{
    _view->apply_theme(theme);
}

void StatisticsController::start_count()
{
    cancel_worker();
    if (!_cache) {
        return;
    }
    std::string error;
    std::shared_ptr<const tokens::Encoding> encoding = tokens::load_encoding(_encoding, &error);
    if (!encoding) {
        _view->clear_statistics(QStringLiteral("Cannot load the %1 encoding: %2")
                                    .arg(QString::fromStdString(_encoding), QString::fromStdString(error)));
        return;
    }
    // Cleared only when there are no earlier figures to leave on show.
    if (!_statistics) {
        _view->clear_statistics(QStringLiteral("Counting..."));
    }
    start_worker(new StatisticsWorker(stats::statistics_source(*_cache, std::move(encoding)), this));
}

void StatisticsController::on_bar_selected(const stats::StatisticsSelection& selection, qint64 count)
{
    // Only the table of the dataset counted can be filtered by its lines.
    if (!_cache || count == 0 || _table->model()->file_cache != _cache) {
        return;
    }
    // The registry already knows these lines, so no pass over the file is needed.
    if (selection.plot == stats::StatisticsPlot::FailingLines) {
        _table->set_line_filter(QString::fromStdString(stats::selection_label(selection)),
                                failure_lines(*_cache, selection.name));
        return;
    }
    std::shared_ptr<const tokens::Encoding> encoding = tokens::load_encoding(_encoding);
    if (!encoding) {
        return;
    }
    // The encoding is loaded first, so a failure there leaves a running worker alone.
    cancel_worker();
    start_worker(new StatisticsWorker(stats::statistics_source(*_cache, std::move(encoding)), selection, this));
}

// Callers have cancelled any earlier worker and checked _cache. The worker object belongs to the
// window's thread, so its finished handler runs there and may touch the view and the table.
void StatisticsController::start_worker(StatisticsWorker* worker)
{
    _worker = worker;
    _view->show_progress(0, _cache->line_count());
    connect(worker, &StatisticsWorker::progress, _view, &StatisticsView::show_progress);
    // Tied to the worker: a worker already deleted delivers nothing.
    connect(worker, &QThread::finished, worker, [this, worker] { on_worker_finished(worker); });
    worker->start();
}

void StatisticsController::on_worker_finished(StatisticsWorker* worker)
{
    // False for a cancelled worker, and for the queued finished signal of one that wait_for_worker
    // has already handled. Such a call only asks for the deletion again.
    const bool current = worker == _worker;
    if (current) {
        _worker = nullptr;
        _view->hide_progress();
    }
    // A full count leaves statistics, a bar selection leaves lines. A worker with neither changes
    // nothing beyond the progress display.
    if (current && worker->statistics) {
        // The pass counted every line: the column, sorting and the "Too long" check
        // take those counts when the file has none under this encoding yet.
        if (_cache && !token_counts_complete(*_cache, _encoding)) {
            install_token_counts(*_cache, _encoding, worker->source().lines, std::move(worker->line_tokens));
        }
        _statistics = std::move(worker->statistics);
        _stale = false;
        store_in_cache();
        show_statistics(QString());
    } else if (current && worker->lines && worker->selection) {
        _table->set_line_filter(QString::fromStdString(stats::selection_label(*worker->selection)),
                                std::move(*worker->lines));
    }
    worker->deleteLater();
}

void StatisticsController::wait_for_worker()
{
    if (StatisticsWorker* worker = _worker) {
        worker->wait();
        // Called directly, because the queued finished signal would arrive only when the event
        // loop runs again.
        on_worker_finished(worker);
    }
}

void StatisticsController::cancel_worker()
{
    if (StatisticsWorker* worker = _worker) {
        // Cleared before the wait, so a finished signal delivered later does not count as current.
        _worker = nullptr;
        worker->cancel();
        worker->wait();
        worker->deleteLater();
        _view->hide_progress();
    }
}

void StatisticsController::show_statistics(const QString& note)
{
    if (!_statistics || !_cache) {
        return;
    }
    // Failures are taken from the registry at each showing, so they follow validation without a
    // new count.
    _statistics->set_failures(_cache->validation_registry);
    _view->set_statistics(*_statistics);
    _view->set_note(note);
    Q_EMIT statistics_ready();
}

// Needs both _cache and _statistics. Without a key nothing is written, and a failed write is only
// logged, since the figures in memory remain usable.
void StatisticsController::store_in_cache() const
{
    const std::optional<StatisticsCacheKey> key = statistics_cache_key(*_cache, _encoding);
    std::string error;
    if (key && !write_statistics_cache_file(get_statistics_cache_filepath(_cache->filepath()), *key, *_statistics,
                                            error)) {
        qWarning("Could not keep the statistics of %s: %s", _cache->filepath().c_str(), error.c_str());
    }
}

}  // namespace kestrune
