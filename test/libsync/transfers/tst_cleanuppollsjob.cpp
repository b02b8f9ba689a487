/*
 * Runs the clean-up of pending upload polls against an emulated server and a real journal in a
 * temporary folder. A test stores polls in the journal and sets the JSON answer for each name,
 * then starts the job and waits until it is destroyed. It then compares the emitted signals, the
 * requests the server saw and what the journal still holds. Server, account and the shortened poll
 * delays last for the whole run, while folder, journal, answers, recorded requests and faults are
 * renewed before each test.
 */
#include "common/syncjournaldb.h"
#include "common/vfsoff.h"
#include "transfers/cleanuppollsjob.h"
#include "transfers/polljob.h"

#include "accountfixture.h"
#include "rawjournal.h"
#include "requesthandler.h"
#include "tempfiles.h"

#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

using namespace FHX;
using namespace AccountFixture;
using FHX::Emulator::Fault;
using FHX::Emulator::ServerEmulator;

namespace {

// Job status locations "/jobs/<name>", each with a fixed JSON answer.
class JobStatusByPath : public Emulator::RequestHandler
{
public:
    using RequestHandler::RequestHandler;

    // Keyed by the bare name after "/jobs/", which is also the file name that addPendingUpload
    // puts into the poll URL.
    QHash<QString, QByteArray> answers;

    bool matches(const Emulator::ServerRequest &request) const override
    {
        return request.method == "GET" && request.path().startsWith(QStringLiteral("/jobs/"));
    }
    void handle(Emulator::ServerRequest &request, Emulator::ServerResponse &response) override
    {
        response.status = 200;
        // "/jobs/" has six characters, so mid(6) turns "/jobs/a.bin" into "a.bin". A name without
        // an entry still gets status 200, but with an empty body.
        response.setBody(answers.value(request.path().mid(6)), "application/json; charset=utf-8");
    }
};

// Both values go into the JSON text unescaped, so a quote inside an ETag must arrive here already
// escaped for JSON.
QByteArray finishedAnswer(const QByteArray &fileId, const QByteArray &etag)
{
    return R"({"status":"finished","fileId":")" + fileId + R"(","ETag":")" + etag + R"("})";
}

} // namespace

class TestCleanupPollsJob : public QObject
{
    Q_OBJECT

private:
    ServerEmulator *_server = nullptr;
    // Not owned: the handler itself is moved into the server's dispatcher, and this pointer is
    // kept so that tests can change the answers.
    JobStatusByPath *_jobStatus = nullptr;
    QUrl _url;
    AccountPtr _account;
    QSharedPointer<Vfs> _vfs;

    // A sync folder with its journal, fresh for each test.
    std::unique_ptr<QTemporaryDir> _folder;
    QString _journalPath;
    // Declared after _folder, so on destruction the journal goes before the directory that
    // contains its file.
    std::unique_ptr<SyncJournalDb> _journal;

    QString localRoot() const { return _folder->path() + QLatin1Char('/'); }

    // Leaves the state of an upload that still awaits the server's verdict: the local file, a poll
    // entry and a resume record, all agreeing on size and modification time.
    void addPendingUpload(const QString &name)
    {
        QVERIFY(Fixtures::writeFile(localRoot() + name, "content of " + name.toUtf8()));
        SyncJournalDb::PollInfo info;
        info._file = name;
        info._url = QStringLiteral("/jobs/") + name;
        info._modtime = 1700000000;
        // "content of " is 11 bytes, so "a.bin" gives 11 + 5 = 16. This matches the written file
        // only for ASCII names, because size() counts UTF-16 units and the file holds UTF-8.
        info._fileSize = 11 + name.size();
        _journal->setPollInfo(info);

        SyncJournalDb::UploadInfo upload;
        upload._valid = true;
        upload._chunk = 3;
        upload._transferid = 77;
        upload._size = info._fileSize;
        upload._modtime = info._modtime;
        _journal->setUploadInfo(name, upload);
        _journal->commit(QStringLiteral("test"));
    }

    QStringList pendingPolls()
    {
        QStringList files;
        for (const auto &info : _journal->getPollInfos()) {
            files.append(info._file);
        }
        // Sorted so that comparisons do not depend on the order in which the journal returns its
        // entries.
        files.sort();
        return files;
    }

    struct Outcome
    {
        int finished = 0;
        QList<QPair<QString, ErrorCategory>> aborted;
    };

