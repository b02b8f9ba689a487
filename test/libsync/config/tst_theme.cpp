/*
 * Checks the branding values, icon look-up, colour helpers and change signals of the Theme classes
 * with Qt Test. initTestCase runs first and points the registry, the plug-in folder and the
 * settings at temporary folders, and later expectations rest on that. Branding and URL tables read
 * the shared Theme::instance(), while tests that switch flags build a local ProductTheme so that
 * nothing leaks into other tests. A slot ending in _data fills a table, and the slot of the same
 * name then runs once per row. The texts expect the offscreen platform plug-in, and the banner
 * test runs a second time in a child process with a denser screen.
 */
#include "config/configfile.h"
#include "platform/registry.h"
#include "config/stratoveltheme.h"
#include "config/tessarinetenanttheme.h"
#include "config/tessarinetheme.h"
#include "config/theme.h"
#include "common/utility.h"
#include "common/vfspluginloader.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPalette>
#include <QtGui/QScreen>
#include <QtTest/QtTest>

using namespace FHX;

namespace {

// Fresh themes for tests that need their own state and icon cache; they also
// open the protected icon look-up.
class ProductTheme : public TessarineTheme
{
public:
    using Theme::themeIcon;
};

// The hosted service's branding, constructed directly: every build has it.
class TenantTheme : public TessarineTenantTheme
{
};

// Overrides nothing, so tests see the defaults of the base class itself. It can be constructed
// only as long as Theme has no pure virtual method.
class GenericTheme : public Theme
{
};

// The layer between Theme and the product, again without overrides, to check what the family
// changes before any product branding is applied.
class FamilyTheme : public StratovelTheme
{
};

// Environment variable through which wizardHeaderBannerOnDenseScreen tells its child process which
// logical dpi it must find. In an ordinary run it is not set, and wizardHeaderBanner then skips
// that check.
const char expectedDpiVariable[] = "TST_THEME_EXPECT_DPI";

// Converts to one fixed format with plain, not premultiplied, alpha, so that images of different
// icons can be compared pixel by pixel whatever format the pixmap had.
QImage pixmapImage(const QIcon &icon, int size)
{
    return icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
}

// Stops at the first pixel with any alpha. An image without pixels counts as transparent too, so a
// negated check fails for a null image as well as for an empty drawing.
bool isFullyTransparent(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) != 0) {
                return false;
            }
        }
    }
    return true;
}

// Changes the window colour alone. Without a colour group, setColor applies it to the active,
// inactive and disabled groups alike.
QPalette paletteWithWindow(const QColor &window)
{
    QPalette palette;
    palette.setColor(QPalette::Window, window);
    return palette;
}

} // namespace

// Qt Test calls the private slots in the order of their declaration, on one object in one process.
// The shared theme, the environment, the registry folder and the application palette are therefore
// common to all tests, and a test that changes the session variable, the registry value or the
// palette puts it back at its end. A failing QCOMPARE or QVERIFY returns from the slot at once.
class tst_Theme : public QObject
{
    Q_OBJECT

private:
    // Members rather than locals of initTestCase, because QTemporaryDir deletes its folder when it
    // is destroyed and later tests still need all three.
    QTemporaryDir _registryDir;
    QTemporaryDir _configDir;
    QTemporaryDir _pluginDir;

private Q_SLOTS:
    // Qt Test runs this slot once before the others and skips them if it fails. It comes before
    // the first call of Theme::instance() in this class.
    void initTestCase()
    {
        // An empty registry: no theme choice of the user is known.
        QVERIFY(_registryDir.isValid());
        Platform::setRegistryFolder(_registryDir.path());
        // No virtual-files plug-ins and a settings file of our own.
        QVERIFY(_pluginDir.isValid() && _configDir.isValid());
        setVfsPluginFolder(_pluginDir.path());
        // showVirtualFilesOption writes to this settings file, so a refused folder has to end the
        // run here.
        QVERIFY(ConfigFile::setConfDir(_configDir.path()));
        // The colour of white tray icons depends on this variable. trayRecolouring draws its
        // reference icon on the assumption that it is unset.
        qunsetenv("DESKTOP_SESSION");
    }

    // Pins the type and the identity of the shared theme. In a tenant build both casts must
    // succeed, so the tenant theme has to count as a product theme too; in the ordinary build the
    // tenant cast must fail.
    void instanceIsTheProductTheme()
    {
        Theme *theme = Theme::instance();
        QVERIFY(dynamic_cast<TessarineTheme *>(theme));
        // metaObject() names the nearest class that has its own Q_OBJECT. The product's theme
        // therefore reports the family's class name, which is why its real type is tested with
        // dynamic_cast above.
        QCOMPARE(theme->metaObject()->className(), "FHX::StratovelTheme");
        QCOMPARE(Theme::instance(), theme);
        QVERIFY(!theme->systrayUseMonoIcons());
#ifdef TESSARINE_TENANT_BRANDING
        QVERIFY(dynamic_cast<TessarineTenantTheme *>(theme));
#else
        // Anybody's client: any server, the system's language.
        QVERIFY(!dynamic_cast<TessarineTenantTheme *>(theme));
        QVERIFY(!theme->wizardUsesTenantSlug());
        QCOMPARE(theme->enforcedLocale(), QString());
#endif
    }

    void laterInstallsChangeNothing()
    {
        // Derives from the tenant theme only to reach the inherited installInstance. The
        // forwarding function is static, so no Installer object is made.
        struct Installer : TessarineTenantTheme
        {
            static bool install(Theme *theme) { return installInstance(theme); }
        };
        // Asking for the instance first makes sure that one exists, which is the condition under
        // which installInstance must answer false.
        Theme *theme = Theme::instance();
        // This theme lives on the stack. If the install were accepted, the shared pointer would
        // dangle as soon as the slot returned.
        TenantTheme other;
        QVERIFY(!Installer::install(&other));
        QCOMPARE(Theme::instance(), theme);
    }

