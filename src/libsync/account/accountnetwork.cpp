/*
 * Gives an account its network access: the credentials create the manager, sendRawRequest() sends
 * through it with the account's TLS configuration, and certificate errors, cookies, app password
 * and proxy are handled around it. setCredentials() has to come first; until then sendRawRequest()
 * returns null and the proxy setters just store their values. When credentials change or
 * resetNetworkAccessManager() runs, a new manager takes over cookie jar and proxy while the old
 * one's running requests are aborted. Answers from the keychain and the server arrive later,
 * through signals or a callback.
 */
#include "account/account.h"

#include "common/asserts.h"
#include "account/accessmanager.h"
#include "account/clientproxy.h"
#include "account/cookiejar.h"
#include "core/abstractcredentials.h"
#include "account/deletejob.h"
#include "account/jsonapijob.h"
#include "account/simplenetworkjob.h"
#include "config/configfile.h"
#include "config/theme.h"
#include "common/utility.h"

#include <QtCore/QDebug>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QPointer>
#include <QtCore/QScopeGuard>
#include <QtCore/QStandardPaths>
#include <QtCore/QTimer>
#include <QtNetwork/QHttpMultiPart>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QSslKey>
#include <qt6keychain/keychain.h>

namespace FHX {

namespace {

    // Sets this entry apart from others of the same user: "anna" becomes "anna_app-password" in
    // the key. With another suffix, passwords stored earlier would no longer be found.
    constexpr char appPasswordSuffix[] = "_app-password";

    // The user id becomes a segment of the WebDAV path and part of
    // credential-store keys, so it must be one plain path segment.
    bool isUsableUserId(const QString &userId)
    {
        // "anna.b" passes, "a/b" and ".." do not. Dots are refused just where they make up the
        // whole name.
        return !userId.contains(QLatin1Char('/')) && !userId.contains(QLatin1Char('\\')) && !userId.contains(QChar(0))
            && userId != QLatin1String(".") && userId != QLatin1String("..");
    }

    QSharedPointer<QNetworkAccessManager> managedAccessManager(QNetworkAccessManager *manager)
    {
        // Replies may still be delivering signals when the last holder lets
        // go: the manager goes through the event loop.
        return QSharedPointer<QNetworkAccessManager>(manager, &QObject::deleteLater);
    }

