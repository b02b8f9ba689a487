/*
 * Keeps an account's user name, password and client certificate and adds them to its requests.
 * Store access runs as chains of asynchronous jobs in which each finishing slot starts the next: a
 * fetch reads the certificate data first and the password last, then emits fetched(), and
 * persist() writes in the same order. _keychainMigration tells whether a fetch uses the current
 * entry names or the older ones. Trouble in a certificate step does not stop a chain, so after a
 * read the password alone decides _ready. setAccount() has to come before a fetch or persist(),
 * since settings and entry names come from the account.
 */
#include "creds/httpcredentials.h"

#include "account/accessmanager.h"
#include "account/abstractnetworkjob.h"
#include "account/account.h"
#include "config/configfile.h"
#include "config/theme.h"

#include <QtCore/QBuffer>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtNetwork/QAuthenticator>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QSslConfiguration>

#include <qt6keychain/keychain.h>

namespace FHX {

Q_LOGGING_CATEGORY(lcHttpCredentials, "stratovel.sync.credentials.http", QtInfoMsg)

namespace {

    const char userC[] = "user";
    const char clientCertBundleC[] = "clientCertPkcs12";
    // This and the next two are appended to the user name to form entry names; with a changed
    // suffix, entries already stored are no longer found.
    const char clientCertificatePEMC[] = "_clientCertificatePEM";
    const char clientKeyPEMC[] = "_clientKeyPEM";
    const char clientCertPasswordC[] = "_clientCertPassword";
    // Dynamic property that slotAuthentication() sets on a reply and stillValid() reads, to tell a
    // refused login from other cancelled requests.
    const char authenticationFailedC[] = "fernhold-authentication-failed";
    const char needRetryC[] = "fernhold-need-retry";

    // Every store job gets the settings group of the application, for the
    // store's file-based fallback; the job owns it.
    void prepareJob(QKeychain::Job *job, const QString &key, bool insecureFallback)
    {
        job->setSettings(ConfigFile::settingsWithGroup(Theme::instance()->appName(), job).release());
        // True lets QtKeychain fall back to the plain settings when there is no secure store.
        // Reads and writes pass false; only deletions pass true.
        job->setInsecureFallback(insecureFallback);
        job->setKey(key);
    }

