// The Statistics window over the open dataset: a click on a bar (through the view's
// handler and with the mouse on the chart) filters the table to exactly that bar's
// lines, the filter clears like the others, the statistics come back from the disk
// cache when the file is opened again, a saved edit updates them without a recount,
// and plots are saved and copied.

#include "stats_fixtures.h"
#include "window_test_support.h"

#include "files/file_cache.h"
#include "json/json_writer.h"
#include "stats/statistics_controller.h"
#include "stats/statistics_pass.h"
#include "stats/statistics_view.h"
#include "table/conversation_table.h"
#include "tokens/encoding_files.h"

#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QPushButton>

using namespace kestrune;
using namespace kestrune_test;

namespace {

// Joins the fixture's lines into one file. The line at index 1 ends in "\r\n" and the others in
// "\n", so the tests run over mixed line endings. The last line has an ending too.
QByteArray fixture_bytes()
{
    QByteArray bytes;
    for (qsizetype i = 0; i < kOpenAi.size(); ++i) {
        bytes += kOpenAi[i] + (i == 1 ? "\r\n" : "\n");
    }
    return bytes;
}

std::vector<std::int64_t> visible_lines(const ConversationTable& table)
{
    std::vector<std::int64_t> lines;
    for (int row = 0; row < table.model()->rowCount(); ++row) {
        lines.push_back(table.model()->get_line_index(row));
    }
    return lines;
}

// Finds a plot by its exact title and returns -1 when there is none, so the tests do not depend on
// the order of the plots.
int plot_index(const StatisticsView& view, const QString& title)
{
    for (int i = 0; i < view.plot_count(); ++i) {
        if (QString::fromStdString(view.plot(i).title) == title) {
            return i;
        }
    }
    return -1;
}

// Finds a bar by its exact label, or returns -1. The result is the number click_bar() expects and
// also the bar's position along the chart's category axis.
int bar_index(const stats::PlotData& plot, const QString& label)
{
    for (std::size_t i = 0; i < plot.bars.size(); ++i) {
        if (QString::fromStdString(plot.bars[i].label) == label) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Keeps the event loop running until the controller is done, for at most 20 seconds. On a timeout
// the macro records the failure and leaves this helper only, so the calling test carries on with
// its next line.
void wait_idle(StatisticsController& controller)
{
    QTRY_VERIFY_WITH_TIMEOUT(!controller.is_busy(), 20000);
}

// Counts the whole file from scratch as a reference for the controller's updated statistics. The
// encoding must be the one the window counts with, or the token figures would differ. A pass
// without a result gives empty statistics. Validator failures are not part of it; callers add them
// with set_failures() before comparing.
stats::DatasetStatistics recount(const FileCache& cache)
{
    std::optional<stats::DatasetStatistics> statistics =
        stats::compute_statistics(stats::statistics_source(cache, tokens::load_encoding("o200k_base")));
    return statistics.value_or(stats::DatasetStatistics{});
}

}  // namespace

// Each test starts with a new window that has the fixture file open. The statistics action leads
// to the controller, whose view holds the plots; a click on a bar goes back through the controller
// to the conversation table as a line filter. Work may run in the background, so tests wait for
// the controller before reading results, except where they check that no work was started.
class TestStatisticsWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void bar_click_filters_table_data();
    void bar_click_filters_table();
    void mouse_click_on_chart();
    void filter_combines_with_search_and_clears();
    void cache_reused_after_reopen();
    void saved_edit_updates_without_recount();
    void insert_and_delete_update_without_recount_data();
    void insert_and_delete_update_without_recount();
    void plots_saved_and_copied();
    void markers_theme_and_token_limit();

private:
    StatisticsController& open_statistics();

    // Declared before the window, so it is destroyed after it: members go in reverse order, and
    // the window's files live in this home.
    std::unique_ptr<QTemporaryDir> _home;
    std::unique_ptr<MainWindow> _window;
    QString _path;
};

void TestStatisticsWindow::initTestCase()
{
    // Made once for the whole run; init() only empties it between tests.
    _home = make_private_home();
}

void TestStatisticsWindow::init()
{
    wipe_private_home();
    _path = test_home() + QStringLiteral("/data/stats.jsonl");
    write_file(_path, fixture_bytes());
    _window = std::make_unique<MainWindow>();
    _window->load_file(_path);
    wait_loaded(*_window);
    // The tests below dereference the index and the controller, so a failed load has to stop here.
    QVERIFY(_window->current_index);
}

void TestStatisticsWindow::cleanup()
{
    // Closes the window before the next init() wipes the home it works in.
    _window.reset();
}

// Opens the statistics and returns at once, possibly while they are still being counted, so
// callers normally follow with wait_idle(). The controller belongs to the window, and the
// reference is dead once _window is replaced or reset.
StatisticsController& TestStatisticsWindow::open_statistics()
{
    _window->statistics_action->trigger();
    return *_window->statistics_controller;
}

void TestStatisticsWindow::bar_click_filters_table_data()
{
    QTest::addColumn<QString>("plot");
    QTest::addColumn<QString>("bar");
    QTest::addColumn<QList<qint64>>("lines");
    QTest::newRow("stray speaker") << "Speakers" << "narrator" << QList<qint64>{4};
    QTest::newRow("tool speaker") << "Speakers" << "tool" << QList<qint64>{0};
    QTest::newRow("two messages") << "Messages per conversation" << "2" << QList<qint64>{1};
    QTest::newRow("two turns") << "Turns per conversation" << "2" << QList<qint64>{2};
    QTest::newRow("metadata value") << "root.source" << "web" << QList<qint64>{0, 1, 4};
    QTest::newRow("failing lines") << "Failing lines per validator" << "json_validity" << QList<qint64>{3};
}

void TestStatisticsWindow::bar_click_filters_table()
{
    QFETCH(QString, plot);
    QFETCH(QString, bar);
    QFETCH(QList<qint64>, lines);
    QVERIFY(_window->statistics_action->isEnabled());
    StatisticsController& controller = open_statistics();
    wait_idle(controller);
    QVERIFY(controller.statistics());
    StatisticsView& view = *controller.view();
    const int index = plot_index(view, plot);
    QVERIFY2(index >= 0, qPrintable(plot));
    view.show_plot(index);
    const int chosen = bar_index(view.plot(index), bar);
    QVERIFY2(chosen >= 0, qPrintable(bar));
    // The bar must promise as many lines as the filter then shows: 3 for "web", 1 for "narrator".
    QCOMPARE(static_cast<qsizetype>(view.plot(index).bars[static_cast<std::size_t>(chosen)].count), lines.size());

    view.click_bar(chosen);
    wait_idle(controller);
    ConversationTable& table = *_window->conversation_table;
    // Polls, because the filter may reach the table a little after the controller has become idle.
    QTRY_VERIFY(table.has_line_filter());
    const std::vector<std::int64_t> shown = visible_lines(table);
    QCOMPARE(QList<qint64>(shown.begin(), shown.end()), lines);
    // The main window is not shown in this test, so isVisible() would be false regardless.
    // isVisibleTo() asks whether the widget would appear if the table did.
    QVERIFY(table.line_filter_widget->isVisibleTo(&table));
    QVERIFY(!table.line_filter_label().isEmpty());
}

void TestStatisticsWindow::mouse_click_on_chart()
{
    StatisticsController& controller = open_statistics();
    wait_idle(controller);
    StatisticsView& view = *controller.view();
    view.show_plot(plot_index(view, QStringLiteral("Speakers")));
    view.resize(1000, 640);
    // The chart has to be laid out on screen before positions in it can be worked out; the size
    // set above keeps them the same from run to run.
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const stats::PlotData& plot = view.plot(view.current_plot());
    const int chosen = bar_index(plot, QStringLiteral("narrator"));
    QVERIFY(chosen >= 0);

    QChart* chart = view.chart();
    // The bars are expected as the first series, with the marker lines after them. The cast gives
    // null for another kind of series.
    auto* bars = qobject_cast<QBarSeries*>(chart->series().constFirst());
    QVERIFY(bars);
    auto* chart_view = view.findChild<QChartView*>();
    QVERIFY(chart_view);
    // The middle of the bar, from chart to widget coordinates.
    const QPointF in_chart = chart->mapToPosition(QPointF(chosen, 0.5), bars);
    // The point just computed has the bar's index as x and 0.5 as y, which is half of the single
    // line that "narrator" counts. It goes from the chart to the scene and from there to the view,
    // since mouse events use the view's pixels.
    const QPoint in_view = chart_view->mapFromScene(chart->mapToScene(in_chart));
    // A graphics view receives its mouse events through the viewport, not through the view widget
    // itself.
    QTest::mouseClick(chart_view->viewport(), Qt::LeftButton, {}, in_view);
    wait_idle(controller);
    QTRY_VERIFY(_window->conversation_table->has_line_filter());
    QCOMPARE(visible_lines(*_window->conversation_table), (std::vector<std::int64_t>{4}));
}

void TestStatisticsWindow::filter_combines_with_search_and_clears()
{
    StatisticsController& controller = open_statistics();
    wait_idle(controller);
    StatisticsView& view = *controller.view();
    const int index = plot_index(view, QStringLiteral("root.source"));
    view.show_plot(index);
    view.click_bar(bar_index(view.plot(index), QStringLiteral("web")));
    wait_idle(controller);
    ConversationTable& table = *_window->conversation_table;
    QTRY_COMPARE(visible_lines(table), (std::vector<std::int64_t>{0, 1, 4}));

    // The search looks only among the bar's lines.
    table.search_input->setText(QStringLiteral("story"));
    table.start_search();
    QTRY_VERIFY_WITH_TIMEOUT(!table.is_searching(), 20000);
    QCOMPARE(visible_lines(table), (std::vector<std::int64_t>{4}));
    // Emptying the search box lifts the search but must leave the bar's filter in place, so three
    // lines return and not five.
    table.search_input->clear();
    QTRY_COMPARE(visible_lines(table), (std::vector<std::int64_t>{0, 1, 4}));

    // Only now do all five lines come back, and the widget that shows the filter disappears with
    // it.
    table.btn_clear_line_filter->click();
    QVERIFY(!table.has_line_filter());
    QVERIFY(!table.line_filter_widget->isVisibleTo(&table));
    QCOMPARE(visible_lines(table), (std::vector<std::int64_t>{0, 1, 2, 3, 4}));
}

void TestStatisticsWindow::cache_reused_after_reopen()
{
    StatisticsController& controller = open_statistics();
    wait_idle(controller);
    // A copy and not a reference, because the controller that owns the statistics goes away with
    // the window replaced below.
    const stats::DatasetStatistics counted = *controller.statistics();
    controller.view()->close();

    // A fresh window: the statistics come from the disk cache, with no pass at all.
    _window = std::make_unique<MainWindow>();
    _window->load_file(_path);
    wait_loaded(*_window);
    StatisticsController& again = *_window->statistics_controller;
    _window->statistics_action->trigger();
    // Deliberately not preceded by wait_idle(): right after the trigger the controller must be
    // idle and already hold the statistics.
    QVERIFY(!again.is_busy());
    QVERIFY(again.statistics());
    QVERIFY(*again.statistics() == counted);
    QVERIFY(again.view()->plot_count() > 0);

    // The statistics count by the dataset's encoding, chosen in its "# Tokens" options
    // (the statistics have no chooser of their own): another one is counted again.
    QVERIFY(!again.view()->findChild<QComboBox*>());
    // Changing the dataset's encoding is enough to start a new count; the statistics window need
    // not be opened again.
    _window->conversation_table->combo_encoding->setCurrentText(QStringLiteral("cl100k_base"));
    QVERIFY(again.is_busy());
    wait_idle(again);
    QCOMPARE(QString::fromStdString(again.statistics()->encoding), QStringLiteral("cl100k_base"));
    // Looked up by object name, since the view can hold other labels.
    auto* shown = again.view()->findChild<QLabel*>(QStringLiteral("StatisticsEncoding"));
    QVERIFY(shown);
    QVERIFY(shown->text().contains(QStringLiteral("cl100k_base")));
    // Back to the first encoding: the kept statistics of the file under it come back.
    _window->conversation_table->combo_encoding->setCurrentText(QStringLiteral("o200k_base"));
    wait_idle(again);
    // Compares the complete statistics with the first count, so going back must restore the
    // earlier result and not a mixture of both encodings.
    QVERIFY(*again.statistics() == counted);
}

void TestStatisticsWindow::saved_edit_updates_without_recount()
{
    StatisticsController& controller = open_statistics();
    wait_idle(controller);
    start_editing(*_window, 2,
                  QStringLiteral(R"({"messages": [{"role": "user", "content": "Only one now, 北京 🚀"}, {"role": "critic", "content": "Hmm"}], "source": "forum"})"));
    QVERIFY(_window->on_save_clicked());
    // Checked straight after saving, with no wait in between, so a pass started by the save would
    // be noticed.
    QVERIFY(!controller.is_busy());
    QVERIFY(controller.statistics());
    // Tests that the speaker is present, not how often it speaks: count() on a map is 0 or 1.
    QVERIFY(controller.statistics()->speakers.count("critic") == 1);
    stats::DatasetStatistics expected = recount(*_window->current_index);
    // The failures come from the window's validation registry and not from the counting pass, so
    // they are added before the two sides can be equal.
    expected.set_failures(_window->current_index->validation_registry);
    QVERIFY(*controller.statistics() == expected);
}

void TestStatisticsWindow::insert_and_delete_update_without_recount_data()
{
    QTest::addColumn<bool>("insert");
    QTest::addColumn<QList<qint64>>("deleted");
    QTest::newRow("insert") << true << QList<qint64>{};
    QTest::newRow("delete one") << false << QList<qint64>{4};
    QTest::newRow("delete several, the invalid line too") << false << QList<qint64>{0, 3};
}

void TestStatisticsWindow::insert_and_delete_update_without_recount()
{
    QFETCH(bool, insert);
    QFETCH(QList<qint64>, deleted);
    StatisticsController& controller = open_statistics();
    wait_idle(controller);
    // Answers Yes to any confirmation box, and must stay alive until the insert or delete call has
    // returned.
    ModalResponder responder(QMessageBox::Yes);
    if (insert) {
        _window->on_insert_requested(1, QStringLiteral("after"));
    } else {
        _window->on_bulk_delete_requested(deleted);
    }
    wait_loaded(*_window);
    // Starting from five lines, the rows end with 6 after the insert, 4 after one deletion and 3
    // after two.
    QCOMPARE(_window->current_index->line_count(), kOpenAi.size() + (insert ? 1 : -deleted.size()));
    // Updated from the lines alone: no pass was started.
    QVERIFY(!controller.is_busy());
    QVERIFY(controller.statistics());
    stats::DatasetStatistics expected = recount(*_window->current_index);
    expected.set_failures(_window->current_index->validation_registry);
    // Compared as JSON text first, so that a failure prints the figures that differ; the
    // comparison of the objects below would only report false.
    QCOMPARE(QString::fromStdString(json::to_compact(controller.statistics()->record())),
             QString::fromStdString(json::to_compact(expected.record())));
    QVERIFY(*controller.statistics() == expected);
}

void TestStatisticsWindow::plots_saved_and_copied()
{
    StatisticsController& controller = open_statistics();
    wait_idle(controller);
    StatisticsView& view = *controller.view();
    view.show_plot(plot_index(view, QStringLiteral("Tokens per conversation")));
    const QString png = test_home() + QStringLiteral("/plot.png");
    const QString svg = test_home() + QStringLiteral("/plot.svg");
    QVERIFY(view.save_plot(png));
    QVERIFY(view.save_plot(svg));
    // The PNG signature starts with the byte 0x89 followed by "PNG". The hex escape stops after
    // 89, because P is not a hex digit.
    QVERIFY(read_all(png).startsWith("\x89PNG"));
    QVERIFY(read_all(svg).contains("<svg"));
    // The folders in this path do not exist, so saving must report failure through its result.
    QVERIFY(!view.save_plot(test_home() + QStringLiteral("/missing/folder/plot.png")));

    view.copy_plot_numbers();
    const QString copied = QApplication::clipboard()->text();
    // The clipboard holds the same tab-separated text that plot_tsv() gives for the plot on show,
    // beginning with a heading row and including the median.
    QCOMPARE(copied, QString::fromStdString(stats::plot_tsv(view.plot(view.current_plot()))));
    QVERIFY(copied.startsWith(QStringLiteral("tokens\tconversations\n")));
    QVERIFY(copied.contains(QStringLiteral("median\t")));
}

void TestStatisticsWindow::markers_theme_and_token_limit()
{
    StatisticsController& controller = open_statistics();
    wait_idle(controller);
    StatisticsView& view = *controller.view();
    view.show_plot(plot_index(view, QStringLiteral("Tokens per conversation")));
    // Collects the names of the line series, which are the markers, and leaves out the bars. The
    // series are read from the chart on each call, because showing another plot or setting a limit
    // changes them.
    auto series_names = [&view] {
        QStringList names;
        for (QAbstractSeries* series : view.chart()->series()) {
            if (qobject_cast<QLineSeries*>(series) != nullptr) {
                names << series->name();
            }
        }
        return names;
    };
    const stats::ValueCounts& tokens = controller.statistics()->conversation_tokens;
    // The whole list is compared, so the order counts and no token limit marker may be there yet.
    QCOMPARE(series_names(), (QStringList{QStringLiteral("Median %1").arg(tokens.median()),
                                          QStringLiteral("95th percentile %1").arg(tokens.p95()),
                                          QStringLiteral("Maximum %1").arg(tokens.max())}));
    // The marker has to appear on the plot that is already open, without showing it again.
    controller.set_token_limit(20);
    QVERIFY(series_names().contains(QStringLiteral("Token limit 20")));
    // Not on a plot that does not count tokens.
    view.show_plot(plot_index(view, QStringLiteral("Speakers")));
    // Empty as a whole: this plot has no median, percentile or maximum marker either.
    QVERIFY(series_names().isEmpty());

    _window->toggle_theme();
    // The open chart must take on the new theme's background along with the main window.
    QCOMPARE(view.chart()->backgroundBrush().color(),
             QColor(_window->theme_manager.get_theme().bg_color));
}

// Plain QTEST_MAIN is enough to create the application object; the private home is set up in
// initTestCase(). The moc include must follow the class, which is defined in this .cpp file.
QTEST_MAIN(TestStatisticsWindow)
#include "tst_statistics_window.moc"
