/*
 * Stores line numbers in 32 bits and moves the whole list to 64 bits at the first number that does
 * not fit, staying wide until cleared.
 */
#include "duplicates/line_number_list.h"

#include <limits>

namespace kestrune {

void LineNumberList::push_back(std::int64_t line)
{
    if (!wide_mode_) {
        if (line >= 0 && line <= std::numeric_limits<std::uint32_t>::max()) {
            narrow_.push_back(static_cast<std::uint32_t>(line));
            return;
        }
        // 4294967295 still fits; 4294967296 or a negative number leads here. The extra place is
        // for the push below, which then needs no second allocation.
        wide_.reserve(narrow_.size() + 1);
        wide_.assign(narrow_.begin(), narrow_.end());
        narrow_ = {};
        wide_mode_ = true;
    }
    wide_.push_back(line);
}

void LineNumberList::clear()
{
    narrow_ = {};
    wide_ = {};
    wide_mode_ = false;
}

void LineNumberList::reserve(std::size_t count)
{
    if (wide_mode_) {
        wide_.reserve(count);
    } else {
        narrow_.reserve(count);
    }
}

bool operator==(const LineNumberList& a, const LineNumberList& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace kestrune
