/*
 * Keeps the state of one account on a server: its address, names, credential values, server
 * version, capabilities and the values derived from them. An account comes from create(), which
 * needs a registered services factory and gives the object a weak pointer to itself; signals that
 * carry an AccountPtr depend on that pointer. setUrl() decides between an ordinary account and a
 * public share link, and the WebDAV paths and the shown name follow from that choice.
 * setCapabilities() replaces the server's answer, refreshes what is derived from it, and only then
 * tells listeners and sets up dependent services. Version checks compare one packed integer, where
 * 0 means the version is not known.
 */
#include "account/account.h"

#include "account/accountservicesfactory.h"
#include "common/asserts.h"
#include "core/abstractcredentials.h"
#include "config/configfile.h"
#include "common/syncjournaldb.h"
#include "config/theme.h"
#include "common/utility.h"
#include "common/vfs.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QTimer>

namespace FHX {

Q_LOGGING_CATEGORY(lcAccount, "stratovel.sync.account", QtInfoMsg)

namespace {

    // Constant-initialised: set while the sync library loads, before any
    // account is made.
    AccountServicesFactory *registeredServicesFactory = nullptr;

    // The host, with the port appended only when the URL names one other than 80 or 443, whatever
    // the scheme. QUrl::port() gives -1 when no port is written, which the test for a positive
    // value filters out. Port 8443 gives "host:8443", port 443 just "host".
    QString hostWithPort(const QUrl &url)
    {
        QString host = url.host(QUrl::FullyDecoded);
        const int port = url.port();
        if (port > 0 && port != 80 && port != 443) {
            host += QLatin1Char(':') + QString::number(port);
        }
        return host;
    }

} // namespace

AbstractSslErrorHandler::~AbstractSslErrorHandler() = default;

Account::Account(QObject *parent)
    : QObject(parent)
    , _capabilities(QVariantMap())
    , _serverColor(Theme::defaultColor())
{
    // Registered by name so that these types can be arguments of queued calls, for which Qt has to
    // find the type at run time in order to store the arguments.
    qRegisterMetaType<AccountPtr>("AccountPtr");
    qRegisterMetaType<Account *>("Account*");
    // The virtual-files layer asks for folder listings from its own threads,
    // through a queued call of listRemoteFolder.
    qRegisterMetaType<QPromise<PlaceholderCreateInfo> *>("QPromise<FHX::PlaceholderCreateInfo>*");
    qRegisterMetaType<SyncJournalDb *>("FHX::SyncJournalDb*");

    // The interval is in milliseconds, so two minutes pass between attempts. Only the interval and
    // the connection are set here; the timer is not started.
    _pushNotificationsReconnectTimer.setInterval(120 * 1000);
    connect(&_pushNotificationsReconnectTimer, &QTimer::timeout, this, &Account::trySetupPushNotifications);
}

Account::~Account() = default;

AccountPtr Account::create()
{
    // The account gets no QObject parent: the shared pointer owns it, and a parent would be a
    // second owner that could delete it too.
    AccountPtr acc = AccountPtr(new Account);
    if (auto *factory = servicesFactory()) {
        // Runs before setSharedThis(), so sharedFromThis() still returns null during this call.
        // The factory is therefore handed the pointer itself.
        acc->_e2e = factory->createClientSideEncryption(acc);
    }
    acc->setSharedThis(acc);
    return acc;
}

void Account::setServicesFactory(AccountServicesFactory *factory)
{
    registeredServicesFactory = factory;
}

AccountServicesFactory *Account::servicesFactory()
{
    FHX_ASSERT_X(registeredServicesFactory, "no account services factory is registered");
    return registeredServicesFactory;
}

void Account::setSharedThis(AccountPtr sharedThis)
{
    // Held weakly, since a strong pointer to itself would keep the reference count above zero and
    // the account would never be destroyed. It must be set before setupUserStatusConnector() runs,
    // so that the account can already hand out shared pointers there.
    _sharedThis = sharedThis.toWeakRef();
    setupUserStatusConnector();
}

// Null before setSharedThis() has run and again once the last strong pointer is gone, so callers
// that may run during set-up or destruction must check the result.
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

// Falls back to the login name of the credentials until an explicit WebDAV user is set. The two
// may differ, and the explicit one wins here.
QString Account::davUser() const
{
    if (_davUser.isEmpty() && _credentials) {
        return _credentials->user();
    }
    return _davUser;
}

void Account::setDavUser(const QString &newDavUser)
{
    // Leaving early on an equal name avoids a needless save: setUrl() comes through here each time
    // it is given a share link, also when the link is the same as before.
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

// Prefers the login name of the credentials and uses the WebDAV user only when that is empty, the
// reverse of the order in davUser().
QString Account::displayName() const
{
    const QString credentialsUser = _credentials ? _credentials->user() : QString();
    const QString user = credentialsUser.isEmpty() ? _davUser : credentialsUser;
    return QStringLiteral("%1@%2").arg(user, hostWithPort(url()));
}

// Reads the stored WebDAV user directly, without the fallback of davUser(), so the part before the
// "@" is empty until that user has been set.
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
            // The token becomes the user name of the URL and, below, the WebDAV user too.
            // DecodedMode takes it literally, so a percent sign in it is not read as the start of
            // an escape.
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
            // The old token has to be read from the share link before the link is cleared below;
            // afterwards nothing would be left to compare the WebDAV user with.
            const QString previousShareToken = _publicShareLinkUrl.isEmpty() ? QString() : shareLink.match(_publicShareLinkUrl.toString()).captured(3);
            _isPublicLink = false;
            _publicShareLinkUrl = QUrl();
            // Only a user name that came from the share link is removed. If another one has been
            // set since, it is kept.
            if (!previousShareToken.isEmpty() && _davUser == previousShareToken) {
                setDavUser(QString());
            }
        }
    }
    _userVisibleUrl = url;
    // Comes last because both branches above must have settled the new address before the network
    // access manager is bound to it.
    bindNetworkAccessManagerToServer();
}

