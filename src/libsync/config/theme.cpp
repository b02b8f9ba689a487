#include "config/theme.h"

#include "config/configfile.h"
#include "config/tessarinetheme.h"
#include "common/utility.h"
#include "common/vfs.h"
#include "common/vfspluginloader.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonParseError>
#include <QtCore/QOperatingSystemVersion>
#include <QtCore/QRegularExpression>
#include <QtCore/QSysInfo>
#include <QtGui/QBitmap>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPaintDevice>
#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <QtNetwork/QSslSocket>
#include <QtSvg/QSvgRenderer>

// The build passes the source revision in; a tree without version control has none.
#ifndef TESSARINE_GIT_SHA1
#define TESSARINE_GIT_SHA1 ""
#endif

namespace FHX {

Q_LOGGING_CATEGORY(lcTheme, "stratovel.gui.theme", QtInfoMsg)

namespace {

const char stratovelCommitPagePrefix[] = "https://code.stratovel.org/stratovel/desktop/commit/";
const char stratovelRegisterAccountUrl[] = "https://stratovel.org/register";

QString gitRevision()
{
    return QStringLiteral(TESSARINE_GIT_SHA1);
}

// The dark palette and the registry's theme choice only matter on Windows
// before 11; everywhere else the desktop's own palette is used as it is.
bool isWindowsBefore11()
{
    const auto current = QOperatingSystemVersion::current();
    return current.type() == QOperatingSystemVersion::Windows && current < QOperatingSystemVersion::Windows11;
}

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

QImage renderSvg(QSvgRenderer &renderer, int size)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    return image;
}

} // namespace

Theme *Theme::_instance = nullptr;
const QString Theme::themePrefix = QStringLiteral(":/client/theme/");

Theme *Theme::instance()
{
    if (!_instance) {
        _instance = new TessarineTheme;
        _instance->_mono = false;
    }
    return _instance;
}

Theme::Theme()
    : QObject(nullptr)
{
    const QColor white(255, 255, 255);
    const QColor blue(42, 130, 218);
    _darkPalette.setColor(QPalette::All, QPalette::WindowText, white);
    _darkPalette.setColor(QPalette::All, QPalette::Button, QColor(127, 127, 127));
    _darkPalette.setColor(QPalette::All, QPalette::Light, QColor(20, 20, 20));
    _darkPalette.setColor(QPalette::All, QPalette::Midlight, QColor(78, 78, 78));
    _darkPalette.setColor(QPalette::All, QPalette::Dark, QColor(191, 191, 191));
    _darkPalette.setColor(QPalette::All, QPalette::Mid, QColor(95, 95, 95));
    _darkPalette.setColor(QPalette::All, QPalette::Text, white);
    _darkPalette.setColor(QPalette::All, QPalette::BrightText, QColor(Qt::red));
    _darkPalette.setColor(QPalette::All, QPalette::ButtonText, white);
    _darkPalette.setColor(QPalette::All, QPalette::Base, QColor(42, 42, 42));
    _darkPalette.setColor(QPalette::All, QPalette::Window, QColor(53, 53, 53));
    _darkPalette.setColor(QPalette::All, QPalette::Shadow, QColor(20, 20, 20));
    _darkPalette.setColor(QPalette::All, QPalette::Highlight, blue);
    _darkPalette.setColor(QPalette::All, QPalette::HighlightedText, white);
    _darkPalette.setColor(QPalette::All, QPalette::Link, blue);
    _darkPalette.setColor(QPalette::All, QPalette::LinkVisited, blue);
    _darkPalette.setColor(QPalette::All, QPalette::AlternateBase, QColor(66, 66, 66));
    _darkPalette.setColor(QPalette::All, QPalette::NoRole, QColor(127, 127, 127));
    _darkPalette.setColor(QPalette::All, QPalette::ToolTipBase, white);
    _darkPalette.setColor(QPalette::All, QPalette::ToolTipText, QColor(53, 53, 53));
    _darkPalette.setColor(QPalette::All, QPalette::PlaceholderText, QColor(44, 44, 44));
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
    // Older Qt has no accent role; there the highlight above stands for it.
    _darkPalette.setColor(QPalette::All, QPalette::Accent, QColor(127, 127, 200));
#endif

    _darkPalette.setColor(QPalette::Disabled, QPalette::Text, QColor(127, 127, 127));
    _darkPalette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(127, 127, 127));
    _darkPalette.setColor(QPalette::Disabled, QPalette::Highlight, QColor(80, 80, 80));
    _darkPalette.setColor(QPalette::Disabled, QPalette::HighlightedText, QColor(127, 127, 127));
    _darkPalette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(127, 127, 127));

    connectToPaletteSignal();
}

