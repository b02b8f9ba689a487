/*
 * Turns icon names, sync states and user statuses into icons, URLs, pixmaps and paths, and
 * supplies the wizard's artwork. Bundled images are found below themePrefix in the folders
 * colored, white and black. State icons go through themeIcon(), which prefers the desktop's icon
 * theme and keeps its results in _iconCache, while the URL getters go through themeImagePath() and
 * imagePathToUrl() and are not cached. Helpers that must suit a background choose the white or
 * black folder or invert the image.
 */
#include "config/theme.h"

#include "common/utility.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtGui/QBitmap>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPaintDevice>
#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <QtSvg/QSvgRenderer>

namespace FHX {

namespace {

// Qt resource paths start with a colon, which a URL expresses as the qrc scheme: ":/theme/ok.svg"
// becomes "qrc:/theme/ok.svg".
QUrl imagePathToUrl(const QString &path)
{
    if (path.startsWith(QLatin1Char(':'))) {
        QUrl url;
        url.setScheme(QStringLiteral("qrc"));
        url.setPath(path.mid(1));
        return url;
    }
    return QUrl::fromLocalFile(path);
}

// Stretches the drawing over a square. A renderer without a valid document draws nothing, so the
// result is then fully transparent, not null.
QImage renderSvg(QSvgRenderer &renderer, int size)
{
    QImage image(size, size, QImage::Format_ARGB32);
    // A new QImage holds uninitialised pixels, and the drawing may cover only part of them.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    return image;
}

} // namespace

// --- icons ---

QString Theme::systrayIconFlavor(bool mono) const
{
    if (mono) {
        return Utility::hasDarkSystray() ? QStringLiteral("white") : QStringLiteral("black");
    }
    return QStringLiteral("colored");
}

bool Theme::monoIconsAvailable() const
{
    // Checks just the folder that suits the current tray, so the answer can change with the tray's
    // colour.
    return QDir(themePrefix + systrayIconFlavor(true) + QLatin1Char('/')).exists();
}

QIcon Theme::themeIcon(const QString &name, bool sysTray) const
{
    const QString flavor = sysTray ? systrayIconFlavor(_mono) : QStringLiteral("colored");
    // On a miss operator[] inserts a null icon, which the code below fills through the reference.
    // Nothing else may be inserted into the cache meanwhile, since a rehash would invalidate the
    // reference. The flavor is part of the key, for example "sync,white", so a change of tray
    // colour gets its own entry.
    QIcon &cached = _iconCache[name + QLatin1Char(',') + flavor];
    if (!cached.isNull()) {
        return cached;
    }

    if (QIcon::hasThemeIcon(name)) {
        cached = QIcon::fromTheme(name);
        return cached;
    }

    QSvgRenderer renderer(themePrefix + flavor + QLatin1Char('/') + name + QStringLiteral(".svg"));
    // Ubuntu's tray draws on a warm grey where pure white icons glare.
    const bool recolor = qgetenv("DESKTOP_SESSION") == "ubuntu";
    // QIcon scales a pixmap down but not up, so the SVG is rendered at several sizes.
    for (const int size : { 16, 32, 64, 128, 256 }) {
        QPixmap pixmap = QPixmap::fromImage(renderSvg(renderer, size));
        if (recolor) {
            // MaskOutColor sets the mask's bits where a pixel is exactly white. Drawing a QBitmap
            // paints its set bits in the pen colour and leaves the rest alone, so blended edges
            // keep their shade.
            const QBitmap mask = pixmap.createMaskFromColor(Qt::white, Qt::MaskOutColor);
            QPainter painter(&pixmap);
            painter.setPen(QColor(0xdf, 0xdb, 0xd2));
            painter.drawPixmap(pixmap.rect(), mask);
        }
        cached.addPixmap(pixmap, QIcon::Normal, QIcon::Off);
    }
    return cached;
}

// Builds the path without checking that the file exists. The tray flavor applies only when sysTray
// is set and isBranded() is false; otherwise "ok" gives themePrefix followed by "colored/ok.svg".
QString Theme::themeImagePath(const QString &name, int size, bool sysTray) const
{
    Q_UNUSED(size) // the SVG set has one file for every size
    const QString flavor = (isBranded() || !sysTray) ? QStringLiteral("colored") : systrayIconFlavor(_mono);
    return themePrefix + flavor + QLatin1Char('/') + name + QStringLiteral(".svg");
}

QIcon Theme::applicationIcon() const
{
    return themeIcon(QStringLiteral("Tessarine-icon"));
}

// SyncPrepare shares the icon of Success. SetupError gets the offline icon here, while
// syncStateIcon() shows it as an error. Error and values without a case end at the last line.
QIcon Theme::folderStateIcon(SyncResult::Status status) const
{
    switch (status) {
    case SyncResult::Undefined:
    case SyncResult::Problem:
        return themeIcon(QStringLiteral("warning"));
    case SyncResult::NotYetStarted:
    case SyncResult::SyncRunning:
        return themeIcon(QStringLiteral("sync"));
    case SyncResult::SyncPrepare:
    case SyncResult::Success:
        return themeIcon(QStringLiteral("ok"));
    case SyncResult::SyncAbortRequested:
    case SyncResult::Paused:
        return themeIcon(QStringLiteral("pause"));
    case SyncResult::SetupError:
        return themeIcon(QStringLiteral("offline"));
    case SyncResult::Error:
        break;
    }
    return themeIcon(QStringLiteral("error"));
}

QIcon Theme::syncStateIcon(SyncResult::Status status, bool sysTray) const
{
    switch (status) {
    case SyncResult::Undefined:
    case SyncResult::Problem:
        return themeIcon(QStringLiteral("state-warning"), sysTray);
    case SyncResult::NotYetStarted:
    case SyncResult::SyncRunning:
        return themeIcon(QStringLiteral("state-sync"), sysTray);
    case SyncResult::SyncPrepare:
    case SyncResult::Success:
        return themeIcon(QStringLiteral("state-ok"), sysTray);
    case SyncResult::SyncAbortRequested:
    case SyncResult::Paused:
        return themeIcon(QStringLiteral("state-pause"), sysTray);
    case SyncResult::Error:
    case SyncResult::SetupError:
        break;
    }
    return themeIcon(QStringLiteral("state-error"), sysTray);
}

QIcon Theme::folderOfflineIcon(bool sysTray) const
{
    return themeIcon(QStringLiteral("state-offline"), sysTray);
}

// iconName must include its extension, since none is added. A file that cannot be loaded gives a
// null icon.
QIcon Theme::uiThemeIcon(const QString &iconName, bool uiHasDarkBg) const
{
    const QString path = themePrefix + (uiHasDarkBg ? QStringLiteral("white/") : QStringLiteral("black/")) + iconName;
    return QIcon(QPixmap(path));
}

QUrl Theme::ok() const
{
    // themeImagePath() ignores the size, and false for sysTray selects the colored folder. The
    // getters below work the same way.
    return imagePathToUrl(themeImagePath(QStringLiteral("ok"), -1, false));
}

QUrl Theme::error() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("error"), -1, false));
}

