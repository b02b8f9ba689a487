// The bulk upload job against the server emulator's bulk endpoint over
// loopback HTTPS, with a journal on disk. The propagator never sets uploads
// aside for it, so the tests hand it its queue directly.

#include "bulkuploadhandler.h"
#include "common/syncjournaldb.h"
#include "common/syncjournalfilerecord.h"
#include "common/utility.h"
#include "common/vfsoff.h"
#include "core/syncoptions.h"
#include "propagator/fernholdpropagator.h"
#include "core/filesystem.h"
#include "transfers/bulkpropagatorjob.h"
#include "transfers/putmultifilejob.h"
#include "transfers/standardtransferjobfactory.h"

#include "accountfixture.h"
#include "onfirstchildoftype.h"
#include "serverfixture.h"
#include "stuckwatchdog.h"
#include "tempfiles.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDateTime>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

using namespace FHX;
using namespace AccountFixture;
using FHX::Emulator::BulkUploadHandler;
using FHX::Emulator::Fault;
using FHX::Emulator::ServerEmulator;
using Fixtures::pattern;

namespace {

// A sync folder with its journal, a propagator over it and one bulk job.
class BulkRun
{
public:
    explicit BulkRun(const AccountPtr &account)
        : _journal(_dbDir.filePath(QStringLiteral(".sync_journal.db")))
        , _propagator(account, _localDir.path(), QStringLiteral("/"), &_journal, _exclusions)
    {
        SyncOptions options;
        // A backend without virtual files, so the items are handled as ordinary local files.
        options._vfs = QSharedPointer<VfsOff>::create();
        _propagator.setTransferJobFactory(std::make_shared<StandardTransferJobFactory>());
        _propagator.setSyncOptions(options);
        QObject::connect(&_propagator, &FernholdPropagator::itemCompleted, &_propagator,
            [this](const SyncFileItemPtr &item, ErrorCategory) {
                // The list keeps the order and would show a file reported twice; the hash keeps
                // the last item reported for each name.
                completions.append(item->_file);
                completed.insert(item->_file, item);
            });
    }

    QString localPath(const QString &relative) const { return _localDir.filePath(relative); }
    SyncJournalDb &journal() { return _journal; }
    FernholdPropagator &propagator() { return _propagator; }

    // A local file written an hour ago, and the item discovery makes for it.
    SyncFileItemPtr upItem(const QString &relative, const QByteArray &content, bool writeIt = true)
    {
        if (writeIt) {
            Fixtures::writeFile(localPath(relative), content);
            FileSystem::setModTime(localPath(relative), QDateTime::currentSecsSinceEpoch() - 3600);
        }
        auto item = SyncFileItemPtr::create();
        item->_file = relative;
        item->_originalFile = relative;
        item->_instruction = REZIR_INSTRUCTION_NEW;
        item->_direction = SyncFileItem::Up;
        item->_type = ItemTypeFile;
        // The time is read back from the disk, so item and file agree even where the file system
        // stores it less finely. Without a file there is nothing to read, and the same hour-old
        // time is made up: such an item names a file that its preparation cannot find.
        item->_modtime = writeIt ? FileSystem::getModTime(localPath(relative)) : QDateTime::currentSecsSinceEpoch() - 3600;
        item->_size = content.size();
        return item;
    }

    BulkPropagatorJob *makeJob(const std::deque<SyncFileItemPtr> &items)
    {
        _job = new BulkPropagatorJob(&_propagator, items);
        // The spy has to be there before the job starts, or an early finish would go unnoticed.
        _finished = std::make_unique<QSignalSpy>(_job, &PropagatorJob::finished);
        // Keeps what had been reported at the moment the job finished. A file missing here but
        // present in completions was reported after the job had declared itself done.
        QObject::connect(_job, &PropagatorJob::finished, _job, [this] { completionsAtFinish = completions; });
        return _job;
    }

    // Starts the job and waits until it finishes; its status, or NoStatus.
    SyncFileItem::Status runToEnd(const std::deque<SyncFileItemPtr> &items)
    {
        makeJob(items)->scheduleSelfOrChild();
        return waitForFinish();
    }

    SyncFileItem::Status waitForFinish()
    {
        // Looks for a finish already noted before waiting, as wait only sees later ones. NoStatus
        // is the result after two minutes without one, and also what a job finishes with when all
        // went well, so tests add finishCount or the items' own status to tell the two apart.
        if (_finished->isEmpty() && !_finished->wait(120000)) {
            return SyncFileItem::NoStatus;
        }
        return _finished->first().first().value<SyncFileItem::Status>();
    }

    int finishCount() const { return static_cast<int>(_finished->count()); }

