/*
 * Prints the numbers of the lines in a file that match a term, as a JSON array, with the timing on
 * stderr; a read error is thrown as UsageError, so no partial list is printed.
 */
#include "cli_commands.h"
#include "cli_common.h"
#include "cli_files.h"

#include "search/line_search.h"

namespace kestrune::cli {

int run_search(int argc, char** argv, int first)
{
    Arguments args(argc, argv, first);
    const std::vector<std::string> rest = args.positional();
    if (rest.size() != 2) {
        throw UsageError{"usage: kestrune-cli search FILE TERM"};
    }
    const std::string& path = rest[0];
    const double start = now_seconds();
    check_readable(path);
    // search_file requires a cancel flag; nothing sets this one, so the search runs through.
    const std::atomic<bool> cancelled{false};
    const FileSearchResult result = search_file(path, search_term(rest[1]), cancelled);
    if (result.error) {
        throw UsageError{"cannot read " + path + ": " + *result.error};
    }
    json::Array out;
    out.reserve(result.matches.size());
    for (std::int64_t line : result.matches) {
        out.emplace_back(static_cast<long long>(line));
    }
    print_json(json::Value(std::move(out)));
    report_timing("search", result.line_count, result.bytes, seconds_since(start));
    // Finding no match is not a failure: the output is an empty array.
    return EXIT_OK;
}

}  // namespace kestrune::cli