QUrl Theme::offline() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("offline"), -1, false));
}

QUrl Theme::pause() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("pause"), -1, false));
}

QUrl Theme::sync() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("sync"), -1, false));
}

QUrl Theme::warning() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("warning"), -1, false));
}

QUrl Theme::folderOffline() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("state-offline"), -1, false));
}

QUrl Theme::syncStatusOk() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("state-ok"), -1, false));
}

QUrl Theme::syncStatusError() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("state-error"), -1, false));
}

QUrl Theme::syncStatusRunning() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("state-sync"), -1, false));
}

QUrl Theme::syncStatusPause() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("state-pause"), -1, false));
}

QUrl Theme::syncStatusWarning() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("state-warning"), -1, false));
}

// Yields the same URL as syncStatusOk(), so replacing state-ok.svg changes both.
QUrl Theme::stateOnlineImageSource() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("state-ok"), -1, false));
}

QUrl Theme::stateOfflineImageSource() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("state-offline"), -1, false));
}

QUrl Theme::statusOnlineImageSource() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("user-status-online"), -1, false));
}

QUrl Theme::statusDoNotDisturbImageSource() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("user-status-dnd"), -1, false));
}

QUrl Theme::statusAwayImageSource() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("user-status-away"), -1, false));
}

QUrl Theme::statusBusyImageSource() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("user-status-busy"), -1, false));
}

QUrl Theme::statusInvisibleImageSource() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("user-status-invisible"), -1, false));
}

QString Theme::statusHeaderText(SyncResult::Status status) const
{
    // The context "theme" and the literal texts form the key into the translations, so changing
    // either loses the existing ones until they are updated.
    switch (status) {
    case SyncResult::Undefined:
        return QCoreApplication::translate("theme", "Sync status is unknown");
    case SyncResult::NotYetStarted:
        return QCoreApplication::translate("theme", "Waiting to start syncing");
    case SyncResult::SyncPrepare:
        return QCoreApplication::translate("theme", "Preparing to sync");
    case SyncResult::SyncRunning:
        return QCoreApplication::translate("theme", "Sync is running");
    case SyncResult::SyncAbortRequested:
        return QCoreApplication::translate("theme", "Stopping sync");
    case SyncResult::Success:
        return QCoreApplication::translate("theme", "Sync was successful");
    case SyncResult::Problem:
        return QCoreApplication::translate("theme", "Sync was successful but some files were ignored");
    case SyncResult::Error:
        return QCoreApplication::translate("theme", "Error occurred during sync");
    case SyncResult::SetupError:
        return QCoreApplication::translate("theme", "Error occurred during setup");
    case SyncResult::Paused:
        return QCoreApplication::translate("theme", "Sync is paused");
    }
    return QString();
}

// Any ratio above 1.0 counts, so 1.25 does too. Without a device the primary screen decides, and
// with no screen the answer is false.
bool Theme::isHidpi(QPaintDevice *dev)
{
    if (dev) {
        return dev->devicePixelRatioF() > 1.0;
    }
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen && screen->devicePixelRatio() > 1.0;
}