    QStringList completions;
    QStringList completionsAtFinish;
    QHash<QString, SyncFileItemPtr> completed;

private:
    QTemporaryDir _localDir;
    QTemporaryDir _dbDir;
    // Members are built in the order declared and destroyed in reverse. The journal needs _dbDir,
    // and the propagator needs both the journal and the exclusions, so it must stay below them.
    SyncJournalDb _journal;
    QSet<QString> _exclusions;
    FernholdPropagator _propagator;
    BulkPropagatorJob *_job = nullptr;
    std::unique_ptr<QSignalSpy> _finished;
};

} // namespace

QByteArray headerValue(const Emulator::HeaderList &headers, const QByteArray &name)
{
    for (const auto &header : headers) {
        // Names are compared byte for byte, case included, and the first match wins. The text
        // returned when there is none differs from the empty value of a header that is present.
        if (header.first == name) {
            return header.second;
        }
    }
    return "<none>";
}

class TestBulkPropagatorJob : public QObject
{
    Q_OBJECT

private:
    ServerEmulator *_server = nullptr;
    QUrl _url;
    AccountPtr _account;

    Emulator::FileTree &files() const { return _server->user(QStringLiteral("alice"))->files(); }
    BulkUploadHandler *bulk() const { return _server->dispatcher().handler<BulkUploadHandler>(); }
    QByteArray serverContent(const QString &path) const
    {
        const auto *node = files().find(path);
        // A missing file gets a text of its own, since an empty array is the right content for an
        // empty file such as Docs/empty.txt.
        return node ? files().content(node) : QByteArray("<missing>");
    }
    int bulkRequests() const
    {
        int count = 0;
        for (const auto &request : _server->state().requests()) {
            // The comparison yields 0 or 1 and is added as a number. Only requests since the last
            // clearRequests are counted, which init calls before each test.
            count += request.method == "POST" && request.url.path().endsWith(QStringLiteral("/remote.php/dav/bulk"));
        }
        return count;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Sets the locale for the whole process, so that message texts compared below do not
        // depend on the machine.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        _server = ServerFixture::startAliceServer(this, &_url);
        QVERIFY(_server);
        _account = makeAccount(*_server, _url, QStringLiteral("alice"), QStringLiteral("secret"));
    }

    void init()
    {
        // Runs before each test and each data row and takes back what the last one did to the
        // server: noted requests, faults, the form of the bulk answers and the Docs folder. The
        // account is not touched here, so a test that changes its settings leaves them changed for
        // the next.
        _server->state().clearRequests();
        _server->state().faults().clear();
        bulk()->setFileIdMember(QStringLiteral("fileid"));
        bulk()->setOmittedPaths({});
        bulk()->clearReceived();
        const auto *docs = files().find(QStringLiteral("Docs"));
        if (docs) {
            QVERIFY(files().remove(const_cast<Emulator::FileNode *>(docs), true));
        }
        QVERIFY(files().mkdir(QStringLiteral("Docs")));
    }

