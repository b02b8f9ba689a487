// The OCS job base and the navigation-apps job against the server emulator
// over loopback HTTPS: what is sent, how answers are judged, and the ETag
// round trip of the navigation apps.

#include "accounts/ocsjob.h"
#include "accounts/ocsnavigationappsjob.h"

#include "accountfixture.h"
#include "navigationappshandler.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

using namespace FHX;
using namespace FHX::Emulator;

namespace {

// The base job on a path of the test's choice.
class PathJob : public OcsJob
{
public:
    // Sets the path at construction; verb and parameters are left to the test, which sets them
    // before the job runs.
    PathJob(const AccountPtr &account, const QString &path)
        : OcsJob(account)
    {
        setPath(path);
    }
    using OcsJob::start;
};

// What one job reported, in order.
struct Reports
{
    // Holds "etag", "finished" and "error" as they arrive. Comparing the whole list catches a
    // missing, a repeated and a misplaced signal at once.
    QStringList order;
    QJsonDocument document;
    // Starts at -1, because 0 is a real result: a document without "ocs" is reported with status
    // 0.
    int status = -1;
    QString message;
    QByteArray etag;

    // Has to be called before the job starts, or early signals are lost. The job is the context
    // object, so the connections end with it, but the lambdas write through this, so the Reports
    // object must outlive the job.
    void watch(OcsJob *job)
    {
        QObject::connect(job, &OcsJob::jobFinished, job, [this](const QJsonDocument &reply, int statusCode) {
            order << QStringLiteral("finished");
            document = reply;
            status = statusCode;
        });
        QObject::connect(job, &OcsJob::ocsError, job, [this](int statusCode, const QString &text) {
            order << QStringLiteral("error");
            status = statusCode;
            message = text;
        });
        QObject::connect(job, &OcsJob::etagResponseHeaderReceived, job, [this](const QByteArray &value, int) {
            order << QStringLiteral("etag");
            etag = value;
        });
    }
};

} // namespace

// Each test sets up a job, lets it run until it has deleted itself, and then compares the
// collected Reports and the emulator's request log. Server and account are shared by all tests, so
// init clears the log to keep the counts per row.
class TestOcsJob : public QObject
{
    Q_OBJECT

private:
    ServerEmulator *_server = nullptr;
    QUrl _url;
    AccountPtr _account;

private Q_SLOTS:
    void initTestCase()
    {
        _server = AccountFixture::startAliceServer(this, &_url);
        QVERIFY(_server);
        _account = AccountFixture::makeAccount(*_server, _url, QStringLiteral("alice"), QStringLiteral("secret"));
    }

    void init() { _server->state().clearRequests(); }

    void answersAreJudgedByTheirOcsStatus_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("order");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");

