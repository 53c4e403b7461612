#pragma once

// One update check: an HTTPS GET of the server's version file, asynchronous on the
// thread that owns the worker, reported once through check_completed.

#include "update/update_server.h"

#include <QObject>
#include <QPointer>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;

namespace kestrune {

inline constexpr char UPDATE_USER_AGENT[] = "Kestrune Update Client";

class UpdateCheckWorker : public QObject {
    Q_OBJECT

public:
    explicit UpdateCheckWorker(UpdateServer server, QObject* parent = nullptr);
    ~UpdateCheckWorker() override;

    void start();
    bool isRunning() const;
    // The request in flight ends at once; it still reports, with the cancel error.
    void abort();

    QNetworkAccessManager* nam = nullptr;

Q_SIGNALS:
    void check_completed(const QString& latest, const QString& download_url, const QString& notes,
                         const QString& error_msg);

private:
    void _on_finished();

    UpdateServer _server;
    QPointer<QNetworkReply> _reply;
};

// The three entries of a reply body, or the reason it was refused.
struct UpdateReply {
    QString latest;
    QString download_url;
    QString notes;
    QString error_msg;
};
UpdateReply parse_update_reply(const QByteArray& body, const QString& default_download_url);

}  // namespace kestrune
