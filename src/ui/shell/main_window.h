#pragma once

// The application's one top-level window: the folder pane on the left, the dataset
// table and the conversation page on the right, the menus, and the state of the open
// file (its index, the in-memory cache of scanned files, column widths per file).

#include "cache/cache_value.h"
#include "files/platform_utils.h"
#include "theme/theme_manager.h"
#include "table/conversation_table.h"
#include "tokens/line_token_counts.h"
#include "tokens/token_limit.h"
#include "update/update_server.h"

#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>
#include <optional>
#include <vector>

class QAction;
class QMenu;
class QLabel;
class QProgressDialog;
class QSettings;
class QSplitter;
class QStackedWidget;
class QTimer;

namespace kestrune {

class BaseValidator;
class FileBrowser;
class FileCache;
class ScanWorker;
class ConversationViewer;
class StatisticsController;
struct RewritePlan;
struct SettingsState;
class UpdateBanner;
class UpdateCheckWorker;

namespace tokens {
class TokenCountWorker;
}

inline constexpr int MAX_RECENT_FOLDERS = 10;

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    // `startup_file`: a dataset named on the command line, opened instead of the last one.
    explicit MainWindow(const QString& startup_file = QString());
    ~MainWindow() override;

    // Modes and navigation.
    void show_table();
    void show_conversation(qint64 line_index);
    void go_prev();
    void go_next();
    void jump_to_conversation(int index_1based);
    void on_dirty_state_changed(bool is_dirty);
    void _update_window_title();

    // Folders.
    void on_open_folder_clicked();
    void on_root_folder_changed(const QString& path);
    void rebuild_recent_folders_menu();
    void add_to_recent_folders(const QString& path);
    void open_recent_folder(const QString& path);
    QStringList recent_folders() const;

    // Opening a dataset.
    void load_file(const QString& filepath, bool restore_mode = false);
    void _deferred_restore_file(const QString& filepath);
    bool _check_unsaved_changes();
    void _cancel_active_scan();
    void _on_scan_progress(int percent);
    void _on_scan_complete(LineIndexSnapshot line_offsets);
    void _on_scan_canceled();
    void _finalize_file_load(const CacheValue* bundle_at_hand = nullptr);
    bool is_scanning() const;

    // Per-file UI state (main_window_file_state.cpp).
    void _save_current_file_state();
    void _apply_file_settings(const QString& filepath);
    void _restore_metadata_splitter(const CacheMap& record);
    // Gives the chat-format check the open file's role names, checking the file's lines
    // again when they are not the names the scan judged them by.
    void _apply_chat_format_roles();
    void _on_role_config_changed(const RoleMappings& mappings);
    void _on_turn_counting_options_changed(double init_val, double final_val);

    // Token counts (main_window_tokens.cpp). Gives the open file and the "Too long"
    // check the dataset's token options, reads the counts from the disk cache or counts
    // them in the background when the column or the check needs them, and checks the
    // lines again when the limit or the encoding differ from those they were judged by.
    void _apply_token_options();
    void _on_token_options_changed();
    // The dataset's "Too long" settings as stored with its UI state (defaults without).
    TokenLimit _stored_token_limit(const QString& path) const;
    void _start_token_count(const std::string& encoding);
    void _cancel_token_count();
    void _show_token_progress(int percent);
    void _on_token_count_finished(std::uint64_t generation);
    void _recheck_token_limit();
    // Keeps the open file's counts across an insertion or deletion by `plan`, for the
    // reload that follows: only the inserted line is counted.
    void _carry_token_counts(const RewritePlan& plan);
    // Absolute, symbolic links resolved: the key of _file_state_cache.
    static QString normalised_path(const QString& path);

    // Watching the open file for outside changes (main_window_watch.cpp).
    void _check_file_changed();
    void _show_file_changed_dialog();
    // Whether the open file is still the one its line index was built from: nothing may
    // be written through the index otherwise.
    bool _index_matches_file() const;

    // Settings and cache maintenance (main_window_settings.cpp).
    void on_settings_clicked();
    void _on_clear_cache();
    // Tells that the open file could not be read to its end (its lines before are shown).
    void _report_scan_error(const QString& error);
    void _mark_stale_data_in_all_caches(const SettingsState& new_state);

    // Inserting, deleting and creating datasets (main_window_dataset_ops.cpp).
    void on_insert_requested(qint64 pivot_idx, const QString& position);
    void on_insert_convo_clicked();
    void on_bulk_delete_requested(const QList<qint64>& line_indices);
    void on_delete_selected_clicked();
    void on_new_dataset_clicked();
    void _on_file_deleted(const QString& path);

    // Selection commands of the menu.
    void on_select_all_clicked();
    void on_deselect_all_clicked();
    void on_inverse_selection_clicked();

    // Themes.
    void toggle_theme();
    void apply_theme();

    // Update check (main_window_updates.cpp).
    void _initiate_update_checking();
    void _start_update_check_thread(bool is_manual = false);
    void _on_manual_update_check();
    void _on_update_check_completed(const QString& latest, const QString& download_url, const QString& notes,
                                    const QString& error_msg);
    static bool _is_newer_version(const QString& current_str, const QString& latest_str);

    // The Statistics window (main_window_statistics.cpp).
    void on_statistics_clicked();

    // Help menu (main_window_help.cpp).
    void _on_open_docs();
    void _render_md_dialog(const QString& file_path, const QString& title);
    void _on_open_license();
    void _on_show_about();

    // A dataset named from outside (command line, file manager): its folder becomes the
    // browser's root and it opens; a path that cannot be opened is reported.
    bool open_startup_file(const QString& path);
    // A file dropped on the window opens as one named on the command line (after the
    // unsaved-changes question); a dropped folder becomes the folder pane's root.
    void open_dropped_path(const QString& path);

