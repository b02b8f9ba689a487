/*
 * Tests the client's settings class against real files, a settings store redirected into a folder,
 * and the credential store of the session. Before each test init() makes a fresh temporary folder
 * and points the configuration there; a test then seeds the file or the store, builds a ConfigFile
 * and compares what its getters return, what reached the disk and what was logged. Many tables
 * carry the getter itself as a cell, so one short body serves many settings. The order of the
 * tests matters: the first needs a process whose configuration folder is not yet chosen, and the
 * last raises a migration phase that cannot be lowered again. Credential store entries outlive the
 * temporary folders, so the tests that write them also remove them.
 */
#include "config/configfile.h"
#include "rezir/excludedfiles.h"
#include "logcapture.h"
#include "tempfiles.h"
#include "platform/registry.h"
#include "common/utility.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <qt6keychain/keychain.h>

#include <functional>

using namespace FHX;
using namespace std::chrono_literals;

using Getter = std::function<QVariant(ConfigFile &)>;
// Makes a getter storable as a table cell. It takes the ConfigFile by non-const reference because
// some rows call a setter before they read.
Q_DECLARE_METATYPE(Getter)

// Settings to seed: group (empty for the top level), key, value.
struct Seed
{
    // An empty group puts the key at the top level; otherwise the two are joined as "group/key".
    QString group;
    QString key;
    QVariant value;
};
using Seeds = QList<Seed>;
Q_DECLARE_METATYPE(Seeds)

// A value for the platform's settings store: root, key path, value name, value.
struct StoreSeed
{
    // The rows use the local machine or the current user, which decides who wins when both hold a
    // policy for the same setting.
    Platform::RegistryKey root;
    QString keyPath;
    QString name;
    // The type held here also selects the stored type: a string becomes a text value, anything
    // else a number.
    QVariant value;
};
using StoreSeeds = QList<StoreSeed>;
Q_DECLARE_METATYPE(StoreSeeds)

namespace {

// Values below this key are defaults: they apply only when the user's file does not have the
// setting.
const QString machineKey = QStringLiteral("Software\\Tinderbough\\Tessarine");
// Values below this key are policies: they override the user's file.
const QString policyKey = QStringLiteral("Software\\Policies\\Tinderbough\\Tessarine");
const QString keychainService = QStringLiteral("Tessarine");
// Name of the first chunk of the proxy password. A longer password continues in entries with a
// number added, beginning with ".1".
const QString proxyEntry = QStringLiteral("Tessarine_proxy-password");

// Set in the child process that runs without a credential store.
const char noKeyringVariable[] = "TST_CONFIGFILE_WITHOUT_KEYRING";

// Folds the pair into one text so that a row can compare it as a single value: (true, 500) becomes
// "on 500". The number is kept when the limit is off, which lets rows check both halves.
QVariant limitPair(const std::pair<bool, qint64> &limit)
{
    return QStringLiteral("%1 %2").arg(limit.first ? QStringLiteral("on") : QStringLiteral("off")).arg(limit.second);
}

// The credential store's entry as it is, or an empty array when it is missing.
QByteArray storedEntry(const QString &key)
{
    // Reads the store directly instead of through ConfigFile, so a test sees the separate chunks
    // and not the password put together again.
    QKeychain::ReadPasswordJob job(keychainService);
    // The job lives on the stack. With auto-delete on, it would also delete itself after
    // finishing.
    job.setAutoDelete(false);
    job.setKey(key);
    QEventLoop loop;
    // Connected before the start, so the end of the job cannot be missed; the local event loop
    // turns the asynchronous read into a blocking one.
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    loop.exec();
    // Every error gives an empty array, so an empty result means that nothing could be read,
    // whatever the reason.
    return job.error() == QKeychain::NoError ? job.binaryData() : QByteArray();
}

// A file that cannot be opened reads as empty, so a comparison with expected content also covers
// its existence.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

using Fixtures::writeFile;

bool isOwnerOnly(const QString &path)
{
    const auto permissions = QFile::permissions(path);
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
        | QFileDevice::WriteOther | QFileDevice::ExeOther;
    // The owner must be able to read and nobody else may have any right: mode 0600 passes, 0644
    // does not.
    return (permissions & QFileDevice::ReadOwner) && !(permissions & others);
}

} // namespace

// Qt Test runs the private slots in the order of their declaration, which the first and the last
// test rely on. State shared between tests is limited to the folders below and what ConfigFile
// keeps for the whole process.
class TestConfigFile : public QObject
{
    Q_OBJECT

private:
    // Lives for the whole run, unlike the folder below, because the first test points the XDG
    // variables at it and they stay set afterwards.
    QTemporaryDir _xdg;
    // Replaced by init() for each test and each table row, so no settings file carries over.
    std::unique_ptr<QTemporaryDir> _dir;
    // Some tests change the working directory, which belongs to the whole process; cleanup()
    // returns to this one.
    QString _originalCwd;

    // A subfolder, so that the registry, legacy and working folders of a test can lie beside the
    // configuration and not inside it.
    QString confDir() const { return _dir->filePath(QStringLiteral("config")); }
    QString settingsFile() const { return confDir() + QStringLiteral("/tessarine.cfg"); }

    void seed(const Seeds &seeds)
    {
        // The local object writes its values out when it goes out of scope, so the file is
        // complete before a test builds its ConfigFile.
        QSettings settings(settingsFile(), QSettings::IniFormat);
        for (const auto &s : seeds) {
            // An empty group must not leave a leading slash: "updateSegment" alone, but
            // "Tessarine/forceSyncInterval" with a group.
            settings.setValue(s.group.isEmpty() ? s.key : s.group + QLatin1Char('/') + s.key, s.value);
        }
    }

