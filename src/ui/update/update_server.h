#pragma once

// Where the update check asks: the build's update host over HTTPS, or nowhere.

#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

namespace kestrune {

struct UpdateServer {
    // Host name of the server; empty when this build has no update server.
    QString host;
    // -1: the HTTPS default.
    int port = -1;
    // Certificates trusted for this server besides the system's (a test server's own
    // certificate); empty in the program.
    QList<QSslCertificate> extra_trusted_certificates;

    // The server chosen when the program was built (empty host when none was).
    static UpdateServer from_build();

    bool is_configured() const { return !host.isEmpty(); }
    QUrl url(const QString& path) const;
    QUrl check_url() const { return url(QStringLiteral("/check_latest_version.json")); }
    QUrl download_page_url() const { return url(QStringLiteral("/download.html")); }
};

// A download address from the server's reply may be opened only when it is a web page
// (https: or http: with a host): a misconfigured or compromised server must not make
// the desktop open a local file or run a script.
bool is_openable_download_url(const QString& url);

}  // namespace kestrune
