// Saving the edited conversation into its line of the open dataset, re-checking that
// one line, and writing all, the ticked or the shown lines into a new dataset file.

#include "shell/main_window.h"

#include "files/file_cache.h"
#include "writing/line_save.h"
#include "files/platform_utils.h"
#include "shell/file_browser.h"
#include "shell/ui_state_records.h"
#include "stats/statistics_controller.h"
#include "table/conversation_table.h"
#include "table/conversation_table_model.h"
#include "viewer/conversation_viewer.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabBar>
#include <QTimer>

#include "files/dataset_names.h"

#include <algorithm>
#include <cstdio>

namespace kestrune {

namespace {

// Size in bytes above which a save shows its progress dialog. The test is strict, so a file of
// exactly 1048576 bytes is saved without one and cannot be cancelled.
constexpr qint64 SAVE_PROGRESS_THRESHOLD = 1048576;

// A target chosen in a save dialog starting in `folder`, with ".jsonl" appended when
// the name is not a dataset's (a ".jsonl.zst" or ".jsonl.gz" name is written
// compressed); empty when the dialog was cancelled.
QString ask_target(QWidget* parent, const QString& title, const QString& folder)
{
    const QString path = QFileDialog::getSaveFileName(parent, title, folder,
                                                      QString::fromStdString(dataset_dialog_filters()));
    return QString::fromStdString(with_dataset_suffix(path.toStdString()));
}

}  // namespace

// Returns true only after the line has been written and the views refreshed. The checks that can
// refuse a save all come before the poll timer stops, so their early returns have nothing to undo;
// after that point both ways out start the timer again.
bool MainWindow::on_save_clicked()
{
    if (!current_index || conversation_viewer == nullptr || !conversation_viewer->_current_line_index) {
        return false;
    }
    // What is typed in an editor still open in the chat view is part of what is saved.
    if (!conversation_viewer->commit_inline_editors()) {
        return false;
    }
    // Copied now because events run during the save and the viewer may stand on another line by
    // the end. Lines count from 0, so messages show line + 1.
    const qint64 line = *conversation_viewer->_current_line_index;
    const std::optional<std::string> text = conversation_viewer->get_raw_line();
    if (!text) {
        return false;
    }
    // Broken pretty text has lost the line's JSON-in-string shape; writing it would
    // change values the user never touched.
    if (const std::optional<std::string> broken = conversation_viewer->broken_pretty_text_error()) {
        QMessageBox::warning(this, QStringLiteral("Save Failed"),
                             QStringLiteral("The JSON syntax in the Pretty editor is currently broken:\n\n%1\n\n"
                                            "Please fix the syntax before saving.")
                                 .arg(QString::fromStdString(*broken)));
        return false;
    }

    // A file changed on disk no longer matches its line index: writing through it would
    // damage the file. The change is reported instead, which keeps the edit.
    if (!_index_matches_file()) {
        _report_file_changed();
        return false;
    }

    // The progress callback below processes events, so a running timer could fire in the middle of
    // the write.
    _file_poll_timer->stop();
    _is_saving = true;
    // A QPointer turns null when the dialog is destroyed, which the callback and the closing code
    // both test for; it also stays null for a small file.
    QPointer<QProgressDialog> dialog;
    // A compressed file is written whole from its plain copy: that is the size to judge.
    if (QFileInfo(QString::fromStdString(current_index->data_path())).size() > SAVE_PROGRESS_THRESHOLD) {
        dialog = new QProgressDialog(QStringLiteral("Saving conversation to dataset..."), QStringLiteral("Cancel"), 0,
                                     100, this);
        // Events are processed while the file is written, so the dialog must block input to this
        // window, or the user could edit or start another save meanwhile.
        dialog->setWindowModality(Qt::WindowModal);
        dialog->setAutoClose(true);
        // Without this Qt would wait some seconds before showing the dialog.
        dialog->setMinimumDuration(0);
        dialog->setValue(0);
        dialog->show();
        QApplication::processEvents();
    }
    // Returning false asks the save to stop. With no dialog there is nothing to cancel, so the
    // answer is then true.
    const SaveProgressCallback progress = [&dialog](std::int64_t written, std::int64_t total) {
        if (dialog.isNull()) {
            return true;
        }
        // Capped at 99 because reaching the maximum of 100 makes the dialog reset and close while
        // the save is still at work. With 500000 of 2000000 bytes written it shows 25; with all
        // written, 99. The max with 1 avoids dividing by zero for an empty total.
        dialog->setValue(static_cast<int>(std::min<std::int64_t>(99, written * 100 / std::max<std::int64_t>(1, total))));
        QApplication::processEvents();
        return !dialog->wasCanceled();
    };
    LineSaveOptions options;
    options.progress = progress;
    options.validators = _system_validators;
    // The save rewrites the disk cache, so the window's own state for this file goes along with
    // it.
    options.extra_cache_members = _disk_cache_ui_members();
    // The statistics take the line's old contribution away and add its new one.
    const std::optional<std::string> old_text = current_index->read_raw_line(line);
    // The sorted column's keys follow the saved line alone.
    const LineIndexSnapshot index_before = current_index->line_index_snapshot();
    LineSaveResult result;
    // An exception becomes an ordinary failed result, so the dialog, the saving flag and the timer
    // are put back on the same path as for a reported error.
    try {
        result = save_edited_line(*current_index, line, *text, options);
    } catch (const std::exception& error) {
        result.saved = false;
        result.error = error.what();
    }
    if (!dialog.isNull()) {
        dialog->setValue(100);
        dialog->close();
        dialog->deleteLater();
    }
    _is_saving = false;

    if (!result.saved) {
        std::fprintf(stderr, "Save failed: %s\n", result.cancelled ? "cancelled" : result.error.c_str());
        // Started before the message box, which holds this function up until the user answers.
        _file_poll_timer->start();
        const QString reason = result.cancelled ? QStringLiteral("The save was cancelled.")
                                                : QStringLiteral("Could not save conversation %1: %2.")
                                                      .arg(line + 1)
                                                      .arg(QString::fromStdString(result.error));
        QMessageBox::critical(this, QStringLiteral("Save Failed"),
                              reason + QStringLiteral("\n\nThe file is unchanged and your edit is kept."));
        return false;
    }

    conversation_viewer->commit_dirty();
    ConversationTableModel* model = conversation_table->model();
    model->set_visible_rows(model->_visible_rows.to_vector());
    conversation_table->_on_column_visibility_toggle_changed();
    on_dirty_state_changed(false);
    conversation_table->line_saved(line, index_before);
    // The line was re-checked and the disk cache rewritten by the save itself.
    _refresh_after_line_check(line);
    // Without the old text there is no contribution to take away, so the statistics are told that
    // the whole dataset changed.
    if (old_text) {
        statistics_controller->line_rewritten(line, *old_text);
    } else {
        statistics_controller->dataset_changed();
    }
    // Reloads the viewer only when it still shows the saved line; an empty current line compares
    // unequal and is skipped.
    if (conversation_viewer->_current_line_index == line) {
        conversation_viewer->set_conversation(current_index->load_conversation(line), current_index, line,
                                              _system_validators);
        conversation_viewer->_apply_tab_restrictions(current_index, line);
    }
    // The identity of the file as now written is recorded before polling resumes, so that no poll
    // runs against the old one.
    _record_file_identity(_open_path);
    _file_poll_timer->start();
    statusBar()->showMessage(QStringLiteral("Saved conversation %1").arg(line + 1), 3000);
    QApplication::processEvents();
    return true;
}

// Checks one line again without writing the dataset, then stores the new results in the disk cache
// in the background.
void MainWindow::_revalidate_single_line(qint64 line_index)
{
    // The text read here is not used: the read only shows that the line can be had before it is
    // checked.
    if (!current_index || !current_index->read_raw_line(line_index)) {
        return;
    }
    revalidate_line(*current_index, line_index, _system_validators);
    // The interface state and the file cache are stored as one bundle, so both must be in it
    // before it is handed over.
    CacheMap bundle = _disk_cache_ui_members();
    bundle.set("file_cache", current_index->write_memory_cache_to_file());
    save_file_cache_in_background(_open_path.toStdString(), CacheValue(std::move(bundle)),
                                  current_index->message_hashes);
    _refresh_after_line_check(line_index);
}

// Shared by the save and the single-line check, which both make sure a dataset is open first. The
// cached summary is cleared before the layout signal, or the repainted table could pick up the old
// one.
void MainWindow::_refresh_after_line_check(qint64 line_index)
{
    current_index->clear_line_summary_cache(line_index);
    Q_EMIT conversation_table->model()->layoutChanged();
    conversation_table->refresh_after_save();
    if (stack->currentIndex() == 1 && conversation_viewer->_current_line_index == line_index) {
        conversation_viewer->_apply_tab_restrictions(current_index, line_index);
    }
}

CacheMap MainWindow::_disk_cache_ui_members() const
{
    // A file with no stored state yields an empty map, to which the widths can still be added.
    CacheMap ui_state = _file_state_cache.value(normalised_path(_open_path));
    const auto widths = column_widths_cache.constFind(_open_path);
    // Current widths replace the stored ones; when there are none, the stored entry stays as it
    // is.
    if (widths != column_widths_cache.constEnd() && !widths.value().empty()) {
        ui_state.set("column_widths", column_widths_to_cache(widths.value()));
    }
    return CacheMap{{"ui_state", CacheValue(std::move(ui_state))}};
}

// Without indices every line is written; with them, only those lines. On success the window
// switches to the new file.
void MainWindow::perform_save_as(const QString& target_path, const std::optional<std::vector<std::int64_t>>& indices)
{
    if (!current_index) {
        return;
    }
    const QString target = QFileInfo(target_path).absoluteFilePath();
    if (QFileInfo::exists(target)) {
        const auto answer = QMessageBox::question(
            this, QStringLiteral("Confirm Overwrite"),
            QStringLiteral("The file '%1' already exists.\n\nDo you want to replace it?").arg(QFileInfo(target).fileName()),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes) {
            return;
        }
    }
    // Copying the open file onto itself would read what is being overwritten.
    if (normalised_path(target) == normalised_path(_open_path)) {
        QMessageBox::critical(this, QStringLiteral("Save Failed"),
                              QStringLiteral("Could not save dataset:\nThe target is the open dataset itself."));
        return;
    }
    // What is cached for the target's path describes content about to be replaced. It is dropped
    // before the write, so it is gone even if the write fails.
    _in_memory_cache.remove(target);
    remove_file_cache(target.toStdString());
    std::string error;
    if (!current_index->save_subset(target.toStdString(), indices, &error)) {
        QMessageBox::critical(this, QStringLiteral("Save Failed"),
                              QStringLiteral("Could not save dataset:\n%1").arg(QString::fromStdString(error)));
        return;
    }
    file_browser->set_root_folder(QFileInfo(target).absolutePath());
    file_browser->highlight_file(target);
    load_file(target);
    statusBar()->showMessage(QStringLiteral("Dataset saved successfully to: %1").arg(QFileInfo(target).fileName()), 5000);
}

void MainWindow::on_save_as_clicked()
{
    if (!current_index) {
        return;
    }
    const QString target = ask_target(this, QStringLiteral("Save Dataset As"), QFileInfo(_open_path).absolutePath());
    if (target.isEmpty()) {
        return;
    }
    perform_save_as(target, std::nullopt);
}

void MainWindow::on_export_selection_clicked()
{
    if (!current_index) {
        return;
    }
    // Sorted, so the lines are written in file order and not in the order they were ticked. The
    // emptiness check comes before the dialog, so no name is asked for in vain.
    const std::vector<std::int64_t> lines = conversation_table->model()->checked_indices.sorted();
    if (lines.empty()) {
        QMessageBox::warning(this, QStringLiteral("No Selection"),
                             QStringLiteral("Please select/check one or more conversations in the table first."));
        return;
    }
    const QString target = ask_target(this, QStringLiteral("Export Selected Conversations"), QFileInfo(_open_path).absolutePath());
    if (target.isEmpty()) {
        return;
    }
    perform_save_as(target, lines);
}

void MainWindow::on_export_filtered_clicked()
{
    if (!current_index) {
        return;
    }
    // The shown rows may stand in the table's sort order: rows 7, 2, 5 are exported as 2, 5, 7.
    std::vector<std::int64_t> lines = conversation_table->model()->_visible_rows.to_vector();
    std::sort(lines.begin(), lines.end());
    if (lines.empty()) {
        QMessageBox::warning(this, QStringLiteral("No Results"), QStringLiteral("There are no filtered results to export."));
        return;
    }
    const QString target = ask_target(this, QStringLiteral("Export Filtered Conversations"), QFileInfo(_open_path).absolutePath());
    if (target.isEmpty()) {
        return;
    }
    perform_save_as(target, lines);
}

void MainWindow::_update_dataset_actions_enabled()
{
    const bool open = current_index != nullptr;
    save_as_action->setEnabled(open);
    export_filtered_action->setEnabled(open);
    statistics_action->setEnabled(open);
    // The ticks are looked at only when a dataset is open. This action also needs a ticked line,
    // while the filtered export stays enabled with no rows shown and its handler warns instead.
    export_selection_action->setEnabled(open && !conversation_table->model()->checked_indices.empty());
}

}  // namespace kestrune
