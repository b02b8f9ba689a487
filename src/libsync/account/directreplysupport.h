#pragma once

#include <QtNetwork/QAbstractSocket>
#include <QtNetwork/QNetworkReply>

class QNetworkAccessManager;
class QUrl;

namespace FHX {

// What the replies that carry a request on a socket of their own share with
// each other: when a request may go that way, and the errors Qt's HTTP stack
// reports, so that the jobs cannot tell the difference.
namespace DirectReplySupport {

    // An https URL with a host, reached without a proxy by this manager.
    bool reachesDirectly(const QNetworkAccessManager *manager, const QUrl &url);
    // The error Qt's HTTP stack reports for a status of 400 or more.
    QNetworkReply::NetworkError errorForStatus(int status);
    QNetworkReply::NetworkError errorForSocket(QAbstractSocket::SocketError error);

} // namespace DirectReplySupport

} // namespace FHX
