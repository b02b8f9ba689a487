#include "account/account.h"

#include "common/asserts.h"
#include "services/clientstatusreporting.h"
#include "config/configfile.h"
#include "account/cookiejar.h"
#include "creds/abstractcredentials.h"
#include "jobs/deletejob.h"
#include "services/directeditor.h"
#include "jobs/jsonapijob.h"
#include "jobs/lockfilejob.h"
#include "jobs/lscoljob.h"
#include "services/ocsuserstatusconnector.h"
#include "services/pushnotifications.h"
#include "jobs/simplenetworkjob.h"
#include "common/syncjournaldb.h"
#include "common/syncjournalfilerecord.h"
#include "config/theme.h"
#include "common/utility.h"

#include <QtCore/QDebug>
#include <QtCore/QFuture>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>
#include <QtCore/QScopeGuard>
#include <QtCore/QStandardPaths>
#include <QtCore/QTimer>
#include <QtNetwork/QHttpMultiPart>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QSslKey>

#include <qt6keychain/keychain.h>

namespace FHX {

Q_LOGGING_CATEGORY(lcAccount, "stratovel.sync.account", QtInfoMsg)

namespace {

    constexpr char appPasswordSuffix[] = "_app-password";

    // The user id becomes a segment of the WebDAV path and part of
    // credential-store keys, so it must be one plain path segment.
    bool isUsableUserId(const QString &userId)
    {
        return !userId.contains(QLatin1Char('/')) && !userId.contains(QLatin1Char('\\')) && !userId.contains(QChar(0))
            && userId != QLatin1String(".") && userId != QLatin1String("..");
    }

    QString hostWithPort(const QUrl &url)
    {
        QString host = url.host(QUrl::FullyDecoded);
        const int port = url.port();
        if (port > 0 && port != 80 && port != 443) {
            host += QLatin1Char(':') + QString::number(port);
        }
        return host;
    }

