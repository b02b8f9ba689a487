#pragma once

#include "account/capabilities.h"
#include "core/clientstatusreportingcommon.h"
#include "common/syncfileitemenums.h"
#include "tessarinesynclib.h"
#include "config/keychainentryowner.h"
#include "config/updatechannel.h"

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QLoggingCategory>
#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QPromise>
#include <QtCore/QSharedPointer>
#include <QtCore/QString>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtCore/QVariant>
#include <QtCore/QWeakPointer>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtNetwork/QAuthenticator>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkProxy>
#include <QtNetwork/QNetworkRequest>
#include <QtNetwork/QSslCertificate>
#include <QtNetwork/QSslCipher>
#include <QtNetwork/QSslConfiguration>
#include <QtNetwork/QSslError>

#include <functional>
#include <memory>
#include <optional>

// The generated meta-object code passes listing promises by value type.
Q_MOC_INCLUDE("common/vfs.h")

class QHttpMultiPart;
class QIODevice;
class QJsonDocument;
class QNetworkReply;

namespace FHX {

class AbstractCredentials;
class Account;
class AccountServicesFactory;
class ClientSideEncryption;
class ClientStatusReporting;
class DirectEditor;
class PushNotifications;
struct PlaceholderCreateInfo;
class SimpleNetworkJob;
class SyncJournalDb;
class UserStatusConnector;

using AccountPtr = QSharedPointer<Account>;

TESSARINESYNC_EXPORT const QLoggingCategory &lcAccount();

// Decides about the TLS errors of a reply on behalf of the user. The program
// installs one on every account; it may ask the user and so run a nested
// event loop before it answers.
class TESSARINESYNC_EXPORT AbstractSslErrorHandler
{
public:
    virtual ~AbstractSslErrorHandler();
    // True when the connection may go on despite the errors. The handler puts
    // the certificates the user chose to trust into `certificates` (it arrives
    // empty); the account remembers them.
    virtual bool handleErrors(QList<QSslError> errors, const QSslConfiguration &configuration, QList<QSslCertificate> *certificates, AccountPtr account) = 0;
};

// One user on one server: the server address and the WebDAV user, the
// credentials and the network access manager built from them, the server's
// capabilities and version, the TLS state, and the per-account proxy and
// transfer-limit values. Every network job receives the account as AccountPtr
// and takes its URLs and its access manager from it.
//
// Lives on the GUI thread. Built only through create().
class TESSARINESYNC_EXPORT Account : public QObject, public KeychainEntryOwner
{
    Q_OBJECT

    Q_PROPERTY(QString id MEMBER _id)
    Q_PROPERTY(QString davUser MEMBER _davUser)
    Q_PROPERTY(QString davDisplayName MEMBER _displayName)
    Q_PROPERTY(QString prettyName READ prettyName NOTIFY prettyNameChanged)
    Q_PROPERTY(QUrl url MEMBER _url)
    Q_PROPERTY(bool e2eEncryptionKeysGenerationAllowed MEMBER _e2eEncryptionKeysGenerationAllowed)
    Q_PROPERTY(bool askUserForMnemonic READ askUserForMnemonic WRITE setAskUserForMnemonic NOTIFY askUserForMnemonicChanged)
    Q_PROPERTY(QNetworkProxy::ProxyType proxyType READ proxyType WRITE setProxyType NOTIFY proxyTypeChanged)
    Q_PROPERTY(QString proxyHostName READ proxyHostName WRITE setProxyHostName NOTIFY proxyHostNameChanged)
    Q_PROPERTY(int proxyPort READ proxyPort WRITE setProxyPort NOTIFY proxyPortChanged)
    Q_PROPERTY(bool proxyNeedsAuth READ proxyNeedsAuth WRITE setProxyNeedsAuth NOTIFY proxyNeedsAuthChanged)
    Q_PROPERTY(QString proxyUser READ proxyUser WRITE setProxyUser NOTIFY proxyUserChanged)
    Q_PROPERTY(QString proxyPassword READ proxyPassword WRITE setProxyPassword NOTIFY proxyPasswordChanged)
    Q_PROPERTY(AccountNetworkTransferLimitSetting uploadLimitSetting READ uploadLimitSetting WRITE setUploadLimitSetting NOTIFY uploadLimitSettingChanged)
    Q_PROPERTY(AccountNetworkTransferLimitSetting downloadLimitSetting READ downloadLimitSetting WRITE setDownloadLimitSetting NOTIFY downloadLimitSettingChanged)
    Q_PROPERTY(unsigned int uploadLimit READ uploadLimit WRITE setUploadLimit NOTIFY uploadLimitChanged)
    Q_PROPERTY(unsigned int downloadLimit READ downloadLimit WRITE setDownloadLimit NOTIFY downloadLimitChanged)
    Q_PROPERTY(bool enforceUseHardwareTokenEncryption READ enforceUseHardwareTokenEncryption NOTIFY enforceUseHardwareTokenEncryptionChanged)
    Q_PROPERTY(QString encryptionHardwareTokenDriverPath READ encryptionHardwareTokenDriverPath NOTIFY encryptionHardwareTokenDriverPathChanged)
    Q_PROPERTY(QByteArray encryptionCertificateFingerprint READ encryptionCertificateFingerprint WRITE setEncryptionCertificateFingerprint NOTIFY encryptionCertificateFingerprintChanged)

public:
    enum AccountNetworkTransferLimitSetting {
        LegacyGlobalLimit = -2,
        AutoLimit = -1,
        NoLimit = 0,
        ManualLimit = 1,
    };
    Q_ENUM(AccountNetworkTransferLimitSetting)

