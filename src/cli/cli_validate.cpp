/*
 * Runs the system validators on one line and prints their results keyed by validator id. The line
 * is parsed once and each validator gets a deep copy, or null when the text is not JSON. The
 * duplicate check is the exception: its answer depends on earlier lines, so it comes from a scan
 * of the file.
 */
#include "cli_commands.h"
#include "cli_common.h"
#include "cli_files.h"

#include "json/json_reader.h"
#include "model/conversation_model_sharegpt.h"
#include "validation/validators.h"

#include "lines/scan_worker.h"

#include <cstdio>
#include <optional>

namespace kestrune::cli {

namespace {

// Readers of the output take these by position: validity, message, failing path, character offset.
json::Value result_to_json(const CheckResult& r)
{
    json::Value a = json::Value::array();
    a.as_array() = {json::Value(r.is_valid), json::Value(r.error_msg), json::Value(r.failing_path),
                    json::Value(r.char_offset)};
    return a;
}

// A line is a duplicate only among the lines before it: the file is scanned for them.
CheckResult duplicate_result(const std::string& path, std::int64_t line_index)
{
    // Only the duplicate validator runs in this scan, since the other results come from the single
    // line.
    ScanRun scan = scan_file(path, false, {std::make_shared<DuplicateValidator>()});
    // An empty answer means the line repeats no earlier one, which counts as success.
    if (const std::optional<std::int64_t> first = scan.worker->duplicates.first_of(line_index)) {
        return DuplicateValidator::failure(*first);
    }
    return CheckResult::success();
}

}  // namespace

int run_validate(int argc, char** argv, int first)
{
    Arguments args(argc, argv, first);
    const std::optional<std::string> roles_option = args.take_option("--roles");
    const std::optional<std::string> token_limit_option = args.take_option("--token-limit");
    const std::optional<std::string> encoding_option = args.take_option("--encoding");
    const std::vector<std::string> rest = args.positional();
    if (rest.size() != 2) {
        throw UsageError{"usage: kestrune-cli validate FILE LINE [--roles JSON] [--token-limit N] "
                         "[--encoding o200k_base|cl100k_base]"};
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
    const auto validators = get_system_validators();
    // The roles and the token limit are set on the validators before the loop, because validate()
    // itself receives only the text and the data.
    judge_chat_format_by(validators, parse_roles_option(roles_option, line.default_roles));
    judge_token_limit_by(validators, token_limit_option, encoding_option);
    for (const auto& validator : validators) {
        // A validator may decode nested JSON in place: each reads its own copy of the line.
        std::optional<json::Value> data;
        if (parsed) {
            data = parsed->deep_copy();
        }
        CheckResult r = validator->validate(line.text, data ? &*data : nullptr);
        // Replaces the result just computed from the line alone. The scan runs inside the loop but
        // only for this validator, so the file is scanned once if the list holds one of them.
        if (dynamic_cast<const DuplicateValidator*>(validator.get()) != nullptr) {
            r = duplicate_result(rest[0], line_index);
        }
        // Only the verdict is gathered here; a failure does not stop the loop, so the output has a
        // result from each validator.
        all_valid = all_valid && r.is_valid;
        out.set(validator->validator_id, result_to_json(r));
    }
    print_json(json::Value(std::move(out)));
    return all_valid ? EXIT_OK : EXIT_FAILURES;
}

}  // namespace kestrune::cli
