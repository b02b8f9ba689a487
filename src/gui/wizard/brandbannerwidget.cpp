/*
 * Paints a cropped picture with rounded corners behind a centred logo label, and sizes itself to
 * the logo. The picture is loaded once, for branded themes only, while the logo comes later
 * through its setter, which also sets the height. Painting keeps a scaled copy of the picture, so
 * that smooth scaling is not repeated on every repaint.
 */
#include "wizard/brandbannerwidget.h"

#include "config/theme.h"

#include <QtCore/QFile>
#include <QtGui/QIcon>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>

#include <cmath>

namespace FHX {

namespace {
    constexpr int bannerMinimumHeight = 116;
    constexpr int logoMaxWidth = 154;
    // Equals the top and bottom layout margins, 28 + 28, and has to change with them.
    constexpr int logoMargin = 56;
    constexpr qreal cornerRadius = 10.0;
}

BrandBannerWidget::BrandBannerWidget(QWidget *parent)
    : QWidget(parent)
    , _logoLabel(new QLabel(this))
{
    if (Theme::instance()->isBranded()) {
        const QString path = Theme::themePrefix + QStringLiteral("colored/wizard_banner.png");
        if (QFile::exists(path)) {
            _banner = QPixmap(path);
        }
    }
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 28, 24, 28);
    _logoLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(_logoLabel, 0, Qt::AlignCenter);
    setFixedHeight(bannerMinimumHeight);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

BrandBannerWidget::~BrandBannerWidget() = default;

void BrandBannerWidget::setLogo(const QPixmap &fallback)
{
    QPixmap logo;
    const QString svgPath = Theme::themePrefix + QStringLiteral("colored/wizard_logo.svg");
    if (QFile::exists(svgPath)) {
        const QIcon icon(svgPath);
        const QSize size = icon.actualSize(QSize(logoMaxWidth, logoMaxWidth), QIcon::Normal);
        // An SVG without a usable size leaves the logo null: the label is then empty, and the
        // fallback serves only when the file does not exist.
        if (!size.isEmpty()) {
            logo = icon.pixmap(size, devicePixelRatioF());
        }
    } else {
        logo = fallback;
        if (!logo.isNull() && logo.deviceIndependentSize().width() > logoMaxWidth) {
            // Scaling counts device pixels while the limit is in logical units. A logo 400 pixels
            // wide at ratio 2 measures 200 units, so it is scaled to 308 pixels, which are 154
            // units again.
            const qreal ratio = logo.devicePixelRatio();
            logo = logo.scaledToWidth(qRound(logoMaxWidth * ratio), Qt::SmoothTransformation);
            logo.setDevicePixelRatio(ratio);
        }
    }
    _logoLabel->setPixmap(logo);
    // A logo 100 high gives 156; one 60 high, or none at all, gives the minimum of 116.
    setFixedHeight(qMax(bannerMinimumHeight, qRound(logo.deviceIndependentSize().height()) + logoMargin));
}

void BrandBannerWidget::paintEvent(QPaintEvent *event)
{
    if (_banner.isNull()) {
        QWidget::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(rect(), cornerRadius, cornerRadius);
    painter.setClipPath(clip);

    const qreal ratio = devicePixelRatioF();
    const QSize target = size() * ratio;
    // The copy is made again only when it is too small or the screen's pixel ratio has changed. A
    // shrinking widget keeps the larger copy and shows less of it.
    if (_scaledBanner.isNull() || _scaledBanner.width() < target.width() || _scaledBanner.height() < target.height()
        || !qFuzzyCompare(_scaledBanner.devicePixelRatio(), ratio)) {
        _scaledBanner = _banner.scaled(target, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        _scaledBanner.setDevicePixelRatio(ratio);
    }
    const QSizeF pixmapSize = _scaledBanner.deviceIndependentSize();
    // The copy covers the widget and may overhang it, so offsets can be negative: 200 high in a
    // widget of 116 gives -42, cutting equal parts from top and bottom.
    const QPointF offset((width() - pixmapSize.width()) / 2.0, (height() - pixmapSize.height()) / 2.0);
    painter.drawPixmap(offset, _scaledBanner);

    painter.setClipping(false);
    painter.setPen(QPen(QColor(255, 255, 255, 160), 1));
    painter.setBrush(Qt::NoBrush);
    // The half-unit inset puts the middle of the one-unit pen inside the edge, so the line is not
    // cut off by the widget's border.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
}

} // namespace FHX
