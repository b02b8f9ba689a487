#include "tray/imageresponse.h"

#include "accounts/accountmanager.h"
#include "tray/guithreadcall.h"
#include "tray/usermodel.h"

#include "jobs/avatarjob.h"

#include <QtCore/QLoggingCategory>
#include <QtGui/QPainter>
#include <QtSvg/QSvgRenderer>

namespace FHX {

Q_LOGGING_CATEGORY(lcImageResponse, "stratovel.gui.tray.imageresponse", QtInfoMsg)

namespace {

    const QString userIdPrefix = QStringLiteral("user-id=");
    const QString localAccountSeparator = QStringLiteral("/local-account:");

    QImage placeholder(const QString &svgPath)
    {
        QImage picture(128, 128, QImage::Format_ARGB32);
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        QSvgRenderer renderer(svgPath);
        renderer.render(&painter);
        return picture;
    }

} // namespace

ImageResponse::ImageResponse(const QString &id, const QSize &requestedSize)
{
    if (id == QLatin1String("fallbackWhite")) {
        finishWith(placeholder(QStringLiteral(":/client/theme/white/user.svg")));
    } else if (id == QLatin1String("fallbackBlack")) {
        finishWith(placeholder(QStringLiteral(":/client/theme/black/user.svg")));
    } else if (id.startsWith(userIdPrefix)) {
        const QString rest = id.split(QLatin1Char('='), Qt::KeepEmptyParts).last();
        const QStringList parts = rest.split(localAccountSeparator, Qt::KeepEmptyParts);
        startDownload(parts.first(), parts.last(), requestedSize);
    } else {
        lookUpAccountAvatar(id.toInt());
    }
}

ImageResponse::~ImageResponse() = default;

QQuickTextureFactory *ImageResponse::textureFactory() const
{
    return QQuickTextureFactory::textureFactoryForImage(image);
}

void ImageResponse::finishWith(const QImage &picture)
{
    image = picture;
    // Reported from the event loop rather than from inside the constructor:
    // whoever asked connects to `finished` only once the response exists.
    // Dropped with the response if the engine deletes it first.
    QMetaObject::invokeMethod(this, [this] { Q_EMIT finished(); }, Qt::QueuedConnection);
}

void ImageResponse::startDownload(const QString &userId, const QString &accountName, const QSize &requestedSize)
{
    const int size = requestedSize.width() >= 1 ? requestedSize.width() : 64;
    // The account list belongs to the GUI thread, and so does the account's
    // network access manager: the account is looked up there and the job
    // runs there; only the finished picture comes back here.
    GuiThreadCall::run(
        this,
        [userId, accountName, size](GuiThreadCall *call) {
            const AccountStatePtr accountState = AccountManager::instance()->accountByDisplayName(accountName);
            if (!accountState || !accountState->account()) {
                qCWarning(lcImageResponse) << "Invalid account:" << accountName;
                call->answer(QVariant::fromValue(QImage()));
                return;
            }
            // The job puts the user id into the avatar's address as one
            // percent-encoded path segment.
            auto *job = new AvatarJob(accountState->account(), userId, size);
            connect(job, &AvatarJob::avatarPixmap, call, [call](const QImage &avatar) { call->answer(QVariant::fromValue(avatar)); });
            job->start();
        },
        [this](const QVariant &answer) { finishWith(AvatarJob::makeCircularAvatar(answer.value<QImage>())); });
}

void ImageResponse::lookUpAccountAvatar(int accountId)
{
    // The user list is the GUI thread's; it is read there, never from here.
    GuiThreadCall::run(
        this,
        [accountId](GuiThreadCall *call) { call->answer(QVariant::fromValue(UserModel::instance()->avatarById(accountId))); },
        [this](const QVariant &answer) { finishWith(answer.value<QImage>()); });
}

} // namespace FHX