Theme::~Theme() = default;

// --- virtual branding values ---

QString Theme::registerAccountUrl() const
{
    return QString::fromLatin1(stratovelRegisterAccountUrl);
}

QString Theme::conflictHelpUrl() const
{
    const QString help = helpUrl();
    if (help.isEmpty()) {
        return QString();
    }
    return Utility::trailingSlashPath(help) + QStringLiteral("conflicts.html");
}

QString Theme::enforcedLocale() const
{
    return QString();
}

QString Theme::gitSHA1() const
{
    return gitSHA1Text(QString::fromLatin1(stratovelCommitPagePrefix));
}

QString Theme::wizardUrlHint() const
{
    return QString();
}

bool Theme::wizardUsesTenantSlug() const
{
    return false;
}

QString Theme::wizardTenantDomainSuffix() const
{
    return QString();
}

QString Theme::wizardServerAddressQuestion() const
{
    return QString();
}

QString Theme::wizardTenantResolverUrl() const
{
    return QString();
}

// --- names, versions and folders ---

QString Theme::appName() const
{
    return QStringLiteral("Tessarine");
}

QString Theme::appNameGUI() const
{
    return QStringLiteral("Tessarine");
}

bool Theme::isBranded() const
{
    return appNameGUI() != QStringLiteral("Stratovel");
}

QString Theme::configFileName() const
{
    return QStringLiteral("tessarine.cfg");
}

QString Theme::version() const
{
    return QStringLiteral(TESSARINE_VERSION_STRING " (build " TESSARINE_BUILD_NUMBER ")");
}

QString Theme::versionSuffix() const
{
    return QString();
}

QString Theme::defaultClientFolder() const
{
    return appName();
}

QString Theme::defaultServerFolder() const
{
    return QStringLiteral("/");
}

QString Theme::quotaBaseFolder() const
{
    return QStringLiteral("/");
}

QString Theme::about() const
{
    return developerStringInfo();
}

QString Theme::aboutDetails() const
{
    return developerStringInfo()
        + tr("<p>This release was supplied by %1.</p>").arg(QStringLiteral("Tinderbough"))
        + gitSHA1();
}

QString Theme::aboutInfo() const
{
    return developerStringInfo()
        + tr("<p><small>Using virtual files plugin: %1</small></p>").arg(Vfs::modeToString(bestAvailableVfsMode()))
        + QStringLiteral("<br>%1").arg(QSysInfo::productType() + QLatin1Char('-') + QSysInfo::kernelVersion());
}

QString Theme::developerStringInfo() const
{
    const QString systemName = Utility::platformName().split(QLatin1Char(' ')).first();
    return tr("%1 Desktop Client Version %2 (%3 running on %4)",
        "%1 is application name. %2 is the human version string. %3 is the operating system name. %4 is the platform name (wayland, x11, …)")
        .arg(appNameGUI(), QStringLiteral(TESSARINE_VERSION_STRING), systemName, QGuiApplication::platformName());
}

QString Theme::gitSHA1Text(const QString &commitPagePrefix)
{
    const QString revision = gitRevision();
    // The compiler's date has a blank before a one-digit day; one blank is enough.
    const QString buildDate = QString::fromLatin1(__DATE__).simplified();
    return QCoreApplication::translate("stratovelTheme::aboutInfo()",
        "<p><small>Built from Git revision <a href=\"%1\">%2</a> on %3, %4 using Qt %5, %6</small></p>")
        .arg(commitPagePrefix + revision, revision.left(6), buildDate, QStringLiteral(__TIME__),
            QString::fromLatin1(qVersion()), QSslSocket::sslLibraryVersionString());
}