    // What the two brandings of the product set apart; everything else is
    // the same in both (brandingValues).
    void brandingsDiffer_data()
    {
        // QVariant columns let strings and booleans share one table. Both sides of a row are
        // wrapped in the same type, so the comparison is about the value and not about a
        // conversion.
        QTest::addColumn<QVariant>("actual");
        QTest::addColumn<QVariant>("expected");

        // The two themes may go out of scope at the end of this slot: the rows store the values,
        // and brandingsDiffer does not touch the themes any more.
        const ProductTheme product;
        const TenantTheme tenant;
        QTest::newRow("the client enforces no language") << QVariant(product.enforcedLocale()) << QVariant(QString());
        QTest::newRow("the client takes any server address") << QVariant(product.wizardUsesTenantSlug()) << QVariant(false);
        QTest::newRow("the client's hint is a server address")
            << QVariant(product.wizardUrlHint().startsWith(QLatin1String("https://"))) << QVariant(true);
        QTest::newRow("the client has no tenant domain") << QVariant(product.wizardTenantDomainSuffix()) << QVariant(QString());
        QTest::newRow("the client asks the generic question") << QVariant(product.wizardServerAddressQuestion()) << QVariant(QString());
        QTest::newRow("the client has no tenant resolver") << QVariant(product.wizardTenantResolverUrl()) << QVariant(QString());

        QTest::newRow("the service enforces its language") << QVariant(tenant.enforcedLocale()) << QVariant(QStringLiteral("pt_BR"));
        QTest::newRow("the service's hint is a tenant slug") << QVariant(tenant.wizardUrlHint()) << QVariant(QStringLiteral("sua-empresa"));
        QTest::newRow("the service uses tenant slugs") << QVariant(tenant.wizardUsesTenantSlug()) << QVariant(true);
        QTest::newRow("the service's tenant domain has no leading dot")
            << QVariant(tenant.wizardTenantDomainSuffix().startsWith(QLatin1Char('.'))) << QVariant(false);
        // Complements the row before it: an empty suffix has no leading dot either and would pass
        // there.
        QTest::newRow("the service's tenant domain is set") << QVariant(tenant.wizardTenantDomainSuffix().isEmpty()) << QVariant(false);
        QTest::newRow("the service's wizard question")
            << QVariant(tenant.wizardServerAddressQuestion()) << QVariant(QStringLiteral("Digite o endereço da sua empresa no Tessarine"));
        QTest::newRow("the service has no tenant resolver") << QVariant(tenant.wizardTenantResolverUrl()) << QVariant(QString());
        // Compared with the product's own value instead of a literal, so this row checks that the
        // two brandings agree, while brandingValues checks the name itself.
        QTest::newRow("the service is the product too") << QVariant(tenant.appNameGUI()) << QVariant(product.appNameGUI());
        QTest::newRow("the service links to the product's help") << QVariant(tenant.conflictHelpUrl()) << QVariant(product.helpUrl());
        QTest::newRow("the service reports the family's class name")
            << QVariant(QString::fromLatin1(tenant.metaObject()->className())) << QVariant(QStringLiteral("FHX::StratovelTheme"));
    }

    // Runs once per row. All calls to the themes were already made in the _data slot, so a failure
    // here names the row but not the place of the call.
    void brandingsDiffer()
    {
        QFETCH(QVariant, actual);
        QFETCH(QVariant, expected);
        QCOMPARE(actual, expected);
    }

    void brandingValues_data()
    {
        QTest::addColumn<QVariant>("actual");
        QTest::addColumn<QVariant>("expected");

        // Uses the shared instance, so the rows test whichever branding this build installs.
        // Values that differ between the two belong in brandingsDiffer_data instead.
        const Theme *t = Theme::instance();
        QTest::newRow("file name is the product's") << QVariant(t->appName()) << QVariant(QStringLiteral("Tessarine"));
        QTest::newRow("shown name is the product's") << QVariant(t->appNameGUI()) << QVariant(QStringLiteral("Tessarine"));
        QTest::newRow("the product is branded") << QVariant(t->isBranded()) << QVariant(true);
        QTest::newRow("settings file") << QVariant(t->configFileName()) << QVariant(QStringLiteral("tessarine.cfg"));
        // The version is also spelled out in the QML row below, in aboutTexts and in
        // versionSwitchOutput. A new version has to be entered in all of them; aboutTexts expects
        // it without the build number.
        QTest::newRow("version carries the build number") << QVariant(t->version()) << QVariant(QStringLiteral("33.0.7 (build 26996)"));
        QTest::newRow("no version suffix") << QVariant(t->versionSuffix()) << QVariant(QString());
        QTest::newRow("new local folder is named after the app") << QVariant(t->defaultClientFolder()) << QVariant(QStringLiteral("Tessarine"));
        QTest::newRow("server folder is the root") << QVariant(t->defaultServerFolder()) << QVariant(QStringLiteral("/"));
        QTest::newRow("quota folder is the root") << QVariant(t->quotaBaseFolder()) << QVariant(QStringLiteral("/"));
        // The expected side is read from the theme as well, so this row and the next demand
        // equality with the help page and leave its address open. Its scheme is checked further
        // down.
        QTest::newRow("registration goes to the help page") << QVariant(t->registerAccountUrl()) << QVariant(t->helpUrl());
        QTest::newRow("conflict help is the help page") << QVariant(t->conflictHelpUrl()) << QVariant(t->helpUrl());
        // Takes the path out of the address, so that neither the host nor a query appended to the
        // address matters to this row.
        QTest::newRow("update checks are disabled on the server")
            << QVariant(QUrl(t->updateCheckUrl()).path()) << QVariant(QStringLiteral("/disabled"));
        QTest::newRow("update server is https") << QVariant(QUrl(t->updateCheckUrl()).scheme()) << QVariant(QStringLiteral("https"));
        QTest::newRow("help page is https") << QVariant(QUrl(t->helpUrl()).scheme()) << QVariant(QStringLiteral("https"));
        QTest::newRow("several accounts") << QVariant(t->multiAccount()) << QVariant(true);
        QTest::newRow("several folders") << QVariant(t->singleSyncFolder()) << QVariant(false);
        QTest::newRow("link sharing") << QVariant(t->linkSharing()) << QVariant(true);
        QTest::newRow("user and group sharing") << QVariant(t->userGroupSharing()) << QVariant(true);
        QTest::newRow("untrusted certificates may be accepted") << QVariant(t->forbidBadSSL()) << QVariant(false);
        QTest::newRow("no OCSP stapling") << QVariant(t->enableStaplingOCSP()) << QVariant(false);
        QTest::newRow("proxy setting honoured") << QVariant(t->forceSystemNetworkProxy()) << QVariant(false);
        QTest::newRow("proxy not switched off") << QVariant(Theme::doNotUseProxy()) << QVariant(false);
        QTest::newRow("legacy import asks first") << QVariant(t->displayLegacyImportDialog()) << QVariant(true);
        // Both sides are 64-bit: the expected 500 is cast to qint64 to match a size limit.
        QTest::newRow("new folder limit in MB") << QVariant(t->newBigFolderSizeLimit()) << QVariant(qint64(500));
        QTest::newRow("selective sync starts with everything") << QVariant(t->wizardSelectiveSyncDefaultNothing()) << QVariant(false);
        QTest::newRow("external storage checkbox shown") << QVariant(t->wizardHideExternalStorageConfirmationCheckbox()) << QVariant(false);
        QTest::newRow("folder size checkbox shown") << QVariant(t->wizardHideFolderSizeLimitCheckbox()) << QVariant(false);
        // The enum is cast to int on both sides, because QVariant has no ready constructor for an
        // arbitrary enum type.
        QTest::newRow("user field is a user name") << QVariant(int(t->userIDType())) << QVariant(int(Theme::UserIDUserName));
        QTest::newRow("no custom user label") << QVariant(t->customUserID()) << QVariant(QString());
        QTest::newRow("no user hint") << QVariant(t->userIDHint()) << QVariant(QString());
        QTest::newRow("no forced auth type") << QVariant(t->forceConfigAuthType()) << QVariant(QString());
        QTest::newRow("virtual files not enforced") << QVariant(t->enforceVirtualFilesSyncFolder()) << QVariant(false);
        QTest::newRow("virtual files not disabled") << QVariant(t->disableVirtualFilesSyncFolder()) << QVariant(false);
        // Written in hex here; in decimal it is 10, 20, 42. The wizard header below, the brand row
        // of colorDarkness and the pixel test of the banner rely on the same colour.
        QTest::newRow("brand colour") << QVariant(Theme::defaultColor()) << QVariant(QColor(0x0A, 0x14, 0x2A));
        QTest::newRow("wizard header background") << QVariant(t->wizardHeaderBackgroundColor()) << QVariant(QColor(0x0A, 0x14, 0x2A));
        QTest::newRow("wizard header title") << QVariant(t->wizardHeaderTitleColor()) << QVariant(QColor(Qt::white));
        // property() looks the value up by name in the meta-object, as QML does. A renamed or
        // missing property yields an invalid QVariant and fails the row, although the C++ getter
        // would still work.
        QTest::newRow("QML reads the version property")
            << t->property("version") << QVariant(QStringLiteral("33.0.7 (build 26996)"));
        QTest::newRow("QML reads the branded property") << t->property("branded") << QVariant(true);
    }

