#pragma once

// One bar of a statistics plot, and whether a line is in it: the lines of a bar are
// exactly those whose contribution put a count into that bar.

#include "stats/line_contribution.h"

#include <cstdint>
#include <string>

namespace kestrune::stats {

enum class StatisticsPlot : std::uint8_t {
    Turns,               // `number`: the conversation's turns
    Messages,            // `number`: its number of messages
    ConversationTokens,  // `bin`: the bin of its token count
    MessageTokens,       // `name`: a role category; `bin`: a message's token bin
    Speakers,            // `name`: a role as written
    FailingLines,        // `name`: a validator id (read from the registry)
    MetadataValue,       // `name`: a column; `text`: a value's text
    MetadataNumber,      // `name`: a column; `bin`: the bin of a number's whole part
};

struct StatisticsSelection {
    StatisticsPlot plot = StatisticsPlot::Turns;
    std::string name;
    std::string text;
    double number = 0.0;
    std::uint32_t bin = 0;
};

// Whether the line counted in the bar. FailingLines never matches here: its lines are
// the validator's failure set.
bool selection_matches(const LineContribution& line, const StatisticsSelection& selection);

// A count or a turn value as a label: "2", "1.5".
std::string number_text(double value);

// A short description of the bar for the table's filter area, "Tokens 512–767".
std::string selection_label(const StatisticsSelection& selection);

}  // namespace kestrune::stats
