#pragma once

// The statistics as the plots show them: one list of bars per plot, each bar with its
// label, its count and the selection that gives its lines, and the median, 95th
// percentile and maximum of a histogram as markers. The window draws these and copies
// them as TSV, so what it shows is exactly what is counted.

#include "stats/dataset_statistics.h"
#include "stats/statistics_selection.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::stats {

struct PlotBar {
    std::string label;
    std::uint64_t count = 0;
    StatisticsSelection selection;
    // The values a histogram bar holds: [lower, upper).
    std::uint64_t lower = 0;
    std::uint64_t upper = 0;
};

struct PlotMarker {
    std::string name;  // "median", "p95", "max", "limit"
    std::uint64_t value = 0;
};

struct PlotData {
    std::string title;
    std::string x_title;
    std::string y_title;
    std::vector<PlotBar> bars;
    // A histogram's bars are consecutive bins, empty ones included, so that its x axis
    // reads as a (log-spaced) scale; the markers sit on it.
    bool histogram = false;
    // Whether the plot counts tokens (a token limit is marked on it).
    bool tokens = false;
    std::vector<PlotMarker> markers;
    // Counts so uneven that a log count axis reads better.
    bool long_tail = false;
};

std::vector<PlotData> statistics_plots(const DatasetStatistics& statistics);

// Where a value lies on a histogram's x axis, in bar units: bar i spans [i - 0.5,
// i + 0.5), a value placed linearly inside its bin; nothing when no bar holds it.
std::optional<double> marker_position(const PlotData& plot, std::uint64_t value);

// The bars as tab-separated text with a header line (and the markers after a blank line).
std::string plot_tsv(const PlotData& plot);

}  // namespace kestrune::stats
