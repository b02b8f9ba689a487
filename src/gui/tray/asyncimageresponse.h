#pragma once

#include <QtCore/QStringList>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtQuick/QQuickImageResponse>

namespace FHX {

// One picture for the tray image provider: the candidate sources of the id
// are tried in order until one yields a picture.
class AsyncImageResponse : public QQuickImageResponse
{
public:
    AsyncImageResponse(const QString &id, const QSize &requestedSize);

    QQuickTextureFactory *textureFactory() const override;

    // The URL that may be fetched with the credentials of the account whose
    // server address is `accountUrl`: only an address of that server's
    // scheme, host and port below its path, normalised. Empty for any other.
    static QUrl urlOnAccountServer(const QUrl &accountUrl, const QString &path);

private:
    // Every way through ends here, exactly once.
    void setImage(const QImage &picture);
    void processNextImage();
    void fetchFromServer(const QString &path);
    // `body` is invalid when no request could be sent.
    void processNetworkReply(const QVariant &body);

    QImage image;
    QStringList imagePaths;
    QSize requestedImageSize;
    QColor svgRecolor;
    int index = 0;
};

} // namespace FHX
