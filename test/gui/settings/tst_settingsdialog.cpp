// The settings window as the hub opens it, with accounts on the server
// emulator over loopback HTTPS and their credentials in the real keyring; and
// the log window it toggles.

#include "settings/settingsdialog.h"

#include "app/fernholdgui.h"
#include "settings/ignorelisteditor.h"
#include "settings/legalnotice.h"
#include "settings/logbrowser.h"
#include "wizard/wizardproxysettingsdialog.h"

#include "config/configfile.h"
#include "config/logger.h"

#include "settingsfixture.h"

#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtGui/QDesktopServices>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QToolButton>

#include <sys/stat.h>

using namespace FHX;

namespace {

// Saves the window as a picture when a person wants to look at it and a real
// display shows it.
void screenshot(QWidget *window, const QString &name)
{
    const QString folder = qEnvironmentVariable("TESSARINE_TEST_SCREENSHOTS");
    if (folder.isEmpty() || QGuiApplication::platformName() == QLatin1String("offscreen")) {
        return;
    }
    // One pass of the event loop lets pending layout and paint work run, so the picture shows the
    // finished window.
    QTest::qWait(0);
    window->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

QStringList buttonTexts(SettingsDialog *dialog)
{
    QStringList texts;
    const auto *bar = dialog->findChild<QToolBar *>();
    for (QAction *action : bar->actions()) {
        // Separators and other widgets in the bar fail the cast and are left out, so the result
        // holds button texts alone, in the bar's order.
        if (auto *button = qobject_cast<QToolButton *>(bar->widgetForAction(action))) {
            texts.append(button->text());
        }
    }
    return texts;
}

// Key clicks meant for shortcuts need the window to be active. Returns false when the window
// system has not made it so within 30 seconds.
bool activate(QWidget *window)
{
    window->activateWindow();
    return QTest::qWaitForWindowActive(window, 30000);
}

} // namespace

// Catches what the program hands to the desktop to open.
class OpenedUrls : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    // QDesktopServices calls this slot by its name with the URL as argument, so name and signature
    // must match what setUrlHandler() is given.
    void open(const QUrl &url) { urls.append(url); }
};

