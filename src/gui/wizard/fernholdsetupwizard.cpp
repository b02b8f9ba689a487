/*
 * Opens the set-up wizard with a fresh account and answers its server page by probing the typed
 * address. A probe prepares the account's address, proxy and TLS settings, looks for a server,
 * tries once more behind redirects if none answers, and then finds out which login the server
 * wants. The steps pass no account along: each fetches it from the wizard, so an address changed
 * by one step is what the next one uses. The jobs run asynchronously and are kept in a list, which
 * must be emptied before a new attempt so that old answers don't reach the wizard.
 */
#include "wizard/fernholdsetupwizard.h"

#include "account/account.h"
#include "accounts/accountmanager.h"
#include "creds/credentialsfactory.h"
#include "app/fernholdgui.h"
#include "folders/folderman.h"
#include "wizard/fernholdwizard.h"

#include "account/clientproxy.h"
#include "common/utility.h"
#include "config/configfile.h"
#include "config/theme.h"
#include "core/abstractcredentials.h"
#include "jobs/checkserverjob.h"
#include "jobs/determineauthtypejob.h"
#include "account/jsonapijob.h"
#include "jobs/propfindjob.h"
#include "account/simplenetworkjob.h"

#include <QtCore/QDir>
#include <QtCore/QJsonDocument>
#include <QtCore/QLoggingCategory>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QSslConfiguration>
#include <QtWidgets/QApplication>

#include <memory>

namespace FHX {

Q_LOGGING_CATEGORY(lcSetupWizard, "stratovel.gui.wizard", QtInfoMsg)

namespace {
    // The QPointer turns null by itself when the controller is destroyed, so a stale pointer is
    // never raised.
    QPointer<FernholdSetupWizard> &runningWizard()
    {
        static QPointer<FernholdSetupWizard> wiz;
        return wiz;
    }

    // In milliseconds: an https address gets 30 s, any other scheme 10 s.
    int statusProbeTimeoutMs(const QUrl &url)
    {
        return url.scheme() == QLatin1String("https") ? 30 * 1000 : 10 * 1000;
    }