    void brandingValues()
    {
        QFETCH(QVariant, actual);
        QFETCH(QVariant, expected);
        QCOMPARE(actual, expected);
    }

    // Follows the values up the class hierarchy: what Theme offers without any branding, and what
    // the family adds to it.
    void genericAndFamilyDefaults()
    {
        const GenericTheme generic;
        // The generic rule: the help page with exactly one "/" before "conflicts.html".
        QCOMPARE(generic.conflictHelpUrl(), Utility::trailingSlashPath(generic.helpUrl()) + QStringLiteral("conflicts.html"));
        // The expected value above is built with trailingSlashPath itself. This check would also
        // notice if that helper doubled the slash.
        QVERIFY(!generic.conflictHelpUrl().contains(QStringLiteral("//conflicts")));
        QVERIFY(generic.registerAccountUrl().startsWith(QStringLiteral("https://")));
        // The base class keeps registration and help apart, whereas the product sends both to one
        // page (see brandingValues).
        QVERIFY(generic.registerAccountUrl() != generic.helpUrl());
        QCOMPARE(generic.enforcedLocale(), QString());
        QCOMPARE(generic.wizardUrlHint(), QString());
        QCOMPARE(generic.wizardUsesTenantSlug(), false);
        QCOMPARE(generic.wizardTenantDomainSuffix(), QString());
        QCOMPARE(generic.wizardServerAddressQuestion(), QString());

        // The family already proposes an https address as its hint, where the base class gives an
        // empty one. Tenant slugs and a fixed language come only with the tenant theme.
        const FamilyTheme family;
        QVERIFY(family.wizardUrlHint().startsWith(QStringLiteral("https://")));
        QCOMPARE(family.wizardUsesTenantSlug(), false);
        QCOMPARE(family.enforcedLocale(), QString());
    }

    // Checks the texts of the about box from the outside in: the version line, the whole detail
    // text, and then the revision paragraph by pattern, as its hash and build time change from
    // build to build.
    void aboutTexts()
    {
        const Theme *theme = Theme::instance();
        // Keeps the first word of the platform name: "Some Linux 1.0" gives "Some". A name without
        // a space stays whole, because split then returns it as the only part.
        const QString systemName = Utility::platformName().split(QLatin1Char(' ')).first();
        // The word "offscreen" is the name of the platform plug-in, so this text matches only when
        // the test runs on that plug-in.
        const QString developer = QStringLiteral("Tessarine Desktop Client Version 33.0.7 (%1 running on offscreen)").arg(systemName);
        QCOMPARE(theme->about(), developer);
        QCOMPARE(theme->aboutDetails(),
            developer + QStringLiteral("<p>This release was supplied by Tinderbough.</p>") + theme->gitSHA1());

        // A build outside a git checkout has no revision to name.
        const QRegularExpression revisionParagraph(QStringLiteral(
            "^<p><small>Built from Git revision <a href=\"(https://[^\"]+/)((?:[0-9a-f]{40})?)\">((?:[0-9a-f]{6})?)</a> "
            "on [A-Z][a-z]{2} \\d{1,2} \\d{4}, \\d{2}:\\d{2}:\\d{2} using Qt ([^,]+), (.+)</small></p>$"));
        // Group 1 is the repository address up to its slash, group 2 the full hash of 40 digits,
        // group 3 its short form in the link text, group 4 the Qt version and group 5 the rest.
        // Without a revision, groups 2 and 3 match as empty strings and the link ends in the
        // slash.
        const auto product = revisionParagraph.match(theme->gitSHA1());
        QVERIFY2(product.hasMatch(), qPrintable(theme->gitSHA1()));
        // Holds without a revision too, because left(6) of an empty string is empty.
        QCOMPARE(product.captured(3), product.captured(2).left(6));
        // qVersion() is the Qt library loaded at run time, not the one the test was compiled
        // against.
        QCOMPARE(product.captured(4), QString::fromLatin1(qVersion()));

        // The family's paragraph differs only in the repository it links to.
        const GenericTheme generic;
        // The same pattern must fit the base class, which proves that only the captured parts can
        // differ.
        const auto family = revisionParagraph.match(generic.gitSHA1());
        QVERIFY2(family.hasMatch(), qPrintable(generic.gitSHA1()));
        // Has to come before the replacement below: with equal addresses, that step would change
        // nothing and the comparison would say nothing about the link.
        QVERIFY(family.captured(1) != product.captured(1));
        // After the repository address is swapped, the two paragraphs must agree to the last
        // character, including the build date and time. replace() works in place, hence the
        // QString made for it.
        QCOMPARE(QString(generic.gitSHA1()).replace(family.captured(1), product.captured(1)), theme->gitSHA1());
    }

