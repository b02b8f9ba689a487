#pragma once

#include "core/syncresult.h"
#include "tessarinesynclib.h"

#include <QtCore/QHash>
#include <QtCore/QLoggingCategory>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtCore/QVariant>
#include <QtCore/QVariantMap>
#include <QtGui/QColor>
#include <QtGui/QIcon>
#include <QtGui/QPalette>
#include <QtGui/QPixmap>

class QPaintDevice;

namespace FHX {

TESSARINESYNC_EXPORT const QLoggingCategory &lcTheme();

// The branding of the whole client in one object: names, versions, web
// addresses, feature switches, setup-wizard values, the about texts, and the
// themed icons, colours, dark-mode rules and status texts. Everything asks the
// one instance instead of keeping branding values of its own.
//
// Theme holds the generic behaviour and every default; StratovelTheme brands
// it for the product family and TessarineTheme for the product, which is what
// instance() creates. A build configured with TESSARINE_TENANT_BRANDING
// creates TessarineTenantTheme instead, the product as a hosted service.
class TESSARINESYNC_EXPORT Theme : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool branded READ isBranded CONSTANT)
    Q_PROPERTY(QString appNameGUI READ appNameGUI CONSTANT)
    Q_PROPERTY(QString appName READ appName CONSTANT)
    Q_PROPERTY(QUrl stateOnlineImageSource READ stateOnlineImageSource CONSTANT)
    Q_PROPERTY(QUrl stateOfflineImageSource READ stateOfflineImageSource CONSTANT)
    Q_PROPERTY(QUrl statusOnlineImageSource READ statusOnlineImageSource CONSTANT)
    Q_PROPERTY(QUrl statusDoNotDisturbImageSource READ statusDoNotDisturbImageSource CONSTANT)
    Q_PROPERTY(QUrl statusAwayImageSource READ statusAwayImageSource CONSTANT)
    Q_PROPERTY(QUrl statusBusyImageSource READ statusBusyImageSource CONSTANT)
    Q_PROPERTY(QUrl statusInvisibleImageSource READ statusInvisibleImageSource CONSTANT)
    Q_PROPERTY(QIcon folderOfflineIcon READ folderOfflineIcon CONSTANT)
    Q_PROPERTY(QIcon applicationIcon READ applicationIcon CONSTANT)
    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(QString helpUrl READ helpUrl CONSTANT)
    Q_PROPERTY(QString conflictHelpUrl READ conflictHelpUrl CONSTANT)
    Q_PROPERTY(QString overrideServerUrl READ overrideServerUrl WRITE setOverrideServerUrl NOTIFY overrideServerUrlChanged)
    Q_PROPERTY(bool forceOverrideServerUrl READ forceOverrideServerUrl WRITE setForceOverrideServerUrl NOTIFY forceOverrideServerUrlChanged)
    Q_PROPERTY(bool isVfsEnabled READ isVfsEnabled WRITE setVfsEnabled NOTIFY vfsEnabledChanged)
    Q_PROPERTY(bool startLoginFlowAutomatically READ startLoginFlowAutomatically WRITE setStartLoginFlowAutomatically NOTIFY startLoginFlowAutomaticallyChanged)
    Q_PROPERTY(QColor wizardHeaderTitleColor READ wizardHeaderTitleColor CONSTANT)
    Q_PROPERTY(QColor wizardHeaderBackgroundColor READ wizardHeaderBackgroundColor CONSTANT)
    Q_PROPERTY(QString updateCheckUrl READ updateCheckUrl CONSTANT)
    Q_PROPERTY(QColor defaultColor READ defaultColor CONSTANT)
    Q_PROPERTY(QVariantMap systemPalette READ systemPalette NOTIFY systemPaletteChanged)
    Q_PROPERTY(bool darkMode READ darkMode NOTIFY darkModeChanged)

