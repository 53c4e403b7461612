// The Help menu's dialogs: the documentation, the license and the about box.

#include "shell/main_window.h"

#include "help/about_text.h"
#include "help/markdown_dialog.h"
#include "help/markdown_page.h"
#include "help/text_dialog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QStringDecoder>
#include <QUrl>

#include <optional>

namespace kestrune {

namespace {

// The whole file as UTF-8 text, or the reason it could not be read.
std::optional<QString> read_utf8_file(const QString& path, QString& error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return std::nullopt;
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    // Assigning to a QString makes the conversion happen here. The decoder converts lazily, so
    // with auto the hasError() check below would run before any byte had been decoded.
    const QString text = decoder.decode(file.readAll());
    // readAll() has no way to report a failure and just returns what it got, so a read that broke
    // off shows only in the file's error state.
    if (file.error() != QFileDevice::NoError) {
        error = file.errorString();
        return std::nullopt;
    }
    if (decoder.hasError()) {
        error = QStringLiteral("%1 is not valid UTF-8 text").arg(QFileInfo(path).fileName());
        return std::nullopt;
    }
    return text;
}

}  // namespace

void MainWindow::_on_open_docs()
{
    _render_md_dialog(QString::fromStdString(get_resource_path("DOCUMENTATION.md")),
                      QStringLiteral("Kestrune Documentation"));
}

void MainWindow::_render_md_dialog(const QString& file_path, const QString& title)
{
    const QFileInfo info(file_path);
    // False for a directory as well as for a missing path.
    if (!info.isFile()) {
        QMessageBox::warning(this, QStringLiteral("File Not Found"),
                             QStringLiteral("Could not locate %1").arg(info.fileName()));
        return;
    }
    QString error;
    const std::optional<QString> markdown = read_utf8_file(file_path, error);
    if (!markdown) {
        QMessageBox::critical(this, QStringLiteral("Error Loading Documentation"),
                              QStringLiteral("Failed to open documentation: %1").arg(error));
        return;
    }
    const QString html = render_markdown_page(*markdown, theme_manager.get_theme());
    // The closing slash marks the path as a folder when relative links are resolved. With
    // "/opt/docs/" the link "a.png" becomes "/opt/docs/a.png"; without the slash it would become
    // "/opt/a.png".
    const QUrl base_url = QUrl::fromLocalFile(info.absoluteDir().absolutePath() + QLatin1Char('/'));
    MarkdownDialog dialog(html, base_url, title, this);
    // Blocks until the dialog is closed, which is why it can live on the stack.
    dialog.exec();
}

// Works like _render_md_dialog, but shows the text as read, without the Markdown step or a base
// URL.
void MainWindow::_on_open_license()
{
    const QString path = QString::fromStdString(get_resource_path("LICENSE.txt"));
    if (!QFileInfo(path).isFile()) {
        QMessageBox::warning(this, QStringLiteral("License Not Found"), QStringLiteral("Could not locate LICENSE.txt"));
        return;
    }
    QString error;
    const std::optional<QString> text = read_utf8_file(path, error);
    if (!text) {
        QMessageBox::critical(this, QStringLiteral("Error Loading License"),
                              QStringLiteral("Failed to open license: %1").arg(error));
        return;
    }
    TextDialog dialog(*text, QStringLiteral("Kestrune — License Agreement"), this);
    dialog.exec();
}

void MainWindow::_on_show_about()
{
    // The text is built at each opening, so it shows the latest_version the window holds at that
    // moment; no update check is started here.
    QMessageBox::about(this, QStringLiteral("About Kestrune"),
                       about_text(version, latest_version, update_server.download_page_url()));
}

}  // namespace kestrune
