/*
 * Runs network jobs against a scripted HTTP server whose answers are about 200 MB long, and checks
 * that each job ends with the expected status and texts while memory, transfer and logging stay
 * small. A data row names a kind of job; a factory builds it and connects its finishing signals to
 * a recorder, which copies the results out while the job still exists. The test then waits until
 * the job object is destroyed, not merely until it has signalled, and makes its checks after that.
 * A second test puts the long body on a redirect and checks that the redirect is still followed.
 */
#include "account/abstractnetworkjob.h"

#include "accountfixture.h"
#include "account/account.h"
#include "account/deletejob.h"
#include "account/replysizelimit.h"
#include "common/syncjournaldb.h"
#include "creds/dummycredentials.h"
#include "e2ee/getmetadataapijob.h"
#include "e2ee/lockencryptfolderapijob.h"
#include "e2ee/unlockencryptfolderapijob.h"
#include "jobs/checkserverjob.h"
#include "jobs/movejob.h"
#include "jobs/propfindjob.h"
#include "propagator/fernholdpropagator_p.h"
#include "transfers/polljob.h"
#include "transfers/putfilejob.h"
#include "transfers/putmultifilejob.h"
#include "transfers/uploaddevice.h"

#include "logcapture.h"
#include "peakmemory.h"
#include "scriptedhttpserver.h"

#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

using namespace FHX;
using namespace AccountFixture;
using Fixtures::ScriptedHttpServer;

namespace {

// Binary mebibytes, used for the bounds, whereas the answer's length below is decimal. The two
// differ by almost 5 percent, so 200 MB is a little under 191 of these.
constexpr qint64 mebibyte = 1024 * 1024;
// What the server sends, unless the client stops reading: far more than any
// answer of these requests may hold.
constexpr qint64 answerBytes = 200 * 1000 * 1000;
// The filler is sent in blocks of this size. The integer division answerBytes / unitBytes gives
// 48828 blocks, so the filler is 199,999,488 bytes, slightly less than answerBytes.
constexpr qint64 unitBytes = 4096;

// An error page whose start says what went wrong and whose rest never ends
// in time.
const QByteArray errorPageStart = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                  "<d:error xmlns:d=\"DAV:\" xmlns:s=\"http://sabredav.org/ns\">"
                                  "<s:exception>Sabre\\DAV\\Exception\\Forbidden</s:exception>"
                                  "<s:message>The request is refused here</s:message><s:padding>";

// This text and the three below are compared for exact equality with what a job reports, so
// rewording one in the library means changing it here too, including the curly apostrophe.
const QString busyText = QStringLiteral(
    "The server is busy right now. Please try connecting again in a few minutes or contact your server administrator if it’s urgent.");
const QString serverFailureText = QStringLiteral(
    "Something went wrong on the server. Please try syncing again later, or contact your server administrator if the issue persists.");
const QString noSpaceText = QStringLiteral("The server does not have enough space to complete your request. Please check how much "
                                           "quota your user has by contacting your server administrator.");
const QString forbiddenText =
    QStringLiteral("You don’t have access to this resource. If you think this is a mistake, please contact your server administrator.");

// What a job reported when it finished.
struct JobOutcome
{
    // Stays false when none of the connected signals fired, which tells a job that was destroyed
    // silently from one that reported a failure.
    bool finished = false;
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    // The text the user is shown.
    QString text;
    // The text with the server's own message where it has one.
    QString message;
};

} // namespace

// The journal and the upload file are made once and shared by all rows, while server, account,
// item and job are made anew for each row.
class TestAnswerBounds : public QObject
{
    Q_OBJECT

private:
    // Declared before the journal because members are destroyed in reverse order: the database is
    // closed before the directory that holds it is removed.
    QTemporaryDir _dir;
    // Used by the poll job alone; the other kinds run without a journal.
    std::unique_ptr<SyncJournalDb> _journal;
    QString _uploadFile;

    // Has to run inside a job's finishing signal, since it reads the job and its reply directly.
    // Values are copied into the outcome so that the checks can run after both objects are gone. A
    // job without a reply is recorded as status 0 with UnknownNetworkError, so it can't be
    // mistaken for a success.
    static void record(AbstractNetworkJob *job, JobOutcome &outcome)
    {
        outcome.finished = true;
        QNetworkReply *reply = job->reply();
        outcome.status = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
        outcome.error = reply ? reply->error() : QNetworkReply::UnknownNetworkError;
        outcome.text = job->errorString();
        outcome.message = job->errorStringParsingBody();
    }

