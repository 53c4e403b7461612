#pragma once

// The Dataset Mode page: a collapsible card of dataset options above a card holding the
// action strip for ticked rows, the search progress bar, the row-count line, the table
// of conversations and the panel shown for an empty dataset.

#include "cache/cache_value.h"
#include "model/conversation_model_roles.h"
#include "lines/line_index.h"
#include "table/conversation_table_model.h"

#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QRadioButton;
class QFrame;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableView;

namespace kestrune {

class FileCache;
class HoverDelegate;
class SearchWorker;
class SortKeyWorker;
class LineTokenCounts;
struct SortKeys;
struct Theme;

// Column name -> width in pixels. The preview column is never part of it.
using ColumnWidths = QMap<QString, int>;

// Validator id -> check box, in creation order.
using CheckBoxesById = std::vector<std::pair<std::string, QCheckBox*>>;

class ConversationTable : public QWidget {
    Q_OBJECT

public:
    // What the empty table says while no dataset is open.
    static inline const QString NO_FILE_HINT =
        QStringLiteral("Choose a dataset in the folder pane on the left, or drop a file here");

    explicit ConversationTable(QWidget* parent = nullptr);
    ~ConversationTable() override;

    // Loads a file (or none, to empty the table).
    void set_index(std::shared_ptr<FileCache> file_cache, const ValidatorList& validators = {},
                   const ColumnWidths* saved_widths = nullptr);
    ColumnWidths get_column_widths() const;
    void restore_column_widths(const ColumnWidths& widths);
    void select_row(qint64 line_index);
    void set_settings_collapsed(bool collapsed);
    void apply_theme(const Theme& theme);

    void _update_action_strip();
    void _update_row_count_label();
    void _on_inverse_all_selection();
    void _on_delete_selected();
    void _on_export_selection();
    // Writes the ticked lines to `target`, reporting the outcome in a message box.
    bool _export_selection_to(const QString& target);
    // Tick commands: all visible lines ticked or unticked.
    void select_all_visible();
    void deselect_all_visible();

    // Keyword search (conversation_table_search.cpp).
    void start_search();
    void on_search_text_changed(const QString& text);
    void _cancel_search();
    void _on_search_progress(int current, int total);
    void _on_search_results(const QList<qint64>& line_indices);
    void _on_search_finished();
    bool is_searching() const;

    // Issue filter, highlighting and column switches (conversation_table_filters.cpp).
    void _rebuild_filters();
    // After one line was rewritten and re-checked: the issue boxes are built again with
    // their ticks kept, and the search runs again so filters see the new validity.
    void refresh_after_save();
    std::vector<std::int64_t> _apply_validity_filter_to_indices(const std::vector<std::int64_t>& line_indices) const;
    void set_validity_filter_enabled(bool enabled);
    void _sync_status_filter_visibility();
    // Validator id -> ticked, one entry per issue box.
    CacheMap get_filter_state() const;
    void restore_filter_state(const CacheMap& state);
    // show_metadata, show_msg1_json and highlights (validator id -> ticked).
    CacheMap get_view_state() const;
    void restore_view_state(const CacheMap& state);
    void _on_view_toggle_changed();
    void _on_column_visibility_toggle_changed();

    // A set of lines chosen elsewhere, such as the lines of a statistics bar
    // (conversation_table_line_filter.cpp): the table shows only those, under the other
    // filters, with `label` in the filter area until the set is cleared.
    void set_line_filter(const QString& label, std::vector<std::int64_t> lines);
    void clear_line_filter();
    bool has_line_filter() const { return _line_filter.has_value(); }
    QString line_filter_label() const;
    // The lines of `lines` in the set (all of them without one), in their order.
    std::vector<std::int64_t> _apply_line_filter(std::vector<std::int64_t> lines) const;

    // Role names and turn counting (conversation_table_roles.cpp).
    void save_role_config();
    void revert_role_config();
    void _reset_role_to_default(const std::string& category, QLineEdit* input);
    void _check_role_config_dirty();
    // Category -> names as typed (separated by commas).
    CacheMap get_role_config_state() const;
    void restore_role_config_state(const CacheMap& state);
    // initial_assistant and final_user, each "0.0", "0.5" or "1.0".
    CacheMap get_turn_counting_options_state() const;
    void restore_turn_counting_options_state(const CacheMap& state);
    void _on_turn_counting_changed();