QUrl Account::publicShareLinkUrl() const
{
    return _publicShareLinkUrl;
}

bool Account::isPublicShareLink() const
{
    return _isPublicLink;
}

QString Account::davPathBase()
{
    return QStringLiteral("/remote.php/dav/files");
}

// A share link has one fixed root without a user in it, while an ordinary account has a root for
// each user: "alice" gives "/remote.php/dav/files/alice". There is no trailing slash; davPath()
// adds it.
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
    // Percent-encoding keeps the identifier a single path segment: a slash in it becomes "%2F"
    // instead of starting another segment.
    return Utility::concatUrlPath(_userVisibleUrl,
        QLatin1String("/index.php/f/") + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(numericFileId))));
}

// --- per-account values of the credentials ---

QVariant Account::credentialSetting(const QString &key) const
{
    if (!_credentials) {
        return QVariant();
    }
    // Values are stored under the credentials' type, so two kinds of credentials can use the same
    // key without clashing: type "http" and key "user" give "http_user". When that entry is
    // missing or null, the bare key is tried, which setCredentialSetting() does not write.
    const QVariant value = _credentialSettings.value(_credentials->authType() + QLatin1Char('_') + key);
    if (!value.isNull()) {
        return value;
    }
    return _credentialSettings.value(key);
}

void Account::setCredentialSetting(const QString &key, const QVariant &value)
{
    // Without credentials there is no type to build the key from, so the value is dropped and the
    // caller is not told.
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
    // A major version of 99999 makes 6553534464, which is beyond the range of int and is returned
    // as 2147483647.
    return int(qBound(qint64(std::numeric_limits<int>::min()), version, qint64(std::numeric_limits<int>::max())));
}

bool Account::serverVersionUnsupported() const
{
    const int version = serverVersionInt();
    // An unknown version (0) is not reported as unsupported; otherwise an account would be
    // rejected before its server had told its version.
    return version != 0 && version < makeServerVersion(20, 0, 0);
}

bool Account::secureFileDropSupported() const
{
    const int version = serverVersionInt();
    // Here an unknown version counts as supported, unlike in serverHasMountRootProperty() below,
    // where it counts as lacking the feature.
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
    // An unknown version packs to 0 and so falls on the old side: the legacy header is used until
    // the server is known to be new enough.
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
    // The update calls below read _capabilities, so it must be replaced before them. They in turn
    // run before the signal, so that a receiver finds colours, subscription and channel already
    // matching the new capabilities.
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
    // A colour the server leaves out or sends in an invalid form keeps the previous one, which for
    // the server colour is at first the theme's default.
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
    // The account's own channel follows the server in both directions; only the configured one,
    // below, is limited to moving upwards in the channel order.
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
    // The cast cuts off the fraction, so the darkening grows in steps. A darkness of 0.25 gives 6,
    // and 6 * 6 + 125 = 161, which makes darker() divide the brightness by 1.61. Even a factor of
    // 0 still darkens, by 1.25.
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

ClientSideEncryption *Account::e2e() const
{
    // The pointer is only lent: _e2e keeps hold of the object, so callers must not delete it.
    return _e2e.get();
}

bool Account::enforceUseHardwareTokenEncryption() const
{
    // There is no separate switch: a configured driver path alone turns the requirement on, and an
    // empty path turns it off.
    return !_hardwareTokenModulePath.isEmpty();
}

QString Account::encryptionHardwareTokenDriverPath() const
{
    return _hardwareTokenModulePath;
}

void Account::setHardwareTokenModuleForTesting(const QString &modulePath)
{
    _hardwareTokenModulePath = modulePath;
}

QByteArray Account::encryptionCertificateFingerprint() const
{
    return _encryptionCertificateFingerprint;
}

void Account::setEncryptionCertificateFingerprint(const QByteArray &fingerprint)
{
    // An unchanged fingerprint must not trigger another save of the account. When it does change,
    // the new value is stored before either signal, so receivers and the save both see it.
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

bool Account::isHttp2Supported() const
{
    return _http2Supported;
}

void Account::setHttp2Supported(bool value)
{
    _http2Supported = value;
}

bool Account::isRemoteWipeRequested() const
{
    return _isRemoteWipeRequested;
}

void Account::setRemoteWipeRequested()
{
    // The call takes no value and can only raise the flag, so repeating it changes nothing.
    _isRemoteWipeRequested = true;
}

} // namespace FHX
