/*
 * Runs one statistics pass or one line search on its own thread, depending on whether a selection
 * was given.
 */
#include "stats/statistics_worker.h"

namespace kestrune {

StatisticsWorker::StatisticsWorker(stats::StatisticsSource source, QObject* parent)
    : QThread(parent), _source(std::move(source))
{
}

StatisticsWorker::StatisticsWorker(stats::StatisticsSource source, stats::StatisticsSelection selection,
                                   QObject* parent)
    : QThread(parent), selection(std::move(selection)), _source(std::move(source))
{
}

StatisticsWorker::~StatisticsWorker()
{
    // run() uses _source and the result members, so the thread must end before they are destroyed;
    // cancelling first shortens the wait.
    cancel();
    wait();
}

void StatisticsWorker::run()
{
    const auto report = [this](std::int64_t done, std::int64_t total) { Q_EMIT progress(done, total); };
    if (selection) {
        lines = stats::lines_in_selection(_source, *selection, &_cancelled, report);
    } else {
        statistics = stats::compute_statistics(_source, &_cancelled, report, &line_tokens);
    }
}

}  // namespace kestrune
