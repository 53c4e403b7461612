#pragma once

#include <QString>
#include <QUrl>

namespace kestrune {

// The about box's rich text. `latest_version` (empty when no newer version is known)
// came from the update server: it is escaped like the installed version.
QString about_text(const QString& version, const QString& latest_version, const QUrl& download_page);

}  // namespace kestrune
