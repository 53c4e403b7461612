#pragma once

// Conversations of a known token count for the token tests.

#include <string>

// A conversation of `tokens` tokens (2 or more) under both shipped encodings: "hello"
// repeated, one token a word (the reference counts 1, 99, 100, 101, 5000 and 40211 such
// words as that many tokens in both), in the layout `layout` names ("openai",
// "sharegpt", "gemini").
inline std::string hellos_line(int tokens, const std::string& layout = "openai")
{
    std::string user = "hello";
    for (int i = 1; i < tokens - 1; ++i) {
        user += " hello";
    }
    if (layout == "sharegpt") {
        return R"({"conversations": [{"from": "human", "value": ")" + user + R"("}, {"from": "gpt", "value": "hello"}]})";
    }
    if (layout == "gemini") {
        return R"({"contents": [{"role": "user", "parts": [{"text": ")" + user
               + R"("}]}, {"role": "model", "parts": [{"text": "hello"}]}]})";
    }
    return R"({"messages": [{"role": "user", "content": ")" + user + R"("}, {"role": "assistant", "content": "hello"}]})";
}
