// The tray icon as a desktop meets it: under a virtual X display with a fake
// desktop on the suite's session bus, the icon registers as a
// StatusNotifierItem; the test reads it and its menu over the bus as the
// desktop's tray host would (AboutToShow, GetLayout, Event, Activate), and the
// fake notification service records the messages the program shows.

#include "wizard/fernholdsetupwizard.h"
#include "wizard/fernholdwizard.h"
#include "tray/systray.h"

#include "accounts/accountmanager.h"
#include "app/fernholdgui.h"
#include "settings/settingsdialog.h"
#include "folders/folderman.h"

#include "config/configfile.h"
#include "config/logger.h"
#include "config/theme.h"

#include "accountfixture.h"
#include "fakedesktop.h"
#include "logcapture.h"
#include "screenshot.h"
#include "serverfixture.h"
#include "virtualdisplay.h"

#include <QtCore/QDir>
#include <QtCore/QScopeGuard>
#include <QtCore/QTemporaryDir>
#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusObjectPath>
#include <QtDBus/QDBusVariant>
#include <QtGui/QCursor>
#include <QtGui/QDesktopServices>
#include <QtGui/QScreen>
#include <QtQuick/QQuickWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

#include <memory>

using namespace FHX;

namespace {

// One entry of a dbusmenu layout.
struct MenuEntry
{
    // The id under which the program knows the entry. click() sends it back in the Event call, so
    // it has to come from a layout that was read over the bus.
    int id = 0;
    QVariantMap properties;
    QList<MenuEntry> children;

    QString label() const { return properties.value(QStringLiteral("label")).toString(); }
    // The dbusmenu protocol leaves out properties that have their default value. An entry without
    // "visible" therefore counts as shown, and one without "enabled" as enabled.
    bool shown() const { return properties.value(QStringLiteral("visible"), true).toBool(); }
    bool enabled() const { return properties.value(QStringLiteral("enabled"), true).toBool(); }
};

// Reads one layout node: a structure of id, property map and an array of children. A QDBusArgument
// is read like a stream, so the steps must follow the order on the wire, and each begin call needs
// its matching end call. The function calls itself for each child, so submenus of any depth end up
// in children.
MenuEntry readEntry(const QDBusArgument &argument)
{
    MenuEntry entry;
    argument.beginStructure();
    argument >> entry.id >> entry.properties;
    argument.beginArray();
    while (!argument.atEnd()) {
        // A child does not sit in the array as a bare structure but wrapped in a variant. The
        // variant has to be unpacked first; its content is again a QDBusArgument, which the
        // recursive call reads.
        QDBusVariant child;
        argument >> child;
        entry.children.append(readEntry(child.variant().value<QDBusArgument>()));
    }
    argument.endArray();
    argument.endStructure();
    return entry;
}

// The tray host's side: a bus connection of its own, so every call travels
// over the bus to the program's connection.
class TrayHost
{
public:
    // The connection has a name of its own because QDBusConnection::sessionBus() would hand back
    // the one this process already shares with the program under test.
    TrayHost()
        : _bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("tray-host")))
    {
    }
    // Disconnecting drops the name from Qt's list of connections. The link itself closes when the
    // last QDBusConnection that refers to it is gone, here the member _bus just after this body.
    ~TrayHost() { QDBusConnection::disconnectFromBus(QStringLiteral("tray-host")); }

    // Must run before any other call on the host: it sets the service that every message is
    // addressed to, and the menu path that openMenu() and click() use. The service is stored first
    // because the Get call below already needs it.
    void setItem(const QString &service)
    {
        _service = service;
        const QDBusMessage reply = call(itemPath(), propertiesInterface(), QStringLiteral("Get"),
            {QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Menu")});
        // Properties.Get answers with a variant that holds an object path, hence the two layers to
        // unwrap. If the call fails, the conversions yield default values and the path stays
        // empty, which initTestCase() checks for.
        _menuPath = reply.arguments().value(0).value<QDBusVariant>().variant().value<QDBusObjectPath>().path();
    }
    QString menuPath() const { return _menuPath; }

    QVariant itemProperty(const QString &name)
    {
        const QDBusMessage reply = call(itemPath(), propertiesInterface(), QStringLiteral("Get"), {QStringLiteral("org.kde.StatusNotifierItem"), name});
        return reply.arguments().value(0).value<QDBusVariant>().variant();
    }

    // What a host does when the user opens the menu.
    QList<MenuEntry> openMenu()
    {
        // Id 0 is the root of the menu. AboutToShow comes before GetLayout so that the program can
        // bring its entries up to date before they are read.
        call(_menuPath, menuInterface(), QStringLiteral("AboutToShow"), {0});
        // The arguments ask for the tree below the root (0), to any depth (-1), with all
        // properties (an empty list of names). The reply holds a revision number and then the
        // layout, so the layout is argument 1 and fewer than two arguments mean there is nothing
        // to read.
        const QDBusMessage reply = call(_menuPath, menuInterface(), QStringLiteral("GetLayout"), {0, -1, QStringList()});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2) {
            return {};
        }
        // The root node is only a container, so its children are what a user sees as the menu.
        return readEntry(reply.arguments().at(1).value<QDBusArgument>()).children;
    }

    // An Event call carries the entry's id, the kind of event, a variant with extra data and a
    // timestamp. The timestamp is written 0u because the protocol wants an unsigned integer there,
    // and the QVariant takes its D-Bus type from the C++ type.
    QDBusMessage click(int id)
    {
        return call(_menuPath, menuInterface(), QStringLiteral("Event"),
            {id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(QVariant(0))), 0u});
    }

    // The two numbers are the screen position of the click, which the StatusNotifierItem interface
    // asks for.
    QDBusMessage activate()
    {
        return call(itemPath(), QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Activate"), {10, 10});
    }

private:
    static QString itemPath() { return QStringLiteral("/StatusNotifierItem"); }
    static QString propertiesInterface() { return QStringLiteral("org.freedesktop.DBus.Properties"); }
    static QString menuInterface() { return QStringLiteral("com.canonical.dbusmenu"); }

    // Every request of the host goes through here. It waits up to 30 seconds for the answer; a
    // failed call is logged and its error message returned like any other reply, so a caller that
    // cares has to look at the type.
    QDBusMessage call(const QString &path, const QString &interface, const QString &method, const QVariantList &arguments)
    {
        QDBusMessage message = QDBusMessage::createMethodCall(_service, path, interface, method);
        message.setArguments(arguments);
        // The program answers on this thread: keep its events flowing.
        const QDBusMessage reply = _bus.call(message, QDBus::BlockWithGui, 30000);
        if (reply.type() == QDBusMessage::ErrorMessage) {
            qWarning("%s failed: %s", qPrintable(method), qPrintable(reply.errorMessage()));
        }
        return reply;
    }

    QDBusConnection _bus;
    QString _service;
    QString _menuPath;
};