    // The backend is called "off" because initTestCase set an empty plug-in folder. System type
    // and kernel version are taken from QSysInfo at run time, so the expectation fits the machine
    // the test runs on.
    void aboutInfoNamesVirtualFilesBackend()
    {
        const Theme *theme = Theme::instance();
        QCOMPARE(theme->aboutInfo(),
            theme->about() + QStringLiteral("<p><small>Using virtual files plugin: off</small></p><br>")
                + QSysInfo::productType() + QLatin1Char('-') + QSysInfo::kernelVersion());
    }

    void showVirtualFilesOption_data()
    {
        QTest::addColumn<QVariant>("experimental");
        QTest::addColumn<bool>("shown");

        // The invalid QVariant stands for a key that is absent from the settings, which is a
        // different case from a stored false.
        QTest::newRow("hidden by default without Cloud Files") << QVariant() << false;
        QTest::newRow("hidden with experimental options off") << QVariant(false) << false;
        QTest::newRow("shown with experimental options on") << QVariant(true) << true;
    }

    // Writes the setting first and then asks the shared theme. As the same instance has to answer
    // false, false and then true, the option must be read anew for each call and not remembered.
    void showVirtualFilesOption()
    {
        QFETCH(QVariant, experimental);
        QFETCH(bool, shown);
        {
            // The inner block ends before the theme is asked: the destructor of QSettings writes
            // pending changes to the file, and without that the theme could still read the old
            // value.
            QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
            if (experimental.isValid()) {
                settings.setValue(QStringLiteral("showExperimentalOptions"), experimental);
            } else {
                // The file survives from row to row, so the absent case has to remove the key
                // actively for the rows to work in any order.
                settings.remove(QStringLiteral("showExperimentalOptions"));
            }
        }
        QCOMPARE(Theme::instance()->showVirtualFilesOption(), shown);
    }