    // A manager's requests still under way would go with it unanswered, and
    // their jobs would wait for an end that never comes. They are cancelled
    // instead, so each job ends with an error. That happens from the event
    // loop, once the account's new manager is in place: the jobs' handlers
    // may send their next request at once, and must not find the account
    // half changed. The call is queued before the manager's own deferred
    // deletion, so it finds the manager still there.
    void cancelRequestsOf(const QSharedPointer<QNetworkAccessManager> &previous)
    {
        if (!previous) {
            return;
        }
        // The queued call gets a QPointer: a shared pointer captured there would keep the old
        // manager alive until the call had run, and a raw one could dangle.
        const QPointer<QNetworkAccessManager> manager = previous.data();
        QMetaObject::invokeMethod(
            manager.data(),
            [manager] {
                if (!manager) {
                    return;
                }
                const auto replies = manager->findChildren<QNetworkReply *>(Qt::FindDirectChildrenOnly);
                for (QNetworkReply *reply : replies) {
                    // Replies that have finished stay children of the manager until they are
                    // deleted, so they turn up here too and are passed over.
                    if (reply->isRunning()) {
                        reply->abort();
                    }
                }
            },
            Qt::QueuedConnection);
    }

} // namespace

// --- credentials and network access ---

void Account::setCredentials(AbstractCredentials *cred)
{
    if (!cred) {
        FHX_ASSERT(cred);
        return;
    }
    // Binding the same object again would bind it to its account twice.
    if (cred == _credentials.get()) {
        return;
    }

    QNetworkCookieJar *jar = nullptr;
    QNetworkProxy proxy(QNetworkProxy::DefaultProxy);
    // Holds the old manager past the reset below, to the end of this method, so that
    // cancelRequestsOf() can queue its call before the last reference held here goes and deletion
    // is scheduled.
    const QSharedPointer<QNetworkAccessManager> previous = _networkAccessManager;
    if (_networkAccessManager) {
        jar = _networkAccessManager->cookieJar();
        // The old manager's deletion must not take the jar with it.
        jar->setParent(nullptr);
        proxy = _networkAccessManager->proxy();
        _networkAccessManager.reset();
    }

    _credentials.reset(cred);
    cred->setAccount(this);

    _networkAccessManager = managedAccessManager(cred->createQNAM());
    if (jar) {
        _networkAccessManager->setCookieJar(jar);
    }
    // DefaultProxy means that no proxy was set on the old manager, or that there was none. The new
    // manager then keeps what createQNAM() gave it.
    if (proxy.type() != QNetworkProxy::DefaultProxy) {
        _networkAccessManager->setProxy(proxy);
    }
    connectNetworkAccessManager();
    cancelRequestsOf(previous);
    connect(cred, &AbstractCredentials::fetched, this, &Account::slotCredentialsFetched);
    connect(cred, &AbstractCredentials::asked, this, &Account::slotCredentialsAsked);

    // Comes last, with the new credentials and manager in place, because push notifications log in
    // anew after a change of credentials.
    trySetupPushNotifications();
}

AbstractCredentials *Account::credentials() const
{
    return _credentials.get();
}

// Has to run for each new manager: signal connections belong to the manager object and do not pass
// to its successor.
void Account::connectNetworkAccessManager()
{
    bindNetworkAccessManagerToServer();
    connect(_networkAccessManager.data(), &QNetworkAccessManager::sslErrors, this, &Account::slotHandleSslErrors);
    connect(_networkAccessManager.data(), &QNetworkAccessManager::proxyAuthenticationRequired, this, &Account::proxyAuthenticationRequired);
}

void Account::bindNetworkAccessManagerToServer()
{
    if (auto *manager = qobject_cast<AccessManager *>(_networkAccessManager.data())) {
        manager->setServerUrl(_url);
    }
}

// Emits credentialsFetched() on each path, also when the id cannot be fetched or is refused. In
// those two cases _davUser stays empty, and the next call asks the server again.
void Account::slotCredentialsFetched()
{
    if (!_davUser.isEmpty()) {
        qCDebug(lcAccount) << "User id already fetched.";
        Q_EMIT credentialsFetched(_credentials.get());
        return;
    }

    qCDebug(lcAccount) << "User id not set. Fetch it.";
    auto *job = new JsonApiJob(sharedFromThis(), QStringLiteral("/ocs/v1.php/cloud/user"));
    connect(job, &JsonApiJob::jsonReceived, this, [this, job](const QJsonDocument &json, int statusCode) {
        job->deleteLater();
        // 100 is what the v1 OCS endpoints report for success; it is not an HTTP status.
        if (statusCode == 100) {
            const QString userId = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject().value(QLatin1String("id")).toString();
            if (isUsableUserId(userId)) {
                setDavUser(userId);
            } else {
                qCWarning(lcAccount) << "Refusing the user id the server sent, it is no plain name:" << userId;
            }
        } else {
            qCWarning(lcAccount) << "Could not fetch user id. Login will probably not work.";
        }
        // Reads _credentials when the reply arrives, so the signal carries the object bound by
        // then, should setCredentials() have run meanwhile.
        Q_EMIT credentialsFetched(_credentials.get());
    });
    job->start();
}

void Account::slotCredentialsAsked()
{
    Q_EMIT credentialsAsked(_credentials.get());
}

// The keychain read is just started here. invalidCredentials() goes out before its result, which
// follows in appPasswordRetrieved().
void Account::handleInvalidCredentials()
{
    retrieveAppPassword();
    Q_EMIT invalidCredentials();
}

// A borrowed pointer: setCredentials() and resetNetworkAccessManager() replace the manager, so
// code that needs it across such a change takes sharedNetworkAccessManager() instead.
QNetworkAccessManager *Account::networkAccessManager() const
{
    return _networkAccessManager.data();
}

// Holding this pointer puts off the deletion of a replaced manager, but its running requests are
// aborted all the same.
QSharedPointer<QNetworkAccessManager> Account::sharedNetworkAccessManager() const
{
    return _networkAccessManager;
}

void Account::resetNetworkAccessManager()
{
    if (!_credentials || !_networkAccessManager) {
        return;
    }

    qCDebug(lcAccount) << "Resetting QNAM";
    QNetworkCookieJar *jar = _networkAccessManager->cookieJar();
    const QNetworkProxy proxy = _networkAccessManager->proxy();
    // Unlike in setCredentials(), the jar keeps its parent for now: this reference holds the old
    // manager until setCookieJar() below has given the jar its new parent.
    const QSharedPointer<QNetworkAccessManager> previous = _networkAccessManager;

    _networkAccessManager = managedAccessManager(_credentials->createQNAM());
    // The new manager takes the jar over, before the old one is deleted.
    _networkAccessManager->setCookieJar(jar);
    _networkAccessManager->setProxy(proxy);
    connectNetworkAccessManager();
    cancelRequestsOf(previous);
}

// Drops cached authentication data and open connections. The manager object, its cookies and its
// proxy stay.
void Account::clearQNAMCache()
{
    if (_networkAccessManager) {
        _networkAccessManager->clearAccessCache();
    }
}

namespace {

