/*
 * Draws small images on demand and answers GET and HEAD for them. matches() and handle() test the
 * route against the same prefixes; handle() serves the icon routes first and treats what remains
 * as an avatar. Colours come from an MD5 of the user, type or app name, so a name gets the same
 * picture on every call and nothing is stored. Server state is consulted just for whether an
 * avatar's user exists.
 */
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
    const QByteArray fileTypeIcons = "/index.php/apps/theming/img/core/filetypes/";
    const QByteArray appsPrefix = "/apps/";
    // Bounds the side length taken from the path: 1024 x 1024 pixels at 4 bytes each is already 4
    // MiB.
    constexpr int maxAvatarSize = 1024;
    constexpr int appIconSize = 32;

    // Takes three neighbouring hash bytes as red, green and blue. MD5 gives 16 bytes, so `offset`
    // must lie between 0 and 13.
    QColor colorOf(const QString &name, int offset)
    {
        const QByteArray hash = QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Md5);
        // Plain char may be signed: without the cast, a byte of 0xC8 could arrive as -56, outside
        // QColor's 0 to 255.
        return QColor(static_cast<uchar>(hash.at(offset)), static_cast<uchar>(hash.at(offset + 1)), static_cast<uchar>(hash.at(offset + 2)));
    }

    // Two colours, so that a recoloured copy shows: every visible pixel of
    // that one has a single colour.
    QByteArray twoColourSvg(const QString &name)
    {
        // Offsets 0 and 3 use separate hash bytes for the two fills. Just the "#rrggbb" text
        // enters the markup, so the name needs no escaping.
        return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\" viewBox=\"0 0 16 16\">"
               "<rect x=\"2\" y=\"1\" width=\"12\" height=\"14\" rx=\"1\" fill=\""
            + colorOf(name, 0).name().toLatin1() + "\"/><circle cx=\"8\" cy=\"8\" r=\"3\" fill=\""
            + colorOf(name, 3).name().toLatin1() + "\"/></svg>\n";
    }

    // "apps/<app>/img/<file>": the app and the file, or nothing.
    bool appImage(const QByteArray &routePath, QString *app, QString *file)
    {
        if (!routePath.startsWith(appsPrefix)) {
            return false;
        }
        // Splitting comes before percent-decoding, so an encoded slash stays inside its part.
        // "/apps/mail/img/app.svg" gives "mail", "img" and "app.svg"; a deeper path gives more
        // than three parts and is refused.
        const QList<QByteArray> parts = routePath.mid(appsPrefix.size()).split('/');
        if (parts.size() != 3 || parts.at(0).isEmpty() || parts.at(1) != "img") {
            return false;
        }
        *app = QString::fromUtf8(QByteArray::fromPercentEncoding(parts.at(0)));
        *file = QString::fromUtf8(QByteArray::fromPercentEncoding(parts.at(2)));
        // Both outputs are already written when the suffix is tested, so they count only if this
        // returns true.
        return file->endsWith(QLatin1String(".svg")) || file->endsWith(QLatin1String(".png"));
    }
}

bool ImageHandler::matches(const ServerRequest &request) const
{
    QString app;
    QString file;
    // The ".svg" condition for core icons is tested here alone; handle() relies on it.
    return request.routePath.startsWith(davAvatars) || request.routePath.startsWith(oldAvatars)
        || (request.routePath.startsWith(icons) && request.routePath.endsWith(".svg"))
        || request.routePath.startsWith(fileTypeIcons) || appImage(request.routePath, &app, &file);
}

bool ImageHandler::requiresAuthentication(const ServerRequest &request) const
{
    return request.routePath.startsWith(davAvatars) || request.routePath.startsWith(oldAvatars);
}

