#pragma once

// One statistics plot as a Qt chart: a bar per count, log count axis for a long tail,
// a dashed vertical line for each marker (median, 95th percentile, maximum) and a red
// one for the token limit on token plots.

#include "stats/statistics_plots.h"

#include <QString>

#include <cstdint>
#include <optional>

class QBarSet;
class QChart;

namespace kestrune {

struct ChartColors {
    bool dark = false;
    QString background;
    QString text;
    QString accent;
};

// The chart, and in `bars` the set whose clicked(index) signal tells the bar clicked.
QChart* build_statistics_chart(const stats::PlotData& plot, std::optional<std::uint64_t> token_limit,
                               const ChartColors& colors, QBarSet*& bars);

}  // namespace kestrune
