// The program as a user or a deployment script runs it: its command line,
// the account set-up from the command line, one running instance at a time,
// and its end on a termination signal. Each test runs `tessarine` as a
// process with private folders, the test keyring and the server emulator on
// loopback HTTP.

#include "app/application.h"

#include "programprocess.h"
#include "serverfixture.h"

#include "platform/localendpoint.h"

#include <QtCore/QDirIterator>
#include <QtCore/QElapsedTimer>
#include <QtCore/QLockFile>
#include <QtCore/QScopeGuard>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QLocalSocket>
#include <QtTest/QtTest>

#include <algorithm>
#include <csignal>

using namespace FHX;
using namespace FHX::Emulator;
using Fixtures::ProgramProcess;

namespace {

// The settings file of a configuration folder, as the program leaves it.
struct StoredSettings
{
    QStringList accountUrls;
    QStringList davUsers;
    QStringList targetPaths;
    QStringList localPaths;

    static StoredSettings read(const QString &confDir)
    {
        StoredSettings stored;
        QSettings settings(confDir + QStringLiteral("/tessarine.cfg"), QSettings::IniFormat);
        for (const QString &key : settings.allKeys()) {
            const QString value = settings.value(key).toString();
            if (key.startsWith(QLatin1String("Accounts/")) && key.count(QLatin1Char('/')) == 2) {
                if (key.endsWith(QLatin1String("/url"))) {
                    stored.accountUrls.append(value);
                } else if (key.endsWith(QLatin1String("/dav_user"))) {
                    stored.davUsers.append(value);
                }
            }
            if (key.endsWith(QLatin1String("/targetPath"))) {
                stored.targetPaths.append(value);
            }
            if (key.endsWith(QLatin1String("/localPath"))) {
                stored.localPaths.append(value);
            }
        }
        return stored;
    }
};

// A private D-Bus session bus that starts no services, so no Secret Service
// can be found or activated on it. Its address is the property "address".
std::unique_ptr<QProcess> startBusWithoutServices(const QString &folder)
{
    const QString configPath = folder + QStringLiteral("/bare-bus.conf");
    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return {};
    }
    config.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                "<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                                "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                     .arg(folder)
                     .toUtf8());
    config.close();
    auto bus = std::make_unique<QProcess>();
    bus->start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + configPath, QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    if (!bus->waitForStarted(30000) || !bus->waitForReadyRead(30000)) {
        return {};
    }
    const QByteArray address = bus->readLine().trimmed();
    if (address.isEmpty()) {
        return {};
    }
    bus->setProperty("address", QString::fromUtf8(address));
    return bus;
}

QStringList setupArguments(const QUrl &url, const QString &user = QStringLiteral("alice"), const QString &password = QStringLiteral("secret"))
{
    return {QStringLiteral("--serverurl"), url.toString(), QStringLiteral("--userid"), user, QStringLiteral("--apppassword"), password};
}

// What another program does in a folder of on-demand files when the client
// is asked to quit.
enum class OtherProgram { None, HoldsFileOpen, ReadsFileBeingFetched };

// Whether a file system is mounted exactly at `path`, as this process sees it.
bool isMounted(const QString &path)
{
    QFile mountInfo(QStringLiteral("/proc/self/mountinfo"));
    if (!mountInfo.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray wanted = QFile::encodeName(QDir::cleanPath(path));
    for (const QByteArray &line : mountInfo.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() > 4 && fields[4] == wanted) {
            return true;
        }
    }
    return false;
}

} // namespace