    // The numbers 0 and 5 match the five bytes of "hello" that initTestCase writes; if that
    // content changes, they have to change with it. A new device is made per call because the
    // upload job takes over the one it is given.
    std::unique_ptr<UploadDevice> uploadDevice() const
    {
        auto device = std::make_unique<UploadDevice>(_uploadFile, 0, 5, nullptr);
        device->open(QIODevice::ReadOnly);
        return device;
    }

    // The job of `kind`, started, recording into `outcome` when it finishes.
    AbstractNetworkJob *startJob(const QString &kind, const AccountPtr &account, JobOutcome &outcome, const SyncFileItemPtr &item)
    {
        // Every lambda below keeps a reference to the caller's outcome, so the outcome has to
        // outlive the job. The caller gets a plain pointer that dangles once the job is destroyed,
        // which is why the tests put it in a QPointer at once.
        if (kind == QLatin1String("PUT")) {
            auto *body = new QBuffer;
            body->setData("hello");
            body->open(QIODevice::ReadOnly);
            auto *job = new PUTFileJob(account, QStringLiteral("new.txt"), body, {}, 0);
            connect(job, &PUTFileJob::finishedSignal, this, [job, &outcome] { record(job, outcome); });
            job->start();
            return job;
        }
        if (kind == QLatin1String("MOVE")) {
            auto *job = new MoveJob(account, QStringLiteral("a.txt"), QStringLiteral("/b.txt"));
            connect(job, &MoveJob::finishedSignal, this, [job, &outcome] { record(job, outcome); });
            job->start();
            return job;
        }
        if (kind == QLatin1String("DELETE")) {
            auto *job = new DeleteJob(account, QStringLiteral("a.txt"), {});
            connect(job, &DeleteJob::finishedSignal, this, [job, &outcome] { record(job, outcome); });
            job->start();
            return job;
        }
        // Success and failure arrive through different signals here, so both are connected to the
        // same recorder. With just one of them connected, the other result would leave the outcome
        // unfinished. The overload is picked explicitly because finishedWithError has more than
        // one signature.
        if (kind == QLatin1String("PROPFIND")) {
            auto *job = new PropfindJob(account, QStringLiteral("a.txt"));
            job->setProperties({QByteArrayLiteral("getetag")});
            connect(job, &PropfindJob::result, this, [job, &outcome] { record(job, outcome); });
            connect(job, qOverload<QNetworkReply *>(&PropfindJob::finishedWithError), this, [job, &outcome] { record(job, outcome); });
            job->start();
            return job;
        }
        if (kind == QLatin1String("bulk POST")) {
            // The entry owns its device through a unique_ptr and so can't be copied; the vector
            // has to be moved into the job.
            std::vector<SingleUploadFileData> files;
            files.push_back({uploadDevice(), {{"X-File-Path", "/a.txt"}}});
            auto *job = new PutMultiFileJob(account, account->url().resolved(QUrl(QStringLiteral("/remote.php/dav/bulk"))),
                std::move(files), nullptr);
            connect(job, &PutMultiFileJob::finishedSignal, this, [job, &outcome] { record(job, outcome); });
            job->start();
            return job;
        }
        // A good answer that is too long must come out as instanceNotFound or instanceFound; the
        // recorder listens to both, and the checks rely on the recorded error rather than on which
        // signal came.
        if (kind == QLatin1String("status.php")) {
            auto *job = new CheckServerJob(account);
            connect(job, &CheckServerJob::instanceFound, this, [job, &outcome] { record(job, outcome); });
            connect(job, &CheckServerJob::instanceNotFound, this, [job, &outcome] { record(job, outcome); });
            job->start();
            return job;
        }
        if (kind == QLatin1String("e2ee metadata")) {
            auto *job = new GetMetadataApiJob(account, "1234");
            connect(job, &GetMetadataApiJob::jsonReceived, this, [job, &outcome] { record(job, outcome); });
            connect(job, &GetMetadataApiJob::error, this, [job, &outcome] { record(job, outcome); });
            job->start();
            return job;
        }
        // The same pattern as for the metadata: one signal for success and one for failure, both
        // leading to the recorder, with empty or null values for the arguments this test doesn't
        // need.
        if (kind == QLatin1String("e2ee lock")) {
            auto *job = new LockEncryptFolderApiJob(account, "1234", {}, nullptr, {});
            connect(job, &LockEncryptFolderApiJob::success, this, [job, &outcome] { record(job, outcome); });
            connect(job, &LockEncryptFolderApiJob::error, this, [job, &outcome] { record(job, outcome); });
            job->start();
            return job;
        }
        if (kind == QLatin1String("e2ee unlock")) {
            auto *job = new UnlockEncryptFolderApiJob(account, "1234", "token", nullptr);
            connect(job, &UnlockEncryptFolderApiJob::success, this, [job, &outcome] { record(job, outcome); });
            connect(job, &UnlockEncryptFolderApiJob::error, this, [job, &outcome] { record(job, outcome); });
            job->start();
            return job;
        }
        // The item is captured by value, which shares ownership and keeps it alive until the
        // signal has been handled.
        if (kind == QLatin1String("poll")) {
            auto *job = new PollJob(account, QStringLiteral("/jobs/7"), item, _journal.get());
            connect(job, &PollJob::finishedSignal, this, [job, &outcome, item] {
                // The order matters: record() fills in the text from the job, and the next
                // statement replaces it with the item's. Swapped, the job's text would win.
                record(job, outcome);
                // The poll reports on its item.
                outcome.text = item->_errorString;
            });
            job->start();
            return job;
        }
        // A misspelt kind in the data table ends the whole program here instead of letting a row
        // pass without having sent a request. qFatal doesn't return, so the null is not reached.
        qFatal("no job of the kind %s", qPrintable(kind));
        return nullptr;
    }

private Q_SLOTS:
    // Qt Test calls this once before the first data function or test. A failed check here keeps
    // the tests from running, so they can count on an open journal and an existing upload file.
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        _journal = std::make_unique<SyncJournalDb>(_dir.filePath(QStringLiteral(".sync_journal.db")));
        QVERIFY(_journal->open());
        _uploadFile = _dir.filePath(QStringLiteral("a.txt"));
        // The local QFile closes when this function ends, which flushes the five bytes to disk
        // before any upload device opens the file.
        QFile file(_uploadFile);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("hello") == 5);
    }

    // An answer of 200 MB, to any request: of an error answer only the start
    // is read, and the job fails with the answer's status and the server's
    // message; a good answer longer than the job takes is refused with a
    // text that says so. Either way the memory stays bounded and the log
    // quotes no more than a few KiB.
    void longAnswers_data()
    {
        // The columns have to stand in the same order and have the same types as the values
        // streamed into each row below, and the names are the ones QFETCH uses.
        QTest::addColumn<QString>("job");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("headers");
        // What the job tells the user, and with the server's message.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::addColumn<qint64>("memoryBound");

        const QByteArray xml = "Content-Type: application/xml; charset=utf-8\r\n";
        const QByteArray json = "Content-Type: application/json; charset=utf-8\r\n";
        // The same words as in the s:message element of errorPageStart. Finding them proves that
        // the job parsed the beginning of a page whose closing tags it hadn't received.
        const QString serverMessage = QStringLiteral("The request is refused here");
        // One limit serves the XML answers as well as the JSON ones, so all refusal rows expect
        // the same text.
        const QString refused = ReplySizeLimit::errorString(ReplySizeLimit::jsonAnswerBytes);
        // An error answer costs its start; an answer read whole its bound.
        const qint64 errorBound = 32 * mebibyte;
        // The 32 MiB on top leave room for buffers and for ordinary growth of the process while
        // the answer is held.
        const qint64 wholeBound = ReplySizeLimit::jsonAnswerBytes + 32 * mebibyte;

        QTest::newRow("a PUT answered 507 fails as 507 with the server's message")
            << "PUT" << 507 << xml << noSpaceText << serverMessage << errorBound;
        // In the refusal rows both texts are the same: the body is nothing but filler, so there is
        // no server message to extract. The status expected is still the good one the server sent,
        // here 201, although the job reports an error.
        QTest::newRow("a PUT answered 201 at length is refused") << "PUT" << 201 << xml << refused << refused << wholeBound;
        QTest::newRow("a MOVE answered 403 fails as 403 with the server's message")
            << "MOVE" << 403 << xml << forbiddenText << serverMessage << errorBound;
        QTest::newRow("a MOVE answered 201 at length is refused") << "MOVE" << 201 << xml << refused << refused << wholeBound;
        QTest::newRow("a DELETE answered 500 fails as 500 with the server's message")
            << "DELETE" << 500 << xml << serverFailureText << serverMessage << errorBound;
        QTest::newRow("a DELETE answered 200 at length is refused") << "DELETE" << 200 << xml << refused << refused << wholeBound;
        QTest::newRow("a PROPFIND answered 403 fails as 403 with the server's message")
            << "PROPFIND" << 403 << xml << forbiddenText << serverMessage << errorBound;
        QTest::newRow("a PROPFIND answered 207 at length is refused")
            << "PROPFIND" << 207 << xml << refused << refused << wholeBound;
        QTest::newRow("a bulk upload answered 503 fails as 503 with the server's message")
            << "bulk POST" << 503 << xml << busyText << serverMessage << errorBound;
        QTest::newRow("a bulk upload answered 200 at length is refused")
            << "bulk POST" << 200 << json << refused << refused << wholeBound;
        QTest::newRow("status.php answered 500 fails as 500 with the server's message")
            << "status.php" << 500 << xml << serverFailureText << serverMessage << errorBound;
        QTest::newRow("status.php answered 200 at length is refused")
            << "status.php" << 200 << json << refused << refused << wholeBound;
        QTest::newRow("encrypted metadata answered 500 fails as 500 with the server's message")
            << "e2ee metadata" << 500 << xml << serverFailureText << serverMessage << errorBound;
        QTest::newRow("encrypted metadata answered 200 at length is refused")
            << "e2ee metadata" << 200 << json << refused << refused << wholeBound;
        QTest::newRow("a folder lock answered 200 at length is refused")
            << "e2ee lock" << 200 << json << refused << refused << wholeBound;
        // The unlock reads the page for the log itself; the log quotes its start.
        QTest::newRow("a folder unlock answered 500 fails as 500 and is logged by its start")
            << "e2ee unlock" << 500 << xml << serverFailureText << serverFailureText << errorBound;
        // The text expected here comes from the item, the message from the job, so this row covers
        // both ways in which a poll reports its failure.
        QTest::newRow("a poll answered 503 fails as 503") << "poll" << 503 << xml << busyText << serverMessage << errorBound;
        QTest::newRow("a poll answered 200 at length is refused") << "poll" << 200 << json << refused << refused << wholeBound;
    }

    void longAnswers()
    {
        QFETCH(QString, job);
        QFETCH(int, status);
        QFETCH(QByteArray, headers);
        QFETCH(QString, text);
        QFETCH(QString, message);
        // Used twice: as the limit for memory growth, and with 32 MiB added as the limit for what
        // the server got to send. For an error row that makes 64 MiB, or 67,108,864 bytes, about a
        // third of the full answer.
        QFETCH(qint64, memoryBound);

        // Statuses from 400 up get the page with the server's message in front of the filler; a
        // 201 or 207 gets filler from the first byte.
        const bool errorAnswer = status >= 400;
        const QByteArray start = errorAnswer ? errorPageStart : QByteArray();
        // The handler refers to local variables of this function, which are declared before the
        // server and so outlive it.
        ScriptedHttpServer server([&](const ScriptedHttpServer::Request &) {
            return ScriptedHttpServer::Answer{
                status, headers, ScriptedHttpServer::repeated(start, QByteArray(unitBytes, 'x'), answerBytes / unitBytes, {})};
        });
        QVERIFY(server.url().isValid());
        auto account = makeAccount({.url = server.url(), .credentials = new DummyCredentials, .davUser = QStringLiteral("alice")});
        auto item = SyncFileItemPtr::create();
        item->_file = QStringLiteral("a.txt");

        // The outcome, the log capture and the memory watcher all exist before the job starts, so
        // that they cover the whole request.
        JobOutcome outcome;
        Fixtures::LogCapture log;
        Fixtures::PeakMemory memory(memoryBound);
        // The QPointer becomes null when the job is destroyed. Waiting for that also covers work
        // done after the finishing signal.
        QPointer<AbstractNetworkJob> alive = startJob(job, account, outcome, item);
        const bool ended = memory.waitFor([&] { return !alive; }, 120000);
        // Read before the clean-up below, so that the figure describes the request itself and not
        // its abort.
        const qint64 growth = memory.growth();
        // A job that is still running has to end before this function returns, because its lambda
        // would otherwise write into an outcome that no longer exists. For the same reason no
        // check that could leave the function early stands between the start of the job and this
        // point.
        if (alive && alive->reply()) {
            // Stopped before it took the machine's memory.
            alive->reply()->abort();
            QTest::qWaitFor([&] { return !alive; }, 10000);
        }

        QVERIFY2(ended && growth <= memoryBound, qPrintable(QStringLiteral("memory grew by %1").arg(Fixtures::PeakMemory::megabytes(growth))));
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.status, status);
        QVERIFY(outcome.error != QNetworkReply::NoError);
        // A failure of this request, not of the connection to the server.
        QVERIFY2(outcome.error > QNetworkReply::UnknownProxyError, qPrintable(QString::number(outcome.error)));
        // Refusing one answer must not be classed as fatal, whether the status was good or bad.
        QVERIFY(classifyError(outcome.error, status, nullptr, QByteArray()) != SyncFileItem::FatalError);
        QCOMPARE(outcome.text, text);
        QCOMPARE(outcome.message, message);
        // The client stopped the answer long before its end.
        QVERIFY2(server.bodyBytesSent() < memoryBound + 32 * mebibyte, qPrintable(QString::number(server.bodyBytesSent())));

        const QStringList messages = log.messages();
        // The sum catches what the limit per line lets through: nine lines of 8000 characters each
        // pass the first check but add up to 72,000, more than the 65,536 allowed.
        qsizetype logged = 0;
        for (const QString &line : messages) {
            QVERIFY2(line.size() < 8 * 1024, qPrintable(QStringLiteral("a log line of %1 characters").arg(line.size())));
            logged += line.size();
        }
        QVERIFY2(logged < 64 * 1024, qPrintable(QStringLiteral("%1 characters logged").arg(logged)));
    }

    // A redirect's page is no part of the answer either: its start is read,
    // and the redirect is followed as it would be without the page.
    void longRedirectPageIsCutAndFollowed()
    {
        // The query in the Location header tells the two requests apart. The first target ends in
        // "/a.txt" and gets the redirect; the second ends in "?attempt=2", fails that test and
        // gets the 204. Without the query the server would redirect forever.
        ScriptedHttpServer server([&](const ScriptedHttpServer::Request &request) {
            if (request.target.endsWith("/a.txt")) {
                return ScriptedHttpServer::Answer{307, "Location: /remote.php/dav/files/alice/a.txt?attempt=2\r\nContent-Type: text/html\r\n",
                    ScriptedHttpServer::repeated({}, QByteArray(unitBytes, 'x'), answerBytes / unitBytes, {})};
            }
            return ScriptedHttpServer::Answer{204, {}, {}};
        });
        QVERIFY(server.url().isValid());
        auto account = makeAccount({.url = server.url(), .credentials = new DummyCredentials, .davUser = QStringLiteral("alice")});

        JobOutcome outcome;
        // The small bound applies although the final status is good, since the long body belongs
        // to the redirect and the final answer is empty.
        Fixtures::PeakMemory memory(32 * mebibyte);
        auto *job = new DeleteJob(account, QStringLiteral("a.txt"), {});
        connect(job, &DeleteJob::finishedSignal, this, [job, &outcome] { record(job, outcome); });
        // As in longAnswers, destruction of the job marks the end, and a job that is still alive
        // is aborted before the outcome goes out of scope.
        QPointer<AbstractNetworkJob> alive(job);
        job->start();
        const bool ended = memory.waitFor([&] { return !alive; }, 120000);
        const qint64 growth = memory.growth();
        if (alive && alive->reply()) {
            alive->reply()->abort();
            QTest::qWaitFor([&] { return !alive; }, 10000);
        }

        QVERIFY2(ended && growth <= 32 * mebibyte, qPrintable(QStringLiteral("memory grew by %1").arg(Fixtures::PeakMemory::megabytes(growth))));
        QVERIFY(outcome.finished);
        // A status of 307 here would mean that the recorder saw the redirect's reply; 204 shows
        // that the job had moved on to the second one.
        QCOMPARE(outcome.status, 204);
        QCOMPARE(outcome.error, QNetworkReply::NoError);
        const QList<ScriptedHttpServer::Request> requests = server.requests();
        QCOMPARE(requests.size(), 2);
        QVERIFY(requests.last().target.endsWith("/a.txt?attempt=2"));
        // A 307 requires the method to be kept, unlike redirects that clients may turn into a GET.
        QCOMPARE(requests.last().method, QByteArray("DELETE"));
    }
};

// Supplies a main() with a QCoreApplication, which gives the jobs an event loop without needing a
// display.
QTEST_GUILESS_MAIN(TestAnswerBounds)
#include "tst_answerbounds.moc"
