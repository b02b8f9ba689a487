// The program's end on a termination signal: through its normal shutdown,
// also with a folder of on-demand files mounted and in use.

#include "applicationfixture.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QScopeGuard>

#include <algorithm>
#include <csignal>

using namespace ApplicationFixture;

namespace {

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

class TestApplicationShutdown : public ApplicationTest
{
    Q_OBJECT

private Q_SLOTS:
    void init() { startTest(); }

    void cleanup() { endTest(); }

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

    // Quitting while a request of the account waits on the server: the
    // program cancels it on its way out, rather than leave the thread that
    // serves it running into the process's exit.
    void quitWhileARequestWaitsOnTheServer_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("the connection check's first request") << QStringLiteral("/status.php");
        QTest::newRow("the server's capabilities, asked for once it answered") << QStringLiteral("/ocs/v1.php/cloud/capabilities");
    }

    void quitWhileARequestWaitsOnTheServer()
    {
        QFETCH(QString, path);
        {
            ProgramProcess setup(_home.path());
            setup.start(setupArguments(_url));
            QCOMPARE(setup.waitForExit(), 0);
        }
        _server->state().clearRequests();
        _server->addFault(Fault::on("GET", QLatin1Char('*') + path).withDelay(600000));
        const auto waiting = [&]() -> const RecordedRequest * {
            const auto &requests = _server->state().requests();
            const auto found = std::find_if(requests.begin(), requests.end(), [&](const RecordedRequest &request) {
                return request.method == "GET" && request.url.path().endsWith(path);
            });
            return found == requests.end() ? nullptr : &*found;
        };
        ProgramProcess program(_home.path());
        program.start({});
        QVERIFY2(QTest::qWaitFor([&] { return waiting() != nullptr; }, 120000), program.output().right(3000).constData());
        QCOMPARE(waiting()->endedMs, -1);

        ::kill(pid_t(program.process().processId()), SIGTERM);
        QCOMPARE(program.waitForExit(), 0);
        // The program's log tells of the request's end after the quit.
        const QByteArray output = program.output();
        const qsizetype quitAt = output.indexOf("Termination signal received");
        QVERIFY(quitAt >= 0);
        const QList<QByteArray> afterQuit = output.mid(quitAt).split('\n');
        QVERIFY2(std::any_of(afterQuit.cbegin(), afterQuit.cend(),
                     [&](const QByteArray &line) { return line.contains("request finished") && line.contains(path.toUtf8()); }),
            output.mid(quitAt, 3000).constData());
        QVERIFY(!output.contains("requests did not end"));
        QVERIFY(QTest::qWaitFor([&] { return waiting()->endedMs >= 0; }, 10000));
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
};

QTEST_GUILESS_MAIN(TestApplicationShutdown)
#include "tst_applicationshutdown.moc"
