#include "jobs/avatarjob.h"

#include "account/account.h"
#include "common/utility.h"

#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

namespace FHX {

Q_LOGGING_CATEGORY(lcAvatarJob, "stratovel.sync.networkjob.avatar", QtInfoMsg)

namespace {

    // The avatar address of a user. User ids come from server data (sharees,
    // activities), so the id is always one path segment: a "/", "?" or "#" in
    // it is percent-encoded and cannot reach another resource with the
    // account's credentials. "." and ".." cannot be kept from being read as
    // path steps, and no user has such an id: they give no URL.
    QUrl avatarUrl(const AccountPtr &account, const QString &userId, int size)
    {
        if (userId.isEmpty() || userId == QLatin1String(".") || userId == QLatin1String("..")) {
            return QUrl();
        }
        const bool oldServer = account->serverVersionInt() < Account::makeServerVersion(10, 0, 0);
        const QString prefix = oldServer ? QStringLiteral("index.php/avatar/") : QStringLiteral("remote.php/dav/avatars/");
        const QString rest = QString::fromLatin1(QUrl::toPercentEncoding(userId)) + QLatin1Char('/') + QString::number(size)
            + (oldServer ? QString() : QStringLiteral(".png"));

        QUrl url = Utility::concatUrlPath(account->url(), prefix);
        url.setPath(url.path(QUrl::FullyEncoded) + rest, QUrl::TolerantMode);
        return url;
    }

} // namespace

AvatarJob::AvatarJob(AccountPtr account, const QString &userId, int size, QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
    , _avatarUrl(avatarUrl(account, userId, size))
{
}

void AvatarJob::start()
{
    if (!_avatarUrl.isValid() || _avatarUrl.isEmpty()) {
        qCWarning(lcAvatarJob) << "No avatar can be requested for this user id";
        // Reported like any other missing avatar, once the caller is back in
        // the event loop.
        QTimer::singleShot(0, this, [this] {
            Q_EMIT avatarPixmap(QImage());
            deleteLater();
        });
        return;
    }
    sendRequest("GET", _avatarUrl, QNetworkRequest());
    AbstractNetworkJob::start();
}

QImage AvatarJob::makeCircularAvatar(const QImage &baseAvatar)
{
    if (baseAvatar.isNull()) {
        return {};
    }

    const int dim = baseAvatar.width();

    QImage avatar(dim, dim, QImage::Format_ARGB32);
    avatar.fill(Qt::transparent);

    QPainter painter(&avatar);
    painter.setRenderHint(QPainter::Antialiasing);

    QPainterPath path;
    path.addEllipse(0, 0, dim, dim);
    painter.setClipPath(path, Qt::ReplaceClip);

    painter.drawImage(0, 0, baseAvatar);
    painter.end();

    return avatar;
}

bool AvatarJob::finished()
{
    const int httpResult = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();

    QImage avImage;

    if (httpResult == 200) {
        const QByteArray pngData = reply()->readAll();
        if (!pngData.isEmpty() && avImage.loadFromData(pngData)) {
            qCDebug(lcAvatarJob) << "Retrieved Avatar pixmap!";
        }
    }
    Q_EMIT avatarPixmap(avImage);
    return true;
}

} // namespace FHX
