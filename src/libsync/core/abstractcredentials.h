#pragma once

#include "tessarinesynclib.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtNetwork/QNetworkRequest>

class QNetworkAccessManager;
class QNetworkReply;

namespace FHX {

class AbstractNetworkJob;
class Account;

TESSARINESYNC_EXPORT const QLoggingCategory &lcCredentials();

// How an account authenticates: the kind of credentials, the user and secret,
// the network access manager that carries them on every request, and where the
// secrets are kept between runs. Every account owns exactly one such object.
class TESSARINESYNC_EXPORT AbstractCredentials : public QObject
{
    Q_OBJECT

public:
    // A request carrying this attribute set to true goes out without the
    // credentials' Authorization header (a redirect to another host or port
    // must not take the password along).
    static constexpr QNetworkRequest::Attribute DontAddCredentialsAttribute = QNetworkRequest::User;

    AbstractCredentials();

    // Binds the credentials to their account; allowed once per object.
    // Overrides call the base first.
    virtual void setAccount(Account *account);

    virtual QString authType() const = 0;
    virtual QString user() const = 0;
    virtual QString password() const = 0;
    // A new access manager for the account's requests; the caller owns it.
    virtual QNetworkAccessManager *createQNAM() const = 0;
    // True when requests can be authenticated now.
    virtual bool ready() const = 0;
    // Starts reading the stored secrets; fetched() follows, successful or not.
    virtual void fetchFromKeychain(const QString &appName = {}) = 0;
    // Obtains the secrets from the user; asked() follows.
    virtual void askFromUser() = 0;
    // False when this reply proves the credentials wrong.
    virtual bool stillValid(QNetworkReply *reply) = 0;
    // Stores the user and the secrets (settings and credential store).
    virtual void persist() = 0;
    // Forgets the current secret so that it is fetched or asked again.
    virtual void invalidateToken() = 0;
    // Forgets every secret, also those kept to prefill a prompt.
    virtual void forgetSensitiveData() = 0;
    // Resends a job whose reply asked for it; true when it was resent.
    virtual bool retryIfNeeded(AbstractNetworkJob *job);

    bool wasFetched() const { return _wasFetched; }

    // The name of a credential-store entry: "<app>_<user>:<url>/" and, with an
    // account id, ":<id>". The user part names the value ("alice",
    // "alice_clientKeyPEM", ...). An empty appName takes the process's
    // application name. Empty when url or user is empty. Any user-info in the
    // url is left out, so no secret ends up in an entry name.
    static QString keychainKey(const QString &url, const QString &user, const QString &accountId, const QString &appName = {});

Q_SIGNALS:
    void fetched();
    void asked();
    void credentialsPersisted();

protected:
    Account *_account = nullptr;
    bool _wasFetched = false;
};

} // namespace FHX
