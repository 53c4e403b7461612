/*
 * Counts a line by way of its parsed conversation, and groups the digits of a number by commas.
 */
#include "tokens/line_tokens.h"

#include "model/conversation_model_conversation.h"
#include "tokens/conversation_tokens.h"

namespace kestrune::tokens {

std::optional<std::size_t> count_line_tokens(std::string_view line_text, const Encoding& encoding)
{
    const std::optional<Conversation> conversation = Conversation::from_json(line_text, -1);
    if (!conversation) {
        return std::nullopt;
    }
    return count_conversation_tokens(*conversation, encoding);
}

std::string with_thousands_separators(std::int64_t value)
{
    const bool negative = value < 0;
    // Negating as unsigned also works for the smallest int64, whose magnitude no int64 can hold.
    const std::uint64_t magnitude =
        negative ? std::uint64_t(0) - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    const std::string digits = std::to_string(magnitude);
    std::string out;
    // The first group takes the leftover digits, or three when none are left over, so that no
    // comma leads: 40211 has five digits, giving "40" and then ",211".
    const std::size_t lead = digits.size() % 3 == 0 ? 3 : digits.size() % 3;
    out.append(digits, 0, lead);
    for (std::size_t at = lead; at < digits.size(); at += 3) {
        out += ',';
        out.append(digits, at, 3);
    }
    return negative ? "-" + out : out;
}

}  // namespace kestrune::tokens
