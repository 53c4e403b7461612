// Opening a dataset named from outside the window: the command line, or a file manager
// through the desktop entry.

#include "shell/main_window.h"

#include "shell/file_browser.h"

#include <QFile>
#include <QFileInfo>
#include <QMessageBox>

namespace kestrune {

bool MainWindow::open_startup_file(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        QMessageBox::warning(this, QStringLiteral("File Not Found"),
                             QStringLiteral("Could not open %1: the file does not exist.\n\n"
                                            "Kestrune starts without it.")
                                 .arg(path));
        return false;
    }
    if (info.isDir()) {
        file_browser->set_root_folder(info.absoluteFilePath());
        return false;
    }
    QFile probe(info.absoluteFilePath());
    if (!probe.open(QIODevice::ReadOnly)) {
        QMessageBox::warning(this, QStringLiteral("Cannot Open File"),
                             QStringLiteral("Could not open %1: %2\n\nKestrune starts without it.")
                                 .arg(path, probe.errorString()));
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
