/*
 * Rebuilds one validator's failure set in the file's registry after a setting has changed. The
 * general path reads and parses each line and runs the validator on it. The token path compares
 * stored counts with the limit and falls back to the general one when counts are missing. Both
 * finish by dropping the cached summaries, since any line's verdict may have changed.
 */
#include "writing/line_revalidate.h"

#include "files/file_cache.h"
#include "lines/line_reader.h"
#include "json/json_reader.h"
#include "tokens/dataset_token_counts.h"
#include "validation/validators.h"

namespace kestrune {

void revalidate_all_lines(FileCache& file_cache, const BaseValidator& validator)
{
    ValidationRegistry& registry = file_cache.validation_registry;
    // Old failures must go first: the loop only adds failures, so a line that passes now would
    // otherwise stay marked.
    registry.remove_validator(validator.validator_id);
    registry.register_validator(validator.validator_id);
    LineReader reader(file_cache.data_path(), file_cache.line_index_snapshot());
    const std::int64_t total = reader.line_count();
    for (std::int64_t i = 0; i < total; ++i) {
        const std::optional<std::string_view> bytes = reader.read_bytes(i);
        if (!bytes) {
            continue;
        }
        const std::string text = line_text_from_bytes(*bytes);
        std::optional<json::Value> parsed = json::try_parse(text);
        if (!parsed) {
            continue;
        }
        if (!validator.validate(text, &*parsed).is_valid) {
            registry.add_failure(validator.validator_id, i);
        }
    }
    file_cache.clear_all_summary_cache();
}

void revalidate_token_limit(FileCache& file_cache, const TokenLimitValidator& validator)
{
    // One copy serves both the check and the record, so token_limit_judged_by names exactly what
    // the verdicts rest on.
    const TokenLimit settings = validator.token_limit();
    if (!token_counts_complete(file_cache, settings.encoding)) {
        revalidate_all_lines(file_cache, validator);
        file_cache.token_limit_judged_by = settings;
        return;
    }
    ValidationRegistry& registry = file_cache.validation_registry;
    registry.remove_validator(validator.validator_id);
    registry.register_validator(validator.validator_id);
    const LineTokenCounts& counts = *file_cache.token_counts;
    std::vector<std::int64_t> failing;
    for (std::int64_t i = 0; i < counts.line_count(); ++i) {
        const std::optional<std::int64_t> count = counts.count(i);
        // A line without a count is left out of the failures.
        if (count && TokenLimitValidator::exceeds(*count, settings.limit)) {
            failing.push_back(i);
        }
    }
    registry.add_failures(validator.validator_id, failing);
    file_cache.token_limit_judged_by = settings;
    file_cache.clear_all_summary_cache();
}

}  // namespace kestrune
