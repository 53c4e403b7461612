// Measures token counting on the message texts of a JSON Lines file: every line is
// read as a conversation, its messages' texts are gathered by the counting rule
// (tokens/conversation_tokens.h), and then counted on one thread with each encoding,
// the clock running over the counting alone.
//
// Usage: tokens_bench FILE TEXTS_OUT ENCODING... [--runs N]
//
// TEXTS_OUT receives the texts, one JSON string a line, for the reference run
// (scripts/reference_token_counts.cjs) to count the same texts. Output, one line each:
//   texts T bytes B lines L
//   encoding NAME tokens N seconds S
// where S is the fastest of N passes (default 1).

#include "json/json_writer.h"
#include "model/conversation_model.h"
#include "tokens/conversation_tokens.h"
#include "tokens/encoding_files.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

using namespace kestrune;

int main(int argc, char** argv)
{
    std::vector<std::string> encodings;
    int runs = 1;
    for (int i = 3; i < argc; ++i) {
        if (std::string(argv[i]) == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else {
            encodings.emplace_back(argv[i]);
        }
    }
    if (argc < 4 || encodings.empty()) {
        std::fprintf(stderr, "usage: tokens_bench FILE TEXTS_OUT ENCODING... [--runs N]\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::ofstream texts_out(argv[2], std::ios::binary);
    if (!in || !texts_out) {
        std::fprintf(stderr, "cannot open %s or %s\n", argv[1], argv[2]);
        return 1;
    }
    std::vector<std::string> texts;
    std::size_t bytes = 0;
    std::int64_t lines = 0;
    std::string encoded;
    for (std::string line; std::getline(in, line); ++lines) {
        const std::optional<Conversation> conversation = Conversation::from_json(line, lines);
        if (!conversation) {
            continue;
        }
        for (const MessageObject& message : conversation->messages) {
            tokens::for_each_message_text(tokens::counted_message_map(message), [&](std::string_view text) {
                texts.emplace_back(text);
                bytes += text.size();
                encoded.clear();
                json::write_string(encoded, text, json::Style::Compact);
                texts_out << encoded << '\n';
            });
        }
    }
    texts_out.close();
    std::printf("texts %zu bytes %zu lines %lld\n", texts.size(), bytes, static_cast<long long>(lines));

    for (const std::string& name : encodings) {
        std::string error;
        const std::shared_ptr<const tokens::Encoding> encoding = tokens::load_encoding(name, &error);
        if (encoding == nullptr) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        double best = 0.0;
        std::size_t total = 0;
        for (int run = 0; run < runs; ++run) {
            const auto start = std::chrono::steady_clock::now();
            total = 0;
            for (const std::string& text : texts) {
                total += encoding->count_tokens(text);
            }
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            best = run == 0 ? seconds : std::min(best, seconds);
        }
        std::printf("encoding %s tokens %zu seconds %.3f\n", name.c_str(), total, best);
    }
    return 0;
}
