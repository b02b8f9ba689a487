/*
 * Runs the job that creates a folder on the server against an emulated server, then checks the
 * item, the requests sent and the journal. init() puts the parent Docs on the server and in the
 * journal. Most tests seed the server or add a fault, build an item with newFolder(), pass it to
 * run() and compare the Outcome. methods() turns the request log into short strings, so one
 * comparison covers which of DELETE, MKCOL and PROPFIND went out and in what order. The abort test
 * creates its job directly, because it has to step in between two requests.
 */
#include "propagator/propagateremotemkdir.h"

#include "account/deletejob.h"
#include "jobs/mkcoljob.h"

#include "remotejobfixture.h"

#include <QtTest/QtTest>

using namespace FHX;
using namespace RemoteJobFixture;
using FHX::Emulator::Fault;

class TestPropagateRemoteMkdir : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<Folder> _folder;

    // Gives each logged request as its verb, a blank and the path below the sync root. The
    // section() call drops everything up to the first /Sync/, so an MKCOL on a path ending in
    // /Sync/Docs/New becomes "MKCOL Docs/New". The log's order is kept.
    QByteArrayList methods() const
    {
        QByteArrayList found;
        for (const auto &request : _folder->requests()) {
            found.append(request.method + ' ' + request.url.path(QUrl::FullyDecoded).section(QStringLiteral("/Sync/"), 1).toUtf8());
        }
        return found;
    }

    static SyncFileItemPtr newFolder(const QString &path, SyncInstructions instruction = REZIR_INSTRUCTION_NEW)
    {
        auto item = RemoteJobFixture::item(path, instruction, SyncFileItem::Up, ItemTypeDirectory);
        // Each item starts out with an ETag, so an empty one in the record after a run shows that
        // the job left it out, not that there was none to begin with.
        item->_etag = "stale-etag";
        return item;
    }

