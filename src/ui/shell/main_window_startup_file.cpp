// Opening a dataset named from outside the window: the command line, or a file manager
// through the desktop entry.

#include "shell/main_window.h"

#include "shell/file_browser.h"
#include "shell/startup.h"

#include <QFile>
#include <QFileInfo>
#include <QMessageBox>

namespace kestrune {

bool MainWindow::open_startup_file(const QString& path)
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
        QMessageBox::warning(this, title,
                             QStringLiteral("Could not open %1: %2\n\nKestrune starts without it.").arg(path, problem));
        return false;
    }
    probe.close();
    const QString absolute = info.absoluteFilePath();
    file_browser->set_root_folder(info.absolutePath());
    file_browser->highlight_file(absolute);
    load_file(absolute);
    return true;
}

}  // namespace kestrune
