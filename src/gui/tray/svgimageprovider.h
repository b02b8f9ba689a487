#pragma once

#include <QtQuick/QQuickImageProvider>

namespace FHX::Ui {

// Serves "image://svgimage-custom-color/<icon file>/<colour>": one of the
// theme's monochrome icons drawn in the colour the QML side chooses (opaque
// black without a colour), so that icons follow the palette.
class SvgImageProvider : public QQuickImageProvider
{
public:
    SvgImageProvider();

    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;
};

} // namespace FHX::Ui
