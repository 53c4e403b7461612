#pragma once

// The handle on one open dataset file: its line index, the metadata paths that become
// table columns, the validators' failure sets, the dataset's role configuration and
// turn-counting values, and a small cache of row summaries. Lines are read from disk
// on demand.
//
// Threads: everything runs on the GUI thread except read_raw_line, line_count,
// line_index_snapshot and filepath, which a background search may call at any time.
// The line index is an immutable snapshot swapped in one step, so such a reader sees
// either the old index or the new one, never a half-shifted one.

#include "cache/cache_value.h"
#include "files/row_summary.h"
#include "lines/line_index.h"
#include "lines/path_counts.h"
#include "json/json_value.h"
#include "model/conversation_model_conversation.h"
#include "model/conversation_model_roles.h"
#include "tokens/line_token_counts.h"
#include "tokens/token_limit.h"
#include "validation/validation_registry.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrune {

class BaseValidator;


struct FileMetadata {
    std::string abs_path;
    std::string filename;
    std::optional<double> mtime;
    std::optional<std::int64_t> size;
};

// Which path lists a cached index may bring back (the global settings).
struct CacheSettings {
    bool root_metadata_enabled = true;
    bool msg1json_metadata_enabled = false;
};

// Called with (bytes written so far, expected total); returns false to cancel.
using SaveProgressCallback = std::function<bool(std::int64_t, std::int64_t)>;

class FileCache {
public:
    static constexpr std::size_t CACHE_SIZE = 200;
    static constexpr std::int64_t COPY_CHUNK = 1024 * 1024;

    explicit FileCache(const std::string& filepath);
    FileCache(const FileCache&) = delete;
    FileCache& operator=(const FileCache&) = delete;

    const std::string& filepath() const noexcept { return file_metadata.abs_path; }
    // The file the lines are read from at their indexed offsets: the dataset itself, or
    // the working copy of a compressed dataset (see compressed/working_copy.h).
    const std::string& data_path() const noexcept { return _data_path; }
    bool is_compressed() const noexcept { return _data_path != file_metadata.abs_path; }
    // Why the dataset must not be written (its compressed data is damaged), or nothing.
    std::optional<std::string> read_only_reason() const;
    const std::string& filename() const noexcept { return file_metadata.filename; }

    // The current line index; a holder keeps it valid whatever happens afterwards.
    LineIndexSnapshot line_index_snapshot() const;
    std::int64_t line_count() const;

    void set_role_config(const RoleConfig& role_config);
    const RoleConfig& role_config() const noexcept { return _role_config; }
    // The role names the dataset starts with before the user sets any: the defaults for
    // the layout of its first line. The scan, the window and every command take them
    // from here, so that they read the lines alike.
    RoleConfig default_role_config() const;
    void set_turn_counting_values(double init_val, double final_val);
    double initial_incomplete_turn_count_value() const noexcept { return _initial_incomplete_turn_count_value; }
    double final_unfinished_turn_count_value() const noexcept { return _final_unfinished_turn_count_value; }

    // Installs a line index; each path argument that is given replaces its list.
    void apply_scan_results(LineIndexSnapshot line_offsets, const PathCounts* meta_path_counts = nullptr,
                            const std::optional<std::vector<std::string>>* msg1json_metadata_paths = nullptr,
                            const PathCounts* root_props_path_counts = nullptr);

    // The line's text (decoded as UTF-8 with replacement, stripped), or nothing.
    std::optional<std::string> read_raw_line(std::int64_t line_index) const;
    // The row summary (shared with the cache; read it, do not change it), or nothing.
    std::shared_ptr<const RowSummary> load_summary(std::int64_t line_index,
                                                   const std::vector<std::shared_ptr<BaseValidator>>& validators);
    // What the summaries depend on besides the lines, copied for a background reader.
    SummaryContext summary_context() const;
    std::optional<Conversation> load_conversation(std::int64_t line_index) const;
    void clear_line_summary_cache(std::int64_t line_index);
    void clear_all_summary_cache();

    // The "# Tokens" column (after "# System"), showing each line's count under
    // `encoding` (TOKENS_UNKNOWN while it is being counted, empty when it is not known
    // and no count runs); nothing leaves it out.
    void set_token_column(std::optional<std::string> encoding);
    const std::optional<std::string>& token_column_encoding() const noexcept { return _token_column_encoding; }
    static constexpr std::string_view TOKENS_COLUMN = "# Tokens";
    static constexpr std::string_view TOKENS_UNKNOWN = "\u2026";

