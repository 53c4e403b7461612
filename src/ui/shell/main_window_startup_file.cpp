// Opening a dataset named from outside the window: the command line, a file manager
// through the desktop entry, or a file dropped on the window.

#include "shell/main_window.h"

#include "shell/file_browser.h"
#include "shell/startup.h"

#include <QFile>
#include <QFileInfo>
#include <QMessageBox>

namespace kestrune {

bool MainWindow::open_startup_file(const QString& path)
{
    return open_named_file(path, NamedFrom::CommandLine);
}

void MainWindow::open_dropped_path(const QString& path)
{
    open_named_file(path, NamedFrom::Drop);
}

bool MainWindow::open_named_file(const QString& path, NamedFrom from)
{
    const QFileInfo info(path);
    if (info.isDir()) {
        file_browser->set_root_folder(info.absoluteFilePath());
        return false;
    }
    QString title;
    QString problem;
    QFile probe(info.absoluteFilePath());
    if (!info.exists()) {
        title = QStringLiteral("File Not Found");
        problem = QStringLiteral("the file does not exist.");
    } else if (!probe.open(QIODevice::ReadOnly)) {
        title = QStringLiteral("Cannot Open File");
        problem = probe.errorString();
    }
    if (!title.isEmpty()) {
        // The message comes while the splash may still be up, before its closing timer runs.
        close_splash_screens();
        QString message = QStringLiteral("Could not open %1: %2").arg(path, problem);
        if (from == NamedFrom::CommandLine) {
            message += QStringLiteral("\n\nKestrune starts without it.");
        }
        QMessageBox::warning(this, title, message);
        return false;
    }
    probe.close();
    // Asked before the folder pane moves, so that staying with the edits changes nothing.
    if (!_check_unsaved_changes()) {
        return false;
    }
    const QString absolute = info.absoluteFilePath();
    file_browser->set_root_folder(info.absolutePath());
    file_browser->highlight_file(absolute);
    load_file(absolute);
    return true;
}

}  // namespace kestrune
