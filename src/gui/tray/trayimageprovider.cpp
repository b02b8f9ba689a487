/*
 * Answers each image request with a new response object, passing the id on unparsed.
 */
#include "tray/trayimageprovider.h"

#include "tray/asyncimageresponse.h"

namespace FHX {

QQuickImageResponse *TrayImageProvider::requestImageResponse(const QString &id, const QSize &requestedSize)
{
    return new AsyncImageResponse(id, requestedSize);
}

} // namespace FHX