    QSharedPointer<QNetworkAccessManager> managedAccessManager(QNetworkAccessManager *manager)
    {
        // Replies may still be delivering signals when the last holder lets
        // go: the manager goes through the event loop.
        return QSharedPointer<QNetworkAccessManager>(manager, &QObject::deleteLater);
    }

} // namespace

AbstractSslErrorHandler::~AbstractSslErrorHandler() = default;

Account::Account(QObject *parent)
    : QObject(parent)
    , _capabilities(QVariantMap())
    , _serverColor(Theme::defaultColor())
{
    qRegisterMetaType<AccountPtr>("AccountPtr");
    qRegisterMetaType<Account *>("Account*");
    // The virtual-files layer asks for folder listings from its own threads,
    // through a queued call of listRemoteFolder.
    qRegisterMetaType<QPromise<PlaceholderCreateInfo> *>("QPromise<FHX::PlaceholderCreateInfo>*");
    qRegisterMetaType<SyncJournalDb *>("FHX::SyncJournalDb*");

    _pushNotificationsReconnectTimer.setInterval(120 * 1000);
    connect(&_pushNotificationsReconnectTimer, &QTimer::timeout, this, &Account::trySetupPushNotifications);
}

Account::~Account() = default;

AccountPtr Account::create()
{
    AccountPtr acc = AccountPtr(new Account);
    acc->setSharedThis(acc);
    return acc;
}

void Account::setSharedThis(AccountPtr sharedThis)
{
    _sharedThis = sharedThis.toWeakRef();
    setupUserStatusConnector();
}

AccountPtr Account::sharedFromThis()
{
    return _sharedThis.toStrongRef();
}

AccountPtr Account::sharedFromThis() const
{
    return _sharedThis.toStrongRef();
}

// --- identity and names ---

QString Account::id() const
{
    return _id;
}

QString Account::davUser() const
{
    if (_davUser.isEmpty() && _credentials) {
        return _credentials->user();
    }
    return _davUser;
}

void Account::setDavUser(const QString &newDavUser)
{
    if (_davUser == newDavUser) {
        return;
    }
    _davUser = newDavUser;
    Q_EMIT wantsAccountSaved(sharedFromThis());
    Q_EMIT prettyNameChanged();
}

QString Account::davDisplayName() const
{
    return _displayName;
}

void Account::setDavDisplayName(const QString &newDisplayName)
{
    _displayName = newDisplayName;
    Q_EMIT accountChangedDisplayName();
    Q_EMIT prettyNameChanged();
}

QString Account::prettyName() const
{
    QString name = _isPublicLink ? tr("Public Share Link") : davDisplayName();
    if (name.isEmpty()) {
        name = davUser();
    }
    return name;
}

QString Account::displayName() const
{
    const QString credentialsUser = _credentials ? _credentials->user() : QString();
    const QString user = credentialsUser.isEmpty() ? _davUser : credentialsUser;
    return QStringLiteral("%1@%2").arg(user, hostWithPort(url()));
}

QString Account::userIdAtHostWithPort() const
{
    return QStringLiteral("%1@%2").arg(_davUser, hostWithPort(url()));
}

QString Account::shortcutName() const
{
    return QStringLiteral("%1 - %2").arg(hostWithPort(url()), prettyName());
}

QString Account::userFromCredentials() const
{
    return _credentials ? _credentials->user() : QString();
}

// --- URLs and WebDAV paths ---

QUrl Account::url() const
{
    return _url;
}

void Account::setUrl(const QUrl &url)
{
    static const QRegularExpression shareLink(QStringLiteral("((https|http)://[^/]*).*/s/([^/]*)$"));
    const auto match = shareLink.match(url.toString());
    if (match.hasMatch()) {
        const QString shareToken = match.captured(3);
        _url = QUrl::fromUserInput(match.captured(1));
        if (!shareToken.isEmpty()) {
            _url.setUserName(shareToken, QUrl::DecodedMode);
        }
        setDavUser(shareToken);
        _isPublicLink = true;
        _publicShareLinkUrl = url;
    } else {
        _url = url;
        // An ordinary server address makes an ordinary account again: the
        // share link's WebDAV root, name and token must not outlive it.
        if (_isPublicLink) {
            const QString previousShareToken = _publicShareLinkUrl.isEmpty() ? QString() : shareLink.match(_publicShareLinkUrl.toString()).captured(3);
            _isPublicLink = false;
            _publicShareLinkUrl = QUrl();
            if (!previousShareToken.isEmpty() && _davUser == previousShareToken) {
                setDavUser(QString());
            }
        }
    }
    _userVisibleUrl = url;
}

QUrl Account::publicShareLinkUrl() const
{
    return _publicShareLinkUrl;
}

bool Account::isPublicShareLink() const
{
    return _isPublicLink;
}

void Account::setUserVisibleHost(const QString &host)
{
    _userVisibleUrl.setHost(host, QUrl::DecodedMode);
}

QString Account::davPathBase()
{
    return QStringLiteral("/remote.php/dav/files");
}

QString Account::davPathRoot() const
{
    if (isPublicShareLink()) {
        return QStringLiteral("/public.php/webdav");
    }
    return davPathBase() + QLatin1Char('/') + davUser();
}

QString Account::davPath() const
{
    return davPathRoot() + QLatin1Char('/');
}

QUrl Account::davUrl() const
{
    return Utility::concatUrlPath(url(), davPath());
}

QUrl Account::deprecatedPrivateLinkUrl(const QByteArray &numericFileId) const
{
    return Utility::concatUrlPath(_userVisibleUrl,
        QLatin1String("/index.php/f/") + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(numericFileId))));
}

// --- per-account values of the credentials ---

QVariant Account::credentialSetting(const QString &key) const
{
    if (!_credentials) {
        return QVariant();
    }
    const QVariant value = _credentialSettings.value(_credentials->authType() + QLatin1Char('_') + key);
    if (!value.isNull()) {
        return value;
    }
    return _credentialSettings.value(key);
}

void Account::setCredentialSetting(const QString &key, const QVariant &value)
{
    if (_credentials) {
        _credentialSettings[_credentials->authType() + QLatin1Char('_') + key] = value;
    }
}

// --- server version ---

QString Account::serverVersion() const
{
    return _serverVersion;
}

void Account::setServerVersion(const QString &version)
{
    if (version == _serverVersion) {
        return;
    }
    const QString oldServerVersion = _serverVersion;
    _serverVersion = version;
    Q_EMIT serverVersionChanged(sharedFromThis(), version, oldServerVersion);
}

int Account::serverVersionInt() const
{
    const QStringList components = _serverVersion.split(QLatin1Char('.'));
    return makeServerVersion(components.value(0).toInt(), components.value(1).toInt(), components.value(2).toInt());
}

int Account::makeServerVersion(int majorVersion, int minorVersion, int patchVersion)
{
    // The parts come from the server unchecked: "99999" as a major version must
    // still compare as newer than every real release, not wrap around. In 64 bits
    // the sum of three int parts cannot overflow; the result saturates to int.
    const qint64 version = (qint64(majorVersion) * 256 + minorVersion) * 256 + patchVersion;
    return int(qBound(qint64(std::numeric_limits<int>::min()), version, qint64(std::numeric_limits<int>::max())));
}

bool Account::serverVersionUnsupported() const
{
    const int version = serverVersionInt();
    return version != 0 && version < makeServerVersion(20, 0, 0);
}

