/*
 * Runs the remote deletion job against an emulated server and checks what it sent, what is left on
 * the server and what became of the journal. For each test row a fresh folder is filled with
 * Docs/a.txt and Docs/other.txt; a test then makes an item, may add a fault that answers in the
 * server's place, and hands the item to the folder's run, which returns the outcome. The request
 * log shows headers and order, and the emulator's tree and trash bin show the effect. The last two
 * tests start the job by hand, because one needs another account and the other an abort in the
 * middle of a request.
 */
#include "propagator/propagateremotedelete.h"
#include "transfers/standardtransferjobfactory.h"

#include "remotejobfixture.h"

#include <QtTest/QtTest>

using namespace FHX;
using namespace RemoteJobFixture;
using FHX::Emulator::Fault;

class TestPropagateRemoteDelete : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<Folder> _folder;

    // Filters the whole log, not just the part since the job started. The log begins anew with the
    // folder that init() makes, so a count of 1 means one DELETE in the entire test row.
    QList<Emulator::RecordedRequest> deletes() const
    {
        QList<Emulator::RecordedRequest> found;
        for (const auto &request : _folder->requests()) {
            if (request.method == "DELETE") {
                found.append(request);
            }
        }
        return found;
    }

private Q_SLOTS:
    // Docs/other.txt is put on the server without a record of its own: it is the bystander that
    // shows whether a deletion reached further than its item.
    void init()
    {
        _folder = std::make_unique<Folder>(this);
        QVERIFY(_folder->isValid());
        _folder->writeRemote(QStringLiteral("Docs/a.txt"), "hello");
        _folder->writeRemote(QStringLiteral("Docs/other.txt"), "other");
        QVERIFY(_folder->record(QStringLiteral("Docs"), ItemTypeDirectory));
        QVERIFY(_folder->record(QStringLiteral("Docs/a.txt")));
    }

    void cleanup()
    {
        _folder.reset();
    }

    // A faultStatus of 0 leaves the emulator to answer by itself. A null errorString means that
    // the row does not fix the wording; an error must then still have some text.
    void serversAnswerDecides_data()
    {
        QTest::addColumn<int>("faultStatus");
        QTest::addColumn<bool>("onServer");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("errorString");
        QTest::addColumn<bool>("recordKept");
        QTest::addColumn<bool>("anotherSync");

        QTest::newRow("a deleted file loses its record") << 0 << true << int(SyncFileItem::Success) << QString() << false << false;
        QTest::newRow("a file the server no longer has counts as deleted")
            << 0 << false << int(SyncFileItem::Success) << QString() << false << false;
        // Not just any 2xx status counts as a deletion: after this 200 the file is still on the
        // server, so its record has to stay.
        QTest::newRow("an OK without deleting is an error naming the status")
            << 200 << true << int(SyncFileItem::NormalError)
            << QStringLiteral("Wrong HTTP code returned by server. Expected 204, but received \"200 OK\".") << true << false;
        // Both this row and the 500 below keep the record, but only the lock asks for another
        // sync.
        QTest::newRow("a locked file waits for another sync")
            << 423 << true << int(SyncFileItem::FileLocked) << QString() << true << true;
        QTest::newRow("a server error keeps the record") << 500 << true << int(SyncFileItem::NormalError) << QString() << true << false;
    }

    void serversAnswerDecides()
    {
        QFETCH(int, faultStatus);
        QFETCH(bool, onServer);
        QFETCH(int, status);
        QFETCH(QString, errorString);
        QFETCH(bool, recordKept);
        QFETCH(bool, anotherSync);

        // The file is taken out of the emulator's tree directly, past the job, so the journal
        // still has its record and the DELETE meets a genuine 404.
        if (!onServer) {
            _folder->files().remove(_folder->remote(QStringLiteral("Docs/a.txt")), true);
        }
        if (faultStatus) {
            _folder->server->addFault(Fault::on("DELETE", QStringLiteral("*/Docs/a.txt")).withStatus(faultStatus));
        }
        const auto item = RemoteJobFixture::item(QStringLiteral("Docs/a.txt"), REZIR_INSTRUCTION_REMOVE, SyncFileItem::Up);
        const Outcome outcome = _folder->run(item);

        QCOMPARE(_folder->lastJobType, QStringLiteral("FHX::PropagateRemoteDelete"));
        QCOMPARE(outcome.finishedCount, 1);
        QCOMPARE(int(outcome.status), status);
        if (!errorString.isNull()) {
            QCOMPARE(outcome.errorString, errorString);
            QCOMPARE(outcome.category, ErrorCategory::General);
        }
        if (status == SyncFileItem::Success) {
            QCOMPARE(outcome.category, ErrorCategory::Unspecified);
            QVERIFY(!_folder->remote(QStringLiteral("Docs/a.txt")));
        } else {
            QVERIFY(!outcome.errorString.isEmpty());
        }
        QCOMPARE(_folder->recordOf(QStringLiteral("Docs/a.txt")).isValid(), recordKept);
        QCOMPARE(_folder->propagator->_needsAnotherSync, anotherSync);
        // The item keeps the HTTP status even where the outcome is Success: 204 for a file that
        // was there, 404 for one that was already gone. A fault's status comes through unchanged,
        // for example 423 for the locked file.
        QCOMPARE(int(item->_httpErrorCode), faultStatus ? faultStatus : onServer ? 204 : 404);
        QVERIFY(!item->_requestId.isEmpty());
        QVERIFY(!item->_responseTimeStamp.isEmpty());
        // The other file of the folder is untouched.
        QVERIFY(_folder->remote(QStringLiteral("Docs/other.txt")));
    }

    void lockedFileNamesItsWholeRemoteResource_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("encodedPath");

        QTest::newRow("a plain name") << QStringLiteral("Docs/a.txt") << QByteArray("Docs/a.txt");
        // Each blank becomes %20, and the ü becomes %C3%BC, its two bytes in UTF-8. The number
        // sign has to become %23: a bare one would start the URL's fragment and cut the path off
        // after "Docs/my ".
        QTest::newRow("a name with blanks, a number sign and umlauts is percent-encoded")
            << QStringLiteral("Docs/my #1 übung.txt") << QByteArray("Docs/my%20%231%20%C3%BCbung.txt");
    }

    void lockedFileNamesItsWholeRemoteResource()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, encodedPath);

        _folder->writeRemote(path, "locked");
        // The lock is set on the emulator's node directly, without a request. Its token has to
        // match the one given to the item below, token-7 in both places, so that the DELETE can
        // name the lock it meets.
        Emulator::FileNode *node = _folder->remote(path);
        node->lock.locked = true;
        node->lock.ownerType = Emulator::LockInfo::TokenLock;
        node->lock.owner = QStringLiteral("alice");
        node->lock.token = QStringLiteral("token-7");
        node->lock.time = _folder->server->state().now();

        const auto item = RemoteJobFixture::item(path, REZIR_INSTRUCTION_REMOVE, SyncFileItem::Up);
        item->_locked = SyncFileItemEnums::LockStatus::LockedItem;
        item->_lockToken = QStringLiteral("token-7");
        const Outcome outcome = _folder->run(item);

        QCOMPARE(outcome.status, SyncFileItem::Success);
        QVERIFY(!_folder->remote(path));
        const auto sent = deletes();
        QCOMPARE(sent.size(), 1);
        // This is the tagged form of WebDAV's If header: the resource's full URL in angle
        // brackets, then the lock token in its list. The path is appended already encoded, so a
        // name encoded twice, or not at all, shows up as a difference.
        const QByteArray expected = "<" + Emulator::ServerEmulator::davUrl(_folder->url, QStringLiteral("alice")).toEncoded() + "Sync/" + encodedPath + "> (<opaquelocktoken:token-7>)";
        QCOMPARE(sent.first().header("If"), expected);
    }

    // The file from init() has no lock, and an If header would tie the DELETE to a token that does
    // not exist.
    void unlockedFileSendsNoLockToken()
    {
        const auto item = RemoteJobFixture::item(QStringLiteral("Docs/a.txt"), REZIR_INSTRUCTION_REMOVE, SyncFileItem::Up);
        QCOMPARE(_folder->run(item).status, SyncFileItem::Success);
        QCOMPARE(deletes().size(), 1);
        QVERIFY(deletes().first().header("If").isEmpty());
    }

    void permanentDeletionBypassesTheTrashBin_data()
    {
        QTest::addColumn<int>("option");
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<int>("trashed");

        // The empty QByteArray stands for a header that is not sent. The trash count shows the
        // effect on the server as well: the file lands there in this row and not in the next.
        QTest::newRow("a normal deletion goes to the trash bin") << int(SyncFileItem::NormalSynchronization) << QByteArray() << 1;
        QTest::newRow("a permanent deletion asks to skip it") << int(SyncFileItem::WantsPermanentDeletion) << QByteArray("true") << 0;
    }

    void permanentDeletionBypassesTheTrashBin()
    {
        QFETCH(int, option);
        QFETCH(QByteArray, header);
        QFETCH(int, trashed);

        const auto item = RemoteJobFixture::item(QStringLiteral("Docs/a.txt"), REZIR_INSTRUCTION_REMOVE, SyncFileItem::Up);
        item->_synchronizationOptions = SyncFileItem::SynchronizationOptions(option);
        QCOMPARE(_folder->run(item).status, SyncFileItem::Success);
        QCOMPARE(deletes().first().header("X-SV-Skip-Trashbin"), header);
        QCOMPARE(int(_folder->files().trash().size()), trashed);
    }

    // Three things together allow the cut: the suffix mode, a virtual file, and a name that really
    // ends in the suffix. The first row has all three, and each of the others lacks one of them.
    void placeholderSuffixIsCutOnlyWhenPresent_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("localPath");
        QTest::addColumn<QString>("remotePath");

        QTest::newRow("a suffixed placeholder is deleted under its server name")
            << int(Vfs::WithSuffix) << int(ItemTypeVirtualFile) << QStringLiteral("Docs/report.pdf.tessarine") << QStringLiteral("Docs/report.pdf");
        // The suffix is ten characters long, and so is report.pdf. Cutting by length without
        // looking at the name would turn Docs/report.pdf into Docs/ and address the folder itself.
        QTest::newRow("a placeholder name without the suffix is the server name")
            << int(Vfs::WithSuffix) << int(ItemTypeVirtualFile) << QStringLiteral("Docs/report.pdf") << QStringLiteral("Docs/report.pdf");
        QTest::newRow("a plain file keeps a name that looks suffixed")
            << int(Vfs::WithSuffix) << int(ItemTypeFile) << QStringLiteral("Docs/x.tessarine") << QStringLiteral("Docs/x.tessarine");
        QTest::newRow("without the suffix mode nothing is cut")
            << int(Vfs::Off) << int(ItemTypeVirtualFile) << QStringLiteral("Docs/y.tessarine") << QStringLiteral("Docs/y.tessarine");
    }

    void placeholderSuffixIsCutOnlyWhenPresent()
    {
        QFETCH(int, mode);
        QFETCH(int, type);
        QFETCH(QString, localPath);
        QFETCH(QString, remotePath);

        // The mode has to be set before the run, as the job's choice of the remote name depends on
        // it.
        _folder->vfs->fakeMode = Vfs::Mode(mode);
        _folder->writeRemote(remotePath, "content");
        const auto item = RemoteJobFixture::item(localPath, REZIR_INSTRUCTION_REMOVE, SyncFileItem::Up, ItemType(type));
        QCOMPARE(_folder->run(item).status, SyncFileItem::Success);

        // The status alone does not prove that the right name was sent: a wrong one would meet a
        // 404, which counts as deleted. The file under the expected name has to be gone.
        QVERIFY(!_folder->remote(remotePath));
        // Nothing else of the folder went with it.
        QVERIFY(_folder->remote(QStringLiteral("Docs/a.txt")));
        QVERIFY(_folder->remote(QStringLiteral("Docs/other.txt")));
        QCOMPARE(deletes().size(), 1);
    }

    // Docs2/c.txt shares its first letters with the folder but lies beside it: matching the bare
    // prefix "Docs" instead of "Docs/" would drop its record too. Docs/sub/b.txt is recorded here
    // without being written to the server, so its record has to go by its path and not by what the
    // server holds.
    void folderTakesTheRecordsBelowItAlong()
    {
        QVERIFY(_folder->record(QStringLiteral("Docs/sub/b.txt")));
        QVERIFY(_folder->record(QStringLiteral("Docs2/c.txt")));
        const auto item = RemoteJobFixture::item(QStringLiteral("Docs"), REZIR_INSTRUCTION_REMOVE, SyncFileItem::Up, ItemTypeDirectory);
        // This stands for the state that discovery saw. The folder goes only while the listing
        // before the DELETE still agrees with it.
        item->_etag = _folder->remote(QStringLiteral("Docs"))->etag;
        const Outcome outcome = _folder->run(item, [](PropagateItemJob *job) { QVERIFY(!job->isLikelyFinishedQuickly()); });

        QCOMPARE(outcome.status, SyncFileItem::Success);
        QVERIFY(!_folder->remote(QStringLiteral("Docs")));
        for (const char *path : {"Docs", "Docs/a.txt", "Docs/sub/b.txt"}) {
            QVERIFY2(!_folder->recordOf(QString::fromLatin1(path)).isValid(), path);
        }
        QVERIFY(_folder->recordOf(QStringLiteral("Docs2/c.txt")).isValid());
    }

    // The servers take no folder's ETag as a condition: a folder is listed
    // alone just before its DELETE, which carries none, and goes only while
    // it is as discovery saw it. A file's DELETE carries its ETag; a refusal
    // is looked into.
    void onlyWhatDiscoverySawGoes_data()
    {
        // The rows are two sets of three, the folder and the file, each left alone, edited and
        // removed. For the file a second request appears just where the DELETE was refused, to
        // find out whether the file changed or is gone.
        QTest::addColumn<QString>("path");
        // What the server does after discovery: "edit" writes into the
        // item, "remove" takes it away.
        QTest::addColumn<QString>("afterDiscovery");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("onServer");
        // The requests, as "METHOD path condition".
        QTest::addColumn<QStringList>("requests");

        QTest::newRow("a folder as discovery saw it goes without a condition")
            << QStringLiteral("Docs") << QString() << int(SyncFileItem::Success) << false
            << QStringList{QStringLiteral("PROPFIND Docs depth 0"), QStringLiteral("DELETE Docs")};
        // The list ends with the listing: once it shows a change, no DELETE may follow, since that
        // one would carry no condition to stop it.
        QTest::newRow("a folder the server wrote into stays")
            << QStringLiteral("Docs") << QStringLiteral("edit") << int(SyncFileItem::SoftError) << true
            << QStringList{QStringLiteral("PROPFIND Docs depth 0")};
        QTest::newRow("a folder the server no longer has counts as deleted")
            << QStringLiteral("Docs") << QStringLiteral("remove") << int(SyncFileItem::Success) << false
            << QStringList{QStringLiteral("PROPFIND Docs depth 0")};
        QTest::newRow("a file as discovery saw it goes on its ETag")
            << QStringLiteral("Docs/a.txt") << QString() << int(SyncFileItem::Success) << false
            << QStringList{QStringLiteral("DELETE Docs/a.txt If-Match")};
        QTest::newRow("a file the server edited stays")
            << QStringLiteral("Docs/a.txt") << QStringLiteral("edit") << int(SyncFileItem::SoftError) << true
            << QStringList{QStringLiteral("DELETE Docs/a.txt If-Match"), QStringLiteral("PROPFIND Docs/a.txt depth 0")};
        // With If-Match a missing file is met by a refusal, just like an edited one. It takes the
        // PROPFIND to tell the two apart, and they end differently: Success here, SoftError in the
        // row above.
        QTest::newRow("a file refused because the server no longer has it counts as deleted")
            << QStringLiteral("Docs/a.txt") << QStringLiteral("remove") << int(SyncFileItem::Success) << false
            << QStringList{QStringLiteral("DELETE Docs/a.txt If-Match"), QStringLiteral("PROPFIND Docs/a.txt depth 0")};
    }

    void onlyWhatDiscoverySawGoes()
    {
        QFETCH(QString, path);
        QFETCH(QString, afterDiscovery);
        QFETCH(int, status);
        QFETCH(bool, onServer);
        QFETCH(QStringList, requests);

        // The type is told from the name, which holds for the two paths the rows use. A row with
        // another kind of file name would need a column for it.
        const bool folder = !path.endsWith(QLatin1String(".txt"));
        const auto item = RemoteJobFixture::item(path, REZIR_INSTRUCTION_REMOVE, SyncFileItem::Up, folder ? ItemTypeDirectory : ItemTypeFile);
        // ETag and file ID are read before the server changes, so that the item is out of date
        // afterwards. Read later, an edit would go unnoticed, and after a removal there would be
        // no node to read from.
        item->_etag = _folder->remote(path)->etag;
        item->_fileId = _folder->server->state().longFileId(_folder->remote(path)->fileId).toLatin1();
        // The edit goes to Docs/a.txt in the folder's row too: a change to a file inside has to be
        // enough to keep the folder.
        if (afterDiscovery == QLatin1String("edit")) {
            _folder->writeRemote(QStringLiteral("Docs/a.txt"), "theirs");
        } else if (afterDiscovery == QLatin1String("remove")) {
            _folder->files().remove(_folder->remote(path), true);
        }
        // Whatever is in the log up to here belongs to the setup, so the comparison starts at this
        // index.
        const qsizetype before = _folder->requests().size();
        const Outcome outcome = _folder->run(item);

        QCOMPARE(int(outcome.status), status);
        QCOMPARE(_folder->remote(path) != nullptr, onServer);
        // One record serves both kinds of row: for the file it is the item's own, for the folder
        // it lies below the item and has to go along with it.
        QCOMPARE(_folder->recordOf(QStringLiteral("Docs/a.txt")).isValid(), status != SyncFileItem::Success);
        QCOMPARE(_folder->propagator->_needsAnotherSync, afterDiscovery == QLatin1String("edit"));
        if (afterDiscovery == QLatin1String("edit")) {
            QCOMPARE(_folder->files().content(_folder->remote(QStringLiteral("Docs/a.txt"))), QByteArray("theirs"));
            QVERIFY(_folder->files().trash().empty());
        }
        QStringList sent;
        const auto all = _folder->requests();
        const QString root = QStringLiteral("/remote.php/dav/files/alice/Sync/");
        for (qsizetype i = before; i < all.size(); ++i) {
            const auto &request = all.at(i);
            // For /remote.php/dav/files/alice/Sync/Docs/ the part behind the root is "Docs/", and
            // dropping the slash leaves "Docs". The rows therefore hold whether or not a request
            // writes a folder with its slash.
            QString line = QString::fromLatin1(request.method) + QLatin1Char(' ')
                + request.url.path().mid(root.size()).chopped(request.url.path().endsWith(QLatin1Char('/')) ? 1 : 0);
            if (request.method == "PROPFIND") {
                line += QStringLiteral(" depth ") + QString::fromLatin1(request.header("Depth"));
            }
            if (!request.header("If-Match").isEmpty()) {
                // The item keeps the ETag bare, while the header needs it in double quotes.
                QCOMPARE(request.header("If-Match"), '"' + item->_etag + '"');
                line += QStringLiteral(" If-Match");
            }
            sent << line;
        }
        // Comparing the whole list also proves the order of the requests and that none came on top
        // of them.
        QCOMPARE(sent, requests);
    }

    // A folder a file was moved out of in the same run is listed again
    // before it goes. Its own entry is found by its href wherever the server
    // put it, as discovery finds it: taken by its place, a child would stand
    // for the folder, and the folder for new work that keeps it forever.
    void theListingBeforeADeletionFindsTheFoldersOwnEntry_data()
    {
        QTest::addColumn<bool>("ownLast");
        QTest::addColumn<bool>("withSlash");

        QTest::newRow("the folder's entry after its children") << true << true;
        QTest::newRow("the folder's entry without its trailing slash") << false << false;
        QTest::newRow("the folder's entry after its children, without its trailing slash") << true << false;
    }

    void theListingBeforeADeletionFindsTheFoldersOwnEntry()
    {
        QFETCH(bool, ownLast);
        QFETCH(bool, withSlash);

        const QByteArray folder = "/remote.php/dav/files/alice/Sync/Docs";
        // Builds one response element of a multistatus body. The collection element inside
        // resourcetype is what marks an entry as a folder.
        const auto entry = [](const QByteArray &href, const QByteArray &etag, bool collection) -> QByteArray {
            return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop><d:resourcetype>"
                + (collection ? QByteArray("<d:collection/>") : QByteArray()) + "</d:resourcetype><d:getetag>\"" + etag
                + "\"</d:getetag></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
        };
        // The ETags are those of the emulator's nodes, so the listing reports nothing as changed.
        // What a row varies is the place of this entry and the spelling of its href.
        const QByteArray own = entry(withSlash ? QByteArray(folder + '/') : folder, _folder->remote(QStringLiteral("Docs"))->etag, true);
        const QByteArray children = entry(folder + "/a.txt", _folder->remote(QStringLiteral("Docs/a.txt"))->etag, false)
            + entry(folder + "/other.txt", _folder->remote(QStringLiteral("Docs/other.txt"))->etag, false);
        const QByteArray body = "<?xml version=\"1.0\"?>\n<d:multistatus xmlns:d=\"DAV:\">"
            + (ownLast ? QByteArray(children + own) : QByteArray(own + children)) + "</d:multistatus>";
        // The prepared answer is given once, to the listing. The DELETE is not covered by it, so
        // it reaches the emulator and really removes the folder.
        _folder->server->addFault(Fault::on("PROPFIND", QStringLiteral("*/Sync/Docs")).withStatus(207, body, "application/xml; charset=utf-8").once());

        const auto item = RemoteJobFixture::item(QStringLiteral("Docs"), REZIR_INSTRUCTION_REMOVE, SyncFileItem::Up, ItemTypeDirectory);
        item->_etag = _folder->remote(QStringLiteral("Docs"))->etag;
        const Outcome outcome = _folder->run(item, [this](PropagateItemJob *job) {
            auto *remove = qobject_cast<PropagateRemoteDelete *>(job);
            // QVERIFY returns from the lambda alone. A failure is noted, but the run that called
            // the lambda goes on.
            QVERIFY(remove);
            // Both children are announced with their current ETags, so that the job can recognise
            // them in the listing as files that go with the folder, not as new work that would
            // keep it.
            for (const char *path : {"Docs/a.txt", "Docs/other.txt"}) {
                const auto below = RemoteJobFixture::item(QString::fromLatin1(path), REZIR_INSTRUCTION_REMOVE, SyncFileItem::Up);
                below->_etag = _folder->remote(QString::fromLatin1(path))->etag;
                remove->willDeleteWithFolder(*below);
            }
            // No entry of this name is in the prepared listing. The announcement alone tells the
            // job that a file has left the folder during this run, which is what makes it list the
            // folder again.
            remove->willMoveOutOfFolder(*RemoteJobFixture::item(QStringLiteral("Docs/moved.txt"), REZIR_INSTRUCTION_RENAME, SyncFileItem::Up));
        });

        QCOMPARE(outcome.status, SyncFileItem::Success);
        QVERIFY(!_folder->remote(QStringLiteral("Docs")));
        QCOMPARE(deletes().size(), 1);
    }

    // The first two rows name files that are not on the server. The third is the file from init(),
    // which becomes an item of an encrypted folder through the marks the test sets.
    void itemsThatCannotBeDeletedSafelyAreRefused_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("encrypted");
        QTest::addColumn<int>("status");

        QTest::newRow("a name with a line break") << QStringLiteral("Docs/a\nb.txt") << false << int(SyncFileItem::FileNameInvalid);
        QTest::newRow("a name with a NUL") << QStringLiteral("Docs/a") + QChar(0) + QStringLiteral("b.txt") << false
                                           << int(SyncFileItem::FileNameInvalid);
        QTest::newRow("an item of an encrypted folder") << QStringLiteral("Docs/a.txt") << true << int(SyncFileItem::NormalError);
    }

    void itemsThatCannotBeDeletedSafelyAreRefused()
    {
        QFETCH(QString, path);
        QFETCH(bool, encrypted);
        QFETCH(int, status);

        const auto item = RemoteJobFixture::item(path, REZIR_INSTRUCTION_REMOVE, SyncFileItem::Up);
        if (encrypted) {
            item->_encryptedFileName = QStringLiteral("0123abcd/4567ef");
            item->_e2eEncryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0;
        }
        const Outcome outcome = _folder->run(item);
        QCOMPARE(int(outcome.status), status);
        QCOMPARE(outcome.category, ErrorCategory::General);
        QVERIFY(!outcome.errorString.isEmpty());
        // The refusal has to come before any request. Without this check an error answered by the
        // server would look the same.
        QVERIFY(deletes().isEmpty());
        QVERIFY(_folder->remote(QStringLiteral("Docs/a.txt")));
        QVERIFY(_folder->recordOf(QStringLiteral("Docs/a.txt")).isValid());
    }

    void anAccountThatCannotSendEndsTheItem()
    {
        // Without credentials the account sends nothing and no answer comes.
        QSet<QString> exclusions;
        // The folder's own propagator has a working account, so this test makes another one. It
        // shares the journal, which lets the last check look at the record that init() wrote.
        FernholdPropagator propagator(AccountFixture::makeAccount(), _folder->local.path(), QStringLiteral("/Sync/"), _folder->journal.get(), exclusions);
        propagator.setTransferJobFactory(std::make_shared<StandardTransferJobFactory>());
        // Declared after the propagator, the job is destroyed before it at the end of the test.
        std::unique_ptr<PropagateItemJob> job =
            propagator.createJob(RemoteJobFixture::item(QStringLiteral("Docs/a.txt"), REZIR_INSTRUCTION_REMOVE, SyncFileItem::Up));
        QSignalSpy finished(job.get(), &PropagatorJob::finished);
        job->scheduleSelfOrChild();
        // The signal may have come while the job was being started, and QSignalSpy::wait() waits
        // for a further one. Without the size check such a run would sit out the 20 seconds and
        // fail.
        QVERIFY(finished.size() == 1 || finished.wait(20000));
        QCOMPARE(finished.first().first().value<SyncFileItem::Status>(), SyncFileItem::NormalError);
        QVERIFY(propagator._activeJobList.isEmpty());
        QVERIFY(_folder->recordOf(QStringLiteral("Docs/a.txt")).isValid());
    }

    void asynchronousAbortEndsTheRequestAtOnce()
    {
        // The answer is held back for 60 seconds, longer than the 20-second waits below, so it is
        // the abort and not the answer that ends the job in time.
        _folder->server->addFault(Fault::on("DELETE", QStringLiteral("*/Docs/a.txt")).withDelay(60000));
        const auto item = RemoteJobFixture::item(QStringLiteral("Docs/a.txt"), REZIR_INSTRUCTION_REMOVE, SyncFileItem::Up);
        std::unique_ptr<PropagateItemJob> job = _folder->propagator->createJob(item);
        QSignalSpy finished(job.get(), &PropagatorJob::finished);
        QSignalSpy abortFinished(job.get(), &PropagatorJob::abortFinished);
        job->scheduleSelfOrChild();
        // Both waits have to pass before the abort: the job must be active and its request must
        // have reached the server. Otherwise the test could abort a job with nothing under way.
        QTRY_COMPARE_WITH_TIMEOUT(_folder->propagator->_activeJobList.size(), 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!_folder->requests().isEmpty(), 20000);

        _folder->propagator->_aborting = true;
        job->abort(PropagatorJob::Asynchronous);
        // No event loop runs between the abort and this check, so abortFinished has to be emitted
        // from within abort() itself.
        QCOMPARE(abortFinished.size(), 1);
        QVERIFY(finished.size() == 1 || finished.wait(20000));
        // The abort and the end of the request it cuts off are two occasions to report, but the
        // job may finish just once.
        QCOMPARE(finished.size(), 1);
        // The aborted request is no error of the item.
        QCOMPARE(finished.first().first().value<SyncFileItem::Status>(), SyncFileItem::SoftError);
        QVERIFY(_folder->propagator->_activeJobList.isEmpty());
        QVERIFY(_folder->recordOf(QStringLiteral("Docs/a.txt")).isValid());
    }
};

QTEST_GUILESS_MAIN(TestPropagateRemoteDelete)
#include "tst_propagateremotedelete.moc"