    void versionSwitchOutput()
    {
        // Takes the first run of 40 hex digits out of the about paragraph. Without a match
        // captured() is empty, and the revision line below must then end after "Git revision ".
        const QString revision = QRegularExpression(QStringLiteral("[0-9a-f]{40}")).match(Theme::instance()->gitSHA1()).captured();
        const QStringList lines = Theme::instance()->versionSwitchOutput().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 7); // six lines, each ended by a newline
        QCOMPARE(lines.last(), QString());
        QCOMPARE(lines.at(0), QStringLiteral("Tessarine version 33.0.7 (build 26996)"));
        QCOMPARE(lines.at(1), QStringLiteral("Git revision ") + revision);
        // The first version is that of the loaded library, the second the one in the headers at
        // compile time. The two may differ, so they come from separate sources.
        QCOMPARE(lines.at(2), QStringLiteral("Using Qt %1, built against Qt %2").arg(QString::fromLatin1(qVersion()), QStringLiteral(QT_VERSION_STR)));
        QCOMPARE(lines.at(3), QStringLiteral("Using Qt platform plugin 'offscreen'"));
        // Only the frame is compared; the text between the quotes may differ from one system to
        // the next.
        QVERIFY(lines.at(4).startsWith(QStringLiteral("Using '")) && lines.at(4).endsWith(QLatin1Char('\'')));
        QCOMPARE(lines.at(5), QStringLiteral("Running on %1, %2").arg(Utility::platformName(), QSysInfo::currentCpuArchitecture()));
    }

    void overrideServerUrl_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("multiple");

        // Each row gives the text passed in, the text the theme must return afterwards, and
        // whether it counts as a list of servers. In the JSON rows the inner quotes have to
        // survive, so only quotes around the whole value may go.
        QTest::newRow("quotes are stripped") << QStringLiteral("\"https://cloud.example\"") << QStringLiteral("https://cloud.example") << false;
        QTest::newRow("a plain address is one server") << QStringLiteral("https://cloud.example") << QStringLiteral("https://cloud.example") << false;
        QTest::newRow("an array of two addresses is several servers")
            << QStringLiteral("[\"https://a.example\",\"https://b.example\"]") << QStringLiteral("[\"https://a.example\",\"https://b.example\"]") << true;
        // Being an array is not enough: this one has no entries, and two entries give true above.
        // The object row shows that other valid JSON does not count either.
        QTest::newRow("an empty array is not several servers") << QStringLiteral("[]") << QStringLiteral("[]") << false;
        QTest::newRow("an object is not several servers") << QStringLiteral("{\"url\":\"https://a.example\"}") << QStringLiteral("{\"url\":\"https://a.example\"}") << false;
    }

    void overrideServerUrl()
    {
        QFETCH(QString, input);
        QFETCH(QString, stored);
        QFETCH(bool, multiple);

        // A new theme for each row. On a shared one, the address left by the previous row would
        // decide whether a change is signalled, and the count of exactly 1 would depend on the
        // order.
        ProductTheme theme;
        QSignalSpy changed(&theme, &Theme::overrideServerUrlChanged);
        theme.setOverrideServerUrl(input);
        QCOMPARE(theme.overrideServerUrl(), stored);
        QCOMPARE(theme.multipleOverrideServers(), multiple);
        QCOMPARE(changed.count(), 1);

        // The same value again, with or without quotes, is no change.
        theme.setOverrideServerUrl(stored);
        // The setter has to strip the quotes before it compares with the value it holds. Comparing
        // first would see a difference and signal a second time.
        theme.setOverrideServerUrl(QLatin1Char('"') + stored + QLatin1Char('"'));
        QCOMPARE(changed.count(), 1);
    }

    // The spies are connected before the first setter call, so that they also catch a signal sent
    // for a value that does not change.
    void flagsNotifyOnlyOnChange()
    {
        ProductTheme theme;
        QSignalSpy vfs(&theme, &Theme::vfsEnabledChanged);
        QSignalSpy force(&theme, &Theme::forceOverrideServerUrlChanged);
        QSignalSpy login(&theme, &Theme::startLoginFlowAutomaticallyChanged);
        QSignalSpy mono(&theme, &Theme::systrayUseMonoIconsChanged);

        theme.setVfsEnabled(false);
        theme.setForceOverrideServerUrl(false);
        theme.setStartLoginFlowAutomatically(false);
        // Counts cannot be negative, so a sum of 0 proves that each of the three signals stayed
        // silent. It also pins false as the starting value of these flags.
        QCOMPARE(vfs.count() + force.count() + login.count(), 0);

        theme.setVfsEnabled(true);
        theme.setForceOverrideServerUrl(true);
        theme.setStartLoginFlowAutomatically(true);
        QVERIFY(theme.isVfsEnabled() && theme.forceOverrideServerUrl() && theme.startLoginFlowAutomatically());
        // The repeated false from above must still have left no trace: three real changes give a
        // total of three signals.
        QCOMPARE(vfs.count() + force.count() + login.count(), 3);

        // The tray flag tells its listeners every time, even without a change.
        theme.setSystrayUseMonoIcons(false);
        QCOMPARE(mono.count(), 1);
        // The signal carries the new value as its first argument, and that argument is checked as
        // well as the count.
        QCOMPARE(mono.first().first().toBool(), false);
    }

    void statusTables_data()
    {
        // The status is kept as an int so that the last row can hold a number that none of the
        // named rows uses.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("folderIcon");
        QTest::addColumn<QString>("stateIcon");
        QTest::addColumn<QString>("headerText");

        QTest::newRow("unknown") << int(SyncResult::Undefined) << "warning" << "state-warning" << "Sync status is unknown";
        QTest::newRow("not yet started") << int(SyncResult::NotYetStarted) << "sync" << "state-sync" << "Waiting to start syncing";
        QTest::newRow("preparing shows ok") << int(SyncResult::SyncPrepare) << "ok" << "state-ok" << "Preparing to sync";
        QTest::newRow("running") << int(SyncResult::SyncRunning) << "sync" << "state-sync" << "Sync is running";
        QTest::newRow("stopping") << int(SyncResult::SyncAbortRequested) << "pause" << "state-pause" << "Stopping sync";
        QTest::newRow("success") << int(SyncResult::Success) << "ok" << "state-ok" << "Sync was successful";
        QTest::newRow("problem") << int(SyncResult::Problem) << "warning" << "state-warning" << "Sync was successful but some files were ignored";
        QTest::newRow("error") << int(SyncResult::Error) << "error" << "state-error" << "Error occurred during sync";
        // The only named status whose two icons differ beyond the "state-" prefix: the folder list
        // shows "offline", the sync state shows "state-error".
        QTest::newRow("setup error is offline in the folder list") << int(SyncResult::SetupError) << "offline" << "state-error" << "Error occurred during setup";
        QTest::newRow("paused") << int(SyncResult::Paused) << "pause" << "state-pause" << "Sync is paused";
        // 42 stands for a status the look-ups do not know. They must fall back to the error icon
        // and an empty text.
        QTest::newRow("out of range shows an error without text") << 42 << "error" << "state-error" << "";
    }

    void statusTables()
    {
        QFETCH(int, status);
        QFETCH(QString, folderIcon);
        QFETCH(QString, stateIcon);
        QFETCH(QString, headerText);

        ProductTheme theme;
        const auto syncStatus = static_cast<SyncResult::Status>(status);
        // Icons of one name and flavour are one cached icon.
        QCOMPARE(theme.folderStateIcon(syncStatus).cacheKey(), theme.themeIcon(folderIcon, false).cacheKey());
        QCOMPARE(theme.syncStateIcon(syncStatus, false).cacheKey(), theme.themeIcon(stateIcon, false).cacheKey());
        theme.setSystrayUseMonoIcons(true);
        // Both sides ask for the tray variant, so the row holds for a white and for a black tray
        // flavour.
        QCOMPARE(theme.syncStateIcon(syncStatus, true).cacheKey(), theme.themeIcon(stateIcon, true).cacheKey());
        // The expected texts are English; this test installs no translator.
        QCOMPARE(theme.statusHeaderText(syncStatus), headerText);
    }

    // Lists the image files the resources must contain. The names are written out instead of being
    // asked from the theme, so a file that was dropped or renamed is noticed here by its name.
    void themedImagesExist_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("flavors");

        const QStringList colored = { QStringLiteral("colored") };
        const QStringList all = { QStringLiteral("colored"), QStringLiteral("white"), QStringLiteral("black") };
        for (const char *name : { "ok", "error", "offline", "pause", "sync", "warning", "user-status-online", "user-status-dnd",
                 "user-status-away", "user-status-busy", "user-status-invisible", "Tessarine-icon", "wizard_logo" }) {
            QTest::newRow(name) << QString::fromLatin1(name) << colored;
        }
        // The state images need all three flavours, because systrayIconFlavor can answer colored,
        // white or black.
        for (const char *name : { "state-ok", "state-error", "state-offline", "state-pause", "state-sync", "state-warning" }) {
            QTest::newRow(name) << QString::fromLatin1(name) << all;
        }
    }

    void themedImagesExist()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, flavors);
        for (const QString &flavor : flavors) {
            // Puts the path together from prefix, flavour and name, so "white" and "state-ok" end
            // in "white/state-ok.svg". QVERIFY2 prints it, as the row name alone does not tell
            // which flavour failed.
            const QString path = Theme::themePrefix + flavor + QLatin1Char('/') + name + QStringLiteral(".svg");
            // A missing file and an installation without Qt's SVG image plug-in both give a null
            // image. The transparency check after it catches a file that loads but draws nothing.
            const QImage image(path);
            QVERIFY2(!image.isNull(), qPrintable(path));
            QVERIFY2(!isFullyTransparent(image), qPrintable(path));
        }
    }

    void imageUrls_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QString>("name");

        const Theme *t = Theme::instance();
        QTest::newRow("ok") << t->ok() << "ok";
        QTest::newRow("error") << t->error() << "error";
        QTest::newRow("offline") << t->offline() << "offline";
        QTest::newRow("pause") << t->pause() << "pause";
        QTest::newRow("sync") << t->sync() << "sync";
        QTest::newRow("warning") << t->warning() << "warning";
        // This address leads to the state image, unlike the plain "offline" row above; the two are
        // easily mixed up.
        QTest::newRow("folder offline") << t->folderOffline() << "state-offline";
        QTest::newRow("status ok") << t->syncStatusOk() << "state-ok";
        QTest::newRow("status error") << t->syncStatusError() << "state-error";
        QTest::newRow("status running") << t->syncStatusRunning() << "state-sync";
        QTest::newRow("status pause") << t->syncStatusPause() << "state-pause";
        QTest::newRow("status warning") << t->syncStatusWarning() << "state-warning";
        QTest::newRow("state online") << t->stateOnlineImageSource() << "state-ok";
        QTest::newRow("state offline") << t->stateOfflineImageSource() << "state-offline";
        QTest::newRow("user online") << t->statusOnlineImageSource() << "user-status-online";
        QTest::newRow("user do not disturb") << t->statusDoNotDisturbImageSource() << "user-status-dnd";
        QTest::newRow("user away") << t->statusAwayImageSource() << "user-status-away";
        QTest::newRow("user busy") << t->statusBusyImageSource() << "user-status-busy";
        QTest::newRow("user invisible") << t->statusInvisibleImageSource() << "user-status-invisible";
        // Reads the address by property name, the way QML gets it, in addition to the direct call
        // above.
        QTest::newRow("QML property") << t->property("statusAwayImageSource").toUrl() << "user-status-away";
    }

    void imageUrls()
    {
        QFETCH(QUrl, url);
        QFETCH(QString, name);
        // The branded product takes every image from the colour set.
        QCOMPARE(url, QUrl(QStringLiteral("qrc:/client/theme/colored/%1.svg").arg(name)));
        // QFile does not understand qrc: addresses. The path of the URL starts with "/client", and
        // with ":" in front it becomes a resource path that QFile can look up.
        QVERIFY(QFile::exists(QLatin1Char(':') + url.path()));
    }

    void themeIconRendersResources()
    {
        ProductTheme theme;
        // Goes through the whole chain from status to image name to rendered pixmap. The tests
        // above compare keys or files and would not notice an icon that renders empty.
        const QImage state = pixmapImage(theme.syncStateIcon(SyncResult::Success, false), 32);
        QVERIFY(!isFullyTransparent(state));
        QVERIFY(!isFullyTransparent(pixmapImage(theme.applicationIcon(), 64)));
        QVERIFY(!isFullyTransparent(pixmapImage(theme.folderOfflineIcon(), 16)));
        // QCOMPARE on lists also compares their order, so the sizes must be reported from small to
        // large and without extra ones.
        QCOMPARE(theme.themeIcon(QStringLiteral("state-ok"), false).availableSizes(),
            QList<QSize>({ QSize(16, 16), QSize(32, 32), QSize(64, 64), QSize(128, 128), QSize(256, 256) }));
        QVERIFY(theme.monoIconsAvailable());
    }

    // A missing image must still give a usable icon: not null, but with nothing visible in it.
    void missingImageGivesTransparentCachedIcon()
    {
        ProductTheme theme;
        const QIcon icon = theme.themeIcon(QStringLiteral("no-such-image"), false);
        QVERIFY(!icon.isNull());
        QVERIFY(isFullyTransparent(pixmapImage(icon, 32)));
        // The placeholder goes into the cache like a real icon, so the second request returns the
        // same object instead of building another.
        QCOMPARE(theme.themeIcon(QStringLiteral("no-such-image"), false).cacheKey(), icon.cacheKey());
    }

    void systrayFlavor()
    {
        const Theme *theme = Theme::instance();
        QCOMPARE(theme->systrayIconFlavor(false), QStringLiteral("colored"));
        // Without the user's theme choice the tray counts as dark.
        QCOMPARE(theme->systrayIconFlavor(true), QStringLiteral("white"));

        const QString personalize = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize");
        // The value 1 means a light tray, on which the icon has to be black. It is written under
        // the key of the current user, in the registry folder chosen in initTestCase.
        QVERIFY(Utility::registrySetKeyValue(Platform::RegistryKey::currentUser(), personalize,
            QStringLiteral("SystemUsesLightTheme"), Platform::RegistryValueType::DWord, 1));
        // The same theme object must see the new value, so the registry has to be read on each
        // call.
        QCOMPARE(theme->systrayIconFlavor(true), QStringLiteral("black"));
        // Deleting the value brings back the starting state. trayRecolouring needs the white
        // flavour afterwards, as it counts white pixels.
        QVERIFY(Utility::registryDeleteKeyValue(Platform::RegistryKey::currentUser(), personalize, QStringLiteral("SystemUsesLightTheme")));
        QCOMPARE(theme->systrayIconFlavor(true), QStringLiteral("white"));
    }

    void trayRecolouring_data()
    {
        QTest::addColumn<QByteArray>("session");
        QTest::addColumn<bool>("recoloured");

        // The name must match as a whole: "ubuntu-wayland" in the next row begins the same way and
        // must leave the icon white.
        QTest::newRow("ubuntu session greys white") << QByteArray("ubuntu") << true;
        QTest::newRow("another session keeps white") << QByteArray("ubuntu-wayland") << false;
        // A null QByteArray stands for a variable that is not set at all, which the test tells
        // apart from an empty one.
        QTest::newRow("no session keeps white") << QByteArray() << false;
    }

    // Draws the same icon twice, once without a session and once in the session of the row, and
    // compares the two images pixel by pixel.
    void trayRecolouring()
    {
        QFETCH(QByteArray, session);
        QFETCH(bool, recoloured);

        // The reference is rendered while DESKTOP_SESSION is unset, a state that initTestCase
        // creates and each run of this test restores.
        ProductTheme plainTheme;
        plainTheme.setSystrayUseMonoIcons(true);
        const QImage plain = pixmapImage(plainTheme.themeIcon(QStringLiteral("state-ok"), true), 32);

        if (session.isNull()) {
            qunsetenv("DESKTOP_SESSION");
        } else {
            qputenv("DESKTOP_SESSION", session);
        }
        // A second theme is needed because icons are cached per theme: the first one would hand
        // back its finished icon, whatever the session is now.
        ProductTheme theme;
        theme.setSystrayUseMonoIcons(true);
        const QImage image = pixmapImage(theme.themeIcon(QStringLiteral("state-ok"), true), 32);
        // Cleared before the comparisons, since a failing QCOMPARE returns at once and would
        // otherwise leave the variable set for the next row.
        qunsetenv("DESKTOP_SESSION");

        const QRgb grey = qRgb(0xdf, 0xdb, 0xd2);
        int whitePixels = 0;
        for (int y = 0; y < plain.height(); ++y) {
            for (int x = 0; x < plain.width(); ++x) {
                // qRgb gives an alpha of 255, so only fully opaque white counts. Half-transparent
                // pixels at the edge of the drawing differ from it and must come through unchanged
                // in each session.
                if (plain.pixel(x, y) != qRgb(255, 255, 255)) {
                    QCOMPARE(image.pixel(x, y), plain.pixel(x, y));
                    continue;
                }
                ++whitePixels;
                QCOMPARE(image.pixel(x, y), recoloured ? grey : plain.pixel(x, y));
            }
        }
        // Without a single white pixel the loop would have compared only unchanged ones, and the
        // recolouring would not have been tested.
        QVERIFY(whitePixels > 0);
    }

    void colorDarkness_data()
    {
        QTest::addColumn<QColor>("color");
        QTest::addColumn<double>("darkness");
        QTest::addColumn<bool>("dark");

        QTest::newRow("black is fully dark") << QColor(Qt::black) << 1.0 << true;
        QTest::newRow("white is not dark") << QColor(Qt::white) << 0.0 << false;
        // 1 - 128/255 is about 0.498, which must still count as light. The limit for dark
        // therefore lies above that value.
        QTest::newRow("mid grey is just light") << QColor(128, 128, 128) << 1.0 - 128.0 / 255.0 << false;
        // The channels are weighted: 2.99 + 11.74 + 4.788 = 19.518, divided by 255 about 0.077, so
        // the darkness is about 0.923.
        QTest::newRow("brand colour is dark") << QColor(0x0A, 0x14, 0x2A) << 1.0 - (0.299 * 10 + 0.587 * 20 + 0.114 * 42) / 255.0 << true;
        // Full blue adds only its weight of 0.114 to the brightness and leaves 0.886. A plain mean
        // of the channels would give about 0.667, so this row notices lost weights.
        QTest::newRow("pure blue is dark") << QColor(0, 0, 255) << 0.886 << true;
    }

    void colorDarkness()
    {
        QFETCH(QColor, color);
        QFETCH(double, darkness);
        QFETCH(bool, dark);
        // An absolute tolerance, because the weighted sum is rounded in floating point and white
        // expects 0.0, where a relative comparison is of no use.
        QVERIFY(qAbs(Theme::getColorDarkness(color) - darkness) < 1e-9);
        QCOMPARE(Theme::isDarkColor(color), dark);
    }

    // On a dark background the link colour is a fixed light blue; on a light one it is taken from
    // the application palette, so the expected value is read from there and not written as a
    // literal.
    void linkColors()
    {
        QCOMPARE(Theme::getBackgroundAwareLinkColor(QColor(Qt::black)), QColor(0x61, 0x93, 0xdc));
        QCOMPARE(Theme::getBackgroundAwareLinkColor(QColor(Qt::white)), QGuiApplication::palette().color(QPalette::Link));
    }

    void replaceLinkColor_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");

        QTest::newRow("a plain link gains the colour")
            << "See <a href=\"https://a\">here</a>" << "See <a style='color:#ff0000;' href=\"https://a\">here</a>";
        // The old colour mixes upper and lower case, so the pattern has to accept both. The style
        // must be replaced, not added a second time.
        QTest::newRow("a coloured link gets the new colour")
            << "<a style='color:#12ab9F;' href='x'>x</a>" << "<a style='color:#ff0000;' href='x'>x</a>";
        QTest::newRow("every link of the text")
            << "<a href='1'>1</a> <a href='2'>2</a>" << "<a style='color:#ff0000;' href='1'>1</a> <a style='color:#ff0000;' href='2'>2</a>";
        QTest::newRow("an anchor starting with another attribute stays")
            << "<a title='t' href='x'>x</a>" << "<a title='t' href='x'>x</a>";
        // Only the form with six hex digits is recognised as a coloured link. As the anchor does
        // not start with href either, neither rule applies and the text stays as it is.
        QTest::newRow("a short colour is not a coloured link")
            << "<a style='color:#fff;' href='x'>x</a>" << "<a style='color:#fff;' href='x'>x</a>";
    }

    void replaceLinkColor()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        // The function changes the string in place. text is the local copy made by QFETCH, so the
        // table keeps its input.
        Theme::replaceLinkColorString(text, QColor(Qt::red));
        QCOMPARE(text, expected);
    }

    void hidpiFileName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qreal>("ratio");
        QTest::addColumn<QString>("expected");

        QTest::newRow("high DPI takes the @2x file") << "logo.png" << 2.0 << "logo@2x.png";
        QTest::newRow("normal DPI keeps the file") << "logo.png" << 1.0 << "logo.png";
        QTest::newRow("a missing @2x file falls back") << "plain.png" << 2.0 << "plain.png";
        // The test folder does contain "logo@2x", so appending the suffix to the end of the name
        // would find a file and fail this row.
        QTest::newRow("a name without a dot stays") << "logo" << 2.0 << "logo";
        QTest::newRow("only the last dot counts") << "logo.tar.png" << 2.0 << "logo.tar@2x.png";
    }

    void hidpiFileName()
    {
        QFETCH(QString, name);
        QFETCH(qreal, ratio);
        QFETCH(QString, expected);

        QTemporaryDir dir;
        for (const char *file : { "logo.png", "logo@2x.png", "plain.png", "logo", "logo@2x", "logo.tar.png", "logo.tar@2x.png" }) {
            QFile f(dir.filePath(QString::fromLatin1(file)));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        // Serves only as the paint device from which the pixel ratio is read; its size plays no
        // part.
        QImage device(4, 4, QImage::Format_ARGB32);
        device.setDevicePixelRatio(ratio);
        QCOMPARE(Theme::hidpiFileName(dir.filePath(name), &device), dir.filePath(expected));
    }

    // An invalid QVariant is how the theme says that it has no custom media for a type. The
    // numbers are cast to the enum, so the test does not depend on the names of its values.
    void customMediaIsNotProvided()
    {
        ProductTheme theme;
        for (const int type : { 0, 1, 2, 3, 7 }) {
            QVERIFY(!theme.customMedia(static_cast<Theme::CustomMediaType>(type)).isValid());
        }
    }

    void wizardLogos()
    {
        const Theme *theme = Theme::instance();
        QCOMPARE(theme->wizardApplicationLogo().size(), QSize(200, 100));
        QCOMPARE(theme->wizardHeaderLogo().size(), QSize(128, 64));
        // A pixmap can have the right size and still be empty, so the drawing itself is checked as
        // well.
        QVERIFY(!isFullyTransparent(theme->wizardHeaderLogo().toImage()));
    }

    // Run once on this screen and once, as a child, on a 144 dpi screen.
    void wizardHeaderBanner()
    {
        const qreal dpi = QGuiApplication::primaryScreen()->logicalDotsPerInch();
        // Set only in the child process. The check proves that the requested screen was really set
        // up; without it the child could take the branch for normal screens and pass without
        // testing the large banner.
        const QByteArray expectedDpi = qgetenv(expectedDpiVariable);
        if (!expectedDpi.isEmpty()) {
            QCOMPARE(dpi, expectedDpi.toDouble());
        }
        const QPixmap banner = Theme::instance()->wizardHeaderBanner();
        // 144 / 96 = 1.5, so the banner grows from 750 x 78 to 1125 x 117.
        if (qFuzzyCompare(dpi, 144.0)) {
            QCOMPARE(banner.size(), QSize(1125, 117));
        } else {
            // At 96 dpi or less the banner keeps its base size and is not scaled down. The test
            // knows no expected size for another density above 96, so it fails there.
            QVERIFY(dpi <= 96.0);
            QCOMPARE(banner.size(), QSize(750, 78));
        }
        // A point close to the top left corner, where the banner must show its plain background in
        // the brand colour.
        QCOMPARE(banner.toImage().pixelColor(10, 10), QColor(0x0A, 0x14, 0x2A));
    }

    // Runs this same program again with another screen. A new process is needed because the
    // platform plug-in sets up its screens when the application starts, and this one is already
    // running.
    void wizardHeaderBannerOnDenseScreen()
    {
        QTemporaryDir dir;
        const QString config = dir.filePath(QStringLiteral("screens.json"));
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"screens": [{"name": "dense", "x": 0, "y": 0, "width": 1600, "height": 900, "logicalDpi": 144, "logicalBaseDpi": 96, "dpr": 1}]})");
        // Closing writes out the buffered text; the child could otherwise find an empty or
        // incomplete configuration.
        file.close();

        QProcess child;
        // Starts from a copy of this process's environment, so that search paths the program needs
        // to start are passed on to the child.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(expectedDpiVariable), QStringLiteral("144"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + config);
        // With scaling on, Qt turns the extra density into a pixel ratio and
        // reports 96 logical dpi; the banner follows the logical figure.
        env.insert(QStringLiteral("QT_ENABLE_HIGHDPI_SCALING"), QStringLiteral("0"));
        child.setProcessEnvironment(env);
        // With a slot name as argument, Qt Test runs only that test besides initTestCase. The
        // child therefore does not reach this slot and start a child of its own.
        child.start(QCoreApplication::applicationFilePath(), { QStringLiteral("wizardHeaderBanner") });
        // Gives the child up to 60 seconds, so that a hanging process ends the test instead of
        // blocking it.
        QVERIFY(child.waitForFinished(60000));
        const QByteArray output = child.readAllStandardOutput() + child.readAllStandardError();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
        // An exit code of 0 says only that nothing failed. The PASS line shows that the banner
        // test was really run and not skipped.
        QVERIFY2(output.contains("PASS   : tst_Theme::wizardHeaderBanner()"), output.constData());
    }

    // The theme is created before the palette changes, because it must react to changes made
    // during its lifetime and announce them with darkModeChanged.
    void darkModeFollowsPalette()
    {
        ProductTheme theme;
        QSignalSpy changed(&theme, &Theme::darkModeChanged);
        const QPalette original = QGuiApplication::palette();

        // A darkness of 1 - 40/255, about 0.843, is clearly on the dark side.
        QGuiApplication::setPalette(paletteWithWindow(QColor(40, 40, 40)));
        QVERIFY(theme.darkMode());
        QCOMPARE(theme.property("darkMode").toBool(), true);
        QCOMPARE(theme.systemPalette().value(QStringLiteral("window")).value<QColor>(), QColor(40, 40, 40));
        const int afterDark = changed.count();
        // At least one signal is demanded, not exactly one: a single palette change may be
        // reported more than once.
        QVERIFY(afterDark >= 1);

        QGuiApplication::setPalette(paletteWithWindow(QColor(239, 239, 239)));
        QVERIFY(!theme.darkMode());
        // Compared with the count after the first change, so that this switch has to produce a
        // signal of its own.
        QVERIFY(changed.count() > afterDark);

        // Only the window colour's darkness counts, and exactly half is not dark.
        QGuiApplication::setPalette(paletteWithWindow(QColor(128, 128, 128)));
        QVERIFY(!theme.darkMode());

        // The palette belongs to the whole application, and systemPaletteMap reads it next.
        QGuiApplication::setPalette(original);
    }

    // Guards the names under which QML finds the palette colours. The pairs are written out, so a
    // misspelt key in the theme is noticed.
    void systemPaletteMap()
    {
        const QVariantMap map = Theme::instance()->systemPalette();
        const QPalette palette = QGuiApplication::palette();
        const QList<QPair<QString, QPalette::ColorRole>> roles = {
            { QStringLiteral("window"), QPalette::Window },
            { QStringLiteral("windowText"), QPalette::WindowText },
            { QStringLiteral("base"), QPalette::Base },
            { QStringLiteral("alternateBase"), QPalette::AlternateBase },
            { QStringLiteral("toolTipBase"), QPalette::ToolTipBase },
            { QStringLiteral("toolTipText"), QPalette::ToolTipText },
            { QStringLiteral("placeholderText"), QPalette::PlaceholderText },
            { QStringLiteral("text"), QPalette::Text },
            { QStringLiteral("button"), QPalette::Button },
            { QStringLiteral("buttonText"), QPalette::ButtonText },
            { QStringLiteral("brightText"), QPalette::BrightText },
            { QStringLiteral("light"), QPalette::Light },
            { QStringLiteral("midlight"), QPalette::Midlight },
            { QStringLiteral("dark"), QPalette::Dark },
            { QStringLiteral("mid"), QPalette::Mid },
            { QStringLiteral("shadow"), QPalette::Shadow },
            { QStringLiteral("highlight"), QPalette::Highlight },
            { QStringLiteral("highlightedText"), QPalette::HighlightedText },
            { QStringLiteral("link"), QPalette::Link },
            { QStringLiteral("linkVisited"), QPalette::LinkVisited },
        };
        // Equal sizes rule out extra keys in the map, which the loop below would not see.
        QCOMPARE(map.size(), roles.size());
        for (const auto &[name, role] : roles) {
            // A missing key gives an invalid QVariant and from it an invalid QColor, which does
            // not equal the colour of the palette.
            QCOMPARE(map.value(name).value<QColor>(), palette.color(role));
        }
    }
};

// Supplies main() and creates the application object that palette, screens and pixmaps need. The
// generated .moc file is included after it because the class with Q_OBJECT is defined in this
// source file and must be complete first.
QTEST_MAIN(tst_Theme)
#include "tst_theme.moc"