    static void seedStore(const StoreSeeds &seeds)
    {
        for (const auto &s : seeds) {
            // Switches are therefore seeded as the numbers 0 and 1, and only a real text such as
            // "true" is stored as a string.
            const auto type = s.value.typeId() == QMetaType::QString ? Platform::RegistryValueType::String : Platform::RegistryValueType::DWord;
            QVERIFY(Utility::registrySetKeyValue(s.root, s.keyPath, s.name, type, s.value));
        }
    }

private Q_SLOTS:
    // Runs first: nothing may have fixed the configuration folder before.
    void configFolderTakesOverTheOldLocation()
    {
        QVERIFY(_xdg.isValid());
        // Both variables must be set before the first ConfigFile exists, since the new folder is
        // derived from the data location and the old one from the configuration location.
        qputenv("XDG_DATA_HOME", _xdg.filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", _xdg.filePath(QStringLiteral("conf")).toUtf8());
        const QString oldFolder = _xdg.filePath(QStringLiteral("conf/Tessarine"));
        QVERIFY(writeFile(oldFolder + QStringLiteral("/tessarine.cfg"), "[General]\nlanguage=fr\n"));
        // A file in a subfolder shows that the takeover copies the whole tree and not only the
        // settings file.
        QVERIFY(writeFile(oldFolder + QStringLiteral("/sub/cookies0.db"), "cookie"));

        // Nothing but building the object and asking it for its path and language is needed to
        // bring the old files over.
        const ConfigFile config;

        QCOMPARE(config.configPath(), _xdg.filePath(QStringLiteral("data/Tessarine/")));
        QCOMPARE(config.language(), QStringLiteral("fr"));
        QCOMPARE(readAll(config.configPath() + QStringLiteral("sub/cookies0.db")), QByteArray("cookie"));
        QVERIFY2(QFile::exists(oldFolder + QStringLiteral("/tessarine.cfg")), "the old folder is left as it was");
    }

    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
        // Sends the settings store into the temporary folder, so the rows neither read nor change
        // the values of the machine that runs the tests.
        Platform::setRegistryFolder(_dir->filePath(QStringLiteral("registry")));
        // The first test needs the folder that is worked out from the environment; setting one
        // here would hide the takeover it checks.
        if (qstrcmp(QTest::currentTestFunction(), "configFolderTakesOverTheOldLocation") != 0) {
            QVERIFY(ConfigFile::setConfDir(confDir()));
        }
        // The path is static, so one set by an earlier test or row would otherwise still count as
        // a discovered old configuration.
        ConfigFile::setDiscoveredLegacyConfigPath(QString());
        _originalCwd = QDir::currentPath();
    }

    void cleanup()
    {
        // Comes before the folder is removed, because a row may have made a subfolder of it the
        // working directory.
        QDir::setCurrent(_originalCwd);
        Platform::setRegistryFolder(QString());
        _dir.reset();
    }

    void customConfigFolder()
    {
        Fixtures::LogCapture log;
        // An empty path is refused.
        QVERIFY(!ConfigFile::setConfDir(QString()));

        // Neither "new" nor "custom" exists yet, so the call has to create the missing parents as
        // well.
        const QString folder = _dir->filePath(QStringLiteral("new/custom"));
        QVERIFY(ConfigFile::setConfDir(folder));
        QVERIFY(QFileInfo(folder).isDir());
        // Exactly one line for the two calls so far: the refused one must not announce a folder.
        QCOMPARE(log.matching(QStringLiteral("Using custom config dir ")).size(), 1);

        const ConfigFile config;
        QCOMPARE(config.configPath(), folder + QLatin1Char('/'));
        QCOMPARE(config.configFile(), folder + QStringLiteral("/tessarine.cfg"));

        // The path getter adds a closing slash, so a folder given with one must not end up with
        // two.
        QVERIFY(ConfigFile::setConfDir(folder + QLatin1Char('/')));
        QCOMPARE(config.configPath(), folder + QLatin1Char('/'));
    }

    void defaults_data()
    {
        QTest::addColumn<Getter>("getter");
        QTest::addColumn<QVariant>("expected");

        // The parameter type turns each lambda into a Getter. Streamed directly, a lambda would
        // not have the type of its column.
        auto row = [](const char *name, Getter getter, const QVariant &expected) {
            QTest::newRow(name) << getter << expected;
        };
        // Durations are compared as milliseconds, and the cast gives the value the same type as
        // the LL literal beside it.
        row("remote poll interval is 30 s", [](ConfigFile &c) { return qlonglong(c.remotePollInterval().count()); }, 30000LL);
        row("forced sync interval is 2 h", [](ConfigFile &c) { return qlonglong(c.forceSyncInterval().count()); }, 7200000LL);
        row("notification refresh is 1 min", [](ConfigFile &c) { return qlonglong(c.notificationRefreshInterval().count()); }, 60000LL);
        row("full local discovery is 1 h", [](ConfigFile &c) { return qlonglong(c.fullLocalDiscoveryInterval().count()); }, 3600000LL);
        row("chunk upload target is 1 min", [](ConfigFile &c) { return qlonglong(c.targetChunkUploadDuration().count()); }, 60000LL);
        row("update check interval is 10 h", [](ConfigFile &c) { return qlonglong(c.updateCheckInterval().count()); }, 36000000LL);
        row("network time-out is 300 s", [](ConfigFile &c) { return c.timeout(); }, 300);
        row("deletion threshold is 100 files", [](ConfigFile &c) { return c.deleteFilesThreshold(); }, 100);
        row("logs expire after 24 h", [](ConfigFile &c) { return c.logExpire(); }, 24);
        // 100 x 1024 x 1024 = 104857600 bytes; the smallest chunk two rows down is 5 x 1024 x 1024
        // = 5242880.
        row("chunk size is 100 MiB", [](ConfigFile &c) { return c.chunkSize(); }, qint64(104857600));
        row("largest chunk is 100 MiB", [](ConfigFile &c) { return c.maxChunkSize(); }, qint64(104857600));
        row("smallest chunk is 5 MiB", [](ConfigFile &c) { return c.minChunkSize(); }, qint64(5242880));
        row("new folders over 500 MB ask first", [](ConfigFile &c) { return limitPair(c.newBigFolderSizeLimit()); }, QStringLiteral("on 500"));
        row("no account was selected", [](ConfigFile &c) { return c.lastSelectedAccount(); }, 0u);
        row("upload limit is 10 kB/s", [](ConfigFile &c) { return c.uploadLimit(); }, 10);
        row("download limit is 80 kB/s", [](ConfigFile &c) { return c.downloadLimit(); }, 80);
        row("upload limit is not used", [](ConfigFile &c) { return c.useUploadLimit(); }, 0);
        row("download limit is not used", [](ConfigFile &c) { return c.useDownloadLimit(); }, 0);
        row("proxy is the system's", [](ConfigFile &c) { return c.proxyType(); }, 0);
        row("launch on start-up is on", [](ConfigFile &c) { return c.launchOnSystemStartup(); }, true);
        row("no navigation-pane entry off Windows", [](ConfigFile &c) { return c.showInExplorerNavigationPane(); }, false);
        row("external storage is confirmed", [](ConfigFile &c) { return c.confirmExternalStorage(); }, true);
        row("deleted files go away for good", [](ConfigFile &c) { return c.moveToTrash(); }, false);
        row("updates are checked", [](ConfigFile &c) { return c.autoUpdateCheck(); }, true);
        row("update checks are not skipped", [](ConfigFile &c) { return c.skipUpdateCheck(); }, false);
        row("the update channel is stable", [](ConfigFile &c) { return c.currentUpdateChannel(); }, QStringLiteral("stable"));
        row("only stable may be chosen", [](ConfigFile &c) { return QStringList(c.validUpdateChannels()); }, QStringList{ QStringLiteral("stable") });
    }

