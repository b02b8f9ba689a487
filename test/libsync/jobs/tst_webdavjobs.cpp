/*
 * Runs the WebDAV network jobs against an emulated server in this process and checks both ends:
 * the request the server recorded and the result the job handed back. One server, one user's file
 * tree and one account are built once and shared, so files and folders that a test creates stay
 * for the tests after it. A test plants a fault where it needs a special answer, creates a job on
 * the heap, connects to its signals and runs it until it is gone. It then compares what the spies
 * and lambdas caught with the tree and the recorded requests. Nothing may touch the job after the
 * run, so whatever a check needs has to be captured beforehand.
 */
#include "account/deletejob.h"
#include "jobs/entityexistsjob.h"
#include "jobs/fetchprivatelinkurl.h"
#include "jobs/mkcoljob.h"
#include "core/parseetag.h"
#include "jobs/propfindjob.h"
#include "jobs/proppatchjob.h"
#include "jobs/requestentryjob.h"
#include "jobs/requestetagjob.h"

#include "accountfixture.h"
#include "logcapture.h"
#include "common/protocolconstants.h"
#include "jobfixture.h"

#include <QtCore/QScopeGuard>
#include <QtTest/QtTest>

using namespace FHX;
using namespace AccountFixture;
using FHX::Emulator::Fault;
using FHX::Emulator::ServerEmulator;

namespace {

// A property is named as namespace, colon, local name. The namespace may hold colons itself, so
// the last one divides: "urn:x:note" is sent as note in the namespace urn:x. A name without a
// colon, such as "getetag", carries no namespace of its own.
const QByteArray fh = QByteArray(fhNamespace) + ':';
const QByteArray sv = QByteArray(svNamespace) + ':';
// Sent along with the planted multistatus bodies, so that they arrive labelled as XML like a real
// answer.
const QByteArray xmlType = "application/xml; charset=utf-8";

// etagFailures compares this word for word with the message the job reports, typographic
// apostrophe included, so a change of wording in the job has to be repeated here.
const QString timeoutText = QStringLiteral(
    "The server took too long to respond. Check your connection and try syncing again. If it still doesn’t work, reach out to your server administrator.");

// Starts the job and waits until it deleted itself.
bool run(AbstractNetworkJob *job)
{
    // After a successful return the job pointer dangles. The result is worth checking, because a
    // job that never ended would otherwise show up merely as signals that did not come.
    return JobFixture::runUntilGone(job);
}

// Collects what the two signals of a RequestEtagJob delivered, so that it can be examined after
// the job has deleted itself. The defaults describe a job that reported nothing.
struct EtagOutcome
{
    // A list and not a single value, so that a signal sent twice is noticed as well as one not
    // sent at all.
    QList<QByteArray> retrieved;
    QDateTime time;
    // Counts the final reports; a finished job has to give exactly one, whether it succeeded or
    // failed.
    int results = 0;
    bool ok = false;
    QByteArray etag;
    // Filled on failure alone, as etag is on success; ok tells which of the two to read.
    HttpError error;
};

// Expects a job that has not been started yet, since the connections must exist before it can
// answer. The lambdas write into a local variable by reference, which relies on run() waiting
// until the job, and the connections with it, is gone.
EtagOutcome runEtagJob(RequestEtagJob *job)
{
    EtagOutcome outcome;
    QObject::connect(job, &RequestEtagJob::etagRetrieved, job, [&outcome](const QByteArray &etag, const QDateTime &time) {
        outcome.retrieved.append(etag);
        outcome.time = time;
    });
    QObject::connect(job, &RequestEtagJob::finishedWithResult, job, [&outcome](const HttpResult<QByteArray> &result) {
        ++outcome.results;
        outcome.ok = static_cast<bool>(result);
        // The result holds either a value or an error, so it is tested before one of them is taken
        // out.
        if (result) {
            outcome.etag = *result;
        } else {
            outcome.error = result.error();
        }
    });
    // The return value is dropped here: if the job never reports, the outcome keeps its defaults
    // and the callers' checks on retrieved and results fail.
    run(job);
    return outcome;
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and a slot whose name ends in
// _data supplies the rows for the slot of the same name. As the file tree is never reset, a new
// test should use file names of its own or leave the shared ones as they were.
class TestWebDavJobs : public QObject
{
    Q_OBJECT

private:
    ServerEmulator *_server = nullptr;
    QUrl _url;
    AccountPtr _account;

    // Looks into the live tree of the server, so a test sees at once what a job changed there. It
    // needs the server that initTestCase() sets up.
    Emulator::FileTree &files() const { return _server->user(QStringLiteral("alice"))->files(); }

private Q_SLOTS:
    // Called once before all tests. If the server does not start, QVERIFY leaves the function
    // before the pointer is used, and Qt Test then skips the tests.
    void initTestCase()
    {
        _server = startAliceServer(this, &_url);
        QVERIFY(_server);
        // The content is five bytes long, which propfindAsksForTheProperties() expects as the size
        // "5". Many tests read this file, so none should delete or rewrite it.
        files().writeFile(QStringLiteral("Docs/a.txt"), "hello");
        _account = makeAccount(*_server, _url, QStringLiteral("alice"), QStringLiteral("secret"));
    }

    // Called before each test function and again before each data row. Clearing the record makes
    // the checks for exactly one request possible, and clearing the faults keeps one that was
    // planted without once(), or was never hit, away from the next row.
    void init()
    {
        _server->state().clearRequests();
        _server->state().faults().clear();
    }

    void parseEtag_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("etag");

        QTest::newRow("a quoted tag loses its quotes") << QByteArray("\"abc\"") << QByteArray("abc");
        QTest::newRow("a bare tag stays") << QByteArray("abc") << QByteArray("abc");
        // Three things come off: the weak marker W/, the quotes and the suffix, which leaves abc.
        QTest::newRow("a weak tag compressed in quotes is bare") << QByteArray("W/\"abc-gzip\"") << QByteArray("abc");
        // The suffix is removed in the middle too, not just at the end: a-gzipb-gzip becomes ab.
        QTest::newRow("every -gzip goes") << QByteArray("a-gzipb-gzip") << QByteArray("ab");
        // A single character would count as both the opening and the closing quote; stripping
        // needs a pair, so the text has to come back unchanged.
        QTest::newRow("a lone quote stays") << QByteArray("\"") << QByteArray("\"");
        QTest::newRow("empty stays empty") << QByteArray("") << QByteArray();
    }

    void parseEtag()
    {
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, etag);
        QCOMPARE(FHX::parseEtag(header.constData()), etag);
        // A reply without the header may hand over a null pointer, which must give an empty tag.
        // The check does not depend on the row and is simply repeated with each.
        QVERIFY(FHX::parseEtag(nullptr).isEmpty());
    }

