// The per-file UI state: what the window records about how the user left a file
// (mode, line, table filters and toggles, sort, options card, role names, turn counting) and
// how it is given back when the file is opened again.

#include "shell/main_window.h"

#include "files/file_cache.h"
#include "shell/ui_state_records.h"
#include "stats/statistics_controller.h"
#include "viewer/conversation_viewer.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QFileInfo>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabBar>

namespace kestrune {

namespace {

// Turns the window's widgets into a record for the open file and plays such a record back into
// them. Saving keeps the record in _file_state_cache under the normalised path and writes it, with
// the column widths, to the file's disk cache. Applying looks the record up, uses defaults where
// role names or turn weights are missing, and gives those two both to the table and to
// current_index. The two change handlers go the other way: they update the index first, then the
// statistics and the table's view, and save last. Nothing is saved while _is_loading_file is set.
CacheMap map_entry(const CacheMap& record, std::string_view key)
{
    return map_or_empty(record.find(key));
}

// The role state record for the dataset's default role names: names joined by ", ".
CacheMap default_role_state(const RoleMappings& mappings)
{
    CacheMap state;
    for (const auto& [category, names] : mappings) {
        std::string joined;
        for (const std::string& name : names) {
            // Two names "user" and "human" give "user, human". A category without names still gets
            // an entry, holding an empty string.
            if (!joined.empty()) {
                joined += ", ";
            }
            joined += name;
        }
        state.set(category, CacheValue(joined));
    }
    return state;
}

// Takes a stored number as it is and parses a stored string; an absent entry or one of another
// type uses the fallback text. A string that does not parse gives nullopt rather than the
// fallback, so the caller can drop both weights together.
std::optional<double> weight_of(const CacheMap& state, std::string_view key, const char* fallback)
{
    const CacheValue* value = state.find(key);
    if (value != nullptr && value->is_number()) {
        return value->as_number();
    }
    const QString text = value != nullptr && value->is_string() ? QString::fromStdString(value->as_string())
                                                                : QString::fromLatin1(fallback);
    bool ok = false;
    const double number = text.toDouble(&ok);
    return ok ? std::optional<double>(number) : std::nullopt;
}

}  // namespace

QString MainWindow::normalised_path(const QString& path)
{
    // Resolves symbolic links, so that two routes to one file share a record. Qt returns an empty
    // string when the file does not exist, hence the absolute path as a second choice.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QFileInfo(path).absoluteFilePath() : canonical;
}

void MainWindow::_save_current_file_state()
{
    // While a file is loading the widgets may hold a mix of old and new values, and saving them
    // would overwrite the record being restored.
    if (_is_loading_file || !current_index || _open_path.isEmpty()) {
        return;
    }
    CacheMap record;
    record.set("mode", CacheValue(stack->currentIndex()));
    record.set("line_index", CacheValue(static_cast<long long>(current_line_index)));
    // The interim conversation page has a single view: the chat tab.
    record.set("tab_index", CacheValue(conversation_viewer->view_tab_bar->currentIndex()));
    record.set("filter_mode", CacheValue(conversation_table->status_btn_group->checkedId()));
    record.set("filter_issues", CacheValue(conversation_table->get_filter_state()));
    record.set("view_toggles", CacheValue(conversation_table->get_view_state()));
    record.set("dataset_settings_collapsed", CacheValue(conversation_table->btn_toggle_settings->isChecked()));
    record.set("role_config", CacheValue(conversation_table->get_role_config_state()));
    record.set("turn_counting_options", CacheValue(conversation_table->get_turn_counting_options_state()));
    record.set("token_options", CacheValue(conversation_table->get_token_options_state()));
    record.set("sort", CacheValue(conversation_table->get_sort_state()));
    // Sizes are stored only when set by hand; automatic ones are left out, so the next opening
    // lays the panel out afresh.
    if (conversation_viewer->_metadata_height_manually_set) {
        CacheList sizes;
        for (const int size : conversation_viewer->splitter->sizes()) {
            sizes.emplace_back(size);
        }
        record.set("metadata_splitter_sizes", CacheValue(std::move(sizes)));
        record.set("metadata_height_manual", CacheValue(true));
    } else {
        record.set("metadata_height_manual", CacheValue(false));
    }

    // Must come before the std::move(record) below, after which record can no longer be relied on.
    _file_state_cache.insert(normalised_path(_open_path), record);

    remember_column_widths();
    // Widths are keyed by _open_path as it stands, not by the normalised path used for the record
    // above.
    const auto widths = column_widths_cache.constFind(_open_path);
    const CacheValue stored_widths =
        widths != column_widths_cache.constEnd() ? column_widths_to_cache(widths.value()) : CacheValue();
    update_file_cache(_open_path.toStdString(),
                      CacheMap{{"ui_state", CacheValue(std::move(record))}, {"column_widths", stored_widths}});
}

void MainWindow::_apply_file_settings(const QString& filepath)
{
    // The path is tried as given, then normalised. A missing key yields an empty map, so a file
    // without a record goes through the same steps below with empty entries.
    CacheMap record = _file_state_cache.value(filepath);
    if (record.empty()) {
        record = _file_state_cache.value(normalised_path(filepath));
    }
    ConversationTable* table = conversation_table;

    // Status filter: checked with the group's signals blocked; the radio handlers run.
    const CacheValue* mode = record.find("filter_mode");
    const int filter_mode = mode != nullptr && mode->is_number() ? static_cast<int>(mode->as_number()) : 0;
    // An id that no button has returns null, and the current choice then stays.
    if (QAbstractButton* button = table->status_btn_group->button(filter_mode)) {
        const bool blocked = table->status_btn_group->blockSignals(true);
        button->setChecked(true);
        table->status_btn_group->blockSignals(blocked);
    }
    table->_sync_status_filter_visibility();

    table->restore_filter_state(map_entry(record, "filter_issues"));
    table->restore_view_state(map_entry(record, "view_toggles"));

    _restore_metadata_splitter(record);

    const CacheValue* collapsed = record.find("dataset_settings_collapsed");
    table->set_settings_collapsed(collapsed != nullptr && collapsed->is_bool() ? collapsed->as_bool() : true);

    // A missing (or unreadable) entry gives the defaults, never the previous file's names.
    const CacheMap role_state = map_entry(record, "role_config");
    table->restore_role_config_state(
        role_state.empty() ? default_role_state(current_index ? current_index->role_config().mappings() : DEFAULT_ROLE_MAPPINGS)
                           : role_state);
    // The names are read back from the table instead of from role_state, so that the index works
    // with what the table now holds.
    if (current_index) {
        RoleDict dict;
        for (const auto& [category, names] : table->get_role_config_state()) {
            if (names.is_string()) {
                dict.emplace_back(category, names.as_string());
            }
        }
        current_index->set_role_config(RoleConfig::from_dict(dict));
    }

    CacheMap turn_state = map_entry(record, "turn_counting_options");
    // The defaults are strings, which weight_of parses just like stored ones.
    if (turn_state.empty()) {
        turn_state = CacheMap{{"initial_assistant", CacheValue("1.0")}, {"final_user", CacheValue("0.5")}};
    }
    table->restore_turn_counting_options_state(turn_state);
    if (current_index) {
        const std::optional<double> initial_value = weight_of(turn_state, "initial_assistant", "1.0");
        const std::optional<double> final_value = weight_of(turn_state, "final_user", "0.5");
        // The weights are applied as a pair: a stored "abc" with a valid "0.7" gives 1.0 and 0.5,
        // not 1.0 and 0.7.
        if (initial_value && final_value) {
            current_index->set_turn_counting_values(*initial_value, *final_value);
        } else {
            current_index->set_turn_counting_values(1.0, 0.5);
        }
        table->start_search();
    }
    // After the role names and turn counting, which the counts sort by.
    table->restore_sort_state(map_entry(record, "sort"));
}

void MainWindow::_restore_metadata_splitter(const CacheMap& record)
{
    // Sizes set by hand come back with the file; otherwise the panel sizes itself again.
    const CacheValue* manual = record.find("metadata_height_manual");
    const CacheValue* stored = record.find("metadata_splitter_sizes");
    QList<int> sizes;
    if (manual != nullptr && manual->is_bool() && manual->as_bool() && stored != nullptr && stored->is_list()) {
        for (const CacheValue& size : stored->items()) {
            if (size.is_number()) {
                sizes.append(static_cast<int>(size.as_number()));
            }
        }
    }
    // Exactly two numbers are needed. A stored list of 120 and a string leaves one size, so 20 and
    // 1000 are used and the manual flag is cleared, which keeps the next save from storing sizes.
    const bool restore = sizes.size() == 2;
    conversation_viewer->splitter->setSizes(restore ? sizes : QList<int>{20, 1000});
    conversation_viewer->_metadata_height_manually_set = restore;
}

void MainWindow::_on_role_config_changed(const RoleMappings& mappings)
{
    if (!current_index) {
        return;
    }
    // The index gets the new names before anything that reads them is told of the change.
    current_index->set_role_config(RoleConfig(mappings));
    _apply_chat_format_roles();
    statistics_controller->dataset_changed();
    Q_EMIT conversation_table->model()->layoutChanged();
    _save_current_file_state();
}

void MainWindow::_on_turn_counting_options_changed(double init_val, double final_val)
{
    if (!current_index) {
        return;
    }
    current_index->set_turn_counting_values(init_val, final_val);
    statistics_controller->dataset_changed();
    // Makes the attached views lay out and query their rows again, since the turn weights changed
    // without any row being added or removed.
    Q_EMIT conversation_table->model()->layoutChanged();
    _save_current_file_state();
}

}  // namespace kestrune