    void uploadsTheQueueInOneRequestAndRecordsEachFile_data()
    {
        QTest::addColumn<QString>("serverVersion");
        QTest::addColumn<bool>("md5");
        QTest::newRow("a server before 32 gets each part's MD5") << QStringLiteral("31.0.4") << true;
        QTest::newRow("a server from 32 on gets no MD5") << QStringLiteral("32.0.0") << false;
    }
    void uploadsTheQueueInOneRequestAndRecordsEachFile()
    {
        QFETCH(QString, serverVersion);
        QFETCH(bool, md5);
        setUpAccount(_account, {.serverVersion = serverVersion});
        BulkRun run(_account);
        QVERIFY(QDir().mkpath(run.localPath(QStringLiteral("Docs"))));
        files().writeFile(QStringLiteral("Docs/old.txt"), "old");
        auto changed = run.upItem(QStringLiteral("Docs/old.txt"), "changed content");
        changed->_instruction = REZIR_INSTRUCTION_SYNC;
        // The item carries the ETag the server holds now, so the guard sent with the upload
        // matches and the change is accepted. With another value the file would be refused, as in
        // aRefusedFileFailsAloneAndCountsTowardsResettingItsUpload.
        changed->_etag = files().find(QStringLiteral("Docs/old.txt"))->etag;
        const std::deque<SyncFileItemPtr> items = {run.upItem(QStringLiteral("Docs/a.txt"), "alpha"),
            run.upItem(QStringLiteral("Docs/empty.txt"), QByteArray()), changed};

        // Copied now, because a successful upload overwrites the item's ETag with the one from the
        // answer. The header check at the end needs the old value.
        const QByteArray oldEtag = changed->_etag;
        // Success leaves the job's status untouched.
        QCOMPARE(run.runToEnd(items), SyncFileItem::NoStatus);
        QCOMPARE(run.finishCount(), 1);
        QCOMPARE(bulkRequests(), 1);
        QCOMPARE(serverContent(QStringLiteral("Docs/a.txt")), QByteArray("alpha"));
        QCOMPARE(serverContent(QStringLiteral("Docs/empty.txt")), QByteArray());
        QCOMPARE(serverContent(QStringLiteral("Docs/old.txt")), QByteArray("changed content"));

        for (const auto &item : items) {
            QCOMPARE(item->_status, SyncFileItem::Success);
            const auto *node = files().find(item->_file);
            // Both the ETag and the file id must be the server's own after the upload. The journal
            // is then compared with the item, so all three agree.
            QCOMPARE(item->_etag, node->etag);
            QCOMPARE(item->_fileId, _server->state().longFileId(node->fileId).toLatin1());
            SyncJournalFileRecord record;
            QVERIFY(run.journal().getFileRecord(item->_file, &record));
            QCOMPARE(record._fileId, item->_fileId);
            // An upload record is written before the request goes out; success has to remove it,
            // or the file would still count as an unfinished upload.
            QVERIFY(!run.journal().getUploadInfo(item->_file)._valid);
        }

        // Headers in ascending byte order; an empty file says so; a known
        // ETag guards a changed file.
        const auto parts = bulk()->receivedParts();
        // Files go out in the order their preparation ends.
        QHash<QByteArray, Emulator::HeaderList> byPath;
        for (const auto &part : parts) {
            byPath.insert(headerValue(part, "X-File-Path"), part);
        }
        const auto alpha = byPath.value("/Docs/a.txt");
        QCOMPARE(parts.size(), 3);
        QByteArrayList names;
        for (const auto &header : alpha) {
            names.append(header.first);
        }
        QByteArrayList expected = {"Content-Length", "Content-Type", "FH-Checksum", "X-File-Mtime", "X-File-Path"};
        if (md5) {
            // Position 3 lies between FH-Checksum and X-File-Mtime. In byte order X-File-MD5 comes
            // before X-File-Mtime, because after the common "X-File-M" the capital D sorts before
            // the small t.
            expected.insert(3, "X-File-MD5");
            QCOMPARE(headerValue(alpha, "X-File-MD5"), QCryptographicHash::hash("alpha", QCryptographicHash::Md5).toHex());
        }
        QCOMPARE(names.join(','), expected.join(','));
        QVERIFY(alpha.contains(qMakePair(QByteArray("FH-Checksum"),
            QByteArray("SHA1:" + QCryptographicHash::hash("alpha", QCryptographicHash::Sha1).toHex()))));
        QCOMPARE(headerValue(byPath.value("/Docs/empty.txt"), "Content-Length"), QByteArray("0"));
        // On the wire the ETag stands in double quotes, while the item keeps it without them.
        QCOMPARE(headerValue(byPath.value("/Docs/old.txt"), "If-Match"), QByteArray('"' + oldEtag + '"'));
    }

    // One request carries the files one after the other: each counts only
    // its own bytes sent, so the files' bytes together never run ahead of
    // the request's, and each ends whole.
    void eachFileCountsOnlyItsOwnBytesSent()
    {
        BulkRun run(_account);
        QVERIFY(QDir().mkpath(run.localPath(QStringLiteral("Docs"))));
        std::deque<SyncFileItemPtr> items;
        for (int i = 1; i <= 3; ++i) {
            // Three files of 262,144 bytes make 786,432 bytes of content. The request is larger
            // still by the headers of its parts, so the files' sum can stay at or below the bytes
            // sent.
            items.push_back(run.upItem(QStringLiteral("Docs/part%1.bin").arg(i), pattern(256 * 1024)));
        }
        QHash<QString, qint64> reported;
        // The signal gives a running total for the file and not a step, so the newest value
        // replaces the one before.
        connect(&run.propagator(), &FernholdPropagator::progress, this,
            [&](const SyncFileItem &item, qint64 bytes) { reported[item._file] = bytes; });
        QStringList ahead;
        int looks = 0;
        // Looked at after the job has handed each report on to its files.
        Fixtures::OnFirstChildOfType<PutMultiFileJob> watch([&](PutMultiFileJob *job) {
            // Qt calls slots in the order they were connected. This one is connected after the
            // bulk job's own, so the map already holds the figures that belong to the same report.
            connect(job, &PutMultiFileJob::uploadProgress, this, [&](qint64 sent, qint64 total) {
                // Reports without a known total say nothing about the progress of the body and are
                // left out.
                if (total <= 0) {
                    return;
                }
                ++looks;
                qint64 files = 0;
                for (const qint64 bytes : std::as_const(reported)) {
                    files += bytes;
                }
                // If each file took the request's figure for its own, 100,000 bytes sent would
                // show up as 300,000 for the three files.
                if (files > sent) {
                    ahead.append(QStringLiteral("%1 bytes of the files for %2 of %3 sent").arg(files).arg(sent).arg(total));
                }
            });
        });
        QCOMPARE(run.runToEnd(items), SyncFileItem::NoStatus);
        QVERIFY(watch.acted());
        // Without a single report looked at, the list of errors would be empty too and the test
        // would pass without having tested anything.
        QVERIFY(looks > 0);
        QVERIFY2(ahead.isEmpty(), qPrintable(ahead.join(QLatin1String("; "))));
        for (const auto &item : items) {
            QCOMPARE(reported.value(item->_file), item->_size);
        }
    }

