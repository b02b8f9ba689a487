/*
 * Runs JSON requests and a file deletion over a real connection and checks both what the job
 * reports and what the server received. Most network cases share one emulated server that
 * initTestCase starts; the size cases start a scripted server of their own, as they need bodies of
 * a chosen or endless length. A network test makes an account, connects to the job's signal,
 * starts the job and waits, then compares the signal's arguments or the recorded request. The
 * shared server keeps its recorded requests between tests, so a test that counts them depends on
 * what ran before on the same path.
 */
#include "account/jsonapijob.h"

#include "accountfixture.h"
#include "account/deletejob.h"
#include "account/replysizelimit.h"
#include "creds/dummycredentials.h"

#include "logcapture.h"
#include "peakmemory.h"
#include "scriptedhttpserver.h"

#include <QtTest/QtTest>

using namespace FHX;
using namespace AccountFixture;
using FHX::Emulator::Fault;
using FHX::Emulator::ServerEmulator;

class TestJsonApiJob : public QObject
{
    Q_OBJECT

private:
    ServerEmulator *_server = nullptr;
    QUrl _url;

private Q_SLOTS:
    void initTestCase()
    {
        // startAliceServer hands the address back through _url. If it gives no server the check
        // fails here, and QtTest then runs none of the test functions, which use the pointer
        // unchecked.
        _server = startAliceServer(this, &_url);
        QVERIFY(_server);
    }

    void ocsStatusCode_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<int>("statusCode");

