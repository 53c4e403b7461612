#include "writing/line_revalidate.h"

#include "files/file_cache.h"
#include "lines/line_reader.h"
#include "json/json_reader.h"
#include "validation/validators.h"

namespace kestrune {

void revalidate_all_lines(FileCache& file_cache, const BaseValidator& validator)
{
    ValidationRegistry& registry = file_cache.validation_registry;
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

}  // namespace kestrune