    void eachPartIsReadFromItsFileAsTheRequestGoesOut()
    {
        // A file rewritten after the request was built but before it went out
        // arrives with its new bytes: nothing was read ahead into memory.
        BulkRun run(_account);
        QVERIFY(QDir().mkpath(run.localPath(QStringLiteral("Docs"))));
        const QByteArray before(256 * 1024, 'a');
        // Exactly as long as the first content, so the length the part announced still holds. Only
        // the bytes tell which version was sent.
        const QByteArray after(256 * 1024, 'b');
        auto item = run.upItem(QStringLiteral("Docs/big.bin"), before);
        auto *job = run.makeJob({item});
        const QString path = run.localPath(QStringLiteral("Docs/big.bin"));
        // The old time is put back after rewriting. With size and time unchanged the upload goes
        // through as normal, and the content on the server answers the question.
        const qint64 mtime = FileSystem::getModTime(path);
        bool rewritten = false;
        struct ChildWatch : QObject
        {
            std::function<void()> onRequest;
            bool eventFilter(QObject *, QEvent *event) override
            {
                // A child is not fully made when it is announced; what it
                // is shows once the current call has returned, by when a
                // request is built and sent but not yet read by the
                // network layer.
                if (event->type() == QEvent::ChildAdded) {
                    // The call is bound to this object and queued, so it runs from the event loop
                    // and is dropped if the watcher is gone by then.
                    QMetaObject::invokeMethod(this, onRequest, Qt::QueuedConnection);
                }
                // False passes the event on, so the watched job still gets it.
                return false;
            }
        } watch;
        watch.onRequest = [&] {
            // Called for each child the job gains, whatever its type. The search picks out the
            // request, and the flag keeps the file from being written again once that has worked.
            if (!rewritten && job->findChild<PutMultiFileJob *>()) {
                rewritten = Fixtures::writeFile(path, after) && FileSystem::setModTime(path, mtime);
            }
        };
        job->installEventFilter(&watch);
        job->scheduleSelfOrChild();
        run.waitForFinish();
        // Checked before the content: if the file was never rewritten, the comparison below would
        // say nothing about when it was read.
        QVERIFY(rewritten);
        QCOMPARE(serverContent(QStringLiteral("Docs/big.bin")), after);
    }

    void aFileThatShrinksWhileItIsSentFailsAndIsTriedAgain()
    {
        BulkRun run(_account);
        QVERIFY(QDir().mkpath(run.localPath(QStringLiteral("Docs"))));
        auto shrinking = run.upItem(QStringLiteral("Docs/shrinks.bin"), pattern(4 * 1024 * 1024));
        auto other = run.upItem(QStringLiteral("Docs/other.txt"), "other");
        auto *job = run.makeJob({shrinking, other});
        // Cut short once the request is built, before its parts are read: the
        // part can no longer deliver the length it announced.
        Fixtures::OnFirstChildOfType<PutMultiFileJob> cut([&](PutMultiFileJob *) {
            // A failed check inside the lambda returns only from the lambda; it marks the test as
            // failed, but the job still runs on to its end.
            QVERIFY(QFile::resize(run.localPath(QStringLiteral("Docs/shrinks.bin")), 1000));
        });
        // Its 90 seconds run out before the 120 that waitForFinish allows, so a job that hangs is
        // reported with this text.
        Fixtures::StuckWatchdog watchdog(std::chrono::seconds(90), "a bulk upload whose file shrank never ended");
        job->scheduleSelfOrChild();

        QCOMPARE(run.waitForFinish(), SyncFileItem::NormalError);
        QVERIFY(cut.acted());
        QCOMPARE(run.finishCount(), 1);
        // The changed file gets only a soft error and asks for another sync, while the job as a
        // whole ends with a normal error because of the other file in the batch.
        QCOMPARE(shrinking->_status, SyncFileItem::SoftError);
        QCOMPARE(shrinking->_errorString, QStringLiteral("Local file changed during sync."));
        QVERIFY(run.propagator()._needsAnotherSync);
        QVERIFY(!files().find(QStringLiteral("Docs/shrinks.bin")));
        // Nothing claims it went up: the next run uploads what the file holds then.
        SyncJournalFileRecord record;
        QVERIFY(run.journal().getFileRecord(shrinking->_file, &record));
        QVERIFY(!record.isValid());
        // The request it spoiled failed for the whole batch.
        QCOMPARE(other->_status, SyncFileItem::NormalError);
    }