    // The TLS configuration of one request of the account. A request that
    // must not carry the account's credentials (a redirect to another host
    // or port) does not show the account's client certificate either.
    QSslConfiguration requestSslConfiguration(QSslConfiguration configuration, const QNetworkRequest &req)
    {
        // An unset attribute reads as false, so ordinary requests keep the certificate. The
        // configuration is a copy; stripping it leaves the account's stored one as it was.
        if (req.attribute(AbstractCredentials::DontAddCredentialsAttribute).toBool()
            && (!configuration.localCertificate().isNull() || !configuration.privateKey().isNull())) {
            configuration.setLocalCertificateChain({});
            configuration.setPrivateKey(QSslKey());
        }
        return configuration;
    }

} // namespace

// URL and TLS configuration already present in req are overwritten. The network layer reads data
// while the request runs, so the device must stay open and alive until the reply has finished.
QNetworkReply *Account::sendRawRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, QIODevice *data)
{
    if (!_networkAccessManager) {
        qCWarning(lcAccount) << "No request can be sent before credentials are set:" << verb << url.toString(QUrl::RemoveUserInfo);
        return nullptr;
    }
    req.setUrl(url);
    req.setSslConfiguration(requestSslConfiguration(getOrCreateSslConfig(), req));

    QNetworkAccessManager *manager = _networkAccessManager.data();
    // The dedicated calls for HEAD and DELETE take no body, and GET is treated the same way. With
    // a body such a request falls through to sendCustomRequest(), which sends the verb as given.
    if (verb == "HEAD" && !data) {
        return manager->head(req);
    }
    if (verb == "GET" && !data) {
        return manager->get(req);
    }
    if (verb == "POST") {
        if (!data) {
            // Without a body of its own, the network layer takes a POST for a
            // form: it cuts the query off the request line and sends it as the
            // body. The server is to see the URL the job built, with an empty body.
            return manager->post(req, QByteArray());
        }
        return manager->post(req, data);
    }
    if (verb == "PUT") {
        return manager->put(req, data);
    }
    if (verb == "DELETE" && !data) {
        return manager->deleteResource(req);
    }
    return manager->sendCustomRequest(req, verb, data);
}