    void propfindAsksForTheProperties()
    {
        auto *job = new PropfindJob(_account, QStringLiteral("Docs/a.txt"));
        // One name without a namespace, which is asked for in DAV:, and two with a namespace,
        // which the body below declares on the element itself.
        job->setProperties({"getetag", fh + "size", sv + "no-such-property"});
        // The spy keeps copies of the signal's arguments, so they can still be read once the job
        // is gone.
        QSignalSpy result(job, &PropfindJob::result);
        QVERIFY(run(job));

        QCOMPARE(result.size(), 1);
        const QVariantMap map = result.first().first().toMap();
        // The keys of the map are local names without the namespace. The value is the raw text, so
        // the quotes around the tag are still there, while the tree stores the tag bare;
        // RequestEtagJob, in contrast, removes them.
        QCOMPARE(map.value(QStringLiteral("getetag")).toString(), QStringLiteral("\"%1\"").arg(QString::fromLatin1(files().find(QStringLiteral("Docs/a.txt"))->etag)));
        QCOMPARE(map.value(QStringLiteral("size")).toString(), QStringLiteral("5"));
        // A property the server does not have arrives empty.
        QVERIFY(map.contains(QStringLiteral("no-such-property")));
        // An absent key would give an empty string here as well, which is why contains() is
        // checked first.
        QCOMPARE(map.value(QStringLiteral("no-such-property")).toString(), QString());

        const auto sent = requestsTo(*_server, QStringLiteral("/Docs/a.txt"));
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().method, QByteArray("PROPFIND"));
        QCOMPARE(sent.first().header("Depth"), QByteArray("0"));
        // Compared byte for byte, so the order of the properties, which is the order given to
        // setProperties(), and the white space are fixed too.
        QCOMPARE(sent.first().body,
            QByteArray("<?xml version=\"1.0\" ?>\n"
                       "<d:propfind xmlns:d=\"DAV:\">\n"
                       "  <d:prop>\n"
                       "    <d:getetag />\n"
                       "    <size xmlns=\"http://fernhold.org/ns\" />\n"
                       "    <no-such-property xmlns=\"http://stratovel.org/ns\" />\n"
                       "  </d:prop>\n"
                       "</d:propfind>\n"));
    }

    void propfindReadsTheAnswer_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QVariantMap>("expected");

        // Both propstat blocks write the key getetag: the first stores the quoted e, the second,
        // with its 404, an empty text. The last one wins, so the key stays in the map with an
        // empty value and is not removed.
        QTest::newRow("a later failed propstat overrides with an empty text")
            << QByteArray("<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/x</d:href>"
                          "<d:propstat><d:prop><d:getetag>\"e\"</d:getetag></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
                          "<d:propstat><d:prop><d:getetag/></d:prop><d:status>HTTP/1.1 404 Not Found</d:status></d:propstat>"
                          "</d:response></d:multistatus>")
            << QVariantMap{{QStringLiteral("getetag"), QString()}};
        // The value is a QStringList and not joined text. The answer also leaves out href and
        // status, and the property is read all the same.
        QTest::newRow("tags come as a list in document order")
            << QByteArray("<d:multistatus xmlns:d=\"DAV:\" xmlns:o=\"urn:o\"><d:response><d:propstat><d:prop>"
                          "<o:tags><o:tag>red</o:tag><o:tag>blue</o:tag></o:tags></d:prop></d:propstat></d:response></d:multistatus>")
            << QVariantMap{{QStringLiteral("tags"), QStringList{QStringLiteral("red"), QStringLiteral("blue")}}};
        // The first element has no tag attribute, so its text work is stored under "tag" beside
        // its attributes. The second brings a tag attribute, and named takes precedence over the
        // text ignored.
        QTest::newRow("system tags come with their attributes")
            << QByteArray("<d:multistatus xmlns:d=\"DAV:\" xmlns:o=\"urn:o\"><d:response><d:propstat><d:prop><o:system-tags>"
                          "<o:system-tag can-assign=\"true\" id=\"7\">work</o:system-tag><o:system-tag tag=\"named\">ignored</o:system-tag>"
                          "</o:system-tags></d:prop></d:propstat></d:response></d:multistatus>")
            << QVariantMap{{QStringLiteral("system-tags"),
                   QVariantList{QVariantMap{{QStringLiteral("tag"), QStringLiteral("work")}, {QStringLiteral("can-assign"), QStringLiteral("true")},
                                    {QStringLiteral("id"), QStringLiteral("7")}},
                       QVariantMap{{QStringLiteral("tag"), QStringLiteral("named")}}}}};
        // An element that merely contains another empty one, like resourcetype, gives an empty
        // string. In checksums the text between the children counts too: SHA1:1, then the comma
        // and space, then MD5:2.
        QTest::newRow("texts of nested elements are joined")
            << QByteArray("<d:multistatus xmlns:d=\"DAV:\"><d:response><d:propstat><d:prop><d:resourcetype><d:collection/></d:resourcetype>"
                          "<d:checksums><d:checksum>SHA1:1</d:checksum>, <d:checksum>MD5:2</d:checksum></d:checksums>"
                          "</d:prop></d:propstat></d:response></d:multistatus>")
            << QVariantMap{{QStringLiteral("resourcetype"), QString()}, {QStringLiteral("checksums"), QStringLiteral("SHA1:1, MD5:2")}};
    }

    void propfindReadsTheAnswer()
    {
        QFETCH(QByteArray, body);
        QFETCH(QVariantMap, expected);

        // The planted answer replaces the server's own for a single request, so the rows decide
        // exactly what the job has to parse.
        _server->addFault(Fault::on("PROPFIND", QStringLiteral("*/Docs")).withStatus(207, body, xmlType).once());
        auto *job = new PropfindJob(_account, QStringLiteral("Docs"));
        // What is asked for does not limit what is reported: several rows answer with other
        // properties, and those are expected in the map.
        job->setProperties({"getetag"});
        QSignalSpy result(job, &PropfindJob::result);
        QVERIFY(run(job));
        QCOMPARE(result.size(), 1);
        // The maps must be equal as a whole, so an additional key or a value of another type fails
        // the row.
        QCOMPARE(result.first().first().toMap(), expected);
    }

    // A status of 0 together with dropped false plants no fault, and the server answers by itself.
    // The column reported is the status the error signal has to show, and logged is a text that
    // has to appear in the log.
    void propfindFailures_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("dropped");
        QTest::addColumn<int>("reported");
        QTest::addColumn<QString>("logged");

        QTest::newRow("a missing file") << "Nowhere.txt" << 0 << QByteArray() << false << 404 << "*not* successful, http result code is 404";
        QTest::newRow("a refusal") << "Docs" << 403 << QByteArray() << false << 403 << "*not* successful, http result code is 403";
        QTest::newRow("a full server") << "Docs" << 507 << QByteArray() << false << 507 << "*not* successful, http result code is 507";
        QTest::newRow("a lock") << "Docs" << 423 << QByteArray() << false << 423 << "*not* successful, http result code is 423";
        // The status 207 is a success, but the document ends inside the response element. The job
        // must then report an error and no partial result, and the reply still shows 207.
        QTest::newRow("a broken document") << "Docs" << 207 << QByteArray("<d:multistatus xmlns:d=\"DAV:\"><d:response>") << false << 207
                                           << "XML parser error: ";
        // No HTTP answer arrives, so the reply has no status attribute and its conversion to int
        // gives 0.
        QTest::newRow("a dropped connection") << "Docs" << 0 << QByteArray() << true << 0 << "*not* successful, http result code is 0";
    }

    void propfindFailures()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, dropped);
        QFETCH(int, reported);
        QFETCH(QString, logged);

        if (dropped) {
            // Planted without once(), so the connection is dropped again should the request be
            // repeated; init() removes the fault before the next row.
            _server->addFault(Fault::on("PROPFIND", QStringLiteral("*/") + path).dropped());
        } else if (status) {
            _server->addFault(Fault::on("PROPFIND", QStringLiteral("*/") + path).withStatus(status, body, xmlType).once());
        }
        Fixtures::LogCapture log;
        auto *job = new PropfindJob(_account, path);
        job->setProperties({"getetag"});
        QSignalSpy result(job, &PropfindJob::result);
        int failures = 0;
        // Starts at -1 because 0 is a real outcome here, that of the dropped connection.
        int failedStatus = -1;
        // The signal is overloaded, and the cast picks the form that carries the reply. Just the
        // number is taken from it, so nothing depends on how long the reply lives.
        connect(job, qOverload<QNetworkReply *>(&PropfindJob::finishedWithError), this, [&](QNetworkReply *reply) {
            ++failures;
            failedStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        });
        QVERIFY(run(job));
        // A failure sends the error signal once and the result signal not at all, so a receiver
        // never gets both.
        QCOMPARE(result.size(), 0);
        QCOMPARE(failures, 1);
        QCOMPARE(failedStatus, reported);
        QVERIFY2(!log.matching(logged).isEmpty(), qPrintable(log.messages().join(QLatin1Char('\n'))));
    }

    void propfindRedirectNamesTheTarget()
    {
        Fixtures::LogCapture log;
        _server->addFault(Fault::on("PROPFIND", QStringLiteral("*/Docs")).redirected(QStringLiteral("https://elsewhere.invalid/dav"), 302).once());
        auto *job = new PropfindJob(_account, QStringLiteral("Docs"));
        job->setProperties({"getetag"});
        // Has to be set before the job runs. The 302 then is the final answer and counts as a
        // failure, and the target, a name under .invalid that cannot be resolved, is logged but
        // never contacted.
        job->setFollowRedirects(false);
        QSignalSpy failed(job, qOverload<QNetworkReply *>(&PropfindJob::finishedWithError));
        QVERIFY(run(job));
        QCOMPARE(failed.size(), 1);
        QVERIFY(!log.matching(QStringLiteral("*not* successful, http result code is 302 \"https://elsewhere.invalid/dav\"")).isEmpty());
    }

    void proppatchEscapesValues()
    {
        // A file of its own, so that the properties stored by this test do not stick to the shared
        // a.txt.
        files().writeFile(QStringLiteral("Docs/p.txt"), "x");
        auto *job = new ProppatchJob(_account, QStringLiteral("Docs/p.txt"));
        // The body lists the properties sorted by their full names and not in the order given
        // here: the http namespace comes first, then plain, then urn:x:note. The first value tries
        // to close its element and open another, so it shows whether the markup is escaped.
        job->setProperties({{"urn:x:note", "a</note><evil>&"}, {fh + "favorite", "1"}, {"plain", "v"}});
        QSignalSpy success(job, &ProppatchJob::success);
        QVERIFY(run(job));
        QCOMPARE(success.size(), 1);

        const auto sent = requestsTo(*_server, QStringLiteral("/Docs/p.txt"));
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().method, QByteArray("PROPPATCH"));
        QCOMPARE(sent.first().body,
            QByteArray("<?xml version=\"1.0\" ?>\n"
                       "<d:propertyupdate xmlns:d=\"DAV:\">\n"
                       "  <d:set><d:prop>\n"
                       "    <favorite xmlns=\"http://fernhold.org/ns\" >1</favorite>\n"
                       "    <plain>v</plain>\n"
                       "    <note xmlns=\"urn:x\" >a&lt;/note&gt;&lt;evil&gt;&amp;</note>\n"
                       "  </d:prop></d:set>\n"
                       "</d:propertyupdate>\n"));
        // The value arrived as text and added nothing to the update.
        const auto &dead = files().find(QStringLiteral("Docs/p.txt"))->deadProperties;
        QCOMPARE(dead.size(), size_t(3));
        QCOMPARE(dead.at({QStringLiteral("urn:x"), QStringLiteral("note")}), QStringLiteral("a</note><evil>&"));
        // The property was sent without an xmlns, so the server files it under an empty namespace.
        QCOMPARE(dead.at({QString(), QStringLiteral("plain")}), QStringLiteral("v"));
    }

    void proppatchFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("empty");
        QTest::addColumn<QStringList>("logged");

        QTest::newRow("a lock fails") << 423 << false << QStringList(QStringLiteral("*not* successful, http result code is 423"));
        QTest::newRow("a full server fails") << 507 << false << QStringList(QStringLiteral("*not* successful, http result code is 507"));
        // The status 0 selects a file that does not exist, so the 404 is the server's own answer.
        // It proves that the job warns about the empty list but sends the request nevertheless.
        QTest::newRow("no properties is still asked and fails as the server says")
            << 0 << true << QStringList({QStringLiteral("Proppatch with no properties!"), QStringLiteral("*not* successful, http result code is 404")});
    }

    void proppatchFailures()
    {
        QFETCH(int, status);
        QFETCH(bool, empty);
        QFETCH(QStringList, logged);

        Fixtures::LogCapture log;
        QString path = QStringLiteral("Docs/a.txt");
        if (status) {
            _server->addFault(Fault::on("PROPPATCH", QStringLiteral("*/Docs/a.txt")).withStatus(status).once());
        } else {
            path = QStringLiteral("Docs/missing.txt");
        }
        auto *job = new ProppatchJob(_account, path);
        // For the row without properties the setter is not called at all, which leaves the job
        // with its initial list.
        if (!empty) {
            job->setProperties({{fh + "favorite", "1"}});
        }
        QSignalSpy success(job, &ProppatchJob::success);
        QSignalSpy failed(job, &ProppatchJob::finishedWithError);
        QVERIFY(run(job));
        QCOMPARE(success.size(), 0);
        QCOMPARE(failed.size(), 1);
        // The row without properties expects two texts, the warning and the failed request, and
        // both must be found.
        for (const QString &text : logged) {
            QVERIFY2(!log.matching(text).isEmpty(), qPrintable(text));
        }
    }

    void etagOfAFile()
    {
        // The server's clock stands still, far from this machine's: the time
        // handed on is the one the reply's Date header names, to the second,
        // whenever the request is made and however long it takes.
        const qint64 serverTime = 1700000000;
        _server->state().setClock(serverTime);
        // A failing check returns from the function early, and init() does not reset the clock.
        // The guard does it on every way out, so the fixed time does not reach later tests.
        const auto realClock = qScopeGuard([this] { _server->state().setClock(0); });
        auto *job = new RequestEtagJob(_account, QStringLiteral("Docs/a.txt"));
        const EtagOutcome outcome = runEtagJob(job);
        const QByteArray etag = files().find(QStringLiteral("Docs/a.txt"))->etag;
        // Comparing with a list of one element checks the value and that the signal came just
        // once. The tag is bare, as the tree stores it.
        QCOMPARE(outcome.retrieved, QList<QByteArray>{etag});
        QVERIFY(outcome.time.isValid());
        QCOMPARE(outcome.time.toSecsSinceEpoch(), serverTime);
        QCOMPARE(outcome.results, 1);
        QVERIFY(outcome.ok);
        QCOMPARE(outcome.etag, etag);

        const auto sent = requestsTo(*_server, QStringLiteral("/Docs/a.txt"));
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().header("Depth"), QByteArray("0"));
        // This job writes its own body: the element is <d:getetag/> without the space that
        // PropfindJob puts before the slash.
        QCOMPARE(sent.first().body,
            QByteArray("<?xml version=\"1.0\" ?>\n"
                       "<d:propfind xmlns:d=\"DAV:\">\n"
                       "  <d:prop>\n"
                       "    <d:getetag/>\n"
                       "  </d:prop>\n"
                       "</d:propfind>\n"));
    }

    void etagAnswers_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("etag");

        // The return types are spelled out because, with Qt's string builder enabled, + yields an
        // expression that refers to its operands. The declared type turns it into a real
        // QByteArray before the temporaries are gone.
        const auto answer = [](const QByteArray &responses) -> QByteArray { return "<d:multistatus xmlns:d=\"DAV:\">" + responses + "</d:multistatus>"; };
        const auto etagResponse = [](const QByteArray &etag) -> QByteArray {
            return "<d:response><d:propstat><d:prop><d:getetag>" + etag + "</d:getetag></d:prop></d:propstat></d:response>";
        };
        // Each tag is cleaned before it is appended: the quoted a becomes a, then b follows.
        // Cleaning the joined text would not give ab, since that text starts with a quote but does
        // not end with one.
        QTest::newRow("two responses give both tags joined") << answer(etagResponse("&quot;a&quot;") + etagResponse("b")) << QByteArray("ab");
        QTest::newRow("a weak compressed tag is bare") << answer(etagResponse("W/&quot;abc-gzip&quot;")) << QByteArray("abc");
        // An answer without a tag is still a success, and the signal is sent once with an empty
        // tag.
        QTest::newRow("no getetag gives an empty tag") << answer("<d:response/>") << QByteArray();
        // The closing tag </d:multistatus> has 16 characters, so cutting 10 leaves </d:mu and
        // keeps the whole response before it. This job reports success with the x it has read,
        // whereas PropfindJob treats a broken document as an error.
        QTest::newRow("a broken answer keeps what was read") << answer(etagResponse("x")).chopped(10) << QByteArray("x");
        QTest::newRow("an undeclared d prefix still reads")
            << QByteArray("<d:multistatus><d:response><d:propstat><d:prop><d:getetag>u</d:getetag></d:prop></d:propstat></d:response></d:multistatus>")
            << QByteArray("u");
    }

    void etagAnswers()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, etag);

        _server->addFault(Fault::on("PROPFIND", QStringLiteral("*/Docs")).withStatus(207, body, xmlType).once());
        const EtagOutcome outcome = runEtagJob(new RequestEtagJob(_account, QStringLiteral("Docs")));
        QCOMPARE(outcome.retrieved, QList<QByteArray>{etag});
        QVERIFY(outcome.ok);
        QCOMPARE(outcome.etag, etag);
    }

    // An empty message in a row means that the wording is left open and just has to be there; code
    // 0 means that no HTTP status was received.
    void etagFailures_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("dropped");
        QTest::addColumn<int>("delay");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");

        QTest::newRow("a missing folder is gone") << "Gone" << 0 << false << 0 << 404
                                                 << QStringLiteral("We couldn’t find what you were looking for. It might have been moved or deleted. If you need help, contact your server administrator.");
        QTest::newRow("a refusal") << "Docs" << 403 << false << 0 << 403
                                   << QStringLiteral("You don’t have access to this resource. If you think this is a mistake, please contact your server administrator.");
        // The text for a broken connection comes without a fixed wording, so etagFailures() checks
        // merely that there is one.
        QTest::newRow("a dropped connection has no status") << "Docs" << 0 << true << 0 << 0 << QString();
        QTest::newRow("a time-out has no status") << "Docs" << 0 << false << 3000 << 0 << timeoutText;
    }

    void etagFailures()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(bool, dropped);
        QFETCH(int, delay);
        QFETCH(int, code);
        QFETCH(QString, message);

        const QString glob = QStringLiteral("*/") + path;
        // A row uses at most one of the three faults. The missing folder uses none and relies on
        // the server's own 404.
        if (dropped) {
            _server->addFault(Fault::on("PROPFIND", glob).dropped());
        } else if (delay) {
            _server->addFault(Fault::on("PROPFIND", glob).withDelay(delay).once());
        } else if (status) {
            _server->addFault(Fault::on("PROPFIND", glob).withStatus(status).once());
        }
        auto *job = new RequestEtagJob(_account, path);
        if (delay) {
            // 200 against the planted delay of 3000, so the job gives up long before the answer
            // could come. The other rows keep the job's usual time limit, which leaves them
            // independent of a slow machine.
            job->setTimeout(200);
        }
        const EtagOutcome outcome = runEtagJob(job);
        // A failure must not send etagRetrieved; the error arrives solely through
        // finishedWithResult.
        QVERIFY(outcome.retrieved.isEmpty());
        QCOMPARE(outcome.results, 1);
        QVERIFY(!outcome.ok);
        QCOMPARE(outcome.error.code, code);
        if (!message.isEmpty()) {
            QCOMPARE(outcome.error.message, message);
        } else {
            QVERIFY(!outcome.error.message.isEmpty());
        }
    }

    // What a resource is: its type, ETag and file id, asked of it alone
    // (depth 0), also of a folder with entries; a missing one answers 404.
    void entryOfAResource_data()
    {
        // A code of 0 marks a row that must succeed; for any other code isDirectory is not looked
        // at.
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("isDirectory");
        QTest::addColumn<int>("code");

        QTest::newRow("a file") << QStringLiteral("Docs/a.txt") << false << 0;
        QTest::newRow("a folder with a file in it") << QStringLiteral("Docs") << true << 0;
        QTest::newRow("nothing there") << QStringLiteral("Docs/gone.txt") << false << 404;
    }

    void entryOfAResource()
    {
        QFETCH(QString, path);
        QFETCH(bool, isDirectory);
        QFETCH(int, code);

        auto *job = new RequestEntryJob(_account, path);
        int results = 0;
        // Begins as an error, so a job that never reports cannot be taken for a successful one.
        HttpResult<RemoteInfo> outcome = HttpError{};
        QObject::connect(job, &RequestEntryJob::finishedWithResult, job, [&](const HttpResult<RemoteInfo> &result) {
            ++results;
            outcome = result;
        });
        run(job);
        QCOMPARE(results, 1);
        const auto sent = requestsTo(*_server, QLatin1Char('/') + path);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().header("Depth"), QByteArray("0"));
        if (code) {
            QVERIFY(!outcome);
            QCOMPARE(outcome.error().code, code);
            // Without a resource there is neither an entry in the result nor a node in the tree to
            // compare, so the row ends here.
            return;
        }
        QVERIFY(outcome);
        const auto *node = files().find(path);
        QCOMPARE(outcome->isDirectory, isDirectory);
        QCOMPARE(outcome->etag, node->etag);
        // The file id is reported in the server's long form, which longFileId() builds from the
        // tree's number, and not as the number itself.
        QCOMPARE(outcome->fileId, _server->state().longFileId(node->fileId).toUtf8());
    }

    // The resource's own entry is the one with its href, wherever the
    // answer puts it, as discovery finds a folder's own entry.
    void entryOfAResourceIsFoundByItsHref()
    {
        // The encoded path of the user's WebDAV root, which ends with a slash, so the names below
        // can be appended directly.
        const QByteArray root = ServerEmulator::davUrl(_url, QStringLiteral("alice")).path(QUrl::FullyEncoded).toLatin1();
        // The file inside the folder comes first, with tag child and id 1; the folder follows with
        // tag own and id 2. A job that took the first response would report a file. The folder's
        // href also ends with a slash that the requested path Docs lacks, and the two must still
        // match.
        const QByteArray body = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\" xmlns:fh=\"" + QByteArray(fhNamespace) + "\">"
            "<d:response><d:href>" + root + "Docs/a.txt</d:href><d:propstat><d:prop><d:resourcetype/><d:getetag>\"child\"</d:getetag>"
            "<fh:id>1</fh:id></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
            "<d:response><d:href>" + root + "Docs/</d:href><d:propstat><d:prop><d:resourcetype><d:collection/></d:resourcetype>"
            "<d:getetag>\"own\"</d:getetag><fh:id>2</fh:id></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
            "</d:multistatus>";
        _server->addFault(Fault::on("PROPFIND", QStringLiteral("*/Docs")).withStatus(207, body, xmlType).once());
        auto *job = new RequestEntryJob(_account, QStringLiteral("Docs"));
        HttpResult<RemoteInfo> outcome = HttpError{};
        QObject::connect(job, &RequestEntryJob::finishedWithResult, job, [&](const HttpResult<RemoteInfo> &result) { outcome = result; });
        run(job);
        QVERIFY(outcome);
        QVERIFY(outcome->isDirectory);
        QCOMPARE(outcome->etag, QByteArray("own"));
        QCOMPARE(outcome->fileId, QByteArray("2"));
    }

    void mkcolCreatesAFolder()
    {
        // The headers handed to the job have to reach the server beside its own, which the checks
        // on X-Extra and A-First show.
        auto *job = new MkColJob(_account, QStringLiteral("Docs/New"), {{"X-Extra", "1"}, {"A-First", "2"}});
        QSignalSpy done(job, &MkColJob::finishedWithoutError);
        QVERIFY(run(job));
        QCOMPARE(done.size(), 1);
        // Looks into the server's tree, so the folder was really created and not just
        // acknowledged.
        QVERIFY(files().find(QStringLiteral("Docs/New")));
        QVERIFY(files().find(QStringLiteral("Docs/New"))->isDirectory);

        const auto sent = requestsTo(*_server, QStringLiteral("/Docs/New"));
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().method, QByteArray("MKCOL"));
        // The request has no body but still states its length as 0.
        QCOMPARE(sent.first().header("Content-Length"), QByteArray("0"));
        QCOMPARE(sent.first().header("X-Extra"), QByteArray("1"));
        QCOMPARE(sent.first().header("A-First"), QByteArray("2"));
        QVERIFY(sent.first().body.isEmpty());
    }

    void mkcolOnAUrl()
    {
        QUrl url = ServerEmulator::davUrl(_url, QStringLiteral("alice"));
        // The WebDAV path already ends with a slash, so ByUrl lands directly in the user's root.
        // This constructor takes the complete URL instead of a path relative to that root.
        url.setPath(url.path() + QStringLiteral("ByUrl"));
        auto *job = new MkColJob(_account, url, {});
        QSignalSpy done(job, &MkColJob::finishedWithoutError);
        QVERIFY(run(job));
        QCOMPARE(done.size(), 1);
        QVERIFY(files().find(QStringLiteral("ByUrl")));
    }

    void mkcolFailures_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("reported");

        // The first two rows plant no fault: the server itself answers 405 for a folder that
        // exists and 409 when the parent is missing. In the other rows the parent Docs exists, so
        // the failure comes from the planted status alone.
        QTest::newRow("an existing folder") << "Docs" << 0 << 405;
        QTest::newRow("a missing parent") << "No/Such" << 0 << 409;
        QTest::newRow("a refusal") << "Docs/R" << 403 << 403;
        QTest::newRow("a full server") << "Docs/F" << 507 << 507;
        QTest::newRow("a lock") << "Docs/L" << 423 << 423;
    }

    void mkcolFailures()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(int, reported);

        if (status) {
            _server->addFault(Fault::on("MKCOL", QStringLiteral("*/") + path).withStatus(status).once());
        }
        auto *job = new MkColJob(_account, path);
        QSignalSpy done(job, &MkColJob::finishedWithoutError);
        int failedStatus = -1;
        // The starting value -1 stays if the error signal is never sent, and then the comparison
        // with the reported status fails.
        connect(job, &MkColJob::finishedWithError, this,
            [&failedStatus](QNetworkReply *reply) { failedStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); });
        QVERIFY(run(job));
        QCOMPARE(done.size(), 0);
        QCOMPARE(failedStatus, reported);
    }

    void deleteSendsOnlyTheHeadersAskedFor()
    {
        files().writeFile(QStringLiteral("Docs/d.txt"), "x");
        auto *job = new DeleteJob(_account, QStringLiteral("Docs/d.txt"), {});
        int status = -1;
        // The job has one signal for success and failure alike, so the receiver must read the
        // outcome from the reply.
        connect(job, &SimpleFileJob::finishedSignal, this,
            [&status](QNetworkReply *reply) { status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); });
        QVERIFY(run(job));
        QCOMPARE(status, 204);
        QVERIFY(!files().find(QStringLiteral("Docs/d.txt")));
        // Without token and flag the file goes to the trash bin.
        QCOMPARE(files().trash().size(), size_t(1));

        const auto sent = requestsTo(*_server, QStringLiteral("/Docs/d.txt"));
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().method, QByteArray("DELETE"));
        QVERIFY(sent.first().header("e2e-token").isEmpty());
        QVERIFY(sent.first().header("X-SV-Skip-Trashbin").isEmpty());
    }

    void deleteHandsFailuresToTheReceiver_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("dropped");

        QTest::newRow("a lock") << 423 << false;
        QTest::newRow("a refusal") << 403 << false;
        QTest::newRow("a dropped connection") << 0 << true;
    }

    void deleteHandsFailuresToTheReceiver()
    {
        QFETCH(int, status);
        QFETCH(bool, dropped);

        // Written anew for each row, so the file certainly exists and the failure can come from
        // the fault alone.
        files().writeFile(QStringLiteral("Docs/del.txt"), "x");
        const QString glob = QStringLiteral("*/Docs/del.txt");
        _server->addFault(dropped ? Fault::on("DELETE", glob).dropped() : Fault::on("DELETE", glob).withStatus(status).once());
        auto *job = new DeleteJob(_account, QStringLiteral("Docs/del.txt"), {});
        int seen = -1;
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        connect(job, &SimpleFileJob::finishedSignal, this, [&](QNetworkReply *reply) {
            seen = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            error = reply->error();
        });
        QVERIFY(run(job));
        // The status column serves as the planted status and as the expected one; for the dropped
        // connection both are 0.
        QCOMPARE(seen, status);
        // Needed beside the status, since 0 alone would not tell the receiver that the request
        // failed.
        QVERIFY(error != QNetworkReply::NoError);
    }

    void entityExists_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");

        QTest::newRow("a file exists") << "remote.php/dav/files/alice/Docs/a.txt" << 200;
        QTest::newRow("a folder exists") << "remote.php/dav/files/alice/Docs" << 200;
        QTest::newRow("a missing file does not") << "remote.php/dav/files/alice/Docs/none.txt" << 404;
    }

    void entityExists()
    {
        QFETCH(QString, path);
        QFETCH(int, status);

        auto *job = new EntityExistsJob(_account, path);
        int seen = -1;
        // The signal is sent for a missing file too, so a receiver must not take it as proof of
        // existence: the status of the reply, 200 or 404, is the answer.
        connect(job, &EntityExistsJob::exists, this,
            [&seen](QNetworkReply *reply) { seen = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); });
        QVERIFY(run(job));
        QCOMPARE(seen, status);
        // The path is taken below the account's URL, not below the WebDAV root.
        const auto sent = _server->state().requests();
        // Taken from the complete record and not filtered by path, so this also shows that the job
        // causes no second request.
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().method, QByteArray("HEAD"));
        QCOMPARE(sent.first().url.path(), QLatin1Char('/') + path);
    }

    void privateLink_data()
    {
        QTest::addColumn<QByteArray>("numericFileId");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QString>("link");

        // Qt Test calls this after initTestCase(), so the URL and the file's id are already known
        // here.
        const QString base = _url.toString();
        const auto id = QString::number(files().find(QStringLiteral("Docs/a.txt"))->fileId);
        // The caller passes 99 in this row as well, but the link must end in the id from the tree,
        // so it has to come from the server's answer.
        QTest::newRow("the server's private link") << QByteArray("99") << false << base + QStringLiteral("/index.php/f/") + id;
        QTest::newRow("a failure falls back to the known id") << QByteArray("99") << true << base + QStringLiteral("/index.php/f/99");
        // Even with nothing to offer, the callback is called, with an empty string, so a waiting
        // caller is not left hanging.
        QTest::newRow("a failure without id gives nothing") << QByteArray() << true << QString();
    }

    void privateLink()
    {
        QFETCH(QByteArray, numericFileId);
        QFETCH(bool, fails);
        QFETCH(QString, link);

        if (fails) {
            _server->addFault(Fault::on("PROPFIND", QStringLiteral("*/Docs/a.txt")).withStatus(404).once());
        }
        QObject target;
        QStringList links;
        fetchPrivateLinkUrl(_account, QStringLiteral("Docs/a.txt"), numericFileId, &target, [&links](const QString &url) { links.append(url); });
        // The function returns before the answer is there and hands out no job to wait for, so the
        // test keeps the event loop running, for up to ten seconds, until the callback has been
        // called.
        QTRY_COMPARE_WITH_TIMEOUT(links.size(), 1, 10000);
        QCOMPARE(links.first(), link);

        const auto sent = requestsTo(*_server, QStringLiteral("/Docs/a.txt"));
        QCOMPARE(sent.size(), 1);
        // Both properties are asked for in one request, the file id right before the link.
        QVERIFY(sent.first().body.contains("<fileid xmlns=\"http://fernhold.org/ns\" />\n    <privatelink xmlns=\"http://fernhold.org/ns\" />"));
    }

    void privateLinkIsNotDeliveredToAGoneTarget()
    {
        _server->addFault(Fault::on("PROPFIND", QStringLiteral("*/Docs/a.txt")).withDelay(300).once());
        auto *target = new QObject;
        int calls = 0;
        fetchPrivateLinkUrl(_account, QStringLiteral("Docs/a.txt"), "1", target, [&calls](const QString &) { ++calls; });
        // The answer is held back for 300 ms, so the target is gone while the request is still
        // under way. The callback is tied to the target's life and must be dropped with it.
        delete target;
        // Keeps the event loop running well past the 300 ms, so a late call would still be
        // counted.
        QTest::qWait(800);
        QCOMPARE(calls, 0);
    }
};

// Creates a QCoreApplication without any GUI, so the tests need no display. The .moc file has to
// be included because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestWebDavJobs)
#include "tst_webdavjobs.moc"
