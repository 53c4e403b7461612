/*
 * Holds one stored value per line plus a running tally of the unknown ones, so that completeness
 * is answered without a scan. Both public setters end in set_value, where the tally, the slot and
 * the revision move together. An index outside the lines reads as not known and is ignored when
 * written.
 */
#include "tokens/line_token_counts.h"

#include <algorithm>

namespace kestrune {

LineTokenCounts::LineTokenCounts(std::string encoding, std::int64_t line_count)
    : _encoding(std::move(encoding)),
      _values(static_cast<std::size_t>(std::max<std::int64_t>(line_count, 0)), UNKNOWN),
      _unknown(std::max<std::int64_t>(line_count, 0))
{
}

// The tally is taken from _values, as the parameter has been moved from by then; this needs
// _values declared before _unknown.
LineTokenCounts::LineTokenCounts(std::string encoding, std::vector<std::uint64_t> values)
    : _encoding(std::move(encoding)),
      _values(std::move(values)),
      _unknown(std::count(_values.begin(), _values.end(), UNKNOWN))
{
}

bool LineTokenCounts::is_known(std::int64_t line_index) const
{
    return line_index >= 0 && line_index < line_count() && _values[static_cast<std::size_t>(line_index)] != UNKNOWN;
}

std::optional<std::int64_t> LineTokenCounts::count(std::int64_t line_index) const
{
    if (line_index < 0 || line_index >= line_count()) {
        return std::nullopt;
    }
    const std::uint64_t value = _values[static_cast<std::size_t>(line_index)];
    if (value == UNKNOWN || value == NOT_COUNTED) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(value);
}

void LineTokenCounts::set_count(std::int64_t line_index, std::optional<std::size_t> count)
{
    set_value(line_index, value_of(count));
}

void LineTokenCounts::forget(std::int64_t line_index)
{
    set_value(line_index, UNKNOWN);
}

void LineTokenCounts::set_value(std::int64_t line_index, std::uint64_t value)
{
    if (line_index < 0 || line_index >= line_count()) {
        return;
    }
    std::uint64_t& slot = _values[static_cast<std::size_t>(line_index)];
    // Must run before the slot is overwritten: forgetting a counted line adds 1 - 0 = 1,
    // forgetting it again adds 1 - 1 = 0.
    _unknown += (value == UNKNOWN ? 1 : 0) - (slot == UNKNOWN ? 1 : 0);
    slot = value;
    ++_revision;
}

}  // namespace kestrune