    static AccountPtr create();
    ~Account() override;

    // The maker of every account's encryption identity and server services.
    // The sync library registers its own as it loads; accounts made while
    // none is registered have neither.
    static void setServicesFactory(AccountServicesFactory *factory);

    AccountPtr sharedFromThis();
    AccountPtr sharedFromThis() const;

    // --- identity and names ---
    QString id() const override;
    // The WebDAV user; the credentials' user while none is set.
    QString davUser() const;
    void setDavUser(const QString &newDavUser);
    QString davDisplayName() const;
    void setDavDisplayName(const QString &newDisplayName);
    QString prettyName() const;
    // "user@host", with ":port" for a port other than 80 and 443.
    QString displayName() const;
    QString userIdAtHostWithPort() const;
    QString shortcutName() const;
    QString userFromCredentials() const;

    // --- URLs and WebDAV paths ---
    QUrl url() const override;
    // A URL ending in "/s/<token>" makes the account a public share link
    // account; an ordinary URL makes it an ordinary one again.
    void setUrl(const QUrl &url);
    QUrl publicShareLinkUrl() const;
    bool isPublicShareLink() const;
    QString davPathRoot() const;
    QString davPath() const;
    QUrl davUrl() const;
    QUrl deprecatedPrivateLinkUrl(const QByteArray &numericFileId) const;

    // --- per-account values of the credentials ---
    QVariant credentialSetting(const QString &key) const;
    void setCredentialSetting(const QString &key, const QVariant &value);

    // --- server version ---
    QString serverVersion() const;
    void setServerVersion(const QString &version);
    int serverVersionInt() const;
    static int makeServerVersion(int majorVersion, int minorVersion, int patchVersion);
    bool serverVersionUnsupported() const;
    bool secureFileDropSupported() const;
    bool serverHasMountRootProperty() const;
    bool isChecksumRecalculateRequestSupported() const;
    bool isUsernamePrefillSupported() const;
    bool bulkUploadNeedsLegacyChecksumHeader() const;
    int checksumRecalculateServerVersionMinSupportedMajor() const;

    // --- capabilities ---
    const Capabilities &capabilities() const;
    void setCapabilities(const QVariantMap &caps);
    bool serverHasValidSubscription() const;
    UpdateChannel enterpriseUpdateChannel() const;
    void setEnterpriseUpdateChannel(const UpdateChannel &channel);
    bool serverHasIntegration() const;

    // --- colours and avatar ---
    QColor headerColor() const;
    QColor headerTextColor() const;
    QColor accentColor() const;
    QImage avatar() const;
    void setAvatar(const QImage &img);