// Stands in for the desktop's handler of web links while it exists.
class UrlRecorder : public QObject
{
    Q_OBJECT

public:
    // QDesktopServices finds the handler method by its name, so "open" has to stay the name of an
    // invokable method that takes one QUrl, as the slot below does.
    UrlRecorder()
    {
        for (const char *scheme : {"http", "https"}) {
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
        }
    }
    ~UrlRecorder() override
    {
        // The handlers are taken back before the object goes away; otherwise a later link would be
        // passed to a destroyed receiver.
        for (const char *scheme : {"http", "https"}) {
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        }
    }

    QList<QUrl> opened;

public Q_SLOTS:
    void open(const QUrl &url) { opened.append(url); }
};

// Searches one level of the menu for an exact label and returns the first match, or null if there
// is none. Hidden entries are found too, so a caller that wants to know whether the user sees the
// entry must also ask shown().
const MenuEntry *entryLabelled(const QList<MenuEntry> &entries, const QString &label)
{
    for (const MenuEntry &entry : entries) {
        if (entry.label() == label) {
            return &entry;
        }
    }
    return nullptr;
}

// Keeps the order of the menu, so comparing the result with a list checks the order as well as the
// labels. A shown entry without a label would appear as an empty string.
QStringList shownLabels(const QList<MenuEntry> &entries)
{
    QStringList labels;
    for (const MenuEntry &entry : entries) {
        if (entry.shown()) {
            labels.append(entry.label());
        }
    }
    return labels;
}

} // namespace

// Drives the program's tray icon from the outside through TrayHost and compares what comes over
// the bus with the state of Systray. Qt Test runs the private slots in the order of their
// declaration, and the tests build on one another: the first ones need a program without accounts,
// theFirstAccountRebuildsTheMenu() then sets _account, and the later ones use it. Tests that open
// the tray window or add folders put things back at their end, because the next test starts from a
// closed window and an empty folder list.
class TestSystray : public QObject
{
    Q_OBJECT

public:
    // An empty reason means that the virtual display is running; any other text makes
    // initTestCase() skip the whole test.
    explicit TestSystray(QString noDisplayReason)
        : _noDisplayReason(std::move(noDisplayReason))
    {
    }

private:
    QString _noDisplayReason;
    std::unique_ptr<Fixtures::FakeDesktop> _desktop;
    TrayHost *_host = nullptr;
    QTemporaryDir _confDir;
    QTemporaryDir _localRoot;
    Emulator::ServerEmulator *_server = nullptr;
    QUrl _url;
    std::unique_ptr<FolderMan> _folderMan;
    fernHoldGui *_gui = nullptr;
    AccountState *_account = nullptr;
    // Counts up with each folder, so the names f1, f2 and so on are not used twice in one run.
    int _serial = 0;

