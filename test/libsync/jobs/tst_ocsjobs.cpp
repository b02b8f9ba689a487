// The OCS and generic request jobs against the server emulator over loopback
// HTTPS: what goes on the wire, how replies and failures are reported.

#include "account/account.h"
#include "jobs/deleteapijob.h"
#include "account/jsonapijob.h"
#include "account/simpleapijob.h"
#include "account/simplefilejob.h"
#include "account/simplenetworkjob.h"

#include "accountfixture.h"
#include "logcapture.h"
#include "jobfixture.h"

#include <QtCore/QJsonArray>
#include <QtTest/QtTest>

using namespace FHX;
using namespace AccountFixture;
using FHX::Emulator::Fault;
using FHX::Emulator::ServerEmulator;

// A data table keeps its cells by metatype, so a type must be declared as one before addColumn()
// and QFETCH can carry it. The macro has to stand outside every namespace, which is why the names
// are written out in full.
Q_DECLARE_METATYPE(FHX::Emulator::Fault)
Q_DECLARE_METATYPE(FHX::SimpleApiJob::Verb)

namespace {

const QString probePath = QStringLiteral("ocs/v2.php/apps/probe/api/v1/item");

// What a JsonApiJob reported, in the order it reported it.
struct JsonOutcome
{
    // One entry for each signal, so a single comparison of the list checks which signals came, how
    // often and in what order.
    QStringList order;
    QJsonDocument json;
    // -1 means that no signal arrived. It must differ from 0, which a job reports when it has no
    // status code to give.
    int statusCode = -1;
    QByteArray etag;
    int etagStatusCode = -1;
};

// Runs a job that has not been started yet and blocks until it has deleted itself. The recorders
// are connected before the job runs, and the job is also their context object, so the connections
// end with it. After the return only the outcome may be used, not the job pointer.
JsonOutcome runJsonJob(JsonApiJob *job, int timeoutMs = 20000)
{
    JsonOutcome outcome;
    QObject::connect(job, &JsonApiJob::etagResponseHeaderReceived, job, [&outcome](const QByteArray &value, int statusCode) {
        outcome.order.append(QStringLiteral("etag"));
        outcome.etag = value;
        outcome.etagStatusCode = statusCode;
    });
    QObject::connect(job, &JsonApiJob::jsonReceived, job, [&outcome](const QJsonDocument &json, int statusCode) {
        outcome.order.append(QStringLiteral("json"));
        outcome.json = json;
        outcome.statusCode = statusCode;
    });
    // The extra entry makes a hanging job fail in the tests that compare the order, instead of
    // passing on the signals that came before. Tests that drop the outcome rely on the recorded
    // request alone.
    if (!JobFixture::runUntilGone(job, timeoutMs)) {
        outcome.order.append(QStringLiteral("job never ended"));
    }
    return outcome;
}

} // namespace

// Each test follows the same path: plan a fault on the emulator if the real answer is not wanted,
// create an account and a job, attach the spies, run the job until it is gone, then compare the
// signals with the requests the emulator recorded. Spies and connections have to be in place
// before the run, since the job no longer exists after it.
class TestOcsJobs : public QObject
{
    Q_OBJECT

private:
    // Set once in initTestCase() and shared by all the tests. What init() does not reset, such as
    // the files written for alice, is still there for the tests that follow.
    ServerEmulator *_server = nullptr;
    QUrl _url;

    // Makes a new account on each call. An empty url stands for the emulator's own _url;
    // urlsJoinWithOneSlash() passes a variant of it to control the trailing slash.
    AccountPtr account(const QUrl &url = {})
    {
        return makeAccount(*_server, url.isEmpty() ? _url : url, QStringLiteral("alice"), QStringLiteral("secret"));
    }

