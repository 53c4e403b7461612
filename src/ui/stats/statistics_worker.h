#pragma once

// The statistics pass, or the search for the lines of one bar, on a background thread.
// The worker holds its own snapshot of the line index and reading settings, so a save
// or reload on the GUI thread never changes what it reads; it knows nothing of widgets
// and reports through queued signals.

#include "stats/statistics_pass.h"

#include <QList>
#include <QThread>

#include <atomic>
#include <optional>

namespace kestrune {

class StatisticsWorker : public QThread {
    Q_OBJECT

public:
    // Counts the statistics of `source`.
    explicit StatisticsWorker(stats::StatisticsSource source, QObject* parent = nullptr);
    // Finds the lines of `selection`.
    StatisticsWorker(stats::StatisticsSource source, stats::StatisticsSelection selection, QObject* parent = nullptr);
    ~StatisticsWorker() override;

    // Asks the pass to stop before its next line. Safe from any thread.
    void cancel() { _cancelled = true; }

    // Results, to be read once the thread has finished: nothing when cancelled.
    std::optional<stats::DatasetStatistics> statistics;
    std::optional<std::vector<std::int64_t>> lines;
    // With the statistics: every line's token count, for the file's token counts.
    std::vector<std::uint64_t> line_tokens;
    const stats::StatisticsSource& source() const noexcept { return _source; }
    const std::optional<stats::StatisticsSelection> selection;

Q_SIGNALS:
    void progress(qint64 done, qint64 total);

protected:
    void run() override;

private:
    stats::StatisticsSource _source;
    std::atomic<bool> _cancelled{false};
};

}  // namespace kestrune
