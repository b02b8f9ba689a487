#include "core/abstractcredentials.h"

#include "common/asserts.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QUrl>

namespace FHX {

Q_LOGGING_CATEGORY(lcCredentials, "stratovel.sync.credentials", QtInfoMsg)

AbstractCredentials::AbstractCredentials() = default;

void AbstractCredentials::setAccount(Account *account)
{
    FHX_ENFORCE(!_account, "should only setAccount once");
    _account = account;
}

bool AbstractCredentials::retryIfNeeded(AbstractNetworkJob *)
{
    return false;
}

namespace {

    // A server URL may carry a user name, a share token or even a password in
    // its user-info. Entry names are listed by the store and show up in logs,
    // so they never carry it.
    QString withoutUserInfo(const QString &url)
    {
        const QUrl parsed(url);
        if (!parsed.isValid() || parsed.userInfo().isEmpty()) {
            return url;
        }
        return parsed.toString(QUrl::RemoveUserInfo);
    }

} // namespace

QString AbstractCredentials::keychainKey(const QString &url, const QString &user, const QString &accountId, const QString &appName)
{
    QString u = withoutUserInfo(url);
    if (u.isEmpty()) {
        qCWarning(lcCredentials) << "Empty url in keyChain, error!";
        return {};
    }
    if (user.isEmpty()) {
        qCWarning(lcCredentials) << "Error: User is empty!";
        return {};
    }

    if (!u.endsWith(QLatin1Char('/'))) {
        u.append(QLatin1Char('/'));
    }

    QString key = user + QLatin1Char(':') + u;
    if (!accountId.isEmpty()) {
        key += QLatin1Char(':') + accountId;
    }
    const QString prefix = appName.isEmpty() ? QCoreApplication::applicationName() : appName;
    return prefix + QLatin1Char('_') + key;
}

} // namespace FHX
