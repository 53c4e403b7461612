#include "cli_commands.h"
#include "cli_common.h"
#include "cli_files.h"

#include "files/line_search.h"
#include "json/utf8.h"

namespace kestrune::cli {

int run_search(int argc, char** argv, int first)
{
    Arguments args(argc, argv, first);
    const std::vector<std::string> rest = args.positional();
    if (rest.size() != 2) {
        throw UsageError{"usage: kestrune-cli search FILE TERM"};
    }
    const double start = now_seconds();
    const std::shared_ptr<FileCache> cache = index_file(rest[0]);
    const std::atomic<bool> cancelled{false};
    const std::vector<std::int64_t> matches = search_lines(*cache, utf8::to_lower(rest[1]), cancelled);
    json::Array out;
    out.reserve(matches.size());
    for (std::int64_t line : matches) {
        out.emplace_back(static_cast<long long>(line));
    }
    print_json(json::Value(std::move(out)));
    const LineIndexSnapshot lines = cache->line_index_snapshot();
    const std::int64_t bytes = lines->empty() ? 0 : lines->back().end();
    report_timing("search", cache->line_count(), bytes, seconds_since(start));
    return EXIT_OK;
}

}  // namespace kestrune::cli
