/*
 * Runs PollJob against an emulated server and checks how a job's answers end up in the sync item
 * and in the journal's poll record. Before each test and each data row, init() clears the scripted
 * answers, recorded requests and faults, makes a new account and stores a poll record again. A
 * test then fills in answers or faults, runs a job to its end through run(), and reads the item,
 * the request log and the journal. The server, its status handler and the journal live for the
 * whole run, so anything else a test leaves in them reaches the tests after it.
 */
#include "common/syncjournaldb.h"
#include "transfers/polljob.h"

#include "accountfixture.h"
#include "jobfixture.h"
#include "requesthandler.h"

#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

using namespace FHX;
using namespace AccountFixture;
using FHX::Emulator::Fault;
using FHX::Emulator::ServerEmulator;

namespace {

// The job status locations of uploads the server finishes in the background:
// every GET below "/jobs/" takes the next scripted answer; the last one
// repeats.
class ScriptedJobStatus : public Emulator::RequestHandler
{
public:
    // The defaults matter: an Answer built from nothing is a 200 with an empty body.
    struct Answer
    {
        int status = 200;
        QByteArray body;
    };

    using RequestHandler::RequestHandler;

    QList<Answer> answers;
    int served = 0;

    // The prefix is anchored at the server root, so "/cloud/jobs/7" would not be taken by this
    // handler.
    bool matches(const Emulator::ServerRequest &request) const override
    {
        return request.method == "GET" && request.path().startsWith(QStringLiteral("/jobs/"));
    }
    void handle(Emulator::ServerRequest &, Emulator::ServerResponse &response) override
    {
        // With three answers, calls 0, 1 and 2 take them in order, and call 3 gives min(3, 2) = 2,
        // the last one again. With an empty list the index is -1, for which value() returns a
        // default Answer instead of failing.
        const Answer answer = answers.value(qMin<qsizetype>(served, answers.size() - 1));
        ++served;
        response.status = answer.status;
        response.setBody(answer.body, "application/json; charset=utf-8");
    }
};

ScriptedJobStatus::Answer json(const QByteArray &body)
{
    return {200, body};
}

} // namespace

// Lets an Answer travel through a test data column and QFETCH. The macro has to stand outside any
// namespace.
Q_DECLARE_METATYPE(ScriptedJobStatus::Answer)

class TestPollJob : public QObject
{
    Q_OBJECT

private:
    ServerEmulator *_server = nullptr;
    // Not owned: the dispatcher takes the handler over in initTestCase(), and this pointer only
    // gives the tests access to its script and counter.
    ScriptedJobStatus *_jobStatus = nullptr;
    QUrl _url;
    AccountPtr _account;
    // Declared before the journal so that it is destroyed after it; the database is gone before
    // its folder is removed.
    QTemporaryDir _dir;
    std::unique_ptr<SyncJournalDb> _journal;

    SyncFileItemPtr makeItem() const
    {
        auto item = SyncFileItemPtr::create();
        item->_file = QStringLiteral("Docs/a.bin");
        item->_modtime = 1700000000;
        item->_size = 1234;
        // A marker value: a test that still finds "old" after the run knows the job did not write
        // a new etag.
        item->_etag = "old";
        return item;
    }

    // File, modification time and size equal those of makeItem(), so the record and the item
    // describe the same upload.
    void storePollInfo(const QString &pollPath)
    {
        SyncJournalDb::PollInfo info;
        info._file = QStringLiteral("Docs/a.bin");
        info._url = pollPath;
        info._modtime = 1700000000;
        info._fileSize = 1234;
        _journal->setPollInfo(info);
        _journal->commit(QStringLiteral("test"));
    }

    // Asks for any record at all, which is enough because the tests store records for a single
    // file only.
    bool pollInfoKept() { return !_journal->getPollInfos().isEmpty(); }

