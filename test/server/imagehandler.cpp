#include "imagehandler.h"

#include "serverstate.h"

#include <QtCore/QBuffer>
#include <QtCore/QCryptographicHash>
#include <QtGui/QColor>
#include <QtGui/QImage>

namespace FHX::Emulator {

namespace {
    const QByteArray davAvatars = "/remote.php/dav/avatars/";
    const QByteArray oldAvatars = "/index.php/avatar/";
    const QByteArray icons = "/core/img/";
    constexpr int maxAvatarSize = 1024;
}

bool ImageHandler::matches(const ServerRequest &request) const
{
    return request.routePath.startsWith(davAvatars) || request.routePath.startsWith(oldAvatars)
        || (request.routePath.startsWith(icons) && request.routePath.endsWith(".svg"));
}

bool ImageHandler::requiresAuthentication(const ServerRequest &request) const
{
    return !request.routePath.startsWith(icons);
}

QByteArray ImageHandler::avatarPng(const QString &userId, int size)
{
    const QByteArray hash = QCryptographicHash::hash(userId.toUtf8(), QCryptographicHash::Md5);
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(QColor(static_cast<uchar>(hash.at(0)), static_cast<uchar>(hash.at(1)), static_cast<uchar>(hash.at(2))));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

void ImageHandler::handle(ServerRequest &request, ServerResponse &response)
{
    if (request.method != "GET" && request.method != "HEAD") {
        response = ServerResponse::davError(405, QStringLiteral("Sabre\\DAV\\Exception\\MethodNotAllowed"),
            QStringLiteral("Method not allowed"));
        return;
    }
    response.headOnly = request.method == "HEAD";
    if (request.routePath.startsWith(icons)) {
        response.setBody("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\" viewBox=\"0 0 16 16\">"
                         "<circle cx=\"8\" cy=\"8\" r=\"6\" fill=\"#0082c9\"/></svg>\n",
            "image/svg+xml");
        return;
    }

    // ".../<user>/<size>.png" or ".../<user>/<size>"
    const QStringList segments = request.pathSegments();
    const QString userId = segments.value(segments.size() - 2);
    QString sizeText = segments.value(segments.size() - 1);
    if (sizeText.endsWith(QLatin1String(".png"))) {
        sizeText.chop(4);
    }
    bool ok = false;
    const int size = sizeText.toInt(&ok);
    if (!state()->user(userId) || !ok || size <= 0 || size > maxAvatarSize) {
        response = ServerResponse::davError(404, QStringLiteral("Sabre\\DAV\\Exception\\NotFound"),
            QStringLiteral("Avatar not found"));
        return;
    }
    response.setBody(avatarPng(userId, size), "image/png");
}

} // namespace FHX::Emulator