public:
    // Setup-wizard branding images.
    enum CustomMediaType {
        fHSetupTop = 0,
        fHSetupSide = 1,
        fHSetupBottom = 2,
        fHSetupResultTop = 3,
    };

    // How the wizard labels the user field.
    enum UserIDType {
        UserIDUserName = 0,
        UserIDEmail = 1,
        UserIDCustom = 2,
    };

    // The resource folder of every theme image.
    static const QString themePrefix;

    static Theme *instance();
    ~Theme() override;

    virtual QString registerAccountUrl() const;
    virtual QString conflictHelpUrl() const;
    // The language used when the user has configured none; empty for none.
    virtual QString enforcedLocale() const;
    // The about box's paragraph naming the source revision.
    virtual QString gitSHA1() const;
    virtual QString wizardUrlHint() const;
    virtual bool wizardUsesTenantSlug() const;
    virtual QString wizardTenantDomainSuffix() const;
    virtual QString wizardServerAddressQuestion() const;
    virtual QString wizardTenantResolverUrl() const;

    // --- names, versions and folders ---

    // For files, the credential store's service, the default connection group
    // and the default local folder.
    QString appName() const;
    // Shown to the user.
    QString appNameGUI() const;
    bool isBranded() const;
    QString configFileName() const;
    QString version() const;
    QString versionSuffix() const;
    QString defaultClientFolder() const;
    QString defaultServerFolder() const;
    QString quotaBaseFolder() const;
    QString about() const;
    QString aboutDetails() const;
    QString aboutInfo() const;
    // The text printed for "--version".
    QString versionSwitchOutput() const;

    // --- web addresses ---

    QString helpUrl() const;
    QString updateCheckUrl() const;

    // --- fixed switches and values ---

    bool multiAccount() const;
    bool singleSyncFolder() const;
    bool linkSharing() const;
    bool userGroupSharing() const;
    bool forbidBadSSL() const;
    bool enableStaplingOCSP() const;
    bool forceSystemNetworkProxy() const;
    static bool doNotUseProxy();
    bool displayLegacyImportDialog() const;
    // Megabytes.
    qint64 newBigFolderSizeLimit() const;
    bool wizardSelectiveSyncDefaultNothing() const;
    bool wizardHideExternalStorageConfirmationCheckbox() const;
    bool wizardHideFolderSizeLimitCheckbox() const;
    UserIDType userIDType() const;
    QString customUserID() const;
    QString userIDHint() const;
    QString forceConfigAuthType() const;
    bool enforceVirtualFilesSyncFolder() const;
    bool disableVirtualFilesSyncFolder() const;
    // Whether the wizards and settings offer virtual files: always with the
    // Cloud Files backend, otherwise only with experimental options on.
    bool showVirtualFilesOption() const;

    // --- run-time state ---

    QString overrideServerUrl() const;
    bool forceOverrideServerUrl() const;
    // Whether the override server URL is a non-empty JSON array of addresses.
    bool multipleOverrideServers() const;
    bool isVfsEnabled() const;
    bool startLoginFlowAutomatically() const;
    bool systrayUseMonoIcons() const;
    // Emits systrayUseMonoIconsChanged every time, also without a change.
    void setSystrayUseMonoIcons(bool mono);

    // --- icons ---

    // "white" or "black" (for a dark or a light tray) when mono, else "colored".
    QString systrayIconFlavor(bool mono) const;
    bool monoIconsAvailable() const;
    QIcon applicationIcon() const;
    QIcon folderStateIcon(SyncResult::Status status) const;
    QIcon syncStateIcon(SyncResult::Status status, bool sysTray = false) const;
    QIcon folderOfflineIcon(bool sysTray = false) const;
    // iconName includes its extension; not cached.
    QIcon uiThemeIcon(const QString &iconName, bool uiHasDarkBg) const;

    QUrl ok() const;
    QUrl error() const;
    QUrl offline() const;
    QUrl pause() const;
    QUrl sync() const;
    QUrl warning() const;
    QUrl folderOffline() const;
    QUrl syncStatusOk() const;
    QUrl syncStatusError() const;
    QUrl syncStatusRunning() const;
    QUrl syncStatusPause() const;
    QUrl syncStatusWarning() const;
    QUrl stateOnlineImageSource() const;
    QUrl stateOfflineImageSource() const;
    QUrl statusOnlineImageSource() const;
    QUrl statusDoNotDisturbImageSource() const;
    QUrl statusAwayImageSource() const;
    QUrl statusBusyImageSource() const;
    QUrl statusInvisibleImageSource() const;

    QString statusHeaderText(SyncResult::Status status) const;

    // The "@2x" variant of the file when the device (or, without one, the
    // primary screen) is high-DPI and that variant exists; else fileName.
    static QString hidpiFileName(const QString &fileName, QPaintDevice *dev = nullptr);
    // The same for the white or black variant of a theme icon, by background.
    static QString hidpiFileName(const QString &iconName, const QColor &backgroundColor, QPaintDevice *dev = nullptr);
    static bool isHidpi(QPaintDevice *dev = nullptr);

    // An SVG icon whose colours are inverted where the palette would make it
    // hard to see.
    static QIcon createColorAwareIcon(const QString &name, const QPalette &palette);
    static QIcon createColorAwareIcon(const QString &name);
    static QPixmap createColorAwarePixmap(const QString &name, const QPalette &palette);
    static QPixmap createColorAwarePixmap(const QString &name);

    // A wizard image as a QPixmap, its key as a QString when the image does not
    // load, or an invalid variant when there is no such image.
    QVariant customMedia(CustomMediaType type);
    QPixmap wizardApplicationLogo() const;
    QPixmap wizardHeaderLogo() const;
    QPixmap wizardHeaderBanner() const;

    // --- colours ---

    // The brand colour, also an account's default colour.
    static QColor defaultColor();
    QColor wizardHeaderBackgroundColor() const;
    QColor wizardHeaderTitleColor() const;

    // 0 for white up to 1 for black.
    Q_INVOKABLE static double getColorDarkness(const QColor &color);
    Q_INVOKABLE static bool isDarkColor(const QColor &color);
    static QColor getBackgroundAwareLinkColor(const QColor &backgroundColor);
    static QColor getBackgroundAwareLinkColor();
    // Gives every link of the rich text the colour.
    static void replaceLinkColorString(QString &linkString, const QColor &newColor);
    static void replaceLinkColorStringBackgroundAware(QString &linkString, const QColor &backgroundColor);
    static void replaceLinkColorStringBackgroundAware(QString &linkString);

    bool darkMode();
    QVariantMap systemPalette();