bool Account::secureFileDropSupported() const
{
    const int version = serverVersionInt();
    return version == 0 || version >= makeServerVersion(26, 0, 0);
}

bool Account::serverHasMountRootProperty() const
{
    const int version = serverVersionInt();
    return version != 0 && version >= makeServerVersion(28, 0, 3);
}

bool Account::isChecksumRecalculateRequestSupported() const
{
    return serverVersionInt() >= makeServerVersion(checksumRecalculateServerVersionMinSupportedMajor(), 0, 0);
}

bool Account::isUsernamePrefillSupported() const
{
    return serverVersionInt() >= makeServerVersion(24, 0, 0);
}

bool Account::bulkUploadNeedsLegacyChecksumHeader() const
{
    return serverVersionInt() < makeServerVersion(32, 0, 0);
}

int Account::checksumRecalculateServerVersionMinSupportedMajor() const
{
    return 24;
}

// --- capabilities ---

const Capabilities &Account::capabilities() const
{
    return _capabilities;
}

void Account::setCapabilities(const QVariantMap &caps)
{
    // The editors belonged to the capabilities being replaced; the new ones
    // get their own list from the next direct-editing reply.
    releaseDirectEditors();
    _capabilities = Capabilities(caps);
    updateServerColors();
    updateServerSubcription();
    updateDesktopEnterpriseChannel();
    updateServerHasIntegration();
    Q_EMIT capabilitiesChanged();

    setupUserStatusConnector();
    trySetupPushNotifications();
    trySetupClientStatusReporting();
}

void Account::updateServerColors()
{
    const QColor color = _capabilities.serverColor();
    if (color.isValid()) {
        _serverColor = color;
    }
    const QColor textColor = _capabilities.serverTextColor();
    if (textColor.isValid()) {
        _serverTextColor = textColor;
    }
}

bool Account::serverHasValidSubscription() const
{
    return _serverHasValidSubscription;
}

void Account::setServerHasValidSubscription(bool valid)
{
    _serverHasValidSubscription = valid;
}

void Account::updateServerSubcription()
{
    const bool valid = _capabilities.serverHasValidSubscription();
    setServerHasValidSubscription(valid);
    // Only a subscription is written: an account without one must not take
    // it away from another account that has one.
    if (valid) {
        ConfigFile().setServerHasValidSubscription(true);
    }
}

void Account::updateDesktopEnterpriseChannel()
{
    const UpdateChannel serverChannel = UpdateChannel::fromString(_capabilities.desktopEnterpriseChannel());
    setEnterpriseUpdateChannel(serverChannel);

    ConfigFile config;
    const UpdateChannel configuredChannel = UpdateChannel::fromString(config.desktopEnterpriseChannel());
    // The server may only move the client to a more stable channel.
    if (serverChannel > configuredChannel) {
        config.setDesktopEnterpriseChannel(serverChannel.toString());
    }
}

void Account::updateServerHasIntegration()
{
    _serverHasIntegration = _capabilities.serverHasClientIntegration();
}

UpdateChannel Account::enterpriseUpdateChannel() const
{
    return _enterpriseUpdateChannel;
}

void Account::setEnterpriseUpdateChannel(const UpdateChannel &channel)
{
    _enterpriseUpdateChannel = channel;
}

bool Account::serverHasIntegration() const
{
    return _serverHasIntegration;
}

// --- colours and avatar ---

QColor Account::serverColor() const
{
    return _serverColor;
}

QColor Account::headerColor() const
{
    return serverColor();
}

QColor Account::headerTextColor() const
{
    return _serverTextColor;
}

QColor Account::accentColor() const
{
    // Light server colours are darkened the more the lighter they are, so
    // that text in the accent colour stays readable on white.
    const double darkness = Theme::getColorDarkness(serverColor());
    const int factor = static_cast<int>((1.0 - darkness) * 8.0);
    if (Theme::isDarkColor(serverColor())) {
        return serverColor();
    }
    return serverColor().darker(factor * factor + 125);
}

QImage Account::avatar() const
{
    return _avatarImg;
}

void Account::setAvatar(const QImage &img)
{
    _avatarImg = img;
    Q_EMIT accountChangedAvatar();
}

// --- end-to-end encryption values ---

bool Account::e2eEncryptionKeysGenerationAllowed() const
{
    return _e2eEncryptionKeysGenerationAllowed;
}

void Account::setE2eEncryptionKeysGenerationAllowed(bool allowed)
{
    _e2eEncryptionKeysGenerationAllowed = allowed;
}

bool Account::askUserForMnemonic() const
{
    return _e2eAskUserForMnemonic;
}

