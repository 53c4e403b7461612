/*
 * Implements the tagged values and ordered maps that cache records are built from. The kind of a
 * CacheValue decides which of its storage members counts, so the factories set both together and
 * equality compares the kind first, then that storage alone. A CacheMap is a vector of entries
 * searched from the front, which keeps insertion order but makes each lookup linear.
 */
#include "cache/cache_value.h"

#include <algorithm>
#include <cstring>

namespace kestrune {

CacheMap::CacheMap(std::initializer_list<Entry> entries)
{
    // Going through set() keeps keys unique: a repeated key keeps its first place and takes the
    // last value.
    for (const Entry& entry : entries) {
        set(entry.first, entry.second);
    }
}

const CacheValue* CacheMap::find(std::string_view key) const noexcept
{
    for (const Entry& entry : entries_) {
        if (entry.first == key) {
            return &entry.second;
        }
    }
    return nullptr;
}

// The pointer leads into the entry vector, so adding or removing a key can invalidate it.
CacheValue* CacheMap::find(std::string_view key) noexcept
{
    for (Entry& entry : entries_) {
        if (entry.first == key) {
            return &entry.second;
        }
    }
    return nullptr;
}

void CacheMap::set(std::string_view key, CacheValue value)
{
    if (CacheValue* existing = find(key)) {
        *existing = std::move(value);
        return;
    }
    entries_.emplace_back(std::string(key), std::move(value));
}

bool CacheMap::remove(std::string_view key)
{
    const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.first == key; });
    if (it == entries_.end()) {
        return false;
    }
    entries_.erase(it);
    return true;
}

bool operator==(const CacheMap& a, const CacheMap& b)
{
    // Order counts: {a: 1, b: 2} differs from {b: 2, a: 1}.
    return a.entries_ == b.entries_;
}

CacheValue CacheValue::pair(CacheValue first, CacheValue second)
{
    CacheValue v;
    v.kind_ = Kind::Pair;
    v.items_.reserve(2);
    v.items_.push_back(std::move(first));
    v.items_.push_back(std::move(second));
    return v;
}

CacheValue CacheValue::int_set(std::vector<std::int64_t> values)
{
    // Sets come sorted from a failure set or a decoded cache (millions of members for a
    // file of duplicates): only a set out of order pays for sorting.
    if (!std::is_sorted(values.begin(), values.end())) {
        std::sort(values.begin(), values.end());
    }
    // unique() drops only neighbouring repeats, hence the sorting first: {5, 2, 5} becomes {2, 5,
    // 5}, then {2, 5}.
    values.erase(std::unique(values.begin(), values.end()), values.end());
    CacheValue v;
    v.kind_ = Kind::IntSet;
    v.ints_ = std::move(values);
    return v;
}

CacheValue CacheValue::string_list(const std::vector<std::string>& values)
{
    CacheList items;
    items.reserve(values.size());
    for (const std::string& s : values) {
        items.emplace_back(s);
    }
    return CacheValue(std::move(items));
}

bool operator==(const CacheValue& a, const CacheValue& b)
{
    // No conversion between kinds: true, 1 and 1.0 all differ.
    if (a.kind_ != b.kind_) {
        return false;
    }
    switch (a.kind_) {
    case CacheValue::Kind::Absent:
        return true;
    case CacheValue::Kind::Bool:
    case CacheValue::Kind::Integer:
        return a.int_ == b.int_;
    case CacheValue::Kind::Float:
        // Comparing bits also makes 0.0 and -0.0 unequal.
        return std::memcmp(&a.float_, &b.float_, sizeof(double)) == 0;
    case CacheValue::Kind::String:
        return a.string_ == b.string_;
    case CacheValue::Kind::List:
    case CacheValue::Kind::Pair:
        return a.items_ == b.items_;
    case CacheValue::Kind::Map:
        return a.map_ == b.map_;
    case CacheValue::Kind::IntSet:
        return a.ints_ == b.ints_;
    case CacheValue::Kind::LineIndex: {
        // A null snapshot compares as an index without lines.
        const LineIndex empty;
        const LineIndex& x = a.lines_ ? *a.lines_ : empty;
        const LineIndex& y = b.lines_ ? *b.lines_ : empty;
        return x == y;
    }
    }
    return false;
}

// All or nothing: one item that is not a string rejects the whole list, while an empty list gives
// an empty vector. Null is accepted, so the result of a find() can be passed straight in.
std::optional<std::vector<std::string>> cache_string_list(const CacheValue* value)
{
    if (value == nullptr || !value->is_list()) {
        return std::nullopt;
    }
    std::vector<std::string> out;
    out.reserve(value->items().size());
    for (const CacheValue& item : value->items()) {
        if (!item.is_string()) {
            return std::nullopt;
        }
        out.push_back(item.as_string());
    }
    return out;
}

}  // namespace kestrune
