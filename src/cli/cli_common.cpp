/*
 * Turns command-line words into checked settings, fetches one dataset line and writes JSON to the
 * output stream. A command takes its options out of Arguments first and asks for the positional
 * words last, because whatever still looks like an option by then is refused. Bad input leaves the
 * parsing helpers as a UsageError rather than a return value. The JSON writers share one stream
 * pointer, which stays null until route_diagnostics_to_stderr sets it and stands for stdout while
 * null, so that call belongs before the first JSON is written.
 */
#include "cli_common.h"

#include "json/json_reader.h"
#include "json/json_writer.h"
#include "json/utf8.h"
#include "model/conversation_model_sharegpt.h"
#include "tokens/encoding_files.h"
#include "validation/validators.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "cli_files.h"
#include "lines/line_reader.h"

#include <unistd.h>

namespace kestrune::cli {

Arguments::Arguments(int argc, char** argv, int first)
{
    for (int i = first; i < argc; ++i) {
        _args.emplace_back(argv[i]);
    }
}

// The word after the name is taken as it stands, even when it begins with dashes. An option that
// is the last word has no value and throws.
std::optional<std::string> Arguments::take_option(const std::string& name)
{
    for (std::size_t i = 0; i < _args.size(); ++i) {
        if (_args[i] == name) {
            if (i + 1 >= _args.size()) {
                throw UsageError{"option " + name + " needs a value"};
            }
            std::string value = _args[i + 1];
            _args.erase(_args.begin() + static_cast<std::ptrdiff_t>(i),
                        _args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
            // With the first pair erased, the same search over the rest finds a repeat: "--x 1 --x
            // 2" throws here instead of silently keeping 1. An empty second value counts too,
            // since the test is on presence.
            if (take_option(name)) {
                throw UsageError{"option " + name + " is given twice"};
            }
            return value;
        }
    }
    return std::nullopt;
}

bool Arguments::take_flag(const std::string& name)
{
    bool found = false;
    // The index moves on only when nothing was erased, because erasing shifts the next word into
    // the current place. Repeats of a flag are thus all removed and count as one.
    for (std::size_t i = 0; i < _args.size();) {
        if (_args[i] == name) {
            _args.erase(_args.begin() + static_cast<std::ptrdiff_t>(i));
            found = true;
        } else {
            ++i;
        }
    }
    return found;
}

std::vector<std::string> Arguments::take_repeated(const std::string& name)
{
    std::vector<std::string> values;
    for (std::size_t i = 0; i < _args.size();) {
        if (_args[i] == name) {
            if (i + 1 >= _args.size()) {
                throw UsageError{"option " + name + " needs a value"};
            }
            values.push_back(_args[i + 1]);
            _args.erase(_args.begin() + static_cast<std::ptrdiff_t>(i),
                        _args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
        } else {
            ++i;
        }
    }
    return values;
}

// Call it after every take_ call, as an option not yet taken is reported as unknown. Words are not
// removed, so it can be called again.
std::vector<std::string> Arguments::positional() const
{
    for (const std::string& a : _args) {
        // A bare "--" and words with a single dash, such as "-", pass as positional.
        if (a.size() > 2 && a.rfind("--", 0) == 0) {
            throw UsageError{"unknown option " + a};
        }
    }
    return _args;
}

std::int64_t parse_line_number(const std::string& text, const std::string& what)
{
    std::int64_t value = -1;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Three ways to fail: no number or one too large for 64 bits (ec), trailing characters as in
    // "12x" (ptr stops at the x), and a negative value such as "-1", which parses but is refused.
    if (ec != std::errc() || ptr != text.data() + text.size() || value < 0) {
        throw UsageError{what + " must be a non-negative whole number, not \"" + text + "\""};
    }
    return value;
}

RoleConfig parse_roles_option(const std::optional<std::string>& roles_json, const RoleConfig& dataset_default)
{
    if (!roles_json) {
        return dataset_default;
    }
    const json::ParseResult parsed = json::parse(*roles_json);
    if (!parsed.ok() || !parsed.value.is_object()) {
        throw UsageError{"--roles must be a JSON object mapping a category to names joined by \", \""
                         " (for example {\"user\": \"user, human\"})"};
    }
    // The categories named replace the dataset's; the others keep its names, as the
    // window's role fields do when one of them is changed.
    RoleDict dict = dataset_default.to_dict();
    for (const json::Member& m : parsed.value.as_object()) {
        if (!m.value.is_string()) {
            throw UsageError{"--roles: the names of \"" + m.key + "\" must be one string"};
        }
        const auto same = [&](const auto& entry) { return entry.first == m.key; };
        if (const auto it = std::find_if(dict.begin(), dict.end(), same); it != dict.end()) {
            it->second = m.value.as_string();
        } else {
            // A category the dataset's configuration lacks is added at the end instead of being
            // refused.
            dict.emplace_back(m.key, m.value.as_string());
        }
    }
    return RoleConfig::from_dict(dict);
}

// Changes the validator in place; when the list holds no chat-format check, nothing happens.
void judge_chat_format_by(const std::vector<std::shared_ptr<BaseValidator>>& validators, const RoleConfig& roles)
{
    if (ChatFormatValidator* chat_format = find_chat_format_validator(validators)) {
        chat_format->set_role_config(roles);
    }
}

std::string parse_encoding_option(const std::optional<std::string>& name)
{
    const std::string chosen = name.value_or(std::string(tokens::kDefaultEncoding));
    const auto& names = tokens::shipped_encoding_names();
    if (std::find(names.begin(), names.end(), chosen) == names.end()) {
        std::string known;
        for (const std::string& shipped : names) {
            known += (known.empty() ? "" : ", ") + shipped;
        }
        throw UsageError{"unknown encoding \"" + chosen + "\" (known: " + known + ")"};
    }
    return chosen;
}

void judge_token_limit_by(const std::vector<std::shared_ptr<BaseValidator>>& validators,
                          const std::optional<std::string>& limit_option, const std::optional<std::string>& encoding_option)
{
    TokenLimit settings;
    // Both options are checked before the validator is looked up, so a bad value is an error even
    // when the token check is not among the validators.
    settings.encoding = parse_encoding_option(encoding_option);
    if (limit_option) {
        const std::string& text = *limit_option;
        long long limit = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), limit);
        if (ec != std::errc() || end != text.data() + text.size() || limit < 1) {
            throw UsageError{"--token-limit takes a whole number of tokens of 1 or more, not \"" + text + "\""};
        }
        settings.limit = limit;
    }
    if (TokenLimitValidator* token_limit = find_token_limit_validator(validators)) {
        token_limit->set_token_limit(settings);
    }
}

std::pair<double, double> parse_turn_values_option(const std::optional<std::string>& text)
{
    if (!text) {
        return {1.0, 0.5};
    }
    const std::size_t comma = text->find(',');
    // The whole piece must be one number. In "1,2,3" the second piece is "2,3", where parsing
    // stops at the comma and throws.
    auto number = [&](std::string_view piece) {
        piece = utf8::strip_ascii(piece);
        double v = 0.0;
        auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
        if (piece.empty() || ec != std::errc() || ptr != piece.data() + piece.size()) {
            throw UsageError{"--turn-values takes two numbers separated by a comma, for example 1,0.5"};
        }
        return v;
    };
    // An empty piece always throws, so this ends the call. Without it, npos + 1 would wrap to 0
    // and "2" would be read as both values.
    if (comma == std::string::npos) {
        number("");
    }
    const std::string_view all(*text);
    return {number(all.substr(0, comma)), number(all.substr(comma + 1))};
}

LineText read_line_text(const std::string& path, std::int64_t line_index)
{
    const std::shared_ptr<FileCache> cache = index_file(path);
    LineText result;
    result.line_count = cache->line_count();
    // Indexes start at 0: with 3 non-blank lines, 2 is the last valid one.
    if (line_index >= result.line_count) {
        throw UsageError{"line " + std::to_string(line_index) + " is out of range: " + path + " has "
                         + std::to_string(result.line_count) + " non-blank lines"};
    }
    {
        // One read of the line: a line can be hundreds of megabytes, so its bytes become
        // its text in the buffer they were read into.
        LineReader reader(cache->data_path(), cache->line_index_snapshot(), 0);
        std::optional<std::string> text = reader.take_text(line_index, &result.had_invalid_utf8);
        if (!text) {
            throw UsageError{"cannot read line " + std::to_string(line_index) + " of " + path};
        }
        result.text = std::move(*text);
    }
    result.default_roles = line_index == 0 ? dataset_default_role_config_from_text(result.text)
                                           : cache->default_role_config();
    return result;
}

namespace {

FILE* g_json_out = nullptr;

FILE* json_out()
{
    return g_json_out != nullptr ? g_json_out : stdout;
}

}  // namespace

// Call it once: a second call would duplicate a descriptor that already leads to stderr, and the
// JSON would follow it there. If a step fails, the pointer stays null and JSON keeps going to
// stdout.
void route_diagnostics_to_stderr()
{
    // Text still buffered must leave before the descriptor is switched, or it would come out on
    // stderr.
    std::fflush(stdout);
    const int fd = ::dup(STDOUT_FILENO);
    if (fd < 0) {
        return;
    }
    FILE* out = ::fdopen(fd, "w");
    if (out == nullptr) {
        ::close(fd);
        return;
    }
    // From here writes to stdout land on stderr, while the duplicate made above still reaches the
    // original output.
    if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        std::fclose(out);
        return;
    }
    g_json_out = out;
}