public Q_SLOTS:
    void setOverrideServerUrl(const QString &overrideServerUrl);
    void setForceOverrideServerUrl(bool forceOverride);
    void setVfsEnabled(bool enabled);
    void setStartLoginFlowAutomatically(bool startLoginFlowAuto);
    void systemPaletteHasChanged();

Q_SIGNALS:
    void systrayUseMonoIconsChanged(bool mono);
    void systemPaletteChanged(const QPalette &palette);
    void darkModeChanged();
    void overrideServerUrlChanged();
    void forceOverrideServerUrlChanged();
    void vfsEnabledChanged();
    void startLoginFlowAutomaticallyChanged();

protected:
    Theme();

    // Makes the theme the process-wide instance in place of the build's
    // branding, so that a program can run under the other branding. Only
    // before the first instance() call; false (and nothing changes) after it.
    static bool installInstance(Theme *theme);

    QIcon themeIcon(const QString &name, bool sysTray = false) const;
    QString themeImagePath(const QString &name, int size = -1, bool sysTray = false) const;

    // The revision paragraph of the about box, linking to the commit page
    // under the given address prefix.
    static QString gitSHA1Text(const QString &commitPagePrefix);

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QString developerStringInfo() const;
    void updateMultipleOverrideServers();
    void connectToPaletteSignal();

    static Theme *_instance;

    bool _mono = false;
    QString _overrideServerUrl;
    bool _forceOverrideServerUrl = false;
    bool _multipleOverrideServers = false;
    bool _isVfsEnabled = false;
    bool _startLoginFlowAutomatically = false;
    mutable QHash<QString, QIcon> _iconCache;
};

} // namespace FHX
