// Sending a notification's action or dismissal to the server emulator over
// loopback HTTPS: the verb goes to the link without a body, the OCS status
// code comes from the server's XML answer, and links that are no URL or lead
// to another server are never sent the account's credentials.

#include "accounts/notificationconfirmjob.h"

#include "notificationshandler.h"

#include "accountfixture.h"

#include <QtCore/QJsonArray>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

using namespace FHX;
using namespace FHX::Emulator;

namespace {

// Gathers what one job reports while it runs. The lambdas in startJob write into it by reference,
// so it has to stay alive as long as the job can still emit.
struct Outcome
{
    // Turns null by itself when the job is destroyed, which lets a test wait for the job's end
    // without touching a dangling pointer.
    QPointer<NotificationConfirmJob> job;
    // A list keeps "no answer" apart from an answer with code 0: a refused link leaves it empty,
    // while a JSON answer appends a 0.
    QList<int> codes;
    QString reply;
    int networkErrors = 0;
};

// Creates the job, connects it and starts it, in that order, so that no signal can come before its
// receiver. The caller does not own the job: a started job deletes itself, and the tests see that
// through outcome.job.
void startJob(const AccountPtr &account, const QUrl &link, const QByteArray &verb, Outcome &outcome)
{
    auto *job = new NotificationConfirmJob(account);
    outcome.job = job;
    job->setLinkAndVerb(link, verb);
    QObject::connect(job, &NotificationConfirmJob::jobFinished, [&outcome](const QString &reply, int code) {
        outcome.reply = reply;
        outcome.codes.append(code);
    });
    QObject::connect(job, &AbstractNetworkJob::networkError, [&outcome] { ++outcome.networkErrors; });
    job->start();
}

} // namespace

// One account on _server serves the whole class, and _other stands for a foreign host. The tests
// call startJob, wait on the Outcome and then compare it with what the emulators recorded. Because
// servers and account live across tests, init has to empty the records before each row.
class TestNotificationConfirmJob : public QObject
{
    Q_OBJECT

private:
    ServerEmulator *_server = nullptr;
    ServerEmulator *_other = nullptr;
    QUrl _url;
    QUrl _otherUrl;
    AccountPtr _account;

    // Looks the handler up in _server's dispatcher, so it can be used only after initTestCase has
    // started the server.
    NotificationsHandler *notifications() { return _server->dispatcher().handler<NotificationsHandler>(); }

    // Stores one notification for alice with a single action and returns its id, which the
    // dismissal test puts into its link. The stored link begins with the {server} placeholder,
    // while the job's own link is built from _url by each test.
    qint64 addNotification(const QString &actionPath, const QByteArray &verb)
    {
        return notifications()->addNotification(QStringLiteral("alice"), QJsonObject{
            {QStringLiteral("object_type"), QStringLiteral("remote_share")},
            {QStringLiteral("subject"), QStringLiteral("Bob shared a folder")},
            {QStringLiteral("actions"), QJsonArray{QJsonObject{
                {QStringLiteral("label"), QStringLiteral("Accept")},
                {QStringLiteral("link"), QString(QStringLiteral("{server}") + actionPath)},
                {QStringLiteral("type"), QString::fromUtf8(verb)},
                {QStringLiteral("primary"), true}}}},
        });
    }

private Q_SLOTS:
    void initTestCase()
    {
        _server = AccountFixture::startAliceServer(this, &_url);
        QVERIFY(_server);
        _other = AccountFixture::otherHostServer(this);
        // The second server knows the same name and password, so it is a plausible target for
        // alice's requests. Only its request log tells whether the job stayed away.
        QVERIFY(_other->addUser(QStringLiteral("alice"), "secret"));
        _otherUrl = _other->listen(LoopbackServer::Scheme::Https);
        QVERIFY(_otherUrl.isValid());
        _account = AccountFixture::makeAccount(*_server, _url, QStringLiteral("alice"), QStringLiteral("secret"));
    }

    // Runs before every data row too. Without it the 403 set by one row would carry over to the
    // next, and the exact request and notification counts would include earlier rows.
    void init()
    {
        notifications()->clear();
        notifications()->setActionStatus(200);
        _server->state().clearRequests();
        _other->state().clearRequests();
    }

    void theServersStatusCodeIsReported_data()
    {
        QTest::addColumn<QString>("actionPath");
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<int>("serverStatus");
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("notificationGone");

        // The emulator is set to 200 here, yet 100 is expected: the OCS version-1 API reports
        // success as 100, version 2 as 200. The job has to pass on the number in the answer, not
        // the HTTP status.
        QTest::newRow("an action of the version-1 API answers 100")
            << QStringLiteral("/ocs/v1.php/apps/test/remote_shares/pending/7") << QByteArray("POST") << 200 << 100 << true;
        QTest::newRow("an action of the version-2 API answers 200")
            << QStringLiteral("/ocs/v2.php/apps/test/remote_shares/pending/7") << QByteArray("DELETE") << 200 << 200 << true;
        QTest::newRow("a refused action answers its own code")
            << QStringLiteral("/ocs/v2.php/apps/test/remote_shares/pending/7") << QByteArray("POST") << 403 << 403 << false;
        // The action itself is carried out, so the notification goes, but the job reads its code
        // from XML only. With a JSON body it finds none and reports 0.
        QTest::newRow("a JSON answer carries no code that counts")
            << QStringLiteral("/ocs/v2.php/apps/test/remote_shares/pending/7?format=json") << QByteArray("PUT") << 200 << 0 << true;
    }

