#include "tray/imageprovider.h"

#include "tray/imageresponse.h"

namespace FHX {

QQuickImageResponse *ImageProvider::requestImageResponse(const QString &id, const QSize &requestedSize)
{
    // Qualified: the provider base class has an enumerator of that name.
    return new FHX::ImageResponse(id, requestedSize);
}

} // namespace FHX