        QTest::newRow("status 100 is a success") << 200 << QByteArray(R"({"ocs":{"meta":{"statuscode":100,"message":"OK"},"data":[]}})")
                                                 << QStringList{QStringLiteral("finished")} << 100 << QString();
        // The HTTP status is 200 here as well. The status code in "meta" decides, and its message
        // is handed on with the error.
        QTest::newRow("status 997 is an error with the server's message")
            << 200 << QByteArray(R"({"ocs":{"meta":{"statuscode":997,"message":"Not logged in"},"data":[]}})") << QStringList{QStringLiteral("error")}
            << 997 << QStringLiteral("Not logged in");
        QTest::newRow("a document without ocs is an error with status 0")
            << 200 << QByteArray(R"({"other":1})") << QStringList{QStringLiteral("error")} << 0 << QString();
        // The body does not parse as JSON although it is labelled so. With no OCS status to read,
        // the HTTP status 500 is reported instead, and the message stays empty.
        QTest::newRow("an HTML error page is judged by its HTTP status")
            << 500 << QByteArray("<html>oops</html>") << QStringList{QStringLiteral("error")} << 500 << QString();
    }

    void answersAreJudgedByTheirOcsStatus()
    {
        QFETCH(int, httpStatus);
        QFETCH(QByteArray, body);
        QFETCH(QStringList, order);
        QFETCH(int, status);
        QFETCH(QString, message);

        // The fault answers a single request. init clears the request log but no faults, so a
        // lasting one would also answer the following rows.
        _server->addFault(Fault::on("GET", QStringLiteral("*/ocs/v2.php/test/answer")).withStatus(httpStatus, body, "application/json").once());
        auto *job = new PathJob(_account, QStringLiteral("ocs/v2.php/test/answer"));
        job->setVerb("GET");
        Reports reports;
        reports.watch(job);
        // The job no longer exists after this line, so everything below reads only the copies kept
        // in reports.
        QVERIFY(JobFixture::runUntilGone(job));
        QCOMPARE(reports.order, order);
        QCOMPARE(reports.status, status);
        QCOMPARE(reports.message, message);
    }

    void parametersTravelByVerb_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QByteArray>("body");

        // For the value "a+b c" the plus becomes %2B and the space %20. An unencoded plus would be
        // read as a space in form-encoded data.
        QTest::newRow("a GET sends them encoded in the query, then the format")
            << QByteArray("GET") << QStringLiteral("note=a%2Bb%20c&format=json") << QByteArray();
        QTest::newRow("a PUT sends them form-encoded in the body")
            << QByteArray("PUT") << QStringLiteral("format=json") << QByteArray("note=a%2Bb%20c");
        QTest::newRow("a DELETE sends none of them") << QByteArray("DELETE") << QStringLiteral("format=json") << QByteArray();
    }

    void parametersTravelByVerb()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QString, query);
        QFETCH(QByteArray, body);

        auto *job = new PathJob(_account, QStringLiteral("ocs/v2.php/test/params"));
        job->setVerb(verb);
        // The name "note" is added twice on purpose: the later value replaces the earlier, so
        // "first" must not show up in query or body.
        job->addParam(QStringLiteral("note"), QStringLiteral("first"));
        job->addParam(QStringLiteral("note"), QStringLiteral("a+b c"));
        QVERIFY(JobFixture::runUntilGone(job));

        const auto requests = AccountFixture::requestsTo(*_server, QStringLiteral("/ocs/v2.php/test/params"));
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().method, verb);
        // Compared fully encoded, because QUrl's default form decodes some escapes, such as %20,
        // and would hide how the value was sent.
        QCOMPARE(requests.first().url.query(QUrl::FullyEncoded), query);
        QCOMPARE(requests.first().body, body);
        QCOMPARE(requests.first().header("Ocs-APIREQUEST"), QByteArray("true"));
        // The form content type is expected for all three verbs, even for GET and DELETE, which
        // have no body.
        QCOMPARE(requests.first().header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    }

    void navigationAppsComeWithAnEtagAndAnUnchangedListWithout()
    {
        auto *apps = _server->dispatcher().handler<NavigationAppsHandler>();
        QVERIFY(apps);

        auto *first = new OcsNavigationAppsJob(_account);
        // An empty value gives the server no ETag to match, so it answers with the full list.
        first->addRawHeader("If-None-Match", QByteArray());
        Reports changed;
        changed.watch(first);
        QSignalSpy appsFinished(first, &OcsNavigationAppsJob::appsJobFinished);
        // The job deletes itself when done, so its destruction marks the end. From then on first
        // must not be used; the spies and changed keep the results.
        QSignalSpy gone(first, &QObject::destroyed);
        first->getNavigationApps();
        QVERIFY(gone.wait(20000));
        // The ETag is reported before the list, so a receiver already has it when the list
        // arrives.
        QCOMPARE(changed.order, (QStringList{QStringLiteral("etag"), QStringLiteral("finished")}));
        QCOMPARE(changed.status, 200);
        QCOMPARE(changed.etag, apps->etag());
        QCOMPARE(appsFinished.count(), 1);
        const QJsonArray list = changed.document.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toArray();
        QCOMPARE(list.size(), 1);
        // The href is a full URL, as the request asks for with absolute=true. The trailing slash
        // of _url is stripped so that no double slash stands before index.php.
        QCOMPARE(list.first().toObject().value(QStringLiteral("href")).toString(), _url.toString(QUrl::StripTrailingSlash) + QStringLiteral("/index.php/apps/files/"));
        const auto sent = AccountFixture::requestsTo(*_server, QStringLiteral("/ocs/v2.php/core/navigation/apps"));
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().url.query(), QStringLiteral("absolute=true&format=json"));

        auto *second = new OcsNavigationAppsJob(_account);
        // Sends back the ETag of the first answer. The list has not changed since, so the server
        // answers 304.
        second->addRawHeader("If-None-Match", changed.etag);
        Reports unchanged;
        unchanged.watch(second);
        QSignalSpy secondGone(second, &QObject::destroyed);
        second->getNavigationApps();
        QVERIFY(secondGone.wait(20000));
        // An unchanged list still counts as finished, not as an error.
        QCOMPARE(unchanged.order, (QStringList{QStringLiteral("etag"), QStringLiteral("finished")}));
        QCOMPARE(unchanged.status, 304);
        // A 304 carries no body, so the document is null. A receiver has to look at the status and
        // keep the list it has, not take this for an empty one.
        QVERIFY(unchanged.document.isNull());
    }
};

QTEST_MAIN(TestOcsJob)
#include "tst_ocsjob.moc"