    // Checks the count and returns the request in one step. QCOMPARE cannot be used here because
    // it leaves the function with a plain return, which a function with a result does not allow.
    // With no request or several, the warning names the count and the caller gets an empty record,
    // so its next comparison, for example of the method with "GET", fails.
    Emulator::RecordedRequest onlyRequestTo(const QString &pathEnd)
    {
        const auto sent = requestsTo(*_server, pathEnd);
        if (sent.size() != 1) {
            qWarning() << "expected one request to" << pathEnd << "got" << sent.size();
            return {};
        }
        return sent.first();
    }

private Q_SLOTS:
    // Qt Test calls this once before the first test. If the check fails, the test functions are
    // not run, so they can use _server without testing it.
    void initTestCase()
    {
        _server = startAliceServer(this, &_url);
        QVERIFY(_server);
    }

    // Runs before each test and before each row of a data table. Without it onlyRequestTo() would
    // count requests of earlier rows, and a fault planned without once(), as in jsonFailures(),
    // would go on answering in later tests.
    void init()
    {
        _server->state().clearRequests();
        _server->state().faults().clear();
    }

    // The first four rows are the texts that are recognised. The last two show the fallback:
    // whatever does not match becomes a Get and no error is reported.
    void stringToVerb_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<SimpleApiJob::Verb>("verb");

