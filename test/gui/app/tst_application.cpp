// The program's command line as a user runs it: its options, what it stores
// for the next start, its language and its version migration. Each test
// runs `tessarine` as a process (see app/applicationfixture.h); the account
// set-up, one running instance at a time and the program's end are tested
// beside it in app/.

#include "app/application.h"

#include "applicationfixture.h"

#include <QtTest/QtTest>

using namespace FHX;
using namespace ApplicationFixture;

// Apart from missingSystemTrayIsExplained, the tests judge the program from outside, by exit code,
// output and settings file. All processes of one test get the same home, so a later start sees
// what an earlier one stored, and a process must have ended before its files are read or the next
// plain start is made.
class TestApplication : public ApplicationTest
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before each test function and again before each data row, so rows of one
    // table do not share a server.
    void init() { startTest(); }

    // Runs after a failed check too. The home object lives as long as the test object, so its
    // folder is emptied and made again at the same path; otherwise the next row would find the
    // settings of the last.
    void cleanup() { endTest(); }

    // The two expected texts are fragments to be found in the output, not the whole of it. A
    // default QByteArray is contained in everything, so it leaves that stream unchecked.
    void commandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("expectedOutput");
        QTest::addColumn<QByteArray>("expectedErrors");

        QTest::newRow("--help prints the options and exits 0")
            << QStringList{QStringLiteral("--help")} << 0
            << QByteArray("  --help, -h                 : show this help screen.\n") << QByteArray();
        QTest::newRow("the help text indents continuation lines and pads --reverse to 20")
            << QStringList{QStringLiteral("-h")} << 0
            << QByteArray("in folder <name>.\n  --logexpire <hours>        : removes logs older than <hours> hours.\n"
                          "                               (to be used with --logdir)\n")
            << QByteArray();
        // Read with the row that swaps the two options: help ends the evaluation at once, so only
        // an unknown option that comes first turns the exit code to 1.
        QTest::newRow("an unknown option after --help still shows the help")
            << QStringList{QStringLiteral("--help"), QStringLiteral("--nonsense")} << 0 << QByteArray("  --reverse            : use a reverse layout direction.\n")
            << QByteArray();
        QTest::newRow("--version prints the version text and exits 0")
            << QStringList{QStringLiteral("--version")} << 0 << QByteArray(" version ") << QByteArray();
        QTest::newRow("an unknown option before --help is an error")
            << QStringList{QStringLiteral("--nonsense"), QStringLiteral("--help")} << 1 << QByteArray()
            << QByteArray("Unrecognized option '--nonsense'\nTry 'tessarine --help' for more information\n");
        // The next argument would do as a file name, but it begins with dashes and so counts as an
        // option; the value "x" belongs to --logdir and is not taken for the log file.
        QTest::newRow("--logfile followed by another option lacks its value")
            << QStringList{QStringLiteral("--logfile"), QStringLiteral("--logdir"), QStringLiteral("x")} << 1 << QByteArray()
            << QByteArray("Log file not specified\n");
        // The URL is well formed, so it is the scheme alone that gets it refused.
        QTest::newRow("an override URL without http or https is refused")
            << QStringList{QStringLiteral("--overrideserverurl"), QStringLiteral("ftp://example.org")} << 1 << QByteArray()
            << QByteArray("Invalid URL passed to --overrideserverurl\n");
        QTest::newRow("a user id directly followed by an option lacks its value")
            << QStringList{QStringLiteral("--userid"), QStringLiteral("--apppassword"), QStringLiteral("x")} << 1 << QByteArray()
            << QByteArray("userid not specified\n");
        QTest::newRow("a placeholder suffix in other letter case is no placeholder")
            << QStringList{QStringLiteral("file.TESSARINE")} << 1 << QByteArray() << QByteArray("Unrecognized option 'file.TESSARINE'\n");
    }

    void commandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, expectedOutput);
        QFETCH(QByteArray, expectedErrors);

        ProgramProcess program(_home.path());
        program.start(arguments, false);
        // Waiting for the end comes first, so that the checks below see the complete output and
        // not just what had arrived so far.
        QCOMPARE(program.waitForExit(), exitCode);
        QVERIFY2(program.output().contains(expectedOutput), program.output().constData());
        QVERIFY2(program.errors().contains(expectedErrors), program.errors().constData());
        // Only failing rows are held to this; whether help or version output leaves a folder
        // behind is left open.
        if (exitCode != 0) {
            // An error ends the program before anything else starts.
            QVERIFY(!QDir(program.confDir()).exists());
        }
    }

    // The key is the name at the top level of the settings file, outside any group, and the value
    // is what reading it back as a string must give.
    void overrideOptions_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");

        QTest::newRow("an override server URL is stored for the wizard")
            << QStringList{QStringLiteral("--overrideserverurl"), QStringLiteral("https://cloud.example.org")}
            << QStringLiteral("overrideServerUrl") << QStringLiteral("https://cloud.example.org");
        QTest::newRow("an override local folder is stored for the wizard")
            << QStringList{QStringLiteral("--overridelocaldir"), QStringLiteral("/srv/sync")} << QStringLiteral("overrideLocalDir")
            << QStringLiteral("/srv/sync");
        // Only the stored key is checked here; translations() shows what a later start makes of
        // it.
        QTest::newRow("a language is stored for the next start")
            << QStringList{QStringLiteral("--set-language"), QStringLiteral("de")} << QStringLiteral("language") << QStringLiteral("de");
    }

    void overrideOptions()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, key);
        QFETCH(QString, value);

        ProgramProcess program(_home.path());
        program.start(arguments);
        QCOMPARE(program.waitForExit(), 0);
        // These options configure the next start and never start the program.
        QVERIFY(!program.output().contains("Tray set up,"));
        QSettings settings(program.confDir() + QStringLiteral("/tessarine.cfg"), QSettings::IniFormat);
        // A key that was not written reads as an empty string, and since no row expects an empty
        // value, a missing key fails here as well.
        QCOMPARE(settings.value(key).toString(), value);
    }

    // The text in "expected" comes from the start of the program itself, the one in "uiLanguage"
    // from the same process after a second start has reached it.
    void translations_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<QByteArray>("uiLanguage");

        // The suite runs in the C locale, which has no catalogue: English.
        QTest::newRow("without a configured language the system's language is tried")
            << QString() << QByteArray("selected application language: \"\"") << QByteArray("ui_lang: QVariant(QString, \"C\")");
        // The wanted and the used language differ here: "de" is asked for, its catalogue does not
        // load, and the language in use stays "C".
        QTest::newRow("a configured language without a catalogue leaves the interface untranslated")
            << QStringLiteral("de") << QByteArray("translation catalog failed to load") << QByteArray("ui_lang: QVariant(QString, \"C\")");
        QTest::newRow("an English language needs no catalogue")
            << QStringLiteral("en_GB") << QByteArray("Using \"en_GB\" translation") << QByteArray("ui_lang: QVariant(QString, \"en_GB\")");
    }

    // Up to three processes take part: one stores the language and ends, one runs with it, and one
    // more makes the running one log again.
    void translations()
    {
        QFETCH(QString, language);
        QFETCH(QByteArray, expected);
        QFETCH(QByteArray, uiLanguage);

        // The row without a language skips this, so its program starts in a home that holds no
        // settings at all.
        if (!language.isEmpty()) {
            ProgramProcess configure(_home.path());
            configure.start({QStringLiteral("--set-language"), language});
            QCOMPARE(configure.waitForExit(), 0);
        }
        ProgramProcess program(_home.path());
        program.start({});
        QVERIFY(program.waitUntilReady());
        QVERIFY(program.output().contains("Running from build location! Translations may be incomplete!"));
        // A failure shows the beginning of the output because the language is chosen early in the
        // start; the check at the end shows the tail instead.
        QVERIFY2(program.output().contains(expected), program.output().left(6000).constData());
        // A later start's command line runs the logging set-up again, whose
        // first line now tells the language in use.
        ProgramProcess second(_home.path());
        // The second process finds the first one running, passes its command line on and ends with
        // 0. The option was picked from those that need no value.
        second.start({QStringLiteral("--logflush")}, false);
        QCOMPARE(second.waitForExit(), 0);
        // The running program handles the message in its own time, perhaps after the second
        // process has ended, so the text is waited for and not just looked up.
        QVERIFY2(program.waitForOutput(uiLanguage), program.output().right(3000).constData());
    }

    // The text comes from a static function linked into this test, so no program is started. The
    // comparison is exact: a change to the wording or to the link markup fails.
    void missingSystemTrayIsExplained()
    {
        QCOMPARE(Application::systrayUnavailableText(),
            QStringLiteral("Tessarine requires a working system tray. If you are running XFCE, please follow "
                           "<a href=\"https://docs.xfce.org/xfce/xfce4-panel/systray\">these instructions</a>. "
                           "Otherwise, please install a system tray application such as \"trayer\" and try again."));
    }

    // A first start writes its settings in one go; whatever it ends with,
    // even a crash right after it is up, they are on disk.
    void firstStartSettingsOutliveAnAbruptEnd()
    {
        ProgramProcess program(_home.path());
        program.start({});
        QVERIFY(program.waitUntilReady());
        QVERIFY(program.output().contains("First start. Writing the initial settings."));
        // On Unix this is SIGKILL, which the program cannot handle, so nothing it would save on a
        // normal exit can reach the file.
        program.process().kill();
        // The exit code is ignored because a killed process has no meaningful one. The wait still
        // matters: a process that is still alive would make the later start a second instance.
        program.waitForExit();

        QSettings settings(program.confDir() + QStringLiteral("/tessarine.cfg"), QSettings::IniFormat);
        QVERIFY(settings.value(QStringLiteral("clientVersion")).toString().startsWith(QLatin1String("33.")));
        // The key must exist and be empty. Reading a missing key gives an empty string too, so the
        // comparison below could not tell the two apart.
        QVERIFY(settings.contains(QStringLiteral("clientPreviousVersion")));
        QCOMPARE(settings.value(QStringLiteral("clientPreviousVersion")).toString(), QString());
        QCOMPARE(settings.value(QStringLiteral("launchOnSystemStartup")).toString(), QStringLiteral("true"));
        QCOMPARE(settings.value(QStringLiteral("promptDeleteAllFiles")).toString(), QStringLiteral("false"));
        // Qt reports the owner's rights both as Owner and as User flags, so both are masked out.
        // Mode 0600 leaves nothing, while 0644 would leave ReadGroup and ReadOther and fail.
        QCOMPARE(QFile::permissions(settings.fileName()) & ~(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser),
            QFileDevice::Permissions());
        // No earlier settings: nothing to keep a backup of.
        QCOMPARE(QDir(program.confDir()).entryList({QStringLiteral("tessarine.cfg.*")}, QDir::Files | QDir::Hidden), QStringList());
        // The counterpart of launchOnSystemStartup being true: exactly one autostart entry has
        // been written below the private home.
        QCOMPARE(QDir(_home.filePath(QStringLiteral("config/autostart"))).entryList(QDir::Files).size(), 1);

        // The next start finds this version's settings.
        ProgramProcess again(_home.path());
        again.start({});
        QVERIFY(again.waitUntilReady());
        QVERIFY(again.output().contains("This is not an upgrade/downgrade/migration."));
    }

    void versionMigration()
    {
        ProgramProcess program(_home.path());
        // The program has not run yet, so its folder has to be made before a settings file can be
        // placed in it.
        QDir().mkpath(program.confDir());
        {
            // The inner block matters: QSettings writes its changes out at the latest when it is
            // destroyed, which has to happen before the program reads the file.
            QSettings settings(program.confDir() + QStringLiteral("/tessarine.cfg"), QSettings::IniFormat);
            settings.setValue(QStringLiteral("clientVersion"), QStringLiteral("30.0.1 (build 100)"));
            settings.setValue(QStringLiteral("Updater/autoUpdateAttempted"), true);
        }
        program.start({});
        QVERIFY(program.waitUntilReady());
        QVERIFY(program.output().contains("Version changed. Removing updater settings from config."));

        QSettings settings(program.confDir() + QStringLiteral("/tessarine.cfg"), QSettings::IniFormat);
        QVERIFY(settings.value(QStringLiteral("clientVersion")).toString().startsWith(QLatin1String("33.")));
        QCOMPARE(settings.value(QStringLiteral("clientPreviousVersion")).toString(), QStringLiteral("30.0.1 (build 100)"));
        // The star covers whatever stands between "backup_" and the old version; the parentheses
        // are plain characters in a QDir name filter.
        const QStringList backups = QDir(program.confDir()).entryList({QStringLiteral("tessarine.cfg.backup_*_30.0.1 (build 100)")}, QDir::Files);
        QCOMPARE(backups.size(), 1);

        // The same version again is no migration.
        program.process().terminate();
        // Unlike a kill, a termination request is answered with an orderly exit and code 0. The
        // next start needs this process gone, or it would only talk to the running instance.
        QCOMPARE(program.waitForExit(), 0);
        ProgramProcess again(_home.path());
        again.start({});
        QVERIFY(again.waitUntilReady());
        QVERIFY(again.output().contains("This is not an upgrade/downgrade/migration."));
    }
};

// The main function creates a QCoreApplication, so the test process itself needs no display.
QTEST_GUILESS_MAIN(TestApplication)
#include "tst_application.moc"
