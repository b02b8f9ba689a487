// The program's account set-up from its command line, as a deployment script
// runs it: what it stores, what it reports, what it keeps from the log and
// the process list, and a set-up account that syncs at the next start.

#include "applicationfixture.h"

#include "account/cookiejar.h"

#include <QtCore/QDirIterator>
#include <QtCore/QScopeGuard>
#include <QtNetwork/QLocalSocket>
#include <QtNetwork/QNetworkCookie>

using namespace ApplicationFixture;

namespace {

// A private D-Bus session bus that starts no services, so no Secret Service
// can be found or activated on it. Its address is the property "address".
std::unique_ptr<QProcess> startBusWithoutServices(const QString &folder)
{
    // The configuration and the bus socket both go into the given folder, here the test's home, so
    // cleanup() removes them with everything else.
    const QString configPath = folder + QStringLiteral("/bare-bus.conf");
    QFile config(configPath);
    // An empty pointer is this function's sign of failure in all its steps; the caller checks it
    // with QVERIFY.
    if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return {};
    }
    // The configuration names no service directory, so the bus has nothing it could start on
    // request. The policy is wide open, so a failing call is due to the missing service and not to
    // a refused permission.
    config.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                "<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                                "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                     .arg(folder)
                     .toUtf8());
    // Closing flushes the text to disk, which must be done before the daemon reads it.
    config.close();
    auto bus = std::make_unique<QProcess>();
    // With --nofork the daemon stays the direct child of this QProcess, so killing the object's
    // process ends the bus. The address must be printed because a "unix:dir" socket gets its name
    // only when the daemon starts.
    bus->start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + configPath, QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    // The printed address doubles as the sign that the bus is up. On a timeout the pointer goes
    // out of scope, and the QProcess destructor kills a daemon that is still running.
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

} // namespace

// A set-up run ends by itself, so these tests wait for its exit code and then look at its output
// and at what StoredSettings finds in the settings file. Server faults are added before the
// program starts, as the set-up asks the server right away. The last two tests start the program
// again in the same home to see what it makes of the stored account.
class TestApplicationAccountSetup : public ApplicationTest
{
    Q_OBJECT

private Q_SLOTS:
    // The new emulator for each row also drops the faults of the row before, which would otherwise
    // answer the next set-up.
    void init() { startTest(); }

    void cleanup() { endTest(); }

