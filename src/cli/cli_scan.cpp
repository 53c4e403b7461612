#include "cli_commands.h"
#include "cli_common.h"
#include "cli_files.h"

#include "files/scan_worker.h"
#include "json/json_writer.h"
#include "validation/validators.h"

#include <algorithm>
#include <cstdio>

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

// [[offset, length], ...] in the writer's inline style.
void append_offsets(std::string& text, const LineIndex& lines)
{
    text += '[';
    char buffer[64];
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const int n = std::snprintf(buffer, sizeof buffer, "%s[%lld, %lld]", i == 0 ? "" : ", ",
                                    static_cast<long long>(lines[i].offset()), static_cast<long long>(lines[i].length()));
        text.append(buffer, static_cast<std::size_t>(n));
    }
    text += ']';
}

}  // namespace

int run_scan(int argc, char** argv, int first)
{
    Arguments args(argc, argv, first);
    const bool msg1json = args.take_flag("--msg1json");
    const bool no_metadata = args.take_flag("--no-metadata");
    const bool offsets = args.take_flag("--offsets");
    const std::vector<std::string> disabled = args.take_repeated("--disable");
    const std::optional<std::string> roles_option = args.take_option("--roles");
    const std::vector<std::string> rest = args.positional();
    if (rest.size() != 1) {
        throw UsageError{"usage: kestrune-cli scan FILE [--msg1json] [--no-metadata] [--disable VALIDATOR_ID]... "
                         "[--offsets] [--roles JSON]"};
    }
    const auto validators = get_system_validators();
    for (const std::string& id : disabled) {
        const auto it = std::find_if(validators.begin(), validators.end(),
                                     [&](const auto& v) { return v->validator_id == id; });
        if (it == validators.end()) {
            std::string known;
            for (const auto& v : validators) {
                known += (known.empty() ? "" : ", ") + v->validator_id;
            }
            throw UsageError{"--disable: unknown validator \"" + id + "\" (known: " + known + ")"};
        }
        (*it)->enabled = false;
    }

    // Without --roles each line's roles are judged by the defaults for its own layout.
    if (ChatFormatValidator* chat_format = find_chat_format_validator(validators); chat_format && roles_option) {
        chat_format->set_role_config(parse_roles_option(roles_option));
    }
    ScanRun scan = scan_file(rest[0], msg1json, validators);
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
    json::Object validation;
    bool failed = false;
    for (const auto& validator : validators) {
        const FailureSet& set = cache->validation_registry.get_failure_set(validator->validator_id);
        std::vector<std::int64_t> lines(set.begin(), set.end());
        std::sort(lines.begin(), lines.end());
        json::Array list;
        list.reserve(lines.size());
        for (std::int64_t line : lines) {
            list.emplace_back(static_cast<long long>(line));
        }
        failed = failed || (validator->enabled && !lines.empty());
        validation.set(validator->validator_id, json::Value(std::move(list)));
    }
    out.set("validation", json::Value(std::move(validation)));
    // Each duplicate line with the line its conversation first appears on.
    json::Object duplicates;
    for (const auto& [line, first] : scan.worker->duplicates) {
        duplicates.set(std::to_string(line), static_cast<long long>(first));
    }
    out.set("duplicate_of", json::Value(std::move(duplicates)));

    std::string text = json::to_inline(json::Value(std::move(out)));
    if (offsets) {
        text.pop_back();  // the closing brace
        text += ", \"line_offsets\": ";
        append_offsets(text, *scan.lines);
        text += '}';
    }
    print_json_text(text);
    report_timing("scan", cache->line_count(), scan.bytes, scan.seconds);
    return failed ? EXIT_FAILURES : EXIT_OK;
}

}  // namespace kestrune::cli
