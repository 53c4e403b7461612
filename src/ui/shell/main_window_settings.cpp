// The settings dialog as the window runs it, clearing the index cache, and marking
// cached scan results stale when features are switched off.

#include "shell/main_window.h"

#include "cache/cache_staleness.h"
#include "files/file_cache.h"
#include "shell/settings_dialog.h"
#include "update/update_check_worker.h"
#include "validation/validators.h"

#include <QMessageBox>

namespace kestrune {

void MainWindow::on_settings_clicked()
{
    SettingsDialog dialog(_system_validators, theme_manager.get_theme(), this);
    // Clearing acts at once, whether or not the dialog is accepted later.
    connect(&dialog, &SettingsDialog::clear_cache_requested, this, &MainWindow::_on_clear_cache);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    const SettingsState new_state = dialog.save_settings();
    for (const auto& validator : _system_validators) {
        for (const auto& [id, enabled] : new_state.validators) {
            if (id == validator->validator_id) {
                validator->enabled = enabled;
            }
        }
    }
    _mark_stale_data_in_all_caches(new_state);
    // Ticking the box checks at once, unless a check runs or a newer version is known.
    // Without an update server the check returns before any connection.
    if (new_state.auto_check_updates && !(_update_worker && _update_worker->isRunning()) && latest_version.isEmpty()) {
        _start_update_check_thread(false);
    }
    if (current_index) {
        load_file(_open_path);
        conversation_table->_rebuild_filters();
    }
}

void MainWindow::_on_clear_cache()
{
    const int count = clear_cache();
    _in_memory_cache.clear();
    column_widths_cache.clear();
    QMessageBox::information(this, QStringLiteral("Cache Cleared"),
                             QStringLiteral("Deleted %1 cache file(s).").arg(count));
    // An open compressed dataset was read through the copy just deleted: read it again.
    if (current_index && current_index->is_compressed() && !_open_path.isEmpty()) {
        load_file(_open_path);
    }
}

void MainWindow::_mark_stale_data_in_all_caches(const SettingsState& new_state)
{
    StaleMarks marks;
    marks.root_metadata_off = !new_state.root_metadata_enabled;
    marks.msg1json_metadata_off = !new_state.msg1json_metadata_enabled;
    for (const auto& [id, enabled] : new_state.validators) {
        if (!enabled) {
            marks.validators_off.push_back(id);
        }
    }
    for (const std::shared_ptr<FileCache>& cache : std::as_const(_in_memory_cache)) {
        mark_stale_in_memory(*cache, marks);
    }
    mark_stale_in_disk_caches(marks);
}

}  // namespace kestrune
