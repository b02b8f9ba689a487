// When each request began and when its answer was out, so that a test can
// tell whether a client kept two requests on the wire at once.

#include "serveremulator.h"
#include "testclient.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtNetwork/QNetworkReply>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

using namespace FHX::Emulator;

// Checks the recorded start and end of requests on two routes into the same server: the in-process
// access manager and a real loopback connection. The tests compare values from the server's own
// log, so the client's clock plays no part.
class TestRequestTimes : public QObject
{
    Q_OBJECT

private:
    // Selects the manager and the base URL, which must match: manager() and request() have to be
    // given the same value. The test data carries it as an int.
    enum Face { InProcess, Loopback };

    std::unique_ptr<ServerEmulator> _server;
    std::unique_ptr<QNetworkAccessManager> _socketManager;
    QNetworkAccessManager *_inProcessManager = nullptr;
    QUrl _loopbackUrl;

    QNetworkAccessManager &manager(Face face) { return face == InProcess ? *_inProcessManager : *_socketManager; }

    // Appends the file name directly to alice's WebDAV URL and adds her credentials.
    QNetworkRequest request(Face face, const QString &file) const
    {
        const QUrl base = face == InProcess ? _server->inProcessUrl() : _loopbackUrl;
        QNetworkRequest request(QUrl(ServerEmulator::davUrl(base, QStringLiteral("alice")).toString() + file));
        request.setRawHeader("Authorization", TestClient::basicAuthorization(QStringLiteral("alice"), "secret"));
        return request;
    }

    // Finds the first logged request whose path ends in the name, or null while none has come in.
    // Each test asks for a file only once, so the first match is the right one. The tests look the
    // entry up afresh or copy it rather than keep the pointer, as the log goes on changing.
    const RecordedRequest *recorded(const QString &file) const
    {
        for (const RecordedRequest &request : _server->state().requests()) {
            if (request.url.path().endsWith(file)) {
                return &request;
            }
        }
        return nullptr;
    }

private Q_SLOTS:
    void init()
    {
        _server = std::make_unique<ServerEmulator>();
        FileTree &files = _server->addUser(QStringLiteral("alice"), "secret")->files();
        files.writeFile(QStringLiteral("slow.txt"), "slow");
        files.writeFile(QStringLiteral("fast.txt"), "fast");
        // 200 bytes, so that pieces of 50 make four.
        files.writeFile(QStringLiteral("later.txt"), QByteArray(200, 'l'));
        _inProcessManager = _server->createAccessManager(_server.get());
        _loopbackUrl = _server->listen(LoopbackServer::Scheme::Http);
        QVERIFY(!_loopbackUrl.isEmpty());
        _socketManager = std::make_unique<QNetworkAccessManager>();
    }

    void cleanup()
    {
        // The client side goes first, so its connections close while the server still exists.
        _socketManager.reset();
        _server.reset();
    }

    void timesShowWhetherRequestsOverlapped_data()
    {
        QTest::addColumn<int>("face");
        QTest::newRow("in process: a held answer spans a later request, a request after the answer does not overlap")
            << int(InProcess);
        QTest::newRow("over loopback: a held answer spans a later request, a request after the answer does not overlap")
            << int(Loopback);
    }