    void defaults()
    {
        QFETCH(Getter, getter);
        QFETCH(QVariant, expected);

        ConfigFile config;
        // No file and no store value exists at this point, so what comes back is the built-in
        // default.
        QCOMPARE(getter(config), expected);
        // The update segment has no row in this table because reading it stores a drawn number and
        // so would create the file.
        QVERIFY2(!QFile::exists(settingsFile()), "reading a setting creates no file");
    }

    void correctedValues_data()
    {
        QTest::addColumn<Seeds>("seeds");
        QTest::addColumn<Getter>("getter");
        QTest::addColumn<QVariant>("expected");
        QTest::addColumn<QString>("warning");

        // The group of the default connection: getters called without a connection name read their
        // per-connection keys here.
        const QString group = QStringLiteral("Tessarine");
        auto poll = [](ConfigFile &c) { return qlonglong(c.remotePollInterval().count()); };

        // One millisecond below the limit. The value falls back to the default of 30000 and is not
        // raised to 5000.
        QTest::newRow("a poll interval below five seconds reverts to 30 s")
            << Seeds{ { group, QStringLiteral("remotePollInterval"), 4999 } } << Getter(poll) << QVariant(30000LL)
            << QStringLiteral("Remote Interval is less than 5 seconds, reverting to 30000");
        QTest::newRow("a poll interval of five seconds is kept")
            << Seeds{ { group, QStringLiteral("remotePollInterval"), 5000 } } << Getter(poll) << QVariant(5000LL) << QString();
        // Here the setter refuses the value. Nothing is stored, so the getter afterwards returns
        // the default, and the warning comes from the setter.
        QTest::newRow("a poll interval below five seconds is not stored")
            << Seeds{} << Getter([](ConfigFile &c) {
                   c.setRemotePollInterval(4999ms);
                   return qlonglong(c.remotePollInterval().count());
               }) << QVariant(30000LL)
            << QStringLiteral("Remote Poll interval of 4999 is below five seconds.");
        // The lower bound is the configured poll interval and not a fixed number: 10000 is below
        // 60000, so 60000 is returned.
        QTest::newRow("a forced sync more often than polling follows polling")
            << Seeds{ { group, QStringLiteral("remotePollInterval"), 60000 }, { group, QStringLiteral("forceSyncInterval"), 10000 } }
            << Getter([](ConfigFile &c) { return qlonglong(c.forceSyncInterval().count()); }) << QVariant(60000LL)
            << QStringLiteral("Force sync interval is less than the remote poll interval, reverting to 60000");
        // Unlike the poll interval, a value that is too small becomes the minimum here.
        QTest::newRow("a notification refresh below one minute becomes one minute")
            << Seeds{ { group, QStringLiteral("notificationRefreshInterval"), 30000 } }
            << Getter([](ConfigFile &c) { return qlonglong(c.notificationRefreshInterval().count()); }) << QVariant(60000LL)
            << QStringLiteral("Notification refresh interval smaller than one minute, setting to one minute");
        QTest::newRow("an update check below five minutes becomes five minutes")
            << Seeds{ { group, QStringLiteral("updateCheckInterval"), 60000 } }
            << Getter([](ConfigFile &c) { return qlonglong(c.updateCheckInterval().count()); }) << QVariant(300000LL)
            << QStringLiteral("Update check interval less than five minutes, resetting to 5 minutes");
        // The same getter is asked without a name and with "Other": the first gives the default,
        // the second the seeded 10000, which is above the five-second limit and so draws no
        // warning.
        QTest::newRow("another connection's interval stays its own")
            << Seeds{ { QStringLiteral("Other"), QStringLiteral("remotePollInterval"), 10000 } }
            << Getter([](ConfigFile &c) { return QStringLiteral("%1 %2").arg(c.remotePollInterval().count()).arg(c.remotePollInterval(QStringLiteral("Other")).count()); })
            << QVariant(QStringLiteral("30000 10000")) << QString();
        // A negative size turns the limit off and is itself reported as 0, not as -1.
        QTest::newRow("a negative folder size limit switches the limit off")
            << Seeds{ { QString(), QStringLiteral("newBigFolderSizeLimit"), -1 } }
            << Getter([](ConfigFile &c) { return limitPair(c.newBigFolderSizeLimit()); }) << QVariant(QStringLiteral("off 0")) << QString();
        // Zero is an ordinary size. Only a negative number switches the limit off.
        QTest::newRow("a zero folder size limit stays on")
            << Seeds{ { QString(), QStringLiteral("newBigFolderSizeLimit"), 0 } }
            << Getter([](ConfigFile &c) { return limitPair(c.newBigFolderSizeLimit()); }) << QVariant(QStringLiteral("on 0")) << QString();
        // The switch leaves the size alone, so 200 is still there if the limit is turned on again.
        QTest::newRow("a folder size limit switched off reads off")
            << Seeds{ { QString(), QStringLiteral("newBigFolderSizeLimit"), 200 }, { QString(), QStringLiteral("useNewBigFolderSizeLimit"), false } }
            << Getter([](ConfigFile &c) { return limitPair(c.newBigFolderSizeLimit()); }) << QVariant(QStringLiteral("off 200")) << QString();
        // Only the notify key is seeded; the getter for stopping falls back to it when its own key
        // is missing.
        QTest::newRow("stopping existing folders follows notifying when unset")
            << Seeds{ { QString(), QStringLiteral("notifyExistingFoldersOverLimit"), true } }
            << Getter([](ConfigFile &c) { return c.stopSyncingExistingFoldersOverLimit(); }) << QVariant(true) << QString();
        // Neither the "daily" in the file nor the "beta" given to the setter takes effect. Only
        // the setter's refusal is named in the expected warning.
        QTest::newRow("a branded build keeps the stable channel")
            << Seeds{ { QString(), QStringLiteral("updateChannel"), QStringLiteral("daily") } } << Getter([](ConfigFile &c) {
                   c.setUpdateChannel(QStringLiteral("beta"));
                   return c.currentUpdateChannel();
               }) << QVariant(QStringLiteral("stable"))
            << QStringLiteral("Received invalid update channel: \"beta\"");
        // The unknown name is replaced, not refused: the getter then returns the word "invalid",
        // and no warning is logged.
        QTest::newRow("an enterprise channel that is no channel is stored as invalid")
            << Seeds{} << Getter([](ConfigFile &c) {
                   c.setDesktopEnterpriseChannel(QStringLiteral("Enterprise"));
                   return c.desktopEnterpriseChannel();
               }) << QVariant(QStringLiteral("invalid"))
            << QString();
        // A draw gives at most 98, yet a stored 99 is accepted and must not be drawn again.
        QTest::newRow("an update segment drawn before is kept")
            << Seeds{ { QString(), QStringLiteral("updateSegment"), 99 } } << Getter([](ConfigFile &c) { return c.updateSegment(); }) << QVariant(99)
            << QString();
        // A key that is present but unreadable does not fall back to the default of 100; the
        // failed conversion gives 0.
        QTest::newRow("a text that is no number reads as zero")
            << Seeds{ { QString(), QStringLiteral("deleteFilesThreshold"), QStringLiteral("many") } }
            << Getter([](ConfigFile &c) { return c.deleteFilesThreshold(); }) << QVariant(0) << QString();
    }

