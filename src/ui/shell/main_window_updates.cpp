// The update check: the consent prompt, automatic and manual checks, and what a reply
// shows (the banner, the dialogs of a manual check).

#include "shell/main_window.h"

#include "shell/startup.h"
#include "update/plain_message_box.h"
#include "update/update_banner.h"
#include "update/update_check_worker.h"
#include "update/update_version.h"

#include <QSettings>
#include <QStatusBar>

namespace kestrune {

// Argument order matters: the running version comes first and the offered one second. Swapped, an
// older release would be announced as an update.
bool MainWindow::_is_newer_version(const QString& current_str, const QString& latest_str)
{
    return is_newer_version(current_str, latest_str);
}

// The stored answer is read back from the settings after the prompt, so a first start and later
// starts take the same path: a fresh Yes starts the check at once, and a fresh No ends here.
void MainWindow::_initiate_update_checking()
{
    // Done before the server test, so the splash screens close on the early return too and do not
    // cover the modal prompt.
    close_splash_screens();
    // Without an update server there is nothing to consent to and nothing to ask.
    if (!update_server.is_configured()) {
        return;
    }
    if (!settings->value(QStringLiteral("has_prompted_update_check"), false).toBool()) {
        const QMessageBox::StandardButton answer = plain_message_box(
            this, QMessageBox::Question, QStringLiteral("Automatic Update Checking"),
            QStringLiteral("Would you like Kestrune to automatically check for updates on startup?\n\n"
                           "To check for updates, the app will make a secure HTTPS request to fetch the latest "
                           "version from %1. No personal data, datasets, or telemetry are ever sent.")
                .arg(update_server.host),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
        // Anything but Yes is stored as false. The settings dialog reads and writes this same key,
        // so the choice can be changed there later.
        settings->setValue(QStringLiteral("auto_check_updates"), answer == QMessageBox::Yes);
        // Set whatever the answer was; otherwise a user who said No would be asked again at the
        // next start.
        settings->setValue(QStringLiteral("has_prompted_update_check"), true);
        settings->sync();
    }
    if (settings->value(QStringLiteral("auto_check_updates"), false).toBool()) {
        _start_update_check_thread(false);
    }
}

// Replaces _update_worker without looking at the old one, so a caller that may run during a check
// must test for that first, as _on_manual_update_check() does.
void MainWindow::_start_update_check_thread(bool is_manual)
{
    if (!update_server.is_configured()) {
        return;
    }
    // Set before the worker starts, because _on_update_check_completed() reads it to decide
    // whether the user gets dialogs or silence.
    _manual_update_check = is_manual;
    if (is_manual) {
        statusBar()->showMessage(QStringLiteral("Checking for updates..."), 5000);
    }
    _update_worker = new UpdateCheckWorker(update_server, this);
    // Connected before start(), so that even an immediate reply finds its receiver.
    connect(_update_worker, &UpdateCheckWorker::check_completed, this, &MainWindow::_on_update_check_completed);
    _update_worker->start();
}

void MainWindow::_on_manual_update_check()
{
    if (!update_server.is_configured()) {
        plain_message_box(this, QMessageBox::Information, QStringLiteral("Check for Updates"),
                          QStringLiteral("This build of Kestrune has no update server, so it cannot check for "
                                         "updates."));
        return;
    }
    // One check at a time: a click while a check is running is ignored, and that check keeps its
    // own manual or automatic mode.
    if (_update_worker && _update_worker->isRunning()) {
        return;
    }
    _start_update_check_thread(true);
}

// Tests the reply in order: an error, an empty version, a newer version, and otherwise up to date.
// An automatic check stays silent in all of these except a newer version, where it shows the
// banner.
void MainWindow::_on_update_check_completed(const QString& latest, const QString& download_url_in,
                                            const QString& notes, const QString& error_msg)
{
    // Taken and cleared before any box opens. The modal boxes below run an event loop in which
    // another check could start, and clearing the flag afterwards would wipe that check's mode.
    const bool manual = _manual_update_check;
    _manual_update_check = false;
    if (manual) {
        statusBar()->clearMessage();
    }
    if (!error_msg.isEmpty()) {
        if (manual) {
            plain_message_box(this, QMessageBox::Warning, QStringLiteral("Update Check Failed"),
                              QStringLiteral("Could not connect to the update server.\n\nDetails: %1\n\n"
                                             "Please check your internet connection.")
                                  .arg(error_msg));
        }
        return;
    }
    if (latest.isEmpty()) {
        if (manual) {
            plain_message_box(this, QMessageBox::Warning, QStringLiteral("Update Check Failed"),
                              QStringLiteral("Received an empty or invalid response from the update server."));
        }
        return;
    }
    if (_is_newer_version(version, latest)) {
        latest_version = latest;
        download_url = download_url_in;
        update_banner->show_update(latest, download_url_in, notes);
        if (manual) {
            // Both texts go into one arg() call, as they do in the question below, so a "%1"
            // inside the release notes is shown as it is and not filled in.
            const QString notes_part =
                notes.isEmpty() ? QString() : QStringLiteral("\n\nWhat's New in v%1:\n%2").arg(latest, notes);
            const QMessageBox::StandardButton answer = plain_message_box(
                this, QMessageBox::Question, QStringLiteral("Update Available"),
                QStringLiteral("A new version of Kestrune is available!\n\nInstalled: v%1\nLatest: v%2%3\n\n"
                               "Would you like to open the download page now?")
                    .arg(version, latest, notes_part),
                QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
            if (answer == QMessageBox::Yes) {
                open_download_url(this, download_url_in);
            }
        }
        return;
    }
    if (manual) {
        plain_message_box(this, QMessageBox::Information, QStringLiteral("Up to Date"),
                          QStringLiteral("You are up to date!\n\nKestrune v%1 is the latest version.").arg(version));
    }
}

void MainWindow::_abort_update_check()
{
    // Disconnecting comes before abort(), so a completion signal caused by the abort cannot open a
    // dialog on a closing window.
    if (_update_worker && _update_worker->isRunning()) {
        // The window is going: the aborted request reports to nobody.
        _update_worker->disconnect(this);
        _update_worker->abort();
    }
}

}  // namespace kestrune