QString Theme::hidpiFileName(const QString &fileName, QPaintDevice *dev)
{
    if (!isHidpi(dev)) {
        return fileName;
    }
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) {
        return fileName;
    }
    const QString candidate = fileName.left(dot) + QStringLiteral("@2x") + fileName.mid(dot);
    return QFile::exists(candidate) ? candidate : fileName;
}

QString Theme::hidpiFileName(const QString &iconName, const QColor &backgroundColor, QPaintDevice *dev)
{
    // A background of #202020 has a darkness of about 0.87, so it takes the white folder.
    const QString folder = isDarkColor(backgroundColor) ? QStringLiteral("white/") : QStringLiteral("black/");
    return hidpiFileName(themePrefix + folder + iconName, dev);
}

// Works for dark artwork, which is kept on a light base and inverted on a dark one. The name is
// the full path of the SVG, as themePrefix is not added.
QIcon Theme::createColorAwareIcon(const QString &name, const QPalette &palette)
{
    QSvgRenderer renderer(name);
    const QImage plain = renderSvg(renderer, 64);
    QImage inverted = renderSvg(renderer, 64);
    // InvertRgb leaves alpha alone, so transparent surroundings stay transparent.
    inverted.invertPixels(QImage::InvertRgb);

    const QPixmap normal = QPixmap::fromImage(isDarkColor(palette.color(QPalette::Base)) ? inverted : plain);
    // The icon follows the text of a selection: dark highlighted text takes the plain image, light
    // text the inverted one.
    const QPixmap selected = QPixmap::fromImage(isDarkColor(palette.color(QPalette::HighlightedText)) ? plain : inverted);

    QIcon icon;
    // QIcon derives missing modes itself, such as a greyed image for Disabled, so each mode is
    // given its pixmaps explicitly.
    for (const auto mode : { QIcon::Normal, QIcon::Active, QIcon::Selected, QIcon::Disabled }) {
        icon.addPixmap(normal, mode, QIcon::Off);
        icon.addPixmap(selected, mode, QIcon::On);
    }
    return icon;
}

QIcon Theme::createColorAwareIcon(const QString &name)
{
    return createColorAwareIcon(name, QGuiApplication::palette());
}

QPixmap Theme::createColorAwarePixmap(const QString &name, const QPalette &palette)
{
    // The image keeps its own size. If it cannot be loaded, the inversion does nothing and the
    // returned pixmap is null.
    QImage image(name);
    if (isDarkColor(palette.color(QPalette::Base))) {
        image.invertPixels(QImage::InvertRgb);
    }
    return QPixmap::fromImage(image);
}

QPixmap Theme::createColorAwarePixmap(const QString &name)
{
    return createColorAwarePixmap(name, QGuiApplication::palette());
}

// Callers have to look at the type held: an invalid QVariant when the file does not exist, a
// string when it exists but cannot be decoded, otherwise a pixmap.
QVariant Theme::customMedia(CustomMediaType type)
{
    QString key;
    switch (type) {
    case fHSetupTop:
        key = QStringLiteral("fHSetupTop");
        break;
    case fHSetupSide:
        key = QStringLiteral("fHSetupSide");
        break;
    case fHSetupBottom:
        key = QStringLiteral("fHSetupBottom");
        break;
    case fHSetupResultTop:
        key = QStringLiteral("fHSetupResultTop");
        break;
    }

    const QString path = themePrefix + QStringLiteral("colored/%1.png").arg(key);
    if (!QFile::exists(path)) {
        return QVariant();
    }
    const QPixmap pixmap(path);
    if (pixmap.isNull()) {
        // The wizard shows the key as text instead.
        return QVariant(key);
    }
    return QVariant(pixmap);
}

QPixmap Theme::wizardApplicationLogo() const
{
    const QIcon logo(themePrefix + QStringLiteral("colored/wizard_logo") + QStringLiteral(".svg"));
    // The size is a box to fit into, so actualSize() may return less.
    const QSize size = isHidpi() ? QSize(400, 200) : QSize(200, 100);
    return logo.pixmap(logo.actualSize(size));
}

QPixmap Theme::wizardHeaderLogo() const
{
    const QIcon logo(themePrefix + QStringLiteral("colored/wizard_logo") + QStringLiteral(".svg"));
    return logo.pixmap(logo.actualSize(QSize(128, 64)));
}

QPixmap Theme::wizardHeaderBanner() const
{
    const QColor color = wizardHeaderBackgroundColor();
    if (!color.isValid()) {
        return QPixmap();
    }
    QSize size(750, 78);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        // 96 dpi counts as a scale of 1. At 144 dpi the factor is 1.5 and the banner 1125 by 117
        // pixels; below 96 dpi it stays 750 by 78.
        const qreal factor = screen->logicalDotsPerInch() / 96.0;
        if (factor > 1.0) {
            size *= factor;
        }
    }
    QPixmap banner(size);
    banner.fill(color);
    return banner;
}

} // namespace FHX