    // --- end-to-end encryption values ---
    // The account's encryption identity; built with the account, never null.
    ClientSideEncryption *e2e() const;
    bool e2eEncryptionKeysGenerationAllowed() const;
    void setE2eEncryptionKeysGenerationAllowed(bool allowed);
    bool askUserForMnemonic() const;
    bool enforceUseHardwareTokenEncryption() const;
    QString encryptionHardwareTokenDriverPath() const;
    QByteArray encryptionCertificateFingerprint() const;
    void setEncryptionCertificateFingerprint(const QByteArray &fingerprint);
    // The program never names a token module, so encryption stays in software.
    // Tests name one here (an absolute path) to run the hardware-token mode
    // against a software token; an empty path turns the mode off again.
    void setHardwareTokenModuleForTesting(const QString &modulePath);
    bool shouldSkipE2eeMetadataChecksumValidation() const;
    void resetShouldSkipE2eeMetadataChecksumValidation();

    // --- other flags ---
    bool trustCertificates() const;
    bool isHttp2Supported() const;
    void setHttp2Supported(bool value);
    bool isRemoteWipeRequested() const;
    void setRemoteWipeRequested();

    // --- server services ---
    // Null until a set-up found push notifications on the server; then kept
    // for the account's life.
    PushNotifications *pushNotifications() const;
    // Milliseconds between two push set-up attempts after push was lost.
    void setPushNotificationsReconnectInterval(int interval);
    // Sets up or restarts push notifications when the server offers them.
    void trySetupPushNotifications();
    // Starts or ends client status reporting as the server asks for it.
    void trySetupClientStatusReporting();
    // Counts one client problem for the server's diagnostics report, when
    // the server asks for one.
    void reportClientStatus(const ClientStatusReportingStatus status) const;
    // Replaces the user-status connector with a new one and fetches the
    // user's status through it.
    void setupUserStatusConnector();
    // Empty before the first set-up.
    std::shared_ptr<UserStatusConnector> userStatusConnector() const;
    void setServerHasValidSubscription(bool valid);
    // Asks the server for its direct-editing apps when the capabilities name
    // the list (both values non-empty); they are added to the capabilities.
    void fetchDirectEditors(const QUrl &directEditingURL, const QString &directEditingETag);

    // --- file locks ---
    // Locks or unlocks a file on the server; answered by lockFileSuccess or
    // lockFileError. A second request for the same file and the same state is
    // refused while the first runs. `serverRelativePath` starts with "/".
    void setLockFileState(const QString &serverRelativePath, const QString &remoteSyncPathWithTrailingSlash,
        const QString &localSyncPath, const QString &etag, SyncJournalDb *const journal,
        const SyncFileItemEnums::LockStatus lockStatus, const SyncFileItemEnums::LockOwnerType lockOwnerType);
    // From the journal alone; no server request.
    SyncFileItemEnums::LockStatus fileLockStatus(SyncJournalDb *const journal, const QString &folderRelativePath) const;
    bool fileCanBeUnlocked(SyncJournalDb *const journal, const QString &folderRelativePath) const;

    // --- credentials and network access ---
    // Binds new credentials and builds a new network access manager from them;
    // the cookie jar and a proxy that is not the default one carry over. The
    // credentials already bound leave everything as it is.
    void setCredentials(AbstractCredentials *cred);
    AbstractCredentials *credentials() const;
    void handleInvalidCredentials();

    QNetworkAccessManager *networkAccessManager() const;
    QSharedPointer<QNetworkAccessManager> sharedNetworkAccessManager() const;
    void resetNetworkAccessManager();