QString Theme::versionSwitchOutput() const
{
    QString output;
    output += appName() + QStringLiteral(" version ") + version() + QLatin1Char('\n');
    output += QStringLiteral("Git revision ") + gitRevision() + QLatin1Char('\n');
    output += QStringLiteral("Using Qt ") + QString::fromLatin1(qVersion())
        + QStringLiteral(", built against Qt ") + QStringLiteral(QT_VERSION_STR) + QLatin1Char('\n');
    const QString platformPlugin = QGuiApplication::platformName();
    if (!platformPlugin.isEmpty()) {
        output += QStringLiteral("Using Qt platform plugin '") + platformPlugin + QStringLiteral("'\n");
    }
    output += QStringLiteral("Using '") + QSslSocket::sslLibraryVersionString() + QStringLiteral("'\n");
    output += QStringLiteral("Running on ") + Utility::platformName() + QStringLiteral(", ")
        + QSysInfo::currentCpuArchitecture() + QLatin1Char('\n');
    return output;
}

// --- web addresses ---

QString Theme::helpUrl() const
{
    return QStringLiteral("https://www.tinderbough.com.br/tessarine");
}

QString Theme::updateCheckUrl() const
{
    return QStringLiteral("https://updates.tinderbough.com.br/disabled");
}

// --- fixed switches and values ---

bool Theme::multiAccount() const
{
    return true;
}

bool Theme::singleSyncFolder() const
{
    return false;
}

bool Theme::linkSharing() const
{
    return true;
}

bool Theme::userGroupSharing() const
{
    return true;
}

bool Theme::forbidBadSSL() const
{
    return false;
}

bool Theme::enableStaplingOCSP() const
{
    return false;
}

bool Theme::forceSystemNetworkProxy() const
{
    return false;
}

bool Theme::doNotUseProxy()
{
    return false;
}

bool Theme::displayLegacyImportDialog() const
{
    return true;
}

qint64 Theme::newBigFolderSizeLimit() const
{
    return 500;
}

bool Theme::wizardSelectiveSyncDefaultNothing() const
{
    return false;
}

bool Theme::wizardHideExternalStorageConfirmationCheckbox() const
{
    return false;
}

bool Theme::wizardHideFolderSizeLimitCheckbox() const
{
    return false;
}

Theme::UserIDType Theme::userIDType() const
{
    return UserIDUserName;
}

QString Theme::customUserID() const
{
    return QString();
}

QString Theme::userIDHint() const
{
    return QString();
}

QString Theme::forceConfigAuthType() const
{
    return QString();
}

bool Theme::enforceVirtualFilesSyncFolder() const
{
    return false;
}

bool Theme::disableVirtualFilesSyncFolder() const
{
    return false;
}

bool Theme::showVirtualFilesOption() const
{
    const Vfs::Mode vfsMode = bestAvailableVfsMode();
    return ConfigFile().showExperimentalOptions() || vfsMode == Vfs::WindowsCfApi;
}

// --- run-time state ---

QString Theme::overrideServerUrl() const
{
    return _overrideServerUrl;
}

void Theme::setOverrideServerUrl(const QString &overrideServerUrl)
{
    // Values handed through a command line or an installer often keep their quotes.
    QString url = overrideServerUrl;
    if (url.startsWith(QLatin1Char('"'))) {
        url.remove(0, 1);
    }
    if (url.endsWith(QLatin1Char('"'))) {
        url.chop(1);
    }
    if (url == _overrideServerUrl) {
        return;
    }
    _overrideServerUrl = url;
    updateMultipleOverrideServers();
    Q_EMIT overrideServerUrlChanged();
}

void Theme::updateMultipleOverrideServers()
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(overrideServerUrl().toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        qDebug() << "Parsing array of server urls from APPLICATION_SERVER_URL failed:" << int(parseError.error)
                 << parseError.errorString();
    }
    _multipleOverrideServers = document.isArray() && !document.array().isEmpty();
}

bool Theme::forceOverrideServerUrl() const
{
    return _forceOverrideServerUrl;
}

void Theme::setForceOverrideServerUrl(bool forceOverride)
{
    if (forceOverride == _forceOverrideServerUrl) {
        return;
    }
    _forceOverrideServerUrl = forceOverride;
    Q_EMIT forceOverrideServerUrlChanged();
}