// Here an empty array stands for "no body", where the overload above looks for a null device. POST
// and PUT go out with zero bytes in that case.
QNetworkReply *Account::sendRawRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, const QByteArray &data)
{
    if (!_networkAccessManager) {
        qCWarning(lcAccount) << "No request can be sent before credentials are set:" << verb << url.toString(QUrl::RemoveUserInfo);
        return nullptr;
    }
    req.setUrl(url);
    req.setSslConfiguration(requestSslConfiguration(getOrCreateSslConfig(), req));

    QNetworkAccessManager *manager = _networkAccessManager.data();
    if (verb == "HEAD" && data.isEmpty()) {
        return manager->head(req);
    }
    if (verb == "GET" && data.isEmpty()) {
        return manager->get(req);
    }
    if (verb == "POST") {
        return manager->post(req, data);
    }
    if (verb == "PUT") {
        return manager->put(req, data);
    }
    if (verb == "DELETE" && data.isEmpty()) {
        return manager->deleteResource(req);
    }
    return manager->sendCustomRequest(req, verb, data);
}

// A multipart request has a body by nature, so there are no branches for HEAD, GET or DELETE. The
// manager does not take ownership of data, which must outlive the reply's transfer.
QNetworkReply *Account::sendRawRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, QHttpMultiPart *data)
{
    if (!_networkAccessManager) {
        qCWarning(lcAccount) << "No request can be sent before credentials are set:" << verb << url.toString(QUrl::RemoveUserInfo);
        return nullptr;
    }
    req.setUrl(url);
    req.setSslConfiguration(requestSslConfiguration(getOrCreateSslConfig(), req));

    QNetworkAccessManager *manager = _networkAccessManager.data();
    if (verb == "POST") {
        return manager->post(req, data);
    }
    if (verb == "PUT") {
        return manager->put(req, data);
    }
    return manager->sendCustomRequest(req, verb, data);
}

SimpleNetworkJob *Account::sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, QIODevice *data)
{
    auto *job = new SimpleNetworkJob(sharedFromThis());
    job->startRequest(verb, url, req, data);
    return job;
}

// --- cookies ---

QString Account::cookieJarPath()
{
    // Beside the settings: a configuration of its own ("--confdir") keeps
    // cookies of its own, also for an account of the same id.
    return ConfigFile().configPath() + QStringLiteral("cookies") + id() + QStringLiteral(".db");
}

QString Account::earlierCookieJarPath()
{
    // Only the standard configuration ever kept its cookies there. (Making
    // the ConfigFile first sets the application name the locations use.)
    const QString configPath = ConfigFile().configPath();
    // configPath() ends in a slash, as cookieJarPath() appends the file name to it directly; the
    // standard location needs one added before the two can be compared.
    if (configPath != Utility::trailingSlashPath(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))) {
        return {};
    }
    // For the id "3" the file is cookies3.db, as in cookieJarPath(); just the directory differs.
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/cookies") + id() + QStringLiteral(".db");
}

// Empties the jar in place, so the manager goes on with the same jar object. A jar of another
// class fails the cast, and its cookies stay.
void Account::clearCookieJar()
{
    if (!_networkAccessManager) {
        return;
    }
    auto *jar = qobject_cast<CookieJar *>(_networkAccessManager->cookieJar());
    FHX_ASSERT(jar);
    if (jar) {
        jar->setAllCookies(QList<QNetworkCookie>());
    }
}

// --- TLS ---

QSslConfiguration Account::getOrCreateSslConfig()
{
    // A configuration given to setSslConfiguration() wins unless it is null. Otherwise one is
    // built anew on each call and not stored, so sslConfiguration() still returns a null one.
    if (_sslConfiguration && !_sslConfiguration->isNull()) {
        return *_sslConfiguration;
    }

    QSslConfiguration sslConfig = QSslConfiguration::defaultConfiguration();
    // The options are named for what they disable, so false turns session tickets, sharing and
    // persistence on. A later connection can then resume a TLS session instead of making the full
    // handshake.
    sslConfig.setSslOption(QSsl::SslOptionDisableSessionTickets, false);
    sslConfig.setSslOption(QSsl::SslOptionDisableSessionSharing, false);
    sslConfig.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
    sslConfig.setOcspStaplingEnabled(Theme::instance()->enableStaplingOCSP());
    return sslConfig;
}

QSslConfiguration Account::sslConfiguration() const
{
    return _sslConfiguration.value_or(QSslConfiguration());
}

