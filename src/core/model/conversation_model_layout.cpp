/*
 * Works out where a dataset line keeps its messages and which keys and dot paths belong to them.
 * The functions that take a line look for the keys in MESSAGES_KEYS order and fall back to the
 * standalone form; extract_messages_list builds on find_messages to hand out an array in every
 * case. The path functions judge the text of the path alone, without seeing the line. Nothing here
 * keeps state.
 */
#include "model/conversation_model_layout.h"

#include <algorithm>

namespace kestrune {

namespace {

bool is_digit(char c) noexcept
{
    return c >= '0' && c <= '9';
}

// Number of ASCII digits at the start of `text`.
std::size_t leading_digits(std::string_view text) noexcept
{
    std::size_t n = 0;
    while (n < text.size() && is_digit(text[n])) {
        ++n;
    }
    return n;
}

// Compares a run of decimal digits with a number by value, so "02" equals 2.
bool digits_equal(std::string_view digits, std::int64_t number) noexcept
{
    if (number < 0) {
        return false;
    }
    std::int64_t value = 0;
    for (char c : digits) {
        // Stops before the next step could pass number, so long digit runs cannot overflow. For
        // 12, "13" gives value 1, then 1 > (12 - 3) / 10 = 0 rejects it; "12" passes with 1 > 1
        // false.
        if (value > (number - (c - '0')) / 10) {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    return value == number;
}

// "digits.rest" at the start of `path`: the digits and the rest, or false.
bool split_index_path(std::string_view path, std::string_view& digits, std::string_view& rest)
{
    // "12.content" splits into "12" and "content"; "12" and "content" alone fail and leave both
    // outputs untouched.
    const std::size_t n = leading_digits(path);
    if (n == 0 || n >= path.size() || path[n] != '.') {
        return false;
    }
    digits = path.substr(0, n);
    rest = path.substr(n + 1);
    return true;
}

}  // namespace

bool is_structural_key(std::string_view key) noexcept
{
    // Length and first letter rule out most keys before their bytes are compared.
    return std::any_of(STRUCTURAL_KEYS.begin(), STRUCTURAL_KEYS.end(), [key](std::string_view structural) {
        // The size test must come first: it rejects an empty key before front() is called on it,
        // which would be undefined.
        return structural.size() == key.size() && structural.front() == key.front() && structural == key;
    });
}

std::string get_messages_key(const json::Value& raw_data)
{
    if (raw_data.is_object()) {
        // Precedence follows MESSAGES_KEYS, not the order in the line, and the value's type is not
        // considered.
        for (std::string_view key : MESSAGES_KEYS) {
            if (raw_data.contains(key)) {
                return std::string(key);
            }
        }
    }
    return std::string(MESSAGES_KEYS.front());
}

bool is_standalone_message(const json::Value& raw_data) noexcept
{
    if (!raw_data.is_object()) {
        return false;
    }
    for (std::string_view key : MESSAGES_KEYS) {
        if (raw_data.contains(key)) {
            return false;
        }
    }
    return raw_data.contains("role") && (raw_data.contains("content") || raw_data.contains("parts"));
}

MessagesPlace find_messages(const json::Value& raw_data) noexcept
{
    if (raw_data.is_array()) {
        return MessagesPlace{&raw_data, nullptr};
    }
    if (raw_data.is_object()) {
        for (std::string_view key : MESSAGES_KEYS) {
            // The first key present wins whatever it holds: {"messages":null,"contents":[...]}
            // yields the null, and extract_messages_list then returns an empty array. The pointer
            // is valid only while raw_data is.
            if (const json::Value* found = raw_data.find(key)) {
                return MessagesPlace{found, nullptr};
            }
        }
        if (is_standalone_message(raw_data)) {
            return MessagesPlace{nullptr, &raw_data};
        }
    }
    return MessagesPlace{};
}

json::Value extract_messages_list(const json::Value& raw_data)
{
    const MessagesPlace place = find_messages(raw_data);
    if (place.standalone != nullptr) {
        return json::Value(json::Array{*place.standalone});
    }
    return place.list != nullptr && place.list->is_array() ? *place.list : json::Value::array();
}

bool is_messages_path(std::string_view path) noexcept
{
    if (path.empty()) {
        return false;
    }
    for (std::string_view key : MESSAGES_KEYS) {
        if (path.starts_with(key)) {
            return true;
        }
    }
    // Paths into an array line: "3" and "0.content" qualify, "3rd" does not.
    const std::size_t digits = leading_digits(path);
    if (digits > 0 && (digits == path.size() || path[digits] == '.')) {
        return true;
    }
    if (path == "content" || path == "role" || path.starts_with("content.")
        || path.starts_with("role.")) {
        return true;
    }
    return path.starts_with("parts");
}

bool match_validation_path(std::string_view failing_path, std::int64_t msg_index) noexcept
{
    if (failing_path.empty()) {
        return false;
    }
    std::string_view digits;
    std::string_view rest;
    for (std::string_view key : MESSAGES_KEYS) {
        if (failing_path.size() > key.size() && failing_path.starts_with(key)
            && failing_path[key.size()] == '.'
            && split_index_path(failing_path.substr(key.size() + 1), digits, rest)) {
            // "messages.02.content" matches message 2; "messages.2.role" and
            // "messages.2.content.0" match none.
            return rest == "content" && digits_equal(digits, msg_index);
        }
    }
    if (split_index_path(failing_path, digits, rest)) {
        return rest == "content" && digits_equal(digits, msg_index);
    }
    // A path without an index comes from a standalone line, whose single message has index 0.
    if (failing_path == "content" || failing_path == "role" || failing_path.starts_with("parts")) {
        return msg_index == 0;
    }
    return false;
}

}  // namespace kestrune
