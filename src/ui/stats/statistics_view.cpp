/*
 * Turns a DatasetStatistics into a list of plots with one of them drawn, and a click on a bar back
 * into the selection behind it. New statistics and a click in the list both end in show_plot,
 * which stores the index in _current; drawing, clicking, saving and copying all start from that
 * index. A changed token limit or theme redraws from the stored plots, so neither needs a recount.
 * clear_statistics sets _current to -1, which those steps treat as nothing shown.
 */
#include "stats/statistics_view.h"

#include "stats/statistics_chart.h"
#include "table/conversation_table.h"
#include "theme/theme_manager.h"
#include "tokens/encoding_files.h"

#include <QApplication>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QClipboard>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QSvgGenerator>
#include <QVBoxLayout>

namespace kestrune {

namespace {

QString totals_text(const stats::DatasetStatistics& s)
{
    return QStringLiteral("%1 lines · %2 conversations · %3 messages · %4 tokens (%5 in assistant messages) · %6")
        .arg(group_thousands(static_cast<qint64>(s.lines)), group_thousands(static_cast<qint64>(s.conversations)),
             group_thousands(static_cast<qint64>(s.messages)), group_thousands(static_cast<qint64>(s.tokens)),
             group_thousands(static_cast<qint64>(s.assistant_tokens)), QString::fromStdString(s.encoding));
}

}  // namespace

StatisticsView::StatisticsView(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Statistics"));
    setObjectName(QStringLiteral("statistics_view"));
    resize(1000, 640);

    _totals = new QLabel(this);
    _totals->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _note = new QLabel(this);
    _note->setVisible(false);
    _progress = new QProgressBar(this);
    _progress->setVisible(false);
    _cancel = new QPushButton(QStringLiteral("Cancel"), this);
    _cancel->setVisible(false);
    auto* progress_row = new QHBoxLayout();
    progress_row->addWidget(_progress, 1);
    progress_row->addWidget(_cancel);

    _plot_list = new QListWidget(this);
    _plot_list->setObjectName(QStringLiteral("statistics_plot_list"));
    _chart_view = new QChartView(this);
    _chart_view->setRenderHint(QPainter::Antialiasing);
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->addWidget(_plot_list);
    splitter->addWidget(_chart_view);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({240, 760});

    _save = new QPushButton(QStringLiteral("Save Plot..."), this);
    _copy = new QPushButton(QStringLiteral("Copy Numbers"), this);
    _recount = new QPushButton(QStringLiteral("Count Again"), this);
    _encoding = new QLabel(this);
    _encoding->setObjectName(QStringLiteral("StatisticsEncoding"));
    _encoding->setToolTip(QStringLiteral("Tokens are counted with the dataset's encoding (its \"# Tokens\" option)"));
    set_encoding(QString::fromUtf8(tokens::kDefaultEncoding.data(), static_cast<qsizetype>(tokens::kDefaultEncoding.size())));
    auto* hint = new QLabel(QStringLiteral("Click a bar to show its conversations in the table."), this);
    auto* buttons = new QHBoxLayout();
    buttons->addWidget(hint, 1);
    buttons->addWidget(_encoding);
    buttons->addWidget(_recount);
    buttons->addWidget(_copy);
    buttons->addWidget(_save);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(_totals);
    layout->addWidget(_note);
    layout->addLayout(progress_row);
    layout->addWidget(splitter, 1);
    layout->addLayout(buttons);

    connect(_plot_list, &QListWidget::currentRowChanged, this, &StatisticsView::show_plot);
    connect(_cancel, &QPushButton::clicked, this, &StatisticsView::cancel_requested);
    connect(_recount, &QPushButton::clicked, this, &StatisticsView::recount_requested);
    connect(_copy, &QPushButton::clicked, this, &StatisticsView::copy_plot_numbers);
    connect(_save, &QPushButton::clicked, this, &StatisticsView::ask_save_path);
    // Has to come after the widgets are made: it writes to the totals, the list, the chart view
    // and the Save and Copy buttons.
    clear_statistics(QStringLiteral("No statistics yet."));
}

void StatisticsView::set_statistics(const stats::DatasetStatistics& statistics)
{
    // A recount keeps the reader on the same plot: index 3 stays 3 when five plots come back, but
    // becomes 0 when only two do. After clear_statistics the index is -1, which also gives 0.
    const int keep = _current;
    _plots = stats::statistics_plots(statistics);
    _totals->setText(totals_text(statistics));
    // Emptying the list can emit currentRowChanged, which would run show_plot in the middle of the
    // refill. The earlier blocking state is put back afterwards rather than plain false, so an
    // outer block survives.
    const bool blocked = _plot_list->blockSignals(true);
    _plot_list->clear();
    for (const stats::PlotData& plot : _plots) {
        _plot_list->addItem(QString::fromStdString(plot.title));
    }
    _plot_list->blockSignals(blocked);
    _save->setEnabled(true);
    _copy->setEnabled(true);
    show_plot(keep >= 0 && keep < plot_count() ? keep : 0);
}

void StatisticsView::clear_statistics(const QString& message)
{
    _plots.clear();
    _current = -1;
    _totals->setText(message);
    const bool blocked = _plot_list->blockSignals(true);
    _plot_list->clear();
    _plot_list->blockSignals(blocked);
    // The view gives up the chart it held without deleting it.
    QChart* old = _chart_view->chart();
    _chart_view->setChart(new QChart());
    delete old;
    _save->setEnabled(false);
    _copy->setEnabled(false);
}

void StatisticsView::show_progress(qint64 done, qint64 total)
{
    // Scaled to a thousandth so that counts past INT_MAX fit the bar.
    _progress->setRange(0, 1000);
    // The multiplication is done in 64 bits and only its result is narrowed: 2,500,000 of
    // 10,000,000 lines gives 250. A total of zero shows an empty bar instead of dividing by zero.
    _progress->setValue(total > 0 ? static_cast<int>(done * 1000 / total) : 0);
    _progress->setFormat(QStringLiteral("Counting: %1 of %2 lines")
                             .arg(group_thousands(done), group_thousands(total)));
    _progress->setVisible(true);
    _cancel->setVisible(true);
    // Count Again stays off until hide_progress turns it on, so every end of a pass, a cancelled
    // one included, has to lead there.
    _recount->setEnabled(false);
}

void StatisticsView::hide_progress()
{
    _progress->setVisible(false);
    _cancel->setVisible(false);
    _recount->setEnabled(true);
}

void StatisticsView::set_note(const QString& note)
{
    _note->setText(note);
    _note->setVisible(!note.isEmpty());
}

void StatisticsView::set_token_limit(std::optional<std::uint64_t> limit)
{
    // Kept even when no plot is shown: draw_plot then returns at once, and the next statistics are
    // drawn with this limit.
    _token_limit = limit;
    draw_plot();
}

void StatisticsView::set_encoding(const QString& name)
{
    _encoding->setText(QStringLiteral("Tokens: %1").arg(name));
}

void StatisticsView::apply_theme(const Theme& theme)
{
    // Only the dark flag is kept; draw_plot picks the colours of DarkTheme or LightTheme by it.
    _dark = theme.is_dark();
    draw_plot();
}

void StatisticsView::show_plot(int index)
{
    if (index < 0 || index >= plot_count()) {
        return;
    }
    _current = index;
    if (_plot_list->currentRow() != index) {
        // When set_statistics calls this, the refilled list may not have the row selected yet.
        // Without the block, selecting it would emit currentRowChanged, call this method again and
        // draw the chart twice.
        const bool blocked = _plot_list->blockSignals(true);
        _plot_list->setCurrentRow(index);
        _plot_list->blockSignals(blocked);
    }
    draw_plot();
}

QChart* StatisticsView::chart() const
{
    return _chart_view->chart();
}

void StatisticsView::draw_plot()
{
    if (_current < 0 || _current >= plot_count()) {
        return;
    }
    const Theme& theme = _dark ? DarkTheme : LightTheme;
    QBarSet* bars = nullptr;
    QChart* chart = build_statistics_chart(plot(_current), _token_limit,
                                           ChartColors{_dark, theme.bg_color, theme.primary_text, theme.accent_color},
                                           bars);
    // build_statistics_chart hands back its bar set through the bars reference. Each redraw builds
    // a new chart, so the click has to be connected again every time.
    connect(bars, &QBarSet::clicked, this, &StatisticsView::click_bar);
    // Has to be read before setChart, since chart() returns the new chart afterwards and the old
    // one could no longer be deleted.
    QChart* old = _chart_view->chart();
    _chart_view->setChart(chart);
    delete old;
}

void StatisticsView::click_bar(int bar)
{
    if (_current < 0 || _current >= plot_count()) {
        return;
    }
    const stats::PlotData& shown = plot(_current);
    if (bar < 0 || bar >= static_cast<int>(shown.bars.size())) {
        return;
    }
    // The clicked bar's index is used directly as the index into the plot's bars, so the chart has
    // to draw one bar for each entry, in the same order.
    const stats::PlotBar& chosen = shown.bars[static_cast<std::size_t>(bar)];
    Q_EMIT bar_selected(chosen.selection, static_cast<qint64>(chosen.count));
}

// Only a .svg suffix, in any letter case, gives vector output. Every other name gets PNG data, so
// a path with no suffix still holds a PNG.
bool StatisticsView::save_plot(const QString& path) const
{
    if (_current < 0) {
        return false;
    }
    if (path.endsWith(QStringLiteral(".svg"), Qt::CaseInsensitive)) {
        QSvgGenerator generator;
        generator.setFileName(path);
        // Size and view box both follow the widget, so one SVG unit is one widget pixel and the
        // drawing keeps its proportions on screen.
        generator.setSize(_chart_view->size());
        generator.setViewBox(_chart_view->rect());
        generator.setTitle(QString::fromStdString(plot(_current).title));
        QPainter painter;
        if (!painter.begin(&generator)) {
            return false;
        }
        _chart_view->render(&painter);
        return painter.end();
    }
    return _chart_view->grab().save(path, "PNG");
}

QString StatisticsView::plot_numbers() const
{
    return _current < 0 ? QString() : QString::fromStdString(stats::plot_tsv(plot(_current)));
}

void StatisticsView::copy_plot_numbers() const
{
    QApplication::clipboard()->setText(plot_numbers());
}

void StatisticsView::ask_save_path()
{
    if (_current < 0) {
        return;
    }
    // A title such as "Tokens per line" is offered as Tokens_per_line.png.
    QString name = QString::fromStdString(plot(_current).title).replace(QLatin1Char(' '), QLatin1Char('_'));
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save Plot"), name + QStringLiteral(".png"),
                                                      QStringLiteral("PNG image (*.png);;SVG image (*.svg)"));
    // A cancelled dialog returns an empty path and leaves the note alone; a failed write is
    // reported in the note.
    if (!path.isEmpty() && !save_plot(path)) {
        set_note(QStringLiteral("Could not write %1").arg(path));
    }
}

}  // namespace kestrune