void Account::setSslConfiguration(const QSslConfiguration &config)
{
    _sslConfiguration = config;
}

QList<QSslCertificate> Account::approvedCerts() const
{
    return _approvedCerts;
}

void Account::setApprovedCerts(const QList<QSslCertificate> &certs)
{
    // Only this account trusts them: nothing goes into the process-wide
    // default configuration, which every other account and host shares.
    _approvedCerts = certs;
}

void Account::addApprovedCerts(const QList<QSslCertificate> &certs)
{
    _approvedCerts += certs;
}

// After this, a certificate the user refused is put to the handler again instead of being turned
// down without a question in slotHandleSslErrors().
void Account::resetRejectedCertificates()
{
    _rejectedCertificates.clear();
}

// Takes ownership of the handler. Null is allowed: slotHandleSslErrors() then lets requests with
// certificate errors fail.
void Account::setSslErrorHandler(AbstractSslErrorHandler *handler)
{
    if (handler != _sslErrorHandler.get()) {
        _sslErrorHandler.reset(handler);
    }
}

// A request goes on just when ignoreSslErrors() is called on its reply before this slot returns,
// so each early return refuses the connection.
void Account::slotHandleSslErrors(QNetworkReply *reply, const QList<QSslError> &errors)
{
    // The user's decision may take a while: the request's time-out waits.
    QPointer<QTimer> timer = reply->property("timer").value<QTimer *>();
    if (timer) {
        timer->stop();
    }
    // Restarts the timer on every way out, with its full interval. The QPointer covers a timer
    // destroyed while the handler was waiting for an answer.
    const auto restartTimer = qScopeGuard([timer] {
        if (timer) {
            timer->start();
        }
    });

    QString report;
    {
        // The inner block ends the stream's life before report is logged: by then its text has
        // been written to the string.
        QDebug out(&report);
        out << "SSL-Errors happened for url " << reply->url().toString(QUrl::RemoveUserInfo);
        for (const QSslError &error : errors) {
            out << "\tError in " << error.certificate() << ":" << error.errorString() << "(" << error.error() << ")"
                << "\n";
        }
    }
    qCInfo(lcAccount) << "ssl errors" << report;
    qCInfo(lcAccount) << reply->sslConfiguration().peerCertificateChain();

    // One certificate not refused before is enough to ask. With A refused earlier, errors for A
    // and B go to the handler, while errors for A alone end here.
    bool allPreviouslyRejected = true;
    for (const QSslError &error : errors) {
        if (!_rejectedCertificates.contains(error.certificate())) {
            allPreviouslyRejected = false;
        }
    }
    if (allPreviouslyRejected) {
        qCInfo(lcAccount) << report << "Certs not trusted by user decision, returning.";
        return;
    }

    if (!_sslErrorHandler) {
        qCWarning(lcAccount) << report << "called without valid SSL error handler for account" << url().toString(QUrl::RemoveUserInfo);
        return;
    }

    // The handler may run a nested event loop in which the manager could be
    // released and the reply destroyed.
    const QSharedPointer<QNetworkAccessManager> keepManager = _networkAccessManager;
    const QPointer<QNetworkReply> guard = reply;

    QList<QSslCertificate> approvedCerts;
    const bool accepted = _sslErrorHandler->handleErrors(errors, reply->sslConfiguration(), &approvedCerts, sharedFromThis());
    if (!guard) {
        return;
    }

    // Accepted with an empty approvedCerts lets just this request pass. Certificates in the list
    // are kept for the account, which is then to be saved.
    if (accepted) {
        if (!approvedCerts.isEmpty()) {
            _approvedCerts += approvedCerts;
            Q_EMIT wantsAccountSaved(sharedFromThis());
            qCInfo(lcAccount) << report << "Certs are known and trusted! This is not an actual error.";
        }
        // Limited to the errors the handler was shown; a different one still stops the connection.
        reply->ignoreSslErrors(errors);
    } else {
        // Refusals are kept in memory, with no request to save the account. A certificate with two
        // errors is entered once.
        for (const QSslError &error : errors) {
            if (!_rejectedCertificates.contains(error.certificate())) {
                _rejectedCertificates.append(error.certificate());
            }
        }
    }
}

