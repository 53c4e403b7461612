/*
 * Forms the update server's HTTPS addresses from a host fixed at build time, and filters the
 * download addresses the server sends back.
 */
#include "update/update_server.h"

namespace kestrune {

UpdateServer UpdateServer::from_build()
{
    UpdateServer server;
#ifdef KESTRUNE_UPDATE_HOST
    server.host = QStringLiteral(KESTRUNE_UPDATE_HOST);
#endif
    return server;
}

QUrl UpdateServer::url(const QString& path) const
{
    if (!is_configured()) {
        return QUrl();
    }
    QUrl result;
    result.setScheme(QStringLiteral("https"));
    result.setHost(host);
    if (port > 0) {
        result.setPort(port);
    }
    result.setPath(path);
    return result;
}

bool is_openable_download_url(const QString& url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty()) {
        return false;
    }
    const QString scheme = parsed.scheme();
    return scheme == QLatin1String("https") || scheme == QLatin1String("http");
}

}  // namespace kestrune
