/*
 * Sends single PUT requests to an emulated server and checks what their creator gets back: status,
 * ETag, error, and the exception named in an error body. A test builds a job with newJob() on a
 * device from openDevice() and passes it to run(), which copies the results while the reply still
 * exists. main() goes through the whole set twice, once for each way of sending the body. One
 * server and one local file serve a whole pass; recorded requests and faults are cleared between
 * tests, but files on the server stay, so the tests use different names.
 */
#include "account/directputreply.h"
#include "propagator/fernholdpropagator_p.h"
#include "transfers/putfilejob.h"
#include "transfers/uploaddevice.h"

#include "accountfixture.h"
#include "jobfixture.h"
#include "tempfiles.h"

#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

using namespace FHX;
using namespace AccountFixture;
using FHX::Emulator::Fault;
using FHX::Emulator::ServerEmulator;

namespace {

using Fixtures::pattern;

// What the creator of a PUT sees when finishedSignal arrives.
struct PutOutcome
{
    // Counted rather than flagged, so that a second signal for the same job is noticed. It stays 0
    // when the job never finishes.
    int finishedSignals = 0;
    int httpStatus = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray etag;
    // The exception's name first, its message second; either may be empty.
    QPair<QByteArray, QByteArray> exception;
    QByteArray bodyAfterException;
    // Also false when the job has no device, so true means that there was one and that it had been
    // closed by the time of the signal.
    bool deviceClosed = false;
    bool sentDirectly = false;
    QString errorText;
};

// Uses up the job: it is gone when this returns, so a test has to ask it for anything else
// beforehand, as is done with chunk(). If the job does not finish, a warning is printed and the
// defaults come back, which fail the tests' checks.
PutOutcome run(PUTFileJob *job)
{
    PutOutcome outcome;
    // The values are copied inside the slot because job and reply do not outlive the run. The
    // outcome is captured by reference, which works as the job is awaited before this function
    // returns.
    QObject::connect(job, &PUTFileJob::finishedSignal, job, [job, &outcome] {
        ++outcome.finishedSignals;
        QNetworkReply *reply = job->reply();
        outcome.httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        outcome.error = reply->error();
        outcome.etag = getEtagFromReply(reply);
        // Must come before readAll(), which uses up the body. In this order bodyAfterException
        // shows whether looking for the exception left the body readable.
        outcome.exception = getExceptionFromReply(reply);
        outcome.bodyAfterException = reply->readAll();
        outcome.deviceClosed = job->device() && !job->device()->isOpen();
        // The cast gives null for a reply of another class, so this tells which of the two ways
        // the body took.
        outcome.sentDirectly = qobject_cast<DirectPutReply *>(reply);
        outcome.errorText = job->errorString();
    });
    if (!JobFixture::runUntilGone(job)) {
        qWarning() << "the PUT job did not finish";
    }
    return outcome;
}

// Wraps the given elements in a WebDAV error document. They are inserted as they are, so entities
// such as &amp; have to be written out by the caller.
QByteArray davErrorBody(const QByteArray &inside)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<d:error xmlns:d=\"DAV:\" xmlns:s=\"http://sabredav.org/ns\">"
        + inside + "</d:error>";
}

} // namespace

class TestPutFileJob : public QObject
{
    Q_OBJECT

public:
    // Each case runs twice: once through Qt's HTTP stack, once with the body
    // on a socket of its own, as the chunks of a large upload go.
    explicit TestPutFileJob(bool direct)
        : _direct(direct)
    {
    }

private:
    // Fixed for the life of the object; main() creates one object for each value.
    const bool _direct;
    ServerEmulator *_server = nullptr;
    QUrl _url;
    AccountPtr _account;
    QTemporaryDir _dir;
    QString _localFile;
    QByteArray _content;

    Emulator::FileTree &files() const { return _server->user(QStringLiteral("alice"))->files(); }

    // The target may be a path below the account's WebDAV URL or a complete QUrl; the template
    // passes either on to the matching constructor of the job.
    template<typename Target>
    PUTFileJob *newJob(AccountPtr account, const Target &target, QIODevice *device, const PUTFileJob::Headers &headers, int chunk)
    {
        auto *job = new PUTFileJob(std::move(account), target, device, headers, chunk);
        job->setDirectSend(_direct);
        return job;
    }

    // Covers size bytes from start: (1000, 5000) gives bytes 1000 to 5999 of the local file. If
    // opening fails, the device is returned all the same and the warning explains the failed
    // upload that follows.
    UploadDevice *openDevice(qint64 start, qint64 size)
    {
        auto *device = new UploadDevice(_localFile, start, size, nullptr);
        if (!device->open(QIODevice::ReadOnly)) {
            qWarning() << "the upload device did not open" << device->errorString();
        }
        return device;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        _server = ServerFixture::startAliceServer(this, &_url);
        QVERIFY(_server);
        _account = makeAccount(*_server, _url, QStringLiteral("alice"), QStringLiteral("secret"));
        // The uploads go into this folder, and a PUT does not create missing parent folders in
        // WebDAV.
        QVERIFY(files().mkdir(QStringLiteral("Docs")));

        // 300000 bytes, more than the largest partial range used below, which ends at 70000.
        _content = pattern(300000);
        _localFile = Fixtures::writeFile(_dir, QStringLiteral("local.bin"), _content);
        QVERIFY(!_localFile.isEmpty());
    }