    Systray *tray() { return Systray::instance(); }

    // The unique bus name of the program's shared session connection. The notification tests use
    // it to pick out the messages sent from this process.
    static QString me() { return QDBusConnection::sessionBus().baseService(); }

    // The tray item this process registered with the fake desktop.
    QString ownItem() const
    {
        // Qt registers the item on a bus connection of its own.
        QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
        // The tray item has a different bus name from me(), so it is recognised by the process id
        // behind it. Items of other processes are passed over, and the result is empty until the
        // program has registered, which lets initTestCase() poll this method.
        for (const QString &item : _desktop->registeredItems()) {
            if (bus->servicePid(item).value() == uint(QCoreApplication::applicationPid())) {
                return item;
            }
        }
        return {};
    }

    AccountState *addAccount()
    {
        AccountPtr account = AccountFixture::makeAccount(*_server, _url, QStringLiteral("alice"), QStringLiteral("secret"));
        return AccountManager::instance()->addAccount(account);
    }

    Folder *addFolder(AccountState *state)
    {
        const QString name = QStringLiteral("f%1").arg(++_serial);
        // The local directory is created first, so the folder definition refers to one that
        // exists. The same name serves as alias, as local directory and as path on the server.
        QDir(_localRoot.path()).mkpath(name);
        FolderDefinition definition;
        definition.alias = name;
        definition.localPath = FolderDefinition::prepareLocalPath(_localRoot.filePath(name));
        definition.targetPath = FolderDefinition::prepareTargetPath(name);
        return _folderMan->addFolder(state, definition);
    }

    // The tests that add folders end with this call. cleanupTestCase() repeats it for folders left
    // behind by a test that stopped early at a failed check.
    void removeAllFolders()
    {
        for (Folder *folder : _folderMan->map()) {
            _folderMan->removeFolder(folder);
        }
    }

    // The menu as a desktop that shows the program's own menu (an XEmbed
    // tray) pops it up, for a person to look at.
    void saveMenuScreenshot(const QString &name)
    {
        const QString folder = qEnvironmentVariable("TESSARINE_TEST_SCREENSHOTS");
        QPointer<QMenu> menu = tray()->contextMenu();
        // Pictures are optional: without the environment variable, on a platform other than X or
        // without a menu, the method returns quietly and the test goes on.
        if (folder.isEmpty() || QGuiApplication::platformName() != QLatin1String("xcb") || !menu) {
            return;
        }
        menu->popup(QPoint(200, 100));
        // A failed QVERIFY returns from this helper alone. The calling test is marked as failed
        // but carries on with its next line.
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        QDir().mkpath(folder);
        menu->grab().save(QDir(folder).filePath(name + QStringLiteral(".png")));
        menu->hide();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A skip in initTestCase() skips all test functions, but cleanupTestCase() still runs.
        if (!_noDisplayReason.isEmpty()) {
            QSKIP(qPrintable(QStringLiteral("No virtual display: %1").arg(_noDisplayReason)));
        }
        if (!QDBusConnection::sessionBus().isConnected()) {
            QSKIP("No D-Bus session bus: run the test inside dbus-run-session");
        }
        QVERIFY(_confDir.isValid());
        QVERIFY(_localRoot.isValid());
        // The configuration directory is redirected before the hub and the folder manager exist,
        // so that they work with the temporary directory instead of the user's own settings.
        QVERIFY(ConfigFile::setConfDir(_confDir.path()));
        _server = ServerFixture::startAliceServer(this, &_url);
        QVERIFY(_server);

        // The desktop is there before the program looks for a tray.
        _desktop = std::make_unique<Fixtures::FakeDesktop>();
        QVERIFY2(_desktop->error().isEmpty(), qPrintable(_desktop->error()));

        _folderMan = std::make_unique<FolderMan>();
        _gui = new fernHoldGui(this);
        _gui->createTrayWindow();

        // The registration travels over the bus and needs the event loop, so the item is polled
        // for instead of being expected at once.
        QTRY_VERIFY_WITH_TIMEOUT(!ownItem().isEmpty(), 30000);
        QVERIFY(QSystemTrayIcon::isSystemTrayAvailable());
        // The host can only be set up now, since setItem() needs the bus name of the registered
        // item.
        _host = new TrayHost;
        _host->setItem(ownItem());
        QVERIFY(!_host->menuPath().isEmpty());
    }