// --- app password and app token ---

QString Account::appPasswordKey() const
{
    // One user part for writing, reading and deleting: the WebDAV user, which
    // falls back to the credentials' user while none is known.
    return AbstractCredentials::keychainKey(url().toString(), davUser() + QLatin1String(appPasswordSuffix), id());
}

// Emits appPasswordRetrieved() whether or not the read succeeded, so listeners get an answer
// either way.
void Account::retrieveAppPassword()
{
    auto *job = new QKeychain::ReadPasswordJob(Theme::instance()->appName());
    // Without the fallback the job fails where no credential store is available, instead of
    // turning to plain-text storage. The write and delete jobs below do the same.
    job->setInsecureFallback(false);
    job->setKey(appPasswordKey());
    connect(job, &QKeychain::Job::finished, this, [this](QKeychain::Job *incoming) {
        auto *readJob = qobject_cast<QKeychain::ReadPasswordJob *>(incoming);
        const QByteArray appPassword = readJob ? readJob->binaryData() : QByteArray();
        if (incoming->error() == QKeychain::NoError && !appPassword.isEmpty()) {
            qCDebug(lcAccount) << "Found appPassword";
        }
        Q_EMIT appPasswordRetrieved(QString::fromUtf8(appPassword));
    });
    // QtKeychain jobs delete themselves after finished() by default. That is why the handlers here
    // do not do it, and why they must not keep the pointer.
    job->start();
}

void Account::writeAppPasswordOnce(const QString &appPassword)
{
    // The flag is set when a write job finishes and cleared when a delete job does, so a new
    // password can be written after deleteAppPassword() is done.
    if (_wroteAppPassword) {
        return;
    }
    if (id().isEmpty() || appPassword.isEmpty()) {
        return;
    }

    auto *job = new QKeychain::WritePasswordJob(Theme::instance()->appName());
    job->setInsecureFallback(false);
    job->setKey(appPasswordKey());
    // UTF-8, as it is read back: any character of a password survives.
    job->setBinaryData(appPassword.toUtf8());
    connect(job, &QKeychain::Job::finished, this, [this](QKeychain::Job *incoming) {
        if (incoming->error() != QKeychain::NoError) {
            qCWarning(lcAccount) << "Unable to store appPassword in keychain" << incoming->errorString();
        } else {
            qCInfo(lcAccount) << "appPassword stored in keychain";
        }
        _wroteAppPassword = true;
    });
    job->start();
}

void Account::deleteAppPassword()
{
    const QString key = appPasswordKey();
    if (key.isEmpty()) {
        qCDebug(lcAccount) << "appPassword is empty";
        return;
    }

    auto *job = new QKeychain::DeletePasswordJob(Theme::instance()->appName());
    job->setInsecureFallback(false);
    job->setKey(key);
    connect(job, &QKeychain::Job::finished, this, [this](QKeychain::Job *incoming) {
        switch (incoming->error()) {
        case QKeychain::NoError:
            qCInfo(lcAccount) << "appPassword deleted from keychain";
            break;
        // Finding nothing to delete is a normal outcome, for instance when no app password was
        // ever stored, and gets no warning.
        case QKeychain::EntryNotFound:
            qCInfo(lcAccount) << "no appPassword entry found";
            break;
        default:
            qCWarning(lcAccount) << "Unable to delete appPassword from keychain" << incoming->errorString();
            break;
        }
        _wroteAppPassword = false;
    });
    job->start();
}