    // Upper limit for the plain GET that only looks for redirects.
    constexpr int redirectProbeTimeoutMs = 2 * 1000;
}

FernholdSetupWizard::FernholdSetupWizard(QObject *parent)
    : QObject(parent)
    , _fhWizard(new FernholdWizard)
    , _remoteFolder()
{
    connect(_fhWizard, &FernholdWizard::determineAuthType, this, &FernholdSetupWizard::slotCheckServer);
    connect(_fhWizard, &FernholdWizard::connectToFHUrl, this, &FernholdSetupWizard::slotConnectToFHUrl);
    connect(_fhWizard, &FernholdWizard::createLocalAndRemoteFolders, this, &FernholdSetupWizard::slotCreateLocalAndRemoteFolders);
    // Queued, so the slot runs from the event loop after the code that emitted the signal has
    // returned.
    connect(_fhWizard, &FernholdWizard::basicSetupFinished, this, &FernholdSetupWizard::slotAssistantFinished, Qt::QueuedConnection);
    connect(_fhWizard, &QDialog::finished, this, &QObject::deleteLater);
    connect(_fhWizard, &FernholdWizard::skipFolderConfiguration, this, &FernholdSetupWizard::slotSkipFolderConfiguration);
    // Going back to the server page drops whatever the last probe still has
    // under way, so a late answer cannot pick a login page behind the user's
    // back.
    connect(_fhWizard, &FernholdWizard::clearPendingRequests, this, &FernholdSetupWizard::abortPendingRequests);
}

FernholdSetupWizard::~FernholdSetupWizard()
{
    // The dialog was created without a parent, so the controller has to dispose of it. Deferred
    // deletion lets signal handlers of the dialog that are still running finish first.
    _fhWizard->deleteLater();
}

// Settings from the config file are put into the theme before the check for a running wizard,
// because openWizard() reads the server address from there. If a wizard already runs, its window
// is raised and the call returns without connecting `receiver` and `done`.
void FernholdSetupWizard::startWizard(QObject *receiver, std::function<void(int)> done, QWidget *parent)
{
    ConfigFile cfg;
    if (!cfg.overrideServerUrl().isEmpty()) {
        Theme::instance()->setOverrideServerUrl(cfg.overrideServerUrl());
        Theme::instance()->setForceOverrideServerUrl(true);
        Theme::instance()->setVfsEnabled(cfg.isVfsEnabled());
        Theme::instance()->setStartLoginFlowAutomatically(true);
    }

    if (runningWizard()) {
        fernHoldGui::raiseDialog(runningWizard()->_fhWizard);
        return;
    }

    auto *wiz = new FernholdSetupWizard(parent);
    runningWizard() = wiz;
    connect(wiz, &FernholdSetupWizard::fernHoldWizardDone, receiver, std::move(done));
    // Frees the slot as soon as the wizard reports closing, rather than when deleteLater() gets
    // round to destroying the controller, so startWizard() can make a new one in between.
    connect(wiz->_fhWizard, &FernholdWizard::wizardClosed, receiver, [] { runningWizard().clear(); });

    if (FolderMan *folderMan = FolderMan::instance()) {
        folderMan->setSyncEnabled(false);
    }
    wiz->openWizard();
}

bool FernholdSetupWizard::raiseWizardIfRunning()
{
    if (!runningWizard()) {
        return false;
    }
    fernHoldGui::raiseDialog(runningWizard()->_fhWizard);
    return true;
}

void FernholdSetupWizard::openWizard()
{
    AccountPtr account = AccountManager::createAccount();
    account->setCredentials(CredentialsFactory::create(QStringLiteral("dummy")));
    const Theme *theme = Theme::instance();
    // With several servers to pick from there is no single address to fill in, so the account
    // starts with an empty one.
    const QString serverUrl = theme->multipleOverrideServers() ? QString() : theme->overrideServerUrl();
    account->setUrl(QUrl(serverUrl, QUrl::TolerantMode));
    _fhWizard->setAccount(account);
    _fhWizard->setFHUrl(account->url().toString());

    _remoteFolder = theme->defaultServerFolder();
    QString localFolder = theme->defaultClientFolder();
    // A relative default is placed under the home directory: "Files" with the home /home/user
    // becomes /home/user/Files.
    if (QDir(localFolder).isRelative()) {
        localFolder = QDir::homePath() + QLatin1Char('/') + localFolder;
    }
    _fhWizard->setProperty("localFolder", localFolder);
    // A configured directory replaces the theme's default and is used as it stands, without the
    // home directory in front.
    const QString overrideLocalDir = ConfigFile().overrideLocalDir();
    if (!overrideLocalDir.isEmpty()) {
        _fhWizard->setProperty("localFolder", overrideLocalDir);
    }
    _fhWizard->setRemoteFolder(_remoteFolder);

    _fhWizard->setStartId(FernholdWizard::PageServerSetup);
    // restart() jumps to the start page and initializes it, so the account, address, folders and
    // start id have to be set before.
    _fhWizard->restart();
    _fhWizard->adjustWizardSize();
    _fhWizard->open();
    _fhWizard->raise();
}

void FernholdSetupWizard::trackPending(QObject *job)
{
    // Held as a QPointer because a job may be deleted before the list is cleared; its entry then
    // reads null.
    _pendingRequests.append(job);
}

// Disconnecting comes first because deleteLater() leaves the job alive until the event loop runs
// again, and it could still report until then. The wizard is cut off as well as this object, since
// slotDetermineAuthType() connects its job straight to the wizard. Lambdas connected with this
// object as context are dropped too.
void FernholdSetupWizard::abortPendingRequests()
{
    for (const QPointer<QObject> &job : std::as_const(_pendingRequests)) {
        if (job) {
            disconnect(job, nullptr, this, nullptr);
            disconnect(job, nullptr, _fhWizard, nullptr);
            job->deleteLater();
        }
    }
    _pendingRequests.clear();
}

// --- server discovery ---

void FernholdSetupWizard::slotCheckServer(const QUrl &serverURL, const WizardProxySettingsDialog::WizardProxySettings &proxySettings)
{
    AccountPtr account = _fhWizard->account();
    // User information typed into the address fills the login page; it is
    // never part of the account's address, which is logged and saved.
    QUrl url = serverURL;
    url.setUserInfo(QString());
    account->setUrl(url);

    const auto proxyType = static_cast<QNetworkProxy::ProxyType>(proxySettings.proxyType);
    account->setProxyType(proxyType);
    // Stays NoProxy unless a SOCKS5 or HTTP proxy was chosen; a system proxy is filled in later by
    // slotSystemProxyLookupDone().
    QNetworkProxy chosenProxy(QNetworkProxy::NoProxy);
    if (proxyType == QNetworkProxy::Socks5Proxy || proxyType == QNetworkProxy::HttpProxy) {
        account->setProxyHostName(proxySettings.host);
        account->setProxyPort(proxySettings.port);
        account->setProxyNeedsAuth(proxySettings.authRequirement == 0);
        chosenProxy = QNetworkProxy(proxyType, proxySettings.host, static_cast<quint16>(proxySettings.port));
        if (account->proxyNeedsAuth()) {
            account->setProxyUser(proxySettings.user);
            account->setProxyPassword(proxySettings.password);
            chosenProxy.setUser(proxySettings.user);
            chosenProxy.setPassword(proxySettings.password);
        }
    }
    account->networkAccessManager()->setProxy(ClientProxy::proxyForServer(chosenProxy, url));

    // The same account serves repeated attempts, so its TLS settings go back to the default before
    // a client certificate is added.
    account->setSslConfiguration(QSslConfiguration::defaultConfiguration());
    QSslConfiguration sslConfiguration = account->getOrCreateSslConfig();
    if (!_fhWizard->clientCertificate().isNull()) {
        sslConfiguration.setLocalCertificate(_fhWizard->clientCertificate());
        sslConfiguration.setPrivateKey(_fhWizard->clientKey());
        // setCaCertificates() replaces the whole list, so the system's authorities are put in
        // first and the wizard's own are appended.
        QList<QSslCertificate> caCertificates = QSslConfiguration::systemCaCertificates();
        caCertificates.append(_fhWizard->caCertificates());
        sslConfiguration.setCaCertificates(caCertificates);
    }
    account->setSslConfiguration(sslConfiguration);
    // Connections opened under the previous proxy or TLS settings would otherwise be reused for
    // the probe.
    account->networkAccessManager()->clearConnectionCache();

    // A manual proxy, or none, chosen in the wizard's proxy dialog is the one
    // the probe goes through; only "system proxy" asks the system.
    const bool manualChoice = proxyType == QNetworkProxy::Socks5Proxy || proxyType == QNetworkProxy::HttpProxy;
    // DefaultProxy always leads to a lookup. With HttpProxy, manualChoice is true and the result
    // is false even if isUsingSystemDefault() holds; NoProxy is excluded in the same way.
    const bool lookUpSystemProxy = proxyType == QNetworkProxy::DefaultProxy
        || (ClientProxy::isUsingSystemDefault() && !manualChoice && proxyType != QNetworkProxy::NoProxy);
    if (lookUpSystemProxy) {
        qCDebug(lcSetupWizard) << "Trying to look up system proxy";
        ClientProxy::lookupSystemProxyAsync(account->url(), this,
            [this](const QNetworkProxy &proxy) { slotSystemProxyLookupDone(proxy); });
    } else {
        // Queued, so the probe starts only after this slot has returned.
        QMetaObject::invokeMethod(this, &FernholdSetupWizard::slotFindServer, Qt::QueuedConnection);
    }
}

void FernholdSetupWizard::slotSystemProxyLookupDone(const QNetworkProxy &proxy)
{
    if (proxy.type() != QNetworkProxy::NoProxy) {
        qCInfo(lcSetupWizard) << "Setting QNAM proxy to be system proxy" << ClientProxy::printQNetworkProxy(proxy);
    } else {
        qCInfo(lcSetupWizard) << "No system proxy set by OS";
    }
    // Also done when the system reports no proxy, so the manager then ends up with what
    // proxyForServer() makes of NoProxy.
    _fhWizard->account()->networkAccessManager()->setProxy(ClientProxy::proxyForServer(proxy, _fhWizard->account()->url()));
    slotFindServer();
}

// First probe. A missing server leads on to the redirect check, while a timeout ends the attempt
// with an error at once.
void FernholdSetupWizard::slotFindServer()
{
    AccountPtr account = _fhWizard->account();
    // Replaces whatever credentials the account holds, so the probe doesn't run with those of an
    // earlier login attempt.
    account->setCredentials(CredentialsFactory::create(QStringLiteral("dummy")));

    auto *job = new CheckServerJob(account, this);
    job->setIgnoreCredentialFailure(true);
    connect(job, &CheckServerJob::instanceFound, this, &FernholdSetupWizard::slotFoundServer);
    connect(job, &CheckServerJob::instanceNotFound, this, &FernholdSetupWizard::slotFindServerBehindRedirect);
    connect(job, &CheckServerJob::timeout, this, &FernholdSetupWizard::slotNoServerFoundTimeout);
    job->setTimeout(statusProbeTimeoutMs(account->url()));
    trackPending(job);
    job->start();
}

// Sends a plain GET to the address to see where it redirects, then probes again at the address the
// account has by then.
void FernholdSetupWizard::slotFindServerBehindRedirect()
{
    AccountPtr account = _fhWizard->account();
    auto *redirectCheckJob = account->sendRequest("GET", account->url());
    // The job's own timeout is kept if it is shorter than the limit.
    redirectCheckJob->setTimeout(qMin<qint64>(redirectProbeTimeoutMs, redirectCheckJob->timeoutMsec()));
    trackPending(redirectCheckJob);

    // Counts the permanent redirects seen without a gap from the start; shared because the lambda
    // outlives this call.
    auto permanentRedirects = std::make_shared<int>(0);
    connect(redirectCheckJob, &AbstractNetworkJob::redirected, this,
        [permanentRedirects, account](QNetworkReply *reply, const QUrl &targetUrl, int redirectCount) {
            const int httpCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            // The account moves only along an unbroken run of permanent redirects. For 301, 302,
            // 301 with redirectCount 0, 1, 2, the first is adopted and the counter becomes 1; the
            // 302 fails the code test, and the last fails because 2 is not 1.
            if (redirectCount == *permanentRedirects && (httpCode == 301 || httpCode == 308)) {
                qCInfo(lcSetupWizard) << account->url() << " was redirected to" << targetUrl;
                account->setUrl(targetUrl);
                *permanentRedirects += 1;
            }
        });

    // The GET's own result is not looked at. A second miss goes to slotNoServerFound() instead of
    // back here, which keeps the search from looping.
    connect(redirectCheckJob, &SimpleNetworkJob::finishedSignal, this, [this, account] {
        auto *job = new CheckServerJob(account, this);
        job->setIgnoreCredentialFailure(true);
        connect(job, &CheckServerJob::instanceFound, this, &FernholdSetupWizard::slotFoundServer);
        connect(job, &CheckServerJob::instanceNotFound, this, &FernholdSetupWizard::slotNoServerFound);
        connect(job, &CheckServerJob::timeout, this, &FernholdSetupWizard::slotNoServerFoundTimeout);
        // Worked out from the possibly changed address: a move from http to https raises the limit
        // from 10 to 30 s.
        job->setTimeout(statusProbeTimeoutMs(account->url()));
        trackPending(job);
        job->start();
    });
}

void FernholdSetupWizard::slotFoundServer(const QUrl &url, const QJsonObject &info)
{
    const QString serverVersion = CheckServerJob::version(info);
    // The text is HTML and contains values sent by the server, hence the escaping. Passing the
    // values in one arg() call keeps a "%2F" inside the address from being taken for the marker
    // %2.
    _fhWizard->appendToConfigurationLog(
        tr("<font color=\"green\">Successfully connected to %1: %2 version %3 (%4)</font><br/><br/>")
            .arg(Utility::escape(url.toString()), Utility::escape(Theme::instance()->appNameGUI()),
                Utility::escape(CheckServerJob::versionString(info)), Utility::escape(serverVersion)));

    AccountPtr account = _fhWizard->account();
    account->setServerVersion(serverVersion);

    if (url != account->url()) {
        account->setUrl(url);
        qCInfo(lcSetupWizard) << " was redirected to" << url.toString();
    }

    // A public share link gets Basic without asking the server; other addresses go through the
    // login check.
    if (account->isPublicShareLink()) {
        _fhWizard->setAuthType(DetermineAuthTypeJob::Basic);
    } else {
        slotDetermineAuthType();
    }
}

void FernholdSetupWizard::slotNoServerFound(QNetworkReply *reply)
{
    // sender() gives the job whose error text is shown; if it isn't a CheckServerJob, that part of
    // the message stays empty.
    auto *job = qobject_cast<CheckServerJob *>(sender());
    const AccountPtr account = _fhWizard->account();

    QString msg;
    if (!account->url().isValid()) {
        msg = tr("Invalid URL");
    } else {
        msg = tr("Failed to connect to %1 at %2:<br/>%3")
                  .arg(Utility::escape(Theme::instance()->appNameGUI()), Utility::escape(account->url().toString()),
                      Utility::escape(job ? job->errorString() : QString()));
    }
    _fhWizard->displayError(msg, httpDowngradeAdvised(reply));
    account->resetRejectedCertificates();
}

void FernholdSetupWizard::slotNoServerFoundTimeout(const QUrl &url)
{
    // A timeout comes without a reply to judge, so the downgrade flag is simply false.
    _fhWizard->displayError(tr("Timeout while trying to connect to %1 at %2.")
                                .arg(Utility::escape(Theme::instance()->appNameGUI()), Utility::escape(url.toString())),
        false);
}

void FernholdSetupWizard::slotDetermineAuthType()
{
    auto *job = new DetermineAuthTypeJob(_fhWizard->account(), this);
    connect(job, &DetermineAuthTypeJob::authType, _fhWizard, &FernholdWizard::setAuthType);
    trackPending(job);
    job->start();
}

// True only for a failed https reply that suggests the encrypted connection is the obstacle. A
// refused connection without the header checked at the end gives true; a 404 gives false, as does
// a null reply or an http address.
bool httpDowngradeAdvised(QNetworkReply *reply)
{
    if (!reply || reply->url().scheme() != QLatin1String("https")) {
        return false;
    }
    switch (reply->error()) {
    // In these cases the server answered, or its host name doesn't exist, so switching the scheme
    // would not help.
    case QNetworkReply::NoError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::AuthenticationRequiredError:
        return false;
    default:
        break;
    }
    // A server that sends this header demands https, so plain http is not suggested for it.
    return !reply->hasRawHeader("Strict-Transport-Security");
}

} // namespace FHX
