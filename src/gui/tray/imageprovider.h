#pragma once

#include <QtQuick/QQuickAsyncImageProvider>

namespace FHX {

// Serves "image://avatars/<id>" to the tray window's QML: "fallbackWhite" and
// "fallbackBlack" (the placeholder for dark and light backgrounds),
// "user-id=<user>/local-account:<account display name>" (that user's avatar,
// downloaded through that account) and an account id (that account's own
// avatar); all but the placeholder clipped to a circle.
class ImageProvider : public QQuickAsyncImageProvider
{
    Q_OBJECT

public:
    ImageProvider() = default;

    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;
};

} // namespace FHX