        QTest::newRow("POST is a post") << QStringLiteral("POST") << SimpleApiJob::Verb::Post;
        QTest::newRow("PUT is a put") << QStringLiteral("PUT") << SimpleApiJob::Verb::Put;
        QTest::newRow("DELETE is a delete") << QStringLiteral("DELETE") << SimpleApiJob::Verb::Delete;
        QTest::newRow("GET is a get") << QStringLiteral("GET") << SimpleApiJob::Verb::Get;
        // The comparison is case-sensitive, so "post" does not match "POST" and ends in the Get
        // fallback.
        QTest::newRow("lower case is not recognised") << QStringLiteral("post") << SimpleApiJob::Verb::Get;
        QTest::newRow("an empty text is a get") << QString() << SimpleApiJob::Verb::Get;
    }

    void stringToVerb()
    {
        QFETCH(QString, text);
        QFETCH(SimpleApiJob::Verb, verb);
        // This job may live on the stack because it is never started. The jobs that are run delete
        // themselves when they are done and so have to come from the heap.
        SimpleApiJob job(account(), probePath);
        QCOMPARE(job.stringToVerb(text), verb);
    }

    // The body column serves twice, as the input of setBody() and as the bytes expected at the
    // server. The method column holds the text expected on the request line for the verb.
    void simpleApiRequest_data()
    {
        QTest::addColumn<SimpleApiJob::Verb>("verb");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("method");

        QTest::newRow("a get sends no body") << SimpleApiJob::Verb::Get << QByteArray() << QByteArray("GET");
        QTest::newRow("a post with an empty body sends none") << SimpleApiJob::Verb::Post << QByteArray() << QByteArray("POST");
        QTest::newRow("a put sends its bytes") << SimpleApiJob::Verb::Put << QByteArray("statusType=away") << QByteArray("PUT");
        QTest::newRow("a post sends its bytes") << SimpleApiJob::Verb::Post << QByteArray("a=1&b=2") << QByteArray("POST");
        QTest::newRow("a delete") << SimpleApiJob::Verb::Delete << QByteArray() << QByteArray("DELETE");
    }

    void simpleApiRequest()
    {
        QFETCH(SimpleApiJob::Verb, verb);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, method);

        auto *job = new SimpleApiJob(account(), probePath);
        job->setVerb(verb);
        job->setBody(body);
        // The same header is set twice on purpose. The later value replaces the earlier one, so
        // the server must see "2" and not a joined "1, 2".
        job->addRawHeader("X-Probe", "1");
        job->addRawHeader("X-Probe", "2");
        // The spy keeps its own copy of the signal arguments, so it can still be read once the job
        // has been destroyed.
        QSignalSpy result(job, &SimpleApiJob::resultReceived);
        QVERIFY(JobFixture::runUntilGone(job));
        QCOMPARE(result.size(), 1);

        const auto sent = onlyRequestTo(QStringLiteral("/apps/probe/api/v1/item"));
        QCOMPARE(sent.method, method);
        QCOMPARE(sent.body, body);
        // The test sets neither this header nor Authorization, so these checks show that the job
        // and its account add both without being asked.
        QCOMPARE(sent.header("OCS-APIREQUEST"), QByteArray("true"));
        QCOMPARE(sent.header("X-Probe"), QByteArray("2"));
        QVERIFY(!sent.header("Authorization").isEmpty());
        // Unlike JsonApiJob, which adds format=json, the plain job must leave a URL without
        // parameters as it is.
        QVERIFY(!sent.url.hasQuery());
    }

    // The query goes on the request line whatever the verb and body: a POST
    // without a body once went out as a form, its query moved into the body.
    void theQueryStaysInTheUrl_data()
    {
        QTest::addColumn<SimpleApiJob::Verb>("verb");
        QTest::addColumn<QByteArray>("body");

        QTest::newRow("a post without a body") << SimpleApiJob::Verb::Post << QByteArray();
        QTest::newRow("a post with a body") << SimpleApiJob::Verb::Post << QByteArray("a=1");
        QTest::newRow("a put without a body") << SimpleApiJob::Verb::Put << QByteArray();
        QTest::newRow("a get") << SimpleApiJob::Verb::Get << QByteArray();
        QTest::newRow("a delete") << SimpleApiJob::Verb::Delete << QByteArray();
    }

    void theQueryStaysInTheUrl()
    {
        QFETCH(SimpleApiJob::Verb, verb);
        QFETCH(QByteArray, body);

        auto *job = new SimpleApiJob(account(), probePath);
        // The segment is given unescaped and without a slash. The job has to put the slash in
        // front and escape the blank for the wire; the recorded path is then compared in its
        // decoded form, ending in "/item/a b".
        job->appendPathSegment(QStringLiteral("a b"));
        QUrlQuery query;
        // QUrlQuery takes values that are already percent-encoded. "Docs/q1 plan.txt" becomes
        // "Docs%2Fq1%20plan.txt", and with the slash in front the item is "/Docs%2Fq1%20plan.txt".
        query.addQueryItem(QStringLiteral("path"), QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(QStringLiteral("Docs/q1 plan.txt"))));
        job->addQueryParams(query);
        job->setVerb(verb);
        job->setBody(body);
        QVERIFY(JobFixture::runUntilGone(job));

        const auto sent = onlyRequestTo(QStringLiteral("/apps/probe/api/v1/item/a b"));
        // One full decoding must give the readable path back. Had the job encoded the value a
        // second time, %2F would have gone out as %252F and "/Docs%2Fq1%20plan.txt" would be left
        // here.
        QCOMPARE(QUrlQuery(sent.url).queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded), QStringLiteral("/Docs/q1 plan.txt"));
        // For the rows without a body this shows that the query was not moved into it: the server
        // must have received nothing there.
        QCOMPARE(sent.body, body);
    }

    // The four combinations of a slash at the end of the server URL and at the start of the path.
    // All of them must lead to the same request path, with exactly one slash at the joint.
    void urlsJoinWithOneSlash_data()
    {
        QTest::addColumn<bool>("trailingSlashOnServer");
        QTest::addColumn<QString>("path");

        QTest::newRow("neither has a slash") << false << probePath;
        QTest::newRow("the path has a leading slash") << false << (QLatin1Char('/') + probePath);
        QTest::newRow("the server URL has a trailing slash") << true << probePath;
        QTest::newRow("both have a slash") << true << (QLatin1Char('/') + probePath);
    }

    void urlsJoinWithOneSlash()
    {
        QFETCH(bool, trailingSlashOnServer);
        QFETCH(QString, path);

        QUrl url = _url;
        // Changes a copy, so _url stays as it is for the other tests. The path is set in both
        // cases, which makes the row independent of how the emulator's URL happens to end.
        url.setPath(trailingSlashOnServer ? QStringLiteral("/") : QString());
        auto *job = new SimpleApiJob(account(url), path);
        QVERIFY(JobFixture::runUntilGone(job));

        // Takes all recorded requests and compares the path from its first character. A comparison
        // of the path's end, as elsewhere, could not tell "//ocs/v2.php" from "/ocs/v2.php".
        const auto sent = _server->state().requests();
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().url.path(), QLatin1Char('/') + probePath);
    }

    void jsonQueryKeepsOnlyTheLastParamsAndAddsFormat()
    {
        auto *job = new JsonApiJob(account(), probePath);
        // Despite its name, addQueryParams() replaces what an earlier call has set: first=1 must
        // be missing from the request, since the second call follows.
        job->addQueryParams(QUrlQuery(QStringLiteral("first=1")));
        QUrlQuery second;
        second.addQueryItem(QStringLiteral("taskType"), QStringLiteral("core:text2text"));
        second.addQueryItem(QStringLiteral("limit"), QStringLiteral("5"));
        job->addQueryParams(second);
        runJsonJob(job);

        const auto sent = onlyRequestTo(QStringLiteral("/apps/probe/api/v1/item"));
        const auto items = QUrlQuery(sent.url).queryItems();
        // Compared as a list, so order and repetition count as well: the caller's two items keep
        // their order, and format=json comes once, after them.
        const QList<QPair<QString, QString>> expected{
            {QStringLiteral("taskType"), QStringLiteral("core:text2text")},
            {QStringLiteral("limit"), QStringLiteral("5")},
            {QStringLiteral("format"), QStringLiteral("json")},
        };
        QCOMPARE(items, expected);
    }

    // A document given to setBody() goes out as the bytes of toJson() in its indented form, with
    // line breaks, and the job sets the content type itself. A server or test that compares the
    // raw bytes depends on that form.
    void jsonBodyIsIndentedJson()
    {
        auto *job = new JsonApiJob(account(), probePath);
        job->setVerb(SimpleApiJob::Verb::Put);
        const QJsonDocument document(QJsonObject{{QStringLiteral("statusType"), QStringLiteral("dnd")}});
        job->setBody(document);
        runJsonJob(job);

        const auto sent = onlyRequestTo(QStringLiteral("/apps/probe/api/v1/item"));
        QCOMPARE(sent.method, QByteArray("PUT"));
        QCOMPARE(sent.body, document.toJson(QJsonDocument::Indented));
        QCOMPARE(sent.header("Content-Type"), QByteArray("application/json"));
    }

    // No fault is planned for these rows, so the emulator's own endpoints answer. The paths also
    // differ in their leading slash, and JsonApiJob has to accept both.
    void jsonRealEndpoints_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("statusCode");
        QTest::addColumn<QString>("dataKey");

        QTest::newRow("a version 1 endpoint answers 100") << QStringLiteral("ocs/v1.php/cloud/user") << 100 << QStringLiteral("id");
        QTest::newRow("a version 2 endpoint answers 200") << QStringLiteral("/ocs/v2.php/cloud/capabilities") << 200 << QStringLiteral("capabilities");
    }

    void jsonRealEndpoints()
    {
        QFETCH(QString, path);
        QFETCH(int, statusCode);
        QFETCH(QString, dataKey);

        const auto outcome = runJsonJob(new JsonApiJob(account(), path));
        // Only the last entry is checked, because an ETag signal may come before it if the
        // endpoint sends that header.
        QCOMPARE(outcome.order.last(), QStringLiteral("json"));
        // The code comes from the "meta" part of the reply and not from HTTP: 100 cannot be the
        // final status of an HTTP exchange.
        QCOMPARE(outcome.statusCode, statusCode);
        QVERIFY(outcome.json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject().contains(dataKey));
    }

    // The first three columns describe the reply that the emulator is told to send, the last three
    // what the job must make of it. The status code and the document are judged separately, so a
    // reply can have a code and still give a null document.
    void jsonReplies_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<int>("statusCode");
        QTest::addColumn<bool>("nullDocument");
        QTest::addColumn<bool>("invalidJsonWarning");

        const QByteArray json = "application/json; charset=utf-8";
        const QByteArray xml = "application/xml; charset=utf-8";

        QTest::newRow("a compact reply gives its status code")
            << 200 << QByteArray(R"({"ocs":{"meta":{"status":"ok","statuscode":200,"message":"OK"},"data":[]}})") << json << 200 << false << false;
        QTest::newRow("a reply with blanks after the colon reads the same")
            << 200 << QByteArray("{\n    \"ocs\": {\n        \"meta\": {\n            \"statuscode\": 100\n        },\n        \"data\": []\n    }\n}\n")
            << json << 100 << false << false;
        // The first "statuscode" in the text of the reply decides: 997 from "meta", although
        // "data" holds another one with 100.
        QTest::newRow("the first of two status codes wins")
            << 200 << QByteArray(R"({"ocs":{"meta":{"statuscode":997},"data":{"statuscode":100}}})") << json << 997 << false << false;
        QTest::newRow("a reply without status code gives 0") << 200 << QByteArray(R"({"ocs":{"data":[]}})") << json << 0 << false << false;
        // The code 997 is found although the body cannot be parsed as JSON. The document is
        // therefore null and the warning is logged, while the listener still learns the code.
        QTest::newRow("an XML reply gives its status code and no document")
            << 200 << QByteArray("<?xml version=\"1.0\"?>\n<ocs>\n <meta>\n  <status>failure</status>\n  <statuscode>997</statuscode>\n </meta>\n</ocs>\n")
            << xml << 997 << true << true;
        QTest::newRow("an XML declaration with an encoding does not count as XML")
            << 200 << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ocs><meta><statuscode>100</statuscode></meta></ocs>\n")
            << xml << 0 << true << true;
        QTest::newRow("an HTML page is no JSON")
            << 200 << QByteArray("<!DOCTYPE html>\n<html><body>Login</body></html>\n") << QByteArray("text/html; charset=UTF-8") << 0 << true << true;
        // With an empty body there is no code to read, and the HTTP status 304 is reported
        // instead. The document is null as in the rows above, but nothing was malformed, so no
        // warning may appear.
        QTest::newRow("an empty 304 is unchanged and not invalid") << 304 << QByteArray() << json << 304 << true << false;
    }

    void jsonReplies()
    {
        QFETCH(int, httpStatus);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        QFETCH(int, statusCode);
        QFETCH(bool, nullDocument);
        QFETCH(bool, invalidJsonWarning);

        // The quotes belong to the ETag value and must reach the listener unchanged. once() uses
        // the fault up with the first matching request.
        _server->addFault(Fault::on("GET", QStringLiteral("*/apps/probe/*")).withStatus(httpStatus, body, contentType).withHeader("ETag", "\"5f1a\"").once());
        // Must exist before the job runs, since the warning is written while the reply is handled.
        Fixtures::LogCapture log;
        const auto outcome = runJsonJob(new JsonApiJob(account(), probePath));

        // The ETag comes first, with the same code as the document.
        QCOMPARE(outcome.order, QStringList({QStringLiteral("etag"), QStringLiteral("json")}));
        QCOMPARE(outcome.etag, QByteArray("\"5f1a\""));
        // Both signals carry the code from the reply body where there is one: for the row with 997
        // the HTTP status is 200, yet both must report 997.
        QCOMPARE(outcome.etagStatusCode, statusCode);
        QCOMPARE(outcome.statusCode, statusCode);
        QCOMPARE(outcome.json.isNull(), nullDocument);
        // Compares two truth values, so the test also fails when a warning is logged for a reply
        // that is in order.
        QCOMPARE(!log.matching(QStringLiteral("invalid JSON!")).isEmpty(), invalidJsonWarning);
    }

    void jsonFailures_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<int>("statusCode");
        QTest::addColumn<QString>("errorText");

        // Holds a status code of its own on purpose. If the job read the body of a failed reply,
        // it would report 997 instead of 403, 404 or 507.
        const QByteArray body = R"({"ocs":{"meta":{"statuscode":997}}})";
        const QString pattern = QStringLiteral("*/apps/probe/*");
        QTest::newRow("403 reports 403") << Fault::on("GET", pattern).withStatus(403, body, "application/json") << 403
                                         << QStringLiteral("You don’t have access to this resource. If you think this is a mistake, please contact your server administrator.");
        QTest::newRow("404 reports 404") << Fault::on("GET", pattern).withStatus(404, body, "application/json") << 404
                                         << QStringLiteral("We couldn’t find what you were looking for. It might have been moved or deleted. If you need help, contact your server administrator.");
        QTest::newRow("507 reports 507") << Fault::on("GET", pattern).withStatus(507, body, "application/json") << 507
                                         << QStringLiteral("The server does not have enough space to complete your request. Please check how much quota your user has by contacting your server administrator.");
        // Without any HTTP answer there is no status, hence 0. The empty text is a mark for the
        // test: the message comes from the network layer, so its wording is not fixed and only its
        // presence is checked.
        QTest::newRow("a dropped connection reports 0") << Fault::on("GET", pattern).dropped() << 0 << QString();
        // The header FH-ErrorString takes precedence over the message that the client would
        // otherwise choose for the status.
        QTest::newRow("an error text from the server wins") << Fault::on("GET", pattern).withStatus(500).withHeader("FH-ErrorString", "Database is gone") << 500
                                                            << QStringLiteral("Database is gone");
    }

    void jsonFailures()
    {
        QFETCH(Fault, fault);
        QFETCH(int, statusCode);
        QFETCH(QString, errorText);

        // Permanent: the network layer sends a request again when the
        // connection closes before any answer.
        _server->addFault(fault.withHeader("ETag", "\"x\""));
        auto *job = new JsonApiJob(account(), probePath);
        QString reportedError;
        // errorString() has to be read while the signal is being delivered, because the job is
        // gone when runJsonJob() returns.
        connect(job, &JsonApiJob::jsonReceived, this, [job, &reportedError] { reportedError = job->errorString(); });
        const auto outcome = runJsonJob(job);

        // No ETag and no body are read from a failed reply.
        QCOMPARE(outcome.order, QStringList{QStringLiteral("json")});
        QVERIFY(outcome.json.isNull());
        QCOMPARE(outcome.statusCode, statusCode);
        if (!errorText.isEmpty()) {
            QCOMPARE(reportedError, errorText);
        } else {
            QVERIFY(!reportedError.isEmpty());
        }
    }

    void timeOutReportsNoAnswer()
    {
        // The delay is far longer than the job's 300 ms, so the time-out and not the answer ends
        // the job. It is also below the 20 s limit of runJsonJob(), which must not give up first.
        _server->addFault(Fault::on("GET", QStringLiteral("*/apps/probe/*")).withDelay(5000).once());
        auto *json = new JsonApiJob(account(), probePath);
        json->setTimeout(300);
        QString reportedError;
        connect(json, &JsonApiJob::jsonReceived, this, [json, &reportedError] { reportedError = json->errorString(); });
        const auto outcome = runJsonJob(json);
        QCOMPARE(outcome.order, QStringList{QStringLiteral("json")});
        // A time-out is reported as 0, the same code as a dropped connection. Only the error text
        // tells a caller which of the two happened.
        QCOMPARE(outcome.statusCode, 0);
        QVERIFY(outcome.json.isNull());
        QCOMPARE(reportedError,
            QStringLiteral("The server took too long to respond. Check your connection and try syncing again. If it still doesn’t work, reach out to your server administrator."));

        // The JSON job has used up the first fault, so the second job needs one of its own.
        _server->addFault(Fault::on("GET", QStringLiteral("*/apps/probe/*")).withDelay(5000).once());
        auto *simple = new SimpleApiJob(account(), probePath);
        simple->setTimeout(300);
        QSignalSpy result(simple, &SimpleApiJob::resultReceived);
        QVERIFY(JobFixture::runUntilGone(simple));
        QCOMPARE(result.size(), 1);
        QCOMPARE(result.first().first().toInt(), 0);
    }

    // Success and failure come through the same signal. SimpleApiJob passes on the HTTP status and
    // leaves it to the listener to tell 200 from 403 or 507.
    void simpleApiReportsTheHttpStatus_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::newRow("success") << 200;
        QTest::newRow("forbidden") << 403;
        QTest::newRow("insufficient storage") << 507;
    }

    void simpleApiReportsTheHttpStatus()
    {
        QFETCH(int, httpStatus);
        _server->addFault(Fault::on("POST", QStringLiteral("*/apps/probe/*")).withStatus(httpStatus, "{}", "application/json").once());
        auto *job = new SimpleApiJob(account(), probePath);
        job->setVerb(SimpleApiJob::Verb::Post);
        QSignalSpy result(job, &SimpleApiJob::resultReceived);
        QVERIFY(JobFixture::runUntilGone(job));
        // Exactly one signal, also for a failed request: a listener can rely on being called once.
        QCOMPARE(result.size(), 1);
        QCOMPARE(result.first().first().toInt(), httpStatus);
    }

    void deleteApiGoesToTheWebDavUrl()
    {
        // The file has to exist, or the emulator would answer 404 as in
        // deleteApiFailureReportsOnlyTheStatus().
        _server->user(QStringLiteral("alice"))->files().writeFile(QStringLiteral("notes/old.txt"), "x");
        auto *job = new DeleteApiJob(account(), QStringLiteral("notes/old.txt"));
        QSignalSpy result(job, &DeleteApiJob::result);
        QSignalSpy finished(job, &SimpleFileJob::finishedSignal);
        QVERIFY(JobFixture::runUntilGone(job));

        const auto sent = onlyRequestTo(QStringLiteral("/notes/old.txt"));
        QCOMPARE(sent.method, QByteArray("DELETE"));
        // The job gets a path relative to the user's files and puts the WebDAV root with the user
        // name in front of it.
        QCOMPARE(sent.url.path(), QStringLiteral("/remote.php/dav/files/alice/notes/old.txt"));
        QCOMPARE(sent.header("OCS-APIREQUEST"), QByteArray("true"));
        QCOMPARE(result.size(), 1);
        QCOMPARE(result.first().first().toInt(), 204);
        // On success the finishedSignal of the base class is emitted in addition to result(). A
        // failed deletion differs in this point.
        QCOMPARE(finished.size(), 1);
        QVERIFY(!_server->user(QStringLiteral("alice"))->files().find(QStringLiteral("notes/old.txt")));
    }

    // The file was never created, so the server answers 404. The status arrives through result(),
    // but finishedSignal stays silent; code that waits for finishedSignal alone would not notice
    // the failure.
    void deleteApiFailureReportsOnlyTheStatus()
    {
        auto *job = new DeleteApiJob(account(), QStringLiteral("missing.txt"));
        QSignalSpy result(job, &DeleteApiJob::result);
        QSignalSpy finished(job, &SimpleFileJob::finishedSignal);
        QVERIFY(JobFixture::runUntilGone(job));
        QCOMPARE(result.size(), 1);
        QCOMPARE(result.first().first().toInt(), 404);
        QCOMPARE(finished.size(), 0);
    }

    void simpleFileJobPassesTheReply_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QNetworkReply::NetworkError>("error");

        QTest::newRow("a HEAD of an existing file") << QByteArray("HEAD") << QStringLiteral("doc.txt") << 200 << QNetworkReply::NoError;
        // Needs a folder that does not exist yet, as MKCOL succeeds only then. Files and folders
        // outlast init(), so no other test may create this one.
        QTest::newRow("a MKCOL of a new folder") << QByteArray("MKCOL") << QStringLiteral("NewFolder") << 201 << QNetworkReply::NoError;
        QTest::newRow("a GET of a missing file") << QByteArray("GET") << QStringLiteral("nothing.txt") << 404 << QNetworkReply::ContentNotFoundError;
    }

    void simpleFileJobPassesTheReply()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QString, path);
        QFETCH(int, httpStatus);
        QFETCH(QNetworkReply::NetworkError, error);

        _server->user(QStringLiteral("alice"))->files().writeFile(QStringLiteral("doc.txt"), "hello");
        auto *job = new SimpleFileJob(account(), path);
        // Both start values differ from everything the table expects. If the signal never came,
        // the comparisons below would fail.
        int seenStatus = -1;
        QNetworkReply::NetworkError seenError = QNetworkReply::UnknownNetworkError;
        // Status and error are copied out inside the slot, because the reply should not be used
        // once the job that owns the request is done.
        connect(job, &SimpleFileJob::finishedSignal, this, [&](QNetworkReply *reply) {
            seenStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            seenError = reply->error();
        });
        // The verb is an argument of startRequest(), so the test starts the job itself and waits
        // for its destruction. The spy is set up first so that the end cannot be missed.
        QSignalSpy gone(job, &QObject::destroyed);
        QVERIFY(job->startRequest(verb));
        QVERIFY(gone.wait(20000));

        QCOMPARE(seenStatus, httpStatus);
        QCOMPARE(seenError, error);
        const auto sent = onlyRequestTo(QLatin1Char('/') + path);
        QCOMPARE(sent.method, verb);
        QCOMPARE(sent.url.path(), QStringLiteral("/remote.php/dav/files/alice/") + path);
    }

    void simpleNetworkJobSendsAnyVerbToAnyUrl()
    {
        auto acc = account();
        QUrl url = _url;
        url.setPath(QStringLiteral("/status.php"));
        // sendRequest() returns a job that is already on its way, hence waitUntilGone() and not
        // runUntilGone(). Connecting afterwards is early enough, since the reply can only arrive
        // once the event loop runs.
        auto *job = acc->sendRequest("GET", url);
        QByteArray body;
        connect(job, &SimpleNetworkJob::finishedSignal, this, [&body](QNetworkReply *reply) { body = reply->readAll(); });
        QVERIFY(JobFixture::waitUntilGone(job));
        QVERIFY(QJsonDocument::fromJson(body).object().contains(QLatin1String("installed")));
    }

    void simpleNetworkJobReportsADroppedConnection()
    {
        // Planned without once(), because the network layer may repeat a request whose connection
        // closed without an answer, and the repetition must fail too.
        _server->addFault(Fault::on("PROPFIND", QStringLiteral("*")).dropped());
        auto acc = account();
        auto *job = acc->sendRequest("PROPFIND", acc->davUrl());
        QNetworkReply::NetworkError seen = QNetworkReply::NoError;
        int seenStatus = -1;
        connect(job, &SimpleNetworkJob::finishedSignal, this, [&](QNetworkReply *reply) {
            seen = reply->error();
            seenStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        });
        QVERIFY(JobFixture::waitUntilGone(job));
        QVERIFY(seen != QNetworkReply::NoError);
        // Without an HTTP answer the status attribute is an invalid QVariant, which toInt() turns
        // into 0. The start value -1 would show that the signal never came.
        QCOMPARE(seenStatus, 0);
    }
};

// Creates a QCoreApplication, which provides the event loop the network needs without requiring a
// display.
QTEST_GUILESS_MAIN(TestOcsJobs)
#include "tst_ocsjobs.moc"
