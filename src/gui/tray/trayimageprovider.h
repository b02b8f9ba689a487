#pragma once

#include <QtQuick/QQuickAsyncImageProvider>

namespace FHX {

// Serves "image://tray-image-provider/<source>[;<source>...][/<colour>]" to
// the tray window's QML: the first source that yields a picture, among icons
// of the client's resources (":/client..."), system icons of local files
// (":/fileicon" + path) and images on the server of one of the client's
// accounts (SVG images recoloured when a colour is given).
class TrayImageProvider : public QQuickAsyncImageProvider
{
    Q_OBJECT

public:
    TrayImageProvider() = default;

    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;
};

} // namespace FHX
