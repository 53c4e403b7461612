/*
 * Writes chosen lines of a dataset, or the whole of it, to another file. The line numbers from the
 * command line and from --lines-from are gathered into one list, the source is indexed without
 * validation, and FileCache::save_subset does the writing. A JSON summary is printed and the
 * timing goes to stderr.
 */
#include "cli_commands.h"
#include "cli_common.h"
#include "cli_files.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

namespace kestrune::cli {

int run_export(int argc, char** argv, int first)
{
    Arguments args(argc, argv, first);
    const std::optional<std::string> lines_from = args.take_option("--lines-from");
    const std::vector<std::string> rest = args.positional();
    if (rest.size() < 2) {
        throw UsageError{"usage: kestrune-cli export FILE OUT [LINE ...] [--lines-from PATH]"};
    }
    // Left unset, this stands for the whole file. A set but empty list is different: --lines-from
    // with an empty file selects no lines.
    std::optional<std::vector<std::int64_t>> lines;
    if (rest.size() > 2) {
        lines.emplace();
        for (std::size_t i = 2; i < rest.size(); ++i) {
            lines->push_back(parse_line_number(rest[i], "LINE"));
        }
    }
    // These numbers are added after those of the command line: "4 7" there and "9 12" in the file
    // give 4, 7, 9, 12.
    if (lines_from) {
        // Too many numbers for a command line: white-space separated, from a file.
        if (!lines) {
            lines.emplace();
        }
        std::ifstream file;
        if (*lines_from != "-") {
            file.open(*lines_from);
            if (!file) {
                throw UsageError{"cannot open " + *lines_from + ": " + std::strerror(errno)};
            }
        }
        // For "-" the file stream above stays unopened and standard input is read in its place.
        std::istream& in = *lines_from == "-" ? std::cin : file;
        std::string word;
        while (in >> word) {
            lines->push_back(parse_line_number(word, "--lines-from"));
        }
    }
    const double start = now_seconds();
    const std::shared_ptr<FileCache> cache = index_file(rest[0]);
    std::string error;
    if (!cache->save_subset(rest[1], lines, &error)) {
        throw UsageError{"cannot export to " + rest[1] + ": " + error};
    }
    std::error_code ec;
    const std::int64_t bytes = static_cast<std::int64_t>(std::filesystem::file_size(rest[1], ec));
    const std::int64_t written = lines ? static_cast<std::int64_t>(lines->size()) : cache->line_count();
    json::Object out;
    out.set("file", cache->filepath());
    out.set("target", std::filesystem::absolute(rest[1], ec).lexically_normal().string());
    out.set("bytes", static_cast<long long>(ec ? 0 : bytes));
    print_json(json::Value(std::move(out)));
    report_timing("export", written, bytes, seconds_since(start));
    return EXIT_OK;
}

}  // namespace kestrune::cli
