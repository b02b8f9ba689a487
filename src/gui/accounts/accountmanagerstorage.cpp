// How accounts are written to and read from the settings file, the credential
// store (proxy password) and the cookie file.

#include "accounts/accountmanager.h"

#include "account/account.h"
#include "account/cookiejar.h"
#include "config/configfile.h"
#include "config/theme.h"
#include "config/updatechannel.h"
#include "core/abstractcredentials.h"
#include "creds/credentialsfactory.h"

#include <QtCore/QSettings>
#include <QtGui/QColor>
#include <QtNetwork/QSslCertificate>

#include <qt6keychain/keychain.h>

namespace FHX {

namespace {
// Turns an account into a group of keys, named by its id inside Accounts, and back again. save and
// saveAccount open the groups and hand over to saveAccountHelper, which also passes the proxy
// password to the keychain and the cookies to their own file. loadAccountHelper is the counterpart
// for a group its caller has opened. Keychain jobs finish later than the calls that start them, so
// _pendingProxyPasswordReads notes which accounts still wait for their password. Both directions
// share the key names below, and renaming one would cut off the values already stored under it.
const QString accountsC = QStringLiteral("Accounts");
const QString versionC = QStringLiteral("version");
const QString urlC = QStringLiteral("url");
const QString davUserC = QStringLiteral("dav_user");
const QString displayNameC = QStringLiteral("displayName");
const QString serverVersionC = QStringLiteral("serverVersion");
const QString serverColorC = QStringLiteral("serverColor");
const QString serverTextColorC = QStringLiteral("serverTextColor");
const QString serverHasValidSubscriptionC = QStringLiteral("serverHasValidSubscription");
const QString desktopEnterpriseChannelC = QStringLiteral("desktopEnterpriseChannel");
const QString fingerprintC = QStringLiteral("encryptionCertificateSha256Fingerprint");
const QString skipChecksumC = QStringLiteral("skipE2eeMetadataChecksumValidation");
const QString proxyTypeC = QStringLiteral("networkProxyType");
const QString proxyHostC = QStringLiteral("networkProxyHostName");
const QString proxyPortC = QStringLiteral("networkProxyPort");
const QString proxyNeedsAuthC = QStringLiteral("networkProxyNeedsAuth");
const QString proxyUserC = QStringLiteral("networkProxyUser");
const QString uploadLimitSettingC = QStringLiteral("networkUploadLimitSetting");
const QString downloadLimitSettingC = QStringLiteral("networkDownloadLimitSetting");
const QString uploadLimitC = QStringLiteral("networkUploadLimit");
const QString downloadLimitC = QStringLiteral("networkDownloadLimit");
const QString authTypeC = QStringLiteral("authType");
const QString userC = QStringLiteral("user");
const QString httpUserC = QStringLiteral("http_user");
const QString generalC = QStringLiteral("General");
// Used inside a General subgroup of the account, not beside its other keys.
const QString caCertsC = QStringLiteral("CaCertificates");

// Writing, deleting and reading all build the keychain key here and so meet the same entry. A
// different suffix would leave the passwords stored so far out of reach.
QString proxyPasswordKey(const AccountPtr &account)
{
    return account->userIdAtHostWithPort() + QStringLiteral("_proxy_password");
}
} // namespace

// The saving methods ask this before they open the settings, so that a group in a newer format is
// neither mixed with values of this format nor stamped with a lower version.
bool AccountManager::accountsGroupIsTooNew() const
{
    if (_accountsGroupTooNew) {
        qCWarning(lcAccountManager) << "Not saving: the accounts were written by a newer version";
    }
    return _accountsGroupTooNew;
}

// Writes each account in _accounts under its id. Groups of ids that are not in the list are left
// as they are. saveCredentials decides whether the credentials are also told to persist
// themselves.
void AccountManager::save(bool saveCredentials)
{
    if (accountsGroupIsTooNew()) {
        return;
    }
    auto settings = ConfigFile::settingsWithGroup(accountsC);
    // The version of the group as a whole, which backwardMigrationSettingsKeys compares; each
    // account carries a separate one, written by saveAccountHelper.
    settings->setValue(versionC, maxAccountsVersion);
    for (const auto &state : std::as_const(_accounts)) {
        settings->beginGroup(state->account()->id());
        saveAccountHelper(state->account(), *settings, saveCredentials);
        settings->endGroup();
    }
    // QSettings may hold back its writes. Syncing first lets the status logged next reflect the
    // actual write.
    settings->sync();
    qCInfo(lcAccountManager) << "Saved all account settings, status:" << settings->status();
}

// Writes a single account and leaves the others and the version of the group alone. Credentials
// are not persisted on this path, though the stored credential settings are still written.
void AccountManager::saveAccount(const AccountPtr &account)
{
    qCDebug(lcAccountManager) << "Saving account" << account->url().toString();
    if (accountsGroupIsTooNew()) {
        return;
    }
    auto settings = ConfigFile::settingsWithGroup(accountsC);
    settings->beginGroup(account->id());
    saveAccountHelper(account, *settings, false);
    settings->endGroup();
    settings->sync();
    qCDebug(lcAccountManager) << "Saved account settings, status:" << settings->status();
}

void AccountManager::saveAccountState(AccountState *accountState)
{
    qCDebug(lcAccountManager) << "Saving account state" << accountState->account()->url().toString();
    if (accountsGroupIsTooNew()) {
        return;
    }
    auto settings = ConfigFile::settingsWithGroup(accountsC);
    settings->beginGroup(accountState->account()->id());
    settings->endGroup();
    settings->sync();
    qCDebug(lcAccountManager) << "Saved account state settings, status:" << settings->status();
}

// Expects settings to stand in the account's own group, as all keys are relative, and leaves it
// there on return. Every call also starts a keychain job, unless a password read is still pending.
void AccountManager::saveAccountHelper(const AccountPtr &account, QSettings &settings, bool saveCredentials)
{
    qCDebug(lcAccountManager) << "Saving settings to" << settings.fileName();
    settings.setValue(versionC, maxAccountVersion);
    // An account made from a public share link stores that link, so loadAccountHelper hands the
    // link to setUrl later.
    if (account->isPublicShareLink()) {
        settings.setValue(urlC, account->publicShareLinkUrl().toString());
    } else {
        settings.setValue(urlC, account->_url.toString());
    }
    settings.setValue(davUserC, account->_davUser);
    settings.setValue(displayNameC, account->davDisplayName());
    settings.setValue(serverVersionC, account->_serverVersion);
    settings.setValue(serverColorC, account->_serverColor);
    settings.setValue(serverTextColorC, account->_serverTextColor);
    settings.setValue(serverHasValidSubscriptionC, account->serverHasValidSubscription());
    settings.setValue(desktopEnterpriseChannelC, account->enterpriseUpdateChannel().toString());
    settings.setValue(fingerprintC, account->encryptionCertificateFingerprint());
    // The key exists only while the flag is set. Removing it clears a true left by an earlier
    // save, and a missing key loads as false.
    if (account->_skipE2eeMetadataChecksumValidation) {
        settings.setValue(skipChecksumC, true);
    } else {
        settings.remove(skipChecksumC);
    }
    // loadAccountHelper does not read the five proxy keys back; migrateNetworkSettings does, under
    // the same names.
    settings.setValue(proxyTypeC, static_cast<int>(account->proxyType()));
    settings.setValue(proxyHostC, account->proxyHostName());
    settings.setValue(proxyPortC, account->proxyPort());
    settings.setValue(proxyNeedsAuthC, account->proxyNeedsAuth());
    settings.setValue(proxyUserC, account->proxyUser());
    settings.setValue(uploadLimitSettingC, static_cast<int>(account->uploadLimitSetting()));
    settings.setValue(downloadLimitSettingC, static_cast<int>(account->downloadLimitSetting()));
    settings.setValue(uploadLimitC, account->uploadLimit());
    settings.setValue(downloadLimitC, account->downloadLimit());

    saveProxyPassword(account);

    // Without credentials the authentication keys already in the group stay untouched.
    if (account->credentials()) {
        if (saveCredentials) {
            account->credentials()->persist();
        }
        for (auto it = account->_credentialSettings.cbegin(); it != account->_credentialSettings.cend(); ++it) {
            // loadAccountHelper enters "user" even if the key was absent, which leaves an invalid
            // QVariant in the map. Skipping those avoids storing empty entries.
            if (it.value().isValid()) {
                settings.setValue(it.key(), it.value());
            }
        }
        // Comes after the loop because the map can hold an authType of its own, put there when an
        // http account is converted. The type reported by the credentials has the last word.
        settings.setValue(authTypeC, account->credentials()->authType());
        const QVariant httpUser = account->_credentialSettings.value(httpUserC);
        if (httpUser.isValid()) {
            // Overrides the "user" the loop may have written. A converted account has no http_user
            // in its map, so its "user" stays.
            settings.setValue(userC, httpUser);
        }
    }

    settings.beginGroup(generalC);
    const QList<QSslCertificate> certs = account->approvedCerts();
    qCInfo(lcAccountManager) << "Saving " << certs.count() << " unknown certs.";
    QByteArray pem;
    for (const auto &cert : certs) {
        // PEM blocks can simply be joined: QSslCertificate::fromData finds every certificate in
        // the combined text when loading.
        pem += cert.toPem() + '\n';
    }
    if (!pem.isEmpty()) {
        settings.setValue(caCertsC, pem);
    }
    settings.endGroup();

    // A cookie jar of another type has no file to save to and is passed over. A failed save is
    // only logged, and the settings written so far stand.
    if (auto *jar = qobject_cast<CookieJar *>(account->networkAccessManager()->cookieJar())) {
        qCInfo(lcAccountManager) << "Saving cookies." << account->cookieJarPath();
        if (!jar->save(account->cookieJarPath())) {
            qCWarning(lcAccountManager) << "Failed to save cookies to" << account->cookieJarPath();
        }
    }
}

// Brings the keychain in line with the password in memory: an empty one deletes the entry, any
// other overwrites it. The method returns before the job has finished, so failures show up only in
// the log.
void AccountManager::saveProxyPassword(const AccountPtr &account)
{
    const QString key = proxyPasswordKey(account);
    const QString password = account->proxyPassword();
    if (password.isEmpty() && _pendingProxyPasswordReads.contains(account.data())) {
        // The stored password has not arrived yet; deleting the entry now
        // would lose it.
        qCInfo(lcAccountManager) << "Proxy password still being read from keychain, leaving it as stored";
        return;
    }
    if (password.isEmpty()) {
        auto *job = new QKeychain::DeletePasswordJob(Theme::instance()->appName(), this);
        // Without a usable keychain the job fails instead of falling back to plain text storage.
        job->setInsecureFallback(false);
        job->setKey(key);
        connect(job, &QKeychain::Job::finished, this, [](QKeychain::Job *finished) {
            if (finished->error() == QKeychain::NoError) {
                qCInfo(lcAccountManager) << "Deleted proxy password from keychain";
            } else if (finished->error() == QKeychain::EntryNotFound) {
                // The usual outcome for an account without a proxy password, since each save of it
                // tries to delete; hence no warning.
                qCDebug(lcAccountManager) << "Proxy password not found in keychain, can't delete";
            } else {
                qCWarning(lcAccountManager) << "Failed to delete proxy password to keychain" << finished->errorString();
            }
        });
        job->start();
        return;
    }
    auto *job = new QKeychain::WritePasswordJob(Theme::instance()->appName(), this);
    job->setInsecureFallback(false);
    job->setKey(key);
    job->setBinaryData(password.toUtf8());
    connect(job, &QKeychain::Job::finished, this, [](QKeychain::Job *finished) {
        if (finished->error() == QKeychain::NoError) {
            qCInfo(lcAccountManager) << "Saved proxy password to keychain";
        } else {
            qCWarning(lcAccountManager) << "Failed to save proxy password to keychain" << finished->errorString();
        }
    });
    job->start();
}

// Starts reading the password and returns at once. Until the job finishes, proxyPassword() can be
// empty although a password is stored, which is why saveProxyPassword checks the pending set.
void AccountManager::readProxyPassword(const AccountPtr &account)
{
    // During this migration the entry still lies under the unbranded name. saveProxyPassword
    // always uses the current name, so the next save of a non-empty password files it there.
    const QString service = ConfigFile().isUnbrandedToBrandedMigrationInProgress()
        ? QString::fromLatin1(ConfigFile::unbrandedAppName)
        : Theme::instance()->appName();
    auto *job = new QKeychain::ReadPasswordJob(service, this);
    job->setInsecureFallback(false);
    job->setKey(proxyPasswordKey(account));
    // Marked before the job starts, so that no save can fall between the two.
    _pendingProxyPasswordReads.insert(account.data());
    // The lambda holds the account by value, which keeps it alive until the answer arrives and the
    // raw pointer in the set valid.
    connect(job, &QKeychain::Job::finished, this, [this, account](QKeychain::Job *finished) {
        // Done ahead of the error check, so that a failed read does not leave the account marked
        // as waiting.
        _pendingProxyPasswordReads.remove(account.data());
        auto *readJob = static_cast<QKeychain::ReadPasswordJob *>(finished);
        if (readJob->error() != QKeychain::NoError) {
            qCWarning(lcAccountManager) << "Failed to read proxy password to keychain" << readJob->errorString();
            return;
        }
        qCInfo(lcAccountManager) << "Read proxy password to keychain for" << account->userIdAtHostWithPort();
        // A password the user entered while the read ran is newer than the
        // stored one.
        if (account->proxyPassword().isEmpty()) {
            account->setProxyPassword(QString::fromUtf8(readJob->binaryData()));
        }
    });
    job->start();
}

// Builds an account from the group settings stands in, or returns null if it has no URL. The
// caller still has to add the account and apply the proxy settings.
AccountPtr AccountManager::loadAccountHelper(QSettings &settings)
{
    const QVariant urlConfig = settings.value(urlC);
    if (!urlConfig.isValid()) {
        qCWarning(lcAccountManager) << "No URL for account " << settings.group();
        return {};
    }

    const AccountPtr account = createAccount();

    QString authType = settings.value(authTypeC).toString();
    // With no usable type stored, the keys reveal it, http_user being tried first. If none of the
    // three is present, the type stays as it was read.
    if (authType == QLatin1String("dummy") || authType.isEmpty()) {
        if (settings.contains(httpUserC)) {
            authType = QStringLiteral("http");
        } else if (settings.contains(QStringLiteral("shibboleth_shib_user"))) {
            authType = QStringLiteral("shibboleth");
        } else if (settings.contains(QStringLiteral("webflow_user"))) {
            authType = QStringLiteral("webflow");
        }
    }

    const Theme *theme = Theme::instance();
    const QString overrideUrl = theme->overrideServerUrl();
    const QString forceAuth = theme->forceConfigAuthType();
    // A theme that forces an authentication type and has exactly one fixed server overrules both
    // the stored URL and the stored type.
    if (!forceAuth.isEmpty() && !overrideUrl.isEmpty() && !theme->multipleOverrideServers()) {
        account->setUrl(QUrl(overrideUrl));
        authType = forceAuth;
    } else {
        account->setUrl(urlConfig.toUrl());
    }

    // Accounts of type http continue as webflow. Each key keeps its ending under the new prefix:
    // http_user loses its first five characters and becomes webflow_user. The type goes into the
    // map too, so that a save stores it.
    if (authType == QLatin1String("http")) {
        authType = QStringLiteral("webflow");
        account->_credentialSettings[authTypeC] = authType;
        const QString httpPrefix = QStringLiteral("http_");
        for (const QString &key : settings.childKeys()) {
            if (key.startsWith(httpPrefix)) {
                account->_credentialSettings[QStringLiteral("webflow_") + key.mid(httpPrefix.size())] = settings.value(key);
            }
        }
    }

    qCInfo(lcAccountManager) << "Account for" << account->url() << "using auth type" << authType;

    account->_serverVersion = settings.value(serverVersionC).toString();
    account->_serverColor = settings.value(serverColorC).value<QColor>();
    account->_serverTextColor = settings.value(serverTextColorC).value<QColor>();
    account->_serverHasValidSubscription = settings.value(serverHasValidSubscriptionC, false).toBool();
    account->_enterpriseUpdateChannel =
        UpdateChannel::fromString(settings.value(desktopEnterpriseChannelC, QStringLiteral("invalid")).toString());
    account->_skipE2eeMetadataChecksumValidation = settings.value(skipChecksumC, false).toBool();
    account->_davUser = settings.value(davUserC).toString();
    account->_credentialSettings[userC] = settings.value(userC);
    account->setDavDisplayName(settings.value(displayNameC, QString()).toString());

    const QString authTypePrefix = authType + QLatin1Char('_');
    // Runs after the conversion, so a webflow_ value already stored replaces one derived from an
    // http_ key. The underscore in the prefix keeps out keys that merely begin with the same
    // letters.
    for (const QString &key : settings.childKeys()) {
        if (key.startsWith(authTypePrefix)) {
            account->_credentialSettings[key] = settings.value(key);
        }
    }

    account->setCredentials(CredentialsFactory::create(authType));

    // The deprecated value is replaced in the settings as well as in the account.
    // migrateNetworkSettings reads the same key again afterwards and would otherwise bring it
    // back.
    int uploadSetting = settings.value(uploadLimitSettingC, 0).toInt();
    if (uploadSetting == Account::AutoLimit) {
        qCInfo(lcAccountManager) << "Upload limit setting was set to deprecated auto limit, falling back to unlimited";
        settings.setValue(uploadLimitSettingC, 0);
        uploadSetting = 0;
    }
    account->setUploadLimitSetting(static_cast<Account::AccountNetworkTransferLimitSetting>(uploadSetting));
    int downloadSetting = settings.value(downloadLimitSettingC, 0).toInt();
    if (downloadSetting == Account::AutoLimit) {
        qCInfo(lcAccountManager) << "Download limit setting was set to deprecated auto limit, falling back to unlimited";
        settings.setValue(downloadLimitSettingC, 0);
        downloadSetting = 0;
    }
    account->setDownloadLimitSetting(static_cast<Account::AccountNetworkTransferLimitSetting>(downloadSetting));

    account->setUploadLimit(settings.value(uploadLimitC).toUInt());
    account->setDownloadLimit(settings.value(downloadLimitC).toUInt());

    // Called only now because the keychain key is derived from the account, whose URL, user and
    // credentials must be in place.
    readProxyPassword(account);

    account->setEncryptionCertificateFingerprint(settings.value(fingerprintC).toByteArray());

    settings.beginGroup(generalC);
    // A missing key gives an empty array and so an empty list, and the account starts without
    // approved certificates.
    const auto certs = QSslCertificate::fromData(settings.value(caCertsC).toByteArray());
    qCInfo(lcAccountManager) << "Restored: " << certs.count() << " unknown certs.";
    account->setApprovedCerts(certs);
    // Back in the account's group, where restoreFromLegacySettings goes on to read the network
    // keys.
    settings.endGroup();

    return account;
}

} // namespace FHX