    // The polls the server saw. The network layer may send a request again
    // by itself after a dropped connection; that is the same poll, with the
    // same request id.
    int pollsSeen() const
    {
        QSet<QByteArray> ids;
        for (const auto &request : _server->state().requests()) {
            ids.insert(request.header("X-Request-ID"));
        }
        return int(ids.size());
    }

    // Runs the job until it deleted itself; the count of finishedSignal.
    int run(PollJob *job)
    {
        // The spy has to be connected before the job runs. It keeps its own list of emissions, so
        // it can still be read after the job has deleted itself.
        QSignalSpy finishedSignal(job, &PollJob::finishedSignal);
        // A timeout only warns here; callers compare the returned count with 1, which also catches
        // a signal emitted twice.
        if (!JobFixture::runUntilGone(job, 60000)) {
            qWarning() << "the poll job did not finish";
        }
        QCoreApplication::processEvents();
        return finishedSignal.count();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        _server = ServerFixture::startAliceServer(this, &_url);
        QVERIFY(_server);
        auto handler = std::make_unique<ScriptedJobStatus>(&_server->state());
        // Take the raw pointer before the move, which leaves the unique_ptr empty.
        _jobStatus = handler.get();
        _server->dispatcher().prependHandler(std::move(handler));
        _journal = std::make_unique<SyncJournalDb>(_dir.filePath(QStringLiteral(".sync_journal.db")));
        QVERIFY(_journal->open());

        // The pauses between polls are the server's to wait; the tests do not.
        PollJob::pollAgainWhileRunningMs = 10;
        PollJob::pollAgainAfterFailureMs = 10;
    }

    void init()
    {
        _server->state().clearRequests();
        _server->state().faults().clear();
        _jobStatus->served = 0;
        _jobStatus->answers.clear();
        // A new account for each test, so the changed URL of one test does not carry over to the
        // next.
        _account = makeAccount(*_server, _url, QStringLiteral("alice"), QStringLiteral("secret"));
        storePollInfo(QStringLiteral("/jobs/1"));
    }

    void pollUrlIsTakenFromTheServerRoot_data()
    {
        QTest::addColumn<QString>("pollPath");
        QTest::newRow("a path with a leading slash is used as it is") << QStringLiteral("/jobs/7");
        QTest::newRow("a path without leading slash gets one") << QStringLiteral("jobs/7");
    }

