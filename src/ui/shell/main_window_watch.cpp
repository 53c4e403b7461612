// Watching the open file for changes made by other programs: the identity recorded
// after each load and save, the poll, and the reload when the file changed. Edits still
// pending then are never written through the old line index; they are kept in a
// recovery file and offered for copying.

#include "shell/main_window.h"

#include "writing/edit_recovery.h"
#include "files/file_cache.h"
#include "viewer/conversation_viewer.h"

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace kestrune {

// Takes the identity the file has on disk at this moment, so it belongs right after a load or
// save, before another program can change the file unnoticed.
void MainWindow::_record_file_identity(const QString& filepath)
{
    _watch_file_identity(get_file_identity(filepath.toStdString()));
}

// Starts the polling again after _check_file_changed() or _report_file_changed() stopped it. With
// an empty identity the timer runs, but each poll returns early.
void MainWindow::_watch_file_identity(std::optional<FileIdentity> identity)
{
    _loaded_file_identity = identity;
    _file_poll_timer->start();
}

// Dropping the identity matters as much as stopping the timer: without it a late poll does nothing
// and _index_matches_file() returns false.
void MainWindow::_stop_file_polling()
{
    _file_poll_timer->stop();
    _loaded_file_identity.reset();
}

// The recorded identity must exist before the comparison, because two empty optionals compare
// equal and a missing file would then pass as a match.
bool MainWindow::_index_matches_file() const
{
    return current_index && _loaded_file_identity && get_file_identity(_open_path.toStdString()) == _loaded_file_identity;
}

void MainWindow::_check_file_changed()
{
    // While a save is running, the difference on disk may be this program's own writing, so it
    // must not be reported as a foreign change.
    if (!current_index || !_loaded_file_identity || _is_saving) {
        return;
    }
    const std::optional<FileIdentity> now = get_file_identity(_open_path.toStdString());
    if (!now) {
        // Stopped so that the removal is announced once and not again at each poll.
        _file_poll_timer->stop();
        const QString name = QFileInfo(_open_path).fileName();
        // The poll returns before a modal box opens.
        QTimer::singleShot(0, this, [this, name] {
            QMessageBox::warning(this, QStringLiteral("File Removed"),
                                 QStringLiteral("The file %1 has been deleted from disk.").arg(name));
        });
        return;
    }
    if (*now == *_loaded_file_identity) {
        return;
    }
    _report_file_changed();
}

void MainWindow::_report_file_changed()
{
    // The flag merges several reports into one dialog: it is set here and cleared when the dialog
    // function begins.
    _file_poll_timer->stop();
    if (_file_change_reported) {
        return;
    }
    _file_change_reported = true;
    QTimer::singleShot(0, this, &MainWindow::_show_file_changed_dialog);
}

void MainWindow::_show_file_changed_dialog()
{
    _file_change_reported = false;
    // The file may have been closed between the report and this queued call.
    if (!current_index) {
        return;
    }
    // A copy, because box.exec() runs an event loop in which _open_path could change; the reload
    // must use the file the message named.
    const QString path = _open_path;
    if (current_line_index >= 0) {
        _pending_restore_line_index = current_line_index;
        _pending_restore_tab_index = conversation_viewer->view_tab_bar->currentIndex();
    }

    QString text = QStringLiteral("The file \"%1\" has been modified on disk.\n\nThe file will be reloaded.")
                       .arg(QFileInfo(path).fileName());
    QString edited_line;
    const bool edit_pending = conversation_viewer->is_dirty();
    if (edit_pending) {
        // The index no longer matches the file, so the edit cannot be saved into it.
        edited_line = QString::fromStdString(conversation_viewer->get_raw_line().value_or(std::string()));
        std::string error;
        const std::optional<std::string> kept =
            write_recovery_file(path.toStdString(), current_line_index, edited_line.toStdString(), &error);
        // Line indexes count from zero while the message counts from one: index 4 is shown as
        // conversation #5.
        text += kept ? QStringLiteral("\n\nYour unsaved edit of conversation #%1 was not written into the file. "
                                      "It was kept in:\n%2")
                           .arg(current_line_index + 1)
                           .arg(QString::fromStdString(*kept))
                     : QStringLiteral("\n\nYour unsaved edit of conversation #%1 was not written into the file, and "
                                      "it could not be kept in a recovery file (%2). Copy it before closing this "
                                      "message.")
                           .arg(current_line_index + 1)
                           .arg(QString::fromStdString(error));
        // Cleared only once edited_line holds the text, which the copy button needs even when the
        // recovery file could not be written.
        conversation_viewer->set_dirty(false);
    }

    QMessageBox box(QMessageBox::Information, QStringLiteral("File Changed"), text, QMessageBox::Ok, this);
    QPushButton* copy_button = nullptr;
    if (edit_pending) {
        copy_button = box.addButton(QStringLiteral("Copy Edited Line"), QMessageBox::ActionRole);
    }
    box.exec();
    // Either button closes the box, and the reload follows in both cases; the copy has to happen
    // before it.
    if (copy_button != nullptr && box.clickedButton() == copy_button) {
        QApplication::clipboard()->setText(edited_line);
    }

    _forget_file_caches(path);
    column_widths_cache.remove(path);
    load_file(path);
}

}  // namespace kestrune
