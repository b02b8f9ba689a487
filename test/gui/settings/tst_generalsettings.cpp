// The general settings page on a real settings file in a temporary folder and
// real XDG autostart entries in temporary configuration folders.

#include "settings/generalsettings.h"

#include "accounts/accountmanager.h"
#include "settings/ignorelisteditor.h"

#include "config/configfile.h"
#include "config/theme.h"

#include "accountfixture.h"
#include "tempfiles.h"

#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>

using namespace FHX;

namespace {

using Fixtures::readFile;

// Searches the whole widget tree below the page by object name and type. It returns null when no
// descendant has both, and many callers dereference the result at once, so a name changed in the
// form has to change in these tests too.
template<typename W>
W *child(QWidget *page, const QString &name)
{
    return page->findChild<W *>(name);
}

// Reads a key straight from the INI file, past ConfigFile's getters and whatever defaults or
// limits they apply. A missing key gives an invalid QVariant whose toBool() is false, so comparing
// with false does not tell a stored false from an absent key; isValid() does.
QVariant stored(const QString &key)
{
    return QSettings(ConfigFile().configFile(), QSettings::IniFormat).value(key);
}

} // namespace

// Qt Test runs initTestCase() once and cleanup() after every test function and every data row, so
// each row starts without a settings file, autostart entries or accounts. Tests that reload build
// a second page in the same function, because nothing survives into the next one.
class TestGeneralSettings : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _confDir;
    // Holds two configuration roots: "home" stands for the user's own and "system" for the
    // machine-wide one. Both are created on demand by whatever writes into them.
    QTemporaryDir _xdg;

    // The path must match the XDG_CONFIG_HOME set in initTestCase(): desktop sessions look for a
    // user's entries in its autostart subfolder.
    QString autostartEntry() const
    {
        return _xdg.filePath(QStringLiteral("home/autostart/")) + Theme::instance()->appName() + QStringLiteral(".desktop");
    }
    // The machine-wide counterpart, below the only folder listed in XDG_CONFIG_DIRS.
    QString systemAutostartEntry() const
    {
        return _xdg.filePath(QStringLiteral("system/autostart/")) + Theme::instance()->appName() + QStringLiteral(".desktop");
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_confDir.isValid());
        QVERIFY(_xdg.isValid());
        // Has to come before any page or ConfigFile use: cleanup() deletes whatever file
        // ConfigFile names, which would otherwise not be one in the temporary folder.
        QVERIFY(ConfigFile::setConfDir(_confDir.path()));
        // Both variables are set for the whole process before the first page exists, so autostart
        // entries are looked up and written below _xdg instead of in the configuration of whoever
        // runs the test.
        qputenv("XDG_CONFIG_HOME", _xdg.filePath(QStringLiteral("home")).toUtf8());
        qputenv("XDG_CONFIG_DIRS", _xdg.filePath(QStringLiteral("system")).toUtf8());
    }

    void cleanup()
    {
        QFile::remove(ConfigFile().configFile());
        // removeRecursively() takes the folder itself away as well, so it is made again for the
        // next row. This also clears the plain file which the "blocked" autostart row puts where a
        // folder belongs.
        QDir(_xdg.path()).removeRecursively();
        QDir().mkpath(_xdg.path());
        // The account manager is a singleton and outlives the test function. Accounts left in it
        // would reach later pages and spoil the "no account" row of the poll interval test.
        AccountManager::instance()->shutdown();
    }

    void formStartsAsDrawn()
    {
        GeneralSettings page;
        QCOMPARE(page.objectName(), QStringLiteral("FHX__GeneralSettings"));
        QCOMPARE(child<QSpinBox>(&page, QStringLiteral("remotePollIntervalSpinBox"))->minimum(), 5);
        QCOMPARE(child<QSpinBox>(&page, QStringLiteral("newFolderLimitSpinBox"))->maximum(), 999999);
        // The page is never shown here, so isVisible() would be false for every widget. isHidden()
        // tells whether the widget itself was hidden.
        QVERIFY(child<QWidget>(&page, QStringLiteral("updatesContainer"))->isHidden());
        QVERIFY(!child<QCheckBox>(&page, QStringLiteral("showInExplorerNavigationPaneCheckBox"))->isHidden());
        QCOMPARE(page.sizeHint().width(), 720);
    }

    // Texts that name places of this desktop and of the server, not of
    // another system or a name that means nothing to the user.
    void textsNameWhatTheUserSees_data()
    {
        // Qt Test stores a const char * given to a row as a QString, which is why plain literals
        // fit these columns.
        QTest::addColumn<QString>("widget");
        QTest::addColumn<QString>("text");
        QTest::newRow("sync folders go to the file manager's sidebar")
            << "showInExplorerNavigationPaneCheckBox" << "Show sync folders in the file manager's &sidebar";
        QTest::newRow("the poll interval applies without push notifications")
            << "labelInterval" << "seconds (if <a href=\"https://stratovel.org/apps/dizovu_ruru\">push notifications</a> are unavailable)";
    }

    void textsNameWhatTheUserSees()
    {
        QFETCH(QString, widget);
        QFETCH(QString, text);
        GeneralSettings page;
        auto *found = child<QWidget>(&page, widget);
        QVERIFY(found);
        // Reads the text through the property system, so one check serves the check box and the
        // label although they share no text() in a common base class.
        QCOMPARE(found->property("text").toString(), text);
    }

    void loadingLeavesTheFileUnchanged()
    {
        ConfigFile config;
        config.setMonoIcons(true);
        config.setOptionalServerNotifications(false);
        config.setShowChatNotifications(false);
        config.setNewBigFolderSizeLimit(true, 321);
        config.setNotifyExistingFoldersOverLimit(true);
        // 65.4 seconds cannot be shown exactly in a spin box of whole seconds. If filling the form
        // triggered a save, the file would get 65000 instead of 65400 and the byte comparison at
        // the end would fail.
        config.setRemotePollInterval(std::chrono::milliseconds(65400));
        const QByteArray before = readFile(config.configFile());
        // Without this, two unreadable or empty files would compare equal and the test would pass
        // without having checked anything.
        QVERIFY(!before.isEmpty());

        GeneralSettings page;
        QVERIFY(child<QCheckBox>(&page, QStringLiteral("monoIconsCheckBox"))->isChecked());
        // The chat box is disabled because server notifications were stored as off above.
        QVERIFY(!child<QCheckBox>(&page, QStringLiteral("chatNotificationsCheckBox"))->isEnabled());
        QCOMPARE(child<QSpinBox>(&page, QStringLiteral("newFolderLimitSpinBox"))->value(), 321);
        QCOMPARE(child<QSpinBox>(&page, QStringLiteral("remotePollIntervalSpinBox"))->value(), 65);
        QCOMPARE(readFile(config.configFile()), before);
    }

    // Pairs each check box's object name with the key it is stored under. The two often differ, as
    // with newExternalStorage and confirmExternalStorage, so a new row needs both looked up.
    void everyKeyRoundTrips_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("key");
        QTest::newRow("monochrome icons") << "monoIconsCheckBox" << "monoIcons";
        QTest::newRow("server notifications") << "serverNotificationsCheckBox" << "optionalServerNotifications";
        QTest::newRow("chat notifications") << "chatNotificationsCheckBox" << "showChatNotifications";
        QTest::newRow("call notifications") << "callNotificationsCheckBox" << "showCallNotifications";
        QTest::newRow("quota warnings") << "quotaWarningNotificationsCheckBox" << "showQuotaWarningNotifications";
        QTest::newRow("sidebar entries") << "showInExplorerNavigationPaneCheckBox" << "showInExplorerNavigationPane";
        QTest::newRow("external storages") << "newExternalStorage" << "confirmExternalStorage";
        QTest::newRow("trash") << "moveFilesToTrashCheckBox" << "moveToTrash";
        QTest::newRow("new folder limit") << "newFolderLimitCheckBox" << "useNewBigFolderSizeLimit";
    }

    void everyKeyRoundTrips()
    {
        QFETCH(QString, box);
        QFETCH(QString, key);
        // Starting with true matters: an absent key reads as false, so only after true has been
        // stored does reading false show that the box wrote something. The last true covers the
        // way back.
        for (const bool value : {true, false, true}) {
            {
                GeneralSettings page;
                auto *checkBox = child<QCheckBox>(&page, box);
                // setChecked() with the value a box already has emits no toggled signal, and
                // nothing would be saved. A box that loads ticked is therefore first unticked,
                // then ticked, so the last step is always a real change.
                if (checkBox->isChecked() == value) {
                    checkBox->setChecked(!value);
                }
                checkBox->setChecked(value);
                QCOMPARE(stored(key).toBool(), value);
            }
            // Built after the first page is gone, so the value can only have come through the
            // settings and not from a widget that is still alive.
            GeneralSettings reloaded;
            QCOMPARE(child<QCheckBox>(&reloaded, box)->isChecked(), value);
        }
    }

    void limitAndPollIntervalRoundTrip()
    {
        {
            GeneralSettings page;
            child<QSpinBox>(&page, QStringLiteral("newFolderLimitSpinBox"))->setValue(777);
            child<QSpinBox>(&page, QStringLiteral("remotePollIntervalSpinBox"))->setValue(7);
        }
        QCOMPARE(stored(QStringLiteral("newBigFolderSizeLimit")).toLongLong(), 777);
        // The interval is kept in milliseconds below the default connection's group, unlike the
        // folder limit, which is a top-level key: 7 seconds in the box become 7000 in the file.
        QCOMPARE(stored(ConfigFile().defaultConnectionGroupName() + QStringLiteral("/remotePollInterval")).toLongLong(), 7000);
        GeneralSettings reloaded;
        QCOMPARE(child<QSpinBox>(&reloaded, QStringLiteral("newFolderLimitSpinBox"))->value(), 777);
        QCOMPARE(child<QSpinBox>(&reloaded, QStringLiteral("remotePollIntervalSpinBox"))->value(), 7);
    }

    // 2500 ms is below the five seconds the spin box accepts as its minimum and shows as 30, not
    // as 5. 65400 ms is 65.4 seconds and shows as 65.
    void storedPollIntervalsShowInSeconds_data()
    {
        QTest::addColumn<qint64>("milliseconds");
        QTest::addColumn<int>("seconds");
        QTest::newRow("below five seconds reads as the default") << qint64(2500) << 30;
        QTest::newRow("a part of a second is dropped") << qint64(65400) << 65;
    }

    void storedPollIntervalsShowInSeconds()
    {
        QFETCH(qint64, milliseconds);
        QFETCH(int, seconds);
        {
            // Writes the raw value past ConfigFile and the page, since the spin box could not
            // produce 2500 ms. The block ends before the page is built because QSettings flushes
            // to the file when it is destroyed.
            QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
            settings.setValue(ConfigFile().defaultConnectionGroupName() + QStringLiteral("/remotePollInterval"), milliseconds);
        }
        GeneralSettings page;
        QCOMPARE(child<QSpinBox>(&page, QStringLiteral("remotePollIntervalSpinBox"))->value(), seconds);
    }

    // What is stored for the two dependent boxes is their tick combined with the limit's. Their
    // own ticks stay on screen while the limit is off, so that ticking the limit again brings both
    // back.
    void dependentBoxesFollowTheLimit()
    {
        GeneralSettings page;
        auto *limit = child<QCheckBox>(&page, QStringLiteral("newFolderLimitCheckBox"));
        auto *notify = child<QCheckBox>(&page, QStringLiteral("existingFolderLimitCheckBox"));
        auto *stop = child<QCheckBox>(&page, QStringLiteral("stopExistingFolderNowBigSyncCheckBox"));
        limit->setChecked(true);
        notify->setChecked(true);
        stop->setChecked(true);
        QCOMPARE(stored(QStringLiteral("stopSyncingExistingFoldersOverLimit")).toBool(), true);

        limit->setChecked(false);
        QVERIFY(!notify->isEnabled());
        QVERIFY(!stop->isEnabled());
        QVERIFY(!child<QSpinBox>(&page, QStringLiteral("newFolderLimitSpinBox"))->isEnabled());
        // The ticks are kept while the stored values below turn false: a disabled box that still
        // looks ticked must not take effect.
        QVERIFY(notify->isChecked() && stop->isChecked());
        QCOMPARE(stored(QStringLiteral("notifyExistingFoldersOverLimit")).toBool(), false);
        QCOMPARE(stored(QStringLiteral("stopSyncingExistingFoldersOverLimit")).toBool(), false);

        // Nobody touches the dependent boxes here; both keys must return to true from the limit's
        // change alone.
        limit->setChecked(true);
        QVERIFY(notify->isEnabled() && stop->isEnabled());
        QCOMPARE(stored(QStringLiteral("notifyExistingFoldersOverLimit")).toBool(), true);
        QCOMPARE(stored(QStringLiteral("stopSyncingExistingFoldersOverLimit")).toBool(), true);
    }

    void serverNotificationsEnableTheirSubBoxes()
    {
        GeneralSettings page;
        auto *server = child<QCheckBox>(&page, QStringLiteral("serverNotificationsCheckBox"));
        auto *chat = child<QCheckBox>(&page, QStringLiteral("chatNotificationsCheckBox"));
        chat->setChecked(true);
        server->setChecked(false);
        QVERIFY(!chat->isEnabled());
        QVERIFY(chat->isChecked());
        // Differs from the folder limit boxes: switching server notifications off disables the
        // chat box but leaves its stored value true.
        QCOMPARE(ConfigFile().showChatNotifications(), true);
        server->setChecked(true);
        QVERIFY(chat->isEnabled());
    }

    void pollRowHiddenWhenAnAccountAnnouncesFilePush_data()
    {
        QTest::addColumn<QList<bool>>("accountsWithPush");
        QTest::addColumn<bool>("rowShown");
        QTest::newRow("no account") << QList<bool>{} << true;
        QTest::newRow("accounts without file push") << QList<bool>{false, false} << true;
        // The account with file push comes second, so a page that looked only at the first account
        // would fail.
        QTest::newRow("one account with file push") << QList<bool>{false, true} << false;
    }

    void pollRowHiddenWhenAnAccountAnnouncesFilePush()
    {
        QFETCH(QList<bool>, accountsWithPush);
        QFETCH(bool, rowShown);
        // Counts up so that each account gets its own URL: the first uses port 9, the second port
        // 10.
        int port = 9;
        for (const bool push : accountsWithPush) {
            AccountPtr account = AccountManager::createAccount();
            // Nothing answers there: the capabilities stay as set.
            AccountFixture::setUpAccount(account, {.url = QUrl(QStringLiteral("https://127.0.0.1:%1").arg(port++)),
                .capabilities = QVariantMap{{QStringLiteral("ruzazo_devu"),
                    QVariantMap{{QStringLiteral("type"), push ? QStringList{"files", "activities"} : QStringList{"activities"}}}}}});
            AccountManager::instance()->addAccount(account);
        }
        GeneralSettings page;
        QCOMPARE(!child<QWidget>(&page, QStringLiteral("horizontalLayoutWidget_remotePollInterval"))->isHidden(), rowShown);
    }

    // Each situation prepares the folders differently, and the three flags give the box's state
    // and the stored value afterwards. In the system row storedValue is not used, because there
    // the key must be absent altogether.
    void autostart_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<bool>("boxChecked");
        QTest::addColumn<bool>("boxEnabled");
        QTest::addColumn<bool>("storedValue");
        QTest::newRow("ticking writes the user's entry") << "tick" << true << true << true;
        QTest::newRow("unticking removes it") << "untick" << false << true << false;
        QTest::newRow("a system-wide entry disables the box") << "system" << true << false << false;
        QTest::newRow("a failed write turns the box back and stores false") << "blocked" << false << true << false;
    }

    // Runs in three steps: prepare the autostart folders, build the page and toggle the box, then
    // compare the box, the entry and the setting. The preparation has to come first because the
    // page reads the existing entries for the box's state.
    void autostart()
    {
        QFETCH(QString, situation);
        QFETCH(bool, boxChecked);
        QFETCH(bool, boxEnabled);
        QFETCH(bool, storedValue);

        if (situation == QLatin1String("untick")) {
            // A page of its own creates the entry and is gone again before the tested page is
            // built, which must then load as ticked.
            GeneralSettings page;
            child<QCheckBox>(&page, QStringLiteral("autostartCheckBox"))->setChecked(true);
            QVERIFY(QFile::exists(autostartEntry()));
        } else if (situation == QLatin1String("system")) {
            QVERIFY(Fixtures::writeFile(systemAutostartEntry(), "[Desktop Entry]\nType=Application\nExec=true\n"));
        } else if (situation == QLatin1String("blocked")) {
            // A file where the autostart folder should be: even root cannot
            // write the entry.
            QVERIFY(Fixtures::writeFile(_xdg.filePath(QStringLiteral("home/autostart")), "in the way"));
        }

        GeneralSettings page;
        auto *box = child<QCheckBox>(&page, QStringLiteral("autostartCheckBox"));
        int toggles = 0;
        // Connected after construction, so changes made while the page loads are not counted.
        connect(box, &QCheckBox::toggled, this, [&toggles] { ++toggles; });
        if (situation == QLatin1String("untick")) {
            QVERIFY(box->isChecked());
            box->setChecked(false);
        } else if (situation != QLatin1String("system")) {
            box->setChecked(true);
        }
        QCOMPARE(box->isChecked(), boxChecked);
        QCOMPARE(box->isEnabled(), boxEnabled);
        // Only ticking leaves a user entry. In the system row the entry lies elsewhere and the
        // user's folder must stay without one.
        QCOMPARE(QFile::exists(autostartEntry()), situation == QLatin1String("tick"));
        if (situation == QLatin1String("tick")) {
            // The program it starts at the next log-in runs on this
            // configuration folder, not on the default one.
            QFile entry(autostartEntry());
            QVERIFY(entry.open(QIODevice::ReadOnly));
            // With the program at /opt/p and the folder /tmp/c, the expected line is Exec="/opt/p"
            // "--confdir" "/tmp/c". Every argument stands in its own quotes, and the line feed
            // makes sure nothing follows.
            const QByteArray exec = "Exec=\"" + QFile::encodeName(QCoreApplication::applicationFilePath()) + "\" \"--confdir\" \""
                + QFile::encodeName(_confDir.path()) + "\"\n";
            QVERIFY2(entry.readAll().contains(exec), exec.constData());
        }
        if (situation == QLatin1String("system")) {
            QCOMPARE(box->toolTip(), QStringLiteral("You cannot disable autostart because system-wide autostart is enabled."));
            // Checks for an absent key and not for false: showing the page with a system-wide
            // entry must not save a choice the user never made.
            QVERIFY(!stored(QStringLiteral("launchOnSystemStartup")).isValid());
        } else {
            QCOMPARE(stored(QStringLiteral("launchOnSystemStartup")).toBool(), storedValue);
        }
        // The one toggle is the setChecked(true) above; setting the box back must not emit a
        // second.
        if (situation == QLatin1String("blocked")) {
            // The box went back without its slot running a second time.
            QCOMPARE(toggles, 1);
        }
    }

    void ignoreEditorOpensOnce()
    {
        GeneralSettings page;
        page.show();
        auto *button = child<QPushButton>(&page, QStringLiteral("ignoredFilesButton"));
        button->click();
        button->click();
        const auto editors = page.findChildren<IgnoreListEditor *>();
        QCOMPARE(editors.size(), 1);
        QVERIFY(editors.first()->isVisible());
        editors.first()->close();
        // The closed editor does not have to vanish at once, so the count is polled while events
        // are processed.
        QTRY_COMPARE_WITH_TIMEOUT(page.findChildren<IgnoreListEditor *>().size(), 0, 30000);
        // The button must work again once the first editor is gone, so the page may not hold on to
        // the closed one.
        button->click();
        QCOMPARE(page.findChildren<IgnoreListEditor *>().size(), 1);
    }
};

// Supplies main() with a QApplication, which widgets need. The moc file is included below because
// the class with Q_OBJECT is declared in this source file.
QTEST_MAIN(TestGeneralSettings)
#include "tst_generalsettings.moc"
