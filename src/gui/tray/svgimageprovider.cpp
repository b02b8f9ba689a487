/*
 * Turns an image id of the form "file/colour" into a drawn icon: the id is split and checked here,
 * and the drawing itself is left to IconUtils.
 */
#include "tray/svgimageprovider.h"

#include "widgets/iconutils.h"

#include <QtCore/QLoggingCategory>

namespace FHX::Ui {

Q_LOGGING_CATEGORY(lcSvgImageProvider, "stratovel.gui.svgimageprovider", QtInfoMsg)

SvgImageProvider::SvgImageProvider()
    : QQuickImageProvider(QQuickImageProvider::Image)
{
}

QImage SvgImageProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    // Empty pieces are dropped, so "/cloud.svg//red" gives "cloud.svg" and "red"; anything after
    // the second piece is ignored.
    const QStringList pieces = id.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (pieces.isEmpty()) {
        qCWarning(lcSvgImageProvider) << "Image id is incorrect!";
        return {};
    }
    const QString &fileName = pieces.at(0);
    const QColor color = pieces.size() >= 2 ? QColor(pieces.at(1)) : QColor(0, 0, 0, 255);
    if (fileName.isEmpty() || !color.isValid()) {
        qCWarning(lcSvgImageProvider) << "Image id is incorrect!";
        return {};
    }
    if (size && (size->width() < 1 || size->height() < 1)) {
        *size = QSize(64, 64);
    }
    return IconUtils::createSvgImageWithCustomColor(fileName, color, size, requestedSize);
}

} // namespace FHX::Ui
