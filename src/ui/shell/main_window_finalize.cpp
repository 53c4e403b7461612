// The finishing steps shared by every way of opening a file: the per-file records from
// the disk cache, the table, the warning for a file without conversations, and the mode
// the file opens in.

#include "shell/main_window.h"

#include "files/file_cache.h"
#include "model/conversation_model_roles.h"
#include "model/conversation_model_sharegpt.h"
#include "shell/flag_scope.h"
#include "stats/statistics_controller.h"
#include "shell/ui_state_records.h"
#include "validation/validators.h"
#include "viewer/conversation_viewer.h"

#include <QFileInfo>
#include <QMessageBox>
#include <QStackedWidget>

namespace kestrune {

namespace {

// The role configuration stored in a per-file record: category -> names joined by ", ".
std::optional<RoleDict> role_dict(const CacheMap& record)
{
    const CacheValue* stored = record.find("role_config");
    if (stored == nullptr || !stored->is_map()) {
        return std::nullopt;
    }
    RoleDict dict;
    for (const auto& [category, names] : stored->as_map()) {
        if (names.is_string()) {
            dict.emplace_back(category, names.as_string());
        }
    }
    return dict;
}

std::optional<qint64> integer_entry(const CacheMap& record, std::string_view key)
{
    const CacheValue* value = record.find(key);
    if (value == nullptr || !value->is_number()) {
        return std::nullopt;
    }
    return static_cast<qint64>(value->as_number());
}

}  // namespace

void MainWindow::_finalize_file_load(const CacheValue* bundle_at_hand)
{
    // No per-file state is saved while the widgets pass through intermediate states.
    FlagScope loading(_is_loading_file);
    _do_finalize_file_load(bundle_at_hand);
}

void MainWindow::_do_finalize_file_load(const CacheValue* bundle_at_hand)
{
    const QString path = _open_path;
    const std::string path_utf8 = path.toStdString();

    // The file's per-file records, from its disk cache.
    std::optional<CacheValue> loaded;
    const CacheValue* bundle = bundle_at_hand;
    if (bundle == nullptr) {
        loaded = load_file_cache(path_utf8);
        bundle = loaded ? &*loaded : nullptr;
    }
    const QString normalised = normalised_path(path);
    if (bundle != nullptr) {
        const CacheMap sub_record = map_or_empty(bundle->find("ui_state"));
        _file_state_cache.insert(normalised, ui_state_record(sub_record));
        const ColumnWidths widths = column_widths_from_cache(sub_record.find("column_widths"));
        if (!widths.isEmpty()) {
            column_widths_cache.insert(path, widths);
        }
    }
    const CacheMap record = _file_state_cache.value(normalised);

    // The dataset's role names.
    if (const std::optional<RoleDict> dict = role_dict(record)) {
        current_index->set_role_config(RoleConfig::from_dict(*dict));
    } else {
        current_index->set_role_config(current_index->default_role_config());
    }

    _apply_chat_format_roles();

    // The dataset's token options: the "# Tokens" column and the "Too long" check.
    conversation_table->restore_token_options_state(map_or_empty(record.find("token_options")));
    _apply_token_options();

    const auto widths = column_widths_cache.constFind(path);
    conversation_table->set_index(current_index, _system_validators,
                                  widths != column_widths_cache.constEnd() ? &widths.value() : nullptr);

    // JSON syntax checking is always on.
    for (const auto& validator : _system_validators) {
        if (validator->validator_id == "json_validity") {
            validator->enabled = true;
        }
    }

    // The filters, toggles, role names and turn counting the file was left with.
    conversation_table->set_validity_filter_enabled(true);
    _apply_file_settings(path);

    // A file without conversations (an empty file opens silently).
    const bool restoring = _pending_restore_mode;
    _pending_restore_mode = false;
    if (current_index->line_count() == 0 && !restoring) {
        const std::optional<FileIdentity> identity = get_file_identity(path_utf8);
        if (!identity || identity->size != 0) {
            QMessageBox::warning(this, QStringLiteral("Load Error"),
                                 QStringLiteral("No valid conversations found in:\n%1\n\nEnsure the file is in JSONL "
                                                "format (one JSON object per line). ")
                                     .arg(path));
        }
    }

    _update_window_title();
    _update_dataset_actions_enabled();
    statistics_controller->set_file(current_index);

    // A line to show again after the file was reloaded.
    if (_pending_restore_line_index) {
        const qint64 line = *_pending_restore_line_index;
        _pending_restore_line_index.reset();
        const int tab = _pending_restore_tab_index.value_or(0);
        _pending_restore_tab_index.reset();
        if (line >= 0 && line < current_index->line_count()) {
            show_conversation(line);
            conversation_viewer->view_tab_bar->setCurrentIndex(tab);
        } else {
            show_table();
        }
        return;
    }

    // The mode the file was left in.
    const std::optional<qint64> mode = integer_entry(record, "mode");
    const std::optional<qint64> line = integer_entry(record, "line_index");
    if (mode.value_or(0) == 1 && line && *line >= 0 && *line < current_index->line_count()) {
        show_conversation(*line);
        conversation_viewer->view_tab_bar->setCurrentIndex(static_cast<int>(integer_entry(record, "tab_index").value_or(0)));
        return;
    }

    show_table();
}

}  // namespace kestrune
