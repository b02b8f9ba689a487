// One running instance of the program at a time: a second start forwards its
// command line to the first, and a first instance that cannot answer or died
// is handled.

#include "applicationfixture.h"

#include "platform/localendpoint.h"

#include <QtCore/QFileInfo>
#include <QtCore/QLockFile>

using namespace ApplicationFixture;

// Runs real processes of the program against one home folder per test and judges them by their
// exit codes, their output and what they leave on disk. A test usually brings a first instance to
// readiness, then starts a second one, whose exit code tells how it fared: 0 when its command line
// was taken, 1 when a forwarded account set-up failed, 3 when it named another configuration
// folder, -1 when the lock was held but nobody answered. The last two tests cover a first instance
// that was killed and two starts at the same moment, where either may become the first.
class TestApplicationSingleInstance : public ApplicationTest
{
    Q_OBJECT

private Q_SLOTS:
    void init() { startTest(); }

    void cleanup() { endTest(); }

    // An empty firstLogs means the row expects no particular line from the first instance. With
    // firstEnds the forwarded command line has to end that instance, otherwise it has to be
    // running still.
    void secondStart_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("secondExit");
        QTest::addColumn<QByteArray>("firstLogs");
        QTest::addColumn<bool>("firstEnds");

        QTest::newRow("a second start without arguments is forwarded")
            << QStringList() << 0 << QByteArray("Running for") << false;
        QTest::newRow("a forwarded value holding a bar is logged, not fatal")
            << QStringList{QStringLiteral("--logdir"), QStringLiteral("a|b")} << 0
            << QByteArray("Ignoring the rest of a command line from another start of the program: \"Unrecognized option 'b'\"") << false;
        QTest::newRow("a forwarded --quit ends the first instance") << QStringList{QStringLiteral("--quit")} << 0 << QByteArray() << true;
        QTest::newRow("the running instance's own configuration folder, spelt otherwise, is its own")
            << QStringList{QStringLiteral("--confdir"), QStringLiteral("<home>/conf/../conf/"), QStringLiteral("--quit")} << 0 << QByteArray()
            << true;
        // Another configuration is not the running instance's to change: a
        // start for it is turned away whole, and says so.
        QTest::newRow("a start on another configuration folder is refused")
            << QStringList{QStringLiteral("--confdir"), QStringLiteral("<home>/other"), QStringLiteral("--logfile"), QStringLiteral("<home>/other.log"),
                   QStringLiteral("--quit")}
            << 3 << QByteArray("Refusing a command line from another start of the program: it names the configuration folder") << false;
    }

    void secondStart()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, secondExit);
        QFETCH(QByteArray, firstLogs);
        QFETCH(bool, firstEnds);
        // QtTest calls the data function before init(), so the rows carry a placeholder for the
        // home folder. With a home of /tmp/x, the row with the other spelling passes
        // /tmp/x/conf/../conf/.
        arguments.replaceInStrings(QStringLiteral("<home>"), _home.path());

        ProgramProcess first(_home.path());
        first.start({});
        QVERIFY(first.waitUntilReady());
        // Marks how much the first instance had written before the second start, so that the last
        // check looks just at what came after it.
        const qsizetype firstOutputBefore = first.output().size();

        ProgramProcess second(_home.path());
        second.start(arguments, false);
        QCOMPARE(second.waitForExit(), secondExit);
        QVERIFY(second.errors().isEmpty() || !second.errors().contains("Unrecognized"));

        if (!firstLogs.isEmpty()) {
            // The second process can be gone before the first one's line has arrived here, so this
            // waits for the text instead of looking once.
            QVERIFY2(first.waitForOutput(firstLogs), first.output().right(2000).constData());
        }
        if (firstEnds) {
            QCOMPARE(first.waitForExit(), 0);
        } else {
            QCOMPARE(first.process().state(), QProcess::Running);
        }
        if (secondExit == 3) {
            // The refusal has to name the folder that was asked for: with a home of /tmp/x the
            // text ends in "/tmp/x/other.", the full stop included.
            const QByteArray told = "is running already on another configuration folder, which was left as it is. Quit it first to start on "
                + QFile::encodeName(_home.path()) + "/other.";
            QVERIFY2(second.errors().contains(told), second.errors().constData());
            // The running instance logs on where it did, and nothing of the other start's.
            QVERIFY(!QFileInfo::exists(_home.path() + QStringLiteral("/other.log")));
            QVERIFY2(!first.output().mid(firstOutputBefore).contains("#####"), first.output().right(2000).constData());
        }
    }

    // The set-up is done by the running instance, yet its result has to come back as the exit code
    // of the process that asked: 1 for the wrong password, 0 for the right one.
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
        // Read while the instance is still running, so the account must be on disk before any
        // shutdown. A list of exactly one address also shows that the failed set-up stored
        // nothing.
        QCOMPARE(StoredSettings::read(first.confDir()).accountUrls, QStringList{_url.toString()});
    }

    void undeliverableMessageExitsMinusOne()
    {
        // A first instance that holds the lock but never answers.
        ProgramProcess second(_home.path());
        const QString endpointDir = Platform::makeLocalEndpointDir(_home.path() + QStringLiteral("/runtime"), QDir::tempPath());
        QVERIFY(!endpointDir.isEmpty());
        QLockFile lock(endpointDir + QStringLiteral("/instance.lock"));
        // The test itself plays the silent first instance. The lock is released when this object
        // is destroyed, so it has to live until the second process has ended; a timeout of 0 fails
        // at once if somebody else holds it.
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
        // On Unix this is SIGKILL, which gives the process no chance to remove its lock or
        // endpoint; the next start has to cope with whatever is left.
        first.process().kill();
        // The process must be really gone before the next start, or that one could rightly find a
        // running instance.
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
        // The wait above returned with at least one process ended, so if it is not the first it is
        // the second. Should both have ended, the readiness check on the other one fails.
        ProgramProcess &ended = one.process().state() == QProcess::NotRunning ? one : two;
        ProgramProcess &running = &ended == &one ? two : one;
        QCOMPARE(ended.waitForExit(), 0);
        QVERIFY(ended.outputAndErrors().contains("Already running, exiting..."));
        QVERIFY(running.waitUntilReady());
        QCOMPARE(running.process().state(), QProcess::Running);
    }
};

QTEST_GUILESS_MAIN(TestApplicationSingleInstance)
#include "tst_applicationsingleinstance.moc"
