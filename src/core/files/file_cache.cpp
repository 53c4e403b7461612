/*
 * Keeps the state of an open dataset that its table depends on: the line index, the column list
 * and the cached row summaries. apply_scan_results() swaps in a new index and the path lists given
 * with it, then rebuild_columns() derives available_columns from them. Summaries are cached by
 * line number, so a change to the index, the roles, the turn values or the token column empties
 * the cache. Text is read on demand through data_path() and the current snapshot.
 */
#include "files/file_cache.h"

#include "compressed/working_copy.h"
#include "lines/line_reader.h"
#include "model/conversation_model_sharegpt.h"

#include <algorithm>
#include <filesystem>

namespace kestrune {

// The index starts as an empty snapshot, not null, because line_count() dereferences it without a
// check; apply_scan_results() replaces a null argument for the same reason.
FileCache::FileCache(const std::string& filepath) : _line_offsets(make_line_index_snapshot({}))
{
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(filepath, ec);
    if (ec) {
        absolute = filepath;
    }
    file_metadata.abs_path = absolute.lexically_normal().string();
    file_metadata.filename = std::filesystem::path(filepath).filename().string();
    _data_path = dataset_data_path(file_metadata.abs_path);
    rebuild_columns();
}

std::optional<std::string> FileCache::read_only_reason() const
{
    return is_compressed() ? working_copy_write_refusal(filepath()) : std::nullopt;
}

LineIndexSnapshot FileCache::line_index_snapshot() const
{
    return _line_offsets.load();
}

std::int64_t FileCache::line_count() const
{
    return static_cast<std::int64_t>(_line_offsets.load()->size());
}

void FileCache::set_role_config(const RoleConfig& role_config)
{
    _role_config = role_config;
    clear_all_summary_cache();
}

RoleConfig FileCache::default_role_config() const
{
    return dataset_default_role_config_from_text(line_count() > 0 ? read_raw_line(0) : std::nullopt);
}

void FileCache::set_turn_counting_values(double init_val, double final_val)
{
    _initial_incomplete_turn_count_value = init_val;
    _final_unfinished_turn_count_value = final_val;
    clear_all_summary_cache();
}

void FileCache::apply_scan_results(LineIndexSnapshot line_offsets, const PathCounts* meta_path_counts,
                                   const std::optional<std::vector<std::string>>* msg1json_paths,
                                   const PathCounts* root_props_path_counts)
{
    _line_offsets.store(line_offsets ? std::move(line_offsets) : make_line_index_snapshot({}));
    clear_all_summary_cache();
    // A null pointer keeps the present list, whereas msg1json_paths pointing to an empty optional
    // clears its list.
    if (meta_path_counts != nullptr) {
        root_metadata_paths = meta_path_counts->paths_by_count();
    }
    if (root_props_path_counts != nullptr) {
        root_props_paths = root_props_path_counts->paths_by_count();
    }
    if (msg1json_paths != nullptr) {
        msg1json_metadata_paths = *msg1json_paths;
    }
    rebuild_columns();
}

void FileCache::set_token_column(std::optional<std::string> encoding)
{
    _token_column_encoding = std::move(encoding);
    rebuild_columns();
    clear_all_summary_cache();
}

void FileCache::rebuild_columns()
{
    // With an encoding set and root_metadata_paths holding only "id", the order is # Turns, #
    // System, # Tokens, id, Conversation Preview.
    available_columns = {"# Turns", "# System"};
    if (_token_column_encoding) {
        available_columns.emplace_back(TOKENS_COLUMN);
    }
    for (const auto* group : {&msg1json_metadata_paths, &root_metadata_paths, &root_props_paths}) {
        if (*group) {
            available_columns.insert(available_columns.end(), (*group)->begin(), (*group)->end());
        }
    }
    available_columns.emplace_back("Conversation Preview");
}

std::optional<std::string> FileCache::read_raw_line(std::int64_t line_index) const
{
    // Each call makes its own reader, so calls on the GUI thread and in a background search share
    // none.
    LineReader reader(data_path(), line_index_snapshot(), 0);
    return reader.read_text(line_index);
}

void FileCache::clear_line_summary_cache(std::int64_t line_index)
{
    auto& cache = _conversation_column_values_cache;
    cache.erase(std::remove_if(cache.begin(), cache.end(), [&](const auto& entry) { return entry.first == line_index; }),
                cache.end());
}

void FileCache::clear_all_summary_cache()
{
    _conversation_column_values_cache.clear();
}

void FileCache::_cache_to_lru(std::int64_t line_index, std::shared_ptr<const RowSummary> summary)
{
    auto& cache = _conversation_column_values_cache;
    const auto it = std::find_if(cache.begin(), cache.end(), [&](const auto& entry) { return entry.first == line_index; });
    // The front of the vector is the entry stored longest ago. A line already present moves to the
    // back without evicting another; at 200 entries a new line pushes the front out.
    if (it != cache.end()) {
        cache.erase(it);
    } else if (cache.size() >= CACHE_SIZE) {
        cache.erase(cache.begin());
    }
    cache.emplace_back(line_index, std::move(summary));
}

}  // namespace kestrune
