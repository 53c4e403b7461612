/*
 * Prints the table cells of chosen lines, one JSON object per line number. The whole file is
 * scanned first, even for a single line, because the summaries come from the cache built out of
 * that scan. One set of validators and one RoleConfig serve both the scan and the summaries, so
 * they must be settled before scan_file runs.
 */
#include "cli_commands.h"
#include "cli_common.h"
#include "cli_files.h"

#include "lines/dataset_roles.h"
#include "validation/validators.h"

namespace kestrune::cli {

int run_summary(int argc, char** argv, int first)
{
    Arguments args(argc, argv, first);
    const std::optional<std::string> roles_option = args.take_option("--roles");
    const auto [initial_incomplete, final_unfinished] = parse_turn_values_option(args.take_option("--turn-values"));
    const bool msg1json = args.take_flag("--msg1json");
    const std::vector<std::string> rest = args.positional();
    if (rest.empty()) {
        throw UsageError{"usage: kestrune-cli summary FILE [--roles JSON] [--turn-values A,B] [--msg1json] [LINE ...]"};
    }
    std::vector<std::int64_t> lines;
    for (std::size_t i = 1; i < rest.size(); ++i) {
        // Numbers are parsed before the file is touched, so a malformed one fails without the cost
        // of a scan. Order and repeats are kept: `2 0 2` prints three objects.
        lines.push_back(parse_line_number(rest[i], "LINE"));
    }

    check_readable(rest[0]);
    const RoleConfig roles = parse_roles_option(roles_option, file_default_role_config(rest[0]));
    const auto validators = get_system_validators();
    judge_chat_format_by(validators, roles);
    ScanRun scan = scan_file(rest[0], msg1json, validators);
    const std::shared_ptr<FileCache> cache = file_cache_from_scan(rest[0], scan);
    cache->set_role_config(roles);
    cache->set_turn_counting_values(initial_incomplete, final_unfinished);
    // With FILE alone the list is filled from the cache: a file of three lines gives 0, 1, 2.
    if (rest.size() == 1) {
        for (std::int64_t i = 0; i < cache->line_count(); ++i) {
            lines.push_back(i);
        }
    }

    // Times the summaries alone; the scan's own seconds are added in the report below.
    const double start = now_seconds();
    for (std::int64_t line : lines) {
        json::Object out;
        out.set("line_index", static_cast<long long>(line));
        const std::shared_ptr<const RowSummary> summary = cache->load_summary(line, validators);
        if (summary) {
            json::Object cells;
            for (const auto& [column, text] : *summary) {
                cells.set(column, text);
            }
            out.set("summary", json::Value(std::move(cells)));
        } else {
            // A line without a summary still gets its object, so the output stays one object per
            // requested line.
            out.set("summary", json::Value());
        }
        print_json(json::Value(std::move(out)));
    }
    report_timing("summary", static_cast<std::int64_t>(lines.size()), scan.bytes, scan.seconds + seconds_since(start));
    return EXIT_OK;
}

}  // namespace kestrune::cli
