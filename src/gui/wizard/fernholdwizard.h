#pragma once

#include "wizard/wizardproxysettingsdialog.h"

#include "account/accountfwd.h"
#include "jobs/determineauthtypejob.h"

#include <QtCore/QStringList>
#include <QtNetwork/QSslCertificate>
#include <QtNetwork/QSslKey>
#include <QtWidgets/QWizard>

#include <functional>
#include <optional>

namespace FHX {

class AbstractCredentials;
class FernholdAdvancedSetupPage;
class FernholdHttpCredsPage;
class FernholdSetupPage;
class Flow2AuthCredsPage;
class TermsOfServiceWizardPage;
class WebViewPage;
class WelcomePage;

// The window of the account set-up wizard. It owns the pages, fixes their
// ids and order, lays out the buttons of each page, passes the pages'
// requests on to the set-up controller as signals and carries what the
// controller and the pages share while one account is set up.
class FernholdWizard : public QWizard
{
    Q_OBJECT

public:
    // Fixed for the whole program.
    enum PageId {
        PageWelcome = 0,
        PageServerSetup = 1,
        PageHttpCreds = 2,
        PageFlow2AuthCreds = 3,
        PageWebView = 4,
        PageTermsOfService = 5,
        PageAdvancedSetup = 6,
    };

    // The kind of a set-up log message; it does not change what is logged.
    enum LogType {
        LogPlain = 0,
        LogParagraph = 1,
    };

    explicit FernholdWizard(QWidget *parent = nullptr);
    ~FernholdWizard() override;

    AccountPtr account() const;
    void setAccount(AccountPtr account);
    void setFHUrl(const QString &url);
    // The wizard field "FHUrl" with its white space simplified.
    QString fhUrl() const;
    QString localFolder() const;
    QStringList selectiveSyncBlackList() const;
    bool virtualFilesEnabled() const;
    bool confirmBigFolderChecked() const;
    // The chosen login page's credentials, new and owned by the caller; null
    // before a login page was chosen.
    AbstractCredentials *getCredentials() const;
    bool isRegistration() const;
    void setRegistration(bool registration);
    bool loginFlowV2Forced() const { return _loginFlowV2Forced; }
    QStringList setupLog() const { return _setupLog; }

    // Shows a message on the current page; pages without a message area
    // ignore it. With retryHttpOnly the server page offers plain http.
    void displayError(const QString &msg, bool retryHttpOnly);
    void bringToTop();

    static void centerWindow(QWidget *widget);

    // Asks whether virtual files may be switched on for the best available
    // mode and answers through `callback`, run in `receiver`'s context. The
    // on-demand files mode needs no question; suffix placeholders are
    // experimental and are confirmed in a box first.
    static void confirmVirtualFilesMode(QWidget *receiver, std::function<void(bool)> callback);

    // The client certificate chosen on the server page; empty ones before.
    QSslKey clientKey() const;
    QSslCertificate clientCertificate() const;
    QList<QSslCertificate> caCertificates() const { return _caCertificates; }
    void setClientCertificate(const QSslKey &key, const QSslCertificate &certificate, const QList<QSslCertificate> &caCertificates);
    QByteArray certificateBundle;
    QByteArray certificateBundlePassword;
    bool termsOfServicePending = false;

Q_SIGNALS:
    void clearPendingRequests();
    void determineAuthType(const QUrl &serverURL, const FHX::WizardProxySettingsDialog::WizardProxySettings &proxySettings);
    void connectToFHUrl(const QString &url);
    void createLocalAndRemoteFolders(const QString &localFolder, const QString &remoteFolder);
    void basicSetupFinished(int result);
    void skipFolderConfiguration();
    void styleChanged();
    void onActivate();
    void wizardClosed();

public Q_SLOTS:
    void setAuthType(FHX::DetermineAuthTypeJob::AuthType type);
    void setRemoteFolder(const QString &remoteFolder);
    void appendToConfigurationLog(const QString &msg, FHX::FernholdWizard::LogType type);
    void appendToConfigurationLog(const QString &msg);
    void slotCurrentPageChanged(int id);
    void successfulStep();
    void slotCustomButtonClicked(int which);
    void adjustWizardSize();

protected:
    void closeEvent(QCloseEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void customizeStyle();

    AccountPtr _account;
    // Read before the pages are made, which ask for it.
    bool _loginFlowV2Forced = false;
    WelcomePage *_welcomePage;
    FernholdSetupPage *_setupPage;
    FernholdHttpCredsPage *_httpCredsPage;
    Flow2AuthCredsPage *_flow2CredsPage;
    FernholdAdvancedSetupPage *_advancedSetupPage;
    TermsOfServiceWizardPage *_termsOfServicePage;
    // Made in every case, a page of the wizard only while the browser login
    // is not forced.
    WebViewPage *_webViewPage;
    QWizardPage *_credentialsPage = nullptr;
    // Held only once chosen: even an empty key or certificate loads the TLS
    // back end, which the wizard's first page has no use for.
    std::optional<QSslKey> _clientKey;
    std::optional<QSslCertificate> _clientCertificate;
    QList<QSslCertificate> _caCertificates;
    QStringList _setupLog;
    bool _registration = false;
    bool _restyling = false;
};

} // namespace FHX
