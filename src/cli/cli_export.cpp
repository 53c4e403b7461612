#include "cli_commands.h"
#include "cli_common.h"
#include "cli_files.h"

#include <filesystem>

namespace kestrune::cli {

int run_export(int argc, char** argv, int first)
{
    Arguments args(argc, argv, first);
    const std::vector<std::string> rest = args.positional();
    if (rest.size() < 2) {
        throw UsageError{"usage: kestrune-cli export FILE OUT [LINE ...]"};
    }
    std::optional<std::vector<std::int64_t>> lines;
    if (rest.size() > 2) {
        lines.emplace();
        for (std::size_t i = 2; i < rest.size(); ++i) {
            lines->push_back(parse_line_number(rest[i], "LINE"));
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
