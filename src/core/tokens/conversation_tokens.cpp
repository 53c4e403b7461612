/*
 * Walks one parsed message map and hands each countable text to a callback; the counting functions
 * add up the token counts of those texts. Content goes through content_texts, then block_texts for
 * the entries of a list, and a tool result's content goes back into content_texts, so nested
 * results are followed too. A conversation's total is the sum of its per-message counts, each
 * taken from the map that counted_message_map picks. A block or part of a shape that no branch
 * knows adds nothing and raises no error.
 */
#include "tokens/conversation_tokens.h"

#include "json/json_writer.h"
#include "model/conversation_model_sharegpt.h"

#include <numeric>

namespace kestrune::tokens {

namespace {

using json::Value;
using TextSink = std::function<void(std::string_view)>;

// A string as itself, null as nothing, anything else as its one-line JSON text.
void value_text(const Value* value, const TextSink& text)
{
    // A null pointer is accepted so that callers can pass a find() result straight in, whether or
    // not the member exists.
    if (value == nullptr || value->is_null()) {
        return;
    }
    if (value->is_string()) {
        text(value->as_string());
    } else {
        text(json::to_inline(*value));
    }
}

bool has_type(const Value& block, std::string_view type)
{
    const Value* found = block.find("type");
    return found != nullptr && found->is_string() && found->as_string() == type;
}

// A call's name and arguments: {"name", "arguments"|"args"|"input"}, or the same
// under "function" (OpenAI's tool_calls).
void call_texts(const Value& call, const TextSink& text)
{
    if (!call.is_object()) {
        value_text(&call, text);
        return;
    }
    const Value* function = call.find("function");
    // A "function" member that is not an object is passed over and the call itself is read, so
    // both shapes share the lookups below.
    const Value& named = function != nullptr && function->is_object() ? *function : call;
    value_text(named.find("name"), text);
    // The loop does not stop at the first key found: a call holding both "arguments" and "input"
    // has both counted.
    for (std::string_view key : {"arguments", "args", "input"}) {
        value_text(named.find(key), text);
    }
}

// Declared ahead because block_texts and content_texts call each other.
void content_texts(const Value& content, const TextSink& text);

void block_texts(const Value& block, const TextSink& text)
{
    if (!block.is_object()) {
        return;
    }
    if (has_type(block, "text")) {
        value_text(block.find(block_payload_key(block, "text")), text);
    } else if (has_type(block, "thinking") || is_value_thought_block(block)) {
        value_text(block.find(block_payload_key(block, "thinking")), text);
    } else if (has_type(block, "tool_use")) {
        call_texts(block, text);
    } else if (is_value_tool_call_block(block)) {
        value_text(block.find("value"), text);
    } else if (has_type(block, "tool_result")) {
        if (const Value* result = block.find("content")) {
            // A result's content may itself be a string or a list of blocks, so it takes the same
            // path as a message's content.
            content_texts(*result, text);
        }
    }
}

// A content value: a string, a list of typed blocks, or any other value as its JSON.
void content_texts(const Value& content, const TextSink& text)
{
    if (content.is_array()) {
        for (const Value& block : content.as_array()) {
            block_texts(block, text);
        }
    } else {
        value_text(&content, text);
    }
}

// Gemini parts: text (thought or not), function calls and function responses.
void part_texts(const Value& part, const TextSink& text)
{
    if (!part.is_object()) {
        return;
    }
    // The tests exclude each other: a part with a "text" member is read for that alone, even if it
    // also holds a call.
    if (const Value* part_text = part.find("text")) {
        value_text(part_text, text);
    } else if (const Value* call = part.find("function_call")) {
        call_texts(*call, text);
    } else if (const Value* response = part.find("function_response")) {
        // Only the "response" member of an object is counted, which leaves out the function's
        // name; an object without that member adds nothing.
        value_text(response->is_object() ? response->find("response") : response, text);
    }
}

}  // namespace

void for_each_message_text(const Value& message, const TextSink& text)
{
    if (!message.is_object()) {
        return;
    }
    if (const Value* content = message.find(message_content_key(message))) {
        content_texts(*content, text);
    }
    const Value* parts = message.find("parts");
    if (parts != nullptr && parts->is_array()) {
        for (const Value& part : parts->as_array()) {
            part_texts(part, text);
        }
    }
    value_text(message.find("reasoning_content"), text);
    value_text(message.find("reasoning"), text);
    const Value* tool_calls = message.find("tool_calls");
    if (tool_calls != nullptr && tool_calls->is_array()) {
        for (const Value& call : tool_calls->as_array()) {
            call_texts(call, text);
        }
    }
    if (const Value* call = message.find_non_null("function_call")) {
        call_texts(*call, text);
    }
}

const json::Value& counted_message_map(const MessageObject& message)
{
    const json::Value* as_read = message_map_as_read(message);
    // The result is a reference into existing data, not a copy, so the message must outlive its
    // use.
    return as_read != nullptr ? *as_read : message.raw_dict;
}

std::size_t count_message_tokens(const json::Value& message, const Encoding& encoding)
{
    std::size_t count = 0;
    // Each text is tokenized on its own, so no token spans two texts: content of 5 tokens and
    // reasoning of 3 give 8.
    for_each_message_text(message, [&](std::string_view text) { count += encoding.count_tokens(text); });
    return count;
}

std::vector<std::size_t> count_message_tokens(const Conversation& conversation, const Encoding& encoding)
{
    std::vector<std::size_t> counts;
    counts.reserve(conversation.messages.size());
    for (const MessageObject& message : conversation.messages) {
        counts.push_back(count_message_tokens(counted_message_map(message), encoding));
    }
    return counts;
}

std::size_t count_conversation_tokens(const Conversation& conversation, const Encoding& encoding)
{
    const std::vector<std::size_t> counts = count_message_tokens(conversation, encoding);
    // The sum has the type of the start value; a plain 0 would add up in int.
    return std::accumulate(counts.begin(), counts.end(), std::size_t(0));
}

}  // namespace kestrune::tokens
