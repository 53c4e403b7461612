/*
 * Counts tokens for one line with a figure per message, or for the whole file with a total per
 * line. Both ways go through line_counts, which parses the text into a Conversation and adds up
 * its message counts. The encoding is resolved by encoding_of, which the stats command calls too,
 * before the dataset is read.
 */
#include "cli_commands.h"
#include "cli_common.h"
#include "cli_files.h"

#include "lines/line_reader.h"
#include "model/conversation_model.h"
#include "tokens/conversation_tokens.h"
#include "tokens/encoding_files.h"

#include <algorithm>

namespace kestrune::cli {

namespace {

constexpr char kTokensUsage[] = "usage: kestrune-cli tokens FILE [LINE] [--encoding o200k_base|cl100k_base]";

// {"line_index": i, "encoding": E, "tokens": N}, with "messages": [n, ...] when asked;
// "tokens" is null for a line that is not JSON.
json::Value line_counts(std::int64_t line_index, const std::string& text, const tokens::Encoding& encoding,
                        bool per_message)
{
    json::Object out;
    out.set("line_index", line_index);
    out.set("encoding", encoding.name());
    // Fails only this line's count: the caller gets an object with null tokens and goes on to the
    // next line.
    const std::optional<Conversation> conversation = Conversation::from_json(text, line_index);
    if (!conversation) {
        out.set("tokens", json::Value());
        return json::Value(std::move(out));
    }
    const std::vector<std::size_t> counts = tokens::count_message_tokens(*conversation, encoding);
    std::size_t total = 0;
    json::Value messages = json::Value::array();
    for (std::size_t count : counts) {
        // The total is the plain sum of the message counts: 5 and 7 give tokens 12, and messages
        // [5, 7] when asked for.
        total += count;
        messages.as_array().emplace_back(count);
    }
    out.set("tokens", total);
    if (per_message) {
        out.set("messages", std::move(messages));
    }
    return json::Value(std::move(out));
}

}  // namespace

// Turns the optional --encoding value into a loaded encoding and never returns null: both an
// unknown name and a failed load throw a UsageError. `usage` is the calling command's own text,
// added only for an unknown name, where the arguments are at fault.
std::shared_ptr<const tokens::Encoding> encoding_of(const std::optional<std::string>& option, const char* usage)
{
    const std::string name = option.value_or(std::string(tokens::kDefaultEncoding));
    const auto& names = tokens::shipped_encoding_names();
    // Checked against the shipped names first, so load_encoding only sees a name from that list.
    if (std::find(names.begin(), names.end(), name) == names.end()) {
        throw UsageError{"unknown encoding \"" + name + "\"\n" + usage};
    }
    std::string error;
    std::shared_ptr<const tokens::Encoding> encoding = tokens::load_encoding(name, &error);
    if (encoding == nullptr) {
        throw UsageError{"cannot load the " + name + " encoding: " + error};
    }
    return encoding;
}

int run_tokens(int argc, char** argv, int first)
{
    Arguments args(argc, argv, first);
    const std::optional<std::string> encoding_option = args.take_option("--encoding");
    const std::vector<std::string> rest = args.positional();
    if (rest.empty() || rest.size() > 2) {
        throw UsageError{kTokensUsage};
    }
    const std::shared_ptr<const tokens::Encoding> encoding = encoding_of(encoding_option, kTokensUsage);
    // One line is read directly, without indexing the file, and returns before any timing is
    // reported.
    if (rest.size() == 2) {
        const std::int64_t line_index = parse_line_number(rest[1], "LINE");
        const LineText line = read_line_text(rest[0], line_index);
        print_json(line_counts(line_index, line.text, *encoding, true));
        return EXIT_OK;
    }
    const double start = now_seconds();
    const std::shared_ptr<FileCache> cache = index_file(rest[0]);
    // The reader works on the cache's data path with a snapshot of its line index, so the number
    // `i` means the same line in both.
    LineReader reader(cache->data_path(), cache->line_index_snapshot());
    std::int64_t bytes = 0;
    for (std::int64_t i = 0; i < cache->line_count(); ++i) {
        const std::optional<std::string> text = reader.read_text(i);
        // An unreadable line ends the command, unlike one that is not JSON. Objects already
        // printed for earlier lines stay on stdout.
        if (!text) {
            throw UsageError{"cannot read line " + std::to_string(i) + " of " + rest[0]};
        }
        bytes += static_cast<std::int64_t>(text->size());
        print_json(line_counts(i, *text, *encoding, false));
    }
    report_timing("tokens", cache->line_count(), bytes, seconds_since(start));
    return EXIT_OK;
}

}  // namespace kestrune::cli