std::FILE* json_output_stream()
{
    return json_out();
}

void print_json_text(const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), json_out());
    std::fputc('\n', json_out());
    std::fflush(json_out());
}

void write_json_text(std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), json_out());
}

void write_json_string(std::string_view text)
{
    // Escaped in slices that end on a character boundary, by the writer itself, so the
    // output matches a string written whole.
    constexpr std::size_t kSlice = 1 << 20;
    write_json_text("\"");
    std::string piece;
    while (!text.empty()) {
        std::size_t n = std::min(kSlice, text.size());
        // Steps back while the cut would fall on a UTF-8 continuation byte. If a three-byte
        // character starts at 1048575, the slice ends at 1048575 and the character opens the next
        // one.
        while (n < text.size() && n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) {
            --n;
        }
        // A slice made up of continuation bytes after its first has no boundary to find. It is cut
        // at full size, since a length of 0 would loop forever.
        if (n == 0) {
            n = std::min(kSlice, text.size());
        }
        piece.clear();
        json::write_string(piece, text.substr(0, n), json::Style::Inline);
        // The writer puts quotes around every slice; they are dropped here because the pair around
        // the whole string is written separately.
        write_json_text(std::string_view(piece).substr(1, piece.size() - 2));
        text.remove_prefix(n);
    }
    write_json_text("\"");
}

void write_json_string_of(const json::Value& value)
{
    // The pieces end between characters, so each can be escaped on its own.
    write_json_text("\"");
    std::string escaped;
    // The value is serialised and then escaped again as string content, so a quote in its JSON
    // text comes out as a backslash and a quote. One buffer is reused for all pieces.
    json::write_pieces(value, json::Style::Inline, [&escaped](std::string_view piece) {
        escaped.clear();
        json::write_string(escaped, piece, json::Style::Inline);
        write_json_text(std::string_view(escaped).substr(1, escaped.size() - 2));
    });
    write_json_text("\"");
}

// Call it last, after the write_ functions, which do not flush by themselves.
void end_json_output()
{
    std::fputc('\n', json_out());
    std::fflush(json_out());
}

void print_json(const json::Value& value)
{
    print_json_text(json::to_inline(value));
}

}  // namespace kestrune::cli