QStringList ImageHandler::fileTypes()
{
    // handle() answers 404 for a type missing here. Adding a name is enough to serve it, since
    // fileTypeSvg() can draw any name.
    return {QStringLiteral("application-pdf"), QStringLiteral("audio"), QStringLiteral("file"), QStringLiteral("folder"),
        QStringLiteral("image"), QStringLiteral("text"), QStringLiteral("video"), QStringLiteral("x-office-document"),
        QStringLiteral("x-office-drawing"), QStringLiteral("x-office-presentation"), QStringLiteral("x-office-spreadsheet")};
}

QByteArray ImageHandler::fileTypeSvg(const QString &type)
{
    // The prefix keeps a type and an app of the same name apart: "filetype:text" and "app:text"
    // hash differently.
    return twoColourSvg(QStringLiteral("filetype:") + type);
}

QByteArray ImageHandler::appIconSvg(const QString &app)
{
    return twoColourSvg(QStringLiteral("app:") + app);
}

QByteArray ImageHandler::appIconPng(const QString &app)
{
    QImage image(appIconSize, appIconSize, QImage::Format_RGB32);
    // Same key and offset as the rectangle in appIconSvg(), so both forms of an app's icon share
    // that colour.
    image.fill(colorOf(QStringLiteral("app:") + app, 0));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// Needs a positive size: otherwise the QImage is null, saving fails and the result is empty.
// handle() checks the range before calling.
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
    // No two prefixes can begin the same path, so the icon branches may change places, but the
    // avatar code has no route test of its own and must stay last.
    if (request.routePath.startsWith(fileTypeIcons)) {
        const QString file = QString::fromUtf8(QByteArray::fromPercentEncoding(request.routePath.mid(fileTypeIcons.size())));
        // "text.svg" loses four characters and leaves "text". qMin keeps the count within the
        // length of names shorter than that.
        const QString type = file.chopped(qMin<qsizetype>(file.size(), 4));
        if (!file.endsWith(QLatin1String(".svg")) || !fileTypes().contains(type)) {
            // The web front end's HTML error page, as for any unknown page.
            response = ServerResponse();
            response.status = 404;
            response.setBody("<!DOCTYPE html>\n<html><head><title>Not found</title></head>"
                             "<body><p>Page not found</p></body></html>\n",
                "text/html; charset=UTF-8");
            return;
        }
        response.setBody(fileTypeSvg(type), "image/svg+xml");
        return;
    }
    QString app;
    QString file;
    if (appImage(request.routePath, &app, &file)) {
        if (file.endsWith(QLatin1String(".svg"))) {
            response.setBody(appIconSvg(app), "image/svg+xml");
        } else {
            response.setBody(appIconPng(app), "image/png");
        }
        return;
    }
    if (request.routePath.startsWith(icons)) {
        // One fixed picture stands for every core icon; the name in the path is not looked at.
        response.setBody("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\" viewBox=\"0 0 16 16\">"
                         "<circle cx=\"8\" cy=\"8\" r=\"6\" fill=\"#0082c9\"/></svg>\n",
            "image/svg+xml");
        return;
    }

    // ".../<user>/<size>.png" or ".../<user>/<size>"
    const QStringList segments = request.pathSegments();
    // For ".../alice/64.png" this is "alice" and the next value "64.png". value() returns an empty
    // string for an index out of range, where at() would assert.
    const QString userId = segments.value(segments.size() - 2);
    QString sizeText = segments.value(segments.size() - 1);
    if (sizeText.endsWith(QLatin1String(".png"))) {
        sizeText.chop(4);
    }
    bool ok = false;
    const int size = sizeText.toInt(&ok);
    // Sizes such as "abc", 0 and 1025 get the same 404 as an unknown user; 1024 still passes.
    if (!state()->user(userId) || !ok || size <= 0 || size > maxAvatarSize) {
        response = ServerResponse::davError(404, QStringLiteral("Sabre\\DAV\\Exception\\NotFound"),
            QStringLiteral("Avatar not found"));
        return;
    }
    response.setBody(avatarPng(userId, size), "image/png");
}

} // namespace FHX::Emulator
