#pragma once

#include "accounts/accountstate.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QTimer>

#include <chrono>

namespace FHX {

class JsonApiJob;

// Keeps an incoming call's window ringing only while it makes sense: it asks
// the account's server for the participants of the call's conversation every
// few seconds and says stopNotifying() once the call was abandoned (no
// participants left), the user joined it elsewhere (their own id is among the
// participants), or the ringing has gone on for a minute. The call window
// holds one as a QML element.
//
// The conversation token lets anyone who holds it into a public
// conversation: the log shows a keyed fingerprint of it, never the token.
class CallStateChecker : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString token READ token WRITE setToken NOTIFY tokenChanged)
    Q_PROPERTY(FHX::AccountState *accountState READ accountState WRITE setAccountState NOTIFY accountStateChanged)
    Q_PROPERTY(bool checking READ checking WRITE setChecking NOTIFY checkingChanged)

public:
    // How often the server is asked, and how long a call rings at most.
    struct Timing
    {
        std::chrono::milliseconds statusCheckInterval{5000};
        std::chrono::milliseconds notificationTimeout{60000};
    };

    explicit CallStateChecker(QObject *parent = nullptr);

    // The delays of the checkers made from now on; tests shorten them so
    // that nothing waits for real minutes.
    static void setDefaultTiming(const Timing &timing);
    static Timing defaultTiming();

    QString token() const { return _token; }
    AccountState *accountState() const { return _accountState.data(); }
    bool checking() const { return _checking; }

    // The request path of the call's participants on servers of that
    // version (major * 65536 + minor * 256 + patch); empty for a token that
    // is not one path segment.
    static QString callStatePath(const QString &token, int serverVersion);

Q_SIGNALS:
    void tokenChanged();
    void accountStateChanged();
    void checkingChanged();
    void stopNotifying();

public Q_SLOTS:
    // Each write, changed or not, starts the checking afresh.
    void setToken(const QString &token);
    void setAccountState(FHX::AccountState *accountState);
    void setChecking(bool checking);

private Q_SLOTS:
    void slotStatusCheckTimerElapsed();
    void slotNotificationTimerElapsed();
    void slotCallStateReceived(const QJsonDocument &json, int statusCode);
    void reset();

private:
    void startCallStateCheck();
    // Servers from version 22 on name participants by "actorId" on the
    // fourth API version; older ones by "userId" on the first.
    bool isServerVersion22OrLater() const;
    // What the log shows for the token.
    QString loggableToken() const;

    QPointer<AccountState> _accountState;
    QString _token;
    QTimer _statusCheckTimer;
    QTimer _notificationTimer;
    QPointer<JsonApiJob> _callStateJob;
    bool _checking = false;
};

} // namespace FHX
