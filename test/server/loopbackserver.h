#pragma once

#include "testcertificate.h"

#include <QtCore/QObject>
#include <QtCore/QUrl>
#include <QtNetwork/QAbstractSocket>
#include <QtNetwork/QHostAddress>

class QTcpServer;
class QTimer;

namespace FHX::Emulator {

class RequestDispatcher;

// The socket face: listens on a loopback address over HTTP or HTTPS and hands
// every request to the dispatcher.
class LoopbackServer : public QObject
{
    Q_OBJECT

public:
    enum class Scheme { Http, Https };

    explicit LoopbackServer(RequestDispatcher *dispatcher, QObject *parent = nullptr);
    ~LoopbackServer() override;

    // HTTPS uses the certificate set before, or makes one. Port 0 picks a free one.
    bool listen(Scheme scheme, quint16 port = 0, const QHostAddress &address = QHostAddress::LocalHost);
    void close();
    bool isListening() const;

    // "https://127.0.0.1:<port>" followed by the server's base path.
    QUrl url() const;
    quint16 port() const;
    Scheme scheme() const { return _scheme; }

    void setCertificate(const TestCertificate &certificate) { _certificate = certificate; }
    // While listening: connections from now on meet this certificate; open
    // ones keep theirs.
    void switchCertificate(const TestCertificate &certificate);
    const TestCertificate &certificate() const { return _certificate; }

    // Connections open now.
    int connectionCount() const { return _connections; }
    // True while the listener waits for a descriptor to come free.
    bool isPaused() const { return _paused; }

Q_SIGNALS:
    // Accepting stopped because the process ran out of file descriptors.
    void paused();

private:
    void onNewConnection();
    void onAcceptError(QAbstractSocket::SocketError error);
    void onConnectionClosed();
    void pause();
    void resume();
    static qint64 descriptorLimit();

    RequestDispatcher *_dispatcher;
    QTcpServer *_server = nullptr;
    Scheme _scheme = Scheme::Http;
    TestCertificate _certificate;
    QTimer *_retryTimer;
    int _connections = 0;
    bool _paused = false;
};

} // namespace FHX::Emulator
