#pragma once

#include <QtGui/QImage>
#include <QtQuick/QQuickImageResponse>

namespace FHX {

// One avatar for the tray window's QML: the neutral placeholder, the
// avatar of one of the client's accounts, or any server user's avatar
// downloaded through one of the accounts (ids as `ImageProvider` takes them).
class ImageResponse : public QQuickImageResponse
{
public:
    ImageResponse(const QString &id, const QSize &requestedSize);
    ~ImageResponse() override;

    QQuickTextureFactory *textureFactory() const override;

private:
    void startDownload(const QString &userId, const QString &accountName, const QSize &requestedSize);
    void lookUpAccountAvatar(int accountId);
    // Stores the picture and reports the response finished.
    void finishWith(const QImage &picture);

    QImage image;
};

} // namespace FHX
