/*
 * Produces theme icons in a wanted colour. svgPixmapForBackground() picks white or black and asks
 * cachedSvgPixmapWithColor(), which on a miss calls createSvgImageWithCustomColor(). That prefers
 * a file already drawn in the colour and otherwise has drawSvgWithCustomFillColor() recolour
 * another variant. When no icon can be made, the caller gets a null image or pixmap.
 */
#include "widgets/iconutils.h"

#include "config/theme.h"

#include <QtCore/QFile>
#include <QtCore/QLoggingCategory>
#include <QtGui/QIcon>
#include <QtGui/QPainter>
#include <QtGui/QPixmapCache>
#include <QtSvg/QSvgRenderer>

namespace FHX::Ui::IconUtils {

Q_LOGGING_CATEGORY(lcIconUtils, "stratovel.gui.iconutils", QtInfoMsg)

namespace {

// The order matters to findBaseSvgFile(), which takes the first match. "colored" serves only that
// search, since colorFolderName() never returns it.
const QStringList baseColors{QStringLiteral("black"), QStringLiteral("white"), QStringLiteral("colored")};

QString colorFolderName(const QColor &color)
{
    const QString name = color.name();
    if (name == QLatin1String("#000000")) {
        return QStringLiteral("black");
    }
    if (name == QLatin1String("#ffffff")) {
        return QStringLiteral("white");
    }
    return name;
}

QImage imageFromColorFolder(const QString &fileName, const QColor &color, const QSize &size)
{
    const QString folder = colorFolderName(color);
    // Only black and white get past this check. Another colour arrives as a name like #ff0000, and
    // the null image sends the caller on to recolouring.
    if (!baseColors.contains(folder)) {
        return {};
    }
    const QString path = Theme::themePrefix + folder + QLatin1Char('/') + fileName;
    if (!QFile::exists(path)) {
        return {};
    }
    if (size.width() > 0 && size.height() > 0) {
        return QIcon(path).pixmap(size, QIcon::Normal, QIcon::Off).toImage();
    }
    return QImage(path);
}

QString findBaseSvgFile(const QString &fileName)
{
    const QString direct = Theme::themePrefix + fileName;
    if (QFile::exists(direct)) {
        return direct;
    }
    // Any variant will do as a base, because recolouring uses only its transparency.
    for (const QString &color : baseColors) {
        const QString path = Theme::themePrefix + color + QLatin1Char('/') + fileName;
        if (QFile::exists(path)) {
            return path;
        }
    }
    return {};
}

bool usable(const QSize &size)
{
    // QSize counts 0 x 16 as valid, since only negative sides are invalid to it, but an image of
    // that size would be null.
    return size.isValid() && size.width() != 0 && size.height() != 0;
}

} // namespace

QImage createSvgImageWithCustomColor(const QString &fileName, const QColor &customColor, QSize *originalSize, const QSize &requestedSize)
{
    if (fileName.isEmpty() || !customColor.isValid()) {
        qCWarning(lcIconUtils) << "invalid fileName or customColor";
        return {};
    }
    // originalSize is read here as well as written later: when requestedSize is invalid, the value
    // the caller left in it is the size wanted. With neither, the size stays invalid and the image
    // takes the file's own size.
    const QSize size = requestedSize.isValid() ? requestedSize : (originalSize ? *originalSize : requestedSize);

    const QImage readyMade = imageFromColorFolder(fileName, customColor, size);
    if (!readyMade.isNull()) {
        return readyMade;
    }

    const QString baseFile = findBaseSvgFile(fileName);
    if (baseFile.isEmpty()) {
        qCWarning(lcIconUtils) << "Failed to find base SVG file for" << fileName;
        return {};
    }
    const QImage result = drawSvgWithCustomFillColor(baseFile, customColor, originalSize, size);
    if (result.isNull()) {
        qCWarning(lcIconUtils) << "Failed to load pixmap for" << fileName;
    }
    return result;
}

QImage drawSvgWithCustomFillColor(const QString &sourceSvgPath, const QColor &fillColor, QSize *originalSize, const QSize &requestedSize)
{
    QSvgRenderer renderer;
    if (!renderer.load(sourceSvgPath)) {
        qCWarning(lcIconUtils) << "Could no load initial SVG image";
        return {};
    }
    const QSize size = usable(requestedSize) ? requestedSize : renderer.defaultSize();
    if (!usable(size)) {
        return {};
    }
    if (originalSize) {
        *originalSize = renderer.defaultSize();
    }

    QImage shape(size, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels and render() draws only the shape, so the rest must be
    // cleared first.
    shape.fill(Qt::transparent);
    {
        QPainter painter(&shape);
        renderer.render(&painter);
    }

    QImage result(size, QImage::Format_ARGB32);
    result.fill(fillColor);
    {
        QPainter painter(&result);
        // DestinationIn keeps the fill colour and multiplies its opacity by the shape's: opaque
        // red under a half-transparent edge pixel becomes half-transparent red, and vanishes where
        // the shape is empty.
        painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        painter.drawImage(0, 0, shape);
    }
    return result;
}

QPixmap cachedSvgPixmapWithColor(const QString &fileName, const QColor &customColor, QSize *originalSize, const QSize &requestedSize)
{
    const QString key = fileName + QLatin1Char(',') + customColor.name();
    QPixmap cached;
    if (QPixmapCache::find(key, &cached)) {
        if (originalSize) {
            *originalSize = QSize();
        }
        return cached;
    }
    const QPixmap pixmap = QPixmap::fromImage(createSvgImageWithCustomColor(fileName, customColor, originalSize, requestedSize));
    // A failure is not stored, so a later call tries again.
    if (!pixmap.isNull()) {
        QPixmapCache::insert(key, pixmap);
    }
    return pixmap;
}

QPixmap svgPixmapForBackground(const QString &fileName, const QColor &backgroundColor)
{
    // An invalid background colour counts as dark and gets a white icon.
    const QColor color = !backgroundColor.isValid() || Theme::isDarkColor(backgroundColor) ? QColor(Qt::white) : QColor(Qt::black);
    return cachedSvgPixmapWithColor(fileName, color, nullptr, QSize());
}

} // namespace FHX::Ui::IconUtils