    void cleanupTestCase()
    {
        // The set-up may have stopped at any of its checks, so both _host and _folderMan can still
        // be null here. Deleting a null pointer does nothing; the folder manager needs the test
        // below. Folders go before the accounts they were added for.
        delete _host;
        _host = nullptr;
        if (_folderMan) {
            removeAllFolders();
        }
        AccountManager::instance()->shutdown();
    }

    void theItemNamesTheProgram()
    {
        QCOMPARE(_host->itemProperty(QStringLiteral("Id")).toString(), QCoreApplication::applicationName());
        QCOMPARE(_host->itemProperty(QStringLiteral("Status")).toString(), QStringLiteral("Active"));
        QCOMPARE(tray()->windowTitle(), Theme::instance()->appNameGUI());
        // With a tray the window may sit next to the icon.
        QCOMPARE(tray()->useNormalWindow(), ConfigFile().showMainDialogAsNormalWindow());
    }

    // Qt Test takes only slots that return void as tests, so this helper may stand among them
    // without being run. It returns null while no wizard is visible, which makes it fit for
    // polling.
    static FernholdWizard *openSetupWizard()
    {
        const auto windows = QApplication::topLevelWidgets();
        for (QWidget *window : windows) {
            if (auto *wizard = qobject_cast<FernholdWizard *>(window); wizard && wizard->isVisible()) {
                return wizard;
            }
        }
        return nullptr;
    }

    void withoutAccountTheMenuOffersToAddOne()
    {
        // Holds only as long as this test runs before theFirstAccountRebuildsTheMenu().
        QVERIFY(AccountManager::instance()->accounts().isEmpty());
        const QList<MenuEntry> menu = _host->openMenu();
        // Nothing to pause or resume without a folder.
        QCOMPARE(shownLabels(menu),
            QStringList({QStringLiteral("Add account"), QStringLiteral("Settings"), QStringLiteral("Help"),
                QStringLiteral("Exit %1").arg(Theme::instance()->appNameGUI())}));
        saveMenuScreenshot(QStringLiteral("tray-menu-without-account"));

        // The spy has to exist before the click, or it would miss the signal.
        QSignalSpy wizard(tray(), &Systray::openAccountWizard);
        _host->click(entryLabelled(menu, QStringLiteral("Add account"))->id);
        QTRY_COMPARE_WITH_TIMEOUT(wizard.size(), 1, 30000);
        // The hub starts the set-up wizard; cancelled, it leaves the later
        // clicks on the icon to the tray.
        FernholdWizard *setupWindow = nullptr;
        // The assignment inside the condition keeps the window that ended the wait. Its own pair
        // of parentheses shows that an assignment is meant, not a comparison.
        QTRY_VERIFY_WITH_TIMEOUT((setupWindow = openSetupWizard()), 30000);
        setupWindow->reject();
        QTRY_VERIFY_WITH_TIMEOUT(!FernholdSetupWizard::raiseWizardIfRunning(), 30000);
    }

    void menuEntriesReachTheHub_data()
    {
        // Each row gives the entry to click, the tray signal it must send in the text form of
        // SIGNAL(), and the link it must open. An empty link means that nothing may be opened.
        QTest::addColumn<QString>("label");
        QTest::addColumn<QByteArray>("signal");
        QTest::addColumn<QString>("opened");

        QTest::newRow("Settings asks the hub for the settings dialog")
            << QStringLiteral("Settings") << QByteArray(SIGNAL(openSettings())) << QString();
        QTest::newRow("Help opens the help pages")
            << QStringLiteral("Help") << QByteArray(SIGNAL(openHelp())) << Theme::instance()->helpUrl();
        QTest::newRow("Exit asks to shut down") << QStringLiteral("Exit %1").arg(Theme::instance()->appNameGUI())
                                                << QByteArray(SIGNAL(shutdown())) << QString();
    }

