#pragma once

#include "app/accountsetupcommandlinemanager.h"

#include "account/accountfwd.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QObject>
#include <QtCore/QUrl>

class QJsonDocument;

namespace FHX {

Q_DECLARE_LOGGING_CATEGORY(lcAccountSetupFromCommandLineJob)

class AccountState;

// Sets up one account, and optionally one sync folder for it, from the
// values given on the command line: checks the credentials on the server,
// stores the account and ends with exit code 0, or 1 on any failure.
class AccountSetupFromCommandLineJob : public QObject
{
    Q_OBJECT

public:
    // A server that keeps sending the check elsewhere gets this many tries.
    static constexpr int maxRedirects = 10;

    AccountSetupFromCommandLineJob(QString appPassword, QString userId, QUrl serverUrl, QString localDirPath,
        bool isVfsEnabled, QString remoteDirPath, QObject *parent = nullptr);

    void setEnding(AccountSetupCommandLineManager::Ending ending) { _ending = ending; }

public Q_SLOTS:
    void handleAccountSetupFromCommandLine();

Q_SIGNALS:
    // The set-up is over; 0 on success, 1 on failure.
    void finished(int exitCode);

private Q_SLOTS:
    void checkLastModifiedWithPropfind();
    void accountSetupFromCommandLinePropfindHandleSuccess();
    void accountSetupFromCommandLinePropfindHandleFailure();
    void setupLocalSyncFolder(FHX::AccountState *accountState);
    void printAccountSetupFromCommandLineStatusAndExit(const QString &status, bool isFailure);
    void fetchUserName();

private:
    void onUserNameFetched(const QJsonDocument &json, int statusCode);

    QString _appPassword;
    QString _userId;
    QUrl _serverUrl;
    QString _localDirPath;
    bool _isVfsEnabled = false;
    QString _remoteDirPath;
    AccountPtr _account;

    AccountSetupCommandLineManager::Ending _ending = AccountSetupCommandLineManager::Ending::ExitProcess;
    int _redirects = 0;
    bool _ended = false;
};

} // namespace FHX
