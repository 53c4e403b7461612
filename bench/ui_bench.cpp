// Window benchmark driver: opening a large dataset in the main window and using its
// table. Run it through bench/run_ui_bench.sh, which prints reference figures beside.
//
// Usage: ui_bench FILE scan            first opening (writes the disk cache)
//        ui_bench FILE open [STEPS]    a new process opens the file from its disk cache
// Phases, each printed as "name: value unit":
//   scan          first opening: background scan, disk cache written, table filled
//   open_cached   a new window (empty in-memory cache) opens the file from its disk cache;
//                 from the click's signal to the table painted
//   rss           memory of the process with the file open
//   state_save    the window saving its per-file UI state (as on a filter change)
//   scroll        the scroll bar moved from top to bottom in SCROLL_STEPS jumps, each
//                 followed by a synchronous repaint: slowest, 99th percentile, median
//   ticks         select all, invert, filter to half the lines, deselect on the file

#include "files/file_cache.h"
#include "files/platform_utils.h"
#include "shell/file_browser.h"
#include "shell/main_window.h"
#include "shell/startup.h"
#include "table/conversation_table.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <vector>

using namespace kestrune;

namespace {

double memory_mb(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field)) {
            return line.mid(static_cast<qsizetype>(std::strlen(field))).trimmed().split(' ').first().toDouble() / 1024.0;
        }
    }
    return -1;
}

double ms(const QElapsedTimer& timer)
{
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

void settle()
{
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
    }
}

// Waits in an event loop that sleeps between events, as the program's own loop does.
// processEvents with a time limit never sleeps (it drops WaitForMoreEvents): polling
// with it kept a core busy and took it from the scan's threads.
bool wait_for_scan(MainWindow& window)
{
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (!window.is_scanning()) {
            loop.quit();
        }
    });
    check.start(10);
    if (window.is_scanning()) {
        loop.exec();
    }
    return window.current_index != nullptr;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FILE scan | %s FILE open [STEPS]\n", argv[0], argv[0]);
        return 2;
    }
    // The same process environment as the program's (the web engine of the viewer).
    configure_environment(QFileInfo::exists(QStringLiteral("/.dockerenv")));
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrune"));
    QApplication::setOrganizationName(QStringLiteral("Kestrune"));
    const QString path = QString::fromLocal8Bit(argv[1]);
    const bool scan_phase = qstrcmp(argv[2], "scan") == 0;
    const int steps = argc > 3 ? std::max(10, QString::fromLocal8Bit(argv[3]).toInt()) : 1000;

    if (scan_phase) {
        // First opening: scan and disk cache.
        MainWindow window;
        window.setWindowState(Qt::WindowNoState);
        window.resize(1200, 800);
        window.show();
        settle();
        QElapsedTimer timer;
        timer.start();
        Q_EMIT window.file_browser->file_selected(path);
        if (!wait_for_scan(window)) {
            std::fprintf(stderr, "the file did not open\n");
            return 1;
        }
        window.conversation_table->table->viewport()->repaint();
        std::printf("scan: %.0f ms (%lld lines)\n", ms(timer),
                    static_cast<long long>(window.current_index->line_count()));
        std::printf("rss_after_scan: %.0f MB (peak %.0f MB)\n", memory_mb("VmRSS:"), memory_mb("VmHWM:"));
        window.close();
        return 0;
    }

    // The window must not reopen the file by itself at start: the click below opens it.
    get_settings()->remove(QStringLiteral("last_file"));
    MainWindow window;
    window.setWindowState(Qt::WindowNoState);
    window.resize(1200, 800);
    window.show();
    settle();
    QTableView* table = window.conversation_table->table;

    const double rss_before = memory_mb("VmRSS:");
    {
        // The parts of opening: decoding the disk cache and building the index from it.
        QElapsedTimer part;
        part.start();
        const std::optional<CacheValue> bundle = load_file_cache(path.toStdString());
        const double decode = ms(part);
        part.restart();
        const CacheValue* record = bundle ? bundle->find("file_cache") : nullptr;
        const auto cache = record ? FileCache::read_file_cache_into_memory(path.toStdString(), *record, {}) : nullptr;
        std::printf("open_parts: decode disk cache %.0f ms, build index %.0f ms\n", decode, ms(part));
    }
    settle();

    QElapsedTimer timer;
    timer.start();
    Q_EMIT window.file_browser->file_selected(path);
    if (window.is_scanning()) {
        std::fprintf(stderr, "the disk cache was not used\n");
        return 1;
    }
    table->viewport()->repaint();
    std::printf("open_cached: %.0f ms\n", ms(timer));
    settle();
    const std::int64_t lines = window.current_index->line_count();
    std::printf("rss: %.0f MB (window before opening %.0f MB, peak %.0f MB)\n", memory_mb("VmRSS:"), rss_before,
                memory_mb("VmHWM:"));

    {
        QElapsedTimer save;
        save.start();
        window._save_current_file_state();
        std::printf("state_save: %.1f ms\n", ms(save));
    }

    QScrollBar* bar = table->verticalScrollBar();
    const int maximum = bar->maximum();
    std::vector<double> frames;
    frames.reserve(static_cast<std::size_t>(steps) + 1);
    int slowest_step = 0;
    for (int i = 0; i <= steps; ++i) {
        const int value = static_cast<int>(static_cast<long long>(maximum) * i / steps);
        QElapsedTimer frame;
        frame.start();
        bar->setValue(value);
        table->viewport()->repaint();
        table->verticalHeader()->viewport()->repaint();
        frames.push_back(ms(frame));
        if (frames.back() > frames[static_cast<std::size_t>(slowest_step)]) {
            slowest_step = i;
        }
    }
    std::printf("scroll_slowest_jump: number %d of %d\n", slowest_step, steps);
    std::sort(frames.begin(), frames.end());
    const auto at = [&](double q) { return frames[static_cast<std::size_t>(q * static_cast<double>(frames.size() - 1))]; };
    std::printf("scroll: slowest %.1f ms, p99 %.1f ms, median %.1f ms over %d jumps (scroll bar 0..%d)\n",
                frames.back(), at(0.99), at(0.5), steps + 1, maximum);

    ConversationTable* panel = window.conversation_table;
    QElapsedTimer ticks;
    ticks.start();
    panel->select_all_visible();
    const double select_all = ms(ticks);
    ticks.restart();
    panel->_on_inverse_all_selection();
    panel->_on_inverse_all_selection();
    const double invert = ms(ticks) / 2;
    std::vector<std::int64_t> half;
    half.reserve(static_cast<std::size_t>(lines / 2 + 1));
    for (std::int64_t line = 0; line < lines; line += 2) {
        half.push_back(line);
    }
    ticks.restart();
    panel->model()->set_visible_rows(std::move(half));
    panel->_update_row_count_label();
    const double filter = ms(ticks);
    ticks.restart();
    panel->deselect_all_visible();
    const double deselect = ms(ticks);
    std::printf("ticks: select all %.0f ms, invert %.0f ms, filter to half %.0f ms, deselect %.0f ms (%lld lines)\n",
                select_all, invert, filter, deselect, static_cast<long long>(lines));
    std::printf("rss_end: %.0f MB (peak %.0f MB)\n", memory_mb("VmRSS:"), memory_mb("VmHWM:"));
    window.close();
    return 0;
}