    void pollUrlIsTakenFromTheServerRoot()
    {
        QFETCH(QString, pollPath);
        // The account lives in a sub-folder of the server; the location does not.
        QUrl accountUrl = _url;
        // If the location were resolved against the account URL, the request would go to
        // "/cloud/jobs/7" and the path check below would fail.
        accountUrl.setPath(QStringLiteral("/cloud"));
        setUpAccount(_account, {.url = accountUrl});
        _jobStatus->answers = {json(R"({"status":"finished","fileId":"1","ETag":"x"})")};

        QCOMPARE(run(new PollJob(_account, pollPath, makeItem(), _journal.get())), 1);
        const auto requests = _server->state().requests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().url.path(), QStringLiteral("/jobs/7"));
        QCOMPARE(requests.first().url.host(), _url.host());
        QCOMPARE(requests.first().url.port(), _url.port());
    }

    void finalAnswer_data()
    {
        QTest::addColumn<ScriptedJobStatus::Answer>("answer");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("httpCode");
        // An empty string means that the wording is not fixed, but that some error text must be
        // there.
        QTest::addColumn<QString>("errorString");
        QTest::addColumn<bool>("recordKept");

        // The transport status is 200 here; the 507 is read from errorCode in the body. In the 503
        // and 404 rows the code comes from the HTTP response itself.
        QTest::newRow("an answer of another status reports the server's failure")
            << json(R"({"status":"error","errorCode":507,"errorMessage":"No space left"})")
            << int(SyncFileItem::NormalError) << 507 << QStringLiteral("No space left") << false;
        QTest::newRow("the status word is compared with its case: Finished is a failure")
            << json(R"({"status":"Finished","fileId":"1","ETag":"x","errorMessage":"odd"})")
            << int(SyncFileItem::NormalError) << 0 << QStringLiteral("odd") << false;
        QTest::newRow("a failure without error code has HTTP status 0")
            << json(R"({"status":"error","errorMessage":"gone"})")
            << int(SyncFileItem::NormalError) << 0 << QStringLiteral("gone") << false;
        QTest::newRow("an answer that is not JSON keeps the record for a later run")
            << json("<html>proxy error</html>")
            << int(SyncFileItem::NormalError) << 0 << QStringLiteral("Invalid JSON reply from the poll URL") << true;
        QTest::newRow("an empty answer is not JSON either")
            << json("   ")
            << int(SyncFileItem::NormalError) << 0 << QStringLiteral("Invalid JSON reply from the poll URL") << true;
        QTest::newRow("HTTP 503 ends the job but keeps the record")
            << ScriptedJobStatus::Answer{503, "{}"} << int(SyncFileItem::NormalError) << 503 << QString() << true;
        QTest::newRow("HTTP 404 is the server's final word and removes the record")
            << ScriptedJobStatus::Answer{404, "{}"} << int(SyncFileItem::NormalError) << 404 << QString() << false;
    }

    void finalAnswer()
    {
        QFETCH(ScriptedJobStatus::Answer, answer);
        QFETCH(int, status);
        QFETCH(int, httpCode);
        QFETCH(QString, errorString);
        QFETCH(bool, recordKept);

        _jobStatus->answers = {answer};
        const auto item = makeItem();
        QCOMPARE(run(new PollJob(_account, QStringLiteral("/jobs/1"), item, _journal.get())), 1);

        QCOMPARE(int(item->_status), status);
        QCOMPARE(int(item->_httpErrorCode), httpCode);
        if (!errorString.isEmpty()) {
            QCOMPARE(item->_errorString, errorString);
        } else {
            QVERIFY(!item->_errorString.isEmpty());
        }
        QCOMPARE(pollInfoKept(), recordKept);
        // One request only: unlike a dropped connection, none of these answers leads to another
        // poll, not even the 503.
        QCOMPARE(_jobStatus->served, 1);
        // The file's identity stays until the server confirms a new one.
        QCOMPARE(item->_etag, QByteArray("old"));
    }

    // A poll that the server redirects to another server may read as done;
    // only the account's own server can say so.
    void aFinishAnsweredByAnotherServerIsNoFinish()
    {
        auto *other = otherHostServer(this);
        const QUrl otherUrl = other->listen();
        QVERIFY(otherUrl.isValid());
        trustBoth(_account, *_server, *other);
        other->addFault(Fault::on("GET", QStringLiteral("/elsewhere/jobs/1"))
                .withStatus(200, R"({"status":"finished","fileId":"999","ETag":"elsewhere"})", "application/json"));
        const QString otherJob = otherUrl.toString() + QStringLiteral("/elsewhere/jobs/1");
        _server->addFault(Fault::on("GET", QStringLiteral("/jobs/1")).redirected(otherJob, 307));

        const auto item = makeItem();
        QCOMPARE(run(new PollJob(_account, QStringLiteral("/jobs/1"), item, _journal.get())), 1);

        // Shows that the redirect was followed and the foreign "finished" was really received, so
        // the error below comes from judging the answer's origin.
        QCOMPARE(other->state().requests().size(), 1);
        QCOMPARE(int(item->_status), int(SyncFileItem::NormalError));
        QCOMPARE(item->_errorString,
            QStringLiteral("The answer came from \"%1\", not from the account's server; the change is not taken as done.").arg(otherJob));
        QCOMPARE(item->_etag, QByteArray("old"));
        QVERIFY(item->_fileId.isEmpty());
        // A later run asks the account's server again.
        QVERIFY(pollInfoKept());
        delete other;
    }

    void finishedAfterRunningGivesTheNewIdentity()
    {
        // Both "init" and "started" count as still running, so the job polls three times. The ETag
        // arrives with quotes inside the JSON string, "5f3a" in quotes, and the item must hold it
        // without them.
        _jobStatus->answers = {
            json(R"({"status":"init"})"),
            json(R"({"status":"started"})"),
            json("{\"status\":\"finished\",\"errorCode\":0,\"fileId\":\"00000042ocabc\",\"ETag\":\"\\\"5f3a\\\"\"}"),
        };
        const auto item = makeItem();
        QCOMPARE(run(new PollJob(_account, QStringLiteral("/jobs/1"), item, _journal.get())), 1);

        QCOMPARE(_jobStatus->served, 3);
        QCOMPARE(item->_status, SyncFileItem::Success);
        QCOMPARE(item->_fileId, QByteArray("00000042ocabc"));
        QCOMPARE(item->_etag, QByteArray("5f3a"));
        QVERIFY(!pollInfoKept());
    }

    void finishedTakesTheLockStateOfAChangedRecord()
    {
        // Stored under the item's path with a different etag, as if the record had changed while
        // the upload was pending. The item itself starts without lock data, so the values checked
        // below must come from this record.
        SyncJournalFileRecord record;
        record._path = "Docs/a.bin";
        record._type = ItemTypeFile;
        record._etag = "newer";
        record._lockstate._locked = true;
        record._lockstate._lockOwnerId = QStringLiteral("bob");
        record._lockstate._lockToken = QStringLiteral("token");
        QVERIFY(_journal->setFileRecord(record));

        _jobStatus->answers = {json(R"({"status":"finished","fileId":"1","ETag":"e"})")};
        const auto item = makeItem();
        QCOMPARE(run(new PollJob(_account, QStringLiteral("/jobs/1"), item, _journal.get())), 1);

        QCOMPARE(item->_locked, SyncFileItemEnums::LockStatus::LockedItem);
        QCOMPARE(item->_lockOwnerId, QStringLiteral("bob"));
        // The journal is shared, so the record has to go before other tests run.
        QVERIFY(_journal->deleteFileRecord(QStringLiteral("Docs/a.bin")));
    }

    void requestsWithoutAnswerAreRetriedButNotForever()
    {
        // The bound is static and applies to every later job, hence the reset at the end. Using 4
        // instead of 5 also shows that the job reads the value.
        PollJob::maxFailedPollsInARow = 4;
        _server->addFault(Fault::on("GET", QStringLiteral("/jobs/*")).dropped());
        const auto item = makeItem();
        QCOMPARE(run(new PollJob(_account, QStringLiteral("/jobs/1"), item, _journal.get())), 1);

        // Counts distinct request ids, since a resend by the network layer would make the plain
        // number of requests larger than the number of polls.
        QCOMPARE(pollsSeen(), 4);
        // The exact error status is left open; it must only be set and not be a success.
        QVERIFY(item->_status != SyncFileItem::Success);
        QVERIFY(item->_status != SyncFileItem::NoStatus);
        QVERIFY(!item->_errorString.isEmpty());
        // The server may still finish the upload: a later run asks again.
        QVERIFY(pollInfoKept());
        PollJob::maxFailedPollsInARow = 5;
    }

    void failuresBelowTheBoundStillReachTheAnswer()
    {
        PollJob::maxFailedPollsInARow = 3;
        // Only two requests are dropped, so a row of failures can never reach the bound of 3, and
        // the job must go on to the scripted answers.
        _server->addFault(Fault::on("GET", QStringLiteral("/jobs/*")).dropped().count(2));
        _jobStatus->answers = {
            json(R"({"status":"started"})"),
            json(R"({"status":"finished","fileId":"1","ETag":"e"})"),
        };
        const auto item = makeItem();
        QCOMPARE(run(new PollJob(_account, QStringLiteral("/jobs/1"), item, _journal.get())), 1);
        QCOMPARE(item->_status, SyncFileItem::Success);
        QVERIFY(pollsSeen() <= 3);
        QVERIFY(!pollInfoKept());
        PollJob::maxFailedPollsInARow = 5;
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestPollJob)
#include "tst_polljob.moc"
