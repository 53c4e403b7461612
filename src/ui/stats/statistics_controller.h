#pragma once

// Runs the Statistics window for the open dataset: shows the statistics kept in the
// disk cache when they match the file, counts them in the background otherwise, keeps
// them up to date after an edit, and turns a click on a bar into the table's line-set
// filter. Counting and finding lines are core operations (stats/statistics_pass.h);
// this only schedules them and hands their results on.

#include "stats/line_contribution.h"
#include "stats/dataset_statistics.h"
#include "stats/statistics_selection.h"
#include "stats/statistics_worker.h"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrune {

class ConversationTable;
class FileCache;
class StatisticsView;
struct Theme;

class StatisticsController : public QObject {
    Q_OBJECT

public:
    StatisticsController(QWidget* window, ConversationTable* table);
    ~StatisticsController() override;

    // Shows the window for `cache` (the open dataset), counting when needed.
    void show_for(std::shared_ptr<FileCache> cache);
    // The open dataset changed or was closed: the shown statistics no longer hold.
    void set_file(std::shared_ptr<FileCache> cache);
    // Line `line_index` of the open dataset was rewritten from `old_text`: the statistics
    // are updated by its two contributions, without a recount. The line's new text is
    // read from the file.
    void line_rewritten(std::int64_t line_index, const std::string& old_text);
    // Lines of the open dataset are about to be deleted (`deleted`) and new lines
    // inserted (`inserted`, their texts) by a rewrite of the file and its reload: when
    // the reloaded file is handed over (set_file) with the line count that gives, the
    // statistics move by those lines' contributions instead of being counted again.
    // Deleting many lines counts again (reading them here would hold up the window).
    void expect_lines_replaced(const std::vector<std::int64_t>& deleted, std::vector<std::string> inserted);
    // The rewrite announced did not happen.
    void forget_expected_lines() { _expected.reset(); }

    // Lines were inserted or deleted, or the reading settings changed: counted again
    // when the window is open, on its next showing otherwise.
    void dataset_changed();

    // The dataset's encoding (the window passes it on whenever it is set): statistics
    // under another are counted again.
    void set_encoding(const std::string& name);
    void set_token_limit(std::optional<std::uint64_t> limit);
    void apply_theme(const Theme& theme);

    StatisticsView* view() const { return _view; }
    const std::optional<stats::DatasetStatistics>& statistics() const { return _statistics; }
    // Whether a count or a line search is running.
    bool is_busy() const { return !_worker.isNull(); }
    // Waits for a running count or line search and delivers its result.
    void wait_for_worker();

Q_SIGNALS:
    // The statistics on screen changed (counted, read from the cache, updated).
    void statistics_ready();

private:
    void start_count();
    void on_bar_selected(const stats::StatisticsSelection& selection, qint64 count);
    void start_worker(StatisticsWorker* worker);
    void on_worker_finished(StatisticsWorker* worker);
    void cancel_worker();
    void show_statistics(const QString& note);
    void store_in_cache() const;

    // Owned by the window, like its other dialogs.
    StatisticsView* _view = nullptr;
    ConversationTable* _table = nullptr;
    std::shared_ptr<FileCache> _cache;
    std::string _encoding;
    std::optional<stats::DatasetStatistics> _statistics;
    bool _stale = true;
    QPointer<StatisticsWorker> _worker;

    // What a rewrite of the file announced (see expect_lines_replaced).
    struct ExpectedChange {
        std::string path;
        std::int64_t line_count = 0;
        std::vector<std::string> removed;
        std::vector<std::string> added;
    };
    std::optional<ExpectedChange> _expected;
    // Applies the announced change to the statistics held for the reloaded `cache`;
    // false when it does not apply.
    bool apply_expected_change(const FileCache& cache);
    stats::ContributionSettings contribution_settings() const;
};

}  // namespace kestrune
