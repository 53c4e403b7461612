#include "cli_commands.h"
#include "cli_common.h"

#include "json/json_reader.h"
#include "validation/validators.h"

#include <cstdio>

namespace kestrune::cli {

namespace {

json::Value result_to_json(const CheckResult& r)
{
    json::Value a = json::Value::array();
    a.as_array() = {json::Value(r.is_valid), json::Value(r.error_msg), json::Value(r.failing_path),
                    json::Value(r.char_offset)};
    return a;
}

}  // namespace

int run_validate(int argc, char** argv, int first)
{
    Arguments args(argc, argv, first);
    const std::vector<std::string> rest = args.positional();
    if (rest.size() != 2) {
        throw UsageError{"usage: kestrune-cli validate FILE LINE"};
    }
    const std::int64_t line_index = parse_line_number(rest[1], "LINE");
    const LineText line = read_line_text(rest[0], line_index);
    if (line.had_invalid_utf8) {
        std::fprintf(stderr, "kestrune-cli: line %lld is not valid UTF-8; invalid bytes read as U+FFFD\n",
                     static_cast<long long>(line_index));
    }

    std::optional<json::Value> parsed = json::try_parse(line.text);
    json::Object out;
    bool all_valid = true;
    for (const auto& validator : get_system_validators()) {
        const CheckResult r = validator->validate(line.text, parsed ? &*parsed : nullptr);
        all_valid = all_valid && r.is_valid;
        out.set(validator->validator_id, result_to_json(r));
    }
    print_json(json::Value(std::move(out)));
    return all_valid ? EXIT_OK : EXIT_FAILURES;
}

}  // namespace kestrune::cli
