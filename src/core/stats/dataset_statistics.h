#pragma once

// The statistics of a whole dataset file: totals, conversations by turns and by
// messages, token distributions per conversation and per message of each role
// category, speakers, failing lines per validator and the spread of each metadata
// column. Every figure is an exact count kept so that a line's contribution can be
// taken away again (see line_contribution.h): an edited line updates them without a
// recount. The window's Statistics view and `kestrune-cli stats` both print report().

#include "json/json_value.h"
#include "stats/line_contribution.h"
#include "stats/value_counts.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrune {
class ValidationRegistry;
}

namespace kestrune::stats {

// The spread of one metadata column. Text values are counted one by one up to
// kMaxDistinctValues different values (beyond that the column is an identifier-like
// column whose most frequent values tell nothing, and only its size is kept); number
// values are also binned by their whole part (see token_bins.h), negatives apart.
struct ColumnStatistics {
    static constexpr std::size_t kMaxDistinctValues = 100000;

    std::map<std::string, std::uint64_t> values;
    bool too_many_values = false;
    std::uint64_t cells = 0;
    std::uint64_t numbers = 0;
    std::uint64_t negative_numbers = 0;
    ValueCounts number_parts;  // floor of each non-negative number

    // The column reads as numbers when every value in it is one.
    bool is_numeric() const noexcept { return cells > 0 && numbers == cells; }
    void add(const MetadataCell& cell);
    void remove(const MetadataCell& cell);
    void merge(const ColumnStatistics& other);
    // The `limit` most frequent values, most frequent first (ties by value).
    std::vector<std::pair<std::string, std::uint64_t>> top_values(std::size_t limit) const;

    friend bool operator==(const ColumnStatistics&, const ColumnStatistics&) = default;
};

// The floor of a non-negative number as a count; nothing for a negative number.
std::optional<std::uint64_t> number_part(double number) noexcept;

struct DatasetStatistics {
    static constexpr std::size_t kTopValues = 20;

    std::string encoding;
    std::uint64_t lines = 0;
    std::uint64_t conversations = 0;
    std::uint64_t messages = 0;
    std::uint64_t tokens = 0;
    std::uint64_t assistant_tokens = 0;
    std::map<double, std::uint64_t> conversations_by_turns;
    ValueCounts conversations_by_messages;
    ValueCounts conversation_tokens;
    std::array<ValueCounts, kRoleCategoryCount> message_tokens;
    std::map<std::string, std::uint64_t> speakers;
    std::map<std::string, ColumnStatistics> metadata;
    // Failing lines per validator id, in the registry's order; filled from the file's
    // registry (see set_failures), not from the lines.
    std::vector<std::pair<std::string, std::uint64_t>> failing_lines;

    void add(const LineContribution& line);
    void remove(const LineContribution& line);
    void merge(const DatasetStatistics& other);
    void set_failures(const ValidationRegistry& registry);

    // The figures as JSON (see DOCUMENTATION.md, "Statistics").
    json::Value report() const;
    // Every count, exactly, for the disk cache; from_record reads it back (nothing when
    // the record is not one).
    json::Value record() const;
    static std::optional<DatasetStatistics> from_record(const json::Value& record);

    friend bool operator==(const DatasetStatistics&, const DatasetStatistics&) = default;
};

// The speakers, most messages first (ties by name).
std::vector<std::pair<std::string, std::uint64_t>> speakers_by_count(const DatasetStatistics& statistics);

}  // namespace kestrune::stats