bool Theme::multipleOverrideServers() const
{
    return _multipleOverrideServers;
}

bool Theme::isVfsEnabled() const
{
    return _isVfsEnabled;
}

void Theme::setVfsEnabled(bool enabled)
{
    if (enabled == _isVfsEnabled) {
        return;
    }
    _isVfsEnabled = enabled;
    Q_EMIT vfsEnabledChanged();
}

bool Theme::startLoginFlowAutomatically() const
{
    return _startLoginFlowAutomatically;
}

void Theme::setStartLoginFlowAutomatically(bool startLoginFlowAuto)
{
    if (startLoginFlowAuto == _startLoginFlowAutomatically) {
        return;
    }
    _startLoginFlowAutomatically = startLoginFlowAuto;
    Q_EMIT startLoginFlowAutomaticallyChanged();
}

bool Theme::systrayUseMonoIcons() const
{
    return _mono;
}

void Theme::setSystrayUseMonoIcons(bool mono)
{
    _mono = mono;
    Q_EMIT systrayUseMonoIconsChanged(mono);
}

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
    return QDir(themePrefix + systrayIconFlavor(true) + QLatin1Char('/')).exists();
}

QIcon Theme::themeIcon(const QString &name, bool sysTray) const
{
    const QString flavor = sysTray ? systrayIconFlavor(_mono) : QStringLiteral("colored");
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
    for (const int size : { 16, 32, 64, 128, 256 }) {
        QPixmap pixmap = QPixmap::fromImage(renderSvg(renderer, size));
        if (recolor) {
            const QBitmap mask = pixmap.createMaskFromColor(Qt::white, Qt::MaskOutColor);
            QPainter painter(&pixmap);
            painter.setPen(QColor(0xdf, 0xdb, 0xd2));
            painter.drawPixmap(pixmap.rect(), mask);
        }
        cached.addPixmap(pixmap, QIcon::Normal, QIcon::Off);
    }
    return cached;
}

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

QIcon Theme::uiThemeIcon(const QString &iconName, bool uiHasDarkBg) const
{
    const QString path = themePrefix + (uiHasDarkBg ? QStringLiteral("white/") : QStringLiteral("black/")) + iconName;
    return QIcon(QPixmap(path));
}

QUrl Theme::ok() const
{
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
    const QString folder = isDarkColor(backgroundColor) ? QStringLiteral("white/") : QStringLiteral("black/");
    return hidpiFileName(themePrefix + folder + iconName, dev);
}

QIcon Theme::createColorAwareIcon(const QString &name, const QPalette &palette)
{
    QSvgRenderer renderer(name);
    const QImage plain = renderSvg(renderer, 64);
    QImage inverted = renderSvg(renderer, 64);
    inverted.invertPixels(QImage::InvertRgb);

    const QPixmap normal = QPixmap::fromImage(isDarkColor(palette.color(QPalette::Base)) ? inverted : plain);
    const QPixmap selected = QPixmap::fromImage(isDarkColor(palette.color(QPalette::HighlightedText)) ? plain : inverted);

    QIcon icon;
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
        const qreal factor = screen->logicalDotsPerInch() / 96.0;
        if (factor > 1.0) {
            size *= factor;
        }
    }
    QPixmap banner(size);
    banner.fill(color);
    return banner;
}

// --- colours ---

QColor Theme::defaultColor()
{
    return QColor(QStringLiteral("#0A142A"));
}

QColor Theme::wizardHeaderBackgroundColor() const
{
    return QColor(QStringLiteral("#0A142A"));
}

QColor Theme::wizardHeaderTitleColor() const
{
    return QColor(QStringLiteral("#ffffff"));
}

double Theme::getColorDarkness(const QColor &color)
{
    // Perceived brightness weights the channels as the eye does.
    return 1.0 - (0.299 * color.red() + 0.587 * color.green() + 0.114 * color.blue()) / 255.0;
}

bool Theme::isDarkColor(const QColor &color)
{
    return getColorDarkness(color) > 0.5;
}

QColor Theme::getBackgroundAwareLinkColor(const QColor &backgroundColor)
{
    if (isDarkColor(backgroundColor)) {
        return QColor(0x61, 0x93, 0xdc);
    }
    return QGuiApplication::palette().color(QPalette::Link);
}

