#include "tray/asyncimageresponse.h"

#include "account/account.h"
#include "account/replysizelimit.h"
#include "accounts/accountmanager.h"
#include "tray/guithreadcall.h"

#include <QtCore/QFileInfo>
#include <QtCore/QLoggingCategory>
#include <QtCore/QMimeDatabase>
#include <QtGui/QIcon>
#include <QtGui/QPainter>
#include <QtNetwork/QNetworkReply>
#include <QtSvg/QSvgRenderer>
#include <QtWidgets/QFileIconProvider>

namespace FHX {

Q_LOGGING_CATEGORY(lcTrayImage, "stratovel.gui.tray.asyncimageresponse", QtInfoMsg)

namespace {

    const QString clientResourcePrefix = QStringLiteral(":/client");
    const QString fileIconPrefix = QStringLiteral(":/fileicon");

    bool usable(const QSize &size)
    {
        return size.width() > 0 && size.height() > 0;
    }

    int defaultPort(const QString &scheme)
    {
        if (scheme == QLatin1String("https")) {
            return 443;
        }
        if (scheme == QLatin1String("http")) {
            return 80;
        }
        return -1;
    }

} // namespace

AsyncImageResponse::AsyncImageResponse(const QString &id, const QSize &requestedSize)
{
    if (id.isEmpty()) {
        setImage({});
        return;
    }
    QString sources = id;
    const QStringList pieces = sources.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (pieces.isEmpty()) {
        setImage({});
        return;
    }
    const QColor color(pieces.last());
    if (color.isValid()) {
        svgRecolor = color;
        sources.remove(QLatin1Char('/') + pieces.last());
    }
    imagePaths = sources.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    requestedImageSize = requestedSize;
    if (imagePaths.isEmpty()) {
        setImage({});
        return;
    }
    processNextImage();
}

QQuickTextureFactory *AsyncImageResponse::textureFactory() const
{
    return QQuickTextureFactory::textureFactoryForImage(image);
}

void AsyncImageResponse::setImage(const QImage &picture)
{
    image = picture;
    // Reported from the event loop, also when the answer is known in the
    // constructor: whoever asked connects to `finished` once the response
    // exists. Dropped with the response if the engine deletes it first.
    QMetaObject::invokeMethod(this, [this] { Q_EMIT finished(); }, Qt::QueuedConnection);
}

void AsyncImageResponse::processNextImage()
{
    if (index < 0 || index >= imagePaths.size()) {
        setImage({});
        return;
    }
    const QString path = imagePaths.at(index);

    if (path.startsWith(clientResourcePrefix)) {
        setImage(QIcon(path).pixmap(requestedImageSize, QIcon::Normal, QIcon::Off).toImage());
        return;
    }

    if (path.startsWith(fileIconPrefix)) {
        // The file icon provider falls back on the application's style,
        // which belongs to the GUI thread: the icon is made there.
        const QString filePath = path.mid(fileIconPrefix.size());
        const QSize size = requestedImageSize;
        GuiThreadCall::run(
            this,
            [filePath, size](GuiThreadCall *call) {
                const QFileIconProvider fileIconProvider;
                call->answer(QVariant::fromValue(fileIconProvider.icon(QFileInfo(filePath)).pixmap(size).toImage()));
            },
            [this](const QVariant &answer) { setImage(answer.value<QImage>()); });
        return;
    }

    fetchFromServer(path);
}

QUrl AsyncImageResponse::urlOnAccountServer(const QUrl &accountUrl, const QString &path)
{
    QUrl url(path, QUrl::TolerantMode);
    if (!url.isValid() || url.scheme().isEmpty() || !url.userInfo().isEmpty()) {
        return {};
    }
    url = url.adjusted(QUrl::NormalizePathSegments);
    const QString scheme = url.scheme().toLower();
    if (scheme != accountUrl.scheme().toLower() || url.host().compare(accountUrl.host(), Qt::CaseInsensitive) != 0
        || url.host().isEmpty() || url.port(defaultPort(scheme)) != accountUrl.port(defaultPort(scheme))) {
        return {};
    }
    QString base = accountUrl.path(QUrl::FullyDecoded);
    if (!base.endsWith(QLatin1Char('/'))) {
        base += QLatin1Char('/');
    }
    const QString decodedPath = url.path(QUrl::FullyDecoded);
    if (!decodedPath.startsWith(base)) {
        return {};
    }
    // Steps up that were percent-encoded survive the normalisation, and a
    // server may still take them as steps.
    const QStringList segments = decodedPath.split(QLatin1Char('/'));
    if (segments.contains(QLatin1String("..")) || segments.contains(QLatin1String("."))) {
        return {};
    }
    return url;
}

void AsyncImageResponse::fetchFromServer(const QString &path)
{
    ++index;
    // The account list and the accounts' access managers belong to the GUI
    // thread: the account is chosen and the request sent there. The body
    // is read there too and only the bytes come back.
    GuiThreadCall::run(
        this,
        [path](GuiThreadCall *call) {
            // The account's credentials go with the request, so only its own
            // server may receive it.
            const auto accounts = AccountManager::instance()->accounts();
            for (const AccountStatePtr &accountState : accounts) {
                const AccountPtr account = accountState ? accountState->account() : AccountPtr();
                if (!account) {
                    continue;
                }
                const QUrl url = urlOnAccountServer(account->url(), path);
                if (url.isEmpty()) {
                    continue;
                }
                QNetworkReply *reply = account->sendRawRequest("GET", url, QNetworkRequest());
                if (!reply) {
                    call->answer(QVariant());
                    return;
                }
                // The image is read whole: however much the server sends,
                // no more waits.
                ReplySizeLimit::apply(reply, ReplySizeLimit::jsonAnswerBytes);
                connect(reply, &QNetworkReply::finished, call, [reply, call] {
                    const QByteArray body = reply->readAll();
                    reply->deleteLater();
                    call->answer(QVariant::fromValue(body));
                });
                return;
            }
            qCInfo(lcTrayImage) << "No account's server serves the image" << QUrl(path, QUrl::TolerantMode).toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery);
            call->answer(QVariant());
        },
        [this](const QVariant &body) { processNetworkReply(body); });
}

