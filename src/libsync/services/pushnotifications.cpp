/*
 * Keeps one WebSocket going through connecting, logging in, listening and being watched. setup()
 * closes whatever is open and opens the announced endpoint; once connected, the socket sends user
 * and password, and the server's "authenticated" reply marks the object ready and starts the ping
 * cycle. From then on, text messages become signals carrying the account. A rejected login is
 * retried through a timer and a missed pong goes back through setup(), while socket and TLS errors
 * close the socket and are reported to the owner. closeWebSocket() is the common reset: it stops
 * the timers and clears the ready flag.
 */
#include "services/pushnotifications.h"

#include "account/account.h"
#include "account/redirectrule.h"
#include "core/abstractcredentials.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtWebSockets/QWebSocket>

namespace FHX {

Q_LOGGING_CATEGORY(lcPushNotifications, "stratovel.sync.pushnotifications", QtInfoMsg)

namespace {

    constexpr int defaultPingInterval = 30 * 1000;
    constexpr uint8_t maxAllowedFailedAuthenticationAttempts = 3;

    // The trailing space belongs to the prefix: it keeps a bare "notify_file" from matching and
    // leaves only the JSON list once the prefix is cut off.
    const QLatin1String notifyFileIdPrefix("notify_file_id ");

} // namespace

// Only wires things up; nothing connects before setup(), which needs a non-null account.
PushNotifications::PushNotifications(Account *account, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _webSocket(new QWebSocket(QString(), QWebSocketProtocol::Version13, this))
    , _lastAccountUrl(account ? account->url() : QUrl())
{
    // The error and sslErrors connections are dropped by closeWebSocket() and restored by
    // openWebSocket(); the other three stay for the life of the object.
    connect(_webSocket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, &PushNotifications::onWebSocketError);
    connect(_webSocket, &QWebSocket::sslErrors, this, &PushNotifications::onWebSocketSslErrors);
    connect(_webSocket, &QWebSocket::connected, this, &PushNotifications::onWebSocketConnected);
    connect(_webSocket, &QWebSocket::disconnected, this, &PushNotifications::onWebSocketDisconnected);
    connect(_webSocket, &QWebSocket::pong, this, &PushNotifications::onWebSocketPongReceived);

    // Single shot, because each pong arms the next ping, so pings don't pile up while an answer is
    // pending.
    _pingTimer.setSingleShot(true);
    _pingTimer.setInterval(defaultPingInterval);
    connect(&_pingTimer, &QTimer::timeout, this, &PushNotifications::pingWebSocketServer);

    // With the default of 30 s for both timers, a dead connection is noticed about 60 s after the
    // last pong: 30 s until the ping, 30 s waiting for its answer.
    _pingTimedOutTimer.setSingleShot(true);
    _pingTimedOutTimer.setInterval(defaultPingInterval);
    connect(&_pingTimedOutTimer, &QTimer::timeout, this, &PushNotifications::onPingTimedOut);
}

PushNotifications::~PushNotifications()
{
    // The owning account may be half destroyed already: nothing here may read
    // it, and nothing the socket reports while closing may reach a slot.
    qCInfo(lcPushNotifications) << "Close websocket for account" << _lastAccountUrl;
    _pingTimer.stop();
    _pingTimedOutTimer.stop();
    _isReady = false;
    if (_reconnectTimer) {
        _reconnectTimer->stop();
    }
    // Must come before close(): closing can raise disconnected, and onWebSocketDisconnected()
    // reads _account.
    _webSocket->disconnect(this);
    _webSocket->close(QWebSocketProtocol::CloseCodeNormal, QString());
}

void PushNotifications::setup()
{
    qCInfo(lcPushNotifications) << "Setup push notifications";
    // A deliberate setup gets a full set of login attempts. The reconnect timer calls
    // reconnectToWebSocket() directly instead, so the count carries on across its retries.
    _failedAuthenticationAttemptsCount = 0;
    reconnectToWebSocket();
}

void PushNotifications::reconnectToWebSocket()
{
    closeWebSocket();
    openWebSocket();
}

void PushNotifications::closeWebSocket()
{
    // Refreshed while the account is still whole, so that the destructor has a URL to log.
    _lastAccountUrl = _account->url();
    qCInfo(lcPushNotifications) << "Close websocket for account" << _lastAccountUrl;

    // A ping timeout left running would call setup() again on a connection that was closed on
    // purpose.
    _pingTimer.stop();
    _pingTimedOutTimer.stop();
    _isReady = false;

    // Null until the first rejected login creates it. Stopping it keeps an old retry from tearing
    // down a newer connection.
    if (_reconnectTimer) {
        _reconnectTimer->stop();
    }

    // Whatever closing raises is not a failure of the connection.
    disconnect(_webSocket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, &PushNotifications::onWebSocketError);
    disconnect(_webSocket, &QWebSocket::sslErrors, this, &PushNotifications::onWebSocketSslErrors);

    _webSocket->close(QWebSocketProtocol::CloseCodeNormal, QString());
}

// The cheap checks run first, so the origin comparison only sees a valid wss URL with a host. An
// empty URL already fails at isValid(), and plain "ws" is refused even on the account's own host.
bool PushNotifications::isAllowedEndpoint(const QUrl &url) const
{
    // Another port of the account's host can be another party's service.
    return url.isValid() && url.scheme() == QLatin1String("wss") && !url.host().isEmpty()
        && RedirectRule::isServerOrigin(_account->url(), url);
}

void PushNotifications::openWebSocket()
{
    const QUrl accountUrl = _account->url();
    const QUrl webSocketUrl = _account->capabilities().pushNotificationsWebSocketUrl();

    qCInfo(lcPushNotifications) << "Open connection to websocket on" << webSocketUrl << "for account" << _account->displayName() << accountUrl;

    // The login frames carry the password itself. An endpoint that is not
    // encrypted, or that is not the account's server, never gets them.
    if (!isAllowedEndpoint(webSocketUrl)) {
        qCWarning(lcPushNotifications) << "Refusing to open websocket on" << webSocketUrl << "for account" << _account->displayName() << accountUrl
                                       << "- credentials are only sent over wss to the account's own server";
        // Emitted synchronously, so a caller of setup() can receive it before setup() returns.
        Q_EMIT connectionLost();
        return;
    }

    // Takes back what closeWebSocket() disconnected. Qt::UniqueConnection keeps a second
    // connection out, which would handle one error twice.
    connect(_webSocket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, &PushNotifications::onWebSocketError, Qt::UniqueConnection);
    connect(_webSocket, &QWebSocket::sslErrors, this, &PushNotifications::onWebSocketSslErrors, Qt::UniqueConnection);
    // Returns before the connection stands; the outcome arrives in onWebSocketConnected() or one
    // of the error slots.
    _webSocket->open(webSocketUrl);
}

void PushNotifications::onWebSocketConnected()
{
    qCInfo(lcPushNotifications) << "Connected to websocket for account" << _account->url();

    // closeWebSocket() leaves this connection in place, so without Qt::UniqueConnection each
    // reconnect would add one more and a single message would be handled several times.
    connect(_webSocket, &QWebSocket::textMessageReceived, this, &PushNotifications::onWebSocketTextMessageReceived, Qt::UniqueConnection);

    authenticateOnWebSocket();
}

void PushNotifications::authenticateOnWebSocket()
{
    const AbstractCredentials *credentials = _account->credentials();
    if (!credentials) {
        // Nothing to log in with; the account retries once it has credentials.
        qCWarning(lcPushNotifications) << "No credentials to authenticate on websocket for account" << _account->url();
        // Closed before the signal goes out, so that a listener calling setup() from its slot
        // doesn't have its new connection closed again here.
        closeWebSocket();
        Q_EMIT authenticationFailed();
        return;
    }

    // Two separate frames, user first and password second. The answer comes back as a text
    // message, "authenticated" or "err: Invalid credentials".
    _webSocket->sendTextMessage(credentials->user());
    _webSocket->sendTextMessage(credentials->password());
}

// Also runs after closeWebSocket(), so it doesn't report a loss. After a login, a drop that raises
// no error shows up through the ping cycle: the next ping gets no pong and onPingTimedOut()
// reconnects.
void PushNotifications::onWebSocketDisconnected()
{
    qCInfo(lcPushNotifications) << "Disconnected from websocket for account" << _account->url();
}

void PushNotifications::onWebSocketTextMessageReceived(const QString &message)
{
    qCInfo(lcPushNotifications) << "Received push notification:" << message;

    // Only this message carries data and is matched by prefix; the others must match in full, and
    // an unknown text is ignored.
    if (message.startsWith(notifyFileIdPrefix)) {
        handleNotifyFileId(message);
    } else if (message == QLatin1String("notify_file")) {
        handleNotifyFile();
    } else if (message == QLatin1String("notify_activity")) {
        handleNotifyActivity();
    } else if (message == QLatin1String("notify_notification")) {
        handleNotifyNotification();
    } else if (message == QLatin1String("authenticated")) {
        handleAuthenticated();
    } else if (message == QLatin1String("err: Invalid credentials")) {
        handleInvalidCredentials();
    }
}

void PushNotifications::onWebSocketError(QAbstractSocket::SocketError error)
{
    // Raised while the socket is still busy with an earlier request; it says
    // nothing about the connection.
    if (error == QAbstractSocket::UnfinishedSocketOperationError) {
        return;
    }

    qCWarning(lcPushNotifications) << "Websocket error on with account" << _account->displayName() << _account->url() << error;
    // This also disconnects the error slot, so further errors raised by closing don't lead to a
    // second connectionLost().
    closeWebSocket();
    Q_EMIT connectionLost();
}

// The errors are not ignored on the socket, so the handshake fails and the login frames, which
// wait for the connected signal, are not sent.
void PushNotifications::onWebSocketSslErrors(const QList<QSslError> &errors)
{
    qCWarning(lcPushNotifications) << "Websocket ssl errors on with account" << _account->displayName() << _account->url() << errors;
    closeWebSocket();
    Q_EMIT authenticationFailed();
}

void PushNotifications::onWebSocketPongReceived(quint64 elapsedTime, const QByteArray &payload)
{
    Q_UNUSED(elapsedTime)
    Q_UNUSED(payload)
    qCDebug(lcPushNotifications) << "Pong received in time";
    _pongReceivedFromWebSocketServer = true;
    startPingTimer();
}

void PushNotifications::onPingTimedOut()
{
    // A pong normally stops this timer through startPingTimer(); the flag settles the case where
    // the timeout is delivered all the same.
    if (_pongReceivedFromWebSocketServer) {
        qCDebug(lcPushNotifications) << "Websocket respond with a pong in time.";
        return;
    }

    qCInfo(lcPushNotifications) << "Websocket did not respond with a pong in time. Try to reconnect.";
    setup();
}

void PushNotifications::handleAuthenticated()
{
    qCInfo(lcPushNotifications) << "Authenticated successful on websocket";
    _failedAuthenticationAttemptsCount = 0;

    qCDebug(lcPushNotifications) << "Requesting opt-in to 'notify_file_id' notifications";
    _webSocket->sendTextMessage(QStringLiteral("listen notify_file_id"));

    // Set before ready() is emitted, so a listener that asks isReady() in its slot gets true.
    _isReady = true;
    startPingTimer();

    Q_EMIT ready();

    // Whatever changed while there was no connection is unknown: every
    // listener refreshes once.
    emitFilesChanged();
    emitNotificationsChanged();
    emitActivitiesChanged();
}

void PushNotifications::handleInvalidCredentials()
{
    qCInfo(lcPushNotifications) << "Invalid credentials submitted to websocket";
    // While a retry is pending the socket is left alone; reconnectToWebSocket() closes it when the
    // timer fires. The owner hears of the failure only after the last attempt.
    if (!tryReconnectToWebSocket()) {
        closeWebSocket();
        Q_EMIT authenticationFailed();
    }
}

// Returns whether another attempt was scheduled. With the default 20 s interval, the first and
// second rejections raise the count to 1 and 2 and each schedule a retry; the third reaches the
// limit of 3 and returns false.
bool PushNotifications::tryReconnectToWebSocket()
{
    ++_failedAuthenticationAttemptsCount;
    if (_failedAuthenticationAttemptsCount >= maxAllowedFailedAuthenticationAttempts) {
        qCInfo(lcPushNotifications) << "Max authentication attempts reached";
        return false;
    }

    // Created and connected once, then reused; connecting on each call would make one timeout
    // reconnect several times.
    if (!_reconnectTimer) {
        _reconnectTimer = new QTimer(this);
        connect(_reconnectTimer, &QTimer::timeout, this, &PushNotifications::reconnectToWebSocket);
    }

    _reconnectTimer->setInterval(static_cast<int>(_reconnectTimerInterval));
    _reconnectTimer->setSingleShot(true);
    _reconnectTimer->start();

    return true;
}

void PushNotifications::handleNotifyFile()
{
    qCInfo(lcPushNotifications) << "Files push notification arrived";
    emitFilesChanged();
}

void PushNotifications::handleNotifyFileId(const QString &message)
{
    qCDebug(lcPushNotifications) << "File-ID push notification arrived";

    // For example, "notify_file_id [12,15]" leaves "[12,15]", which becomes the ids 12 and 15.
    const QString fileIdsJson = message.mid(notifyFileIdPrefix.size());
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(fileIdsJson.toUtf8(), &parseError);

    if (parseError.error != QJsonParseError::NoError) {
        qCWarning(lcPushNotifications).nospace() << "could not parse received list of file IDs error=" << parseError.error
                                                 << " errorString=" << parseError.errorString() << " fileIdsJson=" << fileIdsJson;
        return;
    }

    QList<qint64> fileIds;
    // Valid JSON that is not an array yields an empty array here and ends at the empty check
    // below. Entries that are not numbers are skipped, so [7,"8"] gives only 7.
    const QJsonArray array = document.array();
    for (const QJsonValue &value : array) {
        if (value.isDouble()) {
            // A fraction or a number beyond 64 bits reads as 0.
            fileIds.append(value.toInteger());
        }
    }

    if (fileIds.isEmpty()) {
        qCDebug(lcPushNotifications) << "Cancelling file IDs changed signal emission due to empty list of file IDs.";
        return;
    }

    qCDebug(lcPushNotifications) << "Emitting signal of changed file IDs.";
    Q_EMIT fileIdsChanged(_account, fileIds);
}

void PushNotifications::handleNotifyActivity()
{
    qCInfo(lcPushNotifications) << "Push activity arrived";
    emitActivitiesChanged();
}

void PushNotifications::handleNotifyNotification()
{
    qCInfo(lcPushNotifications) << "Push notification arrived";
    emitNotificationsChanged();
}

void PushNotifications::pingWebSocketServer()
{
    qCDebug(lcPushNotifications) << "Ping websocket server";
    // Cleared before the ping, so that the pong of an earlier round can't pass for the answer to
    // this one.
    _pongReceivedFromWebSocketServer = false;
    _webSocket->ping({});
    startPingTimedOutTimer();
}

void PushNotifications::startPingTimer()
{
    // The answer is in, so its judgement is called off before the next ping is scheduled.
    _pingTimedOutTimer.stop();
    _pingTimer.start();
}

void PushNotifications::startPingTimedOutTimer()
{
    _pingTimedOutTimer.start();
}

void PushNotifications::setReconnectTimerInterval(uint32_t interval)
{
    // The value ends up in a QTimer, which takes an int, so it must not exceed 2147483647.
    _reconnectTimerInterval = interval;
}

// Both waits change together. QTimer restarts a wait already running with the new length.
void PushNotifications::setPingInterval(int interval)
{
    _pingTimer.setInterval(interval);
    _pingTimedOutTimer.setInterval(interval);
}

bool PushNotifications::isReady() const
{
    // True from the server's "authenticated" until the next closeWebSocket().
    return _isReady;
}

void PushNotifications::emitFilesChanged()
{
    Q_EMIT filesChanged(_account);
}

void PushNotifications::emitActivitiesChanged()
{
    Q_EMIT activitiesChanged(_account);
}

void PushNotifications::emitNotificationsChanged()
{
    Q_EMIT notificationsChanged(_account);
}

} // namespace FHX
