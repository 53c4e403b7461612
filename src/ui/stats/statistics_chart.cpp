#include "stats/statistics_chart.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QCategoryAxis>
#include <QChart>
#include <QLineSeries>
#include <QLogValueAxis>
#include <QPen>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

namespace kestrune {

namespace {

constexpr std::size_t kRotateLabelsFrom = 12;
constexpr std::uint64_t kFewCounts = 8;

struct MarkerStyle {
    const char* name;
    const char* label;
    QColor color;
    Qt::PenStyle style;
};

MarkerStyle style_of(const std::string& name)
{
    if (name == "median") {
        return {"median", "Median", QColor(0x2e, 0x9d, 0x5b), Qt::DashLine};
    }
    if (name == "p95") {
        return {"p95", "95th percentile", QColor(0xe0, 0x8a, 0x1e), Qt::DashLine};
    }
    if (name == "max") {
        return {"max", "Maximum", QColor(0x8a, 0x5c, 0xd6), Qt::DotLine};
    }
    return {"limit", "Token limit", QColor(0xd6, 0x33, 0x33), Qt::SolidLine};
}

void add_marker(QChart* chart, QAbstractAxis* x, QAbstractAxis* y, double position, double low, double high,
                const QString& text, const MarkerStyle& style)
{
    auto* line = new QLineSeries(chart);
    line->setName(text);
    line->append(position, low);
    line->append(position, high);
    QPen pen(style.color);
    pen.setWidth(2);
    pen.setStyle(style.style);
    line->setPen(pen);
    chart->addSeries(line);
    line->attachAxis(x);
    line->attachAxis(y);
}

// Where a histogram's bin starts, in binary thousands from 1,024 on (bins start at powers
// of two and at one and a half times them, so the label is exact: 32k is 32,768, as
// context windows are named).
QString bin_start_label(std::uint64_t lower)
{
    constexpr std::uint64_t kKilo = 1024;
    constexpr std::uint64_t kMega = kKilo * kKilo;
    const auto scaled = [](std::uint64_t value, std::uint64_t unit, const char* suffix) {
        return QString::number(static_cast<double>(value) / static_cast<double>(unit), 'g', 4) + QLatin1String(suffix);
    };
    if (lower >= kMega) {
        return scaled(lower, kMega, "M");
    }
    return lower >= kKilo ? scaled(lower, kKilo, "k") : QString::number(lower);
}

// A histogram's axis: bar i stands at i, and the edges of the bins that start at zero or
// a power of two are labelled with that number, as on a log scale. A label per bar, or a
// range under each, would not fit under narrow bars (Qt Charts cuts them to an ellipsis);
// the copied numbers give every bin's range.
QAbstractAxis* histogram_axis(const stats::PlotData& plot)
{
    auto* axis = new QCategoryAxis;
    axis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    const double start = -0.5;
    const double end = static_cast<double>(plot.bars.size()) - 0.5;
    axis->setStartValue(start);
    axis->setRange(start, end);
    for (std::size_t i = 0; i < plot.bars.size(); ++i) {
        const std::uint64_t lower = plot.bars[i].lower;
        if (lower == 0 || (lower & (lower - 1)) == 0) {
            axis->append(bin_start_label(lower), static_cast<double>(i) - 0.5);
        }
    }
    // Where the last bar ends, when it is such an edge too.
    if (const std::uint64_t upper = plot.bars.empty() ? 0 : plot.bars.back().upper; upper > 0 && (upper & (upper - 1)) == 0) {
        axis->append(bin_start_label(upper), end);
    }
    return axis;
}

QAbstractAxis* category_axis(const stats::PlotData& plot, const QStringList& labels)
{
    auto* axis = new QBarCategoryAxis;
    axis->append(labels);
    if (plot.bars.size() >= kRotateLabelsFrom) {
        axis->setLabelsAngle(-60);
    }
    return axis;
}

}  // namespace

QChart* build_statistics_chart(const stats::PlotData& plot, std::optional<std::uint64_t> token_limit,
                               const ChartColors& colors, QBarSet*& bars)
{
    auto* chart = new QChart();
    chart->setTheme(colors.dark ? QChart::ChartThemeDark : QChart::ChartThemeLight);
    chart->setBackgroundBrush(QColor(colors.background));
    chart->setTitleBrush(QColor(colors.text));
    chart->setTitle(QString::fromStdString(plot.title));
    chart->legend()->setLabelColor(QColor(colors.text));
    chart->legend()->setAlignment(Qt::AlignBottom);

    bars = new QBarSet(QString::fromStdString(plot.y_title));
    bars->setColor(QColor(colors.accent));
    bars->setBorderColor(QColor(colors.accent).darker(130));
    QStringList labels;
    std::uint64_t highest = 0;
    for (const stats::PlotBar& bar : plot.bars) {
        // A log axis cannot show zero: an empty bin is drawn as nothing.
        bars->append(bar.count == 0 && plot.long_tail ? std::nan("") : static_cast<double>(bar.count));
        labels << QString::fromStdString(bar.label);
        highest = std::max(highest, bar.count);
    }
    auto* series = new QBarSeries(chart);
    series->append(bars);
    series->setBarWidth(plot.histogram ? 0.95 : 0.7);
    chart->addSeries(series);

    QAbstractAxis* x = plot.histogram ? histogram_axis(plot) : category_axis(plot, labels);
    x->setTitleText(QString::fromStdString(plot.x_title)
                    + (plot.histogram ? QStringLiteral(" (each bar from the number at its left edge)") : QString()));
    x->setLabelsColor(QColor(colors.text));
    x->setTitleBrush(QColor(colors.text));
    chart->addAxis(x, Qt::AlignBottom);
    series->attachAxis(x);

    QAbstractAxis* y = nullptr;
    double low = 0.0;
    double high = std::max<double>(1.0, static_cast<double>(highest));
    if (plot.long_tail) {
        auto* log_axis = new QLogValueAxis(chart);
        log_axis->setBase(10.0);
        log_axis->setLabelFormat(QStringLiteral("%g"));
        low = 0.5;
        high *= 2.0;
        log_axis->setRange(low, high);
        y = log_axis;
    } else {
        auto* value_axis = new QValueAxis(chart);
        value_axis->setLabelFormat(QStringLiteral("%.0f"));
        if (highest <= kFewCounts) {
            // One tick per count, so that no two ticks round to the same label.
            high = static_cast<double>(highest + 1);
            value_axis->setRange(0.0, high);
            value_axis->setTickCount(static_cast<int>(highest) + 2);
        } else {
            value_axis->setRange(0.0, std::ceil(high * 1.1));
            value_axis->applyNiceNumbers();
            high = value_axis->max();
        }
        y = value_axis;
    }
    y->setTitleText(QString::fromStdString(plot.y_title) + (plot.long_tail ? QStringLiteral(" (log)") : QString()));
    y->setLabelsColor(QColor(colors.text));
    y->setTitleBrush(QColor(colors.text));
    chart->addAxis(y, Qt::AlignLeft);
    series->attachAxis(y);

    std::vector<stats::PlotMarker> markers = plot.markers;
    if (plot.tokens && token_limit) {
        markers.push_back({"limit", *token_limit});
    }
    for (const stats::PlotMarker& marker : markers) {
        const std::optional<double> position = stats::marker_position(plot, marker.value);
        if (!position) {
            continue;
        }
        const MarkerStyle style = style_of(marker.name);
        add_marker(chart, x, y, *position, low, high,
                   QStringLiteral("%1 %2").arg(QString::fromLatin1(style.label)).arg(marker.value), style);
    }
    return chart;
}

}  // namespace kestrune
