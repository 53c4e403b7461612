/*
 * Fetches the version file over the network and turns the reply into one check_completed signal.
 * start() sends the request, _on_finished() parses the body or takes the network error, and _reply
 * marks the request in flight between the two.
 */
#include "update/update_check_worker.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QStringDecoder>

namespace kestrune {

UpdateReply parse_update_reply(const QByteArray& body, const QString& default_download_url)
{
    UpdateReply result;
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(body);
    // Checked before parsing, because the decoder replaces bad bytes instead of stopping.
    if (decoder.hasError()) {
        result.error_msg = QStringLiteral("The reply is not valid UTF-8 text");
        return result;
    }
    QJsonParseError parse_error;
    // The offset in the error counts bytes of this re-encoded text.
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parse_error);
    if (parse_error.error != QJsonParseError::NoError) {
        result.error_msg = QStringLiteral("The reply is not valid JSON: %1 at offset %2")
                               .arg(parse_error.errorString())
                               .arg(parse_error.offset);
        return result;
    }
    if (!document.isObject()) {
        result.error_msg = QStringLiteral("The reply is not a JSON object");
        return result;
    }
    const QJsonObject object = document.object();
    // A missing or non-string entry gives an empty string, without an error; only the download
    // address has a fallback.
    result.latest = object.value(QStringLiteral("latest_version")).toString();
    result.download_url = object.value(QStringLiteral("download_url")).toString(default_download_url);
    result.notes = object.value(QStringLiteral("release_notes")).toString();
    return result;
}

UpdateCheckWorker::UpdateCheckWorker(UpdateServer server, QObject* parent)
    : QObject(parent)
    , nam(new QNetworkAccessManager(this))
    , _server(std::move(server))
{
}

UpdateCheckWorker::~UpdateCheckWorker()
{
    // A reply outliving its worker reports to nobody.
    if (_reply) {
        // Disconnected first, because abort() makes the reply emit finished(), which would call
        // into a worker being destroyed.
        _reply->disconnect(this);
        _reply->abort();
    }
}

void UpdateCheckWorker::start()
{
    // One request at a time: a second call is ignored until _on_finished() clears _reply.
    if (_reply) {
        return;
    }
    QNetworkRequest request(_server.check_url());
    request.setHeader(QNetworkRequest::UserAgentHeader, QString::fromLatin1(UPDATE_USER_AGENT));
    // Redirects are followed, but not from https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    if (!_server.extra_trusted_certificates.isEmpty()) {
        // The extra certificates are added to a copy of the default configuration, so they count
        // for this request alone and beside the usual ones.
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.addCaCertificates(_server.extra_trusted_certificates);
        request.setSslConfiguration(ssl);
    }
    _reply = nam->get(request);
    connect(_reply, &QNetworkReply::finished, this, &UpdateCheckWorker::_on_finished);
}

bool UpdateCheckWorker::isRunning() const
{
    return _reply && _reply->isRunning();
}

void UpdateCheckWorker::abort()
{
    if (_reply) {
        _reply->abort();
    }
}

void UpdateCheckWorker::_on_finished()
{
    QNetworkReply* reply = _reply;
    if (reply == nullptr) {
        return;
    }
    UpdateReply result;
    if (reply->error() == QNetworkReply::NoError) {
        result = parse_update_reply(reply->readAll(), _server.download_page_url().toString());
    } else {
        result.error_msg = reply->errorString();
    }
    // Deleted later, since this slot runs inside the reply's own signal.
    reply->deleteLater();
    // Cleared before the signal, so that a receiver can call start() again at once.
    _reply = nullptr;
    Q_EMIT check_completed(result.latest, result.download_url, result.notes, result.error_msg);
}

}  // namespace kestrune
