#pragma once

#include "tessarinesynclib.h"

#include <QtCore/QByteArray>
#include <QtCore/QLoggingCategory>
#include <QtCore/QUrl>
#include <QtNetwork/QNetworkAccessManager>

namespace FHX {

TESSARINESYNC_EXPORT const QLoggingCategory &lcAccessManager();

// The network access manager under every request sent to a server. It keeps
// cookies in a CookieJar, honours strict transport security, and stamps every
// request that goes out with the headers the server and the logs rely on.
// Redirects are never followed by the network layer: the jobs do that.
//
// Whatever proves who the user is (the Authorization header, the client
// certificate, the cookies of the jar) goes to the account's server only:
// a request to any other origin leaves without it, however it came to be
// sent there (a redirect, a link the server handed out, a job's own URL).
// The jar takes no cookie from another origin either.
class TESSARINESYNC_EXPORT AccessManager : public QNetworkAccessManager
{
    Q_OBJECT

public:
    // Dynamic property of every reply with a body: the device the body is
    // read from (a QIODevice*). A multipart is only reachable this way, and
    // must be rewound through it before it can be sent a second time.
    static constexpr char requestBodyDeviceProperty[] = "fernhold-request-body-device";

    explicit AccessManager(QObject *parent = nullptr);

    // A fresh random identifier for the header "X-Request-ID": 36 characters,
    // lower-case hexadecimal with hyphens, no braces.
    static QByteArray generateRequestId();

    // The address of the account's server; the account keeps it up to date.
    // While none is set, no request is told apart.
    void setServerUrl(const QUrl &url);

protected:
    QNetworkReply *createRequest(QNetworkAccessManager::Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override;

private:
    QUrl _serverUrl;
};

} // namespace FHX
