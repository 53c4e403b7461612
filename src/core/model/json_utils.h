#pragma once

#include "json/json_value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

// Outcome of a check on JSON data: (is_valid, error_msg, failing_path, char_offset).
// Shared by deep_json_parse and the validators.
struct CheckResult {
    bool is_valid = true;
    std::string error_msg;
    std::string failing_path;
    std::int64_t char_offset = -1;

    static CheckResult success() { return {}; }
    friend bool operator==(const CheckResult&, const CheckResult&) = default;
};

// Decodes, in place, every string in `obj` whose trimmed text starts with "{" or "["
// (except strings held directly as array elements) and reports the first one that does
// not parse: its dot path and the error position inside its decoded text.
CheckResult deep_json_parse(json::Value& obj, const std::string& path = {});

// Turns every object or array held under a key named "content" back into its inline
// JSON text, in place.
void deep_json_stringify(json::Value& obj);

// The array a message's content string stands for when its text, white space trimmed,
// is a JSON array (a list of content blocks stored as text); nothing otherwise.
std::optional<json::Value> array_in_content_text(std::string_view text);

// Span of code-point indices [start, end) of a content string's raw text between its
// quotes in a line; absent when the message's content was not located.
struct ContentSpan {
    std::int64_t start = 0;
    std::int64_t end = 0;
    friend bool operator==(const ContentSpan&, const ContentSpan&) = default;
};

// One entry per object element of the line's message array, in order.
std::vector<std::optional<ContentSpan>> find_content_offsets(std::string_view raw_line);
// The same for a line already read into `parsed`.
std::vector<std::optional<ContentSpan>> find_content_offsets(std::string_view raw_line, const json::Value& parsed);

// Index into the raw (escaped) text of a string for an index into its decoded text.
// Both count code points.
std::int64_t map_decoded_offset_to_raw(std::string_view raw_slice, std::int64_t decoded_offset);

// The reader's message with its position phrase (" at line N column M (char K)" or
// ": line N column M (char K)") cut out.
std::string strip_position_phrase(std::string_view message);

}  // namespace kestrune