    // A URL may carry a user name and password, which must not reach the log.
    QString urlForLog(const QUrl &url)
    {
        return url.toString(QUrl::RemoveUserInfo);
    }

} // namespace

// The access manager of HTTP credentials: every request gets the Basic
// authorization and, when one is loaded, the client certificate.
class HttpCredentialsAccessManager : public AccessManager
{
public:
    explicit HttpCredentialsAccessManager(const HttpCredentials *credentials, QObject *parent = nullptr)
        : AccessManager(parent)
        , _credentials(credentials)
    {
    }

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override
    {
        // The request comes in const, so the header and the TLS settings go onto a copy.
        QNetworkRequest req(request);
        // Set on a redirect to another host or port: neither the password nor
        // the client certificate goes there.
        const bool foreignHost = req.attribute(AbstractCredentials::DontAddCredentialsAttribute).toBool();
        if (!foreignHost) {
            // The password held here wins over one in the URL, which serves only when this one is
            // empty or the credentials are gone. User "usr" with password "pw" gives "usr:pw",
            // sent as "Basic dXNyOnB3".
            if (_credentials && !_credentials->password().isEmpty()) {
                const QByteArray login = _credentials->user().toUtf8() + ':' + _credentials->password().toUtf8();
                req.setRawHeader("Authorization", "Basic " + login.toBase64());
            } else if (!req.url().password().isEmpty()) {
                const QByteArray login =
                    req.url().userName(QUrl::FullyDecoded).toUtf8() + ':' + req.url().password(QUrl::FullyDecoded).toUtf8();
                req.setRawHeader("Authorization", "Basic " + login.toBase64());
            }

            // A certificate is of no use without its private key, so both must be loaded. Starting
            // from the request's own configuration keeps its other TLS settings.
            if (_credentials && !_credentials->_clientSslKey.isNull() && !_credentials->_clientSslCertificate.isNull()) {
                QSslConfiguration sslConfiguration = req.sslConfiguration();
                sslConfiguration.setLocalCertificate(_credentials->_clientSslCertificate);
                sslConfiguration.setPrivateKey(_credentials->_clientSslKey);
                req.setSslConfiguration(sslConfiguration);
            }
        }

        return AccessManager::createRequest(op, req, outgoingData);
    }

private:
    // The credentials may go before the manager; then nothing is added.
    QPointer<const HttpCredentials> _credentials;
};

HttpCredentials::HttpCredentials() = default;

HttpCredentials::HttpCredentials(const QString &user, const QString &password, const QByteArray &clientCertBundle, const QByteArray &clientCertPassword)
    : _user(user)
    , _password(password)
    , _ready(true)
    , _clientCertBundle(clientCertBundle)
    , _clientCertPassword(clientCertPassword)
    , _retryOnKeyChainError(false)
{
    // Unlike after a fetch, the bundle and its password stay in memory here, because persist()
    // still has to store them.
    if (!unpackClientCertBundle()) {
        qCCritical(lcHttpCredentials) << "pkcs12 client cert bundle passed to HttpCredentials must be valid";
    }
}

void HttpCredentials::setAccount(Account *account)
{
    AbstractCredentials::setAccount(account);
    // The base class call comes first because fetchUser() works through _account. A user name
    // given to the constructor is kept.
    if (_user.isEmpty()) {
        fetchUser();
    }
}

QString HttpCredentials::authType() const
{
    return QStringLiteral("http");
}

QString HttpCredentials::user() const
{
    return _user;
}

QString HttpCredentials::password() const
{
    return _password;
}

QNetworkAccessManager *HttpCredentials::createQNAM() const
{
    auto manager = new HttpCredentialsAccessManager(this);
    // Connected for each manager made here, so that a refusal on one of them gets marked on its
    // reply.
    connect(manager, &QNetworkAccessManager::authenticationRequired, this, &HttpCredentials::slotAuthentication);
    return manager;
}

bool HttpCredentials::ready() const
{
    return _ready;
}

QString HttpCredentials::fetchUser()
{
    // Replaces _user in any case, also with an empty text when the setting holds none.
    _user = _account->credentialSetting(QLatin1String(userC)).toString();
    return _user;
}

// For user "usr" the private key has the userPart "usr_clientKeyPEM". Without withAccountId an
// empty id is passed, which selects the older form of the name.
QString HttpCredentials::keychainKeyFor(const QString &userPart, bool withAccountId) const
{
    return keychainKey(_account->url().toString(), userPart, withAccountId ? _account->id() : QString());
}

// Returns before the store has answered; the slot continues the chain. QtKeychain jobs delete
// themselves after finishing by default, so a slot must not keep the pointer.
void HttpCredentials::startReadJob(const QString &key, void (HttpCredentials::*slot)(QKeychain::Job *))
{
    auto job = new QKeychain::ReadPasswordJob(Theme::instance()->appName());
    prepareJob(job, key, false);
    connect(job, &QKeychain::Job::finished, this, slot);
    job->start();
}

void HttpCredentials::startWriteJob(const QString &key, const QByteArray &data, void (HttpCredentials::*slot)(QKeychain::Job *), bool asText)
{
    auto job = new QKeychain::WritePasswordJob(Theme::instance()->appName());
    prepareJob(job, key, false);
    // Must match the way the entry is read back: the password through textData(), the certificate,
    // key and bundle password through binaryData().
    if (asText) {
        job->setTextData(QString::fromUtf8(data));
    } else {
        job->setBinaryData(data);
    }
    connect(job, &QKeychain::Job::finished, this, slot);
    job->start();
}

// No slot is connected, so no chain waits for a deletion or learns its result.
void HttpCredentials::startDeleteJob(const QString &key)
{
    auto job = new QKeychain::DeletePasswordJob(Theme::instance()->appName());
    prepareJob(job, key, true);
    job->start();
}

// --- fetch ---

void HttpCredentials::fetchFromKeychain(const QString &)
{
    _wasFetched = true;
    fetchUser();

    // Credentials that are already ready leave the store alone, so fetched() can arrive before
    // this call returns.
    if (_ready) {
        Q_EMIT fetched();
        return;
    }

    _keychainMigration = false;
    fetchFromKeychainHelper();
}

// Runs once per pass. A bundle in the settings needs only its password from the store; otherwise
// certificate and key are read as separate PEM entries. Both ways meet in
// slotReadPasswordFromKeychain().
void HttpCredentials::fetchFromKeychainHelper()
{
    _clientCertBundle = _account->credentialSetting(QLatin1String(clientCertBundleC)).toByteArray();
    if (!_clientCertBundle.isEmpty()) {
        // The bundle password was always stored under the name with the
        // account id; an account that comes from a version without ids in the
        // names has it under the older name, read next if need be.
        _clientCertPasswordFromOldKey = false;
        startReadJob(keychainKeyFor(_user + QLatin1String(clientCertPasswordC), true), &HttpCredentials::slotReadClientCertPasswordJobDone);
        return;
    }

    // The first pass asks for the name with the account id, the migration pass for the one without
    // it.
    startReadJob(keychainKeyFor(_user + QLatin1String(clientCertificatePEMC), !_keychainMigration), &HttpCredentials::slotReadClientCertPEMJobDone);
}

bool HttpCredentials::keychainUnavailableRetryLater(QKeychain::ReadPasswordJob *)
{
    _retryOnKeyChainError = false;
    return false;
}

void HttpCredentials::slotReadClientCertPEMJobDone(QKeychain::Job *incomingJob)
{
    auto readJob = qobject_cast<QKeychain::ReadPasswordJob *>(incomingJob);
    if (keychainUnavailableRetryLater(readJob)) {
        return;
    }

    // The certificate is optional: a missing, empty or unreadable entry leaves the member as it
    // was and the fetch goes on. Of several certificates in the entry the first is taken.
    if (readJob && readJob->error() == QKeychain::NoError && !readJob->binaryData().isEmpty()) {
        const QList<QSslCertificate> certificates = QSslCertificate::fromData(readJob->binaryData(), QSsl::Pem);
        if (!certificates.isEmpty()) {
            _clientSslCertificate = certificates.first();
        }
    }

    startReadJob(keychainKeyFor(_user + QLatin1String(clientKeyPEMC), !_keychainMigration), &HttpCredentials::slotReadClientKeyPEMJobDone);
}

void HttpCredentials::slotReadClientKeyPEMJobDone(QKeychain::Job *incomingJob)
{
    auto readJob = qobject_cast<QKeychain::ReadPasswordJob *>(incomingJob);
    if (readJob && readJob->error() == QKeychain::NoError && !readJob->binaryData().isEmpty()) {
        const QByteArray pem = readJob->binaryData();
        // QSslKey has to be told the algorithm and gives a null key when it does not fit, so each
        // is tried in turn: an EC key fails as Rsa and Dsa and loads on the third try.
        for (const auto algorithm : { QSsl::Rsa, QSsl::Dsa, QSsl::Ec }) {
            _clientSslKey = QSslKey(pem, algorithm, QSsl::Pem, QSsl::PrivateKey);
            if (!_clientSslKey.isNull()) {
                break;
            }
        }
        if (_clientSslKey.isNull()) {
            qCWarning(lcHttpCredentials) << "Could not load SSL key into Qt!";
        }
    }

    slotReadPasswordFromKeychain();
}

void HttpCredentials::slotReadClientCertPasswordJobDone(QKeychain::Job *incomingJob)
{
    auto readJob = qobject_cast<QKeychain::ReadPasswordJob *>(incomingJob);
    if (keychainUnavailableRetryLater(readJob)) {
        return;
    }

    // The flag allows one second lookup. If the older name is missing too, the flag is already
    // true and the error branch below takes over.
    if (incomingJob->error() == QKeychain::EntryNotFound && !_clientCertPasswordFromOldKey) {
        _clientCertPasswordFromOldKey = true;
        startReadJob(keychainKeyFor(_user + QLatin1String(clientCertPasswordC), false), &HttpCredentials::slotReadClientCertPasswordJobDone);
        return;
    }

    if (incomingJob->error() != QKeychain::NoError) {
        qCWarning(lcHttpCredentials) << "Could not retrieve client cert password from keychain" << incomingJob->errorString();
        // The chain has to go on even so, or fetched() would not be emitted and whoever waits for
        // it would hang.
        continueAfterClientCertPassword();
        return;
    }

    _clientCertPassword = readJob ? readJob->binaryData() : QByteArray();

    if (_clientCertPasswordFromOldKey) {
        // Store it under the current name; the old entry goes once the new
        // one is written.
        startWriteJob(keychainKeyFor(_user + QLatin1String(clientCertPasswordC), true), _clientCertPassword,
            &HttpCredentials::slotMoveClientCertPasswordJobDone);
        return;
    }
    continueAfterClientCertPassword();
}

void HttpCredentials::slotMoveClientCertPasswordJobDone(QKeychain::Job *incomingJob)
{
    if (incomingJob->error() != QKeychain::NoError) {
        qCWarning(lcHttpCredentials) << "Could not write client cert password to credentials" << incomingJob->error() << incomingJob->errorString();
    } else {
        // After a failed write the old entry stays, so the next fetch comes upon it again by the
        // same route.
        startDeleteJob(keychainKeyFor(_user + QLatin1String(clientCertPasswordC), false));
        qCWarning(lcHttpCredentials) << "Migrated old client cert password entry";
    }
    continueAfterClientCertPassword();
}

void HttpCredentials::continueAfterClientCertPassword()
{
    // Has to run before the clearing below, since it reads both members to fill the key and the
    // certificate.
    if (!unpackClientCertBundle()) {
        qCWarning(lcHttpCredentials) << "Could not unpack client cert bundle";
    }
    // The bundle stays in the settings; the secrets in memory go.
    _clientCertBundle.clear();
    _clientCertPassword.clear();

    slotReadPasswordFromKeychain();
}

void HttpCredentials::slotReadPasswordFromKeychain()
{
    startReadJob(keychainKeyFor(_user, !_keychainMigration), &HttpCredentials::slotReadJobDone);
}

void HttpCredentials::slotReadJobDone(QKeychain::Job *incomingJob)
{
    auto readJob = qobject_cast<QKeychain::ReadPasswordJob *>(incomingJob);
    const QKeychain::Error error = incomingJob->error();

    // Only a missing password starts the second pass, which repeats the certificate steps with the
    // older names too; a store that denies access does not. In the second pass _keychainMigration
    // is true, so the fetch cannot loop.
    if (!_keychainMigration && error == QKeychain::EntryNotFound) {
        qCWarning(lcHttpCredentials) << "Could not find keychain entries, attempting to read from legacy locations";
        _keychainMigration = true;
        fetchFromKeychainHelper();
        return;
    }

    _password = readJob ? readJob->textData() : QString();

    if (_user.isEmpty()) {
        qCWarning(lcHttpCredentials) << "Strange: User is empty!";
    }

    // An empty password counts as a failed read even when the store reports no error. A missing
    // entry leaves the error text empty, so it can be told from a failing store.
    if (_password.isEmpty() || error != QKeychain::NoError) {
        _fetchErrorString = error == QKeychain::EntryNotFound ? QString() : incomingJob->errorString();
        _password.clear();
        _ready = false;
    } else {
        _ready = true;
    }

    Q_EMIT fetched();

    // Tested after the signal: if a directly connected slot has called invalidateToken(), _ready
    // is false again and nothing is moved.
    if (_keychainMigration && _ready) {
        persist();
        deleteOldKeychainEntries();
        qCWarning(lcHttpCredentials) << "Migrated old keychain entries";
    }
}

bool HttpCredentials::unpackClientCertBundle()
{
    // No bundle counts as success, so accounts without a client certificate log no failure.
    if (_clientCertBundle.isEmpty()) {
        return true;
    }

    // importPkcs12() reads from an open device, hence the buffer. It fills key and certificate
    // together; the CA certificates from the bundle are dropped.
    QBuffer certBuffer(&_clientCertBundle);
    certBuffer.open(QIODevice::ReadOnly);
    QList<QSslCertificate> caCertificates;
    return QSslCertificate::importPkcs12(&certBuffer, &_clientSslKey, &_clientSslCertificate, &caCertificates, _clientCertPassword);
}

// The older entry of the bundle password is not in this list, because
// slotMoveClientCertPasswordJobDone() deals with it.
void HttpCredentials::deleteOldKeychainEntries()
{
    for (const QString &userPart : QStringList{ _user, _user + QLatin1String(clientKeyPEMC), _user + QLatin1String(clientCertificatePEMC) }) {
        startDeleteJob(keychainKeyFor(userPart, false));
    }
}

// --- validity ---

bool HttpCredentials::stillValid(QNetworkReply *reply)
{
    // A request cancelled for another reason, such as an abort, lacks the property and does not
    // make the credentials invalid.
    return reply->error() != QNetworkReply::AuthenticationRequiredError
        && !(reply->error() == QNetworkReply::OperationCanceledError && reply->property(authenticationFailedC).toBool());
}

void HttpCredentials::slotAuthentication(QNetworkReply *reply, QAuthenticator *)
{
    // Before a password is loaded a refusal says nothing about it, so the reply stays unmarked.
    if (!_ready) {
        return;
    }
    // The credentials were sent and refused. Nothing is handed to the
    // authenticator, so the request ends with the server's refusal.
    qCWarning(lcHttpCredentials) << "Stop request: Authentication failed for " << urlForLog(reply->url());
    reply->setProperty(authenticationFailedC, true);
}

bool HttpCredentials::retryIfNeeded(AbstractNetworkJob *job)
{
    auto reply = job->reply();
    // A job without a reply, or whose reply lacks the mark, is left to the caller; true is
    // returned only after retry() was called.
    if (!reply || !reply->property(needRetryC).toBool()) {
        return false;
    }
    job->retry();
    return true;
}

// --- persist ---

void HttpCredentials::persist()
{
    // The entry names are built from the user name, so without one neither the settings nor the
    // store is touched.
    if (_user.isEmpty()) {
        return;
    }

    _account->setCredentialSetting(QLatin1String(userC), _user);
    if (!_clientCertBundle.isEmpty()) {
        _account->setCredentialSetting(QLatin1String(clientCertBundleC), _clientCertBundle);
    }
    // Emitted before the store jobs are started, so saving the account does not wait for them.
    Q_EMIT _account->wantsAccountSaved(_account->sharedFromThis());

    if (_clientCertBundle.isEmpty()) {
        // A bundle in the settings remains the source of certificate and key, as after a fetch
        // that cleared it from memory; then only the password is written. PEM entries are for
        // certificates that have no bundle.
        if (_account->credentialSetting(QLatin1String(clientCertBundleC)).toByteArray().isEmpty() && !_clientSslCertificate.isNull()) {
            startWriteJob(keychainKeyFor(_user + QLatin1String(clientCertificatePEMC), true), _clientSslCertificate.toPem(),
                &HttpCredentials::slotWriteClientCertPEMJobDone);
        } else {
            slotWritePasswordToKeychain();
        }
        return;
    }

    startWriteJob(keychainKeyFor(_user + QLatin1String(clientCertPasswordC), true), _clientCertPassword,
        &HttpCredentials::slotWriteClientCertPasswordJobDone);
    // A second persist() finds no bundle in memory, takes the branch above and writes only the
    // password.
    _clientCertBundle.clear();
    _clientCertPassword.clear();
}

void HttpCredentials::slotWriteClientCertPEMJobDone(QKeychain::Job *incomingJob)
{
    if (incomingJob && incomingJob->error() != QKeychain::NoError) {
        qCWarning(lcHttpCredentials) << "Could not write client cert to credentials" << incomingJob->error() << incomingJob->errorString();
    }

    // Without a key its step is skipped by calling the next slot directly; the null job is why
    // that slot tests the pointer.
    if (_clientSslKey.isNull()) {
        slotWriteClientKeyPEMJobDone(nullptr);
        return;
    }
    startWriteJob(keychainKeyFor(_user + QLatin1String(clientKeyPEMC), true), _clientSslKey.toPem(), &HttpCredentials::slotWriteClientKeyPEMJobDone);
}

void HttpCredentials::slotWriteClientKeyPEMJobDone(QKeychain::Job *incomingJob)
{
    if (incomingJob && incomingJob->error() != QKeychain::NoError) {
        qCWarning(lcHttpCredentials) << "Could not write client key to credentials" << incomingJob->error() << incomingJob->errorString();
    }
    // Reached after a failed write as well, so a certificate or key that cannot be stored does not
    // keep the password from being stored.
    slotWritePasswordToKeychain();
}

void HttpCredentials::slotWriteClientCertPasswordJobDone(QKeychain::Job *incomingJob)
{
    if (incomingJob && incomingJob->error() != QKeychain::NoError) {
        qCWarning(lcHttpCredentials) << "Could not write client cert password to credentials" << incomingJob->error()
                                     << incomingJob->errorString();
    }
    slotWritePasswordToKeychain();
}

void HttpCredentials::slotWritePasswordToKeychain()
{
    startWriteJob(keychainKeyFor(_user, true), _password.toUtf8(), &HttpCredentials::slotWriteJobDone, true);
}

// End of the persist() chain: no signal reports the outcome, a failure only goes to the log.
void HttpCredentials::slotWriteJobDone(QKeychain::Job *incomingJob)
{
    if (incomingJob->error() != QKeychain::NoError) {
        qCWarning(lcHttpCredentials) << "Error while writing password" << incomingJob->error() << incomingJob->errorString();
    }
}

// --- forgetting ---

void HttpCredentials::invalidateToken()
{
    // On a second call the password is already empty; the test keeps that from wiping the one
    // remembered by the first.
    if (!_password.isEmpty()) {
        _previousPassword = _password;
    }
    _password.clear();
    _ready = false;

    // The entry to delete is named after the user in the settings, which replaces the one in
    // memory.
    fetchUser();
    const QString key = keychainKeyFor(_user, true);
    if (key.isEmpty()) {
        qCWarning(lcHttpCredentials) << "InvalidateToken: User is empty, bailing out!";
        return;
    }

    _account->clearCookieJar();
    // Only the password entry goes; the client certificate, its key and the bundle password stay
    // in the store.
    startDeleteJob(key);

    // Cached connections may still hold the old authorization; clear them
    // once the current call chain is over.
    QTimer::singleShot(0, _account, &Account::clearQNAMCache);
}

void HttpCredentials::forgetSensitiveData()
{
    invalidateToken();
    // Has to follow invalidateToken(), which has just copied the password into this member.
    _previousPassword.clear();
}

} // namespace FHX
