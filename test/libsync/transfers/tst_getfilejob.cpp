/*
 * Drives GETFileJob against HTTP servers on the local machine and checks what its caller sees: the
 * bytes on the device, the status, the error text, the ETag and the requests sent. Most tests arm
 * a fault on the shared server, build a job with makeJob, run it until it deletes itself, and
 * compare the DownloadOutcome that watch copied during finishedSignal. Tests of quotas, choking or
 * time-outs start the job themselves and steer it while it runs. The server, account and sample
 * file live for a whole pass, so init clears faults, logged requests and connections before each
 * row. main makes two passes, one for each way a body arrives.
 */
#include "account/account.h"
#include "account/directgetreply.h"
#include "transfers/bandwidthmanager.h"
#include "propagator/fernholdpropagator_p.h"
#include "transfers/getfilejob.h"

#include "common/checksums.h"
#include "common/computechecksum.h"

#include "accountfixture.h"
#include "requesthandler.h"
#include "scriptedhttpserver.h"
#include "jobfixture.h"
#include "peakmemory.h"
#include "serverfixture.h"
#include "serverprocess.h"
#include "filesizelimit.h"
#include "tempfiles.h"

#include <QtCore/QBuffer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtTest/QtTest>

using namespace FHX;
using namespace AccountFixture;
using FHX::Emulator::Fault;
using FHX::Emulator::ServerEmulator;

// Lets a Fault travel in a QVariant, which a test data column and QFETCH need to hand it from the
// _data function to the test.
Q_DECLARE_METATYPE(FHX::Emulator::Fault)

namespace {

using Fixtures::pattern;

// Answers GET of one path itself, as a proxy or another server in front of the
// file server would: a fixed status, headers and body, whatever was asked.
class FixedAnswer : public Emulator::RequestHandler
{
public:
    // The last parameter decides whether the request must bring a login: true for a path inside
    // the user's files, false for a link that has to work without a password.
    FixedAnswer(Emulator::ServerState *state, const QString &path, const QByteArray &body,
        const Emulator::HeaderList &headers, bool authenticated)
        : RequestHandler(state)
        , _path(path)
        , _body(body)
        , _headers(headers)
        , _authenticated(authenticated)
    {
    }

    bool matches(const Emulator::ServerRequest &request) const override
    {
        // The path has to match exactly and the method has to be GET; any other request is not
        // claimed here.
        return request.method == "GET" && request.path() == _path;
    }
    bool requiresAuthentication(const Emulator::ServerRequest &) const override { return _authenticated; }
    // The request is not looked at, so a Range header has no effect: a resume gets status 200 and
    // the whole body. The tests of a server that ignores the range rest on this.
    void handle(Emulator::ServerRequest &, Emulator::ServerResponse &response) override
    {
        response.status = 200;
        response.setBody(_body, "application/octet-stream");
        for (const auto &header : _headers) {
            response.setHeader(header.first, header.second);
        }
    }

private:
    QString _path;
    QByteArray _body;
    Emulator::HeaderList _headers;
    bool _authenticated;
};

// What the caller of a download sees when finishedSignal arrives.
struct DownloadOutcome
{
    // Counted rather than kept as a flag, so that a signal sent twice shows as 2 and one that did
    // not come as 0.
    int finishedSignals = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int httpStatus = 0;
    SyncFileItem::Status status = SyncFileItem::NoStatus;
    QString errorString;
    QByteArray etag;
    qint64 lastModified = 0;
    // -1 means that no signal filled the outcome, since 0 is a real result here: a download from
    // the start reports 0.
    qint64 resumeStart = -1;
    qint64 contentLength = -1;
    QByteArray replyBody;
};

// Copies everything while finishedSignal is being delivered, because the job deletes itself
// afterwards and job and reply can't be asked any more. The outcome must live as long as the job
// can signal. With the job as context object the connection ends with it.
void watch(GETFileJob *job, DownloadOutcome *outcome)
{
    QObject::connect(job, &GETFileJob::finishedSignal, job, [job, outcome] {
        ++outcome->finishedSignals;
        QNetworkReply *reply = job->reply();
        outcome->error = reply->error();
        outcome->httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        outcome->status = job->errorStatus();
        // Either source alone makes a failure. A body that ends early without a Content-Length
        // leaves the reply at NoError while the job says NormalError; a 404 leaves the job at
        // NoStatus while the reply has the error. On success the text stays empty, so tests can
        // compare it with QString().
        const bool failed = reply->error() != QNetworkReply::NoError || job->errorStatus() != SyncFileItem::NoStatus;
        outcome->errorString = failed ? job->errorString() : QString();
        outcome->etag = job->etag();
        outcome->lastModified = job->lastModified();
        outcome->resumeStart = job->resumeStart();
        outcome->contentLength = job->contentLength();
        // Takes what the job left unread, such as an error page. A closed device can't be read and
        // would only log a warning.
        if (reply->isOpen()) {
            outcome->replyBody = reply->readAll();
        }
    });
}

// Runs the job until it deleted itself, and a little longer, so a second
// finishedSignal would be seen.
DownloadOutcome run(GETFileJob *job, int timeoutMs = 20000)
{
    DownloadOutcome outcome;
    watch(job, &outcome);
    // Takes a job that was not started yet. A job that doesn't end in time gives just a warning
    // here; the test fails through its own check that finishedSignals is 1.
    if (!JobFixture::runUntilGone(job, timeoutMs)) {
        qWarning() << "the download job did not finish";
    }
    QCoreApplication::processEvents();
    return outcome;
}

// These texts are compared word for word with the job's error string, so a new wording there has
// to be repeated here.
const QString wrongRangeText = QStringLiteral("Server returned wrong content-range");
const QString unexpectedLengthText = QStringLiteral("We received an unexpected download Content-Length.");
const QString changedText = QStringLiteral("The file changed on the server after it was listed; it is downloaded again in the next sync.");

// A disk far slower than the network: every write takes its time, on the
// thread the job runs on, as a loaded machine's would.
class SlowDevice : public QIODevice
{
public:
    // Counts the bytes instead of keeping them: a stored body of 96 MiB would itself show in the
    // peak memory that the test measures.
    qint64 written = 0;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64 size) override
    {
        // Blocks the whole thread, so its event loop can't take in more of the body during a
        // write.
        QThread::msleep(10);
        written += size;
        return size;
    }
};

} // namespace

// One instance is one pass over all tests, with a server, an account and a sample file of its own.
// Tests may add files to the server, but must put back whatever they change on the shared account,
// as directDownloadCarriesNoCredentials does.
class TestGetFileJob : public QObject
{
    Q_OBJECT

public:
    // `direct`: every job expects a large file, so that its body comes on a
    // socket of its own rather than through the network thread.
    explicit TestGetFileJob(bool direct)
        : _direct(direct)
    {
    }

private:
    // Fixed for the whole pass. Besides choosing how bodies arrive in expectingSize, it changes
    // the expectations of one row, in nothingPastTheNamedLengthIsWritten.
    const bool _direct;

    // Takes a path relative to the user's files. The caller doesn't own the job: it deletes itself
    // when it is done, so tests hold on to it with a spy on destroyed or a QPointer.
    GETFileJob *makeJob(AccountPtr account, const QString &path, QIODevice *device, const GETFileJob::Headers &headers,
        const QByteArray &expectedEtag, qint64 resumeStart) const
    {
        return expectingSize(new GETFileJob(account, path, device, headers, expectedEtag, resumeStart));
    }

    // Takes a complete URL instead of a path, as a direct download link is one; the request goes
    // where the URL points.
    GETFileJob *makeJob(AccountPtr account, const QUrl &url, QIODevice *device, const GETFileJob::Headers &headers,
        const QByteArray &expectedEtag, qint64 resumeStart) const
    {
        return expectingSize(new GETFileJob(account, url, device, headers, expectedEtag, resumeStart));
    }

    // Both makeJob overloads pass through here, so that one place decides which way the body comes
    // in.
    GETFileJob *expectingSize(GETFileJob *job) const
    {
        // 1 GiB is a hint about size and no check: with it set, the 100000 bytes of Docs/a.bin
        // still download without an error. The length a job insists on is set elsewhere, by
        // setExpectedContentLength or setListedFile.
        if (_direct) {
            // As the download of a large file sets it.
            job->setDecompressionThresholdBase(1024 * 1024 * 1024);
        }
        return job;
    }

    // Holds the partial files of this pass and removes them when the instance goes.
    QTemporaryDir _dir;
    ServerEmulator *_server = nullptr;
    QUrl _url;
    AccountPtr _account;
    // The 100000 bytes of Docs/a.bin, and also the body of both fixed answers, so that one value
    // serves as the expected content of them all.
    QByteArray _content;
    // Points into the server's file tree. Tests read the file's current ETag from it rather than
    // writing one down.
    Emulator::FileNode *_node = nullptr;

