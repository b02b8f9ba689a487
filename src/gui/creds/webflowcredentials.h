#pragma once

#include "core/abstractcredentials.h"
#include "config/keychainchunk.h"
#include "jobs/determineauthtypejob.h"

#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtNetwork/QSslCertificate>
#include <QtNetwork/QSslKey>

class QAuthenticator;

namespace QKeychain {
class Job;
}

namespace FHX {

class WebFlowCredentialsDialog;

// The credentials of an account that signed in through the browser: a user
// name and an app password handed out by the server, sent as Basic
// authorization, optionally with a TLS client certificate, its key and extra
// CA certificates. The user name lives in the account's settings, every
// secret in the credential store, under keychainKey() names:
//
//   <user>                              the app password (plain entry)
//   <user>_clientCertificatePEM         client certificate (chunked entry)
//   <user>_clientKeyPEM                 its private key, PEM without pass phrase
//   <user>_clientCaCertificatePEM<n>    CA certificate n, n = 0..9
//
// with the account id in each name; entries of older versions have none and
// are moved over when found. When the server refuses the app password the
// user signs in again in a re-login dialog.
class WebFlowCredentials : public AbstractCredentials
{
    Q_OBJECT
    friend class WebFlowCredentialsAccessManager;

public:
    // Empty and not ready; filled from the store by fetchFromKeychain().
    WebFlowCredentials();
    // Ready at once, answering the server's challenges.
    WebFlowCredentials(const QString &user, const QString &password, const QSslCertificate &certificate = QSslCertificate(),
        const QSslKey &key = QSslKey(), const QList<QSslCertificate> &caCertificates = {});
    ~WebFlowCredentials() override;

    void setAccount(Account *account) override;
    QString authType() const override;
    QString user() const override;
    QString password() const override;
    QNetworkAccessManager *createQNAM() const override;
    bool ready() const override;
    void fetchFromKeychain(const QString &appName = {}) override;
    void askFromUser() override;
    bool stillValid(QNetworkReply *reply) override;
    void persist() override;
    void invalidateToken() override;
    void forgetSensitiveData() override;

    // Takes the user name from the account's settings and returns it.
    QString fetchUser();
    // Why the latest persist() could not store the app password; empty when
    // it was stored or there was none to store.
    QString passwordWriteError() const;

    // At most this many CA certificates are stored and read.
    static constexpr int maxCaCertificates = 10;

private Q_SLOTS:
    void slotAuthentication(QNetworkReply *reply, QAuthenticator *authenticator);
    void slotFinished(QNetworkReply *reply);

    void slotAskFromUserCredentialsProvided(const QString &user, const QString &pass, const QString &host);
    void slotAskFromUserCancelled();

    void slotReadClientCertPEMJobDone(FHX::KeychainChunk::ReadJob *readJob);
    void slotReadClientKeyPEMJobDone(FHX::KeychainChunk::ReadJob *readJob);
    void slotReadClientCaCertsPEMJobDone(FHX::KeychainChunk::ReadJob *readJob);
    void slotReadPasswordJobDone(QKeychain::Job *incomingJob);

    void slotWriteClientCertPEMJobDone(FHX::KeychainChunk::WriteJob *writeJob);
    void slotWriteClientKeyPEMJobDone(FHX::KeychainChunk::WriteJob *writeJob);
    void slotWriteClientCaCertsPEMJobDone(FHX::KeychainChunk::WriteJob *writeJob);
    void slotWriteJobDone(QKeychain::Job *incomingJob);

private:
    void readClientCertPEM();
    void readSingleClientCaCertPEM();
    void readPassword();
    void writeSingleClientCaCertPEM();
    // True: the entries of the older form, without the account id.
    void removeKeychainEntries(bool oldKeychainEntries);
    void showReloginDialog(DetermineAuthTypeJob::AuthType type);

    QList<QSslCertificate> _caWriteQueue;
    QString _userName;
    QString _appPassword;
    QSslKey _clientKey;
    QSslCertificate _clientCertificate;
    QList<QSslCertificate> _caCertificates;
    QString _passwordWriteError;
    bool _isReady = false;
    // The user and app password may answer the access manager's next
    // challenge; cleared by each answer, set again by each request that
    // succeeds, so refused credentials are not offered over and over.
    bool _mayAnswerChallenge = false;
    // Reads use entry names without the account id, as older versions
    // stored them.
    bool _readOldKeychainKeys = false;
    // Application name in front of the entry names when reading; empty means
    // the program's own.
    QString _keychainReadName;
    // The latest re-login dialog; each dialog deletes itself through its own
    // close, whichever is the latest.
    QPointer<WebFlowCredentialsDialog> _reloginDialog;
};

} // namespace FHX