    // Connects before start(), because the job can emit finished from within start(). The end is
    // taken from destroyed rather than from finished, so that an abort also ends the wait and a
    // repeated signal would still be counted.
    Outcome run()
    {
        Outcome outcome;
        auto *job = new CleanupPollsJob(_account, _journal.get(), localRoot(), _vfs);
        connect(job, &CleanupPollsJob::finished, this, [&outcome] { ++outcome.finished; });
        connect(job, &CleanupPollsJob::aborted, this, [&outcome](const QString &error, ErrorCategory category) {
            outcome.aborted.append({error, category});
        });
        QSignalSpy gone(job, &QObject::destroyed);
        job->start();
        if (!gone.wait(60000)) {
            qWarning() << "the clean-up job did not end";
        }
        return outcome;
    }

private Q_SLOTS:
    void initTestCase()
    {
        _server = ServerFixture::startAliceServer(this, &_url);
        QVERIFY(_server);
        auto handler = std::make_unique<JobStatusByPath>(&_server->state());
        _jobStatus = handler.get();
        _server->dispatcher().prependHandler(std::move(handler));
        _account = makeAccount(*_server, _url, QStringLiteral("alice"), QStringLiteral("secret"));
        _vfs.reset(new VfsOff);
        // Repeated polls come after 10 ms, which keeps tests with failing polls short.
        PollJob::pollAgainWhileRunningMs = 10;
        PollJob::pollAgainAfterFailureMs = 10;
    }

    void init()
    {
        _server->state().clearRequests();
        _server->state().faults().clear();
        _jobStatus->answers.clear();
        _folder = std::make_unique<QTemporaryDir>();
        QVERIFY(_folder->isValid());
        _journalPath = _folder->filePath(QStringLiteral(".sync_journal.db"));
        _journal = std::make_unique<SyncJournalDb>(_journalPath);
        QVERIFY(_journal->open());
    }

    void nothingPendingFinishesAtOnce()
    {
        auto *job = new CleanupPollsJob(_account, _journal.get(), localRoot(), _vfs);
        QSignalSpy finished(job, &CleanupPollsJob::finished);
        QSignalSpy gone(job, &QObject::destroyed);
        job->start();
        // Checked without returning to the event loop: with no polls stored, finished must be
        // emitted inside start(). Only the deletion of the job comes later.
        QCOMPARE(finished.count(), 1);
        QVERIFY(gone.wait(60000));
        QVERIFY(_server->state().requests().isEmpty());
    }

    void everyPendingPollIsAskedAlsoAfterAFailure()
    {
        addPendingUpload(QStringLiteral("a.bin"));
        addPendingUpload(QStringLiteral("b.bin"));
        addPendingUpload(QStringLiteral("c.bin"));
        // After C++ and JSON unescaping this ETag is "ea" including its quotes, while the journal
        // is expected to hold ea without them. c.bin covers the unquoted form.
        _jobStatus->answers[QStringLiteral("a.bin")] = finishedAnswer("101", "\\\"ea\\\"");
        _jobStatus->answers[QStringLiteral("b.bin")] = R"({"status":"error","errorCode":500,"errorMessage":"assembly failed"})";
        _jobStatus->answers[QStringLiteral("c.bin")] = finishedAnswer("103", "ec");

        const Outcome outcome = run();
        QCOMPARE(outcome.finished, 1);
        QVERIFY(outcome.aborted.isEmpty());
        // One request per poll, since each answer is final. The failed poll also leaves the list,
        // so it is not asked again in a later run.
        QCOMPARE(_server->state().requests().size(), 3);
        QCOMPARE(pendingPolls(), QStringList());

        // The confirmed uploads are in the journal, their resume records gone.
        for (const auto &[name, fileId, etag] : {std::tuple{"a.bin", "101", "ea"}, std::tuple{"c.bin", "103", "ec"}}) {
            SyncJournalFileRecord record;
            QVERIFY(_journal->getFileRecord(QString::fromLatin1(name), &record));
            QVERIFY(record.isValid());
            QCOMPARE(record._fileId, QByteArray(fileId));
            QCOMPARE(record._etag, QByteArray(etag));
            QCOMPARE(record._modtime, qint64(1700000000));
            QVERIFY(!_journal->getUploadInfo(QString::fromLatin1(name))._valid);
        }
        // The failed one is not recorded as uploaded; its resume record stays.
        SyncJournalFileRecord failed;
        QVERIFY(_journal->getFileRecord(QStringLiteral("b.bin"), &failed));
        QVERIFY(!failed.isValid());
        QVERIFY(_journal->getUploadInfo(QStringLiteral("b.bin"))._valid);
    }

