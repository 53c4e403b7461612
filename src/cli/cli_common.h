#pragma once

// Shared plumbing of the kestrune-cli commands: argument handling, reading one line
// of a dataset, and printing JSON.

#include "json/json_value.h"
#include "model/conversation_model_roles.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrune {
class BaseValidator;
}

namespace kestrune::tokens {
class Encoding;
}

namespace kestrune::cli {

// Exit statuses.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILURES = 1;  // the data failed a check
inline constexpr int EXIT_USAGE = 2;     // bad arguments, unreadable file

// Thrown by the helpers below and caught in main(): the message goes to stderr.
struct UsageError {
    std::string message;
    int status = EXIT_USAGE;
};

// Command arguments with options taken out.
class Arguments {
public:
    Arguments(int argc, char** argv, int first);

    // Removes "--name VALUE" and returns VALUE (nothing when the option is absent).
    std::optional<std::string> take_option(const std::string& name);
    // Removes "--name" and tells whether it was there.
    bool take_flag(const std::string& name);
    // Removes every "--name VALUE" and returns the values in order.
    std::vector<std::string> take_repeated(const std::string& name);
    // What is left; fails on an unknown option.
    std::vector<std::string> positional() const;

private:
    std::vector<std::string> _args;
};

// The encoding named by --encoding (o200k_base when absent), or a usage error ending
// with `usage`.
std::shared_ptr<const tokens::Encoding> encoding_of(const std::optional<std::string>& option, const char* usage);

// A non-negative line number, or a usage error naming `what`.
std::int64_t parse_line_number(const std::string& text, const std::string& what);

// The role configuration of "--roles JSON" (category -> names joined by ", "): the
// categories it names take its names (an empty text leaves the category out), the
// others keep those of `dataset_default`; `dataset_default` itself when the option is
// absent.
RoleConfig parse_roles_option(const std::optional<std::string>& roles_json,
                              const RoleConfig& dataset_default = DEFAULT_ROLE_CONFIG);

// Makes the chat-format check among `validators` judge lines by `roles`.
void judge_chat_format_by(const std::vector<std::shared_ptr<BaseValidator>>& validators, const RoleConfig& roles);

// The encoding of "--encoding NAME" (o200k_base by default); a usage error naming the
// shipped encodings for any other name.
std::string parse_encoding_option(const std::optional<std::string>& name);

// Makes the "Too long" check among `validators` count by "--encoding" and limit lines
// to "--token-limit N" (32768 by default).
void judge_token_limit_by(const std::vector<std::shared_ptr<BaseValidator>>& validators,
                          const std::optional<std::string>& limit_option, const std::optional<std::string>& encoding_option);

// The two turn-counting values of "--turn-values A,B" (defaults 1.0 and 0.5).
std::pair<double, double> parse_turn_values_option(const std::optional<std::string>& text);

struct LineText {
    std::string text;          // decoded with replacement, surrounding white space removed
    bool had_invalid_utf8 = false;
    std::int64_t line_count = 0;  // non-blank lines seen (all of them when the line was not found)
    RoleConfig default_roles;  // the roles the dataset starts with (from its first line)
};

// The text of non-blank line `line_index` of a file, read through its FileCache. A
// missing or unreadable file is a usage error; a line past the end is a usage error
// that names the line count.
LineText read_line_text(const std::string& path, std::int64_t line_index);

// Makes stdout the JSON channel alone: the data layer's console lines, which it writes
// to stdout, go to stderr from here on.
void route_diagnostics_to_stderr();

// The stream of the JSON output (stdout as it was at start), for output that is not
// JSON (binary hashes).
std::FILE* json_output_stream();

// Writes the value's inline JSON text and a newline to the JSON output (stdout).
void print_json(const json::Value& value);
// Writes JSON text already built and a newline to the JSON output.
void print_json_text(const std::string& text);

// One JSON document written in pieces as they are made, for output too large to build
// whole in memory: raw JSON text, strings escaped as print_json escapes them, and the
// end of the document.
void write_json_text(std::string_view text);
void write_json_string(std::string_view text);
// The value's inline JSON text written as a JSON string, piece by piece as it is
// made: the text is never held whole.
void write_json_string_of(const json::Value& value);
void end_json_output();

// A JSON value for an optional (null when absent).
template <typename T>
json::Value optional_value(const std::optional<T>& v)
{
    return v ? json::Value(*v) : json::Value();
}

}  // namespace kestrune::cli