void Account::setAskUserForMnemonic(bool ask)
{
    _e2eAskUserForMnemonic = ask;
    Q_EMIT askUserForMnemonicChanged();
}

bool Account::enforceUseHardwareTokenEncryption() const
{
    return false;
}

QString Account::encryptionHardwareTokenDriverPath() const
{
    return QString();
}

QByteArray Account::encryptionCertificateFingerprint() const
{
    return _encryptionCertificateFingerprint;
}

void Account::setEncryptionCertificateFingerprint(const QByteArray &fingerprint)
{
    if (_encryptionCertificateFingerprint == fingerprint) {
        return;
    }
    _encryptionCertificateFingerprint = fingerprint;
    Q_EMIT encryptionCertificateFingerprintChanged();
    Q_EMIT wantsAccountSaved(sharedFromThis());
}

bool Account::shouldSkipE2eeMetadataChecksumValidation() const
{
    return false;
}

void Account::resetShouldSkipE2eeMetadataChecksumValidation()
{
    _skipE2eeMetadataChecksumValidation = false;
    Q_EMIT wantsAccountSaved(sharedFromThis());
}

// --- other flags ---

bool Account::trustCertificates() const
{
    return _trustCertificates;
}

void Account::setTrustCertificates(bool trustCertificates)
{
    _trustCertificates = trustCertificates;
}

bool Account::isHttp2Supported() const
{
    return _http2Supported;
}

void Account::setHttp2Supported(bool value)
{
    _http2Supported = value;
}

bool Account::isRemoteWipeRequested_HACK() const
{
    return _isRemoteWipeRequested_HACK;
}

void Account::setRemoteWipeRequested_HACK()
{
    _isRemoteWipeRequested_HACK = true;
}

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
    if (proxy.type() != QNetworkProxy::DefaultProxy) {
        _networkAccessManager->setProxy(proxy);
    }
    connectNetworkAccessManager();
    connect(cred, &AbstractCredentials::fetched, this, &Account::slotCredentialsFetched);
    connect(cred, &AbstractCredentials::asked, this, &Account::slotCredentialsAsked);

    trySetupPushNotifications();
}

AbstractCredentials *Account::credentials() const
{
    return _credentials.get();
}

void Account::connectNetworkAccessManager()
{
    connect(_networkAccessManager.data(), &QNetworkAccessManager::sslErrors, this, &Account::slotHandleSslErrors);
    connect(_networkAccessManager.data(), &QNetworkAccessManager::proxyAuthenticationRequired, this, &Account::proxyAuthenticationRequired);
}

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
        Q_EMIT credentialsFetched(_credentials.get());
    });
    job->start();
}

void Account::slotCredentialsAsked()
{
    Q_EMIT credentialsAsked(_credentials.get());
}

void Account::handleInvalidCredentials()
{
    retrieveAppPassword();
    Q_EMIT invalidCredentials();
}

QNetworkAccessManager *Account::networkAccessManager() const
{
    return _networkAccessManager.data();
}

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

    _networkAccessManager = managedAccessManager(_credentials->createQNAM());
    // The new manager takes the jar over, before the old one is deleted.
    _networkAccessManager->setCookieJar(jar);
    _networkAccessManager->setProxy(proxy);
    connectNetworkAccessManager();
}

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
        if (req.attribute(AbstractCredentials::DontAddCredentialsAttribute).toBool()
            && (!configuration.localCertificate().isNull() || !configuration.privateKey().isNull())) {
            configuration.setLocalCertificateChain({});
            configuration.setPrivateKey(QSslKey());
        }
        return configuration;
    }

} // namespace

QNetworkReply *Account::sendRawRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, QIODevice *data)
{
    if (!_networkAccessManager) {
        qCWarning(lcAccount) << "No request can be sent before credentials are set:" << verb << url.toString(QUrl::RemoveUserInfo);
        return nullptr;
    }
    req.setUrl(url);
    req.setSslConfiguration(requestSslConfiguration(getOrCreateSslConfig(), req));

    QNetworkAccessManager *manager = _networkAccessManager.data();
    if (verb == "HEAD" && !data) {
        return manager->head(req);
    }
    if (verb == "GET" && !data) {
        return manager->get(req);
    }
    if (verb == "POST") {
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
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/cookies") + id() + QStringLiteral(".db");
}

void Account::lendCookieJarTo(QNetworkAccessManager *guest)
{
    if (!_networkAccessManager || !guest) {
        return;
    }
    QNetworkCookieJar *jar = _networkAccessManager->cookieJar();
    QObject *oldParent = jar->parent();
    guest->setCookieJar(jar);
    // Both managers use the jar; the account's manager keeps owning it.
    jar->setParent(oldParent);
}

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
    if (!_sslConfiguration.isNull()) {
        return _sslConfiguration;
    }

    QSslConfiguration sslConfig = QSslConfiguration::defaultConfiguration();
    sslConfig.setSslOption(QSsl::SslOptionDisableSessionTickets, false);
    sslConfig.setSslOption(QSsl::SslOptionDisableSessionSharing, false);
    sslConfig.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
    sslConfig.setOcspStaplingEnabled(Theme::instance()->enableStaplingOCSP());
    return sslConfig;
}

