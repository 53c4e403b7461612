#pragma once

// Shared rules of the SIMD JSON parser's readings (the scan's and the search's): what
// they leave to our own reader, which stays the arbiter of what a line is.

#ifdef KESTRUNE_HAVE_SIMDJSON

#include <simdjson.h>

#include <cstddef>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace kestrune {

// Well below our reader's own limit, so that anything accepted there is accepted here.
inline constexpr std::size_t FAST_READER_MAX_DEPTH = 900;

// True when an object repeats a key (our reader would keep one member for it).
inline bool has_repeated_key(simdjson::dom::object object, std::vector<std::string_view>& keys,
                             std::unordered_set<std::string_view>& large)
{
    if (object.size() <= 1) {
        return false;
    }
    if (object.size() <= 16) {
        keys.clear();
        for (const simdjson::dom::key_value_pair field : object) {
            for (std::string_view seen : keys) {
                if (seen == field.key) {
                    return true;
                }
            }
            keys.push_back(field.key);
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
