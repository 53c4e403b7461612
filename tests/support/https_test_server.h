#pragma once

// A small HTTPS server on 127.0.0.1 for the update-check tests. Its certificate is made
// with openssl when the server starts and is trusted only by the clients a test gives
// it to. Answers every request for a path with the response set for that path.

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>

namespace kestrune_test {

struct HttpResponse {
    QByteArray status = "200 OK";
    QByteArray extra_headers;  // each line ending in "\r\n"
    QByteArray body;
    bool hold = false;  // keep the connection open without answering
};

class HttpsTestServer : public QObject {
public:
    // Empty when the certificate could not be made or the port not opened.
    QString start()
    {
        const QString cert_path = _dir.filePath(QStringLiteral("cert.pem"));
        const QString key_path = _dir.filePath(QStringLiteral("key.pem"));
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                       QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                       QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"),
                       QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                       QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost"), QStringLiteral("-keyout"),
                       key_path, QStringLiteral("-out"), cert_path});
        if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) {
            return QStringLiteral("openssl failed: ") + QString::fromLocal8Bit(openssl.readAllStandardError());
        }
        const QList<QSslCertificate> certificates = QSslCertificate::fromPath(cert_path);
        QFile key_file(key_path);
        if (certificates.isEmpty() || !key_file.open(QIODevice::ReadOnly)) {
            return QStringLiteral("certificate files unreadable");
        }
        certificate = certificates.first();
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(certificate);
        config.setPrivateKey(QSslKey(key_file.readAll(), QSsl::Ec));
        config.setPeerVerifyMode(QSslSocket::VerifyNone);
        _server.setSslConfiguration(config);
        QObject::connect(&_server, &QTcpServer::pendingConnectionAvailable, this, [this] { accept(); });
        if (!_server.listen(QHostAddress::LocalHost, 0)) {
            return _server.errorString();
        }
        return QString();
    }

    int port() const { return _server.serverPort(); }

    // Answers held requests now with `response`.
    void release(const HttpResponse& response)
    {
        for (const QPointer<QSslSocket>& socket : _held) {
            if (socket) {
                answer(socket, response);
            }
        }
        _held.clear();
    }

    QHash<QByteArray, HttpResponse> routes;
    // The head of every request received (request line and headers).
    QList<QByteArray> requests;
    // Held connections that the client closed.
    int closed_by_client = 0;
    QSslCertificate certificate;

private:
    void accept()
    {
        while (QTcpSocket* tcp = _server.nextPendingConnection()) {
            auto* socket = qobject_cast<QSslSocket*>(tcp);
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(socket, &QIODevice::readyRead, this, [this, socket, buffer] {
                *buffer += socket->readAll();
                const qsizetype end = buffer->indexOf("\r\n\r\n");
                if (end < 0) {
                    return;
                }
                const QByteArray head = buffer->left(end);
                buffer->clear();
                requests.append(head);
                const QByteArray path = head.split(' ').value(1);
                const HttpResponse response = routes.value(path, HttpResponse{"404 Not Found", {}, "missing", false});
                if (response.hold) {
                    _held.append(socket);
                    QObject::connect(socket, &QAbstractSocket::disconnected, this, [this] { ++closed_by_client; });
                    return;
                }
                answer(socket, response);
            });
        }
    }

    static void answer(QSslSocket* socket, const HttpResponse& response)
    {
        QByteArray bytes = "HTTP/1.1 " + response.status + "\r\n";
        bytes += "Content-Type: application/json\r\n";
        bytes += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
        bytes += "Connection: close\r\n" + response.extra_headers + "\r\n";
        bytes += response.body;
        socket->write(bytes);
        socket->disconnectFromHost();
    }

    QTemporaryDir _dir;
    QSslServer _server;
    QList<QPointer<QSslSocket>> _held;
};

}  // namespace kestrune_test
