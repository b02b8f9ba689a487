#include "creds/webflowcredentials.h"

#include "account/account.h"
#include "common/utility.h"
#include "config/theme.h"
#include "creds/webflowcredentialsaccessmanager.h"
#include "creds/webflowcredentialsdialog.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QSettings>
#include <QtCore/QTimer>
#include <QtNetwork/QAuthenticator>
#include <QtNetwork/QNetworkReply>

#include <qt6keychain/keychain.h>

namespace FHX {

Q_LOGGING_CATEGORY(lcWebFlowCredentials, "stratovel.sync.credentials.webflow", QtInfoMsg)

namespace {

    const char userC[] = "user";
    const char clientCertificatePEMC[] = "_clientCertificatePEM";
    const char clientKeyPEMC[] = "_clientKeyPEM";
    const char clientCaCertificatePEMC[] = "_clientCaCertificatePEM";

} // namespace

WebFlowCredentials::WebFlowCredentials() = default;

WebFlowCredentials::WebFlowCredentials(const QString &user, const QString &password, const QSslCertificate &certificate,
    const QSslKey &key, const QList<QSslCertificate> &caCertificates)
    : _userName(user)
    , _appPassword(password)
    , _clientKey(key)
    , _clientCertificate(certificate)
    , _caCertificates(caCertificates)
    , _isReady(true)
    , _mayAnswerChallenge(true)
{
}

WebFlowCredentials::~WebFlowCredentials()
{
    // A dialog still open has nobody left to report to.
    if (_reloginDialog) {
        _reloginDialog->deleteLater();
    }
}

void WebFlowCredentials::setAccount(Account *account)
{
    AbstractCredentials::setAccount(account);
    if (_userName.isEmpty()) {
        fetchUser();
    }
}

QString WebFlowCredentials::authType() const
{
    return QStringLiteral("webflow");
}

QString WebFlowCredentials::user() const
{
    return _userName;
}

QString WebFlowCredentials::password() const
{
    return _appPassword;
}

QNetworkAccessManager *WebFlowCredentials::createQNAM() const
{
    qCInfo(lcWebFlowCredentials) << "Get QNAM";
    auto *manager = new WebFlowCredentialsAccessManager(this);
    connect(manager, &QNetworkAccessManager::authenticationRequired, this, &WebFlowCredentials::slotAuthentication);
    connect(manager, &QNetworkAccessManager::finished, this, &WebFlowCredentials::slotFinished);
    return manager;
}

bool WebFlowCredentials::ready() const
{
    return _isReady;
}

QString WebFlowCredentials::fetchUser()
{
    _userName = _account->credentialSetting(QLatin1String(userC)).toString();
    return _userName;
}

void WebFlowCredentials::slotAuthentication(QNetworkReply *reply, QAuthenticator *authenticator)
{
    if (!_isReady || !_mayAnswerChallenge) {
        return;
    }
    // A request sent without the credentials on purpose (a login-flow poll,
    // a redirect to another host) must not get them through a challenge
    // either. The access manager marks every request to another origin so.
    if (reply->request().attribute(DontAddCredentialsAttribute).toBool()) {
        return;
    }
    qCDebug(lcWebFlowCredentials()) << "Requires authentication";
    authenticator->setUser(_userName);
    authenticator->setPassword(_appPassword);
    _mayAnswerChallenge = false;
}

void WebFlowCredentials::slotFinished(QNetworkReply *reply)
{
    qCInfo(lcWebFlowCredentials()) << "request finished" << reply->request().url().toString(QUrl::RemoveUserInfo) << "with request id"
                                   << reply->request().rawHeader("X-Request-ID");
    if (reply->error() == QNetworkReply::NoError) {
        _mayAnswerChallenge = true;
        _account->writeAppPasswordOnce(_appPassword);
    }
}

bool WebFlowCredentials::stillValid(QNetworkReply *reply)
{
    if (reply->error() != QNetworkReply::NoError) {
        qCWarning(lcWebFlowCredentials()) << reply->error();
        qCWarning(lcWebFlowCredentials()) << reply->errorString();
    }
    return reply->error() != QNetworkReply::AuthenticationRequiredError;
}

// --- re-login ---

void WebFlowCredentials::askFromUser()
{
    auto *job = new DetermineAuthTypeJob(_account->sharedFromThis(), this);
    connect(job, &DetermineAuthTypeJob::authType, this, &WebFlowCredentials::showReloginDialog);
    job->start();
    qCDebug(lcWebFlowCredentials()) << "User needs to reauth!";
}

void WebFlowCredentials::showReloginDialog(DetermineAuthTypeJob::AuthType type)
{
    const bool useFlow2 = type != DetermineAuthTypeJob::WebViewFlow;
    auto *dialog = new WebFlowCredentialsDialog(_account, useFlow2);
    _reloginDialog = dialog;
    if (!useFlow2) {
        // The server's login page below the account's own path.
        dialog->setLoginUrl(Utility::concatUrlPath(_account->url(), QStringLiteral("/index.php/login/flow")));
    }
    dialog->setMessage(tr("You have been logged out of your account %1 at %2. Please login again.")
                           .arg(_account->prettyName(), _account->url().toDisplayString()));
    dialog->show();
    connect(dialog, &WebFlowCredentialsDialog::urlCatched, this, &WebFlowCredentials::slotAskFromUserCredentialsProvided);
    connect(dialog, &WebFlowCredentialsDialog::onClose, this, &WebFlowCredentials::slotAskFromUserCancelled);
}

void WebFlowCredentials::slotAskFromUserCredentialsProvided(const QString &user, const QString &pass, const QString &host)
{
    Q_UNUSED(host)
    qCInfo(lcWebFlowCredentials()) << "Obtained a new password";

    _userName = user;
    _appPassword = pass;
    _isReady = true;
    _mayAnswerChallenge = true;
    persist();
    Q_EMIT asked();

    // The dialog that caught the login closes, which also deletes it; an
    // older or newer dialog stays as it is.
    if (auto *dialog = qobject_cast<WebFlowCredentialsDialog *>(sender())) {
        dialog->close();
    }
}

void WebFlowCredentials::slotAskFromUserCancelled()
{
    qCDebug(lcWebFlowCredentials()) << "User cancelled reauth!";
    Q_EMIT asked();

    // Only the dialog that was closed goes: with two prompts open, closing
    // the older one must not take away the one the user is logging in with.
    auto *dialog = qobject_cast<WebFlowCredentialsDialog *>(sender());
    if (dialog) {
        dialog->deleteLater();
    }
    if (dialog == _reloginDialog) {
        _reloginDialog = nullptr;
    }
}

// Store jobs get no parent: the store answers asynchronously and calls a job
// back even when its owner is gone, so a job deleted with the credentials
// would be used after it was freed. Each job deletes itself when done; its
// connections to the credentials end with them.

// --- write chain ---

void WebFlowCredentials::persist()
{
    if (_userName.isEmpty()) {
        // The user name is also the key under which everything is stored.
        qCWarning(lcWebFlowCredentials()) << "_user is unset, nothing to persist ...";
        return;
    }

    _account->setCredentialSetting(QLatin1String(userC), _userName);
    _passwordWriteError.clear();

    if (!_clientCertificate.isNull()) {
        auto *job = new KeychainChunk::WriteJob(_account, _userName + QLatin1String(clientCertificatePEMC), _clientCertificate.toPem());
        connect(job, &KeychainChunk::WriteJob::finished, this, &WebFlowCredentials::slotWriteClientCertPEMJobDone);
        job->start();
    } else {
        slotWriteClientCertPEMJobDone(nullptr);
    }
}

void WebFlowCredentials::slotWriteClientCertPEMJobDone(KeychainChunk::WriteJob *writeJob)
{
    Q_UNUSED(writeJob)
    if (!_clientKey.isNull()) {
        auto *job = new KeychainChunk::WriteJob(_account, _userName + QLatin1String(clientKeyPEMC), _clientKey.toPem());
        connect(job, &KeychainChunk::WriteJob::finished, this, &WebFlowCredentials::slotWriteClientKeyPEMJobDone);
        job->start();
    } else {
        slotWriteClientKeyPEMJobDone(nullptr);
    }
}

void WebFlowCredentials::slotWriteClientKeyPEMJobDone(KeychainChunk::WriteJob *writeJob)
{
    Q_UNUSED(writeJob)
    _caWriteQueue.clear();
    if (_caCertificates.isEmpty()) {
        slotWriteClientCaCertsPEMJobDone(nullptr);
        return;
    }
    _caWriteQueue = _caCertificates;
    writeSingleClientCaCertPEM();
}

void WebFlowCredentials::writeSingleClientCaCertPEM()
{
    if (_caWriteQueue.isEmpty()) {
        slotWriteClientCaCertsPEMJobDone(nullptr);
        return;
    }

    const QSslCertificate certificate = _caWriteQueue.takeFirst();
    // Its position in the list, also when two write chains share the queue.
    const qsizetype index = _caCertificates.size() - _caWriteQueue.size() - 1;
    if (index > maxCaCertificates - 1) {
        qCWarning(lcWebFlowCredentials()) << "Maximum client CA cert count exceeded while writing slot" << index << "cutting off after"
                                          << maxCaCertificates << "certs";
        _caWriteQueue.clear();
        slotWriteClientCaCertsPEMJobDone(nullptr);
        return;
    }

    auto *job = new KeychainChunk::WriteJob(_account, _userName + QLatin1String(clientCaCertificatePEMC) + QString::number(index),
        certificate.toPem());
    connect(job, &KeychainChunk::WriteJob::finished, this, &WebFlowCredentials::slotWriteClientCaCertsPEMJobDone);
    job->start();
}

void WebFlowCredentials::slotWriteClientCaCertsPEMJobDone(KeychainChunk::WriteJob *writeJob)
{
    if (writeJob && !_caCertificates.isEmpty()) {
        if (writeJob->error() != QKeychain::NoError) {
            qCWarning(lcWebFlowCredentials()) << "Error while writing client CA cert" << writeJob->errorString();
        }
        if (!_caWriteQueue.isEmpty()) {
            writeSingleClientCaCertPEM();
            return;
        }
    }

    if (_appPassword.isEmpty()) {
        // After a sign-out the app password is gone on purpose; writing the
        // empty text would leave an entry that reads back as "ready" without
        // anything to authenticate with.
        qCWarning(lcWebFlowCredentials()) << "No app password to store for" << _userName << ", the stored entry is left as it is";
        Q_EMIT credentialsPersisted();
        return;
    }

    auto *job = new QKeychain::WritePasswordJob(Theme::instance()->appName());
    job->setInsecureFallback(false);
    job->setKey(keychainKey(_account->url().toString(), _userName, _account->id()));
    job->setTextData(_appPassword);
    connect(job, &QKeychain::Job::finished, this, &WebFlowCredentials::slotWriteJobDone);
    job->start();
}

void WebFlowCredentials::slotWriteJobDone(QKeychain::Job *incomingJob)
{
    delete incomingJob->settings();
    if (incomingJob->error() != QKeychain::NoError) {
        qCWarning(lcWebFlowCredentials()) << "Error while writing password" << incomingJob->errorString();
        _passwordWriteError = incomingJob->errorString();
        if (_passwordWriteError.isEmpty()) {
            _passwordWriteError = QStringLiteral("keychain error %1").arg(int(incomingJob->error()));
        }
    }
    Q_EMIT credentialsPersisted();
}

QString WebFlowCredentials::passwordWriteError() const
{
    return _passwordWriteError;
}

// --- read chain ---

void WebFlowCredentials::fetchFromKeychain(const QString &appName)
{
    _wasFetched = true;
    _keychainReadName = appName;
    fetchUser();

    if (_isReady) {
        Q_EMIT fetched();
        return;
    }

    qCInfo(lcWebFlowCredentials()) << "Fetch from keychain!";
    // A read that ended without a password under either form leaves the flag
    // set; the next read starts with the current form again.
    _readOldKeychainKeys = false;
    readClientCertPEM();
}

void WebFlowCredentials::readClientCertPEM()
{
    auto *job = new KeychainChunk::ReadJob(_account, _userName + QLatin1String(clientCertificatePEMC), _readOldKeychainKeys);
    job->setAppName(_keychainReadName);
    connect(job, &KeychainChunk::ReadJob::finished, this, &WebFlowCredentials::slotReadClientCertPEMJobDone);
    job->start();
}

void WebFlowCredentials::slotReadClientCertPEMJobDone(KeychainChunk::ReadJob *readJob)
{
    if (readJob->error() == QKeychain::NoError && !readJob->binaryData().isEmpty()) {
        const QList<QSslCertificate> certificates = QSslCertificate::fromData(readJob->binaryData(), QSsl::Pem);
        if (!certificates.isEmpty()) {
            _clientCertificate = certificates.first();
        }
    }

    auto *job = new KeychainChunk::ReadJob(_account, _userName + QLatin1String(clientKeyPEMC), _readOldKeychainKeys);
    job->setAppName(_keychainReadName);
    connect(job, &KeychainChunk::ReadJob::finished, this, &WebFlowCredentials::slotReadClientKeyPEMJobDone);
    job->start();
}

void WebFlowCredentials::slotReadClientKeyPEMJobDone(KeychainChunk::ReadJob *readJob)
{
    if (readJob->error() == QKeychain::NoError && !readJob->binaryData().isEmpty()) {
        QByteArray clientKeyPEM = readJob->binaryData();
        for (const auto algorithm : {QSsl::Rsa, QSsl::Dsa, QSsl::Ec}) {
            _clientKey = QSslKey(clientKeyPEM, algorithm, QSsl::Pem, QSsl::PrivateKey);
            if (!_clientKey.isNull()) {
                break;
            }
        }
        if (_clientKey.isNull()) {
            qCWarning(lcWebFlowCredentials()) << "Could not load SSL key into Qt!";
        }
        clientKeyPEM.fill('\0');
        clientKeyPEM.clear();
    } else {
        qCWarning(lcWebFlowCredentials()) << "Unable to read client key" << readJob->errorString();
    }

    _caCertificates.clear();
    readSingleClientCaCertPEM();
}

void WebFlowCredentials::readSingleClientCaCertPEM()
{
    if (_caCertificates.size() >= maxCaCertificates) {
        qCWarning(lcWebFlowCredentials()) << "Maximum client CA cert count exceeded while reading, ignoring after" << maxCaCertificates;
        slotReadClientCaCertsPEMJobDone(nullptr);
        return;
    }

    auto *job = new KeychainChunk::ReadJob(_account,
        _userName + QLatin1String(clientCaCertificatePEMC) + QString::number(_caCertificates.size()), _readOldKeychainKeys);
    job->setAppName(_keychainReadName);
    connect(job, &KeychainChunk::ReadJob::finished, this, &WebFlowCredentials::slotReadClientCaCertsPEMJobDone);
    job->start();
}

void WebFlowCredentials::slotReadClientCaCertsPEMJobDone(KeychainChunk::ReadJob *readJob)
{
    if (readJob) {
        const qsizetype slot = _caCertificates.size();
        if (readJob->error() == QKeychain::NoError && !readJob->binaryData().isEmpty()) {
            const QList<QSslCertificate> certificates = QSslCertificate::fromData(readJob->binaryData(), QSsl::Pem);
            if (!certificates.isEmpty()) {
                _caCertificates.append(certificates.first());
                readSingleClientCaCertPEM();
                return;
            }
            // The next read would ask for this same slot again, forever: a
            // slot without a certificate ends the list like a missing one.
            qCWarning(lcWebFlowCredentials()) << "Unable to read client CA cert slot" << slot << "no certificate in the entry";
        } else if (readJob->error() != QKeychain::EntryNotFound || _caCertificates.isEmpty()) {
            qCWarning(lcWebFlowCredentials()) << "Unable to read client CA cert slot" << slot << readJob->errorString();
        }
    }

    readPassword();
}

void WebFlowCredentials::readPassword()
{
    auto *job = new QKeychain::ReadPasswordJob(Theme::instance()->appName());
    job->setInsecureFallback(false);
    job->setKey(keychainKey(_account->url().toString(), _userName, _readOldKeychainKeys ? QString() : _account->id(), _keychainReadName));
    connect(job, &QKeychain::Job::finished, this, &WebFlowCredentials::slotReadPasswordJobDone);
    job->start();
}

void WebFlowCredentials::slotReadPasswordJobDone(QKeychain::Job *incomingJob)
{
    auto *job = qobject_cast<QKeychain::ReadPasswordJob *>(incomingJob);
    const QKeychain::Error error = job->error();

    // Nothing under the current names: the same chain once more with the
    // names of older versions.
    if (!_readOldKeychainKeys && error == QKeychain::EntryNotFound) {
        _readOldKeychainKeys = true;
        readClientCertPEM();
        return;
    }

    if (_userName.isEmpty()) {
        qCWarning(lcWebFlowCredentials()) << "Strange: User is empty!";
    }

    if (error == QKeychain::NoError && !job->textData().isEmpty()) {
        _appPassword = job->textData();
        _isReady = true;
        _mayAnswerChallenge = true;
        persist();
    } else {
        if (error == QKeychain::NoError) {
            // An empty entry authenticates nothing; older versions wrote one
            // after a sign-out.
            qCWarning(lcWebFlowCredentials()) << "Unable to read app password from keychain" << "the stored app password is empty";
        } else {
            qCWarning(lcWebFlowCredentials()) << "Unable to read app password from keychain" << formatKeychainJobError(job);
        }
        _isReady = false;
    }

    Q_EMIT fetched();

    // Found under the older names: store everything under the current ones
    // and remove the old entries.
    if (_readOldKeychainKeys && _isReady) {
        _readOldKeychainKeys = false;
        persist();
        removeKeychainEntries(true);
        qCInfo(lcWebFlowCredentials()) << "Migrated old keychain entries";
    }
}

// --- sign-out ---

void WebFlowCredentials::invalidateToken()
{
    // The cookies hold the server session; the cache may hold connections
    // that authenticated with the old password.
    _account->clearCookieJar();
    QTimer::singleShot(0, _account, &Account::clearQNAMCache);
}

void WebFlowCredentials::forgetSensitiveData()
{
    _appPassword = QString();
    _isReady = false;

    fetchUser();

    _account->deleteAppPassword();

    const QString key = keychainKey(_account->url().toString(), _userName, _account->id(), _keychainReadName);
    if (key.isEmpty()) {
        qCWarning(lcWebFlowCredentials()) << "InvalidateToken: User is empty, bailing out!";
        return;
    }

    auto *job = new QKeychain::DeletePasswordJob(Theme::instance()->appName());
    job->setInsecureFallback(false);
    job->setKey(key);
    job->start();

    invalidateToken();

    removeKeychainEntries(false);
}

void WebFlowCredentials::removeKeychainEntries(bool oldKeychainEntries)
{
    const auto startDelete = [this, oldKeychainEntries](const QString &name) {
        auto *job = new KeychainChunk::DeleteJob(_account, name, oldKeychainEntries);
        job->start();
    };

    startDelete(_userName);

    // The certificate and key stay for the next login of the same user,
    // unless the server asked to wipe the account.
    if (_account->isRemoteWipeRequested()) {
        startDelete(_userName + QLatin1String(clientKeyPEMC));
        startDelete(_userName + QLatin1String(clientCertificatePEMC));
        for (qsizetype i = 0; i < _caCertificates.size(); ++i) {
            startDelete(_userName + QLatin1String(clientCaCertificatePEMC) + QString::number(i));
        }
    }
}

} // namespace FHX