    void correctedValues()
    {
        QFETCH(Seeds, seeds);
        QFETCH(Getter, getter);
        QFETCH(QVariant, expected);
        QFETCH(QString, warning);

        // Seeding comes before the log capture, so the capture holds only what the getters and
        // setters report.
        seed(seeds);
        Fixtures::LogCapture log;
        ConfigFile config;
        QCOMPARE(getter(config), expected);

        const auto warnings = log.messages(QtWarningMsg);
        // An empty cell means that no warning at all may appear. With a text, one matching line is
        // enough and further warnings are allowed.
        if (warning.isEmpty()) {
            QCOMPARE(warnings, QStringList());
        } else {
            QVERIFY2(!log.matching(warning).isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
        }
    }

    void updateSegmentIsDrawnOnce_data()
    {
        QTest::addColumn<QVariant>("stored");
        // The invalid variant stands for a missing key: the test body then seeds nothing.
        QTest::newRow("absent") << QVariant();
        QTest::newRow("above 99") << QVariant(150);
        QTest::newRow("negative") << QVariant(-5);
    }

    void updateSegmentIsDrawnOnce()
    {
        QFETCH(QVariant, stored);
        if (stored.isValid()) {
            seed({ { QString(), QStringLiteral("updateSegment"), stored } });
        }
        ConfigFile config;
        const int segment = config.updateSegment();
        // The stored 150 and -5 lie outside the accepted range, so both are discarded and a new
        // segment from 0 to 98 is drawn.
        QVERIFY(segment >= 0 && segment <= 98);
        // A separate settings object reads the file itself, which shows that the getter stored the
        // draw and did not merely remember it.
        QCOMPARE(QSettings(settingsFile(), QSettings::IniFormat).value(QStringLiteral("updateSegment")).toInt(), segment);
        // The second call must find the stored number; a new draw each time would move the client
        // between segments.
        QCOMPARE(config.updateSegment(), segment);
    }

    // The rows fix the order of precedence: user policy, machine policy, the user's file, machine
    // default, built-in default. Each row sets two neighbouring sources against each other or
    // tests one alone.
    void machineDefaultsAndPolicies_data()
    {
        QTest::addColumn<StoreSeeds>("store");
        QTest::addColumn<Seeds>("seeds");
        QTest::addColumn<Getter>("getter");
        QTest::addColumn<QVariant>("expected");

        const auto lm = Platform::RegistryKey::localMachine();
        const auto cu = Platform::RegistryKey::currentUser();
        auto trash = [](ConfigFile &c) { return c.moveToTrash(); };
        auto limit = [](ConfigFile &c) { return limitPair(c.newBigFolderSizeLimit()); };

        QTest::newRow("a machine default applies when the file has none")
            << StoreSeeds{ { lm, machineKey, QStringLiteral("moveToTrash"), 1 } } << Seeds{} << Getter(trash) << QVariant(true);
        // The file holds false, which is a value and not a missing key, so the machine's 1 must
        // not come through.
        QTest::newRow("the user's file beats the machine default")
            << StoreSeeds{ { lm, machineKey, QStringLiteral("moveToTrash"), 1 } } << Seeds{ { QString(), QStringLiteral("moveToTrash"), false } }
            << Getter(trash) << QVariant(false);
        // The group of a key becomes a subkey: "BWLimit/uploadLimit" in the file corresponds to
        // the value "uploadLimit" under "...\\BWLimit" in the store.
        QTest::newRow("a machine default of a grouped key lies in a subkey")
            << StoreSeeds{ { lm, machineKey + QStringLiteral("\\BWLimit"), QStringLiteral("uploadLimit"), 55 } } << Seeds{}
            << Getter([](ConfigFile &c) { return c.uploadLimit(); }) << QVariant(55);
        QTest::newRow("a machine default of a connection lies in its subkey")
            << StoreSeeds{ { lm, machineKey + QStringLiteral("\\Tessarine"), QStringLiteral("skipUpdateCheck"), 1 } } << Seeds{}
            << Getter([](ConfigFile &c) { return c.skipUpdateCheck(); }) << QVariant(true);
        // The trash setting is not governed by policies, and a value under the policies' key must
        // not be mistaken for a machine default, so the built-in false remains.
        QTest::newRow("a policies' key is no machine default")
            << StoreSeeds{ { lm, policyKey, QStringLiteral("moveToTrash"), 1 } } << Seeds{} << Getter(trash) << QVariant(false);
        QTest::newRow("a user policy beats the user's file")
            << StoreSeeds{ { cu, policyKey, QStringLiteral("confirmExternalStorage"), 0 } }
            << Seeds{ { QString(), QStringLiteral("confirmExternalStorage"), true } }
            << Getter([](ConfigFile &c) { return c.confirmExternalStorage(); }) << QVariant(false);
        // Three sources disagree: 200 from the user policy, 300 from the machine policy and 1000
        // from the file. The result must be 200.
        QTest::newRow("a user policy beats the machine policy")
            << StoreSeeds{ { cu, policyKey, QStringLiteral("newBigFolderSizeLimit"), 200 }, { lm, policyKey, QStringLiteral("newBigFolderSizeLimit"), 300 } }
            << Seeds{ { QString(), QStringLiteral("newBigFolderSizeLimit"), 1000 } } << Getter(limit) << QVariant(QStringLiteral("on 200"));
        QTest::newRow("a machine policy applies without a user policy")
            << StoreSeeds{ { lm, policyKey, QStringLiteral("autoUpdateCheck"), 0 } } << Seeds{ { QString(), QStringLiteral("autoUpdateCheck"), true } }
            << Getter([](ConfigFile &c) { return c.autoUpdateCheck(); }) << QVariant(false);
        // Two rules at once: the text "true" counts as a switch, and the policy on notifying
        // reaches the getter for stopping through its fallback.
        QTest::newRow("a policy may hold a text")
            << StoreSeeds{ { lm, policyKey, QStringLiteral("notifyExistingFoldersOverLimit"), QStringLiteral("true") } } << Seeds{}
            << Getter([](ConfigFile &c) { return c.stopSyncingExistingFoldersOverLimit(); }) << QVariant(true);
        // The update check may be stored in two places. The top-level value wins, and the next row
        // shows that the connection's value counts when it stands alone.
        QTest::newRow("the top-level update check beats the connection's")
            << StoreSeeds{} << Seeds{ { QStringLiteral("Tessarine"), QStringLiteral("autoUpdateCheck"), false }, { QString(), QStringLiteral("autoUpdateCheck"), true } }
            << Getter([](ConfigFile &c) { return c.autoUpdateCheck(); }) << QVariant(true);
        QTest::newRow("the connection's update check applies alone")
            << StoreSeeds{} << Seeds{ { QStringLiteral("Tessarine"), QStringLiteral("autoUpdateCheck"), false } }
            << Getter([](ConfigFile &c) { return c.autoUpdateCheck(); }) << QVariant(false);
    }

    void machineDefaultsAndPolicies()
    {
        QFETCH(StoreSeeds, store);
        QFETCH(Seeds, seeds);
        QFETCH(Getter, getter);
        QFETCH(QVariant, expected);

        // Both sources are filled before the ConfigFile is built, so the row's outcome depends on
        // precedence and not on the order of writing.
        seedStore(store);
        seed(seeds);
        ConfigFile config;
        QCOMPARE(getter(config), expected);
    }

    void versionChecks_data()
    {
        QTest::addColumn<QString>("clientVersion");
        QTest::addColumn<QString>("previousVersion");
        QTest::addColumn<bool>("changed");
        QTest::addColumn<bool>("upgrade");
        QTest::addColumn<bool>("downgrade");

        // The empty first cell means that no client version is written at all, as in a file that
        // was just created.
        QTest::newRow("a fresh file after an older version is an upgrade") << QString() << QStringLiteral("32.0.1") << true << true << false;
        QTest::newRow("the same version with its build number is no change")
            << QStringLiteral("33.0.7 (build 26996)") << QStringLiteral("33.0.7") << false << false << false;
        // Both texts are equal and still count as a change, so they are not only compared with
        // each other. The results of this table hold for the version being built, and the numbers
        // have to be looked at again when that version moves.
        QTest::newRow("a newer previous version is a downgrade") << QStringLiteral("34.0") << QStringLiteral("34.0") << true << false << true;
        QTest::newRow("a shorter version number is a change") << QStringLiteral("33.0") << QString() << true << true << false;
    }

    void versionChecks()
    {
        QFETCH(QString, clientVersion);
        QFETCH(QString, previousVersion);

        ConfigFile config;
        // Skipping the setter leaves the key missing, which is not the same case as storing an
        // empty text.
        if (!clientVersion.isEmpty()) {
            config.setClientVersionString(clientVersion);
        }
        config.setClientPreviousVersionString(previousVersion);
        // QTEST compares with the column of that name in the current row, so the three flags need
        // no QFETCH.
        QTEST(config.hasVersionChanged(), "changed");
        QTEST(config.isUpgrade(), "upgrade");
        QTEST(config.isDowngrade(), "downgrade");
    }

    void backup_data()
    {
        QTest::addColumn<QString>("clientVersion");
        QTest::addColumn<QString>("suffix");
        // The stored version is appended as it is, with its blank and brackets.
        QTest::newRow("the name ends in the stored version") << QStringLiteral("33.0.7 (build 26996)") << QStringLiteral("_33.0.7 (build 26996)");
        QTest::newRow("the name ends in the time without a stored version") << QString() << QString();
    }

    void backup()
    {
        QFETCH(QString, clientVersion);
        QFETCH(QString, suffix);

        ConfigFile config;
        // Writing a setting creates the file; without it there would be nothing to back up.
        config.setLanguage(QStringLiteral("de"));
        if (!clientVersion.isEmpty()) {
            config.setClientVersionString(clientVersion);
        }

        const auto result = config.backup(QStringLiteral("tessarine.cfg"));
        QVERIFY(result);
        // Folder and version are escaped because dots and brackets have a meaning in a pattern.
        // Between them stand eight digits for the date and six for the time, and the anchors
        // forbid anything before or after.
        const QRegularExpression name(QRegularExpression::anchoredPattern(
            QRegularExpression::escape(config.configPath() + QStringLiteral("tessarine.cfg.backup_")) + QStringLiteral("\\d{8}_\\d{6}")
            + QRegularExpression::escape(suffix)));
        QVERIFY2(name.match(*result).hasMatch(), qPrintable(*result));
        QCOMPARE(readAll(*result), readAll(config.configFile()));
        // The copy holds the same settings as the original, so it has to be closed to other users
        // too.
        QVERIFY(isOwnerOnly(*result));
    }

    void failedBackupIsReportedAsFailed_data()
    {
        QTest::addColumn<bool>("sourceExists");
        QTest::newRow("a backup of that name exists already") << true;
        QTest::newRow("the file to back up is missing") << false;
    }

    void failedBackupIsReportedAsFailed()
    {
        QFETCH(bool, sourceExists);

        ConfigFile config;
        // No client version is stored in either row, so the backup's name ends in the time and can
        // be predicted.
        if (sourceExists) {
            config.setLanguage(QStringLiteral("de"));
            // Backups of this second and the next two exist, whenever the call lands.
            const auto now = QDateTime::currentDateTime();
            // The name changes every second. If the clock moves on between this loop and the call,
            // the next name is already taken as well.
            for (int second = 0; second < 3; ++second) {
                const QString taken = config.configFile() + QStringLiteral(".backup_") + now.addSecs(second).toString(QStringLiteral("yyyyMMdd_HHmmss"));
                QVERIFY(writeFile(taken, "earlier backup"));
            }
        }

        Fixtures::LogCapture log;
        const auto result = config.backup(QStringLiteral("tessarine.cfg"));
        // The caller must get an empty result, not the name of a backup that was never made.
        QVERIFY(!result);
        QCOMPARE(log.matching(QStringLiteral("Failed to create a backup of the config file")).size(), 1);
        const auto backups = QDir(confDir()).entryList({ QStringLiteral("*.backup_*") }, QDir::Files);
        // With existing backups this shows that none was overwritten. With a missing source the
        // list has to be empty, since a file left by the failed attempt would not hold this text.
        for (const auto &backup : backups) {
            QCOMPARE(readAll(confDir() + QLatin1Char('/') + backup), QByteArray("earlier backup"));
        }
    }

    void settingsFileIsOwnerOnly_data()
    {
        QTest::addColumn<bool>("olderFileOpenToOthers");
        QTest::addColumn<Getter>("write");

        // Setters have the same shape as getters here; the empty return value is ignored by the
        // test body.
        auto setter = Getter([](ConfigFile &c) {
            c.setLanguage(QStringLiteral("it"));
            return QVariant();
        });
        QTest::newRow("a new file from a setter") << false << setter;
        QTest::newRow("an older file open to others is closed on writing") << true << setter;
    }

    void settingsFileIsOwnerOnly()
    {
        QFETCH(bool, olderFileOpenToOthers);
        QFETCH(Getter, write);

        if (olderFileOpenToOthers) {
            QVERIFY(writeFile(settingsFile(), "[General]\nlanguage=en\n"));
            // Mode 0644, as a file written without special care would often have; the next write
            // has to narrow it.
            QVERIFY(QFile::setPermissions(settingsFile(),
                QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
        }
        ConfigFile config;
        // A single write must be enough to leave the file closed to others, whether it was created
        // by it or existed before.
        write(config);
        QVERIFY(QFile::exists(settingsFile()));
        QVERIFY(isOwnerOnly(settingsFile()));
    }

    // The only test that asks for a group's settings object: its file is taken
    // once per process.
    void settingsWithGroupWritesTheSettingsFile()
    {
        {
            // The inner scope ends the settings object, so its values are written out before the
            // file is read back below.
            auto settings = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
            settings->setValue(QStringLiteral("0/token"), QStringLiteral("secret"));
        }
        QSettings settings(settingsFile(), QSettings::IniFormat);
        // The group asked for becomes the first part of the key, so "0/token" in the group is
        // "Accounts/0/token" in the file.
        QCOMPARE(settings.value(QStringLiteral("Accounts/0/token")).toString(), QStringLiteral("secret"));
        QVERIFY(isOwnerOnly(settingsFile()));
    }

    void proxyPasswordRoundTrip_data()
    {
        QTest::addColumn<QStringList>("passwords");
        // The store holds at most 2048 bytes per entry, so this password takes two: 2048 bytes in
        // the first and 952 in the second.
        const QString long3000(3000, QLatin1Char('p'));
        // The last letter takes two bytes in UTF-8, which checks that text and bytes are converted
        // the same way in both directions.
        QTest::newRow("a password is read back from the credential store") << QStringList{ QStringLiteral("s3cret \u00fc") };
        QTest::newRow("a password over several chunks is read back whole") << QStringList{ long3000 };
        QTest::newRow("a shorter password replaces a longer one without its tail") << QStringList{ long3000, QStringLiteral("short") };
    }

    void proxyPasswordRoundTrip()
    {
        QFETCH(QStringList, passwords);

        ConfigFile config;
        // The passwords are set one after the other, and the checks below look at the last one
        // only.
        for (const auto &password : passwords) {
            const auto result = config.setProxyType(3, QStringLiteral("proxy.example"), 3128, true, QStringLiteral("alice"), password);
            QVERIFY2(result, qPrintable(result ? QString() : result.error()));
        }

        QCOMPARE(config.proxyPassword(), passwords.last());
        QCOMPARE(config.proxyHostName(), QStringLiteral("proxy.example"));
        QCOMPARE(config.proxyPort(), 3128);
        QVERIFY(config.proxyNeedsAuth());
        QCOMPARE(config.proxyUser(), QStringLiteral("alice"));
        const QByteArray stored = passwords.last().toUtf8();
        QCOMPARE(storedEntry(proxyEntry), stored.left(2048));
        // For a short password the expected part lies beyond its end and is empty, which equals a
        // missing entry. After the long password this proves that the old second chunk was
        // removed.
        QCOMPARE(storedEntry(proxyEntry + QStringLiteral(".1")), stored.mid(2048, 2048));
        const QByteArray file = readAll(settingsFile());
        // Not even the key of the password may be left in the file, so the search is for a part of
        // its name.
        QVERIFY(!file.contains("pass"));
        QVERIFY(!file.contains(passwords.last().toUtf8()));

        // An empty password removes the entry; the types without a host touch
        // nothing but the type.
        QVERIFY(config.setProxyType(3, QStringLiteral("proxy.example"), 3128, false, QString(), QString()));
        // The entry has to be removed from the store itself, not just ignored by the getter.
        QCOMPARE(storedEntry(proxyEntry), QByteArray());
        QCOMPARE(config.proxyPassword(), QString());
        QVERIFY(config.setProxyType(2, QStringLiteral("other.example"), 1, true, QStringLiteral("bob"), QStringLiteral("x")));
        QCOMPARE(config.proxyType(), 2);
        // The host given with type 2 was dropped and the earlier one is still there, so switching
        // back later finds the old settings.
        QCOMPARE(config.proxyHostName(), QStringLiteral("proxy.example"));
        QCOMPARE(storedEntry(proxyEntry), QByteArray());
    }

    void overlongProxyPasswordIsRefused()
    {
        ConfigFile config;
        // Stores a valid password first, so that the refusal below has something it could damage.
        QVERIFY(config.setProxyType(1, QStringLiteral("socks.example"), 1080, true, QStringLiteral("alice"), QStringLiteral("kept")));

        // Ten chunks of 2048 bytes hold 20480, so this password is one byte longer than that.
        const auto result = config.setProxyType(1, QStringLiteral("socks.example"), 1080, true, QStringLiteral("alice"), QString(20481, QLatin1Char('x')));
        QVERIFY(!result);
        QVERIFY(result.error().contains(QStringLiteral("could not be stored")));
        // The refusal must come before the old entry is touched; a partly written password would
        // be returned as a wrong one.
        QCOMPARE(config.proxyPassword(), QStringLiteral("kept"));

        // Removes the entry again, because cleanup() resets the folders but not the credential
        // store, and a later test would find this password.
        QVERIFY(config.setProxyType(1, QStringLiteral("socks.example"), 1080, false, QString(), QString()));
    }

    void olderFilesProxyPasswordMovesToTheCredentialStore()
    {
        const QString password = QStringLiteral("old p\u00e4ssword");
        // An older file keeps the password as Base64 of its UTF-8 bytes, so the value is built in
        // the same way here.
        seed({ { QString(), QStringLiteral("Proxy/type"), 3 }, { QString(), QStringLiteral("Proxy/pass"), QString::fromLatin1(password.toUtf8().toBase64()) } });

        Fixtures::LogCapture log;
        ConfigFile config;
        // The first read does the move: it returns the password from the file and stores it on the
        // way.
        QCOMPARE(config.proxyPassword(), password);
        QCOMPARE(log.matching(QStringLiteral("Migrated proxy password to keychain")).size(), 1);
        // The copy in the file must go once the password is stored, or it would stay readable
        // there.
        QVERIFY(!QSettings(settingsFile(), QSettings::IniFormat).contains(QStringLiteral("Proxy/pass")));
        QCOMPARE(storedEntry(proxyEntry), password.toUtf8());
        // The file no longer has the key, so this second read can only be answered by the
        // credential store.
        QCOMPARE(config.proxyPassword(), password);

        // Takes the moved entry out of the store again, for the tests that follow.
        QVERIFY(config.setProxyType(3, QStringLiteral("proxy.example"), 8080, false, QString(), QString()));
    }

    // Runs itself again without a credential store: a password that cannot be
    // stored must reach the caller, and must not end up in the file either.
    void proxyPasswordThatCannotBeStoredIsReported()
    {
        // The parent only starts the child and judges it; the variable tells the child to run the
        // checks below. Without it the child would start another child, and so on.
        if (!qEnvironmentVariableIsSet(noKeyringVariable)) {
            QProcess child;
            auto environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QString::fromLatin1(noKeyringVariable), QStringLiteral("1"));
            // Points the session bus at a socket that does not exist, so a credential store
            // reached over D-Bus cannot answer.
            environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + _dir->filePath(QStringLiteral("no-bus")));
            child.setProcessEnvironment(environment);
            // Both output channels are merged so that a failure in the child is shown whole in the
            // parent's message.
            child.setProcessChannelMode(QProcess::MergedChannels);
            // The argument limits the child to this one test function; init() still runs there and
            // gives it a folder of its own.
            child.start(QCoreApplication::applicationFilePath(), { QStringLiteral("proxyPasswordThatCannotBeStoredIsReported") });
            QVERIFY(child.waitForFinished(120000));
            QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, child.readAll().constData());
            return;
        }

        ConfigFile config;
        const auto result = config.setProxyType(3, QStringLiteral("proxy.example"), 3128, true, QStringLiteral("alice"), QStringLiteral("lost?"));
        QVERIFY(!result);
        QVERIFY2(result.error().startsWith(QStringLiteral("The proxy password could not be stored in the credential store:")), qPrintable(result.error()));
        // The other proxy settings are saved although the password failed, so the user has to
        // repeat only the password.
        QCOMPARE(config.proxyHostName(), QStringLiteral("proxy.example"));
        QVERIFY(!readAll(settingsFile()).contains("lost?"));
        QCOMPARE(config.proxyPassword(), QString());
    }

