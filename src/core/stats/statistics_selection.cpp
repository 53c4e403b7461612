/*
 * Decides whether one line's contribution falls in a given bar, and words that bar as a short
 * label. Both functions switch on the selection's plot, which determines which of its other fields
 * are read. Binned plots compare through count_bin, the function the histograms are built with, so
 * a line is found under the bin that counted it. A new kind of plot needs a case in both switches;
 * without one it matches no line and its label is empty.
 */
#include "stats/statistics_selection.h"

#include "json/json_writer.h"
#include "stats/dataset_statistics.h"
#include "stats/token_bins.h"

#include <algorithm>
#include <cmath>

namespace kestrune::stats {

namespace {

// Bin 18 gives "512–767" and bin 3 gives "3", the same wording as the histogram's bar labels.
std::string range_text(std::uint32_t bin)
{
    const std::uint64_t lower = bin_lower(bin);
    const std::uint64_t last = bin_upper(bin) - 1;
    return lower == last ? std::to_string(lower) : std::to_string(lower) + "\u2013" + std::to_string(last);
}

}  // namespace

std::string number_text(double value)
{
    // The limit keeps the cast within the range of long long; it also stops infinity, which equals
    // its own floor. So 2.0 becomes "2", while 1.5 goes to format_double.
    if (value == std::floor(value) && std::fabs(value) < 1e15) {
        return std::to_string(static_cast<long long>(value));
    }
    return json::format_double(value);
}

bool selection_matches(const LineContribution& line, const StatisticsSelection& selection)
{
    if (!line.conversation) {
        return false;
    }
    switch (selection.plot) {
    case StatisticsPlot::Turns:
        // Exact comparison is intended: the selection carries the key the turns were counted
        // under, not a rounded label.
        return line.turns == selection.number;
    case StatisticsPlot::Messages:
        return static_cast<double>(line.messages.size()) == selection.number;
    case StatisticsPlot::ConversationTokens:
        return count_bin(line.tokens()) == selection.bin;
    case StatisticsPlot::MessageTokens: {
        const std::optional<RoleCategory> category = role_category_from_name(selection.name);
        // One fitting message is enough, so a line with messages of 5 and 100 tokens in a category
        // belongs to both bins 4 and 13, and a bar can count more messages than it has lines.
        return std::any_of(line.messages.begin(), line.messages.end(), [&](const MessageContribution& m) {
            return m.category == category && count_bin(m.tokens) == selection.bin;
        });
    }
    case StatisticsPlot::Speakers:
        return std::any_of(line.messages.begin(), line.messages.end(),
                           [&](const MessageContribution& m) { return m.role == selection.name; });
    case StatisticsPlot::FailingLines:
        return false;
    case StatisticsPlot::MetadataValue:
        return std::any_of(line.metadata.begin(), line.metadata.end(), [&](const MetadataCell& cell) {
            return cell.column == selection.name && cell.text == selection.text;
        });
    case StatisticsPlot::MetadataNumber:
        return std::any_of(line.metadata.begin(), line.metadata.end(), [&](const MetadataCell& cell) {
            if (cell.column != selection.name || !cell.number) {
                return false;
            }
            // A number without a part has no bin, so its cell cannot match.
            const std::optional<std::uint64_t> part = number_part(*cell.number);
            return part && count_bin(*part) == selection.bin;
        });
    }
    return false;
}

std::string selection_label(const StatisticsSelection& selection)
{
    switch (selection.plot) {
    case StatisticsPlot::Turns:
        return "Turns " + number_text(selection.number);
    case StatisticsPlot::Messages:
        return "Messages " + number_text(selection.number);
    case StatisticsPlot::ConversationTokens:
        return "Tokens " + range_text(selection.bin);
    case StatisticsPlot::MessageTokens:
        return selection.name + " message tokens " + range_text(selection.bin);
    case StatisticsPlot::Speakers:
        return "Speaker " + (selection.name.empty() ? std::string("(none)") : selection.name);
    case StatisticsPlot::FailingLines:
        return "Fails " + selection.name;
    case StatisticsPlot::MetadataValue:
        return selection.name + " = " + selection.text;
    case StatisticsPlot::MetadataNumber:
        return selection.name + " " + range_text(selection.bin);
    }
    return {};
}

}  // namespace kestrune::stats