class TestApplication : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _home;
    QUrl _url;
    std::unique_ptr<ServerEmulator> _server;

    void startServer()
    {
        ServerFixture::Options options;
        options.scheme = LoopbackServer::Scheme::Http;
        _server = ServerFixture::startServer(options, &_url);
        QVERIFY(_server);
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_home.isValid());
        startServer();
    }

    void cleanup()
    {
        _server.reset();
        QDir(_home.path()).removeRecursively();
        QDir().mkpath(_home.path());
    }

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
        QTest::newRow("an unknown option after --help still shows the help")
            << QStringList{QStringLiteral("--help"), QStringLiteral("--nonsense")} << 0 << QByteArray("  --reverse            : use a reverse layout direction.\n")
            << QByteArray();
        QTest::newRow("--version prints the version text and exits 0")
            << QStringList{QStringLiteral("--version")} << 0 << QByteArray(" version ") << QByteArray();
        QTest::newRow("an unknown option before --help is an error")
            << QStringList{QStringLiteral("--nonsense"), QStringLiteral("--help")} << 1 << QByteArray()
            << QByteArray("Unrecognized option '--nonsense'\nTry 'tessarine --help' for more information\n");
        QTest::newRow("--logfile followed by another option lacks its value")
            << QStringList{QStringLiteral("--logfile"), QStringLiteral("--logdir"), QStringLiteral("x")} << 1 << QByteArray()
            << QByteArray("Log file not specified\n");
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
        QCOMPARE(program.waitForExit(), exitCode);
        QVERIFY2(program.output().contains(expectedOutput), program.output().constData());
        QVERIFY2(program.errors().contains(expectedErrors), program.errors().constData());
        if (exitCode != 0) {
            // An error ends the program before anything else starts.
            QVERIFY(!QDir(program.confDir()).exists());
        }
    }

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
        QCOMPARE(settings.value(key).toString(), value);
    }

    void translations_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<QByteArray>("uiLanguage");

        // The suite runs in the C locale, which has no catalogue: English.
        QTest::newRow("without a configured language the system's language is tried")
            << QString() << QByteArray("selected application language: \"\"") << QByteArray("ui_lang: QVariant(QString, \"C\")");
        QTest::newRow("a configured language without a catalogue leaves the interface untranslated")
            << QStringLiteral("de") << QByteArray("translation catalog failed to load") << QByteArray("ui_lang: QVariant(QString, \"C\")");
        QTest::newRow("an English language needs no catalogue")
            << QStringLiteral("en_GB") << QByteArray("Using \"en_GB\" translation") << QByteArray("ui_lang: QVariant(QString, \"en_GB\")");
    }

    void translations()
    {
        QFETCH(QString, language);
        QFETCH(QByteArray, expected);
        QFETCH(QByteArray, uiLanguage);

        if (!language.isEmpty()) {
            ProgramProcess configure(_home.path());
            configure.start({QStringLiteral("--set-language"), language});
            QCOMPARE(configure.waitForExit(), 0);
        }
        ProgramProcess program(_home.path());
        program.start({});
        QVERIFY(program.waitUntilReady());
        QVERIFY(program.output().contains("Running from build location! Translations may be incomplete!"));
        QVERIFY2(program.output().contains(expected), program.output().left(6000).constData());
        // A later start's command line runs the logging set-up again, whose
        // first line now tells the language in use.
        ProgramProcess second(_home.path());
        second.start({QStringLiteral("--logflush")}, false);
        QCOMPARE(second.waitForExit(), 0);
        QVERIFY2(program.waitForOutput(uiLanguage), program.output().right(3000).constData());
    }

    void missingSystemTrayIsExplained()
    {
        QCOMPARE(Application::systrayUnavailableText(),
            QStringLiteral("Tessarine requires a working system tray. If you are running XFCE, please follow "
                           "<a href=\"https://docs.xfce.org/xfce/xfce4-panel/systray\">these instructions</a>. "
                           "Otherwise, please install a system tray application such as \"trayer\" and try again."));
    }

    void versionMigration()
    {
        ProgramProcess program(_home.path());
        QDir().mkpath(program.confDir());
        {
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
        const QStringList backups = QDir(program.confDir()).entryList({QStringLiteral("tessarine.cfg.backup_*_30.0.1 (build 100)")}, QDir::Files);
        QCOMPARE(backups.size(), 1);

        // The same version again is no migration.
        program.process().terminate();
        QCOMPARE(program.waitForExit(), 0);
        ProgramProcess again(_home.path());
        again.start({});
        QVERIFY(again.waitUntilReady());
        QVERIFY(again.output().contains("This is not an upgrade/downgrade/migration."));
    }

    void accountSetup_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("localDir");
        QTest::addColumn<QString>("remoteDir");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("accountStored");

        QTest::newRow("a valid set-up without a folder stores the account")
            << QString() << QString() << QString() << 0 << QStringLiteral("Account alice@127.0.0.1:%PORT% setup from command line success.") << true;
        QTest::newRow("a valid set-up with a folder stores the folder and its remote path")
            << QString() << QStringLiteral("sync") << QStringLiteral("Docs/") << 0
            << QStringLiteral("Folder %HOME%/sync setup from command line success.") << true;
        QTest::newRow("a local folder holding only hidden files counts as empty")
            << QStringLiteral("hidden") << QStringLiteral("sync") << QString() << 0
            << QStringLiteral("Account alice@127.0.0.1:%PORT% setup from command line success.") << true;
        QTest::newRow("a non-empty local folder fails before the server is asked")
            << QStringLiteral("nonempty") << QStringLiteral("sync") << QString() << 1
            << QStringLiteral("Local folder %HOME%/sync already exists and is non-empty!") << false;
        QTest::newRow("a wrong app password is refused at the user request already")
            << QStringLiteral("wrongpassword") << QString() << QString() << 1 << QStringLiteral("Could not fetch username.") << false;
        QTest::newRow("credentials refused by the WebDAV check fail with the access-forbidden text")
            << QStringLiteral("dav401") << QString() << QString() << 1
            << QStringLiteral("Account alice@127.0.0.1:%PORT% setup from command line failed with error: Access forbidden by server. "
                              "To verify that you have proper access, <a href=")
            << false;
        QTest::newRow("an OCS user request that fails cannot fetch the user name")
            << QStringLiteral("ocsfails") << QString() << QString() << 1 << QStringLiteral("Could not fetch username.") << false;
        QTest::newRow("a 404 on the WebDAV root counts as accepted credentials")
            << QStringLiteral("dav404") << QString() << QString() << 0
            << QStringLiteral("Account alice@127.0.0.1:%PORT% setup from command line success.") << true;
        QTest::newRow("a server that keeps redirecting the check is given up on")
            << QStringLiteral("redirectloop") << QString() << QString() << 1
            << QStringLiteral("The authenticated request to the server was redirected to") << false;
        QTest::newRow("an account that exists already is not set up again")
            << QStringLiteral("twice") << QString() << QString() << 1 << QStringLiteral("Account alice already exists!") << true;
        QTest::newRow("a password the keychain cannot store fails the set-up and keeps no account")
            << QStringLiteral("nokeychain") << QString() << QString() << 1
            << QStringLiteral("Account alice@127.0.0.1:%PORT% setup from command line failed: the app password could not be stored in the "
                              "keychain: ")
            << false;
    }

    void accountSetup()
    {
        QFETCH(QString, scenario);
        QFETCH(QString, localDir);
        QFETCH(QString, remoteDir);
        QFETCH(int, exitCode);
        QFETCH(QString, status);
        QFETCH(bool, accountStored);

        const QString home = _home.path();
        const QString localPath = localDir.isEmpty() ? QString() : home + QLatin1Char('/') + localDir;
        QString password = QStringLiteral("secret");
        if (scenario == QLatin1String("hidden")) {
            QDir().mkpath(localPath + QStringLiteral("/.hidden"));
        } else if (scenario == QLatin1String("nonempty")) {
            QDir().mkpath(localPath + QStringLiteral("/visible"));
        } else if (scenario == QLatin1String("wrongpassword")) {
            password = QStringLiteral("wrong");
        } else if (scenario == QLatin1String("ocsfails")) {
            _server->addFault(Fault::on("GET", QStringLiteral("*/ocs/v1.php/cloud/user")).withStatus(500));
        } else if (scenario == QLatin1String("dav401")) {
            _server->addFault(Fault::on("PROPFIND", QStringLiteral("*/remote.php/dav/files/alice*")).withStatus(401));
        } else if (scenario == QLatin1String("dav404")) {
            _server->addFault(Fault::on("PROPFIND", QStringLiteral("*/remote.php/dav/files/alice*")).withStatus(404));
        } else if (scenario == QLatin1String("redirectloop")) {
            QUrl target = _url;
            target.setPath(QStringLiteral("/elsewhere/remote.php/dav/files/alice/"));
            _server->addFault(Fault::on("PROPFIND", QStringLiteral("*/remote.php/dav/files/alice*")).redirected(target.toString(), 301));
        } else if (scenario == QLatin1String("twice")) {
            ProgramProcess first(home);
            first.start(setupArguments(_url));
            QCOMPARE(first.waitForExit(), 0);
        }

        QStringList arguments = setupArguments(_url, QStringLiteral("alice"), password);
        if (!localPath.isEmpty()) {
            arguments << QStringLiteral("--localdirpath") << localPath;
        }
        if (!remoteDir.isEmpty()) {
            arguments << QStringLiteral("--remotedirpath") << remoteDir;
        }
        ProgramProcess program(home);
        std::unique_ptr<QProcess> bus;
        const auto stopBus = qScopeGuard([&bus] {
            if (bus) {
                bus->kill();
                bus->waitForFinished(30000);
            }
        });
        if (scenario == QLatin1String("nokeychain")) {
            // A session bus on which nobody serves the Secret Service.
            bus = startBusWithoutServices(home);
            QVERIFY(bus);
            QProcessEnvironment env = program.process().processEnvironment();
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus->property("address").toString());
            program.process().setProcessEnvironment(env);
        }
        program.start(arguments);
        QCOMPARE(program.waitForExit(), exitCode);
        if (bus) {
            QVERIFY2(!program.output().contains("setup from command line success"), program.output().right(3000).constData());
        }

        const QString expected = QString(status).replace(QLatin1String("%PORT%"), QString::number(_url.port())).replace(QLatin1String("%HOME%"), home);
        QVERIFY2(program.output().contains(expected.toUtf8()), program.output().right(3000).constData());
        // The app password never reaches the log.
        QVERIFY(!program.output().contains("--apppassword\" , \"secret"));
        QVERIFY(program.output().contains("\"--apppassword\", \"********\""));

        const StoredSettings stored = StoredSettings::read(program.confDir());
        QCOMPARE(!stored.accountUrls.isEmpty(), accountStored);
        if (accountStored) {
            QCOMPARE(stored.accountUrls, QStringList{_url.toString()});
            QCOMPARE(stored.davUsers, QStringList{QStringLiteral("alice")});
        }
        if (exitCode == 0 && !localPath.isEmpty()) {
            QCOMPARE(stored.localPaths.size(), 1);
            QCOMPARE(QDir::cleanPath(stored.localPaths.first()), localPath);
            QCOMPARE(stored.targetPaths, QStringList{remoteDir.isEmpty() ? QStringLiteral("/") : QStringLiteral("/Docs")});
        } else {
            QVERIFY(stored.localPaths.isEmpty());
        }
    }

    void appPasswordIsBlankedInTheProcessArguments()
    {
        // The user request waits, so the set-up is still running when its
        // arguments are read from outside.
        _server->addFault(Fault::on("GET", QStringLiteral("*/ocs/v1.php/cloud/user")).withDelay(3000).once());
        ProgramProcess program(_home.path());
        program.start(setupArguments(_url));
        QVERIFY(program.waitForOutput("Attempting setup a new account"));
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(program.process().processId()));
        QVERIFY(cmdline.open(QIODevice::ReadOnly));
        const QList<QByteArray> seen = cmdline.readAll().split('\0');
        const qsizetype option = seen.indexOf("--apppassword");
        QVERIFY(option > 0);
        QCOMPARE(seen.value(option + 1), QByteArray("******"));
        QCOMPARE(program.waitForExit(), 0);
    }

    void restoredAccountSyncs()
    {
        _server->user(QStringLiteral("alice"))->files().writeFile(QStringLiteral("Docs/hello.txt"), "hello");
        const QString localPath = _home.path() + QStringLiteral("/sync");
        {
            ProgramProcess setup(_home.path());
            setup.start(setupArguments(_url) << QStringLiteral("--localdirpath") << localPath);
            QCOMPARE(setup.waitForExit(), 0);
        }
        ProgramProcess program(_home.path());
        program.start({});
        QVERIFY2(program.waitForOutput(": Success", 120000), program.output().right(3000).constData());
        QFile file(localPath + QStringLiteral("/Docs/hello.txt"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("hello"));

        // The running program serves the file manager's socket API and its
        // extensions, in its own runtime folder.
        const auto endpoint = [&](const QString &name) {
            QDirIterator it(program.runtimeDir(), {name}, QDir::System | QDir::Files, QDirIterator::Subdirectories);
            return it.hasNext() ? it.next() : QString();
        };
        const QString shellExtensions = endpoint(QStringLiteral("VfsShellExtensionsServer"));
        QVERIFY(!shellExtensions.isEmpty());
        QLocalSocket socket;
        socket.connectToServer(endpoint(QStringLiteral("socket")));
        QVERIFY(socket.waitForConnected(30000));
        socket.write("VERSION:\n");
        QByteArray answer;
        QVERIFY(QTest::qWaitFor([&] {
            answer += socket.readAll();
            return answer.contains("VERSION:");
        }, 30000));
        QLocalSocket extensions;
        extensions.connectToServer(shellExtensions);
        QVERIFY(extensions.waitForConnected(30000));
    }

    void terminationSignalEndsCleanly_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM ends the program through its normal shutdown") << SIGTERM;
        QTest::newRow("SIGINT ends the program through its normal shutdown") << SIGINT;
        QTest::newRow("SIGHUP ends the program through its normal shutdown") << SIGHUP;
    }

    void terminationSignalEndsCleanly()
    {
        QFETCH(int, signal);
        {
            ProgramProcess setup(_home.path());
            setup.start(setupArguments(_url));
            QCOMPARE(setup.waitForExit(), 0);
        }
        ProgramProcess program(_home.path());
        program.start({});
        QVERIFY(program.waitUntilReady());
        ::kill(pid_t(program.process().processId()), signal);
        QCOMPARE(program.waitForExit(), 0);
        QVERIFY(program.output().contains("Termination signal received, quitting"));
        // The accounts were saved on the way out.
        QCOMPARE(StoredSettings::read(program.confDir()).accountUrls, QStringList{_url.toString()});
        // The next start is a first instance again.
        ProgramProcess next(_home.path());
        next.start({});
        QVERIFY(next.waitUntilReady());
    }

    // Quitting while a folder of on-demand files is mounted over its local
    // folder: the program is gone within moments, with no mount left behind,
    // also while another program holds a file of that folder open or waits
    // for one to arrive (it gets an error, not a hang).
    void quitWithOnDemandFilesMounted_data()
    {
        QTest::addColumn<OtherProgram>("otherProgram");
        QTest::newRow("nothing else uses the folder") << OtherProgram::None;
        QTest::newRow("another program holds a file of the folder open") << OtherProgram::HoldsFileOpen;
        QTest::newRow("another program waits for a file the server still sends") << OtherProgram::ReadsFileBeingFetched;
    }

    void quitWithOnDemandFilesMounted()
    {
        QFETCH(OtherProgram, otherProgram);
        _server->user(QStringLiteral("alice"))->files().writeFile(QStringLiteral("Docs/hello.txt"), "hello");
        const QString localPath = _home.path() + QStringLiteral("/sync");
        {
            ProgramProcess setup(_home.path());
            setup.start(setupArguments(_url) << QStringLiteral("--localdirpath") << localPath << QStringLiteral("--isvfsenabled")
                                             << QStringLiteral("1"));
            QCOMPARE(setup.waitForExit(), 0);
        }
        QVERIFY(!isMounted(localPath));
        ProgramProcess program(_home.path());
        QProcess holder;
        // A test that fails half way still lets the program unmount: a
        // program killed over its own mount can leave the mount hanging.
        const auto quitAnyway = qScopeGuard([&] {
            holder.kill();
            holder.waitForFinished();
            if (program.process().state() != QProcess::NotRunning) {
                ::kill(pid_t(program.process().processId()), SIGTERM);
                program.waitForExit(30000);
            }
        });
        program.start({});
        QVERIFY2(program.waitForOutput(": Success", 120000), program.output().right(3000).constData());
        QVERIFY(isMounted(localPath));

        // Reading the placeholder through the mount fetches it; a reader that
        // stays keeps it open.
        const QString held = localPath + QStringLiteral("/Docs/hello.txt");
        if (otherProgram == OtherProgram::HoldsFileOpen) {
            holder.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("exec 3<\"$0\"; cat <&3; echo; exec sleep 600"), held});
            QVERIFY(holder.waitForStarted());
            QVERIFY2(QTest::qWaitFor([&] { return holder.canReadLine(); }, 60000), program.output().right(3000).constData());
            QCOMPARE(holder.readLine(), QByteArray("hello\n"));
        } else if (otherProgram == OtherProgram::ReadsFileBeingFetched) {
            // The server answers long after the test's end: the reader waits
            // inside the mount when the program is asked to quit.
            _server->addFault(Fault::on("GET", QStringLiteral("*/Docs/hello.txt")).withDelay(600000));
            holder.start(QStringLiteral("cat"), {held});
            QVERIFY(holder.waitForStarted());
            const auto fetching = [&] {
                const auto &requests = _server->state().requests();
                return std::any_of(requests.begin(), requests.end(), [](const RecordedRequest &request) {
                    return request.method == "GET" && request.url.path().endsWith(QLatin1String("/Docs/hello.txt"));
                });
            };
            QVERIFY2(QTest::qWaitFor(fetching, 60000), program.output().right(3000).constData());
            QCOMPARE(holder.state(), QProcess::Running);
        }

        QElapsedTimer quitting;
        quitting.start();
        ::kill(pid_t(program.process().processId()), SIGTERM);
        const int exitCode = program.waitForExit();
        const qint64 elapsed = quitting.elapsed();
        qInfo() << "The program ended" << elapsed << "ms after it was asked to quit";
        QCOMPARE(exitCode, 0);
        QVERIFY2(elapsed < 2000, program.output().right(3000).constData());
        QVERIFY(!isMounted(localPath));
        QVERIFY(!program.output().contains("did not end"));
        if (otherProgram == OtherProgram::ReadsFileBeingFetched) {
            // The waiting reader is told the file cannot be read, not left hanging.
            QVERIFY(holder.state() == QProcess::NotRunning || holder.waitForFinished(10000));
            QCOMPARE(holder.exitStatus(), QProcess::NormalExit);
            QVERIFY(holder.exitCode() != 0);
            QCOMPARE(holder.readAllStandardOutput(), QByteArray());
        }
    }

    void secondStart_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("firstLogs");
        QTest::addColumn<bool>("firstEnds");

        QTest::newRow("a second start without arguments is forwarded")
            << QStringList() << QByteArray("Running for") << false;
        QTest::newRow("a forwarded value holding a bar is logged, not fatal")
            << QStringList{QStringLiteral("--logdir"), QStringLiteral("a|b")}
            << QByteArray("Ignoring the rest of a command line from another start of the program: \"Unrecognized option 'b'\"") << false;
        QTest::newRow("a forwarded configuration folder is ignored")
            << QStringList{QStringLiteral("--confdir"), QStringLiteral("/nonexistent/elsewhere")}
            << QByteArray("Ignoring --confdir from another start of the program: \"/nonexistent/elsewhere\"") << false;
        QTest::newRow("a forwarded --quit ends the first instance") << QStringList{QStringLiteral("--quit")} << QByteArray() << true;
    }

    void secondStart()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, firstLogs);
        QFETCH(bool, firstEnds);

        ProgramProcess first(_home.path());
        first.start({});
        QVERIFY(first.waitUntilReady());

        ProgramProcess second(_home.path());
        second.start(arguments, false);
        QCOMPARE(second.waitForExit(), 0);
        QVERIFY(second.errors().isEmpty() || !second.errors().contains("Unrecognized"));

        if (!firstLogs.isEmpty()) {
            QVERIFY2(first.waitForOutput(firstLogs), first.output().right(2000).constData());
        }
        if (firstEnds) {
            QCOMPARE(first.waitForExit(), 0);
        } else {
            QCOMPARE(first.process().state(), QProcess::Running);
        }
    }

    void forwardedAccountSetupReportsItsResult()
    {
        ProgramProcess first(_home.path());
        first.start({});
        QVERIFY(first.waitUntilReady());

        ProgramProcess failing(_home.path());
        failing.start(setupArguments(_url, QStringLiteral("alice"), QStringLiteral("wrong")), false);
        QCOMPARE(failing.waitForExit(), 1);

        ProgramProcess succeeding(_home.path());
        succeeding.start(setupArguments(_url), false);
        QCOMPARE(succeeding.waitForExit(), 0);

        // The running instance took both set-ups and runs on.
        QVERIFY(first.waitForOutput("Account alice@127.0.0.1"));
        QCOMPARE(first.process().state(), QProcess::Running);
        QCOMPARE(StoredSettings::read(first.confDir()).accountUrls, QStringList{_url.toString()});
    }

    void undeliverableMessageExitsMinusOne()
    {
        // A first instance that holds the lock but never answers.
        ProgramProcess second(_home.path());
        const QString endpointDir = Platform::makeLocalEndpointDir(_home.path() + QStringLiteral("/runtime"), QDir::tempPath());
        QVERIFY(!endpointDir.isEmpty());
        QLockFile lock(endpointDir + QStringLiteral("/instance.lock"));
        QVERIFY(lock.tryLock(0));

        second.start({}, false);
        const int exitCode = second.waitForExit();
        QVERIFY2(second.outputAndErrors().contains("Already running, exiting..."), second.outputAndErrors().right(2000).constData());
        QCOMPARE(exitCode, -1);
    }

    void killedFirstInstanceLeavesNoObstacle()
    {
        ProgramProcess first(_home.path());
        first.start({});
        QVERIFY(first.waitUntilReady());
        first.process().kill();
        QVERIFY(first.process().waitForFinished(30000));

        ProgramProcess next(_home.path());
        next.start({});
        QVERIFY2(next.waitUntilReady(), next.output().right(2000).constData());
        QVERIFY(!next.output().contains("Already running"));
    }

    void simultaneousStartsGiveOneFirstInstance()
    {
        ProgramProcess one(_home.path());
        ProgramProcess two(_home.path());
        one.start({});
        two.start({});

        // One of them forwards its command line and ends with 0; the other
        // is the first instance and runs on.
        QTRY_VERIFY_WITH_TIMEOUT(one.process().state() == QProcess::NotRunning || two.process().state() == QProcess::NotRunning, 60000);
        ProgramProcess &ended = one.process().state() == QProcess::NotRunning ? one : two;
        ProgramProcess &running = &ended == &one ? two : one;
        QCOMPARE(ended.waitForExit(), 0);
        QVERIFY(ended.outputAndErrors().contains("Already running, exiting..."));
        QVERIFY(running.waitUntilReady());
        QCOMPARE(running.process().state(), QProcess::Running);
    }
};

QTEST_GUILESS_MAIN(TestApplication)
#include "tst_application.moc"
