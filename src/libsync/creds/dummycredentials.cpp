/*
 * Answers the credentials interface without a store or a prompt: a fetch or a prompt emits its
 * signal before returning, and persisting, invalidating or forgetting changes nothing.
 */
#include "creds/dummycredentials.h"

#include "account/accessmanager.h"

namespace FHX {

QString DummyCredentials::authType() const
{
    return QStringLiteral("dummy");
}

QString DummyCredentials::user() const
{
    return _user;
}

QString DummyCredentials::password() const
{
    return _password;
}

QNetworkAccessManager *DummyCredentials::createQNAM() const
{
    return new AccessManager;
}

bool DummyCredentials::ready() const
{
    return true;
}

void DummyCredentials::fetchFromKeychain(const QString &)
{
    // Set before the signal, so a directly connected slot already sees it.
    _wasFetched = true;
    Q_EMIT fetched();
}

void DummyCredentials::askFromUser()
{
    Q_EMIT asked();
}

bool DummyCredentials::stillValid(QNetworkReply *)
{
    return true;
}

void DummyCredentials::persist()
{
}

void DummyCredentials::invalidateToken()
{
}

void DummyCredentials::forgetSensitiveData()
{
}

} // namespace FHX
