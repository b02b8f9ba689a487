// The terms-of-service check against the server emulator over loopback
// HTTPS: every answer, and every failure to answer, ends with done().

#include "accounts/termsofservicechecker.h"

#include "accountfixture.h"

#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

using namespace FHX;
using namespace FHX::Emulator;

// Each test runs a TermsOfServiceChecker of its own against one shared emulator and judges it by
// needToSign and its signals. The server's side is steered through alice's termsSigned flag and
// through faults on the terms path, both of which init resets.
class TestTermsOfServiceChecker : public QObject
{
    Q_OBJECT

private:
    ServerEmulator *_server = nullptr;
    QUrl _url;
    AccountPtr _account;
    const QString _termsPath = QStringLiteral("*/apps/terms_of_service/terms");

private Q_SLOTS:
    void initTestCase()
    {
        _server = AccountFixture::startAliceServer(this, &_url);
        QVERIFY(_server);
        _account = AccountFixture::makeAccount(*_server, _url, QStringLiteral("alice"), QStringLiteral("secret"));
    }

    // The fault for dropped connections has no limit on its uses, so without clearing it would
    // break the tests that follow.
    void init()
    {
        _server->state().faults().clear();
        _server->user(QStringLiteral("alice"))->termsSigned = true;
    }

    // Each row: whether the checker needed a signature before, what the
    // server does, and what the checker then says.
    void everyAnswerEndsTheCheck_data()
    {
        QTest::addColumn<bool>("before");
        QTest::addColumn<bool>("signedOnServer");
        QTest::addColumn<QByteArray>("replacedBody");
        QTest::addColumn<bool>("dropped");
        QTest::addColumn<bool>("needToSign");

        QTest::newRow("unsigned terms need a signature") << false << false << QByteArray() << false << true;
        QTest::newRow("signed terms need none") << true << true << QByteArray() << false << false;
        // needToSign is already true and stays so; done is expected, needToSignChanged is not.
        QTest::newRow("the same answer again changes nothing") << true << false << QByteArray() << false << true;
        // The server has the terms signed, but "data" is an array here, so no signed flag can be
        // read from it and a signature is asked for.
        QTest::newRow("data that is no object counts as unsigned")
            << false << true << QByteArray(R"({"ocs":{"meta":{"statuscode":200},"data":[]}})") << false << true;
        // Starts from "needs a signature", so the row also shows that such an answer takes the
        // demand back.
        QTest::newRow("an answer without ocs needs no signature")
            << true << true << QByteArray(R"({"error":"no such app"})") << false << false;
        QTest::newRow("a failed request needs no signature and still ends") << true << false << QByteArray() << true << false;
    }

    void everyAnswerEndsTheCheck()
    {
        QFETCH(bool, before);
        QFETCH(bool, signedOnServer);
        QFETCH(QByteArray, replacedBody);
        QFETCH(bool, dropped);
        QFETCH(bool, needToSign);

        TermsOfServiceChecker checker(_account);
        if (before) {
            // Bring the checker to "needs a signature" first.
            _server->user(QStringLiteral("alice"))->termsSigned = false;
            QSignalSpy done(&checker, &TermsOfServiceChecker::done);
            checker.start();
            QVERIFY(done.wait(20000));
            QVERIFY(checker.needToSign());
        }

        // The server's state and the faults are set only after the first check, which needs a
        // plain unsigned answer. A fault added earlier would be used up or hit there.
        _server->user(QStringLiteral("alice"))->termsSigned = signedOnServer;
        if (!replacedBody.isEmpty()) {
            _server->addFault(Fault::on("GET", _termsPath).withStatus(200, replacedBody, "application/json").once());
        }
        if (dropped) {
            // The network layer sends a GET again once on a dropped connection.
            _server->addFault(Fault::on("GET", _termsPath).dropped());
        }
        // Two separate spies could count the signals but not tell which came first, so both write
        // into one list.
        QStringList order;
        connect(&checker, &TermsOfServiceChecker::needToSignChanged, this, [&order] { order << QStringLiteral("changed"); });
        connect(&checker, &TermsOfServiceChecker::done, this, [&order] { order << QStringLiteral("done"); });
        QSignalSpy done(&checker, &TermsOfServiceChecker::done);
        checker.start();
        QVERIFY(done.wait(20000));
        QCOMPARE(checker.needToSign(), needToSign);
        // needToSignChanged is expected only when the value differs. Going from true to false
        // gives "changed", "done"; from true to true gives "done" alone.
        const QStringList expected = before == needToSign ? QStringList{QStringLiteral("done")} : QStringList{QStringLiteral("changed"), QStringLiteral("done")};
        QCOMPARE(order, expected);
    }

    void aCheckerWithoutAccountEndsAtOnce()
    {
        TermsOfServiceChecker checker;
        QSignalSpy done(&checker, &TermsOfServiceChecker::done);
        checker.start();
        // No event loop has run since start(), so done must have been emitted within that call.
        // Callers have to connect before they start the checker.
        QCOMPARE(done.count(), 1);
        QVERIFY(!checker.needToSign());
    }

    void aCheckThatCannotBeSentStillEnds()
    {
        // An account without credentials has no access manager to send with.
        auto account = AccountFixture::makeAccount({.url = _url});
        TermsOfServiceChecker checker(account);
        // The short timeout of 200 ms ends the check soon; the 20 seconds below are only an upper
        // limit.
        checker.setTimeout(200);
        QSignalSpy done(&checker, &TermsOfServiceChecker::done);
        checker.start();
        // done may come during start() or later. wait() sees only new emissions, so the count is
        // looked at first; otherwise an early done would make it wait in vain.
        QVERIFY(done.count() == 1 || done.wait(20000));
        QCOMPARE(done.count(), 1);
        QVERIFY(!checker.needToSign());
    }
};

QTEST_MAIN(TestTermsOfServiceChecker)
#include "tst_termsofservicechecker.moc"