    // The "# Tokens" column, the dataset's encoding and the "Too long" limit
    // (conversation_table_tokens.cpp). State: shown (bool), encoding, limit.
    CacheMap get_token_options_state() const;
    void restore_token_options_state(const CacheMap& state);
    bool token_column_shown() const;
    std::string token_encoding() const;
    std::int64_t token_limit() const;
    // Hides or shows the "# Tokens" column as its switch says.
    void apply_token_column_visibility();
    // Sorting by a column (conversation_table_sort.cpp). A click on a column's header
    // sorts ascending, a second descending, a third gives back file order.
    void sort_by(const QString& column, SortDirection direction);
    void clear_sort();
    // Makes the rows follow the chosen sort again: the keys are used when they are
    // known for the file as it is and the current settings, read from the disk cache
    // or computed in the background otherwise (with progress and Cancel).
    // Sorting by "# Tokens" reads the file's token counts: while they are not complete
    // the strip waits for them and token_counts_wanted asks the window to count.
    void apply_sort();
    // Line `line` was saved (the file's index was `before`): the keys of the sorted
    // column follow that line alone when they were those of the file before.
    void line_saved(std::int64_t line, const LineIndexSnapshot& before);
    // Whether the chosen sort is by "# Tokens".
    bool sorted_by_tokens() const;
    // The token count stopped without giving every count: a sort by "# Tokens" waiting
    // for it gives back file order.
    void token_count_stopped();
    bool is_sorting() const;
    void _cancel_sort();
    const QString& sort_column() const noexcept { return _sort_column; }
    SortDirection sort_direction() const noexcept { return _sort_direction; }
    // "column" and "direction" ("ascending" or "descending"); empty when unsorted.
    CacheMap get_sort_state() const;
    void restore_sort_state(const CacheMap& state);

    ConversationTableModel* model() const { return _model; }
    QTableView* table_view() const { return table; }

    // Widgets, reached by the main window and by the option groups built on the card.
    QFrame* settings_card = nullptr;
    QPushButton* btn_toggle_settings = nullptr;
    QWidget* settings_container = nullptr;
    QGroupBox* columns_group_box = nullptr;
    QGroupBox* view_group_box = nullptr;
    QGroupBox* filter_group_box = nullptr;
    QGroupBox* keyword_group_box = nullptr;
    QGroupBox* status_group_box = nullptr;
    QGroupBox* role_group_box = nullptr;
    QGroupBox* turn_group_box = nullptr;
    QGroupBox* token_group_box = nullptr;
    QFrame* table_card = nullptr;
    QWidget* action_strip = nullptr;
    QLabel* selection_label = nullptr;
    QPushButton* btn_inverse = nullptr;
    QPushButton* btn_export = nullptr;
    QPushButton* btn_delete = nullptr;
    QProgressBar* progress_bar = nullptr;
    QLabel* row_count_label = nullptr;
    QWidget* sort_strip = nullptr;
    QLabel* sort_label = nullptr;
    QProgressBar* sort_progress_bar = nullptr;
    QPushButton* btn_cancel_sort = nullptr;
    QTableView* table = nullptr;
    QWidget* empty_state_panel = nullptr;
    QLabel* empty_icon_label = nullptr;
    QLabel* empty_title_label = nullptr;
    QLabel* empty_sub_label = nullptr;
    QPushButton* btn_add_first = nullptr;
    QCheckBox* corner_checkbox = nullptr;

    // Keyword search.
    QLineEdit* search_input = nullptr;
    QPointer<SearchWorker> _search_worker;

    // Issue filter, highlighting and column switches.
    QButtonGroup* status_btn_group = nullptr;
    QRadioButton* r_all = nullptr;
    QRadioButton* r_valid = nullptr;
    QRadioButton* r_invalid = nullptr;
    QWidget* issues_checkbox_widget = nullptr;
    QWidget* validator_view_widget = nullptr;
    QCheckBox* show_top_meta_cb = nullptr;
    QCheckBox* show_msg1_json_cb = nullptr;
    CheckBoxesById _dynamic_filter_groups;
    QList<QCheckBox*> _dynamic_filter_widgets;
    CheckBoxesById _dynamic_view_groups;
    QList<QCheckBox*> _dynamic_view_widgets;

