/*
 * Runs the application's scan over one file and prints what it found as a single JSON object. The
 * options first switch and configure the validators, which scan_file then runs; the results are
 * read back from the worker and from the FileCache built from it. The small fields are built as
 * JSON values, whereas the long lists of lines are streamed through a PieceWriter to keep memory
 * low. The exit code tells whether an enabled validator failed a line or the file could not be
 * read to its end.
 */
#include "cli_commands.h"
#include "cli_common.h"
#include "cli_files.h"
#include "cli_shards.h"

#include "lines/dataset_roles.h"
#include "lines/scan_worker.h"
#include "json/json_writer.h"
#include "validation/validators.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kestrune::cli {

namespace {

json::Value counts_to_json(const PathCounts& counts)
{
    json::Object out;
    for (auto& [path, count] : counts.items()) {
        out.set(path, static_cast<long long>(count));
    }
    return json::Value(std::move(out));
}

json::Value strings_to_json(const std::vector<std::string>& values)
{
    json::Array out;
    out.reserve(values.size());
    for (const std::string& v : values) {
        out.emplace_back(v);
    }
    return json::Value(std::move(out));
}

// Text written to the JSON output in pieces of about a megabyte.
class PieceWriter {
public:
    // Writes what is left in the buffer, so the writer has to go out of scope before the JSON
    // output is ended.
    ~PieceWriter() { flush(); }
    // The reference stays good across flush(), which clears this same string, so the functions
    // below can hold on to it while they call maybe_flush().
    std::string& text() { return text_; }
    void maybe_flush()
    {
        // 1u << 20 is 1,048,576 bytes. The check comes after an append, so a piece can be a little
        // larger.
        if (text_.size() >= (1u << 20)) {
            flush();
        }
    }
    void flush()
    {
        write_json_text(text_);
        text_.clear();
    }

private:
    std::string text_;
};

void append_number(std::string& text, long long n)
{
    // The longest 64-bit value, -9223372036854775808, has 20 characters, so 24 are enough and ec
    // needs no check. to_chars writes no terminating zero; end marks the length.
    char buffer[24];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, n);
    text.append(buffer, end);
}

// [[offset, length], ...] in the writer's inline style.
void write_offsets(PieceWriter& out, const LineIndex& lines)
{
    // Two lines at 0 and 121 with lengths 120 and 80 come out as [[0, 120], [121, 80]], and an
    // empty index as [].
    std::string& text = out.text();
    text += '[';
    for (std::size_t i = 0; i < lines.size(); ++i) {
        text += i == 0 ? "[" : ", [";
        append_number(text, static_cast<long long>(lines[i].offset()));
        text += ", ";
        append_number(text, static_cast<long long>(lines[i].length()));
        text += ']';
        out.maybe_flush();
    }
    text += ']';
}

// Each validator's failing lines, as the writer would write {"id": [line, ...], ...}.
void write_validation(PieceWriter& out, const std::vector<std::shared_ptr<BaseValidator>>& validators,
                      const ValidationRegistry& registry)
{
    // Every validator in the list gets a key, also a disabled one or one without failures, whose
    // list may be empty. The id goes through the JSON writer because it may need escaping; the
    // line numbers do not.
    std::string& text = out.text();
    text += '{';
    bool first_validator = true;
    for (const auto& validator : validators) {
        text += first_validator ? "" : ", ";
        first_validator = false;
        text += json::to_inline(json::Value(validator->validator_id));
        text += ": [";
        bool first_line = true;
        for (const std::int64_t line : registry.get_failure_set(validator->validator_id)) {
            text += first_line ? "" : ", ";
            first_line = false;
            append_number(text, static_cast<long long>(line));
            out.maybe_flush();
        }
        text += ']';
    }
    text += '}';
}

// Each duplicate line with the line its conversation first appears on, as the writer
// would write {"line": first, ...}.
void write_duplicates(PieceWriter& out, const DuplicateOrigins& duplicates)
{
    std::string& text = out.text();
    text += '{';
    bool first_pair = true;
    duplicates.for_each([&](std::int64_t line, std::int64_t first) {
        text += first_pair ? "\"" : ", \"";
        first_pair = false;
        append_number(text, static_cast<long long>(line));
        text += "\": ";
        append_number(text, static_cast<long long>(first));
        out.maybe_flush();
    });
    text += '}';
}

}  // namespace