    void journalThatCannotBeWrittenStopsTheCleanUp()
    {
        addPendingUpload(QStringLiteral("a.bin"));
        addPendingUpload(QStringLiteral("b.bin"));
        addPendingUpload(QStringLiteral("c.bin"));
        // All three get a good answer, so the test holds whichever poll is asked first.
        for (const QString name : {QStringLiteral("a.bin"), QStringLiteral("b.bin"), QStringLiteral("c.bin")}) {
            _jobStatus->answers[name] = finishedAnswer("1", "e");
        }
        _journal->close();
        // The trigger refuses new rows in the metadata table only. Poll entries can still be
        // deleted, which the count at the end relies on.
        QCOMPARE(Fixtures::RawJournal(_journalPath).exec(
                     "CREATE TRIGGER refuse BEFORE INSERT ON metadata BEGIN SELECT RAISE(ABORT, 'disk says no'); END;"),
            QString());

        const Outcome outcome = run();
        QCOMPARE(outcome.finished, 0);
        QCOMPARE(outcome.aborted.size(), 1);
        QCOMPARE(outcome.aborted.first().first, QStringLiteral("Error writing metadata to the database"));
        QCOMPARE(outcome.aborted.first().second, ErrorCategory::General);
        // Nothing after the failure was asked; those polls wait for the next run.
        QCOMPARE(_server->state().requests().size(), 1);
        // Three polls were stored and one was asked; its entry is removed even though its file
        // record could not be written.
        QCOMPARE(pendingPolls().size(), 2);
    }

    void pollOutOfReachDoesNotHoldTheCleanUp()
    {
        addPendingUpload(QStringLiteral("a.bin"));
        addPendingUpload(QStringLiteral("b.bin"));
        _jobStatus->answers[QStringLiteral("b.bin")] = finishedAnswer("102", "eb");
        // Every poll of a.bin loses its connection.
        _server->addFault(Fault::on("GET", QStringLiteral("/jobs/a.bin")).dropped());

        const Outcome outcome = run();
        _server->state().faults().clear();
        // An unreachable poll counts neither as an abort nor as done: the job still reports
        // finished, and the entry stays in the journal.
        QCOMPARE(outcome.finished, 1);
        QVERIFY(outcome.aborted.isEmpty());
        // b.bin is done; a.bin waits for a run that reaches the server.
        QCOMPARE(pendingPolls(), QStringList{QStringLiteral("a.bin")});
        SyncJournalFileRecord record;
        QVERIFY(_journal->getFileRecord(QStringLiteral("b.bin"), &record));
        QCOMPARE(record._etag, QByteArray("eb"));
    }

    void fatalPollFailureStopsTheCleanUp()
    {
        addPendingUpload(QStringLiteral("a.bin"));
        addPendingUpload(QStringLiteral("b.bin"));
        // A server that is not there: the connection is refused.
        QUrl deadUrl;
        {
            // The emulator lives only in this block, so the URL has a valid form and port but no
            // listener by the time it is used.
            ServerEmulator gone;
            deadUrl = gone.listen(Emulator::LoopbackServer::Scheme::Http);
            QVERIFY(deadUrl.isValid());
        }
        setUpAccount(_account, {.url = deadUrl});

        const Outcome outcome = run();
        // The account is shared by all tests, so it is pointed back at the live server before the
        // checks, since a failing check returns from the function at once.
        setUpAccount(_account, {.url = _url});
        QCOMPARE(outcome.finished, 0);
        QCOMPARE(outcome.aborted.size(), 1);
        QVERIFY(!outcome.aborted.first().first.isEmpty());
        QCOMPARE(outcome.aborted.first().second, ErrorCategory::General);
        // Unlike after a failed journal write, the poll that was tried keeps its entry too, so
        // both remain for a later run.
        QCOMPARE(pendingPolls(), (QStringList{QStringLiteral("a.bin"), QStringLiteral("b.bin")}));
    }
};

QTEST_GUILESS_MAIN(TestCleanupPollsJob)
#include "tst_cleanuppollsjob.moc"