    // Needs the running server, so it can be used only after initTestCase has set it.
    Emulator::FileTree &files() const { return _server->user(QStringLiteral("alice"))->files(); }

    // A local file holding `prefix`, open for appending, as a resumed
    // download finds its temporary file.
    std::unique_ptr<QFile> partialFile(const QByteArray &prefix)
    {
        // Gives each call a name of its own (part-1, part-2 and so on), so no row finds the bytes
        // of an earlier one.
        static int counter = 0;
        auto file = std::make_unique<QFile>(_dir.filePath(QStringLiteral("part-%1").arg(++counter)));
        // A null pointer tells the test that the file could not be made; each caller checks it
        // with QVERIFY before use.
        if (!file->open(QIODevice::WriteOnly) || file->write(prefix) != prefix.size()) {
            return {};
        }
        // Closing writes the prefix to disk. The file is then opened with Append, because
        // WriteOnly alone would cut it to nothing, and the job's bytes have to follow the prefix.
        file->close();
        if (!file->open(QIODevice::WriteOnly | QIODevice::Append)) {
            return {};
        }
        return file;
    }

    // Closes the file first, so that bytes still in its buffer reach the disk, and then reads it
    // through a second handle. Call it only once the job is done writing. Calling it again is
    // fine, as closing a closed file does nothing.
    static QByteArray contentOf(QFile &file)
    {
        file.close();
        QFile reader(file.fileName());
        // A file that can't be read gives a text of its own, so it isn't mistaken for a download
        // that wrote nothing.
        return reader.open(QIODevice::ReadOnly) ? reader.readAll() : QByteArray("<unreadable>");
    }

private Q_SLOTS:
    // Runs once per pass, before the other tests. The order matters: the URL and the file's ETag
    // are needed for the handlers and the account.
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        _server = ServerFixture::startAliceServer(this, &_url);
        QVERIFY(_server);
        _content = pattern(100000);
        // The time given here comes back as Last-Modified and is compared in plainDownload.
        _node = files().writeFile(QStringLiteral("Docs/a.bin"), _content, 1700000000);
        QVERIFY(_node);

        const QString davPath = QStringLiteral("/remote.php/dav/files/alice/");
        // Prepended, so this handler is asked before those already there. It sends the ETag of
        // Docs/a.bin, in the quotes HTTP wants, so a resume that expects that version accepts the
        // answer.
        _server->dispatcher().prependHandler(std::make_unique<FixedAnswer>(&_server->state(),
            davPath + QStringLiteral("Proxy/whole.bin"), _content,
            Emulator::HeaderList{{"ETag", '"' + _node->etag + '"'}}, true));
        // Stands for storage outside the account: it asks for no password and names a foreign
        // ETag, which the job must not report as the file's.
        _server->dispatcher().prependHandler(std::make_unique<FixedAnswer>(&_server->state(),
            QStringLiteral("/direct/a.bin"), _content, Emulator::HeaderList{{"ETag", "\"elsewhere\""}}, false));

