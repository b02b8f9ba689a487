#pragma once

#include "tessarinesynclib.h"

#include <QtCore/QList>
#include <QtCore/QLoggingCategory>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtNetwork/QAbstractSocket>
#include <QtNetwork/QSslError>

class QWebSocket;

namespace FHX {

class Account;

TESSARINESYNC_EXPORT const QLoggingCategory &lcPushNotifications();

// The client of the server's push service for one account. Keeps one
// WebSocket open to the endpoint the capabilities announce, logs in on it with
// the account's credentials and turns the server's text messages into
// signals. Pings watch the connection; a missed pong or a rejected login
// (up to three in a row) reconnects by itself. A lost connection or a failed
// login is reported to the owner, which retries later.
//
// The credentials travel in the clear inside the WebSocket frames, so they
// are only sent over "wss" to the account's own server (its scheme, host and
// port, or their https form: RedirectRule::isServerOrigin).
//
// Lives on the thread of its account (the GUI thread).
class TESSARINESYNC_EXPORT PushNotifications : public QObject
{
    Q_OBJECT

public:
    explicit PushNotifications(Account *account, QObject *parent = nullptr);
    ~PushNotifications() override;

    // (Re)connects and logs in anew, also when already logged in.
    void setup();

    // Milliseconds before a reconnect after a rejected login; applies to the
    // next reconnect scheduled.
    void setReconnectTimerInterval(uint32_t interval);

    // Milliseconds between a pong (or the login) and the next ping, and
    // between a ping and the judgement of its pong.
    void setPingInterval(int interval);

    bool isReady() const;

Q_SIGNALS:
    void ready();
    void filesChanged(FHX::Account *account);
    void fileIdsChanged(FHX::Account *account, const QList<qint64> &fileIds);
    void activitiesChanged(FHX::Account *account);
    void notificationsChanged(FHX::Account *account);
    void authenticationFailed();
    void connectionLost();

private Q_SLOTS:
    void onWebSocketConnected();
    void onWebSocketDisconnected();
    void onWebSocketTextMessageReceived(const QString &message);
    void onWebSocketError(QAbstractSocket::SocketError error);
    void onWebSocketSslErrors(const QList<QSslError> &errors);
    void onWebSocketPongReceived(quint64 elapsedTime, const QByteArray &payload);
    void onPingTimedOut();

private:
    void openWebSocket();
    void closeWebSocket();
    void reconnectToWebSocket();
    bool tryReconnectToWebSocket();
    void authenticateOnWebSocket();
    // Whether the account's credentials may be sent to `url`.
    bool isAllowedEndpoint(const QUrl &url) const;

    void handleAuthenticated();
    void handleInvalidCredentials();
    void handleNotifyFile();
    void handleNotifyFileId(const QString &message);
    void handleNotifyActivity();
    void handleNotifyNotification();

    void pingWebSocketServer();
    void startPingTimer();
    void startPingTimedOutTimer();

    void emitFilesChanged();
    void emitActivitiesChanged();
    void emitNotificationsChanged();

    Account *_account = nullptr;
    QWebSocket *_webSocket = nullptr;
    uint8_t _failedAuthenticationAttemptsCount = 0;
    QTimer *_reconnectTimer = nullptr;
    uint32_t _reconnectTimerInterval = 20 * 1000;
    bool _isReady = false;

    QTimer _pingTimer;
    QTimer _pingTimedOutTimer;
    bool _pongReceivedFromWebSocketServer = false;

    // The account's URL as last seen. When the account destroys this object
    // it has already lost its own members, so the last log line uses this copy.
    QUrl _lastAccountUrl;
};

} // namespace FHX