QColor Theme::getBackgroundAwareLinkColor()
{
    return getBackgroundAwareLinkColor(QGuiApplication::palette().color(QPalette::Base));
}

void Theme::replaceLinkColorString(QString &linkString, const QColor &newColor)
{
    static const QRegularExpression linkOpening(QStringLiteral("(<a href|<a style='color:#([a-zA-Z0-9]{6});' href)"));
    linkString.replace(linkOpening, QStringLiteral("<a style='color:%1;' href").arg(newColor.name()));
}

void Theme::replaceLinkColorStringBackgroundAware(QString &linkString, const QColor &backgroundColor)
{
    replaceLinkColorString(linkString, getBackgroundAwareLinkColor(backgroundColor));
}

void Theme::replaceLinkColorStringBackgroundAware(QString &linkString)
{
    replaceLinkColorStringBackgroundAware(linkString, QGuiApplication::palette().color(QPalette::Base));
}

// --- dark mode and palette ---

bool Theme::darkMode()
{
    connectToPaletteSignal();

    if (isWindowsBefore11()) {
        const auto currentUser = Platform::RegistryKey::currentUser();
        const QString personalize = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize");
        if (Utility::registryKeyExists(currentUser, personalize)) {
            const QVariant usesLightTheme = Utility::registryGetKeyValue(currentUser, personalize, QStringLiteral("AppsUseLightTheme"));
            if (usesLightTheme.isValid() && !usesLightTheme.toBool()) {
                return true;
            }
        }
    }

    // This Qt has no colour-scheme hint, so the scheme is always unknown and
    // the palette's window colour decides.
    return isDarkColor(QGuiApplication::palette().color(QPalette::Window));
}

void Theme::connectToPaletteSignal()
{
    // Without a colour-scheme signal, a change of the application palette is
    // what tells of a change of scheme. Installing the filter again only moves
    // it, so repeated calls add nothing.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        app->installEventFilter(this);
    }
}

bool Theme::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange) {
        Q_EMIT darkModeChanged();
    }
    return QObject::eventFilter(watched, event);
}

QVariantMap Theme::systemPalette()
{
    QPalette palette = QGuiApplication::palette();
    if (darkMode() && isWindowsBefore11()) {
        palette = _darkPalette;
        QGuiApplication::setPalette(_darkPalette);
    }

    return {
        { QStringLiteral("window"), palette.color(QPalette::Window) },
        { QStringLiteral("windowText"), palette.color(QPalette::WindowText) },
        { QStringLiteral("base"), palette.color(QPalette::Base) },
        { QStringLiteral("alternateBase"), palette.color(QPalette::AlternateBase) },
        { QStringLiteral("toolTipBase"), palette.color(QPalette::ToolTipBase) },
        { QStringLiteral("toolTipText"), palette.color(QPalette::ToolTipText) },
        { QStringLiteral("placeholderText"), palette.color(QPalette::PlaceholderText) },
        { QStringLiteral("text"), palette.color(QPalette::Text) },
        { QStringLiteral("button"), palette.color(QPalette::Button) },
        { QStringLiteral("buttonText"), palette.color(QPalette::ButtonText) },
        { QStringLiteral("brightText"), palette.color(QPalette::BrightText) },
        { QStringLiteral("light"), palette.color(QPalette::Light) },
        { QStringLiteral("midlight"), palette.color(QPalette::Midlight) },
        { QStringLiteral("dark"), palette.color(QPalette::Dark) },
        { QStringLiteral("mid"), palette.color(QPalette::Mid) },
        { QStringLiteral("shadow"), palette.color(QPalette::Shadow) },
        { QStringLiteral("highlight"), palette.color(QPalette::Highlight) },
        { QStringLiteral("highlightedText"), palette.color(QPalette::HighlightedText) },
        { QStringLiteral("link"), palette.color(QPalette::Link) },
        { QStringLiteral("linkVisited"), palette.color(QPalette::LinkVisited) },
    };
}

void Theme::systemPaletteHasChanged()
{
    qCInfo(lcTheme) << "system palette changed";
    if (darkMode() && isWindowsBefore11()) {
        QGuiApplication::setPalette(_darkPalette);
    }
}

} // namespace FHX
