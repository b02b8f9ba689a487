#pragma once

#include "accounts/termsofservicechecker.h"

#include "account/accountfwd.h"

#include <QtCore/QExplicitlySharedDataPointer>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtNetwork/QNetworkProxy>

class QNetworkReply;

namespace FHX {

class AccountState;
class UserInfo;
using AccountStatePtr = QExplicitlySharedDataPointer<AccountState>;

// One connection check of one account: the server's cost-free URL and status,
// an authenticated PROPFIND, the capabilities, the terms of service, the user
// and the end-to-end encryption set-up. It reports one status with the error
// texts it collected, and deletes itself afterwards. It never changes the
// account state; what it learns about the server goes into the account.
class ConnectionValidator : public QObject
{
    Q_OBJECT

public:
    enum Status {
        Undefined = 0,
        Connected = 1,
        NotConfigured = 2,
        ServerVersionMismatch = 3,
        CredentialsNotReady = 4,
        CredentialsWrong = 5,
        SslError = 6,
        StatusNotFound = 7,
        StatusRedirect = 8,
        ServiceUnavailable = 9,
        MaintenanceMode = 10,
        Timeout = 11,
        NeedToSignTermsOfService = 12,
    };
    Q_ENUM(Status)

    static constexpr qint64 defaultTimeoutMsec = 57000;

    explicit ConnectionValidator(AccountStatePtr accountState, const QStringList &previousErrors = QStringList(), QObject *parent = nullptr);
    ~ConnectionValidator() override;

    // The time-out of every request of the check.
    void setTimeout(qint64 msec);

public Q_SLOTS:
    void checkServerAndAuth();
    void systemProxyLookupDone(const QNetworkProxy &proxy);
    // The authenticated PROPFIND alone, as a ping.
    void checkAuthentication();

Q_SIGNALS:
    void connectionResult(FHX::ConnectionValidator::Status status, const QStringList &errors);

protected Q_SLOTS:
    void slotCheckRedirectCostFreeUrl();
    void slotCheckServerAndAuth();
    void slotCheckRedirectCostFreeUrlFinished(int statusCode);
    void slotStatusFound(const QUrl &url, const QJsonObject &info);
    void slotNoStatusFound(QNetworkReply *reply);
    void slotJobTimeout(const QUrl &url);
    void slotAuthFailed(QNetworkReply *reply);
    void slotAuthSuccess();
    void slotCapabilitiesRecieved(const QJsonDocument &json);
    void slotUserFetched(FHX::UserInfo *userInfo);
    void termsOfServiceCheckDone();

private:
    void checkServerCapabilities();
    void checkServerTermsOfService();
    void fetchUser();
    void reportConnected();
    bool setAndCheckServerVersion(const QString &version);
    void reportResult(Status status);

    QStringList _previousErrors;
    QStringList _errors;
    AccountStatePtr _accountState;
    AccountPtr _account;
    TermsOfServiceChecker _termsOfServiceChecker;
    bool _isCheckingServerAndAuth = false;
    qint64 _timeoutMsec = defaultTimeoutMsec;
    bool _reported = false;
};

} // namespace FHX