    // A file saved again while its request is under way, after every byte
    // of it was read: the server holds the version read, and that is what
    // the record says; the next run comes at once for the new one.
    void aFileSavedWhileItsAnswerIsOnTheWayIsSentAgain()
    {
        const int held = _server->addFault(Fault::on("POST", QStringLiteral("*/remote.php/dav/bulk")).heldBack().once());
        BulkRun run(_account);
        QVERIFY(QDir().mkpath(run.localPath(QStringLiteral("Docs"))));
        auto item = run.upItem(QStringLiteral("Docs/saved.txt"), "first");
        auto *job = run.makeJob({item});
        Fixtures::StuckWatchdog watchdog(std::chrono::seconds(90), "a bulk upload whose answer was held never ended");
        job->scheduleSelfOrChild();
        // A hit on the fault shows that the request has reached the server. The file must be saved
        // after that and before the answer is released; earlier, the new bytes might still have
        // been sent.
        QVERIFY(QTest::qWaitFor([&] { return _server->state().faults().hits(held) > 0; }, 60000));
        // Differs from the uploaded version in both size and time: 14 bytes and not 5, written now
        // and not an hour ago.
        QVERIFY(Fixtures::writeFile(run.localPath(QStringLiteral("Docs/saved.txt")), "second version"));
        _server->state().releaseHeldAnswers();

        run.waitForFinish();
        QCOMPARE(serverContent(QStringLiteral("Docs/saved.txt")), QByteArray("first"));
        QVERIFY(run.propagator()._needsAnotherSync);
    }

    void theFileIdIsKeptWhicheverMemberCarriesIt_data()
    {
        QTest::addColumn<QString>("member");
        QTest::newRow("the id comes as fileid") << QStringLiteral("fileid");
        QTest::newRow("the id comes only as FH-FileID") << QStringLiteral("FH-FileID");
    }
    void theFileIdIsKeptWhicheverMemberCarriesIt()
    {
        QFETCH(QString, member);
        bulk()->setFileIdMember(member);
        BulkRun run(_account);
        QVERIFY(QDir().mkpath(run.localPath(QStringLiteral("Docs"))));
        auto item = run.upItem(QStringLiteral("Docs/id.txt"), "id");
        QCOMPARE(run.runToEnd({item}), SyncFileItem::NoStatus);
        // Needed beside the status above, because NoStatus would also come back if the job never
        // finished.
        QCOMPARE(run.finishCount(), 1);
        const QByteArray expected = _server->state().longFileId(files().find(QStringLiteral("Docs/id.txt"))->fileId).toLatin1();
        // Rules out that the comparisons below pass only because both sides are empty.
        QVERIFY(!expected.isEmpty());
        QCOMPARE(item->_fileId, expected);
        SyncJournalFileRecord record;
        QVERIFY(run.journal().getFileRecord(item->_file, &record));
        QCOMPARE(record._fileId, expected);
    }

    void aRefusedFileFailsAloneAndCountsTowardsResettingItsUpload()
    {
        BulkRun run(_account);
        QVERIFY(QDir().mkpath(run.localPath(QStringLiteral("Docs"))));
        files().writeFile(QStringLiteral("Docs/old.txt"), "old");
        auto stale = run.upItem(QStringLiteral("Docs/old.txt"), "mine");
        stale->_instruction = REZIR_INSTRUCTION_SYNC;
        // Matches no version on the server, so the If-Match guard of this part fails. The server
        // answers 412 for this file alone, and the other part of the same request is stored.
        stale->_etag = "stale";
        auto fine = run.upItem(QStringLiteral("Docs/fine.txt"), "fine");
        QCOMPARE(run.runToEnd({stale, fine}), SyncFileItem::NormalError);
        QCOMPARE(stale->_status, SyncFileItem::NormalError);
        QVERIFY(stale->_errorString.contains(QStringLiteral("If-Match")));
        QCOMPARE(stale->_httpErrorCode, 412);
        // The failure is counted in the file's upload record in the journal, so it outlives this
        // run. The exclusion checked next is kept by the propagator.
        QCOMPARE(run.journal().getUploadInfo(stale->_file)._errorCount, 1);
        QVERIFY(run.propagator().isInBulkUploadBlackList(stale->_file));
        QCOMPARE(fine->_status, SyncFileItem::Success);
        QCOMPARE(serverContent(QStringLiteral("Docs/old.txt")), QByteArray("old"));
    }