    void menuEntriesReachTheHub()
    {
        QFETCH(QString, label);
        QFETCH(QByteArray, signal);
        QFETCH(QString, opened);

        // The hub quits the application on shutdown, which would end the
        // test's own event loops: that one connection waits meanwhile.
        disconnect(tray(), &Systray::shutdown, nullptr, nullptr);
        // The guard also runs when a failed check leaves the function early, so later tests find
        // the hub connected to the shutdown signal again.
        auto reconnect = qScopeGuard([this] { connect(tray(), &Systray::shutdown, _gui, &QCoreApplication::quit); });
        UrlRecorder urls;
        // Created after the disconnect above, which removes every receiver of the shutdown signal
        // and would cut off a spy that was already listening.
        QSignalSpy spy(tray(), signal.constData());

        const MenuEntry *entry = entryLabelled(_host->openMenu(), label);
        QVERIFY(entry);
        _host->click(entry->id);
        QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 1, 30000);
        // Only the Settings row leaves a window behind. It is waited for and closed, so that it
        // does not stay open over the following tests.
        if (signal == QByteArray(SIGNAL(openSettings()))) {
            QTRY_VERIFY_WITH_TIMEOUT(_gui->settingsDialog() && _gui->settingsDialog()->isVisible(), 30000);
            _gui->settingsDialog()->close();
        }
        if (!opened.isEmpty()) {
            QCOMPARE(urls.opened, QList<QUrl>{QUrl::fromUserInput(opened)});
        } else {
            QVERIFY(urls.opened.isEmpty());
        }
    }

    void activatingTheIconWithoutAccountStartsTheSetup()
    {
        Fixtures::LogCapture log;
        QSignalSpy activated(tray(), &QSystemTrayIcon::activated);
        _host->activate();
        QTRY_COMPARE_WITH_TIMEOUT(activated.size(), 1, 30000);
        // The first argument of the first emission is the reason. Activate on the bus has to
        // arrive as Trigger, the reason Qt gives for a plain click.
        QCOMPARE(activated.first().first().value<QSystemTrayIcon::ActivationReason>(), QSystemTrayIcon::Trigger);
        QVERIFY(!log.matching(QStringLiteral("No configured folders yet, starting setup wizard")).isEmpty());
        QVERIFY(!tray()->isOpen());
        // While the wizard runs, a click on the icon only raises it: it is
        // cancelled so that the next clicks reach the tray window again.
        FernholdWizard *setupWindow = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((setupWindow = openSetupWizard()), 30000);
        setupWindow->reject();
        QTRY_VERIFY_WITH_TIMEOUT(!FernholdSetupWizard::raiseWizardIfRunning(), 30000);
    }

    void theFirstAccountRebuildsTheMenu()
    {
        // Kept for the tests that follow. They check it first, so that running one of them alone
        // fails with a clear message instead of using a null account.
        _account = addAccount();
        const QList<MenuEntry> menu = _host->openMenu();
        QVERIFY(!menu.isEmpty());
        QCOMPARE(menu.first().label(), QStringLiteral("Open Tessarine Desktop"));
        QVERIFY(!entryLabelled(menu, QStringLiteral("Add account")));

        // The first account opens the tray window by itself; with a tray it
        // is a frameless one. An Activate on the item closes it, the next
        // opens it again.
        QTRY_VERIFY_WITH_TIMEOUT(tray()->isOpen(), 30000);
        QVERIFY(tray()->trayWindow());
        QVERIFY(tray()->trayWindow()->isVisible());
        QVERIFY(tray()->trayWindow()->flags().testFlag(Qt::FramelessWindowHint));
        _host->activate();
        QTRY_VERIFY_WITH_TIMEOUT(!tray()->isOpen(), 30000);
        QVERIFY(!tray()->trayWindow()->isVisible());
        _host->activate();
        QTRY_VERIFY_WITH_TIMEOUT(tray()->isOpen(), 30000);
        QVERIFY(tray()->trayWindow()->isVisible());
        Fixtures::saveScreenshot(tray()->trayWindow(), QStringLiteral("tray-window-empty-list"));
        // Leaves the window closed for the next test.
        tray()->hideWindow();
    }

    void anActivateSoonAfterClosingOpensTheWindowAgain_data()
    {
        QTest::addColumn<int>("pauseMs");
        // The X platform reports a window's loss of focus a little late
        // unless a gain of focus comes first: the pauses fall before,
        // around and after that.
        for (int pause : {0, 390, 410, 600}) {
            QTest::addRow("after %d ms", pause) << pause;
        }
    }

    void anActivateSoonAfterClosingOpensTheWindowAgain()
    {
        QFETCH(int, pauseMs);
        QVERIFY(_account);
        // Activate toggles the window, so it has to be closed here for the first activation to
        // open it.
        tray()->hideWindow();
        _host->activate();
        QTRY_VERIFY_WITH_TIMEOUT(tray()->isOpen(), 30000);
        // The window must really hold the focus before it is closed; without it, closing would
        // bring no loss of focus and the case under test would not arise.
        QVERIFY(QTest::qWaitForWindowActive(tray()->trayWindow()));
        _host->activate();
        QTRY_VERIFY_WITH_TIMEOUT(!tray()->isOpen(), 30000);
        QTest::qWait(pauseMs);
        _host->activate();
        QTRY_VERIFY_WITH_TIMEOUT(tray()->isOpen(), 30000);
        // It stays open: no late word of the earlier closing hides it.
        QTest::qWait(600);
        QVERIFY(tray()->isOpen());
        QVERIFY(tray()->trayWindow()->isVisible());
        tray()->hideWindow();
    }

    void theWindowOpensAtTheCursor()
    {
        QVERIFY(_account);
        tray()->hideWindow();
        const QPoint cursor(500, 400);
        QCursor::setPos(cursor);
        // Moving the pointer goes through the X server, so the test waits until the new position
        // is reported before it opens the window there.
        QTRY_COMPARE_WITH_TIMEOUT(QCursor::pos(), cursor, 30000);
        QSignalSpy opened(tray(), &Systray::isOpenChanged);
        tray()->showWindow();
        // Checked without waiting: the signal has to be sent before showWindow() returns.
        QVERIFY(!opened.isEmpty());
        QQuickWindow *window = tray()->trayWindow();
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // A StatusNotifierItem host tells no icon geometry: the window is
        // centred on the cursor, 4 px above the bottom of the screen, which
        // has no panel here.
        const QRect screen = window->screen()->availableGeometry();
        // With a window 400 px wide and the cursor at x = 500, the left edge has to be at 500 -
        // 200 = 300.
        QCOMPARE(window->x(), cursor.x() - window->width() / 2);
        // QRect::bottom() is top + height - 1. On a screen 800 px high that starts at 0 it is 799,
        // so the window's y plus its height has to be 795.
        QCOMPARE(window->y() + window->height(), screen.bottom() - 4);
        tray()->hideWindow();
    }

    void onGnomeACallWindowOpensInTheTopRightCorner()
    {
        QVERIFY(_account);
        const QByteArray desktopBefore = qgetenv("XDG_CURRENT_DESKTOP");
        // Puts the variable back on every way out, including a failed check, so that the later
        // tests do not run as if on GNOME.
        auto restore = qScopeGuard([&] { qputenv("XDG_CURRENT_DESKTOP", desktopBefore); });
        // The variable is a list separated by colons, and GNOME is its second entry here. It has
        // to be set before the dialog is created, because the position depends on it.
        qputenv("XDG_CURRENT_DESKTOP", "ubuntu:GNOME");

        Activity call;
        call.type = Activity::NotificationType;
        call.id = 770001;
        call.objectType = QStringLiteral("call");
        call.subject = QStringLiteral("Bob would like to talk with you");
        call.parloNotificationData.conversationToken = QStringLiteral("gnomecall");
        ActivityLink answer;
        answer.label = QStringLiteral("Answer call");
        answer.link = _url.toString() + QStringLiteral("/index.php/call/gnomecall");
        answer.verb = "WEB";
        answer.primary = true;
        call.links = {answer};
        tray()->createCallDialog(call, AccountStatePtr(_account));

        QQuickWindow *window = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(([&] {
            for (QWindow *candidate : QGuiApplication::topLevelWindows()) {
                // The dialog is found by its object name among all top-level windows. Until it is
                // visible the pointer stays null and the wait goes on.
                if (candidate->objectName() == QLatin1String("callNotificationDialog") && candidate->isVisible()) {
                    window = qobject_cast<QQuickWindow *>(candidate);
                }
            }
            return window != nullptr;
        })(), 30000);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        const QRect screen = window->screen()->availableGeometry();
        // QRect::right() is left + width - 1. On a screen 1280 px wide that starts at 0 it is
        // 1279, so a window 300 px wide has to stand at x = 979, with its top at the top of the
        // available area.
        QCOMPARE(window->position(), QPoint(screen.right() - window->width(), screen.top()));
        Fixtures::saveScreenshot(window, QStringLiteral("call-window-gnome"));
        // The QPointer turns null when the window is deleted. That may happen only after
        // destroyDialog() has returned, hence the wait below.
        QPointer<QQuickWindow> guard(window);
        tray()->destroyDialog(window);
        QTRY_VERIFY_WITH_TIMEOUT(!guard, 30000);
    }

    void pauseAndResumeFollowTheFolders()
    {
        QVERIFY(_account);
        Folder *first = addFolder(_account);
        Folder *second = addFolder(_account);
        QVERIFY(first && second);
        QTRY_VERIFY_WITH_TIMEOUT(tray()->anySyncFolders(), 30000);
        QCOMPARE(tray()->syncIsPaused(), false);

        QList<MenuEntry> menu = _host->openMenu();
        // With no folder paused, "Resume sync for all" is missing from the shown entries; it may
        // still be in the menu as a hidden one.
        QCOMPARE(shownLabels(menu),
            QStringList({QStringLiteral("Open Tessarine Desktop"), QStringLiteral("Pause sync for all"), QStringLiteral("Settings"),
                QStringLiteral("Help"), QStringLiteral("Exit %1").arg(Theme::instance()->appNameGUI())}));
        saveMenuScreenshot(QStringLiteral("tray-menu-two-folders"));

        // Pausing from the menu pauses every folder, and the tray says so.
        QSignalSpy pausedChanges(tray(), &Systray::syncIsPausedChanged);
        _host->click(entryLabelled(menu, QStringLiteral("Pause sync for all"))->id);
        QTRY_VERIFY_WITH_TIMEOUT(first->syncPaused() && second->syncPaused(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(tray()->syncIsPaused(), true, 30000);
        QVERIFY(!pausedChanges.isEmpty());

        // The entries are copies taken from the bus and do not change with the program, so the
        // menu is read anew after each change of state.
        menu = _host->openMenu();
        QVERIFY(!entryLabelled(menu, QStringLiteral("Pause sync for all"))->shown());
        QVERIFY(entryLabelled(menu, QStringLiteral("Resume sync for all"))->shown());
        QVERIFY(entryLabelled(menu, QStringLiteral("Resume sync for all"))->enabled());

        // One folder running again: both entries.
        second->setSyncPaused(false);
        // The first folder is still paused here: the tray counts as paused only when all folders
        // are.
        QCOMPARE(tray()->syncIsPaused(), false);
        menu = _host->openMenu();
        QVERIFY(entryLabelled(menu, QStringLiteral("Pause sync for all"))->shown());
        QVERIFY(entryLabelled(menu, QStringLiteral("Resume sync for all"))->shown());

        _host->click(entryLabelled(menu, QStringLiteral("Resume sync for all"))->id);
        QTRY_VERIFY_WITH_TIMEOUT(!first->syncPaused() && !second->syncPaused(), 30000);
        QCOMPARE(tray()->syncIsPaused(), false);

        // A single folder is named without "for all".
        _folderMan->removeFolder(second);
        // One folder is left, so the labels lose their "for all", and entries have to be looked up
        // under the shorter names.
        menu = _host->openMenu();
        QVERIFY(entryLabelled(menu, QStringLiteral("Pause sync"))->shown());
        QVERIFY(!entryLabelled(menu, QStringLiteral("Resume sync"))->shown());
        removeAllFolders();
        QTRY_VERIFY_WITH_TIMEOUT(!tray()->anySyncFolders(), 30000);
    }

    void writingThePauseStatePausesEveryFolderAndAlwaysNotifies()
    {
        QVERIFY(_account);
        Folder *first = addFolder(_account);
        Folder *second = addFolder(_account);
        QSignalSpy pausedChanges(tray(), &Systray::syncIsPausedChanged);

        // Written through the property system by name, the way QML would do it, while the calls
        // further down use the setter directly.
        tray()->setProperty("syncIsPaused", true);
        QVERIFY(first->syncPaused() && second->syncPaused());
        QCOMPARE(tray()->syncIsPaused(), true);
        // Pausing two folders may send the signal more than once, so the test notes the count and
        // later asks only for growth, not for an exact number.
        const int afterPause = pausedChanges.size();
        QVERIFY(afterPause >= 1);

        // The same value again still tells.
        tray()->setSyncIsPaused(true);
        QVERIFY(pausedChanges.size() > afterPause);

        tray()->setSyncIsPaused(false);
        QVERIFY(!first->syncPaused() && !second->syncPaused());
        QCOMPARE(tray()->syncIsPaused(), false);
        removeAllFolders();
    }

    void isOpenNotifiesEveryWrite()
    {
        // The count runs through the whole test, starting from a closed window: two equal writes
        // make 2, hiding the closed window leaves 2, two calls to show make 3, hiding makes 4, and
        // the last two writes make 5 and 6.
        QSignalSpy changes(tray(), &Systray::isOpenChanged);
        tray()->setIsOpen(false);
        tray()->setIsOpen(false);
        QCOMPARE(changes.size(), 2);
        QCOMPARE(tray()->isOpen(), false);

        // Hiding a closed window tells nothing; showing an open one neither.
        tray()->hideWindow();
        QCOMPARE(changes.size(), 2);
        tray()->showWindow();
        tray()->showWindow();
        QCOMPARE(changes.size(), 3);
        QCOMPARE(tray()->isOpen(), true);
        tray()->hideWindow();
        QCOMPARE(changes.size(), 4);

        // The window tells when it is shown or closed.
        tray()->setProperty("isOpen", true);
        QCOMPARE(tray()->isOpen(), true);
        tray()->setIsOpen(false);
        QCOMPARE(changes.size(), 6);
    }

    // Without an account the icon waits for the tray window, which follows
    // the set-up wizard; a message sent before then brings the icon up first.
    void aMessageBeforeTheTrayWindowStillReachesTheUser()
    {
        fernHoldGui wizardFirst(nullptr, fernHoldGui::TrayIcon::WithTrayWindow);
        // The service keeps the messages of earlier tests, so the test counts from the present
        // number and expects exactly one more.
        const qsizetype before = _desktop->notificationsFrom(me()).size();
        wizardFirst.slotShowTrayMessage(QStringLiteral("Sync finished"), QStringLiteral("3 files"));
        QTRY_COMPARE_WITH_TIMEOUT(_desktop->notificationsFrom(me()).size(), before + 1, 30000);
        QCOMPARE(_desktop->notificationsFrom(me()).last().summary, QStringLiteral("Sync finished"));
    }

    void messagesReachTheNotificationService_data()
    {
        // The route picks the call in the switch of the test: 0 is a plain tray message, 1 an
        // update message, 2 a chat message and 3 the logger. The message is the text handed in,
        // the body the text the service must receive.
        QTest::addColumn<int>("route");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("body");

        // The characters that mean something in markup are replaced: & becomes &amp;, < becomes
        // &lt; and > becomes &gt;. The title is expected unchanged.
        QTest::newRow("a tray message, its body escaped for a service that reads markup")
            << 0 << QStringLiteral("Sync finished") << QStringLiteral("R&D <2024>.txt") << QStringLiteral("R&amp;D &lt;2024&gt;.txt");
        QTest::newRow("an update message") << 1 << QStringLiteral("New version") << QStringLiteral("Version 34 is out")
                                           << QStringLiteral("Version 34 is out");
        QTest::newRow("a chat message") << 2 << QStringLiteral("Bob") << QStringLiteral("Lunch?") << QStringLiteral("Lunch?");
        QTest::newRow("a message the program logs for the user goes through the hub")
            << 3 << QStringLiteral("Unsupported Server Version") << QStringLiteral("Proceed at your own risk.")
            << QStringLiteral("Proceed at your own risk.");
    }

    void messagesReachTheNotificationService()
    {
        QFETCH(int, route);
        QFETCH(QString, title);
        QFETCH(QString, message);
        QFETCH(QString, body);

        const qsizetype before = _desktop->notificationsFrom(me()).size();
        switch (route) {
        case 0:
            tray()->showMessage(title, message);
            break;
        case 1:
            tray()->showUpdateMessage(title, message, QUrl(QStringLiteral("https://example.org/download")));
            break;
        case 2:
            tray()->showParloMessage(title, message, QStringLiteral("7"), QStringLiteral("token"), AccountStatePtr(_account));
            break;
        default:
            // The tray is not called directly here. The message has to find its way from the
            // logger through the hub to the same service.
            Logger::instance()->postGuiLog(title, message);
            break;
        }
        QTRY_COMPARE_WITH_TIMEOUT(_desktop->notificationsFrom(me()).size(), before + 1, 30000);
        const Fixtures::RecordedNotification seen = _desktop->notificationsFrom(me()).last();
        QCOMPARE(seen.appName, Theme::instance()->appNameGUI());
        QCOMPARE(seen.summary, title);
        QCOMPARE(seen.body, body);
        // The time is in milliseconds, so each kind of message asks to be shown for 10 seconds.
        QCOMPARE(seen.expireTimeout, 10000);
        // The same name that main() sets as the desktop file name; the two have to be changed
        // together.
        QCOMPARE(seen.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("com.stratovel.desktopclient.tessarine"));
        QVERIFY(!seen.appIcon.isEmpty());
    }
};

int main(int argc, char *argv[])
{
    // The offscreen platform has no tray area: the icon needs a real X
    // display, which the test brings along.
    Fixtures::VirtualDisplay display;
    // The display has to run before QApplication is constructed, because Qt picks and connects its
    // platform plugin there. It is also declared before the application, so it is destroyed after
    // it and the X server outlives its client.
    const bool haveDisplay = display.start();
    if (haveDisplay) {
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    QApplication app(argc, argv);
    QApplication::setDesktopFileName(QStringLiteral("com.stratovel.desktopclient.tessarine"));
    // Without a display the test object is still run, so that the result is a skip with the reason
    // rather than a failure.
    TestSystray test(haveDisplay ? QString() : display.reason());
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_systray.moc"
