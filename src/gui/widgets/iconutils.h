#pragma once

#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtGui/QPixmap>
#include <QtCore/QSize>

namespace FHX::Ui::IconUtils {

// The theme icon `fileName` in `customColor`: the ready-made variant when the
// theme has one in that colour, else the base SVG recoloured. Null on failure.
QImage createSvgImageWithCustomColor(const QString &fileName, const QColor &customColor, QSize *originalSize = nullptr,
    const QSize &requestedSize = {});

// Every visible pixel of the SVG in `fillColor`, keeping the SVG's alpha.
QImage drawSvgWithCustomFillColor(const QString &sourceSvgPath, const QColor &fillColor, QSize *originalSize = nullptr,
    const QSize &requestedSize = {});

// As createSvgImageWithCustomColor, through the application's pixmap cache.
// The cache key holds no size: the first size made for a file and colour is
// what every later caller gets.
QPixmap cachedSvgPixmapWithColor(const QString &fileName, const QColor &customColor, QSize *originalSize = nullptr,
    const QSize &requestedSize = {});

// The icon in black or white, whichever reads on `backgroundColor`.
QPixmap svgPixmapForBackground(const QString &fileName, const QColor &backgroundColor);

} // namespace FHX::Ui::IconUtils