    void init()
    {
        _server->state().clearRequests();
        // Needed because a fault added without once() would otherwise stay active for the tests
        // that follow.
        _server->state().faults().clear();
    }

    void pathIsBelowTheDavUrl()
    {
        PUTFileJob::Headers headers;
        headers["X-FH-Mtime"] = "1700000000";
        headers["Content-Type"] = "application/octet-stream";
        // The chunk number 7 is just carried by the job for its creator; the body here is the
        // whole file.
        auto *job = newJob(_account, QStringLiteral("Docs/a.bin"), openDevice(0, _content.size()), headers, 7);
        QCOMPARE(job->chunk(), 7);
        const PutOutcome outcome = run(job);

        QCOMPARE(outcome.finishedSignals, 1);
        QCOMPARE(outcome.error, QNetworkReply::NoError);
        QCOMPARE(outcome.httpStatus, 201);
        QVERIFY(!outcome.etag.isEmpty());
        QVERIFY(outcome.deviceClosed);
        QCOMPARE(outcome.sentDirectly, _direct);

        const auto *node = files().find(QStringLiteral("Docs/a.bin"));
        QVERIFY(node);
        QCOMPARE(files().content(node), _content);
        // The ETag from the reply has to equal the one the server stored, not merely be present.
        QCOMPARE(outcome.etag, node->etag);

        const auto requests = requestsTo(*_server, QStringLiteral("/Docs/a.bin"));
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().url.path(), ServerEmulator::davUrl(_url, QStringLiteral("alice")).path() + QStringLiteral("Docs/a.bin"));
        QCOMPARE(requests.first().header("X-FH-Mtime"), QByteArray("1700000000"));
        QVERIFY(!requests.first().header("X-Request-ID").isEmpty());
    }

    void absoluteUrlIsUsedAsGiven()
    {
        const QUrl target = ServerEmulator::davUrl(_url, QStringLiteral("alice")).resolved(QUrl(QStringLiteral("Docs/range.bin")));
        auto *job = newJob(_account, target, openDevice(1000, 5000), {}, 0);
        const PutOutcome outcome = run(job);

        QCOMPARE(outcome.httpStatus, 201);
        const auto *node = files().find(QStringLiteral("Docs/range.bin"));
        QVERIFY(node);
        // Only the device's range goes up.
        QCOMPARE(files().content(node), _content.mid(1000, 5000));
        QCOMPARE(requestsTo(*_server, QStringLiteral("/Docs/range.bin")).first().url, target);
    }

    void redirectSendsTheWholeBodyAgain()
    {
        // A 307 asks for the same method and body at the new address. The target differs in its
        // query alone, so both requests count for the same path, and once() lets the second one
        // through.
        _server->addFault(Fault::on("PUT", QStringLiteral("*/Docs/moved.bin")).redirected(QStringLiteral("moved.bin?attempt=2"), 307).once());
        auto *job = newJob(_account, QStringLiteral("Docs/moved.bin"), openDevice(0, 70000), {}, 0);
        const PutOutcome outcome = run(job);

        QCOMPARE(outcome.httpStatus, 201);
        QCOMPARE(requestsTo(*_server, QStringLiteral("/Docs/moved.bin")).size(), 2);
        const auto *node = files().find(QStringLiteral("Docs/moved.bin"));
        QVERIFY(node);
        // The first attempt has already read from the device, so it must be wound back. If it were
        // not, the stored file would be shorter than 70000 bytes or empty.
        QCOMPARE(files().content(node), _content.first(70000));
    }

    // However the body is sent, a redirect to a local file writes nothing
    // there: the upload fails naming the file.
    void redirectToALocalFileWritesNothing()
    {
        const QString victim = Fixtures::writeFile(_dir, QStringLiteral("victim.txt"), "the victim's own content");
        QVERIFY(!victim.isEmpty());
        const QUrl target = QUrl::fromLocalFile(victim);
        _server->addFault(Fault::on("PUT", QStringLiteral("*/Docs/new.bin")).redirected(target.toString(), 307));
        auto *job = newJob(_account, QStringLiteral("Docs/new.bin"), openDevice(0, 70000), {}, 0);
        const PutOutcome outcome = run(job);

        // The file is read back from disk first, since leaving it untouched matters more than how
        // the failure is reported.
        QFile file(victim);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("the victim's own content"));
        QCOMPARE(outcome.finishedSignals, 1);
        // The status stays that of the redirect, because no further answer followed it. The
        // failure itself shows in the error and its text.
        QCOMPARE(outcome.httpStatus, 307);
        QCOMPARE(outcome.error, QNetworkReply::ProtocolFailure);
        QCOMPARE(outcome.errorText,
            QStringLiteral("The server redirected the request to \"%1\", which is not a web address. The request was not sent there.").arg(target.toString()));
        QVERIFY(outcome.etag.isEmpty());
        QVERIFY(!files().find(QStringLiteral("Docs/new.bin")));
    }

    void errorReplyIsLeftToTheCreator()
    {
        _server->addFault(Fault::on("PUT", QStringLiteral("*/Docs/refused.bin")).withStatus(507).once());
        auto *job = newJob(_account, QStringLiteral("Docs/refused.bin"), openDevice(0, 100), {}, 0);
        const PutOutcome outcome = run(job);

        // The signal arrives for a refused upload as well, and just once; the creator has to look
        // at the status and the error to tell it from a success.
        QCOMPARE(outcome.finishedSignals, 1);
        QCOMPARE(outcome.httpStatus, 507);
        QVERIFY(outcome.error != QNetworkReply::NoError);
        QVERIFY(!files().find(QStringLiteral("Docs/refused.bin")));
    }

    void exceptionFromReply_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("message");

        // The same body is used with several statuses, so a different result in those rows can
        // come from the status alone: 403 and 415 are read, 404 and 500 are not.
        const QByteArray both = davErrorBody("<s:exception>A</s:exception><s:message>B</s:message>");
        QTest::newRow("a 403 body with exception and message gives both") << 403 << both << QByteArray("A") << QByteArray("B");
        QTest::newRow("a 415 body is read as well") << 415 << both << QByteArray("A") << QByteArray("B");
        QTest::newRow("a 404 body is not read") << 404 << both << QByteArray() << QByteArray();
        QTest::newRow("a 500 body is not read") << 500 << both << QByteArray() << QByteArray();
        QTest::newRow("a 400 body without message gives the name alone")
            << 400 << davErrorBody("<s:exception>Sabre\\DAV\\Exception\\BadRequest</s:exception>")
            << QByteArray("Sabre\\DAV\\Exception\\BadRequest") << QByteArray();
        QTest::newRow("a body without exception gives nothing")
            << 400 << davErrorBody("<s:message>B</s:message>") << QByteArray() << QByteArray();
        // Without a closing tag there is no telling whether the name is complete, so it is
        // dropped. The next row shows the same for a message, where the complete name is kept.
        QTest::newRow("a name that runs to the end of the body gives nothing")
            << 400 << QByteArray("<s:exception>cut off") << QByteArray() << QByteArray();
        QTest::newRow("a message that runs to the end of the body is left empty")
            << 403 << QByteArray("<s:exception>A</s:exception><s:message>cut off") << QByteArray("A") << QByteArray();
        QTest::newRow("entities and blanks stay as the server sent them")
            << 403 << davErrorBody("<s:exception> A&amp;B </s:exception><s:message> x &lt; y </s:message>")
            << QByteArray(" A&amp;B ") << QByteArray(" x &lt; y ");
        // The message is looked for behind the exception, so one that comes earlier is passed over
        // and the second value stays empty.
        QTest::newRow("a message before the exception is not taken")
            << 403 << davErrorBody("<s:message>early</s:message><s:exception>A</s:exception>") << QByteArray("A") << QByteArray();
    }

    void exceptionFromReply()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, message);

        _server->addFault(Fault::on("PUT", QStringLiteral("*/Docs/exception.bin")).withStatus(status, body, "application/xml; charset=utf-8").once());
        auto *job = newJob(_account, QStringLiteral("Docs/exception.bin"), openDevice(0, 10), {}, 0);
        const PutOutcome outcome = run(job);

        QCOMPARE(outcome.httpStatus, status);
        QCOMPARE(outcome.exception.first, name);
        QCOMPARE(outcome.exception.second, message);
        // The body stays readable for the error handling that follows.
        QCOMPARE(outcome.bodyAfterException, body);
    }

    void exceptionOfNoReplyIsEmpty()
    {
        // A creator may ask without having a reply; the result is then a pair of empty values
        // rather than a crash.
        const auto exception = getExceptionFromReply(nullptr);
        QVERIFY(exception.first.isEmpty());
        QVERIFY(exception.second.isEmpty());
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    TestPutFileJob throughQt(false);
    TestPutFileJob direct(true);
    // The single | matters: with || the other pass would be skipped after a failure. Each call
    // returns 0 on success, so the exit code is 0 only if both passes succeed, while 0 and 2, for
    // example, give 2.
    return QTest::qExec(&throughQt, argc, argv) | QTest::qExec(&direct, argc, argv);
}
#include "tst_putfilejob.moc"
