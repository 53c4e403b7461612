#pragma once

// The token count of one dataset line, as the table, the "Too long" check and
// `kestrune-cli tokens` all take it: the line's conversation read by the model and
// counted by count_conversation_tokens.

#include "tokens/encoding.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::tokens {

// Nothing for a line that is not a JSON conversation.
std::optional<std::size_t> count_line_tokens(std::string_view line_text, const Encoding& encoding);

// 40211 as "40,211": digits grouped by three with a comma, as the C locale's reader
// expects a person to read them.
std::string with_thousands_separators(std::int64_t value);

}  // namespace kestrune::tokens
