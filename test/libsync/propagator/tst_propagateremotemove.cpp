/*
 * Runs the job that carries a local rename over to the server as a MOVE. When such a job starts,
 * the local entry already has its new name while the server and the journal still have the old
 * one, so most tests write the target locally and leave the source where init() put it. An item
 * from rename() goes through run(); the Outcome, moves(), the disk and the records then show
 * whether the move went through, was turned back or waits for another run. Two tests use
 * createJob() directly, because they look at a job before or while it runs.
 */
#include "propagator/propagateremotemove.h"

#include "remotejobfixture.h"

#include <QtTest/QtTest>

using namespace FHX;
using namespace RemoteJobFixture;
using FHX::Emulator::Fault;

class TestPropagateRemoteMove : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<Folder> _folder;

    QList<Emulator::RecordedRequest> moves() const
    {
        QList<Emulator::RecordedRequest> found;
        for (const auto &request : _folder->requests()) {
            // A folder's job looks at the source before it moves, so counting all requests would
            // give other numbers than counting the moves.
            if (request.method == "MOVE") {
                found.append(request);
            }
        }
        return found;
    }

    static SyncFileItemPtr rename(const QString &from, const QString &to, ItemType type = ItemTypeFile)
    {
        auto item = RemoteJobFixture::item(from, REZIR_INSTRUCTION_RENAME, SyncFileItem::Up, type);
        item->_renameTarget = to;
        // The length of "hello", which is the content most tests write and the size init()
        // records. Tests that move the one-byte "x" set the size again.
        item->_size = 5;
        return item;
    }

    // Path of the user's DAV root, percent-encoded and without scheme or host, as the Destination
    // header is compared in that form. It ends in a slash, so "Sync/" can be added directly.
    QByteArray davPath() const { return Emulator::ServerEmulator::davUrl(_folder->url, QStringLiteral("alice")).path(QUrl::FullyEncoded).toUtf8(); }

