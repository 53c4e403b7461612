// Changing which lines a dataset holds or which datasets exist: inserting an empty
// conversation, deleting lines, creating a new dataset, and a dataset deleted in the
// folder pane. Rewrites go through the files layer and refuse a file that changed
// since it was indexed.

#include "shell/main_window.h"

#include "writing/atomic_file_writer.h"
#include "writing/dataset_rewrite.h"
#include "writing/edit_recovery.h"
#include "files/file_cache.h"
#include "model/new_conversation.h"
#include "shell/file_browser.h"
#include "stats/statistics_controller.h"
#include "viewer/conversation_viewer.h"

#include <QApplication>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QSettings>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>

#include <algorithm>

namespace kestrune {

// Carries out insertions and deletions along one path: settle unsaved edits, describe the change
// as a RewritePlan, write it with _rewrite_open_file, then carry the token counts over, drop the
// file's caches and load it again. The statistics controller hears of the replaced lines before
// the write and is told to forget them if it fails or is cancelled. A failed or cancelled rewrite
// returns before the caches are touched. A new dataset is written as an empty file instead, and
// deleting the open file in the folder pane closes it here without a reload.
void MainWindow::_forget_file_caches(const QString& path)
{
    _in_memory_cache.remove(path);
    remove_file_cache(path.toStdString());
}

QString MainWindow::_rewrite_open_file(const RewritePlan& plan, QProgressDialog* progress, bool& cancelled)
{
    cancelled = false;
    // The window's own write is not an outside change.
    _file_poll_timer->stop();
    // Stays set for the whole rewrite: the progress callback lets the event loop run, so other
    // slots of the window can be entered before it ends.
    _is_saving = true;
    RewriteProgress report;
    if (progress != nullptr) {
        report = [progress](std::int64_t done, std::int64_t total) {
            // 50 of 200 shows as 25. A total of 0 counts as finished, which also avoids dividing
            // by zero.
            progress->setValue(total > 0 ? static_cast<int>(done * 100 / total) : 100);
            // The rewrite keeps this thread busy, so a click on Cancel is noticed only because
            // events are processed here. Returning false then asks the rewrite to stop.
            QApplication::processEvents();
            return !progress->wasCanceled();
        };
    }
    // Held in a local so that the index passed by reference lives until the call returns.
    const LineIndexSnapshot index = current_index->line_index_snapshot();
    const RewriteResult result =
        rewrite_dataset(_open_path.toStdString(), *index, _loaded_file_identity, plan, report);
    // Success, error and cancellation all come through here, since the outcome is in the result;
    // the flag is cleared and polling resumes in each case.
    _is_saving = false;
    _file_poll_timer->start();
    cancelled = result.cancelled;
    return QString::fromStdString(result.error);
}

void MainWindow::on_insert_convo_clicked()
{
    if (!current_index) {
        return;
    }
    QList<int> rows;
    if (QItemSelectionModel* selection = conversation_table->table_view()->selectionModel()) {
        for (const QModelIndex& index : selection->selectedRows()) {
            rows.append(index.row());
        }
    }
    if (!rows.isEmpty()) {
        // The topmost selected row counts, whatever order the selection lists them in: rows 7, 3
        // and 5 give row 3. The model turns that row into a line number, as the two need not
        // agree.
        on_insert_requested(conversation_table->model()->get_line_index(*std::min_element(rows.begin(), rows.end())),
                            QStringLiteral("before"));
        return;
    }
    // With nothing selected the new line goes after the last one. In an empty dataset the pivot is
    // then -1, and on_insert_requested words its question without a number.
    on_insert_requested(current_index->line_count() - 1, QStringLiteral("after"));
}

void MainWindow::on_insert_requested(qint64 pivot_idx, const QString& position)
{
    if (!current_index || !_check_unsaved_changes()) {
        return;
    }
    const std::int64_t line_count = current_index->line_count();
    const QString question =
        line_count == 0
            ? QStringLiteral("Insert the first conversation into this empty dataset?\nThis will modify the file on disk.")
            : QStringLiteral("Insert a new empty conversation %1 # %2?\nThis will modify the file on disk.")
                  .arg(position)
                  .arg(pivot_idx + 1);
    // No is the default button, so pressing Enter leaves the file alone.
    if (QMessageBox::question(this, QStringLiteral("Confirm Insertion"), question,
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        != QMessageBox::Yes) {
        return;
    }

    // Any text other than "before" is taken as after.
    const InsertPosition where = position == QStringLiteral("before") ? InsertPosition::Before : InsertPosition::After;
    // The new line follows the key used by the file's first line; an empty dataset has none to
    // follow and passes nothing.
    const std::string messages_key =
        messages_key_of_first_line(line_count > 0 ? current_index->read_raw_line(0) : std::nullopt);
    const std::string line = new_conversation_line(messages_key, current_index->role_config(),
                                                   insertion_timestamp(QDateTime::currentDateTime()));
    const std::int64_t new_index = inserted_line_number(pivot_idx, where, line_count);
    bool cancelled = false;
    const RewritePlan plan = insertion_plan(pivot_idx, where, line_count, line);
    statistics_controller->expect_lines_replaced({}, {line});
    // Without a progress dialog there is no way to cancel, so only the error is checked
    // afterwards.
    const QString error = _rewrite_open_file(plan, nullptr, cancelled);
    if (!error.isEmpty()) {
        statistics_controller->forget_expected_lines();
        QMessageBox::critical(this, QStringLiteral("Insertion Failed"), QStringLiteral("An error occurred: %1").arg(error));
        return;
    }
    // Set only once the write has succeeded, and before load_file, which is to bring the user to
    // the new line.
    _pending_restore_line_index = new_index;
    _pending_restore_tab_index = 0;
    // A copy, so that the reference given to load_file is not the window's own member while the
    // file is reloaded.
    const QString path = _open_path;
    _carry_token_counts(plan);
    _forget_file_caches(path);
    load_file(path);
    statusBar()->showMessage(QStringLiteral("Inserted new conversation at index %1").arg(new_index + 1), 5000);
}

void MainWindow::on_bulk_delete_requested(const QList<qint64>& line_indices)
{
    // Beyond the unsaved-changes question nothing is confirmed here; whoever sends the request
    // must have asked already.
    if (!current_index || line_indices.isEmpty() || !_check_unsaved_changes()) {
        return;
    }
    QProgressDialog dialog(QStringLiteral("Deleting conversations and rewriting file..."), QStringLiteral("Cancel"), 0,
                           100, this);
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setMinimumDuration(0);
    // Without these two settings the dialog would reset and hide itself on reaching 100, although
    // the rewrite may still be finishing.
    dialog.setAutoClose(false);
    dialog.setAutoReset(false);
    dialog.setValue(0);
    dialog.show();
    _delete_progress_dialog = &dialog;

    RewritePlan plan;
    plan.deleted_lines.assign(line_indices.begin(), line_indices.end());
    bool cancelled = false;
    statistics_controller->expect_lines_replaced(plan.deleted_lines, {});
    const QString error = _rewrite_open_file(plan, &dialog, cancelled);
    _delete_progress_dialog = nullptr;
    // Closing a QProgressDialog counts as cancelling it, but the outcome was already taken from
    // the rewrite's result.
    dialog.close();
    if (!error.isEmpty() || cancelled) {
        statistics_controller->forget_expected_lines();
    }
    if (!error.isEmpty()) {
        QMessageBox::critical(this, QStringLiteral("Deletion Failed"),
                              QStringLiteral("An error occurred during deletion: %1").arg(error));
        return;
    }
    // Cancelling is the user's own choice, so no message appears, and the caches and the loaded
    // index are kept.
    if (cancelled) {
        return;
    }
    const QString path = _open_path;
    // Has to precede the reload, which takes over the counts kept here.
    _carry_token_counts(plan);
    _forget_file_caches(path);
    load_file(path);
    statusBar()->showMessage(QStringLiteral("Successfully deleted %1 conversations.").arg(line_indices.size()), 5000);
}

void MainWindow::on_delete_selected_clicked()
{
    if (current_index) {
        conversation_table->_on_delete_selected();
    }
}

void MainWindow::on_new_dataset_clicked()
{
    // The dialog's own overwrite question is turned off because the suffix is added later: for
    // "chats" it would check that name, while the file to be replaced is chats.jsonl.
    QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Create New Dataset"), QString(),
                                                QStringLiteral("JSONL files (*.jsonl)"), nullptr,
                                                QFileDialog::DontConfirmOverwrite);
    if (path.isEmpty()) {
        return;
    }
    if (!path.endsWith(QStringLiteral(".jsonl"), Qt::CaseInsensitive)) {
        path += QStringLiteral(".jsonl");
    }
    path = QFileInfo(path).absoluteFilePath();
    const QString name = QFileInfo(path).fileName();
    if (QFileInfo::exists(path)
        && QMessageBox::question(this, QStringLiteral("Confirm Overwrite"),
                                 QStringLiteral("The file '%1' already exists.\n\nDo you want to replace it?").arg(name),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
               != QMessageBox::Yes) {
        return;
    }
    // Pending edits are settled first: replacing the open file would leave them an
    // index of a file that no longer exists.
    if (!_check_unsaved_changes()) {
        return;
    }
    _forget_file_caches(path);
    // Replacing the open file is the window's own doing, so polling must not report it as an
    // outside change.
    if (path == _open_path) {
        _stop_file_polling();
    }
    AtomicFileWriter writer(path.toStdString());
    // Nothing is written between open and commit, which gives an empty file. If open fails, commit
    // is not attempted.
    if (!writer.open() || !writer.commit()) {
        QMessageBox::critical(this, QStringLiteral("Creation Failed"),
                              QStringLiteral("Could not create new dataset:\n%1").arg(QString::fromStdString(writer.error())));
        return;
    }
    file_browser->set_root_folder(QFileInfo(path).absolutePath());
    file_browser->highlight_file(path);
    load_file(path);
    statusBar()->showMessage(QStringLiteral("Created new empty dataset: %1").arg(name), 5000);
}

void MainWindow::_on_file_deleted(const QString& path)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    _in_memory_cache.remove(absolute);
    if (!current_index) {
        return;
    }
    // The plain paths are compared first, then those with links resolved, so the open file is
    // recognised when it was deleted under another name. For any other file the highlight returns
    // to the open one.
    if (absolute != _open_path && normalised_path(absolute) != normalised_path(_open_path)) {
        file_browser->highlight_file(_open_path);
        return;
    }
    if (conversation_viewer->is_dirty()) {
        // The file is gone, the edit is not.
        const std::optional<std::string> kept = write_recovery_file(
            _open_path.toStdString(), current_line_index, conversation_viewer->get_raw_line().value_or(std::string()));
        // Cleared before the file is closed, so that no later step offers to save into a file that
        // is gone.
        conversation_viewer->set_dirty(false);
        if (kept) {
            statusBar()->showMessage(
                QStringLiteral("Unsaved edit kept in %1").arg(QString::fromStdString(*kept)), 15000);
        }
    }
    _stop_file_polling();
    current_index.reset();
    _open_path.clear();
    // Reset before the page changes below: _on_mode_changed then finds -1 and selects no row in
    // the emptied table.
    current_line_index = -1;
    conversation_table->set_index(nullptr);
    stack->setCurrentIndex(0);
    _update_window_title();
    // The next start skips a missing file anyway, but would open a new one that had taken the same
    // name.
    settings->remove(QStringLiteral("last_file"));
    file_browser->clear_selection();
}

}  // namespace kestrune