QSslConfiguration Account::sslConfiguration() const
{
    return _sslConfiguration;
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

void Account::resetRejectedCertificates()
{
    _rejectedCertificates.clear();
}

void Account::setSslErrorHandler(AbstractSslErrorHandler *handler)
{
    if (handler != _sslErrorHandler.get()) {
        _sslErrorHandler.reset(handler);
    }
}

void Account::slotHandleSslErrors(QNetworkReply *reply, const QList<QSslError> &errors)
{
    // The user's decision may take a while: the request's time-out waits.
    QPointer<QTimer> timer = reply->property("timer").value<QTimer *>();
    if (timer) {
        timer->stop();
    }
    const auto restartTimer = qScopeGuard([timer] {
        if (timer) {
            timer->start();
        }
    });

    QString report;
    {
        QDebug out(&report);
        out << "SSL-Errors happened for url " << reply->url().toString(QUrl::RemoveUserInfo);
        for (const QSslError &error : errors) {
            out << "\tError in " << error.certificate() << ":" << error.errorString() << "(" << error.error() << ")"
                << "\n";
        }
    }
    qCInfo(lcAccount) << "ssl errors" << report;
    qCInfo(lcAccount) << reply->sslConfiguration().peerCertificateChain();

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

    if (accepted) {
        if (!approvedCerts.isEmpty()) {
            _approvedCerts += approvedCerts;
            Q_EMIT wantsAccountSaved(sharedFromThis());
            qCInfo(lcAccount) << report << "Certs are known and trusted! This is not an actual error.";
        }
        reply->ignoreSslErrors(errors);
    } else {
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

void Account::retrieveAppPassword()
{
    auto *job = new QKeychain::ReadPasswordJob(Theme::instance()->appName());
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
    job->start();
}

void Account::writeAppPasswordOnce(const QString &appPassword)
{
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

void Account::deleteAppToken()
{
    auto *job = new DeleteJob(sharedFromThis(), Utility::concatUrlPath(url(), QStringLiteral("/ocs/v2.php/core/apppassword")), {});
    connect(job, &SimpleFileJob::finishedSignal, this, [this]() {
        const auto *deleteJob = qobject_cast<DeleteJob *>(sender());
        if (!deleteJob) {
            qCWarning(lcAccount) << "The sender is not a DeleteJob instance.";
            return;
        }
        const int httpCode = deleteJob->reply() ? deleteJob->reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
        if (httpCode == 200) {
            qCInfo(lcAccount) << "AppToken for user: " << displayName() << " has been removed.";
        } else {
            qCWarning(lcAccount) << "AppToken remove failed for user: " << displayName() << " with code: " << httpCode;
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
    change(proxy);
    _networkAccessManager->setProxy(proxy);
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
        proxy.setPort(static_cast<quint16>(_proxyPort));
    });
    Q_EMIT proxyPortChanged();
}

bool Account::proxyNeedsAuth() const
{
    return _proxyNeedsAuth;
}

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

void Account::setDownloadLimit(unsigned int limit)
{
    if (_downloadLimit == limit) {
        return;
    }
    _downloadLimit = limit;
    Q_EMIT downloadLimitChanged();
}

// --- server services ---

PushNotifications *Account::pushNotifications() const
{
    return _pushNotifications;
}

void Account::setPushNotificationsReconnectInterval(int interval)
{
    _pushNotificationsReconnectTimer.setInterval(interval);
}

void Account::trySetupPushNotifications()
{
    _pushNotificationsReconnectTimer.stop();

    if (!_capabilities.availablePushNotifications()) {
        return;
    }

    qCInfo(lcAccount) << "Try to setup push notifications";

    if (!_pushNotifications) {
        _pushNotifications = new PushNotifications(this, this);

        connect(_pushNotifications, &PushNotifications::ready, this, [this] {
            _pushNotificationsReconnectTimer.stop();
            Q_EMIT pushNotificationsReady(sharedFromThis());
        });

        const auto disablePushNotifications = [this] {
            qCInfo(lcAccount) << "Disable push notifications object because authentication failed or connection lost";
            if (!_pushNotifications) {
                return;
            }
            if (!_pushNotifications->isReady()) {
                Q_EMIT pushNotificationsDisabled(sharedFromThis());
            }
            if (!_pushNotificationsReconnectTimer.isActive()) {
                _pushNotificationsReconnectTimer.start();
            }
        };
        connect(_pushNotifications, &PushNotifications::connectionLost, this, disablePushNotifications);
        connect(_pushNotifications, &PushNotifications::authenticationFailed, this, disablePushNotifications);
    }

    // Also while push runs: a capabilities or credentials update logs in anew.
    _pushNotifications->setup();
}

void Account::trySetupClientStatusReporting()
{
    if (!_capabilities.isClientStatusReportingEnabled()) {
        _clientStatusReporting.reset();
        return;
    }
    if (!_clientStatusReporting) {
        _clientStatusReporting = std::make_unique<ClientStatusReporting>(this);
    }
}

void Account::reportClientStatus(const ClientStatusReportingStatus status) const
{
    if (_clientStatusReporting) {
        _clientStatusReporting->reportClientStatus(status);
    }
}

void Account::setupUserStatusConnector()
{
    // A new connector reads the capabilities it is built with; the previous
    // one goes once its last holder lets go of it, and speaks no more for the
    // account. Deletion goes through the event loop: the last holder of the
    // account may be one of the connector's own jobs, being deleted right then.
    if (_userStatusConnector) {
        disconnect(_userStatusConnector.get(), nullptr, this, nullptr);
    }
    _userStatusConnector = std::shared_ptr<UserStatusConnector>(new OcsUserStatusConnector(sharedFromThis()), [](UserStatusConnector *connector) {
        connector->deleteLater();
    });
    connect(_userStatusConnector.get(), &UserStatusConnector::userStatusFetched, this, [this](const UserStatus &) {
        Q_EMIT userStatusChanged();
    });
    connect(_userStatusConnector.get(), &UserStatusConnector::serverUserStatusChanged, this, &Account::serverUserStatusChanged);
    connect(_userStatusConnector.get(), &UserStatusConnector::messageCleared, this, [this] {
        Q_EMIT userStatusChanged();
    });
    _userStatusConnector->fetchUserStatus();
}

std::shared_ptr<UserStatusConnector> Account::userStatusConnector() const
{
    return _userStatusConnector;
}

// --- direct editors ---

void Account::fetchDirectEditors(const QUrl &directEditingURL, const QString &directEditingETag)
{
    if (directEditingURL.isEmpty() || directEditingETag.isEmpty()) {
        return;
    }
    // The capabilities' URL only says that the server has the list; the
    // request goes to the fixed OCS path below the account's URL.
    auto *job = new JsonApiJob(sharedFromThis(), QStringLiteral("ocs/v2.php/apps/files/api/v1/directEditing"));
    connect(job, &JsonApiJob::jsonReceived, this, &Account::slotDirectEditingRecieved);
    job->start();
}

void Account::slotDirectEditingRecieved(const QJsonDocument &json)
{
    const QJsonObject data = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject();
    const QJsonObject editors = data.value(QLatin1String("editors")).toObject();

    const auto toLatin1List = [](const QJsonArray &array) {
        QList<QByteArray> list;
        for (const QJsonValue &value : array) {
            list.append(value.toString().toLatin1());
        }
        return list;
    };

    for (auto it = editors.constBegin(); it != editors.constEnd(); ++it) {
        const QJsonObject editor = it.value().toObject();
        const QString id = editor.value(QLatin1String("id")).toString();
        const QString name = editor.value(QLatin1String("name")).toString();
        if (id.isEmpty() || name.isEmpty()) {
            continue;
        }
        // A repeated reply for the same capabilities adds nothing new: the
        // editor that came first answers the look-ups anyway.
        const bool known = std::any_of(_directEditors.cbegin(), _directEditors.cend(), [&id](const QPointer<DirectEditor> &existing) {
            return existing && existing->id() == id;
        });
        if (known) {
            continue;
        }

        auto *directEditor = new DirectEditor(id, name, this);
        for (const QByteArray &mimeType : toLatin1List(editor.value(QLatin1String("mimetypes")).toArray())) {
            directEditor->addMimetype(mimeType);
        }
        for (const QByteArray &mimeType : toLatin1List(editor.value(QLatin1String("optionalMimetypes")).toArray())) {
            directEditor->addOptionalMimetype(mimeType);
        }
        _directEditors.append(directEditor);
        _capabilities.addDirectEditor(directEditor);
    }
}

void Account::releaseDirectEditors()
{
    // Later, not at once: a caller may still hold an editor it looked up.
    for (const QPointer<DirectEditor> &editor : std::as_const(_directEditors)) {
        if (editor) {
            editor->deleteLater();
        }
    }
    _directEditors.clear();
}

// --- file locks ---

void Account::setLockFileState(const QString &serverRelativePath, const QString &remoteSyncPathWithTrailingSlash,
    const QString &localSyncPath, const QString &etag, SyncJournalDb *const journal,
    const SyncFileItemEnums::LockStatus lockStatus, const SyncFileItemEnums::LockOwnerType lockOwnerType)
{
    auto &lockStatusJobInProgress = _lockStatusChangeInprogress[serverRelativePath];
    if (lockStatusJobInProgress.contains(lockStatus)) {
        qCWarning(lcAccount) << "Already running a job with lockStatus:" << lockStatus << " for: " << serverRelativePath;
        return;
    }
    lockStatusJobInProgress.push_back(lockStatus);

    auto *job = new LockFileJob(sharedFromThis(), journal, serverRelativePath, remoteSyncPathWithTrailingSlash, localSyncPath,
        etag, lockStatus, lockOwnerType);
    connect(job, &LockFileJob::finishedWithoutError, this, [this, serverRelativePath, lockStatus]() {
        removeLockStatusChangeInprogress(serverRelativePath, lockStatus);
        Q_EMIT lockFileSuccess();
    });
    connect(job, &LockFileJob::finishedWithError, this,
        [this, serverRelativePath, lockStatus](const int httpErrorCode, const QString &errorString, const QString &lockOwnerName) {
            removeLockStatusChangeInprogress(serverRelativePath, lockStatus);
            const QString shownPath = serverRelativePath.mid(1);
            QString message;
            if (httpErrorCode == LockFileJob::LOCKED_HTTP_ERROR_CODE) {
                message = tr("File %1 is already locked by %2.").arg(shownPath, lockOwnerName);
            } else if (lockStatus == SyncFileItemEnums::LockStatus::LockedItem) {
                message = tr("Lock operation on %1 failed with error %2").arg(shownPath, errorString);
            } else {
                message = tr("Unlock operation on %1 failed with error %2").arg(shownPath, errorString);
            }
            Q_EMIT lockFileError(message);
        });
    job->start();
}

void Account::removeLockStatusChangeInprogress(const QString &serverRelativePath, const SyncFileItemEnums::LockStatus lockStatus)
{
    const auto it = _lockStatusChangeInprogress.find(serverRelativePath);
    if (it == _lockStatusChangeInprogress.end()) {
        return;
    }
    it->removeAll(lockStatus);
    if (it->isEmpty()) {
        _lockStatusChangeInprogress.erase(it);
    }
}

SyncFileItemEnums::LockStatus Account::fileLockStatus(SyncJournalDb *const journal, const QString &folderRelativePath) const
{
    SyncJournalFileRecord record;
    if (journal && journal->getFileRecord(folderRelativePath, &record) && record._lockstate._locked) {
        return SyncFileItemEnums::LockStatus::LockedItem;
    }
    return SyncFileItemEnums::LockStatus::UnlockedItem;
}

bool Account::fileCanBeUnlocked(SyncJournalDb *const journal, const QString &folderRelativePath) const
{
    SyncJournalFileRecord record;
    if (!journal || !journal->getFileRecord(folderRelativePath, &record)) {
        return false;
    }

    const auto ownerType = record._lockstate._lockOwnerType;
    if (ownerType == static_cast<qint64>(SyncFileItemEnums::LockOwnerType::AppLock)) {
        qCWarning(lcAccount) << folderRelativePath << "cannot be unlocked: app lock";
        return false;
    }
    if (ownerType == static_cast<qint64>(SyncFileItemEnums::LockOwnerType::UserLock) && record._lockstate._lockOwnerId != davUser()) {
        qCWarning(lcAccount) << folderRelativePath << "cannot be unlocked: user lock from" << record._lockstate._lockOwnerId;
        return false;
    }
    if (ownerType == static_cast<qint64>(SyncFileItemEnums::LockOwnerType::TokenLock) && record._lockstate._lockToken.isEmpty()) {
        qCWarning(lcAccount) << folderRelativePath << "cannot be unlocked: token lock without known token";
        return false;
    }
    return true;
}

// --- remote folder listing ---

namespace {

    // An entry name the server sent becomes a placeholder's name and a
    // journal path: it must be one plain path segment.
    bool isPlainEntryName(const QString &name)
    {
        return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(QLatin1Char('/'))
            && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
    }

} // namespace

void Account::listRemoteFolder(QPromise<PlaceholderCreateInfo> *promise, const QString &remoteSyncRootPath,
    const QString &subPath, SyncJournalDb *journalForFolder)
{
    qCInfo(lcAccount) << "ls col job requested for" << subPath;

    // A failed listing must not read as an empty folder: the promise is
    // canceled before it is finished.
    const auto finishAsFailed = [promise] {
        promise->future().cancel();
        promise->finish();
    };

    if (!credentials() || !credentials()->ready()) {
        qCWarning(lcAccount) << "credentials are not ready" << subPath;
        finishAsFailed();
        return;
    }

    auto *job = new LsColJob(sharedFromThis(), subPath);
    job->setProperties(LsColJob::defaultProperties(LsColJob::FolderType::ChildFolder, sharedFromThis()));

    // Whichever finishing handler runs first finishes the promise. The
    // consumer may destroy the promise once it is finished, so later handlers
    // look at this flag and not at the promise.
    const auto done = std::make_shared<bool>(false);

    const auto errorHandler = [promise, subPath, done, finishAsFailed](QNetworkReply *reply) {
        if (reply) {
            qCWarning(lcAccount) << "ls col job" << subPath << "error" << reply->errorString();
        } else {
            qCWarning(lcAccount) << "ls col job" << subPath << "error without a reply";
        }
        if (*done) {
            return;
        }
        *done = true;
        finishAsFailed();
    };
    connect(job, &AbstractNetworkJob::networkError, this, errorHandler);
    connect(job, &LsColJob::finishedWithError, this, errorHandler);
    connect(job, &LsColJob::finishedWithoutError, this, [promise, subPath, done] {
        qCInfo(lcAccount) << "ls col job" << subPath << "finished";
        if (*done) {
            return;
        }
        *done = true;
        promise->finish();
    });
    // A job that goes away without either answer still ends the listing.
    connect(job, &QObject::destroyed, this, [subPath, done, finishAsFailed] {
        if (*done) {
            return;
        }
        qCWarning(lcAccount) << "ls col job" << subPath << "ended without an answer";
        *done = true;
        finishAsFailed();
    });

    job->setProperty("ignoredFirst", false);

    const QString rootPrefix = Utility::trailingSlashPath(Utility::noLeadingSlashPath(remoteSyncRootPath));
    const QString relativeFolderPath = subPath.startsWith(rootPrefix) ? subPath.mid(rootPrefix.size()) : subPath;

    // The listed folder's own path, as the reply names it in its first entry.
    const auto listedFolder = std::make_shared<QString>();

    connect(job, &LsColJob::directoryListingIterated, this,
        [this, job, promise, done, relativeFolderPath, journalForFolder, listedFolder](const QString &name, const QMap<QString, QString> &properties) {
            if (!job->property("ignoredFirst").toBool()) {
                qCDebug(lcAccount) << "skip first item";
                job->setProperty("ignoredFirst", true);
                *listedFolder = name;
                return;
            }
            if (*done) {
                return;
            }

            qCInfo(lcAccount) << "ls col job" << relativeFolderPath << "new file" << name << properties.size();

            // Only a direct child of the listed folder with a plain name may
            // become a placeholder: nothing the server sends may reach
            // another folder or leave the sync folder.
            const QString folderPrefix = *listedFolder + QLatin1Char('/');
            const QString fileName = name.startsWith(folderPrefix) ? name.mid(folderPrefix.size()) : QString();
            if (!isPlainEntryName(fileName)) {
                qCWarning(lcAccount) << "skip entry with an unusable name" << name;
                return;
            }

            const QString journalPath = relativeFolderPath.isEmpty()
                ? fileName
                : Utility::noTrailingSlashPath(relativeFolderPath) + QLatin1Char('/') + fileName;

            SyncJournalFileRecord record;
            if (journalForFolder && journalForFolder->getFileRecord(journalPath, &record) && record.isValid()) {
                qCWarning(lcAccount) << "skip existing item" << journalPath;
                return;
            }

            RemoteInfo remoteInfo;
            remoteInfo.name = fileName;
            remoteInfo.size = -1;
            const auto algorithm = serverHasMountRootProperty() ? RemotePermissions::MountedPermissionAlgorithm::DeriveMountedSub
                                                                : RemotePermissions::MountedPermissionAlgorithm::LettersAsSent;
            LsColJob::propertyMapToRemoteInfo(properties, algorithm, remoteInfo);
            if (remoteInfo.isDirectory) {
                remoteInfo.size = 0;
            }

            if (remoteInfo.remotePerm.isNull() || remoteInfo.remotePerm.hasPermission(RemotePermissions::PermRead)) {
                promise->addResult(PlaceholderCreateInfo{fileName, fileName.toStdWString(), journalPath, remoteInfo});
            } else {
                qCWarning(lcAccount) << "skip non-readable item" << journalPath;
            }
        });

    promise->start();
    job->start();
    qCInfo(lcAccount) << "ls col job started";
}

} // namespace FHX
