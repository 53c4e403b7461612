#pragma once

// The values stored in a disk cache file: maps, lists, pairs, sets of integers,
// strings, floating-point numbers, integers, booleans, absent values and line indexes
// (a list of (offset, length) pairs kept packed).

#include "lines/line_index.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrune {

class CacheValue;

// A map keeps its keys in insertion order; setting an existing key keeps its place.
class CacheMap {
public:
    using Entry = std::pair<std::string, CacheValue>;

    CacheMap() = default;
    CacheMap(std::initializer_list<Entry> entries);

    std::size_t size() const noexcept;
    bool empty() const noexcept;
    const CacheValue* find(std::string_view key) const noexcept;
    CacheValue* find(std::string_view key) noexcept;
    bool contains(std::string_view key) const noexcept { return find(key) != nullptr; }
    void set(std::string_view key, CacheValue value);
    bool remove(std::string_view key);

    std::vector<Entry>::const_iterator begin() const noexcept;
    std::vector<Entry>::const_iterator end() const noexcept;

    friend bool operator==(const CacheMap& a, const CacheMap& b);

private:
    std::vector<Entry> entries_;
};

using CacheList = std::vector<CacheValue>;
// Ascending, without repeats.
using CacheIntSet = std::vector<std::int64_t>;

class CacheValue {
public:
    enum class Kind : std::uint8_t { Absent, Bool, Integer, Float, String, List, Pair, Map, IntSet, LineIndex };

    CacheValue() noexcept = default;
    CacheValue(std::nullopt_t) noexcept {}
    CacheValue(bool b) noexcept : kind_(Kind::Bool), int_(b ? 1 : 0) {}
    CacheValue(int i) noexcept : kind_(Kind::Integer), int_(i) {}
    CacheValue(long i) noexcept : kind_(Kind::Integer), int_(i) {}
    CacheValue(long long i) noexcept : kind_(Kind::Integer), int_(i) {}
    CacheValue(double d) noexcept : kind_(Kind::Float), float_(d) {}
    CacheValue(std::string s) : kind_(Kind::String), string_(std::move(s)) {}
    CacheValue(std::string_view s) : CacheValue(std::string(s)) {}
    CacheValue(const char* s) : CacheValue(std::string(s)) {}
    CacheValue(CacheList items) : kind_(Kind::List), items_(std::move(items)) {}
    CacheValue(CacheMap map) : kind_(Kind::Map), map_(std::move(map)) {}
    CacheValue(LineIndexSnapshot lines) : kind_(Kind::LineIndex), lines_(std::move(lines)) {}
    template <typename T>
    CacheValue(T*) = delete;

    static CacheValue pair(CacheValue first, CacheValue second);
    // Sorted and made unique here.
    static CacheValue int_set(std::vector<std::int64_t> values);
    // A list of strings.
    static CacheValue string_list(const std::vector<std::string>& values);

    Kind kind() const noexcept { return kind_; }
    bool is_absent() const noexcept { return kind_ == Kind::Absent; }
    bool is_bool() const noexcept { return kind_ == Kind::Bool; }
    bool is_integer() const noexcept { return kind_ == Kind::Integer; }
    bool is_float() const noexcept { return kind_ == Kind::Float; }
    bool is_number() const noexcept { return kind_ == Kind::Integer || kind_ == Kind::Float; }
    bool is_string() const noexcept { return kind_ == Kind::String; }
    bool is_list() const noexcept { return kind_ == Kind::List; }
    bool is_pair() const noexcept { return kind_ == Kind::Pair; }
    bool is_map() const noexcept { return kind_ == Kind::Map; }
    bool is_int_set() const noexcept { return kind_ == Kind::IntSet; }
    bool is_line_index() const noexcept { return kind_ == Kind::LineIndex; }

    bool as_bool() const noexcept { return int_ != 0; }
    std::int64_t as_integer() const noexcept { return int_; }
    double as_float() const noexcept { return float_; }
    // An integer or a float as a double.
    double as_number() const noexcept { return kind_ == Kind::Integer ? static_cast<double>(int_) : float_; }
    const std::string& as_string() const noexcept { return string_; }
    // List items, or the two members of a pair.
    const CacheList& items() const noexcept { return items_; }
    CacheList& items() noexcept { return items_; }
    const CacheMap& as_map() const noexcept { return map_; }
    CacheMap& as_map() noexcept { return map_; }
    const CacheIntSet& as_int_set() const noexcept { return ints_; }
    const LineIndexSnapshot& as_line_index() const noexcept { return lines_; }

    // Member of a map; nullptr when absent or when this is not a map.
    const CacheValue* find(std::string_view key) const noexcept { return is_map() ? map_.find(key) : nullptr; }

    // Exact equality: floats compare by their bits (so NaN equals the same NaN), a
    // line index by its entries.
    friend bool operator==(const CacheValue& a, const CacheValue& b);
    friend bool operator!=(const CacheValue& a, const CacheValue& b) { return !(a == b); }

private:
    Kind kind_ = Kind::Absent;
    std::int64_t int_ = 0;
    double float_ = 0.0;
    std::string string_;
    CacheList items_;
    CacheMap map_;
    CacheIntSet ints_;
    LineIndexSnapshot lines_;
};

inline std::size_t CacheMap::size() const noexcept { return entries_.size(); }
inline bool CacheMap::empty() const noexcept { return entries_.empty(); }
inline std::vector<CacheMap::Entry>::const_iterator CacheMap::begin() const noexcept { return entries_.begin(); }
inline std::vector<CacheMap::Entry>::const_iterator CacheMap::end() const noexcept { return entries_.end(); }

// A list of strings from a list value; nothing when the value is not such a list.
std::optional<std::vector<std::string>> cache_string_list(const CacheValue* value);

}  // namespace kestrune