private Q_SLOTS:
    void init()
    {
        _folder = std::make_unique<Folder>(this);
        QVERIFY(_folder->isValid());
        _folder->writeRemote(QStringLiteral("Docs/a.txt"), "hello");
        QVERIFY(_folder->record(QStringLiteral("Docs"), ItemTypeDirectory));
        // The checksum need not fit the content: it is a mark that the tests look for in the
        // record at the new path. No local file is written here, so each test that needs one has
        // to create it.
        QVERIFY(_folder->record(QStringLiteral("Docs/a.txt"), ItemTypeFile, 5, "SHA1:abc"));
    }

    void cleanup()
    {
        _folder.reset();
    }

    void movedFileTakesRecordAndPinStateAlong_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QByteArray>("encodedTarget");

        QTest::newRow("a rename in the same folder") << QStringLiteral("Docs/b.txt") << QByteArray("Docs/b.txt");
        // The blanks become %20 and the number sign %23. Left as it is, the # would start a URL
        // fragment and cut the target off after "Docs/my file ".
        QTest::newRow("a new name with blanks and a number sign is percent-encoded, slashes kept")
            << QStringLiteral("Docs/my file #2.txt") << QByteArray("Docs/my%20file%20%232.txt");
    }

    void movedFileTakesRecordAndPinStateAlong()
    {
        QFETCH(QString, target);
        QFETCH(QByteArray, encodedTarget);

        QVERIFY(_folder->writeLocal(target, "hello"));
        _folder->vfs->pinStates.insert(QStringLiteral("Docs/a.txt"), PinState::AlwaysLocal);
        const auto item = rename(QStringLiteral("Docs/a.txt"), target);
        // The server reports another size than the journal knows; the
        // content has not travelled, so the journal's stays.
        item->_size = 7;
        // The item comes with a lock and a token from before the move. The record at the new path
        // has to end up unlocked, so these fields must not simply be copied into it.
        item->_locked = SyncFileItemEnums::LockStatus::LockedItem;
        item->_lockToken = QStringLiteral("stale");

        const Outcome outcome = _folder->run(item);
        QCOMPARE(_folder->lastJobType, QStringLiteral("FHX::PropagateRemoteMove"));
        QCOMPARE(outcome.finishedCount, 1);
        QCOMPARE(outcome.status, SyncFileItem::Success);
        QCOMPARE(outcome.category, ErrorCategory::Unspecified);

        QVERIFY(!_folder->remote(QStringLiteral("Docs/a.txt")));
        QCOMPARE(_folder->files().content(_folder->remote(target)), QByteArray("hello"));
        const auto sent = moves();
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().header("Destination"), davPath() + "Sync/" + encodedTarget);
        QCOMPARE(int(item->_httpErrorCode), 201);

        QVERIFY(!_folder->recordOf(QStringLiteral("Docs/a.txt")).isValid());
        const SyncJournalFileRecord moved = _folder->recordOf(target);
        QVERIFY(moved.isValid());
        QCOMPARE(moved._checksumHeader, QByteArray("SHA1:abc"));
        QCOMPARE(moved._fileSize, qint64(5));
        QVERIFY(!moved._lockstate._locked);
        // The pin moves, it is not copied. A state left at the old path would also apply to a file
        // that takes that name later.
        QCOMPARE(_folder->vfs->pinStates.value(QStringLiteral("Docs/a.txt")), PinState::Inherited);
        QCOMPARE(_folder->vfs->pinStates.value(target), PinState::AlwaysLocal);
    }

    void refusedMoveRenamesTheLocalFileBack_data()
    {
        QTest::addColumn<int>("faultStatus");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("anotherSync");
        // Switches on the vfs flag that calls the file locked. The last row differs from the busy
        // server's row in this alone, and it turns the NormalError for a 503 into a SoftError.
        QTest::addColumn<bool>("inUse");

        QTest::newRow("a locked file waits for another sync") << 423 << int(SyncFileItem::FileLocked) << true << false;
        QTest::newRow("a busy server is a normal error whatever it says") << 503 << int(SyncFileItem::NormalError) << false << false;
        QTest::newRow("a failed precondition is a soft error") << 412 << int(SyncFileItem::SoftError) << false << false;
        QTest::newRow("a file back under its old name but in use elsewhere is a soft error")
            << 503 << int(SyncFileItem::SoftError) << false << true;
    }

    void refusedMoveRenamesTheLocalFileBack()
    {
        QFETCH(int, faultStatus);
        QFETCH(int, status);
        QFETCH(bool, anotherSync);
        QFETCH(bool, inUse);

        QVERIFY(_folder->writeLocal(QStringLiteral("Docs/b.txt"), "hello"));
        _folder->vfs->reportLocked = inUse;
        // Each row gets the same body, whose exception speaks of an unavailable service. With
        // equal text, the codes 423, 503 and 412 still have to give three different results, so
        // the code decides and not the body.
        _folder->server->addFault(Fault::on("MOVE", QStringLiteral("*/Docs/a.txt"))
                                      .withStatus(faultStatus, "<d:error xmlns:d=\"DAV:\" xmlns:s=\"http://sabredav.org/ns\">"
                                                               "<s:exception>Sabre\\DAV\\Exception\\ServiceUnavailable</s:exception></d:error>",
                                          "application/xml; charset=utf-8"));
        const auto item = rename(QStringLiteral("Docs/a.txt"), QStringLiteral("Docs/b.txt"));
        const Outcome outcome = _folder->run(item);

        QCOMPARE(int(outcome.status), status);
        QCOMPARE(outcome.category, ErrorCategory::General);
        QVERIFY(!outcome.errorString.isEmpty());
        // The message names the old path, because the file is back there by the time the lock is
        // found.
        if (inUse) {
            QCOMPARE(outcome.errorString, QStringLiteral("The file Docs/a.txt is currently in use"));
        }
        QCOMPARE(_folder->propagator->_needsAnotherSync, anotherSync);
        QVERIFY(_folder->remote(QStringLiteral("Docs/a.txt")));
        // The local file is back under the name the server keeps.
        QVERIFY(QFileInfo::exists(_folder->localPath(QStringLiteral("Docs/a.txt"))));
        QVERIFY(!QFileInfo::exists(_folder->localPath(QStringLiteral("Docs/b.txt"))));
        // Disk, server and journal agree on Docs/a.txt again. A record under Docs/b.txt would
        // describe a move that did not take place.
        QVERIFY(_folder->recordOf(QStringLiteral("Docs/a.txt")).isValid());
        QVERIFY(!_folder->recordOf(QStringLiteral("Docs/b.txt")).isValid());
    }

    // The server no longer has the source: the entry here keeps its new
    // name (the next run sends it up as new) and nothing is renamed back,
    // whether the MOVE was refused for its condition (412), found nothing
    // (404), or a folder was looked at just before it.
    void aSourceTheServerNoLongerHasKeepsTheNewName_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("target");
        // The value "discovered" is a marker that the test replaces with the source's real ETag;
        // others go to the item as they stand. With a real ETag the MOVE has a condition that a
        // missing source cannot meet, which gives the 412, while "_invalid_" leads to the 404.
        QTest::addColumn<QByteArray>("etag");
        QTest::addColumn<int>("moves");

        QTest::newRow("a file refused for its ETag") << QStringLiteral("Docs/a.txt") << QStringLiteral("Docs/b.txt") << QByteArray("discovered") << 1;
        QTest::newRow("a file whose record waits to be listed again, not found")
            << QStringLiteral("Docs/a.txt") << QStringLiteral("Docs/b.txt") << QByteArray("_invalid_") << 1;
        // No MOVE is expected here: the look at the source already finds the folder gone.
        QTest::newRow("a folder, looked at before it moves") << QStringLiteral("Docs") << QStringLiteral("Papers") << QByteArray() << 0;
    }

    void aSourceTheServerNoLongerHasKeepsTheNewName()
    {
        QFETCH(QString, source);
        QFETCH(QString, target);
        QFETCH(QByteArray, etag);
        // This variable hides the member function of the same name, so the call below has to be
        // written this->moves().
        QFETCH(int, moves);

        const bool folder = !source.endsWith(QLatin1String(".txt"));
        // writeLocal() makes files, so a moved folder comes to exist on disk as the parent of a
        // file, here Papers/a.txt.
        QVERIFY(_folder->writeLocal(folder ? target + QStringLiteral("/a.txt") : target, "hello"));
        const auto item = rename(source, target, folder ? ItemTypeDirectory : ItemTypeFile);
        // The ETag and the id have to be read before the remove() below, which takes the node out
        // of the server's tree and leaves remote() nothing to find.
        item->_etag = etag == "discovered" ? _folder->remote(source)->etag : etag;
        item->_fileId = _folder->server->state().longFileId(_folder->remote(source)->fileId).toLatin1();
        _folder->files().remove(_folder->remote(source), true);

        const Outcome outcome = _folder->run(item);
        QCOMPARE(outcome.status, SyncFileItem::SoftError);
        QCOMPARE(this->moves().size(), moves);
        QVERIFY(QFileInfo::exists(_folder->localPath(target)));
        QVERIFY(!QFileInfo::exists(_folder->localPath(source)));
        // The record stays at the old name: the next run finds no move of
        // anything the server holds, and sends the entry up as new.
        QVERIFY(_folder->recordOf(source).isValid());
        QVERIFY(_folder->propagator->_needsAnotherSync);
    }

    // A folder holding a file another user locked on the server moves not
    // there (423): it keeps its new name here, and the journal its old one,
    // so that the next run sends the move again.
    void aFolderWithALockedFileInsideKeepsItsNewName()
    {
        QVERIFY(_folder->writeLocal(QStringLiteral("Papers/a.txt"), "hello"));
        Emulator::FileNode *locked = _folder->remote(QStringLiteral("Docs/a.txt"));
        // The job acts as alice, so bob's lock is a foreign one, and it lies on a file inside the
        // moved folder, not on the folder. The emulator answers 423 because of it, without a fault
        // being added.
        locked->lock.locked = true;
        locked->lock.owner = QStringLiteral("bob");
        locked->lock.ownerType = Emulator::LockInfo::UserLock;
        locked->lock.time = _folder->server->state().now();
        const auto item = rename(QStringLiteral("Docs"), QStringLiteral("Papers"), ItemTypeDirectory);
        item->_fileId = _folder->server->state().longFileId(_folder->remote(QStringLiteral("Docs"))->fileId).toLatin1();

        const Outcome outcome = _folder->run(item);
        QCOMPARE(outcome.status, SyncFileItem::FileLocked);
        QCOMPARE(moves().size(), 1);
        QCOMPARE(int(item->_httpErrorCode), 423);
        QVERIFY(_folder->remote(QStringLiteral("Docs/a.txt")));
        // A single file refused with 423 gets its old name back, as the test of refused moves
        // shows. A folder does not.
        QVERIFY(QFileInfo::exists(_folder->localPath(QStringLiteral("Papers/a.txt"))));
        QVERIFY(!QFileInfo::exists(_folder->localPath(QStringLiteral("Docs"))));
        QVERIFY(_folder->recordOf(QStringLiteral("Docs")).isValid());
        QVERIFY(!_folder->recordOf(QStringLiteral("Papers")).isValid());
        QVERIFY(_folder->propagator->_needsAnotherSync);
    }

    void successWithoutCreatingIsAnError_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("received");
        // WebDAV answers a MOVE with 204 when it replaced something at the destination. The job
        // accepts that as little as a plain 200, since it asks for 201.
        QTest::newRow("no content") << 204 << QStringLiteral("204 No Content");
        QTest::newRow("a plain OK") << 200 << QStringLiteral("200 OK");
    }

    void successWithoutCreatingIsAnError()
    {
        QFETCH(int, answer);
        QFETCH(QString, received);
        QVERIFY(_folder->writeLocal(QStringLiteral("Docs/b.txt"), "hello"));
        _folder->server->addFault(Fault::on("MOVE", QStringLiteral("*/Docs/a.txt")).withStatus(answer));
        const Outcome outcome = _folder->run(rename(QStringLiteral("Docs/a.txt"), QStringLiteral("Docs/b.txt")));

        QCOMPARE(outcome.status, SyncFileItem::NormalError);
        QCOMPARE(outcome.category, ErrorCategory::General);
        QCOMPARE(outcome.errorString, QStringLiteral("Wrong HTTP code returned by server. Expected 201, but received \"%1\".").arg(received));
        // The record stays at the old name, so the journal does not claim a move that the server
        // has not confirmed as expected.
        QVERIFY(_folder->recordOf(QStringLiteral("Docs/a.txt")).isValid());
    }

    void childrenOfAMovedFolderSendNoRequest()
    {
        _folder->writeRemote(QStringLiteral("Photos/x.jpg"), "x");
        _folder->mkdirRemote(QStringLiteral("Photos/Raw"));
        QVERIFY(_folder->record(QStringLiteral("Photos"), ItemTypeDirectory));
        QVERIFY(_folder->record(QStringLiteral("Photos/x.jpg"), ItemTypeFile, 1));
        QVERIFY(_folder->writeLocal(QStringLiteral("Pictures/x.jpg"), "x"));
        // All three entries contain the word Photos, but only the first lies below the moved
        // folder, so only that one may change, to Pictures/Raw/.
        _folder->journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList,
            {QStringLiteral("Photos/Raw/"), QStringLiteral("PhotosOld/x/"), QStringLiteral("Other/Photos/")});

        QCOMPARE(_folder->run(rename(QStringLiteral("Photos"), QStringLiteral("Pictures"), ItemTypeDirectory)).status, SyncFileItem::Success);
        // Later items of the same run depend on this entry. With Photos mapped to Pictures, the
        // path Photos/x.jpg comes out as Pictures/x.jpg, which is already the target of the child
        // below, so nothing is left to ask of the server. The folder therefore has to run before
        // its children and on the same propagator.
        QCOMPARE(_folder->propagator->_renamedDirs.value(QStringLiteral("Photos")), QStringLiteral("Pictures"));
        bool ok = false;
        QCOMPARE(_folder->journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok),
            QStringList({QStringLiteral("Pictures/Raw/"), QStringLiteral("PhotosOld/x/"), QStringLiteral("Other/Photos/")}));
        QCOMPARE(moves().size(), 1);

        auto child = rename(QStringLiteral("Photos/x.jpg"), QStringLiteral("Pictures/x.jpg"));
        child->_size = 1;
        QCOMPARE(_folder->run(child).status, SyncFileItem::Success);
        // Still the folder's one MOVE. A second one would name a source that the server no longer
        // has.
        QCOMPARE(moves().size(), 1);
        QVERIFY(!_folder->recordOf(QStringLiteral("Photos/x.jpg")).isValid());
        QVERIFY(_folder->recordOf(QStringLiteral("Pictures/x.jpg")).isValid());
        QVERIFY(_folder->remote(QStringLiteral("Pictures/x.jpg")));
    }

    // A run cut off right after a folder's move, before the items of its
    // children: the journal must hold their records at the new place already.
    void aMovedFolderTakesTheRecordsInsideAlong_data()
    {
        QTest::addColumn<QString>("child");

        QTest::newRow("a file right inside the folder") << QStringLiteral("x.jpg");
        QTest::newRow("a file in a subfolder") << QStringLiteral("Raw/y.raw");
    }

    void aMovedFolderTakesTheRecordsInsideAlong()
    {
        QFETCH(QString, child);

        const QString from = QStringLiteral("Photos/") + child;
        const QString to = QStringLiteral("Pictures/") + child;
        _folder->writeRemote(from, "x");
        QVERIFY(_folder->record(QStringLiteral("Photos"), ItemTypeDirectory));
        // For Raw/y.raw the folder in between gets a record too, so the records to be moved lie on
        // two levels.
        if (child.contains(QLatin1Char('/'))) {
            QVERIFY(_folder->record(QStringLiteral("Photos/Raw"), ItemTypeDirectory));
        }
        QVERIFY(_folder->record(from, ItemTypeFile, 1, "SHA1:cafe"));
        QVERIFY(_folder->writeLocal(to, "x"));

        QCOMPARE(_folder->run(rename(QStringLiteral("Photos"), QStringLiteral("Pictures"), ItemTypeDirectory)).status, SyncFileItem::Success);
        QVERIFY(!_folder->recordOf(from).isValid());
        // A record that does not exist has no checksum, so this comparison also proves that there
        // is one at the new path.
        QCOMPARE(_folder->recordOf(to)._checksumHeader, QByteArray("SHA1:cafe"));

        // The child's own item later in the same run keeps what its record knows.
        auto item = rename(from, to);
        item->_size = 1;
        // The old path has no record any more, and the item carries no checksum. The job therefore
        // has to take it from the record already at the new path; a record built from the item
        // alone would lose it.
        QCOMPARE(_folder->run(item).status, SyncFileItem::Success);
        QVERIFY(!_folder->recordOf(from).isValid());
        QCOMPARE(_folder->recordOf(to)._checksumHeader, QByteArray("SHA1:cafe"));
    }

    void adjustSelectiveSync_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");

        // An entry has to match the folder's name together with the slash: Photos/Raw/ begins with
        // Photos/ and becomes Pictures/Raw/, while PhotosOld/x/ in the next row begins with Photos
        // but not with Photos/.
        QTest::newRow("an entry below the moved folder follows it")
            << QStringList{QStringLiteral("Photos/Raw/")} << QStringList{QStringLiteral("Pictures/Raw/")};
        QTest::newRow("a folder whose name only begins alike stays")
            << QStringList{QStringLiteral("PhotosOld/x/")} << QStringList{QStringLiteral("PhotosOld/x/")};
        QTest::newRow("the same name deeper down stays")
            << QStringList{QStringLiteral("A/Photos/x/")} << QStringList{QStringLiteral("A/Photos/x/")};
        QTest::newRow("the letter case must match") << QStringList{QStringLiteral("photos/x/")} << QStringList{QStringLiteral("photos/x/")};
        QTest::newRow("an empty list stays empty") << QStringList() << QStringList();
    }

    void adjustSelectiveSync()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);

        _folder->journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, before);
        // The function is static and needs no job. It returns true in the rows where no entry
        // matches as well, so the result does not tell whether the list was changed.
        QVERIFY(PropagateRemoteMove::adjustSelectiveSync(_folder->journal.get(), QStringLiteral("Photos"), QStringLiteral("Pictures")));
        bool ok = false;
        QCOMPARE(_folder->journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok), after);
        // A failed read could also give an empty list, so the last row proves something only
        // together with this flag.
        QVERIFY(ok);
    }

    void suffixNeverReachesTheServer_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("localBefore");
        QTest::addColumn<QString>("localAfter");

        QTest::newRow("a hydrated file found only with the suffix is renamed to the plain name")
            << int(ItemTypeFile) << QStringLiteral("Docs/a.txt") << QStringLiteral("Docs/b.txt") << QStringLiteral("Docs/b.txt.tessarine")
            << QStringLiteral("Docs/b.txt");
        // Both paths of this item carry the suffix, so the job has to cut it off for the request:
        // Docs/a.txt.tessarine goes out as Docs/a.txt, with Docs/b.txt as the Destination. The
        // local file has to end up with the suffix all the same.
        QTest::newRow("a placeholder found only without the suffix gets it back")
            << int(ItemTypeVirtualFile) << QStringLiteral("Docs/a.txt.tessarine") << QStringLiteral("Docs/b.txt.tessarine")
            << QStringLiteral("Docs/b.txt") << QStringLiteral("Docs/b.txt.tessarine");
    }

    void suffixNeverReachesTheServer()
    {
        QFETCH(int, type);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, localBefore);
        QFETCH(QString, localAfter);

        // In this mode the suffix belongs to the local name of a placeholder only. In other modes
        // it would be an ordinary part of the file name.
        _folder->vfs->fakeMode = Vfs::WithSuffix;
        // init() has already recorded Docs/a.txt. The first row records that path once more, the
        // second adds a separate record under the name with the suffix.
        QVERIFY(_folder->record(from, ItemType(type), 5));
        QVERIFY(_folder->writeLocal(localBefore, "hello"));
        QCOMPARE(_folder->run(rename(from, to, ItemType(type))).status, SyncFileItem::Success);

        QVERIFY(QFileInfo::exists(_folder->localPath(localAfter)));
        QVERIFY(!QFileInfo::exists(_folder->localPath(localBefore)));
        const auto sent = moves();
        QCOMPARE(sent.size(), 1);
        // Both rows expect the same request, whichever form the item's paths had.
        QVERIFY(sent.first().url.path().endsWith(QStringLiteral("/Sync/Docs/a.txt")));
        QCOMPARE(sent.first().header("Destination"), davPath() + "Sync/Docs/b.txt");
        QVERIFY(_folder->remote(QStringLiteral("Docs/b.txt")));
    }

    void vanishedTargetKeepsTheOldRecord()
    {
        // The local file was moved on again before the reply came.
        const Outcome outcome = _folder->run(rename(QStringLiteral("Docs/a.txt"), QStringLiteral("Docs/b.txt")));
        // No local file was written, so Docs/b.txt is missing when the job comes to update the
        // journal. The server did make the move, so the item counts as done.
        QCOMPARE(outcome.status, SyncFileItem::Success);
        QVERIFY(_folder->remote(QStringLiteral("Docs/b.txt")));
        // With no file on disk there is nothing to describe in a record at the new path, and the
        // old record is not dropped either.
        QVERIFY(_folder->recordOf(QStringLiteral("Docs/a.txt")).isValid());
    }

    void failuresAfterTheMove_data()
    {
        QTest::addColumn<bool>("locked");
        QTest::addColumn<bool>("pinFails");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("errorString");

        QTest::newRow("a file in use is a soft error") << true << false << int(SyncFileItem::SoftError)
                                                      << QStringLiteral("The file Docs/a.txt is currently in use");
        QTest::newRow("a pin state that cannot move is an error")
            << false << true << int(SyncFileItem::NormalError) << QStringLiteral("Error setting pin state");
    }

    void failuresAfterTheMove()
    {
        QFETCH(bool, locked);
        QFETCH(bool, pinFails);
        QFETCH(int, status);
        QFETCH(QString, errorString);

        QVERIFY(_folder->writeLocal(QStringLiteral("Docs/b.txt"), "hello"));
        // The second row needs a pin state at the old path, so that the job has one to carry over
        // and failSetPinState can make that step fail.
        _folder->vfs->pinStates.insert(QStringLiteral("Docs/a.txt"), PinState::OnlineOnly);
        _folder->vfs->reportLocked = locked;
        _folder->vfs->failSetPinState = pinFails;
        // No fault is set on the server, so the MOVE itself is accepted and both errors come from
        // the local steps after it.
        const Outcome outcome = _folder->run(rename(QStringLiteral("Docs/a.txt"), QStringLiteral("Docs/b.txt")));
        QCOMPARE(int(outcome.status), status);
        QCOMPARE(outcome.errorString, errorString);
        QCOMPARE(outcome.category, ErrorCategory::General);
    }

    void namesWithControlCharactersAreRefused()
    {
        QVERIFY(_folder->writeLocal(QStringLiteral("Docs/b.txt"), "hello"));
        // Only the target holds the line break, so the job has to check the new name as well as
        // the path it starts from, and do so before it sends anything.
        const Outcome outcome = _folder->run(rename(QStringLiteral("Docs/a.txt"), QStringLiteral("Docs/b\n.txt")));
        QCOMPARE(outcome.status, SyncFileItem::FileNameInvalid);
        QCOMPARE(outcome.category, ErrorCategory::General);
        QVERIFY(moves().isEmpty());
        QVERIFY(_folder->recordOf(QStringLiteral("Docs/a.txt")).isValid());
    }

    void folderMovesWaitForTheirTurn()
    {
        auto folderJob = _folder->propagator->createJob(rename(QStringLiteral("Docs"), QStringLiteral("Papers"), ItemTypeDirectory));
        auto fileJob = _folder->propagator->createJob(rename(QStringLiteral("Docs/a.txt"), QStringLiteral("Docs/b.txt")));
        // A folder's move changes the path of everything below it, so a job running beside it
        // could send a path that is just going out of date. A file's move changes no other path
        // and may run in parallel with others.
        QCOMPARE(folderJob->parallelism(), PropagatorJob::WaitForFinished);
        QCOMPARE(fileJob->parallelism(), PropagatorJob::FullParallelism);
    }

    void asynchronousAbortEndsTheRequestAtOnce()
    {
        QVERIFY(_folder->writeLocal(QStringLiteral("Docs/b.txt"), "hello"));
        // The answer is held back for much longer than the test waits, so an end seen below comes
        // from the abort and not from the reply.
        _folder->server->addFault(Fault::on("MOVE", QStringLiteral("*/Docs/a.txt")).withStatus(201).withDelay(60000));
        std::unique_ptr<PropagateItemJob> job = _folder->propagator->createJob(rename(QStringLiteral("Docs/a.txt"), QStringLiteral("Docs/b.txt")));
        QSignalSpy finished(job.get(), &PropagatorJob::finished);
        QSignalSpy abortFinished(job.get(), &PropagatorJob::abortFinished);
        job->scheduleSelfOrChild();
        // The abort must meet a request that is already out, so the test waits until the server
        // has logged the MOVE.
        QTRY_VERIFY_WITH_TIMEOUT(!moves().isEmpty(), 20000);

        _folder->propagator->_aborting = true;
        job->abort(PropagatorJob::Asynchronous);
        QCOMPARE(abortFinished.size(), 1);
        // finished may already have come from within abort(). wait() looks only for a further
        // signal and would then run into its timeout, so the count is checked first.
        QVERIFY(finished.size() == 1 || finished.wait(20000));
        // An aborted move is reported as a SoftError even though the server sent no answer at all.
        QCOMPARE(finished.first().first().value<SyncFileItem::Status>(), SyncFileItem::SoftError);
        QVERIFY(_folder->propagator->_activeJobList.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestPropagateRemoteMove)
#include "tst_propagateremotemove.moc"
