// Measures sorting the table by a column on a JSON Lines file: the file is scanned first
// (not timed, as the window has it scanned before any sort), then the column's keys are
// had as the window has them (from the disk cache when kept there, else computed over
// every line and kept), then every line is put in the column's order.
//
// The "# Tokens" column's keys come from the file's token counts: with --check the scan
// runs the "Too long" check, as the window does with the check on, and its counts are
// the ones sorted by; without, the counts are read from the disk cache or counted.
//
// Usage: sort_bench FILE COLUMN [--check]
// A "msg1json.*" column is there when the scan reads the first message's JSON, as the
// window's scan does with that setting on.
//
// Output, one line of "key value" pairs: keys_seconds (keys read or computed),
// from_disk (1 when read from the disk cache; for "# Tokens", 1 when no line was
// counted for the sort), order_seconds (the order of every line),
// sort_seconds (both), bytes_per_line (the order and its keys held by the table).

#include "files/file_cache.h"
#include "lines/scan_worker.h"
#include "sorting/column_sort_keys.h"
#include "sorting/token_sort_keys.h"
#include "tokens/dataset_token_counts.h"
#include "tokens/file_token_count.h"
#include "validation/validators.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <numeric>
#include <string>

using namespace kestrune;

namespace {

double now_s()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: sort_bench FILE COLUMN [--check]\n");
        return 2;
    }
    const std::string path = argv[1];
    const std::string column = argv[2];

    const bool check = argc > 3 && std::string(argv[3]) == "--check";
    const auto validators = get_system_validators();
    if (check) {
        find_token_limit_validator(validators)->enabled = true;
    }
    // The first message's JSON is read as the window reads it with that setting on.
    const bool msg1json = column.starts_with("msg1json.");
    ScanWorker worker(path, msg1json, check ? validators : std::vector<std::shared_ptr<BaseValidator>>{});
    LineIndexSnapshot lines;
    QObject::connect(&worker, &ScanWorker::scan_complete, &worker,
                     [&lines](LineIndexSnapshot scanned) { lines = std::move(scanned); }, Qt::DirectConnection);
    worker.start();
    worker.wait();
    FileCache cache(path);
    cache.apply_scan_results(lines, &worker.meta_path_counts, &worker.msg1json_metadata_paths,
                             &worker.root_props_path_counts);
    adopt_scanned_token_counts(cache, worker.token_encoding, std::move(worker.token_counts));
    if (column == FileCache::TOKENS_COLUMN) {
        // The column is there while it is shown, as the window shows it.
        cache.set_token_column(TokenLimit{}.encoding);
    }
    if (std::find(cache.available_columns.begin(), cache.available_columns.end(), column)
        == cache.available_columns.end()) {
        std::fprintf(stderr, "no column \"%s\"; the columns are:", column.c_str());
        for (const std::string& name : cache.available_columns) {
            std::fprintf(stderr, " \"%s\"", name.c_str());
        }
        std::fprintf(stderr, "\n");
        return 2;
    }

    const double t0 = now_s();
    const std::int64_t counts_before = tokens::whole_file_counts_begun();
    std::optional<SortKeys> keys = column == FileCache::TOKENS_COLUMN
        ? token_sort_keys(cache, TokenLimit{}.encoding, 0)
        : load_or_compute_sort_keys(path, cache.data_path(), cache.line_index_snapshot(),
                                    table_column_source(column, cache.summary_context()));
    const double t1 = now_s();
    if (!keys) {
        // "# Tokens" without its encoding's files (a build without them) gives none.
        std::fprintf(stderr, "no sort keys for \"%s\"\n", column.c_str());
        return 1;
    }
    if (column == FileCache::TOKENS_COLUMN) {
        keys->from_disk = tokens::whole_file_counts_begun() == counts_before;
    }
    std::vector<std::uint32_t> all(keys->keys.size());
    std::iota(all.begin(), all.end(), 0u);
    const std::vector<std::uint32_t> order = sort_lines(keys->keys, std::move(all), SortDirection::Ascending);
    const double t2 = now_s();
    const double bytes_per_line = order.empty() ? 0.0
        : static_cast<double>((order.size() + keys->keys.size()) * sizeof(std::uint32_t)) / static_cast<double>(order.size());
    std::printf("lines %zu keys_seconds %.3f from_disk %d order_seconds %.3f sort_seconds %.3f bytes_per_line %.1f\n",
                order.size(), t1 - t0, keys->from_disk ? 1 : 0, t2 - t1, t2 - t0, bytes_per_line);
    return 0;
}