    // The line-set filter.
    QWidget* line_filter_widget = nullptr;
    QLabel* line_filter_text = nullptr;
    QPushButton* btn_clear_line_filter = nullptr;

    // Role names and turn counting.
    std::vector<std::pair<std::string, QLineEdit*>> _role_inputs;
    CacheMap _saved_role_config_state;
    QWidget* role_actions_widget = nullptr;
    QPushButton* btn_save_roles = nullptr;
    QPushButton* btn_revert_roles = nullptr;
    QComboBox* combo_initial_assistant = nullptr;
    QComboBox* combo_final_user = nullptr;
    QCheckBox* show_tokens_cb = nullptr;
    QComboBox* combo_encoding = nullptr;
    QComboBox* combo_token_limit = nullptr;

    ValidatorList validators;

Q_SIGNALS:
    void conversation_selected(qint64 line_index);
    void filter_changed(int mode);
    void bulk_delete_requested(const QList<qint64>& line_indices);
    void insert_requested(qint64 pivot_line_index, const QString& position);
    void settings_collapse_toggled(bool collapsed);
    void role_config_changed(const kestrune::RoleMappings& mappings);
    void turn_counting_options_changed(double initial_value, double final_value);
    void token_options_changed();
    void token_counts_wanted();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build_settings_card();
    void build_table_card();
    void configure_table();
    void size_columns(const ColumnWidths* saved_widths);
    int auto_fit_width(const QString& name) const;
    void set_hover_row(int row);
    void center_corner_checkbox();
    void apply_settings_collapsed(bool collapsed);
    void build_search_group();
    void build_line_filter();
    void build_filter_groups();
    void build_role_groups();
    void build_token_group();
    void _on_status_toggled(int mode, bool checked);
    // Whether a column switch is on screen (the box, the options card and the panel).
    bool switch_on_screen(const QCheckBox* box) const;

    void _on_settings_toggled(bool checked);
    void _on_corner_checkbox_clicked(bool checked);
    void _on_header_clicked(int section);
    void build_sort_strip();
    void _on_sort_keys_ready(SortKeyWorker* worker);
    void _apply_token_sort();
    // The header's arrow for the chosen sort.
    void show_sort_indicator();
    void _on_cell_clicked(const QModelIndex& index);
    void _show_context_menu(const QPoint& position);
    // Whether the main window handles deletion and insertion requests yet.
    bool can_delete() const;
    bool can_insert() const;

    ConversationTableModel* _model = nullptr;
    HoverDelegate* _delegate = nullptr;
    QPointer<QAbstractButton> _corner_btn_ref;
    Qt::MouseButton _last_release_button = Qt::NoButton;
    // Which search a report belongs to: reports of a stopped or replaced search are ignored.
    std::uint64_t _search_generation = 0;
    // The line-set filter's lines (ascending) and label, when one is set.
    std::optional<std::vector<std::int64_t>> _line_filter;
    QString _line_filter_label;

    QString _sort_column;
    SortDirection _sort_direction = SortDirection::Ascending;
    QPointer<SortKeyWorker> _sort_worker;
    // The last keys made, with what they were made for: reused while the file's line
    // index and the column's settings stay the same.
    std::shared_ptr<const SortKeys> _sort_keys;
    std::string _sort_keys_signature;
    std::weak_ptr<const LineIndex> _sort_keys_index;
    // Keys of "# Tokens": the counts they were made from, at which revision.
    std::weak_ptr<const LineTokenCounts> _sort_keys_counts;
    std::uint64_t _sort_keys_revision = 0;
    // A sort by "# Tokens" waits for the file's counts.
    bool _sort_waits_for_tokens = false;
};

// A count with a comma between groups of three digits: 1234567 -> "1,234,567".
QString group_thousands(qint64 value);

}  // namespace kestrune