    // Where names differing only in case are two names, both files go up.
    void namesThatDifferOnlyInCaseAreTwoFiles()
    {
        // The setting holds for the whole process, so each run of the program executes either this
        // test or the next one and skips the other.
        if (Utility::fsCasePreserving()) {
            QSKIP("runs where names differing only in case are two names");
        }
        BulkRun run(_account);
        QVERIFY(QDir().mkpath(run.localPath(QStringLiteral("Docs"))));
        auto lower = run.upItem(QStringLiteral("Docs/x.txt"), "lower");
        auto upper = run.upItem(QStringLiteral("Docs/X.txt"), "upper");
        QCOMPARE(run.runToEnd({lower, upper}), SyncFileItem::NoStatus);
        QCOMPARE(lower->_status, SyncFileItem::Success);
        QCOMPARE(upper->_status, SyncFileItem::Success);
        QCOMPARE(serverContent(QStringLiteral("Docs/x.txt")), QByteArray("lower"));
        QCOMPARE(serverContent(QStringLiteral("Docs/X.txt")), QByteArray("upper"));
    }

    // Where they are one name, neither spelling can be told apart: both stay
    // local. Needs the case-preserving setting of the process (its own CTest
    // registration).
    void namesThatDifferOnlyInCaseStayLocal()
    {
        if (!Utility::fsCasePreserving()) {
            QSKIP("runs where names differing only in case are one (FERNHOLD_TEST_CASE_PRESERVING)");
        }
        BulkRun run(_account);
        QVERIFY(QDir().mkpath(run.localPath(QStringLiteral("Docs"))));
        auto lower = run.upItem(QStringLiteral("Docs/x.txt"), "lower");
        auto upper = run.upItem(QStringLiteral("Docs/X.txt"), "upper");
        auto other = run.upItem(QStringLiteral("Docs/y.txt"), "other");
        QCOMPARE(run.runToEnd({lower, upper, other}), SyncFileItem::NormalError);
        QCOMPARE(lower->_status, SyncFileItem::NormalError);
        QCOMPARE(upper->_status, SyncFileItem::NormalError);
        QCOMPARE(lower->_errorString,
            QStringLiteral("File Docs/x.txt cannot be uploaded because another file with the same name, differing only in case, exists"));
        // The clash costs only the two files involved; the third goes up in the same run, although
        // the job's status is an error.
        QCOMPARE(other->_status, SyncFileItem::Success);
        QVERIFY(!files().find(QStringLiteral("Docs/x.txt")));
        QVERIFY(!files().find(QStringLiteral("Docs/X.txt")));
    }

    void aNameWithALineBreakCannotWriteHeadersOfItsOwn()
    {
        BulkRun run(_account);
        QVERIFY(QDir().mkpath(run.localPath(QStringLiteral("Docs"))));
        // Copied as it is into the part's headers, this name would end the X-File-Path line after
        // /Docs/a.txt and add a second one naming /Docs/other.txt as the target.
        auto injected = run.upItem(QStringLiteral("Docs/a.txt\r\nX-File-Path: /Docs/other.txt"), "injected");
        QCOMPARE(run.runToEnd({injected}), SyncFileItem::NormalError);
        QCOMPARE(injected->_status, SyncFileItem::NormalError);
        QVERIFY(injected->_errorString.contains(QStringLiteral("control character")));
        // The file is turned down before anything is sent, so the server receives no part at all.
        QVERIFY(bulk()->receivedParts().isEmpty());
        QVERIFY(!files().find(QStringLiteral("Docs/other.txt")));
    }

