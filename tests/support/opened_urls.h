#pragma once

// Stands in for the desktop's URL handler: records what the program asked the desktop
// to open (install with QDesktopServices::setUrlHandler(scheme, &recorder, "open")).

#include <QList>
#include <QObject>
#include <QUrl>

namespace kestrune_test {

class OpenedUrls : public QObject {
    Q_OBJECT

public:
    QList<QUrl> urls;

public Q_SLOTS:
    void open(const QUrl& url) { urls.append(url); }
};

}  // namespace kestrune_test