int run_scan(int argc, char** argv, int first)
{
    Arguments args(argc, argv, first);
    const bool msg1json = args.take_flag("--msg1json");
    const bool no_metadata = args.take_flag("--no-metadata");
    const bool offsets = args.take_flag("--offsets");
    const std::vector<std::string> disabled = args.take_repeated("--disable");
    const std::vector<std::string> enabled = args.take_repeated("--enable");
    const std::optional<std::string> roles_option = args.take_option("--roles");
    const std::optional<std::string> token_limit_option = args.take_option("--token-limit");
    const std::optional<std::string> encoding_option = args.take_option("--encoding");
    const std::optional<std::string> hashes_out = args.take_option("--hashes-out");
    const std::vector<std::string> rest = args.positional();
    if (rest.size() != 1) {
        throw UsageError{"usage: kestrune-cli scan FILE [--msg1json] [--no-metadata] [--disable VALIDATOR_ID]... "
                         "[--enable VALIDATOR_ID]... [--offsets] [--roles JSON] [--token-limit N] "
                         "[--encoding o200k_base|cl100k_base] [--hashes-out PATH]"};
    }
    const auto validators = get_system_validators();
    // Changes the shared validator object itself, so the scan, which gets the same pointers, sees
    // the switch. An unknown id is an error that lists the known ones.
    const auto switch_validator = [&](const std::string& option, const std::string& id, bool on) {
        const auto it = std::find_if(validators.begin(), validators.end(),
                                     [&](const auto& v) { return v->validator_id == id; });
        if (it == validators.end()) {
            std::string known;
            for (const auto& v : validators) {
                known += (known.empty() ? "" : ", ") + v->validator_id;
            }
            throw UsageError{option + ": unknown validator \"" + id + "\" (known: " + known + ")"};
        }
        (*it)->enabled = on;
    };
    // Enabling comes before disabling, so an id given to both options ends up disabled, whatever
    // their order on the command line.
    for (const std::string& id : enabled) {
        switch_validator("--enable", id, true);
    }
    for (const std::string& id : disabled) {
        switch_validator("--disable", id, false);
    }
    judge_token_limit_by(validators, token_limit_option, encoding_option);

    // Without --roles the scan judges every line by the roles of the file's first line.
    if (roles_option) {
        // The file's default roles are read from the file itself, so an unreadable file is
        // reported here and not judged by roles it never gave.
        check_readable(rest[0]);
        judge_chat_format_by(validators, parse_roles_option(roles_option, file_default_role_config(rest[0])));
    }
    // Has to come after the switches above, since it asks whether a duplicate check is still
    // enabled.
    const bool duplicates_checked = std::any_of(validators.begin(), validators.end(), [](const auto& v) {
        return v->enabled && dynamic_cast<const DuplicateValidator*>(v.get()) != nullptr;
    });
    // Tested before the scan, so a long run is not spent on hashes that would not be taken.
    if (hashes_out && !duplicates_checked) {
        throw UsageError{"--hashes-out needs the duplicate check (do not --disable duplicate)"};
    }
    ScanRun scan = scan_file(rest[0], msg1json, validators);
    if (hashes_out) {
        // The hashes the scan's duplicate check took, one per line (0 without messages).
        std::vector<std::uint64_t> hashes = scan.worker->message_hashes;
        // Makes the count match the lines, as a reader of the file finds a hash by its position.
        // If the scan left no hashes at all, a 3-line file gets three zeros.
        hashes.resize(scan.lines ? scan.lines->size() : 0, 0);
        write_hash_file(*hashes_out, hashes);
    }
    const std::shared_ptr<FileCache> cache = file_cache_from_scan(rest[0], scan, !no_metadata);

    json::Object out;
    out.set("file", cache->filepath());
    out.set("line_count", static_cast<long long>(cache->line_count()));
    out.set("meta_path_counts", counts_to_json(scan.worker->meta_path_counts));
    out.set("root_props_path_counts", counts_to_json(scan.worker->root_props_path_counts));
    out.set("msg1json_metadata_paths", scan.worker->msg1json_metadata_paths
                                           ? strings_to_json(*scan.worker->msg1json_metadata_paths)
                                           : json::Value());
    out.set("available_columns", strings_to_json(cache->available_columns));
    // A file that could not be read to its end (damaged compressed data): the results
    // are those of the lines before, and the reason is given.
    bool failed = scan.worker->scan_error.has_value();
    if (scan.worker->scan_error) {
        out.set("read_error", *scan.worker->scan_error);
    }
    for (const auto& validator : validators) {
        // A disabled validator does not affect the exit code, although its key still appears in
        // the output.
        failed = failed || (validator->enabled && !cache->validation_registry.get_failure_set(validator->validator_id).empty());
    }
    // The lists of failing and duplicate lines can hold millions of numbers: they are
    // written out as they are made instead of built as values first.
    std::string head = json::to_inline(json::Value(std::move(out)));
    // Reopens the finished object so that the streamed fields can follow. It already holds fields,
    // so each addition below starts with a comma, and the brace is put back at the end.
    head.pop_back();  // the closing brace
    {
        PieceWriter writer;
        writer.text() = std::move(head);
        writer.text() += ", \"validation\": ";
        write_validation(writer, validators, cache->validation_registry);
        writer.text() += ", \"duplicate_of\": ";
        write_duplicates(writer, scan.worker->duplicates);
        if (offsets) {
            writer.text() += ", \"line_offsets\": ";
            // scan_file throws when there is no index, so the pointer is set here.
            write_offsets(writer, *scan.lines);
        }
        writer.text() += '}';
    }
    end_json_output();
    report_timing("scan", cache->line_count(), scan.bytes, scan.seconds);
    return failed ? EXIT_FAILURES : EXIT_OK;
}

}  // namespace kestrune::cli
