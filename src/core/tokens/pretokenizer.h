#pragma once

// Splits text into the pieces that byte-pair merging works on, with an encoding's own
// regular expression, compiled once by PCRE2 (UTF, Unicode properties, JIT). One object
// serves any number of threads: each thread matches with match data of its own.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::tokens {

class Pretokenizer {
public:
    // Nothing, with the reason in `error`, when PCRE2 refuses the pattern.
    static std::optional<Pretokenizer> compile(std::string_view pattern, std::string* error = nullptr);

    // Calls `piece` with each match, left to right; text that no match covers is
    // skipped. The text must be valid UTF-8. False when matching failed part way (PCRE2
    // ran out of memory): the rest of the text is then handed over as one piece, so
    // that a count is too low by little instead of missing the rest.
    template <typename Fn>
    bool for_each_piece(std::string_view text, Fn&& piece) const
    {
        std::size_t pos = 0;
        while (pos < text.size()) {
            std::size_t start = 0;
            std::size_t end = 0;
            const int found = next_match(text, pos, start, end);
            if (found == 0) {
                return true;
            }
            if (found < 0) {
                piece(text.substr(pos));
                return false;
            }
            piece(text.substr(start, end - start));
            pos = end > start ? end : end + 1;
        }
        return true;
    }

private:
    struct Code;
    explicit Pretokenizer(std::shared_ptr<const Code> code) : code_(std::move(code)) {}

    // 1 with the match's bounds, 0 when there is none from `pos` on, -1 on an error.
    int next_match(std::string_view text, std::size_t pos, std::size_t& start, std::size_t& end) const;

    std::shared_ptr<const Code> code_;
};

}  // namespace kestrune::tokens
