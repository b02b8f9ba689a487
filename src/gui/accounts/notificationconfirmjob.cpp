#include "accounts/notificationconfirmjob.h"

#include "account/account.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QRegularExpression>

namespace FHX {

Q_LOGGING_CATEGORY(lcNotificationsJob, "stratovel.gui.notifications", QtInfoMsg)

namespace {

    int effectivePort(const QUrl &url)
    {
        if (url.scheme() == QLatin1String("https")) {
            return url.port(443);
        }
        if (url.scheme() == QLatin1String("http")) {
            return url.port(80);
        }
        return url.port();
    }

} // namespace

NotificationConfirmJob::NotificationConfirmJob(const AccountPtr &account)
    : AbstractNetworkJob(account, QString())
{
    // A 401 to an action says the action was refused, not that the account's
    // credentials stopped working.
    setIgnoreCredentialFailure(true);
}

void NotificationConfirmJob::setLinkAndVerb(const QUrl &link, const QByteArray &verb)
{
    _link = link;
    _verb = verb;
}

bool NotificationConfirmJob::linkAccepted() const
{
    if (!_link.isValid() || _link.isRelative()) {
        return false;
    }
    // The request carries the account's credentials: it may only go to the
    // account's own server.
    const QUrl server = account()->url();
    return _link.scheme().compare(server.scheme(), Qt::CaseInsensitive) == 0
        && _link.host().compare(server.host(), Qt::CaseInsensitive) == 0 && effectivePort(_link) == effectivePort(server);
}

void NotificationConfirmJob::start()
{
    if (!_link.isValid() || _link.isRelative()) {
        qCWarning(lcNotificationsJob) << "Attempt to trigger invalid URL: " << _link.toString();
        deleteLater();
        return;
    }
    if (!linkAccepted()) {
        qCWarning(lcNotificationsJob) << "Refusing to send a notification action to another server:" << _link.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery);
        deleteLater();
        return;
    }
    QNetworkRequest req;
    req.setRawHeader("Ocs-APIREQUEST", "true");
    req.setRawHeader("Content-Type", "application/x-www-form-urlencoded");

    // An empty body given as bytes: without one, a POST would send its
    // link's query as a form body.
    sendRequest(_verb, _link, req, QByteArray());
    AbstractNetworkJob::start();
}

bool NotificationConfirmJob::finished()
{
    const QString replyText = QString::fromUtf8(reply()->readAll());
    int replyCode = 0;
    if (replyText.contains(QLatin1String("<?xml version=\"1.0\"?>"))) {
        static const QRegularExpression statusCode(QStringLiteral("<statuscode>\\s*(\\d+)\\s*</statuscode>"));
        const auto match = statusCode.match(replyText);
        if (match.hasMatch()) {
            replyCode = match.captured(1).toInt();
        }
    }
    Q_EMIT jobFinished(replyText, replyCode);
    return true;
}

} // namespace FHX
