#include "account/jsonapijob.h"

#include "accountfixture.h"
#include "account/deletejob.h"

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
        QTest::newRow("the first status code in the text wins") << QByteArray(R"({"statuscode":997,"x":{"statuscode":100}})") << 200 << 997;
        QTest::newRow("an XML reply") << QByteArray("<?xml version=\"1.0\"?>\n<ocs><meta><statuscode>997</statuscode></meta></ocs>") << 200 << 997;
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
        QSignalSpy received(job, &JsonApiJob::jsonReceived);
        job->start();
        QVERIFY(received.wait(10000));

        QCOMPARE(received.first().at(1).toInt(), 100);
        const auto json = received.first().at(0).value<QJsonDocument>();
        QCOMPARE(json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject().value(QLatin1String("id")).toString(), QStringLiteral("alice"));

        const auto sent = requestsTo(*_server, QStringLiteral("/ocs/v1.php/cloud/user"));
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().header("OCS-APIREQUEST"), QByteArray("true"));
        QCOMPARE(QUrlQuery(sent.first().url).queryItemValue(QStringLiteral("format")), QStringLiteral("json"));
    }

    void networkFailureReportsTheHttpStatus()
    {
        _server->addFault(Fault::on("GET", QStringLiteral("*/cloud/capabilities")).withStatus(404).once());
        auto acc = makeAccount(*_server, _url, QStringLiteral("alice"), QStringLiteral("secret"));
        auto *job = new JsonApiJob(acc, QStringLiteral("ocs/v1.php/cloud/capabilities"));
        QSignalSpy received(job, &JsonApiJob::jsonReceived);
        job->start();
        QVERIFY(received.wait(10000));
        QCOMPARE(received.first().at(1).toInt(), 404);
        QVERIFY(received.first().at(0).value<QJsonDocument>().isNull());
    }

    void deleteJobHeaders()
    {
        auto acc = makeAccount(*_server, _url, QStringLiteral("alice"), QStringLiteral("secret"));
        _server->user(QStringLiteral("alice"))->files().writeFile(QStringLiteral("gone.txt"), "x");
        _server->state().clearRequests();

        auto *job = new DeleteJob(acc, QStringLiteral("gone.txt"), {{"X-Extra", "1"}});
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

QTEST_GUILESS_MAIN(TestJsonApiJob)
#include "tst_jsonapijob.moc"