// The cases share one server, one configuration folder and one folder manager, and run in the
// order they are declared. The first deletes the three accounts it adds, so the later ones open
// their windows without them.
class TestSettingsDialog : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _confDir;
    Emulator::ServerEmulator *_server = nullptr;
    QUrl _url;
    std::unique_ptr<FolderMan> _folderMan;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_confDir.isValid());
        // Has to come before the folder manager and the accounts exist, so that what they read and
        // write stays in the temporary folder.
        QVERIFY(ConfigFile::setConfDir(_confDir.path()));
        ServerFixture::Options options;
        options.users = {ServerFixture::User{QStringLiteral("alice"), "secret", QStringLiteral("Alice Adams")},
            ServerFixture::User{QStringLiteral("bob"), "secret", QStringLiteral("Bob Brown")},
            ServerFixture::User{QStringLiteral("carol"), "secret", QStringLiteral("Carol Clark")}};
        _server = ServerFixture::startServer(options, this, &_url);
        QVERIFY(_server);
        // The emulator speaks HTTPS with its own certificate; the accounts added later could not
        // connect unless it is trusted first.
        ConnectionFixture::trustEverywhere(_server->certificate());
        _folderMan = std::make_unique<FolderMan>();
        _folderMan->setTiming(SettingsFixture::quietTiming());
    }

    void cleanupTestCase()
    {
        // Accounts go first: they were set up with a pointer to the folder manager, which is
        // destroyed on the next line.
        AccountManager::instance()->shutdown();
        _folderMan.reset();
    }

    void windowFollowsTheAccounts()
    {
        AccountState *alice = SettingsFixture::addAccount(_server, _url, QStringLiteral("alice"), _folderMan.get());
        AccountState *bob = SettingsFixture::addAccount(_server, _url, QStringLiteral("bob"), _folderMan.get());
        // Both accounts are online before the hub is created, so the window finds them at opening;
        // carol later covers the other path, an account arriving while it is open.
        QVERIFY(SettingsFixture::waitConnected(alice));
        QVERIFY(SettingsFixture::waitConnected(bob));

        fernHoldGui gui;
        gui.slotShowSettings();
        // A QPointer turns null when the dialog is deleted, which lets the end of this case tell a
        // hidden window from a destroyed one.
        QPointer<SettingsDialog> dialog = gui.settingsDialog();
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Tessarine Settings"));

        // The general page comes first once the window has settled.
        QTRY_COMPARE_WITH_TIMEOUT(dialog->currentPage()->objectName(), QStringLiteral("FHX__GeneralSettings"), 30000);
        // The emulator's port is known only at run time, so the expected second line of each
        // account button is built from the URL.
        const QString host = QStringLiteral("127.0.0.1:%1").arg(_url.port());
        QTRY_COMPARE_WITH_TIMEOUT(buttonTexts(dialog),
            (QStringList{QStringLiteral("General"), QStringLiteral("Alice Adams\n") + host, QStringLiteral("Bob Brown\n") + host}), 60000);

        // The avatars arrive and show round: a corner of the icon is clear,
        // its middle is not.
        auto *bar = dialog->findChild<QToolBar *>();
        const auto roundAvatarShown = [&] {
            const QList<QAction *> actions = bar->actions();
            int round = 0;
            for (QAction *action : actions) {
                const QImage image = action->icon().pixmap(64, 64).toImage();
                // In a 64 by 64 picture the circle's radius is 32. Pixel (1, 1) is about 44 from
                // the centre, so it must be transparent, while (32, 32) must be opaque. The
                // General button is skipped by its text.
                if (action->text() != QLatin1String("General") && !image.isNull() && qAlpha(image.pixel(1, 1)) == 0
                    && qAlpha(image.pixel(32, 32)) == 255 && action->property("iconPath").isValid()) {
                    ++round;
                }
            }
            return round;
        };
        // Two, for alice and bob; polled because the pictures come from the server.
        QTRY_COMPARE_WITH_TIMEOUT(roundAvatarShown(), 2, 60000);
        screenshot(dialog, QStringLiteral("settings-general"));

        // An account added while the window is open gets its page at once.
        AccountState *carol = SettingsFixture::addAccount(_server, _url, QStringLiteral("carol"), _folderMan.get());
        QTRY_COMPARE_WITH_TIMEOUT(dialog->currentPage()->objectName(), QStringLiteral("accountSettings_") + AccountFixture::displayName(carol->account()), 30000);
        screenshot(dialog, QStringLiteral("settings-account"));

        // Removing the shown account goes back to the general page; the last
        // removal hides the window.
        AccountManager::instance()->deleteAccount(carol);
        // Compared without waiting: the page has to change before deleteAccount() returns. The
        // buttons below may follow later and are polled down to three: General, Alice and Bob.
        QCOMPARE(dialog->currentPage()->objectName(), QStringLiteral("FHX__GeneralSettings"));
        QTRY_COMPARE_WITH_TIMEOUT(buttonTexts(dialog).size(), 3, 30000);
        AccountManager::instance()->deleteAccount(alice);
        QVERIFY(dialog->isVisible());
        AccountManager::instance()->deleteAccount(bob);
        // The pointer is tested as well, since the window must be hidden here and not deleted.
        QVERIFY(dialog && !dialog->isVisible());
    }

    void shortcutsCloseAndToggleTheLogWindow()
    {
        fernHoldGui gui;
        gui.slotShowSettings();
        QPointer<SettingsDialog> dialog = gui.settingsDialog();
        QVERIFY(activate(dialog));

        // Each shortcut is pressed twice, once to show the log window and once to hide it, so the
        // second shortcut starts from the same state as the first.
        for (const QKeyCombination key : {QKeyCombination(Qt::Key_F12), QKeyCombination(Qt::CTRL | Qt::Key_L)}) {
            QTest::keyClick(dialog, key.key(), key.keyboardModifiers());
            QVERIFY(gui.logBrowser() && gui.logBrowser()->isVisible());
            // The log window may have taken the focus when it appeared; the second key press has
            // to reach the settings window again.
            QVERIFY(activate(dialog));
            QTest::keyClick(dialog, key.key(), key.keyboardModifiers());
            QVERIFY(!gui.logBrowser()->isVisible());
        }

        QVERIFY(activate(dialog));
        // Resized before closing, because closing is what stores the geometry read back below.
        dialog->resize(1011, 611);
        QTest::keyClick(dialog, Qt::Key_W, Qt::ControlModifier);
        // Closing by shortcut deletes the dialog, unlike the removal of the last account, and it
        // may take a turn of the event loop.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog, 30000);
        QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
        QVERIFY(!settings.value(QStringLiteral("Settings/geometry")).toByteArray().isEmpty());

        // The next window starts as the last one was left.
        gui.slotShowSettings();
        QCOMPARE(gui.settingsDialog()->size(), QSize(1011, 611));
        gui.settingsDialog()->close();
        gui.slotShutdown();
    }

    void smallWindowsShowTheirTexts()
    {
        LegalNotice notice;
        notice.show();
        QVERIFY(notice.findChild<QLabel *>(QStringLiteral("notice"))->text().contains(QStringLiteral("Tessarine")));
        screenshot(&notice, QStringLiteral("legal-notice"));

        IgnoreListEditor editor;
        editor.show();
        screenshot(&editor, QStringLiteral("ignore-list-editor"));

        WizardProxySettingsDialog proxy{QUrl(QStringLiteral("http://localhost:8080")), WizardProxySettingsDialog::WizardProxySettings()};
        proxy.show();
        proxy.findChild<QRadioButton *>(QStringLiteral("manualProxyRadioButton"))->setChecked(true);
        // isHidden() asks about the label itself and not its parents. The localhost URL together
        // with the manual proxy choice is what brings this label up.
        QVERIFY(!proxy.findChild<QLabel *>(QStringLiteral("labelLocalhost"))->isHidden());
        screenshot(&proxy, QStringLiteral("wizard-proxy"));
    }

    void logWindowStartsLogsInTheLoggersFolder()
    {
        Logger *logger = Logger::instance();
        const QString folder = logger->temporaryFolderLogDirPath();
        QVERIFY(!folder.isEmpty());
        // Files left from an earlier run would satisfy the check for a new log file below.
        QDir(folder).removeRecursively();

        LogBrowser browser;
        browser.show();
        screenshot(&browser, QStringLiteral("log-window"));
        auto *enable = browser.findChild<QCheckBox *>(QStringLiteral("enableLoggingButton"));
        // If the box were already checked, setChecked(true) would emit no signal and nothing would
        // start.
        QVERIFY(!enable->isChecked());
        enable->setChecked(true);
        QVERIFY(ConfigFile().automaticLogDir());
        QCOMPARE(logger->logDir(), folder);
        qInfo() << "a line for the log file";
        QTRY_VERIFY_WITH_TIMEOUT(!QDir(folder).entryList(QDir::Files).isEmpty(), 30000);
        // Unchecking has to undo both halves, the stored setting and the running logger's folder,
        // which also ends logging there before the folder is removed again.
        enable->setChecked(false);
        QVERIFY(!ConfigFile().automaticLogDir());
        QVERIFY(logger->logDir().isEmpty());

        // "Open folder" makes the folder, private, before the file manager opens it.
        QDir(folder).removeRecursively();
        OpenedUrls opened;
        // Takes over "file" URLs, so the click is recorded here and no real file manager starts.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
        browser.findChild<QPushButton *>(QStringLiteral("openFolderButton"))->click();
        // The handler refers to a local object and must be gone before that object is.
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        // Comparing the whole list also fails if the folder is opened twice.
        QCOMPARE(opened.urls, QList<QUrl>{QUrl::fromLocalFile(folder)});
        struct stat info;
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &info), 0);
        // The mask drops the file type bits: a directory's mode 040700 becomes 0700, access for
        // the owner alone. The folder was removed above, so these are the permissions the button
        // gave it.
        QCOMPARE(info.st_mode & 0777, mode_t(0700));
    }
};

// Supplies main() with a QApplication, which the widgets need. The moc output is included after it
// because the Q_OBJECT classes are defined in this source and not in a header.
QTEST_MAIN(TestSettingsDialog)
#include "tst_settingsdialog.moc"
