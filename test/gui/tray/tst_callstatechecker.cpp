// The checker of a ringing call against the server emulator over loopback
// HTTPS: it asks for the call's participants on the API version the server
// has, stops the ringing when the call ends, when the user joined it
// elsewhere or when its time is up, and keeps the call's token out of the log.
// The delays are shortened; only lower bounds of time are checked, which a
// busy machine cannot break.

#include "userfixture.h"

#include "account/account.h"

#include "tray/callstatechecker.h"

#include "callhandler.h"
#include "logcapture.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QScopeGuard>
#include <QtCore/QUrlQuery>
#include <QtWidgets/QApplication>

#include <algorithm>

using namespace FHX;

namespace {

// The two versions lie on either side of 22.0.0, where the path of the call request changes from
// v1 to v4.
const QString newerServer = QStringLiteral("30.0.5.1");
const QString olderServer = QStringLiteral("21.0.9.1");

// The least time a timer of `ms` takes: Qt's coarse timers may fire up to
// 5 % early.
qint64 atLeast(qint64 ms)
{
    // Whole-number arithmetic: 700 ms gives 665 and 800 ms gives 760.
    return ms * 95 / 100;
}

} // namespace

// All cases share one emulated server and one account, whose request record and version carry over
// from case to case. Each case that talks to the server therefore picks its version first and uses
// a token of its own.
class TestCallStateChecker : public QObject
{
    Q_OBJECT

private:
    UserFixture::Setup _setup;
    AccountState *_alice = nullptr;
    // freshToken() raises this before using it, so the first token is "tok1x". The closing x keeps
    // one token from being the beginning of another, as "tok1" would be of "tok10".
    int _serial = 0;

    Emulator::CallHandler *calls() { return _setup.server->dispatcher().handler<Emulator::CallHandler>(); }

    // A token no earlier case used, so that each case counts its own requests.
    QString freshToken() { return QStringLiteral("tok%1x").arg(++_serial); }

    QList<Emulator::RecordedRequest> callRequests(const QString &token)
    {
        // The server's record is not emptied between cases, so requests are told apart by the
        // token in their path.
        return AccountFixture::requestsTo(*_setup.server, QStringLiteral("/call/") + token);
    }

    bool useServerVersion(const QString &version)
    {
        const QStringList parts = version.split(QLatin1Char('.'));
        // Only the first three parts count, and the version string must have at least that many.
        const int wanted = Account::makeServerVersion(parts.at(0).toInt(), parts.at(1).toInt(), parts.at(2).toInt());
        // Reconnecting is skipped when the account already has the wanted version, which is the
        // usual case between neighbouring tests.
        if (_alice->account()->serverVersionInt() == wanted) {
            return true;
        }
        _setup.server->state().setVersion(version);
        // Changing the server's version is not enough: the account has to connect again, and the
        // result is true only if it then reports the wanted version.
        return UserFixture::Setup::reconnect(_alice) && _alice->account()->serverVersionInt() == wanted;
    }

    // A checker as the call window makes it: its account state and token
    // bound while it is built, which starts the checking.
    std::unique_ptr<CallStateChecker> ringing(const QString &token)
    {
        auto checker = std::make_unique<CallStateChecker>();
        // The account comes before the token because setting the token starts the checking, and a
        // check without an account asks nothing.
        checker->setAccountState(_alice);
        checker->setToken(token);
        return checker;
    }

