/*
 * Builds the about box's HTML from the installed version and appends a download notice when a
 * newer version is given.
 */
#include "help/about_text.h"

namespace kestrune {

QString about_text(const QString& version, const QString& latest_version, const QUrl& download_page)
{
    QString text = QStringLiteral("<h3>Kestrune</h3><p><b>Version %1</b></p><p>A professional desktop application for "
                                  "viewing and editing chat conversation datasets.</p>")
                       .arg(version.toHtmlEscaped());
    if (!latest_version.isEmpty()) {
        const QString latest = latest_version.toHtmlEscaped();
        // Both values go in with one arg call, so a percent escape in the encoded URL, such as
        // %20, is not taken for a placeholder.
        text += QStringLiteral("<hr/><p style='color: #00b3d6;'><b>📢 A new version is available: v%1</b></p>"
                               "<p><a href='%2'>Download v%1 here</a></p>")
                    .arg(latest, download_page.toString(QUrl::FullyEncoded).toHtmlEscaped());
    }
    return text;
}

}  // namespace kestrune
