/*
 * Scans a dataset once, builds the file cache from that scan, computes statistics over the cache
 * and prints them as one JSON report. The encoding is loaded before the scan, so an unknown name
 * ends the command without a pass over the file. The scan's failing lines and the pass's token
 * totals meet in the cache, and the failures join the statistics just before the report is made.
 */
#include "cli_commands.h"
#include "cli_common.h"
#include "cli_files.h"

#include "stats/statistics_pass.h"
#include "tokens/dataset_token_counts.h"
#include "tokens/encoding.h"
#include "validation/validators.h"

namespace kestrune::cli {

namespace {

constexpr char kStatsUsage[] = "usage: kestrune-cli stats FILE [--encoding o200k_base|cl100k_base]";

}  // namespace

int run_stats(int argc, char** argv, int first)
{
    Arguments args(argc, argv, first);
    const std::optional<std::string> encoding_option = args.take_option("--encoding");
    const std::vector<std::string> rest = args.positional();
    if (rest.size() != 1) {
        throw UsageError{kStatsUsage};
    }
    std::shared_ptr<const tokens::Encoding> encoding = encoding_of(encoding_option, kStatsUsage);
    // The clock starts after the encoding is loaded, so the reported time covers the scan and the
    // statistics but not that load.
    const double start = now_seconds();
    // The scan gives the failing lines per validator, as the window has them after opening.
    ScanRun scan = scan_file(rest[0], false, get_system_validators());
    const std::shared_ptr<FileCache> cache = file_cache_from_scan(rest[0], scan);
    cache->set_role_config(cache->default_role_config());
    // Copied before the move on the next line, which leaves `encoding` empty.
    const std::string encoding_name = encoding->name();
    const stats::StatisticsSource source = stats::statistics_source(*cache, std::move(encoding));
    std::vector<std::uint64_t> line_tokens;
    std::optional<stats::DatasetStatistics> statistics = stats::compute_statistics(source, nullptr, {}, &line_tokens);
    // Each line's total, counted by the pass, is kept as the file's token counts.
    if (!token_counts_complete(*cache, encoding_name)) {
        install_token_counts(*cache, encoding_name, source.lines, std::move(line_tokens));
    }
    // Has to come before report(), which builds the JSON from what the statistics hold by then.
    statistics->set_failures(cache->validation_registry);
    json::Value report = statistics->report();
    report.as_object().set("file", cache->filepath());
    print_json(report);
    report_timing("stats", cache->line_count(), scan.bytes, seconds_since(start));
    return EXIT_OK;
}

}  // namespace kestrune::cli
