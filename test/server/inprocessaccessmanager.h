#pragma once

#include <QtCore/QUrl>
#include <QtNetwork/QNetworkAccessManager>

namespace FHX::Emulator {

class RequestDispatcher;

// The in-process face: a network access manager whose requests to the server
// URL never touch a socket but reach the dispatcher directly. Requests to
// other hosts go through the ordinary network layer.
//
// A client that must keep its own access manager class can route through
// createServerReply() from its createRequest override instead.
class InProcessAccessManager : public QNetworkAccessManager
{
    Q_OBJECT

public:
    InProcessAccessManager(RequestDispatcher *dispatcher, const QUrl &serverUrl, QObject *parent = nullptr);

    QUrl serverUrl() const { return _serverUrl; }
    // True when the URL has the server URL's scheme, host and port.
    bool isServerUrl(const QUrl &url) const;

    // A reply from the dispatcher, owned by the given manager like any other reply.
    static QNetworkReply *createServerReply(RequestDispatcher *dispatcher, QNetworkAccessManager *manager,
        Operation operation, const QNetworkRequest &request, QIODevice *outgoingData);

protected:
    QNetworkReply *createRequest(Operation operation, const QNetworkRequest &request, QIODevice *outgoingData) override;

private:
    RequestDispatcher *_dispatcher;
    QUrl _serverUrl;
};

} // namespace FHX::Emulator
