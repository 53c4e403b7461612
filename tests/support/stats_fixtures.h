#pragma once

// Small datasets for the statistics tests, one per message layout, whose numbers are
// known by construction (see tests/stats/tst_dataset_statistics.cpp). Kept in a header:
// moc cannot read raw strings holding escaped quotes in a test's own source.

#include <QByteArrayList>

namespace kestrune_test {

// OpenAI messages: a tool call and its result, typed content blocks, reasoning, a stray
// speaker ("narrator"), JSON inside strings, CJK and emoji; line 3 is not JSON.
// "source" is a root property, "metadata.score" a number, "metadata.lang" a text.
inline const QByteArrayList kOpenAi = {
    R"({"messages": [{"role": "system", "content": "You are terse."}, {"role": "user", "content": "Weather in 東京?"}, {"role": "assistant", "content": null, "tool_calls": [{"id": "c1", "type": "function", "function": {"name": "weather", "arguments": "{\"city\": \"Tokyo\"}"}}]}, {"role": "tool", "tool_call_id": "c1", "content": "{\"temp\": 21}"}, {"role": "assistant", "content": "21 °C ☀️"}], "source": "web", "metadata": {"score": 3, "lang": "en"}})",
    R"({"messages": [{"role": "user", "content": "Hi"}, {"role": "assistant", "content": "Hello 👋", "reasoning_content": "greet back"}], "source": "web", "metadata": {"score": 10, "lang": "en"}})",
    R"({"messages": [{"role": "user", "content": [{"type": "text", "text": "Two questions"}]}, {"role": "assistant", "content": "One"}, {"role": "user", "content": "Second?"}, {"role": "assistant", "content": "Two"}], "source": "book", "metadata": {"score": 10, "lang": "ja"}})",
    R"(not json {)",
    R"({"messages": [{"role": "user", "content": "Tell a story"}, {"role": "narrator", "content": "Once upon a time"}, {"role": "assistant", "content": "The end."}], "source": "web", "metadata": {"score": 0.5, "lang": "en"}})",
};

// ShareGPT from/value, with tool speakers and an unknown one ("observer").
inline const QByteArrayList kShareGpt = {
    R"({"conversations": [{"from": "system", "value": "Be kind"}, {"from": "human", "value": "Hello"}, {"from": "gpt", "value": "Hi there"}], "id": "a1"})",
    R"({"conversations": [{"from": "human", "value": "2+2?"}, {"from": "gpt", "value": "4"}, {"from": "human", "value": "and 3+3?"}, {"from": "gpt", "value": "6"}], "id": "a2"})",
    R"({"conversations": [{"from": "human", "value": "ping"}, {"from": "observer", "value": "..."}, {"from": "function_call", "value": "{\"name\": \"f\"}"}, {"from": "observation", "value": "{\"ok\": true}"}, {"from": "gpt", "value": "pong"}], "id": "a3"})",
};

// Gemini contents/parts: a thought part, a function call and its response.
inline const QByteArrayList kGemini = {
    R"({"contents": [{"role": "user", "parts": [{"text": "Describe 🐈"}]}, {"role": "model", "parts": [{"text": "thinking", "thought": true}, {"text": "A cat."}]}], "labels": {"team": "a"}})",
    R"({"contents": [{"role": "user", "parts": [{"text": "Call f"}]}, {"role": "model", "parts": [{"function_call": {"name": "f", "args": {"x": 1}}}]}, {"role": "user", "parts": [{"function_response": {"name": "f", "response": {"y": 2}}}]}, {"role": "model", "parts": [{"text": "y is 2"}]}], "labels": {"team": "b"}})",
};

}  // namespace kestrune_test
