#pragma once

// The encoding and limit a dataset's "Too long" check counts by.

#include "tokens/encoding_files.h"

#include <cstdint>
#include <string>

namespace kestrune {

struct TokenLimit {
    static constexpr std::int64_t DEFAULT_LIMIT = 32768;
    std::string encoding = std::string(tokens::kDefaultEncoding);
    std::int64_t limit = DEFAULT_LIMIT;
    friend bool operator==(const TokenLimit&, const TokenLimit&) = default;
};

}  // namespace kestrune
