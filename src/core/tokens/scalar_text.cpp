/*
 * Gives back valid text without a copy and otherwise repairs it in two passes, surrogates first.
 * The result views either `text` or `scratch`, so it lasts only as long as that one stays
 * unchanged.
 */
#include "tokens/scalar_text.h"

#include "json/utf8.h"

namespace kestrune::tokens {

std::string_view scalar_text(std::string_view text, std::string& scratch)
{
    if (utf8::is_valid(text)) {
        return text;
    }
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string surrogates_replaced;
    surrogates_replaced.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
        if (byte(i) == 0xED && i + 2 < text.size() && byte(i + 1) >= 0xA0 && byte(i + 1) <= 0xBF
            && (byte(i + 2) & 0xC0) == 0x80) {
            surrogates_replaced += kReplacement;
            // With the loop's own step this passes all three bytes, leaving one U+FFFD per
            // surrogate.
            i += 2;
        } else {
            surrogates_replaced += text[i];
        }
    }
    scratch = utf8::decode_lossy(surrogates_replaced);
    return scratch;
}

}  // namespace kestrune::tokens
