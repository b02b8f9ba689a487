#pragma once

#include <QtGui/QPixmap>
#include <QtWidgets/QWidget>

class QLabel;

namespace FHX {

// The branded banner at the top of the server page: a picture in a rounded
// frame with the product logo centred on it.
class BrandBannerWidget : public QWidget
{
    Q_OBJECT

public:
    explicit BrandBannerWidget(QWidget *parent = nullptr);
    ~BrandBannerWidget() override;

    bool hasBanner() const { return !_banner.isNull(); }
    void setLogo(const QPixmap &fallback);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap _banner;
    QPixmap _scaledBanner;
    QLabel *_logoLabel;
};

} // namespace FHX