    void uploadsSetAsideGoUpInBulkAfterTheRunsOtherJobs()
    {
        BulkRun run(_account);
        QVERIFY(QDir().mkpath(run.localPath(QStringLiteral("Docs"))));
        auto late = run.upItem(QStringLiteral("Docs/late.txt"), "late");
        // A folder to be made locally gives the run a job of its own, so that there is something
        // for the delayed upload to come after.
        auto folder = SyncFileItemPtr::create();
        folder->_file = QStringLiteral("Made");
        folder->_originalFile = folder->_file;
        folder->_type = ItemTypeDirectory;
        folder->_direction = SyncFileItem::Down;
        folder->_instruction = REZIR_INSTRUCTION_NEW;
        folder->_modtime = 1700000000;
        QSignalSpy finished(&run.propagator(), &FernholdPropagator::finished);
        run.propagator().start({folder});
        // start returns while the run is still under way, so an upload set aside now still belongs
        // to it. It has to be finished before the propagator reports its end.
        run.propagator().pushDelayedUploadTask(late);
        QVERIFY(finished.wait(60000));
        QCOMPARE(finished.first().first().value<SyncFileItem::Status>(), SyncFileItem::Success);
        QVERIFY(QFileInfo(run.localPath(QStringLiteral("Made"))).isDir());
        QCOMPARE(late->_status, SyncFileItem::Success);
        QCOMPARE(serverContent(QStringLiteral("Docs/late.txt")), QByteArray("late"));
        QCOMPARE(bulkRequests(), 1);
        QVERIFY(run.propagator().delayedTasks().empty());
    }

    void aFileTheAnswerLeavesOutStaysUnreported()
    {
        bulk()->setOmittedPaths({QStringLiteral("/Docs/dropped.txt")});
        BulkRun run(_account);
        QVERIFY(QDir().mkpath(run.localPath(QStringLiteral("Docs"))));
        auto dropped = run.upItem(QStringLiteral("Docs/dropped.txt"), "d");
        auto kept = run.upItem(QStringLiteral("Docs/kept.txt"), "k");
        QCOMPARE(run.runToEnd({dropped, kept}), SyncFileItem::NoStatus);
        // The answer says nothing about the other file, so it is neither a success nor a failure:
        // it gets no completion and keeps its initial status, and the job still finishes.
        QCOMPARE(run.completions, QStringList{QStringLiteral("Docs/kept.txt")});
        QCOMPARE(dropped->_status, SyncFileItem::NoStatus);
    }

    void aFailedRequestReportsItsFilesAsNetworkErrors()
    {
        // Set without once, so each further attempt would meet the same 503 as the first.
        _server->addFault(Fault::on("POST", QStringLiteral("*/remote.php/dav/bulk")).withStatus(503));
        BulkRun run(_account);
        QVERIFY(QDir().mkpath(run.localPath(QStringLiteral("Docs"))));
        auto item = run.upItem(QStringLiteral("Docs/a.txt"), "a");
        QCOMPARE(run.runToEnd({item}), SyncFileItem::NormalError);
        QCOMPARE(item->_status, SyncFileItem::NormalError);
        // Only the start is compared, because the rest of the text comes from the failed reply.
        QVERIFY(item->_errorString.startsWith(QStringLiteral("Network error: ")));
        QCOMPARE(run.finishCount(), 1);
    }

    // A bulk upload redirected to another server is not sent there, and
    // another server's word that it stored the files is never taken: each
    // file fails with where the request was sent, and nothing is recorded.
    void aBulkUploadRedirectedToAnotherServerStoresNothing()
    {
        auto *other = otherHostServer(this);
        const QUrl otherUrl = other->listen();
        QVERIFY(otherUrl.isValid());
        // The account accepts the certificates of both servers, so a TLS error cannot be what
        // stops the upload. The refusal has to come from the handling of the redirect.
        trustBoth(_account, *_server, *other);
        // The other server would confirm the file as stored, with an ETag and an id. If the job
        // followed the redirect, the item would look uploaded and the checks below would fail.
        other->addFault(Fault::on("POST", QStringLiteral("*"))
                .withStatus(200, R"({"/Docs/a.txt":{"error":false,"etag":"elsewhere","fileid":"999","X-FH-MTime":"accepted"}})",
                    "application/json"));
        const QString otherBulk = otherUrl.toString() + QStringLiteral("/remote.php/dav/bulk");
        // A 307 asks for the same method and body at the new address, so following it would send
        // the files themselves there.
        _server->addFault(Fault::on("POST", QStringLiteral("*/remote.php/dav/bulk")).redirected(otherBulk, 307));

        BulkRun run(_account);
        QVERIFY(QDir().mkpath(run.localPath(QStringLiteral("Docs"))));
        auto item = run.upItem(QStringLiteral("Docs/a.txt"), "the only copy");
        QCOMPARE(run.runToEnd({item}), SyncFileItem::NormalError);

        QCOMPARE(item->_status, SyncFileItem::NormalError);
        QCOMPARE(item->_errorString, QStringLiteral("The server redirected a change to \"%1\", which is not the same server. The change was not sent there.").arg(otherBulk));
        QVERIFY(other->state().requests().isEmpty());
        SyncJournalFileRecord record;
        QVERIFY(run.journal().getFileRecord(QStringLiteral("Docs/a.txt"), &record));
        QVERIFY(!record.isValid());
        QCOMPARE(serverContent(QStringLiteral("Docs/a.txt")), QByteArray("<missing>"));
        // The account is shared by the tests, so its trust goes back to the one server before the
        // other is deleted.
        setUpAccount(_account, {.sslConfiguration = trusting(_server->certificate())});
        delete other;
    }

