#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtCore/QUrlQuery>
#include <QtNetwork/QSslCertificate>

#include <memory>

class QTemporaryFile;

namespace FHX::Emulator {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// One HTTP request as the emulator's handlers see it, whichever face
// (socket or in-process) received it.
class ServerRequest
{
public:
    QByteArray method;
    // The URL the client addressed: scheme, host, port, encoded path and query.
    QUrl url;
    HeaderList headers;
    QByteArray body;
    // A body too large to hold in memory arrives in this file instead, and
    // `body` stays empty. The file goes away with the last copy of the request
    // unless a handler moved it into place.
    std::shared_ptr<QTemporaryFile> bodyFile;

    // When the request began to arrive, on ServerState::elapsedMs; -1 leaves
    // it to the dispatcher.
    qint64 startedMs = -1;
    // The certificate the client showed on its TLS connection, if asked for one.
    QSslCertificate clientCertificate = QSslCertificate();

    // Filled by the dispatcher.
    // The request path below the server's base path, still percent-encoded.
    QByteArray routePath;
    // The authenticated user's id; empty for an anonymous request.
    QString user;
    // The app password the request authenticated with; empty when it used the
    // main password or none.
    QByteArray appPassword;
    // Set by a fault: every checksum the answer reports is wrong.
    bool wrongChecksum = false;

    // Length of the body, wherever it is.
    qint64 bodySize() const;

    // First value of a header, compared without regard to case; empty when absent.
    QByteArray header(const QByteArray &name) const;
    bool hasHeader(const QByteArray &name) const;

    // The route path fully decoded.
    QString path() const;
    // The route path split at "/" with each segment decoded; empty segments dropped.
    QStringList pathSegments() const;
    QUrlQuery query() const;
    // The query item's decoded value; empty when absent.
    QString queryItem(const QString &key) const;

    // True when the client asked for JSON (OCS "format=json" or an Accept header).
    bool wantsJson() const;
};

} // namespace FHX::Emulator