    // The reply belongs to the caller. Null before credentials are bound.
    QNetworkReply *sendRawRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req = QNetworkRequest(), QIODevice *data = nullptr);
    QNetworkReply *sendRawRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, const QByteArray &data);
    QNetworkReply *sendRawRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, QHttpMultiPart *data);
    // A started job that reports its reply with finishedSignal and deletes itself.
    SimpleNetworkJob *sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req = QNetworkRequest(), QIODevice *data = nullptr);

    // --- cookies ---
    // The account's cookie file, in the configuration folder.
    QString cookieJarPath();
    // Where the standard configuration kept the file before, for moving it
    // into place; empty for a configuration of its own.
    QString earlierCookieJarPath();
    void clearCookieJar();

    // --- TLS ---
    QSslConfiguration getOrCreateSslConfig();
    QSslConfiguration sslConfiguration() const;
    void setSslConfiguration(const QSslConfiguration &config);
    QList<QSslCertificate> approvedCerts() const;
    void setApprovedCerts(const QList<QSslCertificate> &certs);
    void addApprovedCerts(const QList<QSslCertificate> &certs);
    void resetRejectedCertificates();
    void setSslErrorHandler(AbstractSslErrorHandler *handler);

    // --- app password and app token ---
    void retrieveAppPassword();
    void writeAppPasswordOnce(const QString &appPassword);
    void deleteAppPassword();
    // Asks the server to revoke the app token; `finished`, when given, runs
    // once the server has answered or the request has failed.
    void deleteAppToken(const std::function<void()> &finished = {});

    // --- proxy ---
    QNetworkProxy::ProxyType proxyType() const;
    void setProxyType(QNetworkProxy::ProxyType proxyType);
    QString proxyHostName() const;
    void setProxyHostName(const QString &hostName);
    int proxyPort() const;
    void setProxyPort(int port);
    bool proxyNeedsAuth() const;
    void setProxyNeedsAuth(bool needsAuth);
    QString proxyUser() const;
    void setProxyUser(const QString &user);
    QString proxyPassword() const;
    void setProxyPassword(const QString &password);
    void setProxySettings(QNetworkProxy::ProxyType proxyType, const QString &hostName, int port, bool needsAuth, const QString &user, const QString &password);

    // --- transfer limits, in kilobytes per second ---
    AccountNetworkTransferLimitSetting uploadLimitSetting() const;
    void setUploadLimitSetting(AccountNetworkTransferLimitSetting setting);
    AccountNetworkTransferLimitSetting downloadLimitSetting() const;
    void setDownloadLimitSetting(AccountNetworkTransferLimitSetting setting);
    unsigned int uploadLimit() const;
    void setUploadLimit(unsigned int limit);
    unsigned int downloadLimit() const;
    void setDownloadLimit(unsigned int limit);

    // Filled by the server status check from the TLS configuration of its
    // reply; shown by the certificate status view.
    QSslCipher _sessionCipher;
    QByteArray _sessionTicket;
    QList<QSslCertificate> _peerCertificateChain;

public Q_SLOTS:
    void clearQNAMCache();
    void slotHandleSslErrors(QNetworkReply *reply, const QList<QSslError> &errors);
    void setAskUserForMnemonic(bool ask);
    // Lists the server folder `subPath` and adds one record per entry that is
    // readable and not in the journal yet. Runs on the account's thread
    // whatever thread invokes it; the promise must outlive the listing and is
    // always finished. A listing that failed (no credentials, a network error,
    // a reply that is no listing) cancels the promise before finishing it, so
    // `isCanceled()` tells a failure from an empty folder.
    void listRemoteFolder(QPromise<FHX::PlaceholderCreateInfo> *promise, const QString &remoteSyncRootPath,
        const QString &subPath, FHX::SyncJournalDb *journalForFolder);

Q_SIGNALS:
    void propagatorNetworkActivity();
    void invalidCredentials();
    void credentialsFetched(FHX::AbstractCredentials *credentials);
    void credentialsAsked(FHX::AbstractCredentials *credentials);
    void proxyAuthenticationRequired(const QNetworkProxy &proxy, QAuthenticator *authenticator);
    void wantsAccountSaved(FHX::AccountPtr acc);
    void wantsFoldersSynced();
    void serverVersionChanged(FHX::AccountPtr account, const QString &newVersion, const QString &oldVersion);
    void accountChangedAvatar();
    void accountChangedDisplayName();
    void prettyNameChanged();
    void askUserForMnemonicChanged();
    void enforceUseHardwareTokenEncryptionChanged();
    void encryptionHardwareTokenDriverPathChanged();
    void appPasswordRetrieved(QString appPassword);
    void pushNotificationsReady(FHX::AccountPtr account);
    void pushNotificationsDisabled(FHX::AccountPtr account);
    void userStatusChanged();
    void serverUserStatusChanged();
    void capabilitiesChanged();
    void lockFileSuccess();
    void lockFileError(const QString &message);
    void proxyTypeChanged();
    void proxyHostNameChanged();
    void proxyPortChanged();
    void proxyNeedsAuthChanged();
    void proxyUserChanged();
    void proxyPasswordChanged();
    void uploadLimitSettingChanged();
    void downloadLimitSettingChanged();
    void uploadLimitChanged();
    void downloadLimitChanged();
    void termsOfServiceNeedToBeChecked();
    void encryptionCertificateFingerprintChanged();
    void userCertificateNeedsMigrationChanged();
    void rootFolderQuotaChanged(int64_t usedBytes, int64_t availableBytes);