// Asks the server to revoke the app password the request is authenticated with; the copy in the
// keychain is left to deleteAppPassword(). finished may be empty, and it is called whether or not
// the server agreed, so callers cannot take it as a sign of success.
void Account::deleteAppToken(const std::function<void()> &finished)
{
    auto *job = new DeleteJob(sharedFromThis(), Utility::concatUrlPath(url(), QStringLiteral("/ocs/v2.php/core/apppassword")), {});
    connect(job, &SimpleFileJob::finishedSignal, this, [this, job, finished]() {
        const auto *deleteJob = job;
        // 0 stands for a missing reply or one without an HTTP status, as after a failed
        // connection.
        const int httpCode = deleteJob->reply() ? deleteJob->reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
        if (httpCode == 200) {
            qCInfo(lcAccount) << "AppToken for user: " << displayName() << " has been removed.";
        } else {
            qCWarning(lcAccount) << "AppToken remove failed for user: " << displayName() << " with code: " << httpCode;
        }
        if (finished) {
            finished();
        }
    });
    job->start();
}

// --- proxy ---

void Account::updateManagerProxy(const std::function<void(QNetworkProxy &)> &change)
{
    if (!_networkAccessManager) {
        return;
    }
    QNetworkProxy proxy = _networkAccessManager->proxy();
    // The change counts just for DefaultProxy, where it is applied to the manager's previous
    // values. For other types the proxy is built from the members below, which the setters have
    // updated before they call this method.
    change(proxy);
    // Unless the system's proxy is asked for, the account's own values make
    // the proxy whole; one given by hand without its host yet is not taken.
    if (_proxyType != QNetworkProxy::DefaultProxy) {
        proxy = QNetworkProxy(ClientProxy::typeInUse(_proxyType, _proxyHostName), _proxyHostName, static_cast<quint16>(_proxyPort),
            _proxyUser, _proxyPassword);
    }
    _networkAccessManager->setProxy(ClientProxy::proxyForServer(proxy, url()));
}

QNetworkProxy::ProxyType Account::proxyType() const
{
    return _proxyType;
}

void Account::setProxyType(QNetworkProxy::ProxyType proxyType)
{
    if (_proxyType == proxyType) {
        return;
    }
    _proxyType = proxyType;
    // Going to DefaultProxy skips the rebuild in updateManagerProxy(), so all fields are set here:
    // coming from HttpProxy, it is this setType() that turns the copied proxy over.
    updateManagerProxy([this](QNetworkProxy &proxy) {
        proxy.setType(_proxyType);
        proxy.setHostName(_proxyHostName);
        proxy.setPort(static_cast<quint16>(_proxyPort));
        proxy.setUser(_proxyUser);
        proxy.setPassword(_proxyPassword);
    });
    Q_EMIT proxyTypeChanged();
}

QString Account::proxyHostName() const
{
    return _proxyHostName;
}

void Account::setProxyHostName(const QString &hostName)
{
    if (_proxyHostName == hostName) {
        return;
    }
    // The member comes first, since updateManagerProxy() and the change read it, and the signal
    // last, so that receivers find the manager up to date. The other proxy setters keep this
    // order.
    _proxyHostName = hostName;
    updateManagerProxy([this](QNetworkProxy &proxy) {
        proxy.setHostName(_proxyHostName);
    });
    Q_EMIT proxyHostNameChanged();
}

int Account::proxyPort() const
{
    return _proxyPort;
}

void Account::setProxyPort(int port)
{
    if (_proxyPort == port) {
        return;
    }
    _proxyPort = port;
    updateManagerProxy([this](QNetworkProxy &proxy) {
        // _proxyPort is an int, but QNetworkProxy takes 16 bits: callers have to keep the port
        // within 0 to 65535.
        proxy.setPort(static_cast<quint16>(_proxyPort));
    });
    Q_EMIT proxyPortChanged();
}

bool Account::proxyNeedsAuth() const
{
    return _proxyNeedsAuth;
}

// The flag is stored and announced without touching the manager: QNetworkProxy has no such field,
// and updateManagerProxy() passes on user and password whatever the flag says.
void Account::setProxyNeedsAuth(bool needsAuth)
{
    if (_proxyNeedsAuth == needsAuth) {
        return;
    }
    _proxyNeedsAuth = needsAuth;
    Q_EMIT proxyNeedsAuthChanged();
}

