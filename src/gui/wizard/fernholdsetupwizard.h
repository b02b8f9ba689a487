#pragma once

#include "wizard/wizardproxysettingsdialog.h"

#include "account/accountfwd.h"

#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPair>
#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtNetwork/QNetworkProxy>

#include <functional>

class QNetworkReply;
class QWidget;

namespace FHX {

class AccountState;
class FernholdWizard;

// The set-up controller: opens the account set-up wizard, answers its pages
// with the checks against the server (is there a server, which login does it
// want, do the credentials work), makes the first sync folder on both sides
// and finally hands the new account to the account manager. One runs at a
// time.
class FernholdSetupWizard : public QObject
{
    Q_OBJECT

public:
    // `done` is called with the int of fernHoldWizardDone, on `receiver`'s
    // thread while it exists.
    static void startWizard(QObject *receiver, std::function<void(int)> done, QWidget *parent = nullptr);
    // Raises the running wizard's window; false when none runs.
    static bool raiseWizardIfRunning();

    ~FernholdSetupWizard() override;

    FernholdWizard *wizard() const { return _fhWizard; }

Q_SIGNALS:
    // QDialog::Accepted once the account was taken over (also without a
    // folder), QDialog::Rejected when the wizard was cancelled.
    void fernHoldWizardDone(int);

private Q_SLOTS:
    void slotCheckServer(const QUrl &serverURL, const FHX::WizardProxySettingsDialog::WizardProxySettings &proxySettings);
    void slotSystemProxyLookupDone(const QNetworkProxy &proxy);
    void slotFindServer();
    void slotFindServerBehindRedirect();
    void slotFoundServer(const QUrl &url, const QJsonObject &info);
    void slotNoServerFound(QNetworkReply *reply);
    void slotNoServerFoundTimeout(const QUrl &url);
    void slotDetermineAuthType();
    void slotConnectToFHUrl(const QString &url);
    void slotAuthError();
    void slotCreateLocalAndRemoteFolders(const QString &localFolder, const QString &remoteFolder);
    void slotRemoteFolderExists(QNetworkReply *reply);
    void slotCreateRemoteFolderFinished(QNetworkReply *reply);
    void slotAssistantFinished(int result);
    void slotSkipFolderConfiguration();

private:
    explicit FernholdSetupWizard(QObject *parent = nullptr);

    void openWizard();
    void testFernHoldConnect();
    void userInfoReceived(const QJsonDocument &json, int statusCode, const QString &url);
    void checkFailed(QNetworkReply *reply);
    void createRemoteFolder();
    void completeSetup(bool success);
    AccountState *applyAccountChanges();
    bool startFromScratchWithRetry(const QString &localFolder);
    // Remembers a running request so that going back to the server page can
    // drop it before it reports.
    void trackPending(QObject *job);
    void abortPendingRequests();

    FernholdWizard *_fhWizard;
    QString _remoteFolder;
    QList<QPointer<QObject>> _pendingRequests;
};

// The exception name and message of a WebDAV error body; both empty when
// none could be read.
QPair<QByteArray, QByteArray> getExceptionFromReply(QNetworkReply *reply);
// Whether a failed probe may be retried over plain http.
bool httpDowngradeAdvised(QNetworkReply *reply);

} // namespace FHX
