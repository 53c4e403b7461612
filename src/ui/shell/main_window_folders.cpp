// The folder pane's root folder and the "Recent Folders" submenu.

#include "shell/main_window.h"

#include "shell/file_browser.h"

#include <QAction>
#include <QFileInfo>
#include <QMenu>
#include <QSettings>

namespace kestrune {

void MainWindow::on_open_folder_clicked()
{
    file_browser->choose_folder();
}

void MainWindow::on_root_folder_changed(const QString& path)
{
    settings->setValue(QStringLiteral("last_folder"), path);
    settings->sync();
    add_to_recent_folders(path);
}

QStringList MainWindow::recent_folders() const
{
    const QVariant stored = settings->value(QStringLiteral("recent_folders"));
    // The store gives back a one-entry list as a plain string.
    QStringList folders = stored.typeId() == QMetaType::QString ? QStringList{stored.toString()} : stored.toStringList();
    folders.removeAll(QString());
    return folders;
}

void MainWindow::add_to_recent_folders(const QString& path)
{
    QStringList folders = recent_folders();
    folders.removeAll(path);
    folders.prepend(path);
    while (folders.size() > MAX_RECENT_FOLDERS) {
        folders.removeLast();
    }
    settings->setValue(QStringLiteral("recent_folders"), folders);
    rebuild_recent_folders_menu();
}

void MainWindow::rebuild_recent_folders_menu()
{
    recent_menu->clear();
    const QStringList folders = recent_folders();
    if (folders.isEmpty()) {
        QAction* none = recent_menu->addAction(QStringLiteral("(No recent folders)"));
        none->setEnabled(false);
        return;
    }
    for (const QString& folder : folders) {
        // A "&" in a path is text, not a mnemonic.
        QAction* action = recent_menu->addAction(QString(folder).replace(QLatin1Char('&'), QStringLiteral("&&")));
        // Queued: opening the folder rebuilds this menu, which deletes the action that is
        // still being triggered.
        connect(
            action, &QAction::triggered, this, [this, folder] { open_recent_folder(folder); }, Qt::QueuedConnection);
    }
}

void MainWindow::open_recent_folder(const QString& path)
{
    if (QFileInfo::exists(path)) {
        file_browser->set_root_folder(path);
        return;
    }
    QStringList folders = recent_folders();
    folders.removeAll(path);
    settings->setValue(QStringLiteral("recent_folders"), folders);
    rebuild_recent_folders_menu();
}

}  // namespace kestrune