    void excludeLists_data()
    {
        QTest::addColumn<QStringList>("userLists");
        QTest::addColumn<bool>("legacyList");
        QTest::addColumn<bool>("listInWorkingDirectory");
        // The name that the user's list is expected to have afterwards, whichever files existed
        // before.
        QTest::addColumn<QString>("userListName");
        // Empty means that no pattern may be active at all.
        QTest::addColumn<QString>("expectedPattern");
        // Empty means that the log is not checked, unlike the warning column of the corrected
        // values.
        QTest::addColumn<QString>("logLine");

        const QString sync = QStringLiteral("sync-exclude.lst");
        const QString older = QStringLiteral("exclude.lst");

        QTest::newRow("the user's list is registered")
            << QStringList{ sync } << false << false << sync << QStringLiteral("*.sync-exclude") << QStringLiteral("Adding user defined ignore list to rezir:");
        QTest::newRow("a user's list under the older name is used")
            << QStringList{ older } << false << false << older << QStringLiteral("*.exclude") << QStringLiteral("Adding user defined ignore list to rezir:");
        // The comparison is with the complete pattern list, so this row also shows that the older
        // file is not read in addition.
        QTest::newRow("the newer name wins over the older one")
            << QStringList{ sync, older } << false << false << sync << QStringLiteral("*.sync-exclude") << QString();
        QTest::newRow("an older configuration's list becomes the user's list")
            << QStringList{} << true << false << sync << QStringLiteral("*.legacy") << QStringLiteral("Migrating legacy list");
        // A list found merely because of where the program was started must not decide what is
        // synchronised.
        QTest::newRow("no list is taken from the working directory")
            << QStringList{} << false << true << sync << QString() << QStringLiteral("Adding system ignore list to rezir:");
    }

