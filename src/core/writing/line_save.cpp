#include "writing/line_save.h"

#include "duplicates/duplicate_lines.h"
#include "files/platform_utils.h"
#include "json/json_reader.h"
#include "tokens/dataset_token_counts.h"
#include "validation/validators.h"

#include <algorithm>
#include <typeinfo>

namespace kestrune {

namespace {

constexpr char kJsonValidity[] = "json_validity";

// The members of the disk-cache bundle besides the index record, as they are before the
// save: the UI state, which lives in its own small file (reading the whole cache again
// would read the line index a second time).
CacheMap cache_members_before_save(const FileCache& cache)
{
    CacheMap members;
    if (std::optional<CacheMap> ui_state = load_ui_state(cache.filepath())) {
        members.set("ui_state", CacheValue(std::move(*ui_state)));
    }
    return members;
}

bool checks_duplicates(const std::vector<std::shared_ptr<BaseValidator>>& validators)
{
    return std::any_of(validators.begin(), validators.end(), [](const std::shared_ptr<BaseValidator>& validator) {
        return validator && validator->enabled && typeid(*validator) == typeid(DuplicateValidator);
    });
}

void record_file_identity(FileCache& cache)
{
    if (const std::optional<FileIdentity> identity = get_file_identity(cache.filepath())) {
        cache.file_metadata.mtime = identity->mtime;
        cache.file_metadata.size = identity->size;
    }
}

}  // namespace

void revalidate_line(FileCache& cache, std::int64_t line_index,
                     const std::vector<std::shared_ptr<BaseValidator>>& validators)
{
    const std::optional<std::string> line = cache.read_raw_line(line_index);
    if (!line) {
        return;
    }
    ValidationRegistry& registry = cache.validation_registry;
    std::optional<json::Value> parsed = json::try_parse(*line);
    if (!parsed) {
        // The other validators' verdicts on the line stay as they were: they cannot
        // look inside a line that is not JSON.
        registry.add_failure(kJsonValidity, line_index);
        cache.clear_line_summary_cache(line_index);
        return;
    }
    registry.remove_failure(kJsonValidity, line_index);
    for (const std::shared_ptr<BaseValidator>& validator : validators) {
        if (!validator || validator->validator_id == kJsonValidity) {
            continue;
        }
        // A duplicate is found by comparing the line with the others, which the save
        // does itself (recheck_duplicate_line): the line alone cannot tell.
        if (validator->enabled && typeid(*validator) == typeid(DuplicateValidator)) {
            continue;
        }
        if (!validator->enabled || !validator->needs_parsed_data) {
            registry.remove_failure(validator->validator_id, line_index);
            continue;
        }
        // Validators may decode nested JSON in place: each gets its own copy.
        json::Value data = parsed->deep_copy();
        if (validator->validate(*line, &data).is_valid) {
            registry.remove_failure(validator->validator_id, line_index);
        } else {
            registry.add_failure(validator->validator_id, line_index);
        }
    }
    cache.clear_line_summary_cache(line_index);
}

LineSaveResult save_edited_line(FileCache& cache, std::int64_t line_index, std::string_view new_line,
                                const LineSaveOptions& options)
{
    LineSaveResult result;
    // A line break inside the text would turn one line into several: the index shift
    // and every later line number would be wrong.
    const std::size_t body = new_line.find_last_not_of("\r\n");
    if (body != std::string_view::npos && new_line.substr(0, body + 1).find('\n') != std::string_view::npos) {
        result.error = "the text holds a line break, which would split the line in two";
        return result;
    }
    CacheMap bundle;
    if (options.update_disk_cache) {
        bundle = cache_members_before_save(cache);
    }
    bool cancelled = false;
    SaveProgressCallback progress;
    if (options.progress) {
        progress = [&](std::int64_t written, std::int64_t total) {
            cancelled = !options.progress(written, total);
            return !cancelled;
        };
    }
    // The duplicate check needs the line as it was and the hashes of the file before the
    // save (those kept with the disk cache are tied to that version).
    const bool duplicates = checks_duplicates(options.validators);
    std::optional<std::string> old_line;
    if (duplicates) {
        try {
            ensure_message_hashes(cache);
            old_line = cache.read_raw_line(line_index);
        } catch (const std::exception&) {
            // Without them the saved line alone is checked again, after the save.
        }
    }
    if (!cache.save_raw_line(line_index, new_line, progress, &result.error)) {
        result.cancelled = cancelled;
        if (result.error.empty()) {
            result.error = "the line could not be written";
        }
        return result;
    }
    result.saved = true;
    result.error.clear();
    if (duplicates) {
        try {
            recheck_duplicate_line(cache, line_index, std::string(new_line), old_line);
        } catch (const std::exception&) {
            // The line is saved; its duplicate mark stays as it was until the next scan.
        }
    }

    revalidate_line(cache, line_index, options.validators);
    record_file_identity(cache);
    // The other lines' counts stay: only the saved line is counted again.
    recount_line_tokens(cache, line_index);
    if (options.update_disk_cache) {
        bundle.set("file_cache", cache.write_memory_cache_to_file());
        for (const auto& [key, value] : options.extra_cache_members) {
            bundle.set(key, value);
        }
        save_file_cache(cache.filepath(), CacheValue(std::move(bundle)), cache.message_hashes);
    }
    return result;
}

}  // namespace kestrune
