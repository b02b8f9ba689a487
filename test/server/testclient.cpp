/*
 * Turns Qt's asynchronous network calls into one blocking call. send() starts the request, runs a
 * local event loop until the reply finishes or the time is up, and copies what the caller needs
 * into a plain Reply before it deletes the network reply. The manager and any trust set up on it
 * belong to the caller.
 */
#include "testclient.h"

#include <QtCore/QBuffer>
#include <QtCore/QEventLoop>
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QSslCertificate>
#include <QtNetwork/QSslError>

namespace FHX::Emulator {

QByteArray TestClient::Reply::header(const QByteArray &name) const
{
    // Names match without regard to case, and the first of several equal headers wins.
    for (const auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) {
            return header.second;
        }
    }
    return {};
}

QByteArray TestClient::basicAuthorization(const QString &user, const QByteArray &password)
{
    return "Basic " + QByteArray(user.toUtf8() + ':' + password).toBase64();
}

void TestClient::trustCertificate(QNetworkAccessManager &manager, const QSslCertificate &certificate)
{
    QObject::connect(&manager, &QNetworkAccessManager::sslErrors, &manager,
        [certificate](QNetworkReply *reply, const QList<QSslError> &errors) {
            // Only errors tied to the given certificate are passed on, so one that concerns
            // another certificate still fails the connection.
            QList<QSslError> expected;
            for (const QSslError &error : errors) {
                if (error.certificate() == certificate) {
                    expected.append(error);
                }
            }
            reply->ignoreSslErrors(expected);
        });
}

TestClient::Reply TestClient::send(QNetworkAccessManager &manager, const QByteArray &verb, const QUrl &url,
    const QByteArray &body, const HeaderList &headers, int timeoutMs)
{
    QNetworkRequest request(url);
    // Redirects are not followed, so a test sees the 3xx status and its target.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    for (const auto &header : headers) {
        request.setRawHeader(header.first, header.second);
    }
    auto *buffer = new QBuffer;
    buffer->setData(body);
    buffer->open(QIODevice::ReadOnly);
    // An empty body sends no device, except for PUT, where an empty file is still an upload.
    QNetworkReply *reply = manager.sendCustomRequest(request, verb, body.isEmpty() && verb != "PUT" ? nullptr : buffer);
    // The reply reads from the buffer while sending, so it owns the buffer and both go together.
    buffer->setParent(reply);

    Reply result;
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Aborting makes the reply finish, which ends the loop. With the loop as context, a timer
    // still pending cannot fire after this function has returned.
    QTimer::singleShot(timeoutMs, &loop, [&] {
        result.timedOut = true;
        reply->abort();
    });
    if (!reply->isFinished()) {
        loop.exec();
    }
    // Without an HTTP answer the attribute is missing and the status becomes 0.
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.error = reply->error();
    result.body = reply->readAll();
    for (const auto &header : reply->rawHeaderPairs()) {
        result.headers.append(header);
    }
    result.redirectTarget = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    delete reply;
    return result;
}

} // namespace FHX::Emulator