    // (possible, reason) for first-message JSON columns.
    std::pair<bool, std::string> check_schema_availability() const;
    static std::pair<std::optional<json::Value>, std::string> _extract_first_message_json(const json::Value& raw_data);
    static std::pair<std::optional<json::Value>, std::string> _extract_first_message_json_from_messages(
        const json::Value& messages);
    static json::Value _extract_messages_list(const json::Value& raw_data);

    // Scans the file on the calling thread (no validators, no progress, no cancel; the
    // first-message paths are always collected) and installs the result.
    void scan();

    // Rewrites one line in place through a temporary file; false on any failure, with
    // the file and the index unchanged and the reason in `error` when given.
    bool save_raw_line(std::int64_t line_index, std::string_view new_raw_line,
                       const SaveProgressCallback& progress_callback = {}, std::string* error = nullptr);
    bool save_conversation(std::int64_t line_index, const json::Value& updated_conversation_dict,
                           const SaveProgressCallback& progress_callback = {});
    // Writes the listed lines (all lines when absent) to a new file; false with the
    // reason in `error` on failure, leaving no partial target behind.
    bool save_subset(const std::string& target_path,
                     const std::optional<std::vector<std::int64_t>>& line_indices = std::nullopt,
                     std::string* error = nullptr) const;

    // The index record stored in the disk cache.
    CacheValue write_memory_cache_to_file();
    static std::shared_ptr<FileCache> read_file_cache_into_memory(const std::string& filepath,
                                                                  const CacheValue& cache_data,
                                                                  const CacheSettings& global_settings);

    // The file's identity record. "abs_path" never changes after construction.
    FileMetadata file_metadata;
    std::vector<std::string> available_columns;
    std::optional<std::vector<std::string>> root_metadata_paths;
    std::optional<std::vector<std::string>> root_props_paths;
    std::optional<std::vector<std::string>> msg1json_metadata_paths;
    bool root_metadata_invalidated = false;
    bool msg1json_metadata_invalidated = false;
    std::vector<std::string> invalidated_validator_ids;
    ValidationRegistry validation_registry;
    // The role names the chat-format failures were judged by; absent when each line was
    // judged by the defaults for its own message layout (as a scan does).
    std::optional<RoleConfig> chat_format_roles;
    // Each line's conversation hash when the duplicate check ran in this run's scan or
    // the hashes were fetched to check a line again (see duplicate_lines.h); null
    // otherwise. Shared with a background cache write, which only reads them.
    std::shared_ptr<std::vector<std::uint64_t>> message_hashes;
    // The line index for which the hashes could not be had (the file no longer matched
    // it): they are not looked for again until the index changes.
    std::weak_ptr<const LineIndex> message_hashes_missing_for;
    // The lines' token counts under one encoding, once counted or read from the disk
    // cache; null before. Read them through dataset_token_counts.h.
    std::shared_ptr<LineTokenCounts> token_counts;
    // A whole-file count runs (behind the window): lines not counted yet show
    // TOKENS_UNKNOWN in the "# Tokens" column rather than an empty cell.
    bool token_count_running = false;
    // The encoding and limit the "token_limit" failures were judged by.
    TokenLimit token_limit_judged_by;

private:
    void rebuild_columns();
    void _cache_to_lru(std::int64_t line_index, std::shared_ptr<const RowSummary> summary);
    bool rewrite_line(std::int64_t line_index, const std::string& written_line,
                      const SaveProgressCallback& progress_callback, std::string& error);
    void discover_columns(const json::Value& line_value);
    void refresh_msg1json_paths(const std::optional<json::Value>& line_value);

    std::atomic<LineIndexSnapshot> _line_offsets;
    std::string _data_path;
    std::optional<std::string> _token_column_encoding;
    RoleConfig _role_config;
    double _initial_incomplete_turn_count_value = 1.0;
    double _final_unfinished_turn_count_value = 0.5;
    std::vector<std::pair<std::int64_t, std::shared_ptr<const RowSummary>>> _conversation_column_values_cache;
};

}  // namespace kestrune