void AsyncImageResponse::processNetworkReply(const QVariant &answer)
{
    if (!answer.isValid()) {
        setImage({});
        return;
    }
    const QByteArray body = answer.toByteArray();
    if (body.isEmpty() || body == "[]") {
        processNextImage();
        return;
    }

    const QMimeType mimeType = QMimeDatabase().mimeTypeForData(body);
    if (mimeType.isValid() && mimeType.inherits(QStringLiteral("image/svg+xml"))) {
        QSvgRenderer renderer;
        if (!renderer.load(body)) {
            processNextImage();
            return;
        }
        // Without a usable requested size the picture keeps its own size
        // rather than coming out empty.
        const QSize size = usable(requestedImageSize) ? requestedImageSize : renderer.defaultSize();
        if (!usable(size)) {
            setImage({});
            return;
        }
        QImage rendered(size, QImage::Format_ARGB32);
        rendered.fill(QColor(QStringLiteral("transparent")));
        {
            QPainter painter(&rendered);
            renderer.render(&painter);
        }
        if (!svgRecolor.isValid()) {
            setImage(rendered);
            return;
        }
        QImage recolored(size, QImage::Format_ARGB32);
        recolored.fill(svgRecolor);
        {
            QPainter painter(&recolored);
            painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            painter.drawImage(0, 0, rendered);
        }
        setImage(recolored);
        return;
    }

    const QImage decoded = QImage::fromData(body);
    if (decoded.isNull() || !usable(requestedImageSize)) {
        setImage(decoded);
        return;
    }
    setImage(decoded.scaled(requestedImageSize, Qt::IgnoreAspectRatio, Qt::FastTransformation));
}

} // namespace FHX
