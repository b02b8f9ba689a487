#pragma once

#include "accounts/accountapp.h"
#include "accounts/connectionclock.h"
#include "accounts/connectionvalidator.h"
#include "accounts/termsofservicechecker.h"

#include "account/accountfwd.h"

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QExplicitlySharedDataPointer>
#include <QtCore/QJsonDocument>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSharedData>
#include <QtCore/QStringList>
#include <QtCore/QTimer>

#include <memory>

// The generated meta-object code of the account property needs the whole class.
Q_MOC_INCLUDE("account/account.h")

class QSettings;

namespace FHX {

class AbstractCredentials;
class RemoteWipe;

// The reference count lives in the state itself, so every holder of a pointer
// keeps the same object alive, and the last one deletes it.
using AccountStatePtr = QExplicitlySharedDataPointer<AccountState>;

// The live connection state of one account: decides when the server is
// checked, runs one connection check at a time and turns its result into one
// of ten states, asks for credentials when they are missing or rejected, holds
// back reconnection after an outage, and keeps the server's navigation apps.
// Syncing runs only for a Connected account.
//
// When the server rejects the credentials the state goes to SignedOut and
// waits for the remote-wipe check, which the account's app password decides:
// without a wipe, the check calls handleInvalidCredentials() and the user is
// asked for new credentials. Nothing stored is deleted on a rejection alone.
class AccountState : public QObject, public QSharedData
{
    Q_OBJECT
    Q_PROPERTY(FHX::AccountPtr account READ account WRITE setAccount)
    Q_PROPERTY(int state READ state)

public:
    enum State {
        SignedOut = 0,
        Disconnected = 1,
        Connected = 2,
        ServiceUnavailable = 3,
        RedirectDetected = 4,
        MaintenanceMode = 5,
        NetworkError = 6,
        ConfigurationError = 7,
        AskingCredentials = 8,
        NeedToSignTermsOfService = 9,
    };
    Q_ENUM(State)

    // The period of both check timers, and the unit of the back-off.
    static constexpr int checkIntervalMsec = 62000;
    static constexpr int maxRetryIntervalMsec = 8 * checkIntervalMsec;

    explicit AccountState(const AccountPtr &account);
    ~AccountState() override;

    // --- queries ---
    AccountPtr account() const;
    void setAccount(const AccountPtr &account);
    State state() const;
    bool isSignedOut() const;
    bool isConnected() const;
    bool needsToSignTermsOfService() const;
    ConnectionValidator::Status connectionStatus() const;
    ConnectionValidator::Status lastConnectionStatus() const;
    QStringList connectionErrors() const;
    int retryCount() const;
    QList<AccountApp *> appList() const;
    AccountApp *findApp(const QString &appId) const;
    QByteArray navigationAppsEtagResponseHeader() const;
    QByteArray notificationsEtagResponseHeader() const;
    bool isDesktopNotificationsAllowed() const;
    // Owned by the caller: the settings file on the group of this account.
    std::unique_ptr<QSettings> settings() const;
    static QString stateString(State state);
    // True from a rejection of the credentials until the remote-wipe check
    // has decided.
    bool isWaitingForRemoteWipeCheck() const;

    // --- commands ---
    void signIn();
    void signOut();
    // A signed-out state forgets the certificates the user rejected and signs
    // in again.
    void trySignIn();
    void freshConnectionAttempt();
    // Asks the user for new credentials. The remote-wipe check calls it when
    // the server wants no wipe after a rejection.
    void handleInvalidCredentials();
    void fetchNavigationApps();
    void setNavigationAppsEtagResponseHeader(const QByteArray &value);
    void setNotificationsEtagResponseHeader(const QByteArray &value);
    void tagLastSuccessfulETagRequest(const QDateTime &tp);
    void setDesktopNotificationsAllowed(bool isAllowed);
    void resetRetryCount();
    void increaseRetryCount();

    // The clock of the back-off, the reconnection delay and the ETag
    // freshness; the machine's unless a test sets another.
    std::shared_ptr<ConnectionClock> clock() const;
    void setClock(std::shared_ptr<ConnectionClock> clock);
    // The delay before a Connected result is accepted after an outage,
    // redirect or maintenance: fixed for the object's life.
    int reconnectionDelayMsec() const;

public Q_SLOTS:
    virtual void checkConnectivity();
    // A connection check unless the last one is more recent than the
    // back-off allows; the program asks for one when the network returns.
    void slotCheckConnection();

protected Q_SLOTS:
    virtual void setState(FHX::AccountState::State state);
    void slotConnectionValidatorResult(FHX::ConnectionValidator::Status status, const QStringList &errors);
    void slotHandleRemoteWipeCheck();
    void slotCredentialsFetched(FHX::AbstractCredentials *creds);
    void slotCredentialsAsked(FHX::AbstractCredentials *creds);
    void slotNavigationAppsFetched(const QJsonDocument &reply, int statusCode);
    void slotEtagResponseHeaderReceived(const QByteArray &value, int statusCode);
    void slotOcsError(int statusCode, const QString &message);

Q_SIGNALS:
    void stateChanged(FHX::AccountState::State state);
    void isConnectedChanged();
    void hasFetchedNavigationApps();
    void statusChanged();
    void desktopNotificationsAllowedChanged();
    void termsOfServiceChanged(FHX::AccountPtr account, FHX::AccountState::State state);

private Q_SLOTS:
    void slotCheckServerAvailibility();
    void slotPushNotificationsReady();
    void slotServerUserStatusChanged();
    void slotAppPasswordRetrieved(const QString &appPassword);

private:
    void failedAttempt();
    void connectAccount();
    qint64 elapsedSince(qint64 start) const;

    AccountPtr _account;
    State _state = Disconnected;
    ConnectionValidator::Status _connectionStatus = ConnectionValidator::Undefined;
    ConnectionValidator::Status _lastConnectionStatus = ConnectionValidator::Undefined;
    QStringList _connectionErrors;
    bool _waitingForNewCredentials = false;
    bool _waitingForRemoteWipeCheck = false;
    QDateTime _timeOfLastETagCheck;
    QPointer<ConnectionValidator> _connectionValidator;
    TermsOfServiceChecker _termsOfServiceChecker;
    QByteArray _notificationsEtagResponseHeader;
    QByteArray _navigationAppsEtagResponseHeader;
    // Steady milliseconds when the reconnection delay started; -1 when not
    // running.
    qint64 _reconnectionStart = -1;
    int _reconnectionDelayMsec;
    // Asks the server about a wipe when the credentials are rejected. It
    // outlives the state until a wipe it carried out has been confirmed.
    QPointer<RemoteWipe> _remoteWipe;
    QList<AccountApp *> _apps;
    bool _isDesktopNotificationsAllowed = true;
    int _retryCount = 0;
    QTimer _checkConnectionTimer;
    // Steady milliseconds of the last result that set or reset the retry
    // count; -1 when not running.
    qint64 _lastCheckConnection = -1;
    QTimer _checkServerAvailibilityTimer;
    std::shared_ptr<ConnectionClock> _clock;
};

} // namespace FHX

Q_DECLARE_METATYPE(FHX::AccountState *)