    // Nor is another origin's word taken when it reaches the job without a
    // redirect: here from the address the account left while the request
    // was under way.
    void aBulkAnswerFromAnotherOriginStoresNothing()
    {
        const int held = _server->addFault(Fault::on("POST", QStringLiteral("*/remote.php/dav/bulk")).heldBack().once());
        QObject scope;
        answerFromAnotherOriginOnceHeld(*_server, _account, held, &scope);

        BulkRun run(_account);
        QVERIFY(QDir().mkpath(run.localPath(QStringLiteral("Docs"))));
        auto item = run.upItem(QStringLiteral("Docs/a.txt"), "the only copy");
        QCOMPARE(run.runToEnd({item}), SyncFileItem::NormalError);

        QCOMPARE(item->_status, SyncFileItem::NormalError);
        // _url is where the request was sent. The account has a different address by the time the
        // answer arrives, so the message names the old one.
        QCOMPARE(item->_errorString, QStringLiteral("The answer came from \"%1/remote.php/dav/bulk\", not from the account's server; the change is not taken as done.")
                                         .arg(_url.toString()));
        SyncJournalFileRecord record;
        // The lookup must work and yet find nothing: a record would mark the only copy as safely
        // uploaded.
        QVERIFY(run.journal().getFileRecord(QStringLiteral("Docs/a.txt"), &record));
        QVERIFY(!record.isValid());
    }

    void theJobFinishesOnlyAfterItsRequestsComeBack()
    {
        // Batches of one file each. While the first request is held up, three
        // files fail their preparation one after another, which stops the
        // batches; the job must still wait for the first answer, and send no
        // file twice.
        _server->addFault(Fault::on("POST", QStringLiteral("*/remote.php/dav/bulk")).withDelay(3000).once());
        BulkRun run(_account);
        SyncOptions options = run.propagator().syncOptions();
        // Lowers the largest batch to the smallest chunk size, so the sizes given to the items
        // below are enough to keep them apart.
        options.setMaxChunkSize(options.minChunkSize());
        run.propagator().setSyncOptions(options);
        QVERIFY(QDir().mkpath(run.localPath(QStringLiteral("Docs"))));
        // One byte more than a batch may hold, so no two files fit together. The size is only
        // claimed by the items; the files on disk hold a few bytes.
        const qint64 overBatch = options.minChunkSize() + 1;
        std::deque<SyncFileItemPtr> items;
        const QStringList names = {QStringLiteral("a"), QStringLiteral("gone1"), QStringLiteral("gone2"),
            QStringLiteral("gone3"), QStringLiteral("e"), QStringLiteral("f")};
        for (const QString &name : names) {
            // The three "gone" names get an item but no file, so their preparation fails. The
            // others are really written.
            auto item = run.upItem(QStringLiteral("Docs/%1.txt").arg(name), name.toUtf8(), !name.startsWith(QStringLiteral("gone")));
            item->_size = overBatch;
            items.push_back(item);
        }
        auto *job = run.makeJob(items);
        job->scheduleSelfOrChild();
        // The first file's upload record is written just before its request goes out.
        QTRY_VERIFY_WITH_TIMEOUT(run.journal().getUploadInfo(QStringLiteral("Docs/a.txt"))._valid, 60000);
        // The propagator's next scheduling pass takes the next batch.
        job->scheduleSelfOrChild();

        QCOMPARE(run.waitForFinish(), SyncFileItem::NormalError);
        // The first file must have been reported by the time the job finished, not merely at some
        // point: the snapshot is taken in the finished signal.
        QVERIFY2(run.completionsAtFinish.contains(QStringLiteral("Docs/a.txt")),
            qPrintable(run.completionsAtFinish.join(QLatin1Char(','))));
        QCOMPARE(run.completed.value(QStringLiteral("Docs/a.txt"))->_status, SyncFileItem::Success);
        // The batches stopped at the three failures, so the files behind them were never taken up
        // and are left for a later run.
        QVERIFY(!run.completed.contains(QStringLiteral("Docs/e.txt")));
        QCOMPARE(run.finishCount(), 1);
        // One part in all: the first file was sent once, in spite of the second scheduling call,
        // and no other file reached the server.
        QCOMPARE(bulk()->receivedParts().size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestBulkPropagatorJob)
#include "tst_bulkpropagatorjob.moc"