protected Q_SLOTS:
    void slotCredentialsFetched();
    void slotCredentialsAsked();
    void slotDirectEditingRecieved(const QJsonDocument &json);

private Q_SLOTS:
    void removeLockStatusChangeInprogress(const QString &serverRelativePath, const FHX::SyncFileItemEnums::LockStatus lockStatus);

private:
    // The account manager restores and saves members without the setters.
    friend class AccountManager;

    explicit Account(QObject *parent = nullptr);
    void setSharedThis(AccountPtr sharedThis);
    static AccountServicesFactory *servicesFactory();
    static QString davPathBase();
    QColor serverColor() const;
    void updateServerColors();
    void connectNetworkAccessManager();
    // Tells the access manager where the account's server is, so that
    // nothing that proves who the user is goes elsewhere.
    void bindNetworkAccessManagerToServer();
    // Writes one change of the proxy values into the access manager's proxy.
    void updateManagerProxy(const std::function<void(QNetworkProxy &)> &change);
    // The credential-store entry of the app password.
    QString appPasswordKey() const;
    void updateServerSubcription();
    void updateDesktopEnterpriseChannel();
    void updateServerHasIntegration();
    // Frees the direct editors made for capabilities that were replaced.
    void releaseDirectEditors();

    bool _trustCertificates = false;
    bool _e2eEncryptionKeysGenerationAllowed = false;
    bool _e2eAskUserForMnemonic = false;
    QWeakPointer<Account> _sharedThis;
    QString _id;
    QString _davUser;
    QString _displayName;
    QImage _avatarImg;
    QMap<QString, QVariant> _credentialSettings;
    QUrl _url;
    QUrl _publicShareLinkUrl;
    bool _isPublicLink = false;
    QUrl _userVisibleUrl;
    QList<QSslCertificate> _approvedCerts;
    // None until one is set: even an empty configuration loads the TLS back
    // end, which an account that has not connected yet has no use for.
    std::optional<QSslConfiguration> _sslConfiguration;
    Capabilities _capabilities;
    QString _serverVersion;
    QColor _serverColor;
    QColor _serverTextColor = Qt::white;
    bool _skipE2eeMetadataChecksumValidation = false;
    std::unique_ptr<AbstractSslErrorHandler> _sslErrorHandler;
    QSharedPointer<QNetworkAccessManager> _networkAccessManager;
    std::unique_ptr<AbstractCredentials> _credentials;
    bool _http2Supported = false;
    QList<QSslCertificate> _rejectedCertificates;
    bool _wroteAppPassword = false;
    QNetworkProxy::ProxyType _proxyType = QNetworkProxy::NoProxy;
    QString _proxyHostName;
    int _proxyPort = 0;
    bool _proxyNeedsAuth = false;
    QString _proxyUser;
    QString _proxyPassword;
    AccountNetworkTransferLimitSetting _uploadLimitSetting = NoLimit;
    AccountNetworkTransferLimitSetting _downloadLimitSetting = NoLimit;
    unsigned int _uploadLimit = 0;
    unsigned int _downloadLimit = 0;
    bool _serverHasValidSubscription = false;
    UpdateChannel _enterpriseUpdateChannel = UpdateChannel::Invalid;
    QByteArray _encryptionCertificateFingerprint;
    QString _hardwareTokenModulePath;
    // Made by the services factory; shared pointers delete what they hold
    // without the account knowing the class.
    std::shared_ptr<ClientSideEncryption> _e2e;
    bool _serverHasIntegration = false;
    bool _isRemoteWipeRequested = false;
    PushNotifications *_pushNotifications = nullptr;
    QTimer _pushNotificationsReconnectTimer;
    std::shared_ptr<ClientStatusReporting> _clientStatusReporting;
    std::shared_ptr<UserStatusConnector> _userStatusConnector;
    QHash<QString, QList<SyncFileItemEnums::LockStatus>> _lockStatusChangeInprogress;
    // The direct editors added to the current capabilities; children of the
    // account.
    QList<QPointer<DirectEditor>> _directEditors;
};

} // namespace FHX