    void theServersStatusCodeIsReported()
    {
        QFETCH(QString, actionPath);
        QFETCH(QByteArray, verb);
        QFETCH(int, serverStatus);
        QFETCH(int, code);
        QFETCH(bool, notificationGone);

        // The notification must exist before the job starts, with the same path and verb, since
        // the handler's reaction to that request is what the row checks.
        addNotification(actionPath, verb);
        notifications()->setActionStatus(serverStatus);
        Outcome outcome;
        startJob(_account, QUrl(_url.toString() + actionPath), verb, outcome);
        // The code comes first and the job's deletion after it, so the two are waited for one
        // after the other.
        QTRY_COMPARE_WITH_TIMEOUT(outcome.codes.size(), 1, 30000);
        QCOMPARE(outcome.codes.first(), code);
        QTRY_VERIFY_WITH_TIMEOUT(outcome.job.isNull(), 30000);
        QCOMPARE(notifications()->notifications(QStringLiteral("alice")).isEmpty(), notificationGone);

        // The handler records refused actions as well: the 403 row also expects one performed
        // action, although its notification stays.
        const auto performed = notifications()->performedActions();
        QCOMPARE(performed.size(), 1);
        QCOMPARE(performed.first().method, verb);
        // Sent as a form without a body, marked as an API request.
        const auto requests = AccountFixture::requestsTo(*_server, QStringLiteral("/remote_shares/pending/7"));
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        QCOMPARE(requests.first().header("OCS-APIREQUEST"), QByteArray("true"));
        QVERIFY(requests.first().body.isEmpty());
    }

    void aDismissalDeletesTheNotification()
    {
        // The link below names the notification by its id instead of using the stored action, so
        // the DELETE removes the notification without performing that action.
        const qint64 id = addNotification(QStringLiteral("/ocs/v2.php/apps/test/x"), "POST");
        Outcome outcome;
        startJob(_account, QUrl(_url.toString() + QStringLiteral("/ocs/v2.php/apps/notifications/api/v2/notifications/") + QString::number(id)),
            "DELETE", outcome);
        QTRY_COMPARE_WITH_TIMEOUT(outcome.codes.size(), 1, 30000);
        QCOMPARE(outcome.codes.first(), 200);
        // The reply is handed over as the server's raw XML text, not as a parsed value.
        QVERIFY(outcome.reply.startsWith(QLatin1String("<?xml version=\"1.0\"?>")));
        QVERIFY(notifications()->notifications(QStringLiteral("alice")).isEmpty());
    }

    void linksThatCannotBeSentAreRefused_data()
    {
        QTest::addColumn<QString>("link");
        QTest::newRow("an empty link") << QString();
        QTest::newRow("a relative link") << QStringLiteral("ocs/v2.php/apps/test/x");
        QTest::newRow("another server") << QStringLiteral("<other>/ocs/v2.php/apps/test/x");
        QTest::newRow("another port of the same host") << QStringLiteral("https://<host>:1/ocs/v2.php/apps/test/x");
        // Host and port equal the account's, so a comparison of those two alone would let this
        // link through and send the credentials unencrypted.
        QTest::newRow("another scheme for the same host and port") << QStringLiteral("http://<host>:<port>/ocs/v2.php/apps/test/x");
    }

    void linksThatCannotBeSentAreRefused()
    {
        QFETCH(QString, link);
        link.replace(QStringLiteral("<other>"), _otherUrl.toString())
            .replace(QStringLiteral("<host>"), _url.host())
            .replace(QStringLiteral("<port>"), QString::number(_url.port()));
        addNotification(QStringLiteral("/ocs/v2.php/apps/test/x"), "POST");

        // linkAccepted can be asked as soon as the link is set. This job is never started, so it
        // does not delete itself and the test has to.
        auto *probe = new NotificationConfirmJob(_account);
        probe->setLinkAndVerb(QUrl(link, QUrl::TolerantMode), "POST");
        QVERIFY(!probe->linkAccepted());
        delete probe;

        Outcome outcome;
        startJob(_account, QUrl(link, QUrl::TolerantMode), "POST", outcome);
        // The job goes without a word: nothing to wait for from the caller.
        QTRY_VERIFY_WITH_TIMEOUT(outcome.job.isNull(), 30000);
        // A refused job emits neither jobFinished nor networkError. Whoever starts one must not
        // wait for a signal, or must ask linkAccepted first.
        QVERIFY(outcome.codes.isEmpty());
        QCOMPARE(outcome.networkErrors, 0);
        QVERIFY(_server->state().requests().isEmpty());
        QVERIFY(_other->state().requests().isEmpty());
        QCOMPARE(notifications()->notifications(QStringLiteral("alice")).size(), 1);
    }

    void theAccountsOwnServerIsAccepted()
    {
        // Neither job in this test is started, so only the link check runs and cloud.example.com
        // is never contacted.
        auto *job = new NotificationConfirmJob(_account);
        job->setLinkAndVerb(QUrl(_url.toString() + QStringLiteral("/ocs/v2.php/apps/test/x")), "POST");
        QVERIFY(job->linkAccepted());
        // The default port may be written or left out.
        AccountPtr standard = AccountFixture::makeAccount({.url = QUrl(QStringLiteral("https://cloud.example.com"))});
        auto *explicitPort = new NotificationConfirmJob(standard);
        // The account's URL has no port and a lower-case host. Since 443 is the default for https
        // and host names ignore letter case, both URLs name the same server.
        explicitPort->setLinkAndVerb(QUrl(QStringLiteral("https://CLOUD.example.com:443/ocs/x")), "POST");
        QVERIFY(explicitPort->linkAccepted());
        delete job;
        delete explicitPort;
    }
};

QTEST_MAIN(TestNotificationConfirmJob)
#include "tst_notificationconfirmjob.moc"