    void timesShowWhetherRequestsOverlapped()
    {
        QFETCH(int, face);
        const Face on = Face(face);
        _server->addFault(Fault::on("GET", QStringLiteral("*/slow.txt")).withDelay(300));
        // The last one trickles: its end is that of its last byte.
        _server->addFault(Fault::on("GET", QStringLiteral("*/later.txt")).trickled(50, 20));

        // The held answer stays open while another request comes and goes
        // (over loopback on a second connection of the same manager).
        QNetworkReply *slow = manager(on).get(request(on, QStringLiteral("slow.txt")));
        // Only when the server has logged the slow request is the next one sent; this fixes the
        // order of the serials.
        QTRY_VERIFY_WITH_TIMEOUT(recorded(QStringLiteral("slow.txt")), 30000);
        // -1 stands for an answer that is not out yet.
        QCOMPARE(recorded(QStringLiteral("slow.txt"))->endedMs, -1);
        QNetworkReply *fast = manager(on).get(request(on, QStringLiteral("fast.txt")));
        QSignalSpy fastDone(fast, &QNetworkReply::finished);
        QVERIFY(fastDone.wait(30000));
        QSignalSpy slowDone(slow, &QNetworkReply::finished);
        // The slow reply may have finished while the fast one was awaited. Its signal would then
        // be past and the spy would wait in vain, hence the check of isFinished() first.
        QVERIFY(slow->isFinished() || slowDone.wait(30000));
        QCOMPARE(slow->readAll(), QByteArray("slow"));
        // send() takes only the URL from the request, so the authorization header has to be passed
        // again.
        const auto later = TestClient::send(manager(on), "GET", request(on, QStringLiteral("later.txt")).url(), {},
            {{"Authorization", TestClient::basicAuthorization(QStringLiteral("alice"), "secret")}});
        QCOMPARE(later.body, QByteArray(200, 'l'));
        // The manager leaves the deletion of its replies to the caller.
        delete slow;
        delete fast;

        // Copies, so the checks below work on one fixed set of values.
        const RecordedRequest first = *recorded(QStringLiteral("slow.txt"));
        const RecordedRequest second = *recorded(QStringLiteral("fast.txt"));
        const RecordedRequest third = *recorded(QStringLiteral("later.txt"));
        QVERIFY(first.serial < second.serial);
        QVERIFY(second.serial < third.serial);
        for (const RecordedRequest &each : {first, second, third}) {
            QVERIFY(each.startedMs >= 0);
            QVERIFY(each.endedMs >= each.startedMs);
        }
        // Held back for the delay at least: it ends after the other began.
        QVERIFY(first.endedMs - first.startedMs >= 300);
        // Two requests overlap when the later one starts before the earlier one ends. With slow
        // from 0 to 305 and fast from 10 to 12, 10 < 305 shows the overlap, and 12 < 305 that fast
        // came and went inside it.
        QVERIFY(second.startedMs < first.endedMs);
        QVERIFY(second.endedMs < first.endedMs);
        // Sent once the held answer was in: no overlap, and its own end
        // waited for its trickled body (three pauses between four pieces).
        QVERIFY(third.startedMs >= first.endedMs);
        // Three pauses of 20 ms make 60; asking for 40 leaves some slack.
        QVERIFY(third.endedMs - third.startedMs >= 40);
    }

    // The delay of 60 seconds is longer than the 30 second wait, so an end time seen here can only
    // come from the dropped connection. That needs a real socket, hence loopback only.
    void anAnswerThatNeverCameEndsWithItsConnection()
    {
        _server->addFault(Fault::on("GET", QStringLiteral("*/slow.txt")).withDelay(60000));
        QNetworkReply *held = _socketManager->get(request(Loopback, QStringLiteral("slow.txt")));
        // Aborting earlier could cancel the request before it ever reached the server.
        QTRY_VERIFY_WITH_TIMEOUT(recorded(QStringLiteral("slow.txt")), 30000);
        held->abort();
        delete held;
        QTRY_VERIFY_WITH_TIMEOUT(recorded(QStringLiteral("slow.txt"))->endedMs >= 0, 30000);
    }

    void theControlEndpointReportsTheTimes()
    {
        _server->state().options().controlEndpoint = true;
        QCOMPARE(TestClient::send(*_socketManager, "GET", request(Loopback, QStringLiteral("fast.txt")).url(), {},
                     {{"Authorization", TestClient::basicAuthorization(QStringLiteral("alice"), "secret")}})
                     .status,
            200);
        // Copied before the control request is sent, then compared field by field with what the
        // endpoint reports.
        const RecordedRequest fast = *recorded(QStringLiteral("fast.txt"));
        QUrl control = _loopbackUrl;
        control.setPath(QStringLiteral("/_emulator/requests"));
        const auto reply = TestClient::send(*_socketManager, "GET", control, {},
            {{"X-Control-Token", _server->state().options().controlToken}});
        QCOMPARE(reply.status, 200);
        const QJsonArray requests = QJsonDocument::fromJson(reply.body).object().value(QLatin1String("requests")).toArray();
        // The server is new for each test, so the one entry is the file request; the control
        // request does not list itself.
        QCOMPARE(requests.size(), 1);
        const QJsonObject entry = requests.at(0).toObject();
        QCOMPARE(entry.value(QLatin1String("serial")).toInteger(), fast.serial);
        QCOMPARE(entry.value(QLatin1String("started")).toInteger(), fast.startedMs);
        QCOMPARE(entry.value(QLatin1String("ended")).toInteger(), fast.endedMs);
        QVERIFY(fast.endedMs >= fast.startedMs);
    }
};

QTEST_GUILESS_MAIN(TestRequestTimes)
#include "tst_requesttimes.moc"