        _account = makeAccount(*_server, _url, QStringLiteral("alice"), QStringLiteral("secret"));
    }

    // Runs before every row. A fault armed without once() would otherwise go on hitting Docs/a.bin
    // in later tests, and old entries in the request log would break the checks that exactly one
    // request was made.
    void init()
    {
        _server->state().clearRequests();
        _server->state().faults().clear();
        // Tests that break connections leave the client's pool with sockets
        // the server closed; a request sent on one before the client noticed
        // fails without reaching the server, which is no outcome of the test
        // that sent it. Each test starts with fresh connections.
        _account->networkAccessManager()->clearConnectionCache();
    }

    // The base case: one request without a Range, the whole body on the device, and ETag, time and
    // length taken from the answer's headers.
    void plainDownload()
    {
        QBuffer output;
        QVERIFY(output.open(QIODevice::WriteOnly));
        const DownloadOutcome outcome = run(makeJob(_account, QStringLiteral("Docs/a.bin"), &output, {}, {}, 0));

        QCOMPARE(outcome.finishedSignals, 1);
        QCOMPARE(outcome.error, QNetworkReply::NoError);
        QCOMPARE(outcome.status, SyncFileItem::NoStatus);
        QCOMPARE(output.data(), _content);
        QCOMPARE(outcome.etag, _node->etag);
        QCOMPARE(outcome.lastModified, qint64(1700000000));
        QCOMPARE(outcome.contentLength, qint64(_content.size()));
        QCOMPARE(outcome.resumeStart, qint64(0));

        const auto requests = requestsTo(*_server, QStringLiteral("/Docs/a.bin"));
        QCOMPARE(requests.size(), 1);
        // Makes sure that headers were recorded at all; without this the empty Range below would
        // prove nothing.
        QVERIFY(!requests.first().headers.isEmpty());
        QVERIFY(requests.first().header("Range").isEmpty());
    }

    // Checks that headers given by the caller reach the server along with the job's own.
    void extraHeadersAreSent()
    {
        QBuffer output;
        QVERIFY(output.open(QIODevice::WriteOnly));
        const DownloadOutcome outcome = run(makeJob(_account, QStringLiteral("Docs/a.bin"), &output,
            {{"X-Test-Header", "present"}}, {}, 0));
        QCOMPARE(outcome.error, QNetworkReply::NoError);
        const auto requests = requestsTo(*_server, QStringLiteral("/Docs/a.bin"));
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().header("X-Test-Header"), QByteArray("present"));
    }

    // With 1000 bytes on disk the job asks for bytes=1000- and gets status 206 and the other 99000
    // bytes. Appended to the prefix they make the full 100000, so a wrong offset would show in the
    // content.
    void resumeAsksForTheRest()
    {
        auto file = partialFile(_content.first(1000));
        QVERIFY(file);
        const DownloadOutcome outcome = run(makeJob(_account, QStringLiteral("Docs/a.bin"), file.get(), {}, _node->etag, 1000));

        QCOMPARE(outcome.finishedSignals, 1);
        QCOMPARE(outcome.error, QNetworkReply::NoError);
        QCOMPARE(outcome.httpStatus, 206);
        QCOMPARE(outcome.resumeStart, qint64(1000));
        QCOMPARE(contentOf(*file), _content);

        const auto requests = requestsTo(*_server, QStringLiteral("/Docs/a.bin"));
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().header("Range"), QByteArray("bytes=1000-"));
        QCOMPARE(requests.first().header("Accept-Ranges"), QByteArray("bytes"));
    }

    void redirectedResumeKeepsItsRange()
    {
        // No file named moved.bin exists; the fault answers the first request with a 307 to a.bin.
        // The request that follows must repeat the Range, or the whole body would land behind the
        // 500 bytes already there.
        _server->addFault(Fault::on("GET", QStringLiteral("*/Docs/moved.bin")).redirected(QStringLiteral("a.bin"), 307).once());
        auto file = partialFile(_content.first(500));
        QVERIFY(file);
        const DownloadOutcome outcome = run(makeJob(_account, QStringLiteral("Docs/moved.bin"), file.get(), {}, _node->etag, 500));

        QCOMPARE(outcome.finishedSignals, 1);
        QCOMPARE(outcome.error, QNetworkReply::NoError);
        QCOMPARE(contentOf(*file), _content);
        const auto requests = requestsTo(*_server, QStringLiteral("/Docs/a.bin"));
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().header("Range"), QByteArray("bytes=500-"));
    }

    void serverIgnoringTheRangeStartsOver()
    {
        // The text is 33 bytes long, which is the resumeStart below. The fixed answer sends status
        // 200 and the whole file, so the job has to empty the device and report resumeStart 0;
        // otherwise these 33 bytes would stay in front of the content.
        auto file = partialFile("stale bytes of an earlier attempt");
        QVERIFY(file);
        const DownloadOutcome outcome = run(makeJob(_account, QStringLiteral("Proxy/whole.bin"), file.get(), {}, _node->etag, 33));

        QCOMPARE(outcome.finishedSignals, 1);
        QCOMPARE(outcome.error, QNetworkReply::NoError);
        QCOMPARE(outcome.httpStatus, 200);
        QCOMPARE(outcome.resumeStart, qint64(0));
        QCOMPARE(contentOf(*file), _content);
    }

    void streamingChecksum_data()
    {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("resumeStart");
        QTest::addColumn<bool>("expected");

        // Each type is checked on a whole download of Docs/a.bin, where the job sees every byte
        // and its running checksum can stand for the file.
        for (const char *type : {"SHA1", "MD5", "SHA256", "SHA3-256", "Adler32"}) {
            QTest::addRow("a whole body has the file's %s", type) << QByteArray(type) << QStringLiteral("Docs/a.bin") << 0 << true;
        }
        // The job gets just the last 99000 bytes and never reads the first 1000, so it must give
        // no checksum rather than one of a part.
        QTest::newRow("a resumed body has none, since it saw only the rest") << QByteArray("SHA1") << QStringLiteral("Docs/a.bin") << 1000 << false;
        // The request asks for the rest after 33 bytes, but the answer starts at zero. The
        // checksum must cover the new body alone, without the 33 bytes it replaces.
        QTest::newRow("a body sent whole to a resume has the file's")
            << QByteArray("SHA1") << QStringLiteral("Proxy/whole.bin") << 33 << true;
        QTest::newRow("an unknown type has none") << QByteArray("CRC99") << QStringLiteral("Docs/a.bin") << 0 << false;
    }

    void streamingChecksum()
    {
        QFETCH(QByteArray, type);
        QFETCH(QString, path);
        QFETCH(int, resumeStart);
        QFETCH(bool, expected);

        // A resumeStart of 0 makes an empty file, so the fresh and the resumed rows share this
        // code.
        auto file = partialFile(_content.first(resumeStart));
        QVERIFY(file);
        auto *job = makeJob(_account, path, file.get(), {}, _node->etag, resumeStart);
        job->setStreamingChecksumType(type);
        QByteArray streamed;
        // Read inside the signal, while the job still exists.
        connect(job, &GETFileJob::finishedSignal, job, [job, &streamed] { streamed = job->streamingChecksumHeader(); });
        QVERIFY(JobFixture::runUntilGone(job));
        // The content must be right in every row, also where no checksum is given. This call
        // closes the file as well, so the checksum below is computed from everything that was
        // written.
        QCOMPARE(contentOf(*file), _content);
        if (expected) {
            QCOMPARE(streamed, makeChecksumHeader(type, ComputeChecksum::computeNow(file->fileName(), type)));
        } else {
            QVERIFY(streamed.isEmpty());
        }
    }

    // Failures found in the reply's metadata: nothing reaches the device.
    void rejectedMetadata_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<qint64>("resumeStart");
        QTest::addColumn<QByteArray>("expectedEtag");
        QTest::addColumn<qint64>("expectedLength");
        QTest::addColumn<Emulator::HeaderList>("faultHeaders");
        QTest::addColumn<QString>("text");

        // Passed to setExpectedContentLength in rows that expect no particular length.
        const qint64 noLength = -1;
        // The partial file belongs to older-etag while the server has another version. Appending
        // would join two versions into one file, so the job stops.
        QTest::newRow("another ETag than the resumed download had")
            << QStringLiteral("Docs/a.bin") << qint64(1000) << QByteArray("older-etag") << noLength << Emulator::HeaderList()
            << QStringLiteral("We received a different E-Tag for resuming. Retrying next time.");
        // Both headers are emptied, since the job takes an ETag from either one.
        QTest::newRow("no ETag at all")
            << QStringLiteral("Docs/a.bin") << qint64(0) << QByteArray() << noLength
            << Emulator::HeaderList{{"ETag", ""}, {"FH-ETag", ""}}
            << QStringLiteral("No E-Tag received from server, check Proxy/Gateway");
        // The answer names 100000 bytes, one more than the caller expects.
        QTest::newRow("another length than expected")
            << QStringLiteral("Docs/a.bin") << qint64(0) << QByteArray() << qint64(99999) << Emulator::HeaderList()
            << QStringLiteral("We received an unexpected download Content-Length.");
        // The job asked for bytes from 1000 on. Appending an answer that starts at 500 would put
        // the second 500 bytes into the file twice.
        QTest::newRow("a range that starts elsewhere")
            << QStringLiteral("Docs/a.bin") << qint64(1000) << QByteArray() << noLength
            << Emulator::HeaderList{{"Content-Range", "bytes 500-99999/100000"}} << wrongRangeText;
        // Without a resume the body has to start at byte 0; an answer that says it starts at 10
        // would leave out the first ten bytes.
        QTest::newRow("a range on a download that asked for none")
            << QStringLiteral("Docs/a.bin") << qint64(0) << QByteArray() << noLength
            << Emulator::HeaderList{{"Content-Range", "bytes 10-99999/100000"}} << wrongRangeText;
    }

    void rejectedMetadata()
    {
        QFETCH(QString, path);
        QFETCH(qint64, resumeStart);
        QFETCH(QByteArray, expectedEtag);
        QFETCH(qint64, expectedLength);
        QFETCH(Emulator::HeaderList, faultHeaders);
        QFETCH(QString, text);

        // Rows without headers need no fault: there the mismatch comes from what the job was told
        // to expect.
        if (!faultHeaders.isEmpty()) {
            Fault fault = Fault::on("GET", QStringLiteral("*/") + path);
            for (const auto &header : faultHeaders) {
                fault.withHeader(header.first, header.second);
            }
            _server->addFault(fault);
        }

        const QByteArray prefix = _content.first(resumeStart);
        auto file = partialFile(prefix);
        QVERIFY(file);
        auto *job = makeJob(_account, path, file.get(), {}, expectedEtag, resumeStart);
        // Has to be set before the job runs, as the length is judged from the answer's headers.
        job->setExpectedContentLength(expectedLength);
        const DownloadOutcome outcome = run(job);

        QCOMPARE(outcome.finishedSignals, 1);
        // The job cancels the reply itself, so the network error says canceled, and the reason is
        // found in the job's own status and text.
        QCOMPARE(outcome.error, QNetworkReply::OperationCanceledError);
        QCOMPARE(outcome.status, SyncFileItem::NormalError);
        QCOMPARE(outcome.errorString, text);
        // The partial file is as it was, neither cut nor extended, so a later attempt can still
        // resume from it.
        QCOMPARE(contentOf(*file), prefix);
    }

    // The listing says how large the file is: an answer of that version that
    // brings another size is no file, whatever the connection says.
    void answerMeasuredAgainstTheListedSize_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<qint64>("listedSize");
        QTest::addColumn<QByteArray>("listedEtag");
        QTest::addColumn<qint64>("resumeStart");
        QTest::addColumn<int>("error");
        QTest::addColumn<SyncFileItem::Status>("status");
        QTest::addColumn<QString>("text");
        // Of the file's content; -1: some bytes, no more than the listed size.
        QTest::addColumn<qint64>("written");

        // Each row copies this and adds its own misbehaviour, so no row changes another's fault.
        const Fault onFile = Fault::on("GET", QStringLiteral("*/Docs/a.bin"));
        const qint64 size = 100000;
        const qint64 large = 40 * 1024 * 1024;
        // The two network results that occur here: canceled where the job stopped the transfer,
        // none where the connection ended in order and the job judged the size afterwards.
        const int canceled = QNetworkReply::OperationCanceledError;
        const int none = QNetworkReply::NoError;
        // An empty ETag in a row means that the listing has the server's current version; the test
        // puts the real one in.
        const QByteArray own;
        const QString tooMuch = QStringLiteral("The server sent more data than the file's size of %1 bytes.").arg(large);
        // The answer is consistent in itself, three bytes announced and three sent, so the
        // connection reports nothing wrong. Its length against the listed 100000 is what gives it
        // away, before any write.
        QTest::newRow("a length that names fewer bytes than listed fails before anything is written")
            << Fault(onFile).truncated(3).announcingLength(3) << size << own << qint64(0) << canceled << SyncFileItem::NormalError
            << unexpectedLengthText << qint64(0);
        QTest::newRow("a length that names more bytes than listed fails before anything is written")
            << Fault(onFile).announcingLength(size + 1) << size << own << qint64(0) << canceled << SyncFileItem::NormalError
            << unexpectedLengthText << qint64(0);
        // Without a Content-Length the end of the connection is the end of the body, so the
        // network layer sees a good answer. Counting the bytes is the one way to notice that 95000
        // are missing, and the 5000 that came are on disk by then.
        QTest::newRow("a body without a length that ends early fails")
            << Fault(onFile).truncated(5000).withoutContentLength() << size << own << qint64(0) << none << SyncFileItem::NormalError
            << QStringLiteral("The server sent only 5000 of the file's 100000 bytes.") << qint64(5000);
        QTest::newRow("chunks that end early fail")
            << Fault(onFile).truncated(5000).reframedAsChunks() << size << own << qint64(0) << none << SyncFileItem::NormalError
            << QStringLiteral("The server sent only 5000 of the file's 100000 bytes.") << qint64(5000);
        // The count includes what was there before: 1000 bytes of the partial file and 5000
        // received make the 6000 in the text.
        QTest::newRow("a resumed body without a length that ends early fails")
            << Fault(onFile).truncated(5000).withoutContentLength() << size << own << qint64(1000) << none << SyncFileItem::NormalError
            << QStringLiteral("The server sent only 6000 of the file's 100000 bytes.") << qint64(6000);
        // The job must stop by itself at 40 MiB, or 41943040 bytes. How much it has written by
        // then varies, so the row asks for some bytes but no more than that.
        QTest::newRow("a body without a length that never ends is cut off at the listed size")
            << Fault(onFile).withEndlessBody() << large << own << qint64(0) << canceled << SyncFileItem::NormalError << tooMuch << qint64(-1);
        QTest::newRow("chunks that never end are cut off at the listed size")
            << Fault(onFile).withEndlessBody().reframedAsChunks() << large << own << qint64(0) << canceled << SyncFileItem::NormalError
            << tooMuch << qint64(-1);
        // An empty Fault means that the server answers normally. The 99000 bytes received are
        // measured together with the 1000 on disk, so the sum fits the listed size.
        QTest::newRow("a resumed body brings the rest of the listed size")
            << Fault() << size << own << qint64(1000) << none << SyncFileItem::NoStatus << QString() << size;
        // The listed size of 3 belongs to a version the server no longer has, so it says nothing
        // about this answer, and all 100000 bytes are taken.
        QTest::newRow("an answer of another version than listed is taken as it comes")
            << Fault() << qint64(3) << QByteArray("another-version") << qint64(0) << none << SyncFileItem::NoStatus << QString() << size;
        // Here neither the listing nor the answer says how long the body should be, so a cut could
        // not be noticed; the job refuses it at once.
        QTest::newRow("an answer of another version without a length fails before anything is written")
            << Fault(onFile).truncated(3).withoutContentLength() << size << QByteArray("another-version") << qint64(0) << canceled
            << SyncFileItem::NormalError << changedText << qint64(0);
    }

    void answerMeasuredAgainstTheListedSize()
    {
        QFETCH(Fault, fault);
        QFETCH(qint64, listedSize);
        QFETCH(QByteArray, listedEtag);
        QFETCH(qint64, resumeStart);
        QFETCH(int, error);
        QFETCH(SyncFileItem::Status, status);
        QFETCH(QString, text);
        QFETCH(qint64, written);
        // A default Fault has an empty path and stands for no fault at all.
        if (!fault.path.isEmpty()) {
            _server->addFault(fault);
        }

        // Some answers never end: a download that does not stop fails here.
        const Fixtures::FileSizeLimit diskGuard(256 * 1024 * 1024);
        // Bytes of the real content, so that a resumed file can be compared with the start of the
        // file as a whole.
        auto file = partialFile(_content.first(resumeStart));
        QVERIFY(file);
        // The ETag the partial file was made from is given just for a resume; a fresh download has
        // none to compare.
        auto *job = makeJob(_account, QStringLiteral("Docs/a.bin"), file.get(), {}, resumeStart > 0 ? _node->etag : QByteArray(), resumeStart);
        // The listed version decides whether the size counts: with the server's own ETag the
        // answer must match it, with another one it need not.
        job->setListedFile(listedSize, listedEtag.isEmpty() ? _node->etag : listedEtag);
        // Long enough for forty MiB on a loaded machine, and far shorter than
        // the job's own time-out, which a stalled download would run into.
        const DownloadOutcome outcome = run(job, 120000);

        QCOMPARE(outcome.finishedSignals, 1);
        QCOMPARE(int(outcome.error), error);
        QCOMPARE(outcome.status, status);
        QCOMPARE(outcome.errorString, text);
        const QByteArray content = contentOf(*file);
        // A count of 0 or more is exact, and the bytes must be the start of the content. -1 is for
        // the endless bodies, which aren't the file's content, so just their size is checked.
        if (written >= 0) {
            QCOMPARE(content.size(), written);
            QVERIFY(content == _content.first(written));
        } else {
            QVERIFY2(content.size() > resumeStart && content.size() <= listedSize, QByteArray::number(content.size()));
        }
    }

    // However long the server makes an error page, no more than its start
    // is read, and the failure is the one its status says.
    void longErrorPageIsReadOnlyInItsStart_data()
    {
        // Checked with and without encryption, as the two kinds of connection may buffer a body
        // differently.
        QTest::addColumn<bool>("plainHttp");
        QTest::newRow("over https") << false;
        QTest::newRow("over plain http") << true;
    }

    void longErrorPageIsReadOnlyInItsStart()
    {
        QFETCH(bool, plainHttp);
        // On Linux, writing to this file resets the kernel's record of the peak memory. Without it
        // an earlier test's peak would hide this one's.
        if (!QFile::exists(QStringLiteral("/proc/self/clear_refs"))) {
            QSKIP("the peak memory of the process cannot be reset here");
        }
        ServerEmulator *server = _server;
        AccountPtr account = _account;
        std::unique_ptr<ServerEmulator> plainServer;
        // The shared server speaks https, so this row starts a second one with an account of its
        // own. plainServer keeps it alive until the test returns.
        if (plainHttp) {
            ServerFixture::Options options;
            options.scheme = Emulator::LoopbackServer::Scheme::Http;
            QUrl url;
            plainServer = ServerFixture::startServer(options, &url);
            QVERIFY(plainServer);
            server = plainServer.get();
            account = makeAccount(*server, url, QStringLiteral("alice"), QStringLiteral("secret"));
        }
        // Sent as it is read, never held whole by the server.
        constexpr qint64 pageSize = 200 * 1024 * 1024;
        server->addFault(Fault::on("GET", QStringLiteral("*/Docs/a.bin")).withStatus(503).withGeneratedBody(pageSize));

        // Made after the servers are up and just before the job, so that growth measures the
        // download and not the setup.
        Fixtures::PeakMemory peak;
        QVERIFY(peak.kernelPeakReset());

        QBuffer output;
        QVERIFY(output.open(QIODevice::WriteOnly));
        auto *job = makeJob(account, QStringLiteral("Docs/a.bin"), &output, {}, {}, 0);
        QByteArray body;
        QString text;
        SyncFileItem::Status status = SyncFileItem::NoStatus;
        // Connected before run adds its own slot. Slots run in the order they were connected, so
        // the error page is read here first, and readAll in watch gets just what is left.
        connect(job, &GETFileJob::finishedSignal, job, [job, &body, &text, &status] {
            text = job->errorStringParsingBody(&body);
            const int httpStatus = job->reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            // As the download's caller classifies the failure.
            status = job->errorStatus() != SyncFileItem::NoStatus ? job->errorStatus()
                                                                  : FHX::classifyError(job->reply()->error(), httpStatus, nullptr, body);
        });
        const DownloadOutcome outcome = run(job, 120000);
        const double growth = double(peak.growth()) / (1024 * 1024);

        QCOMPARE(outcome.finishedSignals, 1);
        QCOMPARE(outcome.httpStatus, 503);
        QCOMPARE(status, SyncFileItem::NormalError);
        QCOMPARE(text, QStringLiteral("The server is busy right now. Please try connecting again in a few minutes or contact your server administrator if it’s urgent."));
        // The page must be there in part, for the caller to classify it, but no longer than the
        // limit, however many of its 200 MiB the server would send.
        QVERIFY2(!body.isEmpty() && body.size() <= AbstractNetworkJob::errorBodyLimit, QByteArray::number(body.size()));
        // The generated body repeats the alphabet. Going on from z to a shows that the text is the
        // page's start without a gap.
        QVERIFY(body.startsWith("abcdefghijklmnopqrstuvwxyzabc"));
        QVERIFY(output.data().isEmpty());
        // 32 MiB leaves room for ordinary buffers, yet lies far below the 200 MiB that reading the
        // whole page would take.
        QVERIFY2(growth < 32, qPrintable(QStringLiteral("the error page took %1 MiB").arg(growth)));
    }

    // The body of a failed request isn't file content: it must stay off the device and be left in
    // the reply, where the caller reads the server's exception from it.
    void errorPageStaysInTheReply()
    {
        QBuffer output;
        QVERIFY(output.open(QIODevice::WriteOnly));
        const DownloadOutcome outcome = run(makeJob(_account, QStringLiteral("Docs/missing.bin"), &output, {}, {}, 0));

        QCOMPARE(outcome.finishedSignals, 1);
        QCOMPARE(outcome.httpStatus, 404);
        QCOMPARE(outcome.error, QNetworkReply::ContentNotFoundError);
        // The caller classifies server errors itself.
        QCOMPARE(outcome.status, SyncFileItem::NoStatus);
        // The job reports NoStatus for a server error, so the test does what the caller does and
        // gets the status from error, code and body.
        QCOMPARE(FHX::classifyError(outcome.error, outcome.httpStatus, nullptr, outcome.replyBody), SyncFileItem::NormalError);
        QVERIFY(output.data().isEmpty());
        QVERIFY(outcome.replyBody.contains("Sabre\\DAV\\Exception\\NotFound"));
    }

    void brokenTransfersAreFailures_data()
    {
        QTest::addColumn<bool>("drop");
        QTest::addColumn<qint64>("truncateAfter");

        // -1 is a filler here; the test doesn't read the length when it drops the connection.
        QTest::newRow("a dropped connection") << true << qint64(-1);
        QTest::newRow("a body cut off after 5000 bytes") << false << qint64(5000);
    }

    void brokenTransfersAreFailures()
    {
        QFETCH(bool, drop);
        QFETCH(qint64, truncateAfter);

        Fault fault = Fault::on("GET", QStringLiteral("*/Docs/a.bin"));
        if (drop) {
            fault.dropped();
        } else {
            // Unlike the rows that also change or remove the length, this fault leaves the
            // announced one as it is. The connection ends 95000 bytes short of it, which the
            // network layer itself reports as an error.
            fault.truncated(truncateAfter);
        }
        _server->addFault(fault);

        QBuffer output;
        QVERIFY(output.open(QIODevice::WriteOnly));
        const DownloadOutcome outcome = run(makeJob(_account, QStringLiteral("Docs/a.bin"), &output, {}, {}, 0));

        QCOMPARE(outcome.finishedSignals, 1);
        QVERIFY(outcome.error != QNetworkReply::NoError);
        QVERIFY(!outcome.errorString.isEmpty());
        // What arrived before the break may be on the device, and the dropped connection may leave
        // nothing. Either way it must be an unchanged start of the content.
        QVERIFY(output.data().size() < _content.size());
        QVERIFY(_content.startsWith(output.data()));
    }

    // Each byte that arrives keeps the time-out from firing. A download that
    // keeps moving goes on however slowly it comes, as long as it brings more
    // than the least an answer must; one that trickles ends with its reason.
    void slowDownloads_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<int>("intervalMs");
        QTest::addColumn<bool>("completes");

        // 8192 bytes every half second need 13 pieces for 100000 bytes, so the download takes
        // about six seconds, twice the time-out of three.
        QTest::newRow("a download at 16 KiB a second goes on for two time-outs") << qint64(8 * 1024) << 500 << true;
        // 2 bytes every half second make some 12 bytes in three seconds. The whole file would take
        // about seven hours, though bytes keep arriving all the time.
        QTest::newRow("a download at 4 bytes a second ends as too slow") << qint64(2) << 500 << false;
    }

    void slowDownloads()
    {
        QFETCH(qint64, bytes);
        QFETCH(int, intervalMs);
        QFETCH(bool, completes);

        _server->addFault(Fault::on("GET", QStringLiteral("*/Docs/a.bin")).trickled(bytes, intervalMs).once());
        QBuffer output;
        QVERIFY(output.open(QIODevice::WriteOnly));
        auto *job = makeJob(_account, QStringLiteral("Docs/a.bin"), &output, {}, {}, 0);
        DownloadOutcome outcome;
        watch(job, &outcome);
        // Set up before the start, so that the end of the job is seen whenever it comes.
        QSignalSpy gone(job, &QObject::destroyed);
        QElapsedTimer clock;
        clock.start();
        job->start();
        // Time-outs of seconds: a loaded machine may hold a thread still
        // for a moment, never for a whole time-out.
        job->setTimeout(3000);
        QVERIFY(gone.wait(60000));

        QCOMPARE(outcome.finishedSignals, 1);
        if (completes) {
            QCOMPARE(outcome.status, SyncFileItem::NoStatus);
            QCOMPARE(outcome.error, QNetworkReply::NoError);
            QVERIFY(output.data() == _content);
            // It did outlast the time-out.
            QVERIFY(clock.elapsed() > 3000);
            return;
        }
        QCOMPARE(outcome.status, SyncFileItem::FatalError);
        // The number of bytes between the two parts depends on timing, so the start and the end of
        // the text are compared and the middle is left open.
        QVERIFY2(outcome.errorString.startsWith(QStringLiteral("The server sent its answer too slowly (")), qPrintable(outcome.errorString));
        QVERIFY2(outcome.errorString.endsWith(QStringLiteral(" bytes in 3 s); the transfer was stopped.")), qPrintable(outcome.errorString));
        // About a dozen bytes are expected by then; the limit is wide enough for a slow machine
        // and still shows that the download was stopped near its beginning.
        QVERIFY(output.data().size() < 1024);
    }

    // A job that reads slowly itself, as a bandwidth limit far below the
    // least an answer must bring makes it, holds the body back in the
    // network layer's full buffer: that is no slow server, and the download
    // is not cut.
    void aDownloadHeldBackByItsOwnLimitIsNotCut()
    {
        // More than the network layer holds unread.
        const QByteArray large = _content.repeated(130);
        // 130 times 100000 bytes make 13 million.
        files().writeFile(QStringLiteral("Docs/held.bin"), large);
        QBuffer output;
        QVERIFY(output.open(QIODevice::WriteOnly));
        auto *job = makeJob(_account, QStringLiteral("Docs/held.bin"), &output, {}, {}, 0);
        DownloadOutcome outcome;
        watch(job, &outcome);
        QSignalSpy gone(job, &QObject::destroyed);
        // Set before the start; from then on the job writes no more than it is given quota for.
        job->setBandwidthLimited(true);
        job->start();
        job->setTimeout(3000);
        // A hundred bytes every quarter of a second, for two time-outs.
        const QPointer<GETFileJob> alive(job);
        // 24 steps of 250 ms make six seconds, two time-outs, in which the job may write 2400 of
        // its 13 million bytes. The pointer is checked before and after the wait because a job
        // that was cut deletes itself meanwhile.
        for (int step = 0; step < 24 && alive; ++step) {
            QTest::qWait(250);
            if (alive) {
                job->giveBandwidthQuota(100);
                // The account's other transfers move meanwhile, which keeps
                // its jobs from timing out.
                Q_EMIT _account->propagatorNetworkActivity();
            }
        }
        QVERIFY2(alive, qPrintable(outcome.errorString));
        QCOMPARE(outcome.finishedSignals, 0);

        // A quota of the full size covers whatever is still missing, so the rest can come without
        // further waiting.
        job->giveBandwidthQuota(large.size());
        QTRY_COMPARE_WITH_TIMEOUT(outcome.finishedSignals, 1, 60000);
        QCOMPARE(outcome.error, QNetworkReply::NoError);
        QCOMPARE(outcome.errorString, QString());
        QVERIFY(output.data() == large);
        QTRY_COMPARE_WITH_TIMEOUT(gone.count(), 1, 30000);
    }

    // However the network layer frames an answer, nothing of its body past
    // the length it named is written, and of a length the network layer
    // does not frame nothing at all. (A body on a socket of its own is
    // framed by the length read as the list allows.)
    void nothingPastTheNamedLengthIsWritten_data()
    {
        QTest::addColumn<Fault>("fault");
        // Listed as another version, so that the listed size does not bound it.
        QTest::addColumn<bool>("anotherVersion");
        QTest::addColumn<bool>("listForm");
        QTest::addColumn<qint64>("writtenAtMost");
        QTest::addColumn<QString>("text");

        const Fault onFile = Fault::on("GET", QStringLiteral("*/Docs/a.bin"));
        // The same number given twice on one line is a list, which HTTP lets a receiver read as
        // one value. The network layer doesn't frame such an answer, so the job must refuse it
        // before the first byte.
        QTest::newRow("a length named twice on one line with a body that never ends")
            << Fault(onFile).withContentLengthLines({"6, 6"}).withEndlessBody() << true << true << qint64(0)
            << QStringLiteral("The server named the length of its answer more than once (6, 6); the connection cannot tell where such an answer ends, so it was refused.");
        // Chunks have their own end mark, so the connection would go on past the six bytes of the
        // Content-Length. The job has to count for itself and stop there.
        QTest::newRow("chunks that go on past the length they name")
            << Fault(onFile).reframedAsChunks().announcingLength(6).withEndlessBody() << true << false << qint64(6)
            << QStringLiteral("The server sent more than the 6 bytes its answer's Content-Length named; the answer was refused.");
        // Two lines that contradict each other can't be settled by choosing one, even though the
        // first is the file's true size.
        QTest::newRow("two different lengths of the listed version")
            << Fault(onFile).withContentLengthLines({"100000", "3"}) << false << false << qint64(0)
            << QStringLiteral("The server named different lengths in its Content-Length headers (100000, 3).");
    }

    void nothingPastTheNamedLengthIsWritten()
    {
        QFETCH(Fault, fault);
        QFETCH(bool, anotherVersion);
        QFETCH(bool, listForm);
        QFETCH(qint64, writtenAtMost);
        QFETCH(QString, text);
        // On a socket of its own the list 6, 6 is read as a length of 6. The body then ends after
        // six bytes and the download succeeds, so this row expects no text and at most six bytes
        // instead of a refusal.
        if (_direct && listForm) {
            writtenAtMost = 6;
            text.clear();
        }

        _server->addFault(Fault(fault).once());
        auto file = partialFile(QByteArray());
        QVERIFY(file);
        auto *job = makeJob(_account, QStringLiteral("Docs/a.bin"), file.get(), {}, {}, 0);
        // The listed size would catch these answers as well. Naming another version takes it out
        // of play, so that the length in the answer is what stops the job.
        job->setListedFile(_content.size(), anotherVersion ? QByteArray("another-version") : _node->etag);
        const DownloadOutcome outcome = run(job, 60000);

        QCOMPARE(outcome.finishedSignals, 1);
        // Failed, by the job's own status or by the reply's error (a socket
        // of the client's own refuses a length that cannot be one itself).
        QCOMPARE(outcome.status != SyncFileItem::NoStatus || outcome.error != QNetworkReply::NoError, !text.isEmpty());
        // A row with an empty text expects success, any other row this very reason.
        QCOMPARE(outcome.errorString, text);
        QVERIFY2(contentOf(*file).size() <= writtenAtMost, QByteArray::number(contentOf(*file).size()));
    }

    void timeoutIsFatal()
    {
        // Far longer than the time-out, so that even a process held still
        // under load sees its timer fire before any answer.
        _server->addFault(Fault::on("GET", QStringLiteral("*/Docs/a.bin")).withDelay(30000));
        QBuffer output;
        QVERIFY(output.open(QIODevice::WriteOnly));
        auto *job = makeJob(_account, QStringLiteral("Docs/a.bin"), &output, {}, {}, 0);
        DownloadOutcome outcome;
        watch(job, &outcome);
        QSignalSpy gone(job, &QObject::destroyed);
        job->start();
        // The answer is held back for 30 seconds, so a time-out of 200 ms fires long before it.
        // The wait below ends after 10 seconds, which a job that waited for the answer would miss.
        job->setTimeout(200);
        QVERIFY(gone.wait(10000));

        QCOMPARE(outcome.finishedSignals, 1);
        // Fatal rather than an error of this one file, unlike the failed writes and rejected
        // answers above and below.
        QCOMPARE(outcome.status, SyncFileItem::FatalError);
        QCOMPARE(outcome.errorString, QStringLiteral("Connection Timeout"));
        QVERIFY(output.data().isEmpty());
    }

    void requestThatCannotBeSentEndsTheDownload()
    {
        // An account whose connection is not set up yet sends nothing.
        auto account = Account::create();
        // The URL is all this account gets: no credentials and no TLS configuration.
        account->setUrl(_url);
        QBuffer output;
        QVERIFY(output.open(QIODevice::WriteOnly));
        auto *job = makeJob(account, QStringLiteral("Docs/a.bin"), &output, {}, {}, 0);
        int finishedSignals = 0;
        SyncFileItem::Status status = SyncFileItem::NoStatus;
        // watch isn't used here because it reads the reply, and no request was sent that could
        // have one. The job must still signal once and delete itself, or its caller would wait for
        // ever.
        connect(job, &GETFileJob::finishedSignal, this, [&] {
            ++finishedSignals;
            status = job->errorStatus();
        });
        QVERIFY(JobFixture::runUntilGone(job));
        QCOMPARE(finishedSignals, 1);
        QCOMPARE(status, SyncFileItem::NormalError);
        QVERIFY(output.data().isEmpty());
    }

    void failedWriteEndsTheDownload()
    {
        // A device that is full: every write fails with the system's reason.
        QFile full(QStringLiteral("/dev/full"));
        // Unbuffered makes each write go straight to the system and fail there. With QFile's
        // buffer the first small writes would seem to succeed and the error would come later.
        if (!full.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
            QSKIP("/dev/full is not available");
        }
        // Larger than the network layer holds unread, so the body is still
        // coming when the first write fails.
        files().writeFile(QStringLiteral("Docs/large.bin"), pattern(40 * 1024 * 1024));
        const DownloadOutcome outcome = run(makeJob(_account, QStringLiteral("Docs/large.bin"), &full, {}, {}, 0));

        QCOMPARE(outcome.finishedSignals, 1);
        // The body is still arriving, so the job has to cancel the transfer itself; hence the
        // canceled reply next to its own NormalError.
        QCOMPARE(outcome.error, QNetworkReply::OperationCanceledError);
        QCOMPARE(outcome.status, SyncFileItem::NormalError);
        // The device's text is passed on unchanged, so the user reads the system's reason and not
        // just that the download was canceled.
        QCOMPARE(outcome.errorString, full.errorString());
        QVERIFY(!outcome.errorString.isEmpty());
    }

    // Covers the write that happens after the network is done. No further signal of the reply will
    // come, so the job has to end the download from the write itself.
    void failedWriteAfterTheReplyFinishedEndsTheDownload()
    {
        // The whole body is in before the first quota comes; the write that
        // follows fails.
        files().writeFile(QStringLiteral("Docs/tiny.bin"), _content.first(3000));
        QFile full(QStringLiteral("/dev/full"));
        if (!full.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
            QSKIP("/dev/full is not available");
        }
        auto *job = makeJob(_account, QStringLiteral("Docs/tiny.bin"), &full, {}, {}, 0);
        DownloadOutcome outcome;
        watch(job, &outcome);
        QSignalSpy gone(job, &QObject::destroyed);
        job->setBandwidthLimited(true);
        job->start();
        // Waits until all 3000 bytes are in while the job has no quota, so that nothing has been
        // written yet.
        QTRY_VERIFY_WITH_TIMEOUT(job->reply() && job->reply()->isFinished(), 30000);

        // More than the 3000 bytes that wait, so the quota can't be what holds the job back; the
        // first write meets the full device.
        job->giveBandwidthQuota(100000);
        QTRY_COMPARE_WITH_TIMEOUT(outcome.finishedSignals, 1, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(gone.count(), 1, 30000);
        QCOMPARE(outcome.status, SyncFileItem::NormalError);
    }

    void etagPrefersTheServersOwnHeader_data()
    {
        QTest::addColumn<QByteArray>("fhEtag");
        QTest::addColumn<QByteArray>("etag");
        QTest::addColumn<QByteArray>("result");

        QTest::newRow("FH-ETag wins over ETag") << QByteArray("\"fh-tag\"") << QByteArray("\"plain-tag\"") << QByteArray("fh-tag");
        // An empty FH-ETag counts as none. From W/"plain-tag-gzip" the weak mark, the quotes and
        // the -gzip ending are removed, so the tag compares equal to the plain one.
        QTest::newRow("ETag alone is taken") << QByteArray("") << QByteArray("W/\"plain-tag-gzip\"") << QByteArray("plain-tag");
    }

    void etagPrefersTheServersOwnHeader()
    {
        QFETCH(QByteArray, fhEtag);
        QFETCH(QByteArray, etag);
        QFETCH(QByteArray, result);

        // Both headers are replaced, because the server's own values would otherwise reach the job
        // and decide the result.
        _server->addFault(Fault::on("GET", QStringLiteral("*/Docs/a.bin")).withHeader("FH-ETag", fhEtag).withHeader("ETag", etag));
        QBuffer output;
        QVERIFY(output.open(QIODevice::WriteOnly));
        const DownloadOutcome outcome = run(makeJob(_account, QStringLiteral("Docs/a.bin"), &output, {}, {}, 0));
        QCOMPARE(outcome.error, QNetworkReply::NoError);
        QCOMPARE(outcome.etag, result);
    }

    // A direct download link is a secret of its own: it gets no password,
    // and none of the server's cookies where it leads to another origin,
    // if only another port of the same host, or its port over plain http.
    void directDownloadCarriesNoCredentials_data()
    {
        QTest::addColumn<QString>("where");

        QTest::newRow("a link to the server") << QStringLiteral("server");
        QTest::newRow("a link to another port of the same host") << QStringLiteral("other port");
        QTest::newRow("a link over plain http to the port of the account's server") << QStringLiteral("plain http");
    }

    void directDownloadCarriesNoCredentials()
    {
        QFETCH(QString, where);

        // A session cookie of the server's in the jar.
        _server->addFault(Fault::on("GET", QStringLiteral("*/Docs/a.bin")).withCookie("session=server-only; Path=/").once());
        QBuffer session;
        QVERIFY(session.open(QIODevice::WriteOnly));
        QCOMPARE(run(makeJob(_account, QStringLiteral("Docs/a.bin"), &session, {}, {}, 0)).error, QNetworkReply::NoError);
        // Runs however the test ends, also when a check fails, because the account is shared: a
        // leftover cookie or URL would change the tests that follow.
        const auto cleanUp = qScopeGuard([this] {
            _account->clearCookieJar();
            _account->setUrl(_url);
        });

        const QByteArray content = _content;
        // A small server over plain http that answers any request with the content and keeps the
        // requests for the checks below.
        Fixtures::ScriptedHttpServer plain([content](const Fixtures::ScriptedHttpServer::Request &) {
            return Fixtures::ScriptedHttpServer::Answer{200, "Content-Length: " + QByteArray::number(content.size()) + "\r\n",
                Fixtures::ScriptedHttpServer::repeated(content, {}, 0, {})};
        });
        // listen opens one more port on the same server and gives its URL, so that row differs
        // from the account's URL in the port alone.
        QUrl direct = where == QLatin1String("other port") ? _server->listen() : where == QLatin1String("plain http") ? plain.url() : _url;
        QVERIFY(direct.isValid());
        direct.setPath(QStringLiteral("/direct/a.bin"));
        if (where == QLatin1String("plain http")) {
            // The account's server, over https, on the port where a plain
            // server listens.
            QUrl moved = plain.url();
            // Account and link now share host and port and differ just in the scheme. A comparison
            // of host and port alone would take them for the same origin and send the cookie
            // unencrypted.
            moved.setScheme(QStringLiteral("https"));
            _account->setUrl(moved);
        }
        QBuffer output;
        QVERIFY(output.open(QIODevice::WriteOnly));
        const DownloadOutcome outcome = run(makeJob(_account, direct, &output, {}, {}, 0));

        QCOMPARE(outcome.finishedSignals, 1);
        QCOMPARE(outcome.error, QNetworkReply::NoError);
        QCOMPARE(output.data(), _content);
        // Its ETag is not the file's.
        QVERIFY(outcome.etag.isEmpty());
        if (where == QLatin1String("plain http")) {
            QCOMPARE(plain.requests().size(), 1);
            // Header names may come in any case, so the head is put in lower case before the
            // search.
            const QByteArray head = plain.requests().first().headers.toLower();
            QVERIFY2(!head.contains("authorization:") && !head.contains("session=server-only"), head.constData());
            return;
        }
        const auto requests = requestsTo(*_server, QStringLiteral("/direct/a.bin"));
        QCOMPARE(requests.size(), 1);
        // Shows that the request went to the port the link names and not to the account's own.
        QCOMPARE(requests.first().url.port(), direct.port());
        QVERIFY(requests.first().header("Authorization").isEmpty());
        // In the row with a link to the account's own server the cookie isn't checked, since there
        // the origin is the same.
        if (where == QLatin1String("other port")) {
            QVERIFY2(!requests.first().header("Cookie").contains("session=server-only"), requests.first().header("Cookie").constData());
        }
    }

    void slowDeviceKeepsTheBodyInTheConnection_data()
    {
        // This test chooses the way of the body in its rows, so it covers both in each pass.
        QTest::addColumn<bool>("sizeKnown");
        // A download that expects a large file receives it on a socket of its own.
        QTest::newRow("through the network thread") << false;
        QTest::newRow("a large file on a socket of its own") << true;
    }

    void slowDeviceKeepsTheBodyInTheConnection()
    {
        QFETCH(bool, sizeKnown);
        // The server in a process of its own sends as fast as the line
        // allows, whatever this process does; what this process cannot write
        // yet is to wait in the connection, not in its memory.
        QTemporaryDir data;
        QVERIFY(data.isValid());
        QVERIFY(QDir().mkpath(data.filePath(QStringLiteral("alice/files"))));
        constexpr qint64 bodySize = 96 * 1024 * 1024;
        QFile large(data.filePath(QStringLiteral("alice/files/large.bin")));
        QVERIFY(large.open(QIODevice::WriteOnly));
        // Gives the file its length without writing 96 MiB here; the content doesn't matter, as
        // the device just counts bytes.
        QVERIFY(large.resize(bodySize));
        large.close();

        QProcess server;
        const QString certificatePath = data.filePath(QStringLiteral("cert.pem"));
        const QUrl url = Fixtures::startServerProcess(server, QStringLiteral(TEST_SERVER_PROGRAM),
            {QStringLiteral("--data"), data.path(), QStringLiteral("--user"), QStringLiteral("alice:secret"),
                QStringLiteral("--certificate-out"), certificatePath});
        QVERIFY2(url.isValid() && !url.isEmpty(), "the server did not start");
        // Declared after the data directory, so it runs before that is removed and the server is
        // gone while its files still exist. It also runs when a check below fails or the test is
        // skipped.
        const auto stopServer = qScopeGuard([&server] {
            server.terminate();
            server.waitForFinished(10000);
        });
        // The server wrote its certificate to this file. The account has to be told to trust it,
        // or the TLS handshake would fail.
        const auto certificates = QSslCertificate::fromPath(certificatePath);
        QCOMPARE(certificates.size(), 1);
        // An account of its own, since the shared one belongs to the server inside this process.
        auto account = Account::create();
        account->setUrl(url);
        account->setSslConfiguration(trusting(certificates.first()));
        account->setCredentials(new TestCredentials(QStringLiteral("alice"), QStringLiteral("secret")));
        account->setCredentialSetting(QStringLiteral("user"), QStringLiteral("alice"));
        account->setDavUser(QStringLiteral("alice"));

        if (!QFile::exists(QStringLiteral("/proc/self/clear_refs"))) {
            QSKIP("the peak memory of the process cannot be reset here");
        }
        Fixtures::PeakMemory peak;
        QVERIFY(peak.kernelPeakReset());

        SlowDevice output;
        QVERIFY(output.open(QIODevice::WriteOnly));
        // Built without makeJob on purpose: that would set a large size in the second pass and
        // take the choice away from the row.
        auto *job = new GETFileJob(account, QStringLiteral("large.bin"), &output, {}, {}, 0);
        if (sizeKnown) {
            // As the download of a file of known size sets it.
            job->setDecompressionThresholdBase(bodySize);
        }
        bool direct = false;
        // Looks at the reply's type while data arrives. The cast gives null for any other reply,
        // which makes the flag false.
        connect(job, &GETFileJob::downloadProgress, this, [job, &direct] { direct = qobject_cast<DirectGetReply *>(job->reply()); });
        // run allows 20 seconds, and each write takes at least 10 ms, so there is room for at most
        // 2000 writes. The 100663296 bytes fit in if a write brings some 50 KB on average.
        const DownloadOutcome outcome = run(job);
        QCOMPARE(outcome.error, QNetworkReply::NoError);
        QCOMPARE(output.written, bodySize);
        QCOMPARE(direct, sizeKnown);

        const double growth = double(peak.growth()) / (1024 * 1024);
        // If the job took in the body as fast as it comes, most of the 96 MiB would pile up in
        // memory; below 32 MiB it must have been held back.
        QVERIFY2(growth < 32, qPrintable(QStringLiteral("the download held %1 MiB").arg(growth)));
    }

    // Follows a limited job through none, part and all of its quota, with 10000 bytes to write.
    void limitedJobWaitsForItsQuota()
    {
        const QByteArray small = _content.first(10000);
        files().writeFile(QStringLiteral("Docs/small.bin"), small);

        QBuffer output;
        QVERIFY(output.open(QIODevice::WriteOnly));
        auto *job = makeJob(_account, QStringLiteral("Docs/small.bin"), &output, {}, {}, 0);
        DownloadOutcome outcome;
        watch(job, &outcome);
        QSignalSpy gone(job, &QObject::destroyed);
        job->setBandwidthLimited(true);
        job->start();

        // The whole body arrives, but without quota none of it is written and
        // the job is not finished.
        QTest::qWait(500);
        QVERIFY(output.data().isEmpty());
        QCOMPARE(outcome.finishedSignals, 0);

        // Exactly 4000 of the 10000 bytes may appear. The short wait after that would show a job
        // that writes beyond its quota.
        job->giveBandwidthQuota(4000);
        QTRY_COMPARE_WITH_TIMEOUT(output.data().size(), 4000, 30000);
        QTest::qWait(100);
        QCOMPARE(output.data().size(), 4000);
        QCOMPARE(outcome.finishedSignals, 0);

        // The rest is 6000 bytes; quota left over at the end must not keep the job from finishing.
        job->giveBandwidthQuota(100000);
        QTRY_COMPARE_WITH_TIMEOUT(outcome.finishedSignals, 1, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(gone.count(), 1, 30000);
        QCOMPARE(output.data(), small);
        QCOMPARE(outcome.error, QNetworkReply::NoError);
    }

    void smallBodyIsReadInAPieceOfItsSize_data()
    {
        QTest::addColumn<bool>("wokenBeforeTheHead");
        QTest::newRow("as started") << false;
        // A bandwidth manager releases every job it registers at once, so
        // the job reads before the answer's head is there.
        QTest::newRow("released by the bandwidth manager") << true;
    }

    // The piece the job reads with should have the size of the body, 10000 bytes, when the body is
    // that small. It must also hold if the job was woken before it could know the length.
    void smallBodyIsReadInAPieceOfItsSize()
    {
        QFETCH(bool, wokenBeforeTheHead);
        const QByteArray small = _content.first(10000);
        files().writeFile(QStringLiteral("Docs/piece.bin"), small);

        QBuffer output;
        QVERIFY(output.open(QIODevice::WriteOnly));
        auto *job = makeJob(_account, QStringLiteral("Docs/piece.bin"), &output, {}, {}, 0);
        qint64 pieceSize = -1;
        // Asked during the signal, because the job is gone when run returns.
        connect(job, &GETFileJob::finishedSignal, this, [job, &pieceSize] { pieceSize = job->readPieceSize(); });
        if (wokenBeforeTheHead) {
            // Called on a job that was neither choked nor started, which is what being released at
            // registration amounts to.
            job->setChoked(false);
        }
        const DownloadOutcome outcome = run(job);

        QCOMPARE(outcome.error, QNetworkReply::NoError);
        QCOMPARE(output.data(), small);
        // A piece of the full size for each of many small files costs fresh
        // memory each time.
        QCOMPARE(pieceSize, qint64(small.size()));
    }

    // Choking stops the job altogether, unlike a limit, which lets it go on by quota. Releasing it
    // must be enough to write everything and finish, though no new data may arrive to wake it.
    void chokedJobWaitsUntilReleased()
    {
        QBuffer output;
        QVERIFY(output.open(QIODevice::WriteOnly));
        auto *job = makeJob(_account, QStringLiteral("Docs/a.bin"), &output, {}, {}, 0);
        DownloadOutcome outcome;
        watch(job, &outcome);
        QSignalSpy gone(job, &QObject::destroyed);
        job->setChoked(true);
        job->start();

        QTest::qWait(500);
        QVERIFY(output.data().isEmpty());
        QCOMPARE(outcome.finishedSignals, 0);

        job->setChoked(false);
        QTRY_COMPARE_WITH_TIMEOUT(outcome.finishedSignals, 1, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(gone.count(), 1, 30000);
        QCOMPARE(output.data(), _content);
    }

    void bodyWaitsUntilTheDeviceIsReady_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("httpStatus");

        QTest::newRow("a file") << QStringLiteral("Docs/a.bin") << 200;
        // With nothing to write the job could end at once, but it must wait here too, so that its
        // caller isn't told of the end while still preparing the device.
        QTest::newRow("a missing file") << QStringLiteral("Docs/missing.bin") << 404;
    }

    void bodyWaitsUntilTheDeviceIsReady()
    {
        QFETCH(QString, path);
        QFETCH(int, httpStatus);

        QBuffer output;
        auto *job = makeJob(_account, path, &output, {}, {}, 0);
        DownloadOutcome outcome;
        watch(job, &outcome);
        QSignalSpy gone(job, &QObject::destroyed);
        // Has to come before the start; otherwise the answer could reach a device that isn't open.
        job->waitForDevice();
        job->start();

        // The whole answer arrives while the device is not even open: the job
        // neither writes nor ends.
        QTRY_VERIFY_WITH_TIMEOUT(job->reply() && job->reply()->isFinished(), 30000);
        // Gives a job that ends too early the chance to show it before the two checks below.
        QCoreApplication::processEvents();
        QCOMPARE(outcome.finishedSignals, 0);
        QCOMPARE(gone.count(), 0);

        QVERIFY(output.open(QIODevice::WriteOnly));
        // The reply has already finished, so this call is what makes the job write the body and
        // end.
        job->deviceReady();
        QTRY_COMPARE_WITH_TIMEOUT(gone.count(), 1, 30000);
        QCOMPARE(outcome.finishedSignals, 1);
        QCOMPARE(outcome.httpStatus, httpStatus);
        QCOMPARE(output.data(), httpStatus == 200 ? _content : QByteArray());
    }

    void classifyError_data()
    {
        // Kept as a plain number, so that a row can name the edge of a range of errors; the test
        // casts it back.
        QTest::addColumn<int>("networkError");
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<SyncFileItem::Status>("status");

        const QByteArray maintenance = R"(<s:exception>Sabre\DAV\Exception\ServiceUnavailable</s:exception>)";
        // Contains the same exception as the maintenance body, so the message alone makes the
        // difference between one storage being away and the whole server.
        const QByteArray storageAway = maintenance + "<s:message>Storage is temporarily not available</s:message>";

        // With the same code and body a ServiceUnavailableError is fatal, as a row below shows, so
        // the closed connection has to be looked at first.
        QTest::newRow("a closed connection wins over the status") << int(QNetworkReply::RemoteHostClosedError) << 503 << maintenance << SyncFileItem::NormalError;
        QTest::newRow("a refused connection is fatal") << int(QNetworkReply::ConnectionRefusedError) << 0 << QByteArray() << SyncFileItem::FatalError;
        // 99 is the upper end of Qt's connection errors. It stays fatal even with a 404, which
        // alone would be a normal error.
        QTest::newRow("the last connection error is fatal") << 99 << 404 << QByteArray() << SyncFileItem::FatalError;
        QTest::newRow("a proxy error is fatal") << int(QNetworkReply::UnknownProxyError) << 200 << QByteArray() << SyncFileItem::FatalError;
        QTest::newRow("a failed precondition is soft") << int(QNetworkReply::ContentAccessDenied) << 412 << QByteArray() << SyncFileItem::SoftError;
        QTest::newRow("maintenance is fatal") << int(QNetworkReply::ServiceUnavailableError) << 503 << maintenance << SyncFileItem::FatalError;
        QTest::newRow("storage away for a moment is normal") << int(QNetworkReply::ServiceUnavailableError) << 503 << storageAway << SyncFileItem::NormalError;
        QTest::newRow("503 without a body is normal") << int(QNetworkReply::ServiceUnavailableError) << 503 << QByteArray() << SyncFileItem::NormalError;
        QTest::newRow("a locked file is its own status") << int(QNetworkReply::UnknownContentError) << 423 << QByteArray() << SyncFileItem::FileLocked;
        QTest::newRow("not found is normal") << int(QNetworkReply::ContentNotFoundError) << 404 << QByteArray() << SyncFileItem::NormalError;
        QTest::newRow("an unsatisfiable range is normal") << int(QNetworkReply::UnknownContentError) << 416 << QByteArray() << SyncFileItem::NormalError;
        QTest::newRow("a server error is normal") << int(QNetworkReply::InternalServerError) << 500 << QByteArray() << SyncFileItem::NormalError;
    }

    void classifyError()
    {
        QFETCH(int, networkError);
        QFETCH(int, httpStatus);
        QFETCH(QByteArray, body);
        QFETCH(SyncFileItem::Status, status);

        const auto error = static_cast<QNetworkReply::NetworkError>(networkError);
        // The pointer for the extra result may be null, which callers use that want just the
        // status.
        QCOMPARE(FHX::classifyError(error, httpStatus, nullptr, body), status);

        bool anotherSyncNeeded = false;
        QCOMPARE(FHX::classifyError(error, httpStatus, &anotherSyncNeeded, body), status);
        // Of all the rows, just the locked file asks for another sync.
        QCOMPARE(anotherSyncNeeded, status == SyncFileItem::FileLocked);

        // Never cleared once set.
        anotherSyncNeeded = true;
        // The flag may gather the results of several files, so a later error that needs no new
        // sync must leave it set.
        FHX::classifyError(error, httpStatus, &anotherSyncNeeded, body);
        QVERIFY(anotherSyncNeeded);
    }
};

// Every behaviour holds for both ways a body comes in.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Part of what QTEST_MAIN would do; with a main of its own the program has to do it itself.
    QTEST_SET_MAIN_SOURCE_PATH
    TestGetFileJob throughNetworkThread(false);
    // qExec returns 0 when no test failed, and something else otherwise.
    int result = QTest::qExec(&throughNetworkThread, argc, argv);
    qInfo("Again, with every body on a socket of its own");
    TestGetFileJob onOwnSocket(true);
    // Joined with or, so a failure in either pass keeps the exit code from being 0: 2 from the
    // first and 0 from the second still give 2. It is no longer a count, since 1 and 1 give 1.
    result |= QTest::qExec(&onOwnSocket, argc, argv);
    return result;
}
#include "tst_getfilejob.moc"
