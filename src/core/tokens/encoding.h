#pragma once

// A byte-pair encoding (such as o200k_base or cl100k_base): its pre-tokenizing
// pattern, its ranks and its special tokens, read from an encoder file of the npm
// `tiktoken` package. Counting and encoding treat special tokens in the text as
// ordinary text. Every member is const and safe to call from many threads at once.

#include "tokens/pretokenizer.h"
#include "tokens/rank_table.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrune::tokens {

class Encoding {
public:
    // From the text of an encoder file: a JSON object with "pat_str", "special_tokens"
    // and "bpe_ranks" (see parse_compact_ranks). Nothing, with the reason in `error`,
    // when the text is not such a file or the pattern does not compile.
    static std::optional<Encoding> from_json(std::string name, std::string_view file_text,
                                             std::string* error = nullptr);
    static std::optional<Encoding> from_file(std::string name, const std::string& path,
                                             std::string* error = nullptr);

    const std::string& name() const noexcept { return name_; }

    // The number of tokens of UTF-8 text. Invalid UTF-8 is counted as scalar_text()
    // repairs it.
    std::size_t count_tokens(std::string_view utf8) const;
    // The tokens themselves.
    std::vector<Rank> encode(std::string_view utf8) const;

    // The rank of a special token; nothing for other text.
    std::optional<Rank> special_token(std::string_view text) const;

private:
    Encoding(std::string name, RankTable ranks, Pretokenizer pretokenizer,
             std::vector<std::pair<std::string, Rank>> special_tokens);

    std::size_t count_piece(std::string_view piece) const;

    std::string name_;
    RankTable ranks_;
    Pretokenizer pretokenizer_;
    std::vector<std::pair<std::string, Rank>> special_tokens_;
};

}  // namespace kestrune::tokens