QString Account::proxyUser() const
{
    return _proxyUser;
}

void Account::setProxyUser(const QString &user)
{
    if (_proxyUser == user) {
        return;
    }
    _proxyUser = user;
    updateManagerProxy([this](QNetworkProxy &proxy) {
        proxy.setUser(_proxyUser);
    });
    Q_EMIT proxyUserChanged();
}

QString Account::proxyPassword() const
{
    return _proxyPassword;
}

void Account::setProxyPassword(const QString &password)
{
    if (_proxyPassword == password) {
        return;
    }
    _proxyPassword = password;
    updateManagerProxy([this](QNetworkProxy &proxy) {
        proxy.setPassword(_proxyPassword);
    });
    Q_EMIT proxyPasswordChanged();
}

// Not one step: each setter that finds a new value updates the manager and emits its own signal.
// If just the port goes from 8080 to 3128, that is one update and one signal. If several values
// differ, the manager and the receivers see mixtures in between, such as the new type with the old
// host, until the last setter has run.
void Account::setProxySettings(QNetworkProxy::ProxyType proxyType, const QString &hostName, int port, bool needsAuth, const QString &user, const QString &password)
{
    setProxyType(proxyType);
    setProxyHostName(hostName);
    setProxyPort(port);
    setProxyNeedsAuth(needsAuth);
    setProxyUser(user);
    setProxyPassword(password);
}

// --- transfer limits ---

Account::AccountNetworkTransferLimitSetting Account::uploadLimitSetting() const
{
    return _uploadLimitSetting;
}

void Account::setUploadLimitSetting(AccountNetworkTransferLimitSetting setting)
{
    if (setting == _uploadLimitSetting) {
        return;
    }
    // NoLimit replaces both of these settings, so neither is stored here. The value kept may thus
    // differ from the one asked for; receivers of the signal should read uploadLimitSetting().
    if (setting == LegacyGlobalLimit) {
        qCInfo(lcAccount) << "Upload limit setting was requested to be set to the legacy global limit, falling back to unlimited";
        setting = NoLimit;
    } else if (setting == AutoLimit) {
        qCInfo(lcAccount) << "Upload limit setting was requested to be set to the deprecated auto limit, falling back to unlimited";
        setting = NoLimit;
    }
    _uploadLimitSetting = setting;
    Q_EMIT uploadLimitSettingChanged();
}

Account::AccountNetworkTransferLimitSetting Account::downloadLimitSetting() const
{
    return _downloadLimitSetting;
}

// Follows the same rules as setUploadLimitSetting(), but on a field of its own; a change to the
// mapping has to be made in both.
void Account::setDownloadLimitSetting(AccountNetworkTransferLimitSetting setting)
{
    if (setting == _downloadLimitSetting) {
        return;
    }
    if (setting == LegacyGlobalLimit) {
        qCInfo(lcAccount) << "Download limit setting was requested to be set to the legacy global limit, falling back to unlimited";
        setting = NoLimit;
    } else if (setting == AutoLimit) {
        qCInfo(lcAccount) << "Download limit setting was requested to be set to the deprecated auto limit, falling back to unlimited";
        setting = NoLimit;
    }
    _downloadLimitSetting = setting;
    Q_EMIT downloadLimitSettingChanged();
}

unsigned int Account::uploadLimit() const
{
    return _uploadLimit;
}

// Stored whatever uploadLimitSetting() says, so switching the limit off and on again does not lose
// the number. The setting is not changed from here either.
void Account::setUploadLimit(unsigned int limit)
{
    if (_uploadLimit == limit) {
        return;
    }
    _uploadLimit = limit;
    Q_EMIT uploadLimitChanged();
}

unsigned int Account::downloadLimit() const
{
    return _downloadLimit;
}

// Works apart from the upload limit and, like it, leaves the matching setting alone.
void Account::setDownloadLimit(unsigned int limit)
{
    if (_downloadLimit == limit) {
        return;
    }
    _downloadLimit = limit;
    Q_EMIT downloadLimitChanged();
}

} // namespace FHX