    // The scenario names the preparation done in accountSetup(); an empty one needs none. localDir
    // is relative to the home, and %PORT% and %HOME% in the status are filled in at run time.
    // accountStored is separate from the exit code because the "twice" row fails and still finds
    // the account of its first run.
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
        // The refusal comes at the request for the user name, before any WebDAV check, hence the
        // same message as for a failing user request.
        QTest::newRow("a wrong app password is refused at the user request already")
            << QStringLiteral("wrongpassword") << QString() << QString() << 1 << QStringLiteral("Could not fetch username.") << false;
        // Here the user request succeeds and only the WebDAV check is refused, so the message can
        // already name the account. The expected text stops where the link begins.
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
        // An empty path stands for "no folder" from here on: no --localdirpath is passed, and no
        // folder is expected in the settings.
        const QString localPath = localDir.isEmpty() ? QString() : home + QLatin1Char('/') + localDir;
        QString password = QStringLiteral("secret");
        if (scenario == QLatin1String("hidden")) {
            // Creating the subfolder creates the sync folder as well, so the folder exists and its
            // only entry is a hidden one.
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
            // The target path again ends in remote.php/dav/files/alice/, which the fault's pattern
            // matches too. Following the redirect therefore leads to the same answer again, and
            // only a limit in the program ends it.
            QUrl target = _url;
            target.setPath(QStringLiteral("/elsewhere/remote.php/dav/files/alice/"));
            _server->addFault(Fault::on("PROPFIND", QStringLiteral("*/remote.php/dav/files/alice*")).redirected(target.toString(), 301));
        } else if (scenario == QLatin1String("twice")) {
            // The first run has to succeed and end, so that the run under test meets a stored
            // account and not a running set-up.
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
        // The guard also runs when a failed check returns early. It is declared after the bus
        // pointer and so runs before that is destroyed; waiting after the kill keeps QProcess from
        // being destroyed while its process still runs.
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
            // Only the bus address is replaced, and the rest of the environment the process
            // already carries is kept. This has to precede start(), since a running process does
            // not see later changes.
            QProcessEnvironment env = program.process().processEnvironment();
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus->property("address").toString());
            program.process().setProcessEnvironment(env);
        }
        program.start(arguments);
        QCOMPARE(program.waitForExit(), exitCode);
        if (bus) {
            // A failure message alone would not rule out that success was reported before it, so
            // the success text is excluded separately.
            QVERIFY2(!program.output().contains("setup from command line success"), program.output().right(3000).constData());
        }

        const QString expected = QString(status).replace(QLatin1String("%PORT%"), QString::number(_url.port())).replace(QLatin1String("%HOME%"), home);
        QVERIFY2(program.output().contains(expected.toUtf8()), program.output().right(3000).constData());
        // The app password never reaches the log.
        QVERIFY(!program.output().contains("--apppassword\" , \"secret"));
        // The argument list is logged with its option still visible, and the value is replaced by
        // a fixed run of asterisks.
        QVERIFY(program.output().contains("\"--apppassword\", \"********\""));

        const StoredSettings stored = StoredSettings::read(program.confDir());
        // This holds for failing rows too: a set-up that gives up must leave no account URL
        // behind.
        QCOMPARE(!stored.accountUrls.isEmpty(), accountStored);
        if (accountStored) {
            // Comparing with a list of one entry also proves that the second run of the "twice"
            // row added no second account.
            QCOMPARE(stored.accountUrls, QStringList{_url.toString()});
            QCOMPARE(stored.davUsers, QStringList{QStringLiteral("alice")});
        }
        if (exitCode == 0 && !localPath.isEmpty()) {
            QCOMPARE(stored.localPaths.size(), 1);
            // Both sides are compared without a trailing slash: cleanPath turns "/home/sync/" into
            // "/home/sync".
            QCOMPARE(QDir::cleanPath(stored.localPaths.first()), localPath);
            // The only remote folder in the table is "Docs/", which is stored with a leading slash
            // and without the trailing one; no remote folder means the root, "/".
            QCOMPARE(stored.targetPaths, QStringList{remoteDir.isEmpty() ? QStringLiteral("/") : QStringLiteral("/Docs")});
        } else {
            // Reached by failing rows as well as by those without a folder, so a failed set-up
            // must not leave a folder entry either.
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
        // The message shows that the set-up is under way. Reading the arguments right after the
        // process starts could catch them before they are overwritten.
        QVERIFY(program.waitForOutput("Attempting setup a new account"));
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(program.process().processId()));
        QVERIFY(cmdline.open(QIODevice::ReadOnly));
        // Linux separates the arguments in this file with zero bytes, so the split gives one entry
        // per argument, with the program's own name at index 0.
        const QList<QByteArray> seen = cmdline.readAll().split('\0');
        const qsizetype option = seen.indexOf("--apppassword");
        // indexOf gives -1 for a missing option, and index 0 is the program name, so a real option
        // is always above 0.
        QVERIFY(option > 0);
        // The asterisks are as many as "secret" has letters.
        QCOMPARE(seen.value(option + 1), QByteArray("******"));
        // The delayed request is answered in the end and the set-up succeeds, so blanking the
        // argument did not spoil the password used for signing in.
        QCOMPARE(program.waitForExit(), 0);
    }

    // The standard configuration (no "--confdir") kept its cookie file in
    // the standard configuration location before it kept it in its own
    // folder: the next start moves the file there, so the account keeps its
    // cookies and no later account of the same id finds them.
    void anEarlierCookieFileMovesIntoTheConfigurationFolder()
    {
        // Both starts of this test use these options, so that they meet in the same standard
        // folders.
        const QStringList standard{QStringLiteral("--logfile"), QStringLiteral("-")};
        {
            ProgramProcess setup(_home.path());
            setup.start(standard + setupArguments(_url), false);
            QCOMPARE(setup.waitForExit(), 0);
        }
        // The configuration folder, below the standard data folder, and its
        // counterpart below the standard configuration folder.
        QDirIterator settings(_home.path() + QStringLiteral("/data"), {QStringLiteral("tessarine.cfg")}, QDir::Files, QDirIterator::Subdirectories);
        // The test does not spell out the folder below "data"; it takes the one where the set-up
        // left its settings file.
        QVERIFY(settings.hasNext());
        const QString confDir = QFileInfo(settings.next()).path();
        // With the home "/tmp/h" and the folder "/tmp/h/data/X", the first 11 characters are cut
        // off, leaving "/X", and the result is "/tmp/h/config/X".
        const QString earlierDir = _home.path() + QStringLiteral("/config") + confDir.mid(_home.path().size() + int(qstrlen("/data")));
        // As an earlier start left them: the cookies in the other place.
        QFile::remove(confDir + QStringLiteral("/cookies0.db"));
        {
            // The file is written with the program's own cookie class, so the next start can read
            // it. The cookie carries the server's host, so that the lookup by URL below finds it,
            // and expires only tomorrow, so that it is still valid then.
            CookieJar jar;
            QNetworkCookie cookie("kept", "from before");
            cookie.setDomain(_url.host());
            cookie.setExpirationDate(QDateTime::currentDateTimeUtc().addDays(1));
            QVERIFY(jar.insertCookie(cookie));
            QVERIFY(jar.save(earlierDir + QStringLiteral("/cookies0.db")));
        }

        ProgramProcess program(_home.path());
        program.start(standard, false);
        QVERIFY2(program.waitUntilReady(), program.output().right(3000).constData());
        // The old file must be gone, not merely copied, or a later account with the same id could
        // pick it up.
        QVERIFY(!QFile::exists(earlierDir + QStringLiteral("/cookies0.db")));
        CookieJar moved;
        QVERIFY(moved.restore(confDir + QStringLiteral("/cookies0.db")));
        const QList<QNetworkCookie> cookies = moved.cookiesForUrl(_url);
        QCOMPARE(cookies.size(), 1);
        QCOMPARE(cookies.constFirst().value(), QByteArray("from before"));
    }

    void restoredAccountSyncs()
    {
        // The file is on the server before the set-up, so the first sync has something to
        // download.
        _server->user(QStringLiteral("alice"))->files().writeFile(QStringLiteral("Docs/hello.txt"), "hello");
        const QString localPath = _home.path() + QStringLiteral("/sync");
        QByteArray log;
        {
            ProgramProcess setup(_home.path());
            setup.start(setupArguments(_url) << QStringLiteral("--localdirpath") << localPath);
            QCOMPARE(setup.waitForExit(), 0);
            // The output is saved because the process object ends with this block, and the check
            // for unwanted texts below covers both runs.
            log = setup.output();
        }
        ProgramProcess program(_home.path());
        program.start({});
        // The long limit covers the start as well as the whole first sync.
        QVERIFY2(program.waitForOutput(": Success", 120000), program.output().right(3000).constData());
        QFile file(localPath + QStringLiteral("/Docs/hello.txt"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("hello"));

        // The log of a set-up and a sync that went well says what is true
        // here: it names no Windows facility and warns of nothing that
        // simply synced or simply is not there.
        log += program.output();
        for (const char *text : {"SHGetKnownFolderPath", "CfAPI", "Dll", "WindowsError", "VFS windows", "rezir is",
                 "database error: \"\"", "retrieved resulted in"}) {
            // The text itself is the failure message, so a failing run tells which of them turned
            // up.
            QVERIFY2(!log.contains(text), text);
        }

        // The running program serves the file manager's socket API and its
        // extensions, in its own runtime folder.
        const auto endpoint = [&](const QString &name) {
            // On Unix, QDir lists sockets only with the System flag. An empty result means that
            // nothing of that name was found anywhere below the runtime folder.
            QDirIterator it(program.runtimeDir(), {name}, QDir::System | QDir::Files, QDirIterator::Subdirectories);
            return it.hasNext() ? it.next() : QString();
        };
        const QString shellExtensions = endpoint(QStringLiteral("VfsShellExtensionsServer"));
        QVERIFY(!shellExtensions.isEmpty());
        QLocalSocket socket;
        socket.connectToServer(endpoint(QStringLiteral("socket")));
        QVERIFY(socket.waitForConnected(30000));
        // The command is sent as a whole line, ended by the newline.
        socket.write("VERSION:\n");
        QByteArray answer;
        // The answer may arrive in pieces, so it is collected until the expected text is in it.
        // qWaitFor keeps the event loop running meanwhile, which the socket needs to receive data.
        QVERIFY(QTest::qWaitFor([&] {
            answer += socket.readAll();
            return answer.contains("VERSION:");
        }, 30000));
        QLocalSocket extensions;
        extensions.connectToServer(shellExtensions);
        // For the extensions' server it is enough that it accepts a connection; nothing is sent to
        // it.
        QVERIFY(extensions.waitForConnected(30000));
    }
};

QTEST_GUILESS_MAIN(TestApplicationAccountSetup)
#include "tst_applicationaccountsetup.moc"