private Q_SLOTS:
    // Qt Test calls init() and cleanup() around each data row, not just around each test function,
    // so a fault, flag or record set by one row is gone before the next.
    void init()
    {
        _folder = std::make_unique<Folder>(this);
        QVERIFY(_folder->isValid());
        _folder->mkdirRemote(QStringLiteral("Docs"));
        QVERIFY(_folder->record(QStringLiteral("Docs"), ItemTypeDirectory));
    }

    void cleanup()
    {
        _folder.reset();
    }

    void newOrExistingFolderIsRecordedWithoutEtag_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QList<int>>("shareTypes");
        QTest::addColumn<bool>("shared");

        QTest::newRow("a new folder is created") << false << QList<int>() << false;
        QTest::newRow("a folder the server has already counts as created") << true << QList<int>() << false;
        QTest::newRow("a folder the user shares is marked shared") << true << QList<int>{0} << true;
    }

    void newOrExistingFolderIsRecordedWithoutEtag()
    {
        QFETCH(bool, exists);
        QFETCH(QList<int>, shareTypes);
        QFETCH(bool, shared);

        // With the folder already there the server answers the MKCOL with 405, WebDAV's reply for
        // a path that is taken. The share types and permissions are set on that node only, so the
        // shareTypes column has no effect in rows where exists is false.
        if (exists) {
            _folder->mkdirRemote(QStringLiteral("Docs/New"));
            _folder->remote(QStringLiteral("Docs/New"))->shareTypes = shareTypes;
            _folder->remote(QStringLiteral("Docs/New"))->permissions = QStringLiteral("RGDNVCK");
        }
        const auto item = newFolder(QStringLiteral("Docs/New"));
        // A QVERIFY that fails inside the lambda returns from the lambda alone: the test is marked
        // as failed but still goes on.
        const Outcome outcome = _folder->run(item, [](PropagateItemJob *job) { QVERIFY(job->isLikelyFinishedQuickly()); });

        QCOMPARE(_folder->lastJobType, QStringLiteral("FHX::PropagateRemoteMkdir"));
        QCOMPARE(outcome.finishedCount, 1);
        QCOMPARE(outcome.status, SyncFileItem::Success);
        QCOMPARE(outcome.category, ErrorCategory::Unspecified);
        // A folder that was made, or found, shows no error text.
        QVERIFY2(outcome.errorString.isEmpty(), qPrintable(outcome.errorString));
        // The item keeps the code of the MKCOL and not that of the PROPFIND that follows it. Both
        // 201 and 405 have to end in Success.
        QCOMPARE(int(item->_httpErrorCode), exists ? 405 : 201);
        // A folder that was found takes the same two requests as one that was made. Depth 0 limits
        // the PROPFIND to the folder itself, without its children.
        QCOMPARE(methods(), QByteArrayList({"MKCOL Docs/New", "PROPFIND Docs/New"}));
        QCOMPARE(_folder->requests().last().header("Depth"), QByteArray("0"));

        const Emulator::FileNode *node = _folder->remote(QStringLiteral("Docs/New"));
        QVERIFY(node && node->isDirectory);
        // The node's own id has to go through longFileId() to get the form that the item and the
        // record hold.
        const QByteArray fileId = _folder->server->state().longFileId(node->fileId).toLatin1();
        QCOMPARE(item->_fileId, fileId);
        QCOMPARE(item->_sharedByMe, shared);
        QCOMPARE(item->_isShared, shared);
        QVERIFY(item->_remotePerm.hasPermission(RemotePermissions::PermAddFolder));
        QVERIFY(item->_lastShareStateFetchedTimestamp > 0);

        const SyncJournalFileRecord rec = _folder->recordOf(QStringLiteral("Docs/New"));
        QVERIFY(rec.isValid());
        QCOMPARE(rec._type, ItemTypeDirectory);
        QVERIFY(rec._etag.isEmpty());
        QCOMPARE(rec._fileId, fileId);
        QCOMPARE(rec._remotePerm, item->_remotePerm);
    }

    void failedCreationWritesNoRecord_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<int>("faultStatus");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("errorString");

        QTest::newRow("an OK without creating is an error naming the status")
            << QByteArray("MKCOL") << 200 << int(SyncFileItem::NormalError)
            << QStringLiteral("Wrong HTTP code returned by server. Expected 201, but received \"200 OK\".");
        QTest::newRow("a refused MKCOL carries the server's text") << QByteArray("MKCOL") << 403 << int(SyncFileItem::NormalError) << QString();
        QTest::newRow("a locked parent waits for another sync") << QByteArray("MKCOL") << 423 << int(SyncFileItem::FileLocked) << QString();
        QTest::newRow("a failed PROPFIND fails without text") << QByteArray("PROPFIND") << 500 << int(SyncFileItem::NormalError) << QStringLiteral("");
    }

    void failedCreationWritesNoRecord()
    {
        QFETCH(QByteArray, method);
        QFETCH(int, faultStatus);
        QFETCH(int, status);
        QFETCH(QString, errorString);

        // The PROPFIND row faults only the second request, so its MKCOL goes through and the
        // server does get the folder. That no record is written even then shows that a record
        // needs both requests to succeed.
        _folder->server->addFault(Fault::on(method, QStringLiteral("*/Docs/New")).withStatus(faultStatus));
        const auto item = newFolder(QStringLiteral("Docs/New"));
        const Outcome outcome = _folder->run(item);

        QCOMPARE(outcome.finishedCount, 1);
        QCOMPARE(int(outcome.status), status);
        // A null errorString, as QString() gives, means that the row asks only for some text. One
        // that is not null has to match exactly.
        if (errorString.isNull()) {
            QVERIFY(!outcome.errorString.isEmpty());
        } else {
            QCOMPARE(outcome.errorString, errorString);
        }
        // HTTP counts 200 as a success, so this error comes from the job's own demand for 201.
        if (faultStatus == 200) {
            QCOMPARE(outcome.category, ErrorCategory::General);
        }
        QVERIFY(!_folder->recordOf(QStringLiteral("Docs/New")).isValid());
        // The job has to take itself off the list of active jobs when it fails, too.
        QVERIFY(_folder->propagator->_activeJobList.isEmpty());
    }

    // A local file became a folder: the server's file goes first, as long
    // as it is the one discovery saw there.
    void typeChangeDeletesWhatStandsThereFirst_data()
    {
        QTest::addColumn<bool>("fileOnServer");
        // The value "server" is a marker that the test replaces with the ETag of the file it has
        // just written, which no table can know beforehand. Other values go to the item unchanged.
        QTest::addColumn<QByteArray>("discoveredEtag");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArrayList>("requests");

        const QByteArrayList madeAfterTheDeletion{"DELETE Docs/New", "MKCOL Docs/New", "PROPFIND Docs/New"};
        QTest::newRow("the file in the way is deleted") << true << QByteArray("server") << int(SyncFileItem::Success)
                                                        << madeAfterTheDeletion;
        // The DELETE goes out although nothing stands there, and finding nothing must not keep the
        // job from going on to the MKCOL.
        QTest::newRow("a file gone from the server before discovery leads to the MKCOL")
            << false << QByteArray() << int(SyncFileItem::Success) << madeAfterTheDeletion;
        QTest::newRow("a file edited on the server since discovery stays, and no folder is made")
            << true << QByteArray("stale-etag") << int(SyncFileItem::SoftError) << QByteArrayList{"DELETE Docs/New"};
    }

    void typeChangeDeletesWhatStandsThereFirst()
    {
        QFETCH(bool, fileOnServer);
        QFETCH(QByteArray, discoveredEtag);
        QFETCH(int, status);
        QFETCH(QByteArrayList, requests);

        if (fileOnServer) {
            _folder->writeRemote(QStringLiteral("Docs/New"), "a file");
        }
        const auto item = newFolder(QStringLiteral("Docs/New"), REZIR_INSTRUCTION_TYPE_CHANGE);
        item->_etag = discoveredEtag == "server" ? _folder->remote(QStringLiteral("Docs/New"))->etag : discoveredEtag;
        QCOMPARE(int(_folder->run(item).status), status);
        QCOMPARE(methods(), requests);
        // The DELETE carries the item's ETag as If-Match, in the quotes HTTP asks for; an item
        // without an ETag sends no condition. With stale-etag the condition fails, so the server
        // keeps the edited file. The ETag is read after the run, so this also relies on the job
        // leaving the item's own ETag as it was, even though the record gets none.
        const QByteArray ifMatch = item->_etag.isEmpty() ? QByteArray() : '"' + item->_etag + '"';
        QCOMPARE(_folder->requests().first().header("If-Match"), ifMatch);
        QCOMPARE(_folder->remote(QStringLiteral("Docs/New"))->isDirectory, status == SyncFileItem::Success);
        if (status != SyncFileItem::Success) {
            QCOMPARE(_folder->files().content(_folder->remote(QStringLiteral("Docs/New"))), QByteArray("a file"));
            QVERIFY(_folder->propagator->_needsAnotherSync);
        }
    }

    void renamedFolderIsMovedLocallyFirst()
    {
        QVERIFY(QDir().mkpath(_folder->localPath(QStringLiteral("Docs/Old"))));
        const auto item = newFolder(QStringLiteral("Docs/New"));
        // The item's path is Docs/New while the local folder is still called Docs/Old, and this
        // difference is what makes the job rename on disk.
        item->_originalFile = QStringLiteral("Docs/Old");
        item->_renameTarget = QStringLiteral("Docs/New");
        QSignalSpy touched(_folder->propagator.get(), &FernholdPropagator::touchedFile);

        QCOMPARE(_folder->run(item).status, SyncFileItem::Success);
        QVERIFY(QFileInfo(_folder->localPath(QStringLiteral("Docs/New"))).isDir());
        QVERIFY(!QFileInfo::exists(_folder->localPath(QStringLiteral("Docs/Old"))));
        // The signal comes once for each path, the old one first.
        QCOMPARE(touched.size(), 2);
        QCOMPARE(touched.at(0).first().toString(), _folder->localPath(QStringLiteral("Docs/Old")));
        QCOMPARE(touched.at(1).first().toString(), _folder->localPath(QStringLiteral("Docs/New")));
    }

    void failedLocalRenameSendsNothing()
    {
        const auto item = newFolder(QStringLiteral("Docs/New"));
        // Nothing local has this name, so the rename fails. As it comes before the first request,
        // the server must see nothing of the item.
        item->_originalFile = QStringLiteral("Docs/Missing");
        item->_renameTarget = QStringLiteral("Docs/New");

        const Outcome outcome = _folder->run(item);
        QCOMPARE(outcome.status, SyncFileItem::NormalError);
        QCOMPARE(outcome.category, ErrorCategory::General);
        QVERIFY(!outcome.errorString.isEmpty());
        QVERIFY(_folder->requests().isEmpty());
        QVERIFY(_folder->propagator->_activeJobList.isEmpty());
    }

    void folderInUseIsAFatalError()
    {
        // Makes the fixture's vfs claim that the entry is in use. For a new folder that is a
        // FatalError, while a move answers the same flag with a SoftError.
        _folder->vfs->reportLocked = true;
        const Outcome outcome = _folder->run(newFolder(QStringLiteral("Docs/New")));
        QCOMPARE(outcome.status, SyncFileItem::FatalError);
        QCOMPARE(outcome.errorString, QStringLiteral("The file Docs/New is currently in use"));
    }

    void foldersThatCannotBeCreatedSafelyAreRefused_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");

        QTest::newRow("a name with a line break") << QStringLiteral("Docs/a\r\nb") << int(SyncFileItem::FileNameInvalid);
    }

    void foldersThatCannotBeCreatedSafelyAreRefused()
    {
        QFETCH(QString, path);
        QFETCH(int, status);

        const auto item = newFolder(path);
        const Outcome outcome = _folder->run(item);
        QCOMPARE(int(outcome.status), status);
        QCOMPARE(outcome.category, ErrorCategory::General);
        QVERIFY(!outcome.errorString.isEmpty());
        // The name is refused before the first request, so the line break does not reach the
        // server.
        QVERIFY(_folder->requests().isEmpty());
        QVERIFY(_folder->propagator->_activeJobList.isEmpty());
    }

    void abortBeforeTheMkcolSendsNothing()
    {
        // A type change sends its DELETE before the MKCOL, and the delay holds the answer back, so
        // that the abort falls between the two requests.
        _folder->server->addFault(Fault::on("DELETE", QStringLiteral("*/Docs/New")).withDelay(500));
        const auto item = newFolder(QStringLiteral("Docs/New"), REZIR_INSTRUCTION_TYPE_CHANGE);
        std::unique_ptr<PropagateItemJob> job = _folder->propagator->createJob(item);
        QSignalSpy abortFinished(job.get(), &PropagatorJob::abortFinished);
        job->scheduleSelfOrChild();
        // Aborting before the request is logged could catch the job before it has sent anything,
        // and the list compared at the end would then be empty.
        QTRY_VERIFY_WITH_TIMEOUT(!_folder->requests().isEmpty(), 20000);

        // The run aborts while the DELETE is under way.
        _folder->propagator->_aborting = true;
        job->abort(PropagatorJob::Asynchronous);
        // No event loop runs between abort() and this line, so abortFinished has to be sent from
        // within the call, without waiting for the DELETE.
        QCOMPARE(abortFinished.size(), 1);
        // The DELETE job ends and goes; no MKCOL job follows it.
        QTRY_VERIFY_WITH_TIMEOUT(job->findChildren<DeleteJob *>().isEmpty(), 20000);
        // This means something only once the DELETE job is gone: before that, an MKCOL job would
        // be missing simply because its turn had not come.
        QVERIFY(job->findChildren<MkColJob *>().isEmpty());
        QCOMPARE(methods(), QByteArrayList({"DELETE Docs/New"}));
    }
};

// Nothing here needs a window, but the replies and the timed waits need the event loop of an
// application object. The class with Q_OBJECT stands in a .cpp file, so its moc output has to be
// included after it.
QTEST_GUILESS_MAIN(TestPropagateRemoteMkdir)
#include "tst_propagateremotemkdir.moc"
