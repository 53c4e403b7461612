/*
 * Turns finished statistics into bars ready to draw, each carrying the selection that identifies
 * its lines. Three builders share the work: log-spaced histograms for token counts and numeric
 * metadata, one bar per exact number for turns and messages, and one bar per name for speakers,
 * validators and metadata texts. Each builder ends by judging how uneven its bars are, and
 * statistics_plots fixes the order in which the plots appear. Placing a marker and writing TSV
 * read a finished plot without changing it.
 */
#include "stats/statistics_plots.h"

#include "stats/token_bins.h"

#include <algorithm>

namespace kestrune::stats {

namespace {

// Compared with the tallest bar divided by the lowest non-empty one: counts 2 and 100 reach it, 3
// and 100 do not.
constexpr double kLongTailRatio = 50.0;

// The upper bound is exclusive, so the label ends one below it: [512, 768) reads "512–767", and
// the single-value bin [3, 4) reads just "3".
std::string bin_label(std::uint64_t lower, std::uint64_t upper)
{
    return upper - lower == 1 ? std::to_string(lower) : std::to_string(lower) + "\u2013" + std::to_string(upper - 1);
}

void mark_long_tail(PlotData& plot)
{
    // Zero stands for "no counted bar yet", which works because empty bars are skipped. A plot
    // without counted bars leaves it at 0, and the division below is not reached.
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    for (const PlotBar& bar : plot.bars) {
        if (bar.count > 0) {
            low = low == 0 ? bar.count : std::min(low, bar.count);
            high = std::max(high, bar.count);
        }
    }
    plot.long_tail = low > 0 && static_cast<double>(high) / static_cast<double>(low) >= kLongTailRatio;
}

// Every bin from the first counted to the last, empty ones included.
PlotData histogram_plot(std::string title, std::string x_title, std::string y_title, const ValueCounts& counts,
                        const StatisticsSelection& base, bool tokens)
{
    // The initialisers follow the field order of PlotData, so after the titles come bars,
    // histogram, tokens, markers and long_tail; a field inserted there shifts them.
    PlotData plot{std::move(title), std::move(x_title), std::move(y_title), {}, true, tokens, {}, false};
    const std::vector<HistogramBin> bins = counts.histogram();
    if (!bins.empty()) {
        // histogram() gives only the non-empty bins, in ascending order, so one index can follow
        // them while the loop visits every bin number. With bins 4 and 7 counted, bins 5 and 6 get
        // bars of count 0.
        std::size_t next = 0;
        for (std::uint32_t bin = bins.front().bin; bin <= bins.back().bin; ++bin) {
            PlotBar bar;
            bar.lower = bin_lower(bin);
            bar.upper = bin_upper(bin);
            bar.label = bin_label(bar.lower, bar.upper);
            if (next < bins.size() && bins[next].bin == bin) {
                bar.count = bins[next++].count;
            }
            bar.selection = base;
            bar.selection.bin = bin;
            plot.bars.push_back(std::move(bar));
        }
        // These come from the exact values and not from the bins, so a marker can fall inside a
        // bar. An empty distribution gets no markers, as its zeros would look like real results.
        plot.markers = {{"median", counts.median()}, {"p95", counts.p95()}, {"max", counts.max()}};
    }
    mark_long_tail(plot);
    return plot;
}

// Only numbers that occur get a bar, without fillers between them. The selection keeps the number
// itself, so matching does not depend on how the label was formatted.
PlotData value_plot(std::string title, std::string x_title, const std::vector<std::pair<double, std::uint64_t>>& counts,
                    StatisticsPlot kind)
{
    PlotData plot{std::move(title), std::move(x_title), "conversations", {}, false, false, {}, false};
    for (const auto& [value, count] : counts) {
        PlotBar bar;
        bar.label = number_text(value);
        bar.count = count;
        bar.selection.plot = kind;
        bar.selection.number = value;
        plot.bars.push_back(std::move(bar));
    }
    mark_long_tail(plot);
    return plot;
}

// `by_text` picks the selection field that receives each bar's name: a metadata value goes into
// `text` because `name` already holds the column, while speakers and validators go into `name`.
PlotData named_plot(std::string title, std::string x_title, std::string y_title,
                    const std::vector<std::pair<std::string, std::uint64_t>>& counts, const StatisticsSelection& base,
                    bool by_text)
{
    PlotData plot{std::move(title), std::move(x_title), std::move(y_title), {}, false, false, {}, false};
    for (const auto& [name, count] : counts) {
        PlotBar bar;
        // Only the label gets the placeholder; the selection keeps the empty string, so that it
        // still equals the role or text that was counted.
        bar.label = name.empty() ? "(none)" : name;
        bar.count = count;
        bar.selection = base;
        (by_text ? bar.selection.text : bar.selection.name) = name;
        plot.bars.push_back(std::move(bar));
    }
    mark_long_tail(plot);
    return plot;
}

StatisticsSelection selection_for(StatisticsPlot kind, std::string name = {})
{
    StatisticsSelection selection;
    selection.plot = kind;
    selection.name = std::move(name);
    return selection;
}

}  // namespace

std::vector<PlotData> statistics_plots(const DatasetStatistics& statistics)
{
    std::vector<PlotData> plots;
    std::vector<std::pair<double, std::uint64_t>> turns(statistics.conversations_by_turns.begin(),
                                                        statistics.conversations_by_turns.end());
    plots.push_back(value_plot("Turns per conversation", "turns", turns, StatisticsPlot::Turns));
    std::vector<std::pair<double, std::uint64_t>> messages;
    // Message counts are whole, but they are widened to double to share value_plot with turns,
    // which can be fractional.
    for (const auto& [value, count] : statistics.conversations_by_messages.values()) {
        messages.emplace_back(static_cast<double>(value), count);
    }
    plots.push_back(value_plot("Messages per conversation", "messages", messages, StatisticsPlot::Messages));
    plots.push_back(histogram_plot("Tokens per conversation", "tokens", "conversations", statistics.conversation_tokens,
                                   selection_for(StatisticsPlot::ConversationTokens), true));
    for (std::size_t i = 0; i < kRoleCategoryCount; ++i) {
        // A category without messages gets no plot, unlike the plots pushed unconditionally here,
        // which appear even with no bars.
        if (statistics.message_tokens[i].count() == 0) {
            continue;
        }
        const std::string category(kRoleCategoryNames[i]);
        plots.push_back(histogram_plot("Tokens per " + category + " message", "tokens", "messages",
                                       statistics.message_tokens[i],
                                       selection_for(StatisticsPlot::MessageTokens, category), true));
    }
    plots.push_back(named_plot("Speakers", "role", "messages", speakers_by_count(statistics),
                               selection_for(StatisticsPlot::Speakers), false));
    plots.push_back(named_plot("Failing lines per validator", "validator", "lines", statistics.failing_lines,
                               selection_for(StatisticsPlot::FailingLines), false));
    for (const auto& [column, spread] : statistics.metadata) {
        // A numeric column is binned by whole part and any other column shows its top values; a
        // non-numeric column with too many distinct values gets no plot.
        if (spread.is_numeric()) {
            plots.push_back(histogram_plot(column, "value (whole part)", "conversations", spread.number_parts,
                                           selection_for(StatisticsPlot::MetadataNumber, column),
                                           false));
        } else if (!spread.too_many_values) {
            plots.push_back(named_plot(column, "value", "conversations",
                                       spread.top_values(DatasetStatistics::kTopValues),
                                       selection_for(StatisticsPlot::MetadataValue, column), true));
        }
    }
    return plots;
}

std::optional<double> marker_position(const PlotData& plot, std::uint64_t value)
{
    for (std::size_t i = 0; i < plot.bars.size(); ++i) {
        const PlotBar& bar = plot.bars[i];
        if (value >= bar.lower && value < bar.upper) {
            // In bar i holding [512, 768), 640 is 128 / 256 = 0.5 of the way, which gives i, the
            // bar's centre; 512 gives i - 0.5, its left edge.
            const double within =
                static_cast<double>(value - bar.lower) / static_cast<double>(std::max<std::uint64_t>(bar.upper - bar.lower, 1));
            return static_cast<double>(i) - 0.5 + within;
        }
    }
    // A value past the last bin is pinned to the right edge, 2.5 with three bars; one below the
    // first bin gets no position.
    if (!plot.bars.empty() && value >= plot.bars.back().upper) {
        return static_cast<double>(plot.bars.size()) - 0.5;
    }
    return std::nullopt;
}

std::string plot_tsv(const PlotData& plot)
{
    std::string out = plot.x_title + "\t" + plot.y_title + "\n";
    for (const PlotBar& bar : plot.bars) {
        out += bar.label + "\t" + std::to_string(bar.count) + "\n";
    }
    if (!plot.markers.empty()) {
        out += "\n";
        for (const PlotMarker& marker : plot.markers) {
            out += marker.name + "\t" + std::to_string(marker.value) + "\n";
        }
    }
    return out;
}

}  // namespace kestrune::stats
