#pragma once

// Shared rules of the SIMD JSON parser's readings (the scan's and the search's): what
// they leave to our own reader, which stays the arbiter of what a line is.

#ifdef KESTRUNE_HAVE_SIMDJSON

#include <simdjson.h>

#include <cstddef>
#include <cstring>
#include <string_view>
#include <unordered_set>

namespace kestrune {

// Well below our reader's own limit, so that anything accepted there is accepted here.
inline constexpr std::size_t FAST_READER_MAX_DEPTH = 900;

// Whether two keys are the same bytes; the first byte is compared before the rest,
// which settles most pairs of different keys of one length.
inline bool same_key(std::string_view a, std::string_view b) noexcept
{
    return a.size() == b.size()
           && (a.empty() || (a.front() == b.front() && std::memcmp(a.data(), b.data(), a.size()) == 0));
}

// The keys of a small object met so far, to find a repeated key while its members
// are read (no sorting, no hashing: a few keys are compared pairwise).
class SmallKeySet {
public:
    static constexpr std::size_t kCapacity = 16;

    // True when `key` was met before; otherwise it is remembered. Past kCapacity keys
    // every key counts as repeated, which leaves the line to our reader.
    bool repeated(std::string_view key) noexcept
    {
        for (std::size_t i = 0; i < count_; ++i) {
            if (same_key(std::string_view(data_[i], size_[i]), key)) {
                return true;
            }
        }
        if (count_ == kCapacity) {
            return true;
        }
        data_[count_] = key.data();
        size_[count_] = key.size();
        ++count_;
        return false;
    }

private:
    // Left uninitialised: only the first `count_` entries are ever read.
    const char* data_[kCapacity];
    std::size_t size_[kCapacity];
    std::size_t count_ = 0;
};

// True when an object repeats a key (our reader would keep one member for it). `large`
// is the working space of objects too big for a SmallKeySet.
inline bool has_repeated_key(simdjson::dom::object object, std::unordered_set<std::string_view>& large)
{
    if (object.size() <= 1) {
        return false;
    }
    if (object.size() <= SmallKeySet::kCapacity) {
        SmallKeySet seen;
        for (const simdjson::dom::key_value_pair field : object) {
            if (seen.repeated(field.key)) {
                return true;
            }
        }
        return false;
    }
    large.clear();
    for (const simdjson::dom::key_value_pair field : object) {
        if (!large.insert(field.key).second) {
            return true;
        }
    }
    return false;
}

}  // namespace kestrune

#endif
