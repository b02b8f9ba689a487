#pragma once

#include "connectionrelay.h"
#include "testcertificate.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QUrl>

class QWebSocket;
class QWebSocketServer;

namespace FHX::Emulator {

class ServerState;

// The push service: a WebSocket endpoint on loopback speaking the server's
// text protocol. A client sends its user name and password as the first two
// frames and is answered "authenticated" or "err: Invalid credentials"; after
// "listen notify_file_id" it gets "notify_file_id [ids]" instead of "notify_file".
// Changes of a user's files are announced by themselves (once per turn of the
// event loop); tests may also send any message.
//
// It listens on a port of its own, and is also reached on the path
// ServerState::pushPath of the server's listeners, as the push service of a
// real installation is behind its web server: they hand such a connection
// to serverOriginRelay(), and TLS is theirs there.
class PushServer : public QObject
{
    Q_OBJECT

public:
    explicit PushServer(ServerState *state, QObject *parent = nullptr);
    ~PushServer() override;

    // wss when a certificate is given, else ws.
    bool listen(const TestCertificate &certificate = TestCertificate(), quint16 port = 0);
    // The address on its own port.
    QUrl url() const;
    // Where the server's listeners hand the connections to pushPath.
    ConnectionRelay *serverOriginRelay() { return &_serverOriginRelay; }

    void notifyFile(const QString &userId);
    // Clients that asked for ids get them; the others get "notify_file".
    void notifyFileIds(const QString &userId, const QList<qint64> &fileIds);
    void notifyActivity(const QString &userId);
    void notifyNotification(const QString &userId);
    // Any text frame, to every logged-in connection of the user.
    void sendText(const QString &userId, const QString &text);

    int authenticatedConnections(const QString &userId) const;
    // Every connection open now, logged in or not.
    int openConnections() const { return int(_clients.size()); }
    // The close code of every connection that ended, in order; a connection
    // that ended without a close frame counts as 1006 (abnormal closure).
    QList<int> closeCodes() const { return _closeCodes; }

    // Network faults under the WebSocket: the connections open now go silent
    // (no frame, ping or pong gets through any more) or are reset.
    void stallConnections()
    {
        _relay.stallConnections();
        _serverOriginRelay.stallConnections();
    }
    void dropConnections()
    {
        _relay.dropConnections();
        _serverOriginRelay.dropConnections();
    }
    // Every text frame clients sent, passwords replaced by "<password>".
    QStringList receivedMessages() const { return _received; }
    void setAutomaticNotifications(bool on) { _automatic = on; }

Q_SIGNALS:
    void clientAuthenticated(const QString &userId);
    void messageReceived(const QString &text);

private:
    struct Client
    {
        QString user;
        bool userReceived = false;
        bool authenticated = false;
        bool wantsFileIds = false;
    };

    void onNewConnection(QWebSocketServer *server);
    void onTextMessage(QWebSocket *socket, const QString &text);
    void onFilesChanged(const QString &userId, qint64 fileId);
    void flushChanges();

    ServerState *_state;
    QWebSocketServer *_server = nullptr;
    // Clients connect through the relay, so that tests can fault the path.
    ConnectionRelay _relay;
    // Plain, behind the listeners that took the connection (and its TLS).
    QWebSocketServer *_serverOriginSocketServer = nullptr;
    ConnectionRelay _serverOriginRelay;
    QList<int> _closeCodes;
    QSet<QWebSocket *> _closing;
    QHash<QWebSocket *, Client> _clients;
    QStringList _received;
    bool _automatic = true;
    QHash<QString, QList<qint64>> _pendingChanges;
};

} // namespace FHX::Emulator
