#pragma once

#include "tessarinesynclib.h"

#include <QtCore/QByteArray>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

namespace FHX {

// One log line for every HTTP request sent and every response received, on the
// category "sync.httplogger" at info level, which is off unless a logging rule
// switches it on. Credentials, cookies and folder lock tokens are blanked out,
// URLs lose their user name and password, and the bodies that carry a lock
// token or the user's wrapped private key are left out.
namespace HttpLogger {

    // Logs the request of a reply the network layer has just created and
    // arranges for the response to be logged when the reply finishes, before
    // any handler the caller connects later. `device` is the request body, or null.
    TESSARINESYNC_EXPORT void logRequest(QNetworkReply *reply, QNetworkAccessManager::Operation operation, QIODevice *device);

    // The HTTP verb: HEAD, GET, PUT, POST, DELETE, or for a custom operation the
    // request's custom verb (empty when it has none).
    TESSARINESYNC_EXPORT QByteArray requestVerb(QNetworkAccessManager::Operation operation, const QNetworkRequest &request);

    // The URL as a log may show it: without user-info, and with the value of a
    // folder lock token in the query ("e2e-token") and the tokens of
    // edit-locally links and calls in the path blanked out.
    TESSARINESYNC_EXPORT QString loggableUrl(const QUrl &url);

    inline QByteArray requestVerb(const QNetworkReply &reply)
    {
        return requestVerb(reply.operation(), reply.request());
    }

} // namespace HttpLogger

} // namespace FHX