    void excludeLists()
    {
        QFETCH(QStringList, userLists);
        QFETCH(bool, legacyList);
        QFETCH(bool, listInWorkingDirectory);
        QFETCH(QString, userListName);
        QFETCH(QString, expectedPattern);
        QFETCH(QString, logLine);

        // A system list would add its own patterns and spoil the exact comparison below, so its
        // absence is a precondition of every row.
        QVERIFY2(!QFile::exists(ConfigFile::excludeFileFromSystem()), "the test tree ships no system list beside the tests");
        for (const auto &name : userLists) {
            // Each file holds a pattern of its own, so the active pattern tells which file was
            // read.
            const QByteArray pattern = name == QStringLiteral("exclude.lst") ? "*.exclude\n" : "*.sync-exclude\n";
            QVERIFY(writeFile(confDir() + QLatin1Char('/') + name, pattern));
        }
        if (legacyList) {
            const QString legacyFolder = _dir->filePath(QStringLiteral("legacy"));
            QVERIFY(writeFile(legacyFolder + QStringLiteral("/exclude.lst"), "*.legacy\n"));
            ConfigFile::setDiscoveredLegacyConfigPath(legacyFolder);
        }
        if (listInWorkingDirectory) {
            const QString cwd = _dir->filePath(QStringLiteral("cwd"));
            QVERIFY(writeFile(cwd + QStringLiteral("/sync-exclude.lst"), "*.planted\n"));
            // cleanup() leaves this directory again before the temporary folder is removed.
            QVERIFY(QDir::setCurrent(cwd));
        }

        ConfigFile config;
        // Asked before the lists are set up: when no user list exists yet, the answer is the path
        // under the newer name where one would go.
        QCOMPARE(config.excludeFile(ConfigFile::UserListScope), confDir() + QLatin1Char('/') + userListName);

        const QString syncFolder = _dir->filePath(QStringLiteral("sync/"));
        QVERIFY(QDir().mkpath(syncFolder));
        ExcludedFiles excludes(syncFolder);
        Fixtures::LogCapture log;
        // Registers the files and, when there is only a legacy list, copies it first. The patterns
        // become active with the reload that follows, so the order of the two calls matters.
        ConfigFile::setupDefaultExcludeFilePaths(excludes);
        excludes.reloadExcludeFiles();

        const QStringList patterns = excludes.activeExcludePatterns();
        QCOMPARE(patterns, expectedPattern.isEmpty() ? QStringList() : QStringList{ expectedPattern });
        if (!logLine.isEmpty()) {
            QCOMPARE(log.matching(logLine).size(), 1);
        }
        if (legacyList) {
            // The legacy list is carried over as a file with the same content, so it remains
            // available without the old folder.
            QCOMPARE(readAll(confDir() + QStringLiteral("/sync-exclude.lst")), QByteArray("*.legacy\n"));
        }
        if (listInWorkingDirectory) {
            // The planted list must not be copied into the configuration either, where it would
            // count as the user's own from then on.
            QVERIFY(!QFile::exists(confDir() + QStringLiteral("/sync-exclude.lst")));
            QCOMPARE(config.excludeFile(ConfigFile::LegacyListScope), QString());
        }
    }