    static void setTiming(int checkMs, int limitMs)
    {
        // The timing is a static default shared by all checkers, so a case that needs its own
        // values sets them before it calls ringing().
        CallStateChecker::setDefaultTiming({std::chrono::milliseconds(checkMs), std::chrono::milliseconds(limitMs)});
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_setup.start(this));
        _alice = _setup.addAccount(QStringLiteral("alice"));
        QVERIFY(_alice);
        // The program's logger takes the messages once it exists; each
        // case's capture goes in front of it.
        Logger::instance();
    }

    void init()
    {
        // Asked often; the ringing limit out of the way unless a case needs it.
        setTiming(50, 600000);
        // A delay or error left over from one case must not slow down or fail the requests of the
        // next.
        _setup.server->state().faults().clear();
    }

    void cleanupTestCase()
    {
        CallStateChecker::setDefaultTiming({});
        _setup.reset();
    }

    void theRingingStopsWhenTheCallEndsOrTheUserJoins_data()
    {
        QTest::addColumn<QString>("serverVersion");
        QTest::addColumn<QStringList>("participants");
        QTest::addColumn<QString>("apiPath");
        QTest::addColumn<bool>("stops");

        QTest::newRow("a newer server: a call nobody is in any more stops")
            << newerServer << QStringList() << QStringLiteral("/api/v4/call/") << true;
        // The user comes second in the list, so looking only at the first participant would miss
        // the match.
        QTest::newRow("a newer server: the user joined elsewhere, found by actorId")
            << newerServer << QStringList{QStringLiteral("bob"), QStringLiteral("alice")} << QStringLiteral("/api/v4/call/") << true;
        QTest::newRow("a newer server: others only keep it ringing")
            << newerServer << QStringList{QStringLiteral("bob"), QStringLiteral("carol")} << QStringLiteral("/api/v4/call/") << false;
        // User ids are compared exactly: "Alice" in the call does not mean that "alice" joined it.
        QTest::newRow("an id differing from the user's only in case is someone else")
            << newerServer << QStringList{QStringLiteral("Alice")} << QStringLiteral("/api/v4/call/") << false;
        QTest::newRow("an older server: a call nobody is in any more stops")
            << olderServer << QStringList() << QStringLiteral("/api/v1/call/") << true;
        QTest::newRow("an older server: the user joined elsewhere, found by userId")
            << olderServer << QStringList{QStringLiteral("alice")} << QStringLiteral("/api/v1/call/") << true;
        QTest::newRow("an older server: others only keep it ringing")
            << olderServer << QStringList{QStringLiteral("bob")} << QStringLiteral("/api/v1/call/") << false;
    }

    void theRingingStopsWhenTheCallEndsOrTheUserJoins()
    {
        QFETCH(QString, serverVersion);
        QFETCH(QStringList, participants);
        QFETCH(QString, apiPath);
        QFETCH(bool, stops);

        QVERIFY(useServerVersion(serverVersion));
        const QString token = freshToken();
        calls()->setParticipants(token, participants);
        auto checker = ringing(token);
        // The spy can be attached after the checking began, since answers are only handled once
        // the event loop runs in the waits below.
        QSignalSpy stopped(checker.get(), &CallStateChecker::stopNotifying);
        QVERIFY(checker->checking());

        if (stops) {
            // The 60 seconds are only an upper limit for a busy machine; the wait ends as soon as
            // the signal comes.
            QTRY_COMPARE_WITH_TIMEOUT(stopped.size(), 1, 60000);
            QVERIFY(!checker->checking());
            // Nothing more is asked once it stopped.
            const qsizetype asked = callRequests(token).size();
            // At one check every 50 ms, 300 ms leaves room for about six more, so a timer still
            // running would raise the count.
            QTest::qWait(300);
            QCOMPARE(callRequests(token).size(), asked);
        } else {
            // Several answers came, and the call still rings.
            QTRY_VERIFY_WITH_TIMEOUT(callRequests(token).size() >= 3, 60000);
            // A new request waits for the one before it to end, so a third request means that
            // earlier answers were taken without stopping the ringing.
            QCOMPARE(stopped.size(), 0);
            QVERIFY(checker->checking());
        }
        const auto requests = callRequests(token);
        // With no requests recorded, the loop below would pass without checking anything.
        QVERIFY(!requests.isEmpty());
        for (const auto &request : requests) {
            QCOMPARE(request.method, QByteArray("GET"));
            QCOMPARE(request.status, 200);
            // Only the end of the path is compared, which leaves room for whatever the server's
            // base address puts in front. It covers both the API version and the complete token.
            QVERIFY2(request.url.path().endsWith(apiPath + token), qPrintable(request.url.path()));
            QCOMPARE(QUrlQuery(request.url).queryItemValue(QStringLiteral("format")), QStringLiteral("json"));
        }
    }

    void aCallNobodyAnswersRingsForTheTimeLimitOnly()
    {
        QVERIFY(useServerVersion(newerServer));
        setTiming(50, 700);
        const QString token = freshToken();
        calls()->setParticipants(token, {QStringLiteral("bob")});
        QElapsedTimer ringingFor;
        // The clock starts before the checker exists, so the time measured cannot come out shorter
        // than the ringing itself.
        ringingFor.start();
        auto checker = ringing(token);
        QSignalSpy stopped(checker.get(), &CallStateChecker::stopNotifying);
        QTRY_COMPARE_WITH_TIMEOUT(stopped.size(), 1, 60000);
        // The call has a participant who is not the user, so no answer ends it; the signal has to
        // come from the limit, after at least 665 ms.
        QVERIFY(ringingFor.elapsed() >= atLeast(700));
        QVERIFY(!checker->checking());
        // The limit must run alongside the checks and not replace them.
        QVERIFY(!callRequests(token).isEmpty());
    }

    void writingTheSameTokenAgainRestartsTheLimit()
    {
        QVERIFY(useServerVersion(newerServer));
        setTiming(50, 800);
        const QString token = freshToken();
        calls()->setParticipants(token, {QStringLiteral("bob")});
        auto checker = ringing(token);
        QSignalSpy stopped(checker.get(), &CallStateChecker::stopNotifying);
        // This uses up about half of the 800 ms limit before the token is written again.
        QTest::qWait(400);
        if (!stopped.isEmpty()) {
            // On a slow machine the 400 ms wait can outlast the whole limit. That says nothing
            // about the restart, so the case is skipped and not failed.
            QSKIP("The machine is too busy to tell: the first limit was over before the token was written again");
        }
        QElapsedTimer sinceRewrite;
        sinceRewrite.start();
        checker->setToken(token);
        QVERIFY(checker->checking());
        QTRY_COMPARE_WITH_TIMEOUT(stopped.size(), 1, 60000);
        // Had the old limit kept running, the signal would come about 400 ms after the rewrite,
        // well below the 760 ms asked for here.
        QVERIFY(sinceRewrite.elapsed() >= atLeast(800));
    }

    void aSlowAnswerIsNotAskedForAgainMeanwhile()
    {
        QVERIFY(useServerVersion(newerServer));
        const QString token = freshToken();
        calls()->setParticipants(token, {QStringLiteral("bob")});
        // Each answer takes as long as ten ticks.
        _setup.server->addFault(Emulator::Fault::on("GET", QStringLiteral("*/call/") + token).withDelay(500));
        auto checker = ringing(token);
        QTRY_VERIFY_WITH_TIMEOUT(callRequests(token).size() >= 3, 60000);
        checker->setChecking(false);
        // The last request may still be open when the checking stops. Waiting 700 ms, longer than
        // the 500 ms delay, lets it end so that its end time is recorded.
        QTest::qWait(700);

        // Never two at a time.
        auto requests = callRequests(token);
        // Each request is compared with its neighbour, which only works when they are in order of
        // their start.
        std::sort(requests.begin(), requests.end(), [](const auto &a, const auto &b) { return a.startedMs < b.startedMs; });
        for (qsizetype i = 1; i < requests.size(); ++i) {
            QVERIFY(requests.at(i - 1).endedMs >= 0);
            // If every tick sent a request, the second would start about 50 ms after the first,
            // long before that one's delayed answer.
            QVERIFY2(requests.at(i).startedMs >= requests.at(i - 1).endedMs,
                qPrintable(QStringLiteral("request %1 began before the one before it ended").arg(i)));
        }
    }

    void anAnswerArrivingAfterTheStopStillEndsTheRinging()
    {
        QVERIFY(useServerVersion(newerServer));
        const QString token = freshToken();
        // With nobody in the call, the one delayed answer is enough to end the ringing.
        calls()->setParticipants(token, {});
        _setup.server->addFault(Emulator::Fault::on("GET", QStringLiteral("*/call/") + token).withDelay(1000));
        auto checker = ringing(token);
        QSignalSpy stopped(checker.get(), &CallStateChecker::stopNotifying);
        // The first request is on its way when the checking stops.
        QTest::qWait(300);
        checker->setChecking(false);
        QTRY_COMPARE_WITH_TIMEOUT(stopped.size(), 1, 60000);
        // The count shows that the signal came from the request already under way and that
        // stopping prevented any further one.
        QCOMPARE(callRequests(token).size(), 1);
    }

    void aFailedAnswerIsAskedAgain()
    {
        QVERIFY(useServerVersion(newerServer));
        const QString token = freshToken();
        calls()->setParticipants(token, {});
        // The fault is used up after two requests: the answers are 500, 500 and then 200, and the
        // third one reports the empty call.
        _setup.server->addFault(Emulator::Fault::on("GET", QStringLiteral("*/call/") + token).withStatus(500).count(2));
        auto checker = ringing(token);
        QSignalSpy stopped(checker.get(), &CallStateChecker::stopNotifying);
        QTRY_COMPARE_WITH_TIMEOUT(stopped.size(), 1, 60000);
        const auto requests = callRequests(token);
        // Exactly three: a failed answer neither ends the ringing nor stops the checking, and the
        // first good one ends both.
        QCOMPARE(requests.size(), 3);
        QCOMPARE(requests.at(0).status, 500);
        QCOMPARE(requests.at(2).status, 200);
    }

    void nothingIsAskedWithoutAnAccountOrAToken_data()
    {
        QTest::addColumn<bool>("withAccount");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("logLine");

        QTest::newRow("no account") << false << QStringLiteral("tokNoAccount") << QStringLiteral("Could not connect, can't check call state.");
        QTest::newRow("no token") << true << QString() << QStringLiteral("No call token set, can't check without it.");
        // Put into a path as it is, this token would climb out of the call's part of the API and
        // name another resource.
        QTest::newRow("a token that would be two path segments")
            << true << QStringLiteral("../../notifications") << QStringLiteral("The call token is no single path segment, can't check with it.");
    }

    void nothingIsAskedWithoutAnAccountOrAToken()
    {
        QFETCH(bool, withAccount);
        QFETCH(QString, token);
        QFETCH(QString, logLine);

        Fixtures::LogCapture log;
        // Earlier cases left requests in the record, so only those added from here on are looked
        // at.
        const qsizetype before = _setup.server->state().requests().size();
        CallStateChecker checker;
        if (withAccount) {
            checker.setAccountState(_alice);
        }
        checker.setToken(token);
        // Checking is on even though nothing can be asked: a missing account or an unusable token
        // does not switch it off.
        QVERIFY(checker.checking());
        // A second line shows that the checker tries again at a later tick and did not give up
        // after the first refusal.
        QTRY_VERIFY_WITH_TIMEOUT(log.matching(logLine).size() >= 2, 60000);
        checker.setChecking(false);
        for (qsizetype i = before; i < _setup.server->state().requests().size(); ++i) {
            // Any call path counts here, whatever its token. Other requests of the connected
            // account may arrive meanwhile and are no failure.
            QVERIFY(!_setup.server->state().requests().at(i).url.path().contains(QLatin1String("/call/")));
        }
    }

    void theTokenStaysOutOfTheLog()
    {
        QVERIFY(useServerVersion(newerServer));
        const QString token = freshToken() + QStringLiteral("Secret");
        // The user is in the call, so one run passes through the start, the check and the joined
        // message.
        calls()->setParticipants(token, {QStringLiteral("alice")});
        Fixtures::LogCapture log;
        {
            // The inner block destroys the checker before the log is read, so lines written while
            // it goes away are searched as well.
            auto checker = ringing(token);
            QSignalSpy stopped(checker.get(), &CallStateChecker::stopNotifying);
            QTRY_COMPARE_WITH_TIMEOUT(stopped.size(), 1, 60000);
        }
        // These two lines must be present first; with nothing logged, the absence of the token
        // would prove nothing.
        QVERIFY(!log.matching(QStringLiteral("Checking state of call with token:")).isEmpty());
        QVERIFY(!log.matching(QStringLiteral("Found own account ID in participants list, meaning call has been joined.")).isEmpty());
        // Comparing with an empty list, and not just testing for emptiness, lets a failure show
        // what was found.
        QCOMPARE(log.matching(token), QStringList());
        // The lines of one call still belong together.
        const QStringList started = log.matching(QStringLiteral("Starting to check state of call with token:"));
        QVERIFY(!started.isEmpty());
        // The text after the last colon stands in for the token. It must not be empty, because
        // every line ends with an empty string and the comparison below would then always hold.
        const QString fingerprint = started.constLast().section(QLatin1Char(':'), -1).trimmed();
        QVERIFY(!fingerprint.isEmpty());
        QVERIFY(log.matching(QStringLiteral("Checking state of call with token:")).constFirst().endsWith(fingerprint));
    }

    void thePathIsOneSegmentOnTheServersApiVersion_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<int>("version");
        QTest::addColumn<QString>("path");

        // This row and the next sit directly on either side of the boundary: 22.0.0 already gets
        // v4, while 21.99.99 still gets v1.
        QTest::newRow("version 22.0.0 asks the fourth version")
            << QStringLiteral("abc") << Account::makeServerVersion(22, 0, 0) << QStringLiteral("ocs/v2.php/apps/confab/api/v4/call/abc");
        QTest::newRow("version 21.99.99 asks the first version")
            << QStringLiteral("abc") << Account::makeServerVersion(21, 99, 99) << QStringLiteral("ocs/v2.php/apps/confab/api/v1/call/abc");
        // An unknown version is passed as 0, which is below the boundary, so the path uses v1.
        QTest::newRow("an unknown version counts as older") << QStringLiteral("abc") << 0 << QStringLiteral("ocs/v2.php/apps/confab/api/v1/call/abc");
        // Refusal shows as an empty path. The version in these rows is new enough, so the token
        // alone is the reason.
        QTest::newRow("a token with a slash is refused") << QStringLiteral("a/b") << Account::makeServerVersion(30, 0, 0) << QString();
        // Two dots contain no slash but still mean the parent segment in a path, so looking for
        // slashes alone would let them through.
        QTest::newRow("a token of two dots is refused") << QStringLiteral("..") << Account::makeServerVersion(30, 0, 0) << QString();
        QTest::newRow("an empty token is refused") << QString() << Account::makeServerVersion(30, 0, 0) << QString();
    }

    void thePathIsOneSegmentOnTheServersApiVersion()
    {
        QFETCH(QString, token);
        QFETCH(int, version);
        QFETCH(QString, path);
        // The path is built by a static function from token and version alone, so these rows need
        // neither a checker nor a request.
        QCOMPARE(CallStateChecker::callStatePath(token, version), path);
    }
};

int main(int argc, char *argv[])
{
    // The application object must exist before the test object and outlive it; as locals they are
    // destroyed in reverse order, the test first.
    QApplication app(argc, argv);
    TestCallStateChecker test;
    // QTEST_MAIN would set this path itself; with a main() written out it has to be done here, so
    // that Qt Test can locate test data relative to the source.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_callstatechecker.moc"
