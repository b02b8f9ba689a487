// One running instance of the program at a time: a second start forwards its
// command line to the first, and a first instance that cannot answer or died
// is handled.

#include "applicationfixture.h"

#include "platform/localendpoint.h"

#include <QtCore/QLockFile>

using namespace ApplicationFixture;

class TestApplicationSingleInstance : public ApplicationTest
{
    Q_OBJECT

private Q_SLOTS:
    void init() { startTest(); }

    void cleanup() { endTest(); }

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

QTEST_GUILESS_MAIN(TestApplicationSingleInstance)
#include "tst_applicationsingleinstance.moc"
