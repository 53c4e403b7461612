/*
 * Builds an encoding from an encoder file and uses it to count or list the tokens of a text.
 * from_file reads the bytes and from_json checks each part before constructing, so an encoding
 * made here has a compiled pattern and a rank for every single byte. Counting and encoding take
 * the same path: scalar_text, then the pretokenizer's pieces, then a lookup of the whole piece,
 * then byte-pair merging. The two paths must stay alike, or count_tokens would no longer equal the
 * number of tokens encode returns.
 */
#include "tokens/encoding.h"

#include "json/json_reader.h"
#include "tokens/byte_pair.h"
#include "tokens/scalar_text.h"

#include <fstream>
#include <sstream>

namespace kestrune::tokens {

namespace {

// Returns the empty result itself, so a caller can record the reason and leave in one statement.
std::optional<Encoding> failed(std::string* error, std::string reason)
{
    if (error != nullptr) {
        *error = std::move(reason);
    }
    return std::nullopt;
}

}  // namespace

Encoding::Encoding(std::string name, RankTable ranks, Pretokenizer pretokenizer,
                   std::vector<std::pair<std::string, Rank>> special_tokens)
    : name_(std::move(name))
    , ranks_(std::move(ranks))
    , pretokenizer_(std::move(pretokenizer))
    , special_tokens_(std::move(special_tokens))
{
}

std::optional<Encoding> Encoding::from_json(std::string name, std::string_view file_text, std::string* error)
{
    const std::optional<json::Value> root = json::try_parse(file_text);
    if (!root || !root->is_object()) {
        return failed(error, "not a JSON object");
    }
    const json::Value* pattern = root->find("pat_str");
    const json::Value* ranks_text = root->find("bpe_ranks");
    const json::Value* specials = root->find("special_tokens");
    // A missing "special_tokens" is accepted and gives an empty list; one that is present must be
    // an object.
    if (pattern == nullptr || !pattern->is_string() || ranks_text == nullptr || !ranks_text->is_string()
        || (specials != nullptr && !specials->is_object())) {
        return failed(error, "\"pat_str\" and \"bpe_ranks\" must be strings, \"special_tokens\" an object");
    }
    std::optional<RankTable> ranks = parse_compact_ranks(ranks_text->as_string());
    if (!ranks) {
        return failed(error, "\"bpe_ranks\" is not a list of ranks");
    }
    // Merging starts from single bytes, and byte_pair_encode requires a rank for each, so a table
    // with a gap is refused here and not met later in the middle of a text. The string is built
    // with length 1, so byte 0 is looked up as a real one-byte key.
    for (int byte = 0; byte < 256; ++byte) {
        if (ranks->find(std::string(1, static_cast<char>(byte))) == kNoRank) {
            return failed(error, "\"bpe_ranks\" lacks a single byte");
        }
    }
    std::vector<std::pair<std::string, Rank>> special_tokens;
    if (specials != nullptr) {
        for (const json::Member& member : specials->as_object()) {
            if (!member.value.is_integer()) {
                return failed(error, "special token \"" + member.key + "\" has no integer rank");
            }
            special_tokens.emplace_back(member.key, static_cast<Rank>(member.value.as_integer()));
        }
    }
    std::string pattern_error;
    std::optional<Pretokenizer> pretokenizer = Pretokenizer::compile(pattern->as_string(), &pattern_error);
    if (!pretokenizer) {
        return failed(error, "\"pat_str\" does not compile: " + pattern_error);
    }
    return Encoding(std::move(name), std::move(*ranks), std::move(*pretokenizer), std::move(special_tokens));
}

std::optional<Encoding> Encoding::from_file(std::string name, const std::string& path, std::string* error)
{
    // Binary mode keeps the bytes as they are, with no line-end translation.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return failed(error, "cannot read " + path);
    }
    std::ostringstream text;
    text << in.rdbuf();
    // A local reason is collected so that the path can be put in front of it, and so that it works
    // when the caller passed no error string.
    std::string reason;
    std::optional<Encoding> encoding = from_json(std::move(name), text.str(), &reason);
    if (!encoding) {
        return failed(error, path + ": " + reason);
    }
    return encoding;
}

std::size_t Encoding::count_piece(std::string_view piece) const
{
    // Most pieces are tokens of their own.
    if (ranks_.find(piece) != kNoRank) {
        return 1;
    }
    return byte_pair_count(piece, ranks_);
}

std::size_t Encoding::count_tokens(std::string_view utf8) const
{
    // The view may refer to this buffer, so the buffer has to live until the last piece is
    // handled.
    std::string scratch;
    const std::string_view text = scalar_text(utf8, scratch);
    std::size_t count = 0;
    pretokenizer_.for_each_piece(text, [&](std::string_view piece) { count += count_piece(piece); });
    return count;
}

std::vector<Rank> Encoding::encode(std::string_view utf8) const
{
    std::string scratch;
    const std::string_view text = scalar_text(utf8, scratch);
    std::vector<Rank> tokens;
    pretokenizer_.for_each_piece(text, [&](std::string_view piece) {
        const Rank whole = ranks_.find(piece);
        if (whole != kNoRank) {
            tokens.push_back(whole);
        } else {
            // Appends to the same list, so the tokens stay in text order whichever branch a piece
            // takes.
            byte_pair_encode(piece, ranks_, tokens);
        }
    });
    return tokens;
}

std::optional<Rank> Encoding::special_token(std::string_view text) const
{
    // Only an exact match of the whole text counts. The list is not consulted by count_tokens or
    // encode, which is why special tokens inside a text are treated as ordinary text.
    for (const auto& [token, rank] : special_tokens_) {
        if (token == text) {
            return rank;
        }
    }
    return std::nullopt;
}

}  // namespace kestrune::tokens
