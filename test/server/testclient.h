#pragma once

#include "serverrequest.h"

#include <QtCore/QByteArray>
#include <QtCore/QUrl>
#include <QtNetwork/QNetworkReply>

class QNetworkAccessManager;
class QSslCertificate;

namespace FHX::Emulator {

// Sends one request through an access manager and waits for its end, for
// tests that check what the server answers rather than how a client job
// behaves.
class TestClient
{
public:
    struct Reply
    {
        int status = 0;
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        QByteArray body;
        HeaderList headers;
        QUrl redirectTarget;
        bool timedOut = false;

        QByteArray header(const QByteArray &name) const;
    };

    static Reply send(QNetworkAccessManager &manager, const QByteArray &verb, const QUrl &url,
        const QByteArray &body = {}, const HeaderList &headers = {}, int timeoutMs = 30000);
    // "Basic base64(user:password)"
    static QByteArray basicAuthorization(const QString &user, const QByteArray &password);
    // TLS errors of replies whose peer shows exactly this certificate are ignored.
    static void trustCertificate(QNetworkAccessManager &manager, const QSslCertificate &certificate);
};

} // namespace FHX::Emulator
