#pragma once

#include "core/abstractcredentials.h"

#include <QtCore/QByteArray>
#include <QtNetwork/QSslCertificate>
#include <QtNetwork/QSslKey>

class QAuthenticator;

namespace QKeychain {
class Job;
class ReadPasswordJob;
}

namespace FHX {

TESSARINESYNC_EXPORT const QLoggingCategory &lcHttpCredentials();

// User name and password, sent as HTTP Basic authorization on every request,
// with an optional TLS client certificate. The user name lives in the
// account's settings, every secret in the system credential store:
//
//   <user>                          the password
//   <user>_clientCertificatePEM     client certificate (PEM)
//   <user>_clientKeyPEM             its private key (PEM, no pass phrase)
//   <user>_clientCertPassword       password of a PKCS#12 bundle kept in the settings
//
// each named with keychainKey() and the account id. Entries of older versions
// have no id in their names; a fetch that finds no password under the new
// names reads the old ones and moves them over.
//
// Prompting for a password is up to the program: subclasses supply
// askFromUser().
class TESSARINESYNC_EXPORT HttpCredentials : public AbstractCredentials
{
    Q_OBJECT
    friend class HttpCredentialsAccessManager;

public:
    // Empty credentials, filled from the settings and the store by a fetch.
    HttpCredentials();
    // Ready at once. A PKCS#12 bundle that cannot be opened is logged and
    // left out.
    HttpCredentials(const QString &user, const QString &password, const QByteArray &clientCertBundle = {},
        const QByteArray &clientCertPassword = {});

    void setAccount(Account *account) override;
    QString authType() const override;
    QString user() const override;
    QString password() const override;
    QNetworkAccessManager *createQNAM() const override;
    bool ready() const override;
    void fetchFromKeychain(const QString &appName = {}) override;
    bool stillValid(QNetworkReply *reply) override;
    void persist() override;
    void invalidateToken() override;
    void forgetSensitiveData() override;
    bool retryIfNeeded(AbstractNetworkJob *job) override;

    // Takes the user name from the account's settings and returns it.
    QString fetchUser();

protected:
    void fetchFromKeychainHelper();
    // Removes the entries of older versions (names without the account id).
    void deleteOldKeychainEntries();
    // Never schedules a retry: the store's answer is taken as it is.
    bool keychainUnavailableRetryLater(QKeychain::ReadPasswordJob *job);
    bool unpackClientCertBundle();

    QString _user;
    QString _password;
    // Offered as the prefilled value of a prompt after invalidateToken().
    QString _previousPassword;
    // Why the last read of the password failed; empty when it was missing.
    QString _fetchErrorString;
    bool _ready = false;
    QByteArray _clientCertBundle;
    QByteArray _clientCertPassword;
    QSslKey _clientSslKey;
    QSslCertificate _clientSslCertificate;
    bool _keychainMigration = false;
    bool _retryOnKeyChainError = true;

private Q_SLOTS:
    void slotAuthentication(QNetworkReply *reply, QAuthenticator *authenticator);

    void slotReadClientCertPasswordJobDone(QKeychain::Job *incomingJob);
    void slotMoveClientCertPasswordJobDone(QKeychain::Job *incomingJob);
    void slotReadClientCertPEMJobDone(QKeychain::Job *incomingJob);
    void slotReadClientKeyPEMJobDone(QKeychain::Job *incomingJob);
    void slotReadPasswordFromKeychain();
    void slotReadJobDone(QKeychain::Job *incomingJob);

    void slotWriteClientCertPasswordJobDone(QKeychain::Job *incomingJob);
    void slotWriteClientCertPEMJobDone(QKeychain::Job *incomingJob);
    void slotWriteClientKeyPEMJobDone(QKeychain::Job *incomingJob);
    void slotWritePasswordToKeychain();
    void slotWriteJobDone(QKeychain::Job *incomingJob);

private:
    // The store's name of one of these credentials' entries.
    QString keychainKeyFor(const QString &userPart, bool withAccountId) const;
    void startReadJob(const QString &key, void (HttpCredentials::*slot)(QKeychain::Job *));
    void startWriteJob(const QString &key, const QByteArray &data, void (HttpCredentials::*slot)(QKeychain::Job *), bool asText = false);
    void startDeleteJob(const QString &key);
    void continueAfterClientCertPassword();

    // The bundle password was found only under the older name without the
    // account id and is being moved to the current name.
    bool _clientCertPasswordFromOldKey = false;
};

} // namespace FHX