        QTest::newRow("a version 1 success") << QByteArray(R"({"ocs":{"meta":{"statuscode":100}}})") << 200 << 100;
        QTest::newRow("blanks around the value read the same")
            << QByteArray("{\n  \"ocs\": {\n    \"meta\": {\n      \"statuscode\": 200\n    }\n  }\n}") << 200 << 200;
        // Pins down a search through the text in place of a walk to ocs/meta: the outer 997 stands
        // before the nested 100, so 997 is the result.
        QTest::newRow("the first status code in the text wins") << QByteArray(R"({"statuscode":997,"x":{"statuscode":100}})") << 200 << 997;
        QTest::newRow("an XML reply") << QByteArray("<?xml version=\"1.0\"?>\n<ocs><meta><statuscode>997</statuscode></meta></ocs>") << 200 << 997;
        // With an empty body there is nothing to search and the HTTP status 304 is the result. The
        // next row shows that a 200 is not passed on in this way: a body without a code gives 0.
        QTest::newRow("an empty 304 is unchanged") << QByteArray() << 304 << 304;
        QTest::newRow("a reply without status code") << QByteArray(R"({"ocs":{}})") << 200 << 0;
    }

    void ocsStatusCode()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, httpStatus);
        QFETCH(int, statusCode);

        QCOMPARE(JsonApiJob::ocsStatusCode(body, httpStatus), statusCode);
    }

    void ocsRequestAgainstTheServer()
    {
        auto acc = makeAccount(*_server, _url, QStringLiteral("alice"), QStringLiteral("secret"));
        auto *job = new JsonApiJob(acc, QStringLiteral("ocs/v1.php/cloud/user"));
        // Connected before start, so that the signal cannot be missed.
        QSignalSpy received(job, &JsonApiJob::jsonReceived);
        job->start();
        QVERIFY(received.wait(10000));

        // Argument 1 is the code from the OCS reply, here the 100 of a version 1 endpoint, not an
        // HTTP status; argument 0 is the parsed document.
        QCOMPARE(received.first().at(1).toInt(), 100);
        const auto json = received.first().at(0).value<QJsonDocument>();
        QCOMPARE(json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject().value(QLatin1String("id")).toString(), QStringLiteral("alice"));

        const auto sent = requestsTo(*_server, QStringLiteral("/ocs/v1.php/cloud/user"));
        // The request record is not cleared in this test, so an earlier test asking for the same
        // path would break this count.
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().header("OCS-APIREQUEST"), QByteArray("true"));
        // The job was given a bare path: the format query and the OCS header checked above are its
        // own additions.
        QCOMPARE(QUrlQuery(sent.first().url).queryItemValue(QStringLiteral("format")), QStringLiteral("json"));
    }

    // A JSON answer is parsed whole, so its size is bounded: one past the
    // bound (capabilities of 300 MB) is refused while it arrives, with a
    // reason that says so; a bad one within it is logged by its start only.
    void largeAnswers_data()
    {
        QTest::addColumn<QByteArray>("headers");
        QTest::addColumn<QByteArray>("unit");
        // How often the unit is sent: 75000 times 4096 bytes make 307200000 bytes, 2500 times make
        // 10240000, and -1 repeats it without end.
        QTest::addColumn<qint64>("count");
        QTest::addColumn<bool>("refused");
        // The size the refusal is decided on: the length the head names
        // (refused at once, before the body is read), or -1 for what was
        // read of the body.
        QTest::addColumn<qint64>("refusedAt");

        const QByteArray json = "Content-Type: application/json; charset=utf-8\r\n";
        QTest::newRow("300 MB of capabilities that are no JSON are refused")
            << json << QByteArray(4096, 'x') << qint64(75000) << true << qint64(-1);
        QTest::newRow("capabilities that never end are refused") << json << QByteArray(4096, '[') << qint64(-1) << true << qint64(-1);
        // The announced 314572800 differs from the 307200000 bytes the body would have, so the
        // logged size shows that the head was judged.
        QTest::newRow("a length announced past the bound is refused at once")
            << QByteArray(json + "Content-Length: 314572800\r\n") << QByteArray(4096, 'x') << qint64(75000) << true << qint64(314572800);
        // The length is 2 to the power of 64. Wrapped to 64 bits it would read as 0 and pass the
        // bound, so the largest qint64 is expected in its place.
        QTest::newRow("a length announced past 64 bits is refused at once")
            << QByteArray(json + "Content-Length: 18446744073709551616\r\n") << QByteArray(4096, 'x') << qint64(75000) << true
            << std::numeric_limits<qint64>::max();
        QTest::newRow("10 MB that are no JSON are read and logged by their start")
            << json << QByteArray(4096, 'x') << qint64(2500) << false << qint64(-1);
    }

    void largeAnswers()
    {
        QFETCH(QByteArray, headers);
        QFETCH(QByteArray, unit);
        QFETCH(qint64, count);
        QFETCH(bool, refused);
        QFETCH(qint64, refusedAt);

        // The handler captures headers, unit and count by reference; they are declared before the
        // server and so outlive it.
        Fixtures::ScriptedHttpServer server([&](const Fixtures::ScriptedHttpServer::Request &) {
            return Fixtures::ScriptedHttpServer::Answer{200, headers, Fixtures::ScriptedHttpServer::repeated({}, unit, count, {})};
        });
        QVERIFY(server.url().isValid());
        auto acc = makeAccount({.url = server.url(), .credentials = new DummyCredentials, .davUser = QStringLiteral("alice")});

        // Generous: a refused answer costs at most its bound, and parsing one
        // took seven times its size.
        constexpr qint64 bound = 160 * 1024 * 1024;
        Fixtures::LogCapture log;
        // The bound is 167772160 bytes, so a client that kept the 307200000 bytes of a large row
        // would exceed it before any parsing.
        Fixtures::PeakMemory memory(bound);
        auto *job = new JsonApiJob(acc, QStringLiteral("ocs/v1.php/cloud/capabilities"));
        // Turns null once the job has deleted itself, which marks the end of the request even if
        // no signal came.
        QPointer<JsonApiJob> alive(job);
        int received = 0;
        bool nullDocument = false;
        QString reason;
        // The reason is copied inside the handler because the job is gone by the time the checks
        // run. The handler writes to locals of this function, which is why the abort below is
        // followed by a wait for the job to go.
        connect(job, &JsonApiJob::jsonReceived, this, [&, job](const QJsonDocument &document) {
            ++received;
            nullDocument = document.isNull();
            reason = job->errorString();
        });
        job->start();
        const bool ended = memory.waitFor([&] { return !alive; }, 240000);
        // Measured before the abort, so that cleaning up does not count towards the growth.
        const qint64 growth = memory.growth();
        if (alive && job->reply()) {
            // Stopped before it took the machine's memory.
            job->reply()->abort();
            QTest::qWaitFor([&] { return !alive; }, 10000);
        }
        QVERIFY2(ended && growth <= bound, qPrintable(QStringLiteral("memory grew by %1").arg(Fixtures::PeakMemory::megabytes(growth))));
        // A refused answer and a complete one that is no JSON both end in exactly one signal with
        // a null document; only the reason tells them apart.
        QCOMPARE(received, 1);
        QVERIFY(nullDocument);
        if (refused) {
            QCOMPARE(reason, ReplySizeLimit::errorString(ReplySizeLimit::jsonAnswerBytes));
            // What the server gets to send before the client hangs up is up
            // to the machine's scheduling (socket buffers, how soon the
            // network thread and the job's thread each run), and up to the
            // network layer's bounded buffer: never much past the bound.
            const qint64 sentAtMost = ReplySizeLimit::jsonAnswerBytes + 16 * 1024 * 1024;
            QVERIFY2(server.bodyBytesSent() <= sentAtMost, qPrintable(QString::number(server.bodyBytesSent())));
            // Refused at once when the head names a length past the bound,
            // whatever came of the body meanwhile.
            const QStringList refusals = log.matching(QStringLiteral("Refusing an answer of"));
            QCOMPARE(refusals.size(), 1);
            static const QRegularExpression size(QStringLiteral("Refusing an answer of (\\d+) bytes or more"));
            const QRegularExpressionMatch decided = size.match(refusals.first());
            QVERIFY2(decided.hasMatch(), qPrintable(refusals.first()));
            // A length from the head is logged exactly as announced. Without one, the size at the
            // refusal depends on how the data arrived in pieces, so only the lower limit can be
            // checked.
            if (refusedAt >= 0) {
                QCOMPARE(decided.captured(1).toLongLong(), refusedAt);
            } else {
                QVERIFY(decided.captured(1).toLongLong() > ReplySizeLimit::jsonAnswerBytes);
            }
        }
        // Adds up all captured messages, so a body spread over many lines is noticed too: the
        // limit is 65536 characters against the 10240000 bytes of the row that is read whole.
        qsizetype logged = 0;
        for (const QString &message : log.messages()) {
            logged += message.size();
        }
        QVERIFY2(logged < 64 * 1024, qPrintable(QStringLiteral("%1 characters logged").arg(logged)));
    }

    void networkFailureReportsTheHttpStatus()
    {
        // Limited to one use, so the fault is spent on this request and does not reach later
        // tests.
        _server->addFault(Fault::on("GET", QStringLiteral("*/cloud/capabilities")).withStatus(404).once());
        auto acc = makeAccount(*_server, _url, QStringLiteral("alice"), QStringLiteral("secret"));
        auto *job = new JsonApiJob(acc, QStringLiteral("ocs/v1.php/cloud/capabilities"));
        QSignalSpy received(job, &JsonApiJob::jsonReceived);
        job->start();
        QVERIFY(received.wait(10000));
        // On an HTTP error the signal still comes, with the HTTP status where the OCS code would
        // be and a null document.
        QCOMPARE(received.first().at(1).toInt(), 404);
        QVERIFY(received.first().at(0).value<QJsonDocument>().isNull());
    }

    void deleteJobHeaders()
    {
        auto acc = makeAccount(*_server, _url, QStringLiteral("alice"), QStringLiteral("secret"));
        _server->user(QStringLiteral("alice"))->files().writeFile(QStringLiteral("gone.txt"), "x");
        // Makes the count of one below cover this job alone.
        _server->state().clearRequests();

        auto *job = new DeleteJob(acc, QStringLiteral("gone.txt"), {{"X-Extra", "1"}});
        // Both settings are made before start, since they travel as headers of the request, next
        // to the extra header given to the constructor.
        job->setFolderToken("token");
        job->setSkipTrashbin(true);
        QSignalSpy finished(job, &SimpleFileJob::finishedSignal);
        job->start();
        QVERIFY(finished.wait(10000));

        const auto sent = requestsTo(*_server, QStringLiteral("/gone.txt"));
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().method, QByteArray("DELETE"));
        QCOMPARE(sent.first().header("e2e-token"), QByteArray("token"));
        QCOMPARE(sent.first().header("X-Extra"), QByteArray("1"));
        QCOMPARE(sent.first().header("X-SV-Skip-Trashbin"), QByteArray("true"));
        QVERIFY(!_server->user(QStringLiteral("alice"))->files().find(QStringLiteral("gone.txt")));
    }
};

// Provides a main function without a GUI application, so the test needs no display. The moc file
// is included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestJsonApiJob)
#include "tst_jsonapijob.moc"