    // Saving and export (main_window_save.cpp). on_save_clicked is true when the
    // conversation was written.
    bool on_save_clicked();
    void _revalidate_single_line(qint64 line_index);
    // The table and the viewer after one line was re-checked: row summary dropped,
    // filters rebuilt, search run again, the viewer's tabs restricted anew.
    void _refresh_after_line_check(qint64 line_index);
    // The disk-cache members the window adds to a file's record: its per-file UI state.
    CacheMap _disk_cache_ui_members() const;
    void _update_dataset_actions_enabled();
    // Writes all lines (no indices) or the listed ones to `target_path` and opens it.
    void perform_save_as(const QString& target_path, const std::optional<std::vector<std::int64_t>>& indices);
    void on_save_as_clicked();
    void on_export_selection_clicked();
    void on_export_filtered_clicked();

    QString version;
    ThemeManager theme_manager;
    std::unique_ptr<QSettings> settings;
    std::shared_ptr<FileCache> current_index;
    // The absolute path under which the open file was loaded (links unresolved).
    QString _open_path;
    qint64 current_line_index = -1;
    QPointer<ScanWorker> _scan_worker;
    QPointer<tokens::TokenCountWorker> _token_worker;
    std::uint64_t _token_generation = 0;
    // "Counting tokens: N% Cancel" in the status bar while a count runs.
    QLabel* _token_progress = nullptr;
    std::optional<LineTokenCounts> _carried_token_counts;
    QString _carried_token_counts_path;
    QPointer<QProgressDialog> _progress_dialog;
    bool _pending_restore_mode = false;
    std::optional<qint64> _pending_restore_line_index;
    std::optional<int> _pending_restore_tab_index;
    bool _is_saving = false;
    QHash<QString, std::shared_ptr<FileCache>> _in_memory_cache;
    std::vector<std::shared_ptr<BaseValidator>> _system_validators;
    QHash<QString, CacheMap> _file_state_cache;
    QHash<QString, ColumnWidths> column_widths_cache;
    bool _is_loading_file = false;
    CacheMap _pending_ui_state_to_restore;
    std::optional<FileIdentity> _loaded_file_identity;
    QTimer* _file_poll_timer = nullptr;
    // The deletion's progress dialog while a deletion runs.
    QPointer<QProgressDialog> _delete_progress_dialog;
    bool _file_change_reported = false;
    // Newest version found by the update check this run (empty: none found).
    QString latest_version;
    QString download_url;
    QPointer<UpdateCheckWorker> _update_worker;
    bool _manual_update_check = false;
    // The build's update server; tests point it at a local one.
    UpdateServer update_server = UpdateServer::from_build();

    QAction* browse_folder_action = nullptr;
    QAction* new_dataset_action = nullptr;
    QAction* save_as_action = nullptr;
    QAction* export_selection_action = nullptr;
    QAction* export_filtered_action = nullptr;
    QAction* settings_action = nullptr;
    QAction* insert_convo_action = nullptr;
    QAction* delete_selected_action = nullptr;
    QAction* select_all_action = nullptr;
    QAction* deselect_all_action = nullptr;
    QAction* inverse_selection_action = nullptr;
    QAction* docs_action = nullptr;
    QAction* license_action = nullptr;
    QAction* check_updates_action = nullptr;
    QAction* about_action = nullptr;
    QAction* save_action = nullptr;
    QAction* statistics_action = nullptr;
    StatisticsController* statistics_controller = nullptr;
    QMenu* recent_menu = nullptr;
    QSplitter* splitter = nullptr;
    FileBrowser* file_browser = nullptr;
    UpdateBanner* update_banner = nullptr;
    QStackedWidget* stack = nullptr;
    ConversationTable* conversation_table = nullptr;
    ConversationViewer* conversation_viewer = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;

private:
    // Where a dataset named from outside comes from: what its failure message adds.
    enum class NamedFrom { CommandLine, Drop };
    bool open_named_file(const QString& path, NamedFrom from);

    void build_ui();
    void build_menus();
    void connect_panes();
    void restore_ui_state(const QString& startup_file);
    void _on_mode_changed(int index);

    // Loading steps.
    bool _try_in_memory_road(const QString& path);
    bool _try_disk_road(const QString& path, std::optional<CacheValue>& bundle);
    void _start_scan(const QString& path, const std::optional<CacheValue>& bundle);
    void _do_finalize_file_load(const CacheValue* bundle_at_hand);
    void _record_file_identity(const QString& filepath);
    // Polls against `identity`: what the line index was built from, which may already
    // differ from the file (a file that changed while it was scanned).
    void _watch_file_identity(std::optional<FileIdentity> identity);
    void _stop_file_polling();
    // Stops polling and shows "File Changed" on the next turn of the event loop, once.
    void _report_file_changed();
    // Throws away everything cached for a file that was rewritten or replaced.
    void _forget_file_caches(const QString& path);
    // Rewrites the open file through `plan`; the error text, or empty on success and
    // on cancel (then `cancelled` is set).
    QString _rewrite_open_file(const RewritePlan& plan, QProgressDialog* progress, bool& cancelled);
    void _abort_update_check();
    // Ids of the validators that run: the enabled ones plus "json_validity".
    std::vector<std::string> enabled_validator_ids() const;
    std::vector<std::shared_ptr<BaseValidator>> enabled_validators() const;
    bool global_root_metadata_enabled() const;
    bool global_msg1json_metadata_enabled() const;
    // Column widths of the open file's table, kept for its next opening.
    void remember_column_widths();

    // Which scan a report belongs to: reports of an older scan are ignored.
    std::uint64_t _scan_generation = 0;
};

}  // namespace kestrune
