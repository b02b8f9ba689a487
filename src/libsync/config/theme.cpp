/*
 * Holds the default branding: constants for names, addresses and switches, the about texts put
 * together from them, and a little run-time state. What a product may change is virtual, so a
 * shared method such as aboutDetails picks up a subclass's answer; the rest is the same for every
 * theme. The run-time setters store first and emit afterwards, so a slot that asks the theme gets
 * the new value. Except for the tray icon setter, they stay silent when nothing changes. No lock
 * guards this state.
 */
#include "config/theme.h"

#include "config/configfile.h"
#include "common/utility.h"
#include "common/vfs.h"
#include "common/vfspluginloader.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonParseError>
#include <QtCore/QSysInfo>
#include <QtGui/QGuiApplication>
#include <QtNetwork/QSslSocket>

// The build passes the source revision in; a tree without version control has none.
#ifndef TESSARINE_GIT_SHA1
#define TESSARINE_GIT_SHA1 ""
#endif

namespace FHX {

// Debug messages of this category are off unless the logging rules turn them on.
Q_LOGGING_CATEGORY(lcTheme, "stratovel.gui.theme", QtInfoMsg)

namespace {

const char stratovelCommitPagePrefix[] = "https://code.stratovel.org/stratovel/desktop/commit/";
const char stratovelRegisterAccountUrl[] = "https://stratovel.org/register";

QString gitRevision()
{
    return QStringLiteral(TESSARINE_GIT_SHA1);
}

} // namespace

Theme *Theme::_instance = nullptr;
// Not to be read from the constructor of a static object in another source: the order of
// initialisation between sources is not defined.
const QString Theme::themePrefix = QStringLiteral(":/client/theme/");

// instance() lives in themeinstance.cpp, the one source that knows which
// branding the build chose.

bool Theme::installInstance(Theme *theme)
{
    // A refused theme is neither stored nor deleted, so it stays the caller's to free.
    if (_instance || !theme) {
        return false;
    }
    _instance = theme;
    // The theme starts with coloured tray icons whatever was set on it before, and without a
    // systrayUseMonoIconsChanged.
    _instance->_mono = false;
    return true;
}

Theme::Theme()
    : QObject(nullptr)
{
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
    // No help address means no conflict link either; without this test the file name alone would
    // come back as if it were one.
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
    // An override changes only this prefix and leaves the wording and the build data to
    // gitSHA1Text, as TessarineTheme does.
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
    // Compares the displayed name with the family's: "Tessarine" against "Stratovel" gives true.
    return appNameGUI() != QStringLiteral("Stratovel");
}

QString Theme::configFileName() const
{
    return QStringLiteral("tessarine.cfg");
}

QString Theme::version() const
{
    // The compiler joins these pieces into one literal, so both macros must expand to string
    // literals, not to bare numbers.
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
    // gitSHA1 is virtual, so the last paragraph links to the commit pages of the theme in use.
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
    // Keeps the first word, so a name such as "Windows 11" is shown as "Windows". split returns at
    // least one element, even for an empty name, which keeps first() valid.
    const QString systemName = Utility::platformName().split(QLatin1Char(' ')).first();
    // The second argument is a note for translators but also part of the lookup key; rewording it
    // can lose existing translations.
    return tr("%1 Desktop Client Version %2 (%3 running on %4)",
        "%1 is application name. %2 is the human version string. %3 is the operating system name. %4 is the platform name (wayland, x11, …)")
        .arg(appNameGUI(), QStringLiteral(TESSARINE_VERSION_STRING), systemName, QGuiApplication::platformName());
}

QString Theme::gitSHA1Text(const QString &commitPagePrefix)
{
    // The date and time below are those of compiling this source, so an incremental build that
    // skips it keeps the old ones.
    const QString revision = gitRevision();
    // The compiler's date has a blank before a one-digit day; one blank is enough.
    const QString buildDate = QString::fromLatin1(__DATE__).simplified();
    // The first string is the context under which translations are looked up, not a call, and must
    // match the catalogues. The link carries the whole revision, its text the first six
    // characters: "0123456789" shows as "012345".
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
    // The two versions can differ with shared libraries: qVersion() names the Qt loaded now,
    // QT_VERSION_STR the one compiled against.
    output += QStringLiteral("Using Qt ") + QString::fromLatin1(qVersion())
        + QStringLiteral(", built against Qt ") + QStringLiteral(QT_VERSION_STR) + QLatin1Char('\n');
    const QString platformPlugin = QGuiApplication::platformName();
    // The platform name is empty as long as no QGuiApplication exists; the line is then left out.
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
    // Each end is tested by itself and loses one quote at most: ""a"" becomes "a" with one pair
    // left. A JSON array starts and ends with brackets, so the quotes around its entries survive.
    if (url.startsWith(QLatin1Char('"'))) {
        url.remove(0, 1);
    }
    if (url.endsWith(QLatin1Char('"'))) {
        url.chop(1);
    }
    // Compared after the quotes are gone, so the same address with and without them counts as no
    // change.
    if (url == _overrideServerUrl) {
        return;
    }
    _overrideServerUrl = url;
    // Must stand between storing and emitting: it parses the stored address, and a slot that asks
    // multipleOverrideServers() needs the answer for the new one.
    updateMultipleOverrideServers();
    Q_EMIT overrideServerUrlChanged();
}

void Theme::updateMultipleOverrideServers()
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(overrideServerUrl().toUtf8(), &parseError);
    // A single plain address is not JSON either, so an ordinary value also comes through here. It
    // is only logged: the document is then null and the result below false.
    if (parseError.error != QJsonParseError::NoError) {
        // Goes to Qt's default category, so rules for lcTheme do not govern it.
        qDebug() << "Parsing array of server urls from APPLICATION_SERVER_URL failed:" << int(parseError.error)
                 << parseError.errorString();
    }
    // The entries themselves are not looked at: [1] gives true, while [] and a JSON object give
    // false.
    _multipleOverrideServers = document.isArray() && !document.array().isEmpty();
}

bool Theme::forceOverrideServerUrl() const
{
    return _forceOverrideServerUrl;
}

void Theme::setForceOverrideServerUrl(bool forceOverride)
{
    // Leaving on an equal value also ends the loop when a slot of the signal writes the same value
    // back.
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
    // With no test for an equal value, a directly connected slot must not call this setter again,
    // or the two recurse without end.
    Q_EMIT systrayUseMonoIconsChanged(mono);
}

} // namespace FHX
