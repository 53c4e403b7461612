/*
 * Turns per-line token counts into sort keys by ranking the distinct counts. The counts are made
 * available in the file cache first and ranked after that, so a failure in the first step ends
 * with no keys.
 */
#include "sorting/token_sort_keys.h"

#include "files/file_cache.h"
#include "tokens/dataset_token_counts.h"
#include "tokens/line_token_counts.h"

#include <algorithm>

namespace kestrune {

namespace {

bool has_count(std::uint64_t value)
{
    return value != LineTokenCounts::UNKNOWN && value != LineTokenCounts::NOT_COUNTED;
}

}  // namespace

std::string token_sort_signature(const std::string& encoding)
{
    return "tokens\n" + encoding;
}

SortKeys sort_keys_from_token_counts(const std::vector<std::uint64_t>& values)
{
    // A key is a position in this list once it is sorted and free of duplicates, so equal counts
    // share one: 30, none, 10, 30 give the list 10, 30 and the keys 1, MISSING_KEY, 0, 1.
    std::vector<std::uint64_t> distinct;
    for (const std::uint64_t value : values) {
        if (has_count(value)) {
            distinct.push_back(value);
        }
    }
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    SortKeys keys;
    keys.kind = SortKeyKind::Number;
    keys.keys.resize(values.size(), MISSING_KEY);
    for (std::size_t line = 0; line < values.size(); ++line) {
        if (has_count(values[line])) {
            keys.keys[line] = static_cast<std::uint32_t>(
                std::lower_bound(distinct.begin(), distinct.end(), values[line]) - distinct.begin());
        }
    }
    return keys;
}

std::optional<SortKeys> token_sort_keys(FileCache& file_cache, const std::string& encoding, int threads,
                                        std::string* error)
{
    if (!ensure_token_counts(file_cache, encoding, threads, error)) {
        return std::nullopt;
    }
    return sort_keys_from_token_counts(file_cache.token_counts->values());
}

}  // namespace kestrune
