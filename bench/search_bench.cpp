// Times the table's background search (SearchWorker over an indexed file) for each
// term given, printing one line per term: matches, seconds, MB/s.
//
// Usage: search_bench FILE TERM...

#include "files/file_cache.h"
#include "lines/line_scan.h"
#include "table/search_worker.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

using namespace kestrune;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: search_bench FILE TERM...\n");
        return 2;
    }
    const std::string path = argv[1];
    LineScanOptions options;
    // The search needs only to know where lines start and end, so no validators are set.
    options.index_only = true;
    const std::atomic<bool> cancelled{false};
    QElapsedTimer index_timer;
    index_timer.start();
    LineScanResult result = scan_lines(path, options, cancelled);
    if (result.missing || result.error) {
        std::fprintf(stderr, "cannot index %s\n", path.c_str());
        return 1;
    }
    auto cache = std::make_shared<FileCache>(path);
    // The offsets are moved out of the result here, so the line count and size below are read from
    // the cache.
    cache->apply_scan_results(make_line_index_snapshot(std::move(result.line_offsets)));
    const LineIndexSnapshot lines = cache->line_index_snapshot();
    // The end of the last line stands for the bytes searched. An empty index has no last entry, so
    // it is checked first.
    const double bytes = lines->empty() ? 0.0 : static_cast<double>(lines->back().end());
    std::printf("index: %lld lines, %.3f s (not part of the search figures)\n",
                static_cast<long long>(cache->line_count()), index_timer.nsecsElapsed() / 1e9);

    for (int k = 2; k < argc; ++k) {
        const QString term = QString::fromUtf8(argv[k]);
        SearchWorker worker(cache, term);
        // Stays at -1 if no results arrive, which tells that case apart from a search with 0
        // matches.
        qsizetype matches = -1;
        // Runs on the emitting thread, so the count is set before wait() returns. No event loop
        // runs here to deliver a queued call.
        QObject::connect(&worker, &SearchWorker::results_ready, &worker,
                         [&matches](const QList<qint64>& found) { matches = found.size(); }, Qt::DirectConnection);
        QElapsedTimer timer;
        timer.start();
        worker.start();
        worker.wait();
        // The time includes starting the thread and waiting for its end. 500,000,000 bytes in 0.25
        // s print as 2000.0 MB/s.
        const double seconds = timer.nsecsElapsed() / 1e9;
        std::printf("search %-16s %10lld matches %8.3f s %8.1f MB/s\n", argv[k], static_cast<long long>(matches),
                    seconds, bytes / 1e6 / seconds);
        // Shows each term's line as soon as it is done, even when the output goes to a pipe.
        std::fflush(stdout);
    }
    return 0;
}
