/*
 * Runs the WebSocket side of the push notifications. Two socket servers on loopback, each reached
 * through a relay of its own, share one table of clients. A client's first two text frames log it
 * in; after that it gets messages sent through direct calls or ServerState's signals. File changes
 * are gathered per user and sent by a zero-length timer. url() has an address to give only after
 * listen().
 */
#include "pushserver.h"

#include "serverstate.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QTimer>
#include <QtNetwork/QSslConfiguration>
#include <QtWebSockets/QWebSocket>
#include <QtWebSockets/QWebSocketServer>

namespace FHX::Emulator {

PushServer::PushServer(ServerState *state, QObject *parent)
    : QObject(parent)
    , _state(state)
{
    connect(_state, &ServerState::filesChanged, this, &PushServer::onFilesChanged);
    connect(_state, &ServerState::pushRequested, this, &PushServer::sendText);
}

PushServer::~PushServer() = default;

bool PushServer::listen(const TestCertificate &certificate, quint16 port)
{
    const bool secure = !certificate.isNull();
    _server = new QWebSocketServer(QStringLiteral("push"),
        secure ? QWebSocketServer::SecureMode : QWebSocketServer::NonSecureMode, this);
    if (secure) {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(certificate.certificate);
        configuration.setPrivateKey(certificate.key);
        // The server asks connecting clients for no certificate of their own.
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        _server->setSslConfiguration(configuration);
    }
    connect(_server, &QWebSocketServer::newConnection, this, [this] { onNewConnection(_server); });
    _serverOriginSocketServer = new QWebSocketServer(QStringLiteral("push"), QWebSocketServer::NonSecureMode, this);
    connect(_serverOriginSocketServer, &QWebSocketServer::newConnection, this, [this] { onNewConnection(_serverOriginSocketServer); });
    // The order matters: a relay needs the port its socket server got from listen(), which picks a
    // free one. Only the first relay takes the caller's port. The chain stops at the first
    // failure, so on false the earlier ones may already be listening.
    return _server->listen(QHostAddress::LocalHost) && _relay.listen(_server->serverPort(), port)
        && _serverOriginSocketServer->listen(QHostAddress::LocalHost) && _serverOriginRelay.listen(_serverOriginSocketServer->serverPort());
}

QUrl PushServer::url() const
{
    if (!_server || !_server->isListening()) {
        return {};
    }
    QUrl url;
    url.setScheme(_server->secureMode() == QWebSocketServer::SecureMode ? QStringLiteral("wss") : QStringLiteral("ws"));
    url.setHost(QStringLiteral("127.0.0.1"));
    // The relay's port, not the socket server's, so that stalled and dropped connections can be
    // simulated for clients using this address.
    url.setPort(_relay.port());
    url.setPath(QLatin1String(ServerState::pushPath));
    return url;
}

void PushServer::onNewConnection(QWebSocketServer *server)
{
    while (QWebSocket *socket = server->nextPendingConnection()) {
        // Ownership passes from the socket server to this object, until the disconnected handler
        // below schedules the deletion.
        socket->setParent(this);
        _clients.insert(socket, Client());
        connect(socket, &QWebSocket::textMessageReceived, this,
            [this, socket](const QString &text) { onTextMessage(socket, text); });
        // The socket reports 1000 also when the connection broke off without a
        // close frame; only a closing handshake comes with aboutToClose.
        connect(socket, &QWebSocket::aboutToClose, this, [this, socket] { _closing.insert(socket); });
        connect(socket, &QWebSocket::disconnected, this, [this, socket] {
            // remove() both tells whether a closing handshake was seen and clears the mark. With
            // the mark the socket's own code counts, without it 1006 is noted.
            _closeCodes.append(_closing.remove(socket) ? int(socket->closeCode()) : int(QWebSocketProtocol::CloseCodeAbnormalDisconnection));
            _clients.remove(socket);
            // Deleted later, because the socket is still emitting the signal that runs this
            // lambda.
            socket->deleteLater();
        });
    }
}

// Reads a frame by how far the connection has got: user name, password, then commands. After a
// wrong password the next frame is a user name again, so "ann", "wrong", "ann", "right" logs in
// with the fourth frame.
void PushServer::onTextMessage(QWebSocket *socket, const QString &text)
{
    auto it = _clients.find(socket);
    if (it == _clients.end()) {
        return;
    }
    Client &client = *it;
    if (!client.userReceived) {
        client.user = text;
        client.userReceived = true;
        _received.append(text);
        Q_EMIT messageReceived(text);
        return;
    }
    if (!client.authenticated) {
        // Only the placeholder is recorded and signalled; the text itself goes to checkPassword()
        // alone.
        _received.append(QStringLiteral("<password>"));
        Q_EMIT messageReceived(QStringLiteral("<password>"));
        ServerUser *user = _state->user(client.user);
        if (user && user->checkPassword(text.toUtf8(), nullptr)) {
            client.authenticated = true;
            socket->sendTextMessage(QStringLiteral("authenticated"));
            Q_EMIT clientAuthenticated(client.user);
        } else {
            // The next pair of frames is a new attempt.
            client.userReceived = false;
            socket->sendTextMessage(QStringLiteral("err: Invalid credentials"));
        }
        return;
    }
    _received.append(text);
    Q_EMIT messageReceived(text);
    // Needs an exact match and gets no reply; other commands are merely recorded.
    if (text == QLatin1String("listen notify_file_id")) {
        client.wantsFileIds = true;
    }
}

void PushServer::sendText(const QString &userId, const QString &text)
{
    for (auto it = _clients.begin(); it != _clients.end(); ++it) {
        if (it->authenticated && it->user == userId) {
            it.key()->sendTextMessage(text);
        }
    }
}

void PushServer::notifyFile(const QString &userId)
{
    sendText(userId, QStringLiteral("notify_file"));
}

void PushServer::notifyFileIds(const QString &userId, const QList<qint64> &fileIds)
{
    QJsonArray ids;
    for (const qint64 id : fileIds) {
        ids.append(id);
    }
    // The ids 7 and 12 give "notify_file_id [7,12]". The text is built once and shared by the
    // connections that want ids.
    const QString withIds = QStringLiteral("notify_file_id ")
        + QString::fromUtf8(QJsonDocument(ids).toJson(QJsonDocument::Compact));
    for (auto it = _clients.begin(); it != _clients.end(); ++it) {
        if (it->authenticated && it->user == userId) {
            it.key()->sendTextMessage(it->wantsFileIds ? withIds : QStringLiteral("notify_file"));
        }
    }
}

void PushServer::notifyActivity(const QString &userId)
{
    sendText(userId, QStringLiteral("notify_activity"));
}

void PushServer::notifyNotification(const QString &userId)
{
    sendText(userId, QStringLiteral("notify_notification"));
}

int PushServer::authenticatedConnections(const QString &userId) const
{
    int count = 0;
    for (const Client &client : _clients) {
        count += client.authenticated && client.user == userId ? 1 : 0;
    }
    return count;
}

void PushServer::onFilesChanged(const QString &userId, qint64 fileId)
{
    // Switching this off ignores later changes; those already gathered are still sent by the
    // pending flush.
    if (!_automatic) {
        return;
    }
    // An empty map means that no flush is scheduled, so the first change starts the timer and
    // later ones join it.
    if (_pendingChanges.isEmpty()) {
        QTimer::singleShot(0, this, &PushServer::flushChanges);
    }
    QList<qint64> &ids = _pendingChanges[userId];
    // A file changed twice before the flush is announced once.
    if (!ids.contains(fileId)) {
        ids.append(fileId);
    }
}

void PushServer::flushChanges()
{
    // The map is emptied before anything is sent, so a change arriving meanwhile finds it empty
    // and schedules a flush of its own.
    const auto changes = std::exchange(_pendingChanges, {});
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        notifyFileIds(it.key(), it.value());
    }
}

} // namespace FHX::Emulator