    // Runs last: the migration phase only ever rises.
    void migrationPhases()
    {
        ConfigFile config;
        QVERIFY(!config.isMigrationInProgress());
        // The value lies under another product key than machineKey, so it is normally not
        // consulted.
        Utility::registrySetKeyValue(Platform::RegistryKey::localMachine(), QStringLiteral("Software\\Tinderbough\\Stratovel"),
            QStringLiteral("moveToTrash"), Platform::RegistryValueType::DWord, 1);

        config.setMigrationPhase(ConfigFile::MigrationPhase{ 3 });
        // The lower phase is ignored without an error: after 3 and then 2 the phase is still 3.
        config.setMigrationPhase(ConfigFile::MigrationPhase{ 2 });
        QCOMPARE(config.migrationPhase(), ConfigFile::MigrationPhase{ 3 });
        QVERIFY(config.isMigrationInProgress());
        QVERIFY2(config.moveToTrash(), "during a migration the upstream brand's machine defaults apply");
        // A running migration alone is not enough. init() cleared the legacy path, and the answer
        // changes once one is set on the next line.
        QVERIFY(!config.shouldTryUnbrandedToBrandedMigration());
        ConfigFile::setDiscoveredLegacyConfigPath(_dir->path());
        QVERIFY(config.shouldTryUnbrandedToBrandedMigration());

        config.setMigrationPhase(ConfigFile::MigrationPhase{ 4 });
        // Phase 4 ends the migration. The value is still in the store, but it no longer applies,
        // so the trash setting returns to its built-in false.
        QVERIFY(!config.isMigrationInProgress());
        QVERIFY(!config.moveToTrash());
    }
};

// Window geometry needs a widget application; it runs offscreen.
QTEST_MAIN(TestConfigFile)
#include "tst_configfile.moc"
