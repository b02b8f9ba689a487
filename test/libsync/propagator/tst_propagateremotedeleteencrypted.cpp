// Deleting inside an end-to-end encrypted folder, with the real propagator
// jobs against the emulator over loopback HTTPS: one file of the folder, and
// the folder at the top of the tree with everything in it. The server's
// metadata, its files, its locks and the journal tell what happened.

#include "propagator/basepropagateremotedeleteencrypted.h"
#include "propagator/propagateremotedelete.h"

#include "encryptedfolderfixture.h"

#include <QtTest/QtTest>

using namespace FHX;
using namespace RemoteJobFixture;
using namespace EncryptedFolderFixture;
using FHX::Emulator::Fault;

class TestPropagateRemoteDeleteEncrypted : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<Folder> _folder;
    std::unique_ptr<EncryptedFolder> _top;
    Docs::Identity _alice;
    Docs::Entry _a;
    Docs::Entry _b;
    Docs::Entry _sub;

    // The item carries the plain path, which the journal uses, and the encrypted path, which the
    // server knows. The ETag is read at the time of the call, so a test that changes the file on
    // the server has to make its item first.
    SyncFileItemPtr fileItem(const Docs::Entry &entry) const
    {
        auto item = RemoteJobFixture::item(_top->name + QLatin1Char('/') + entry.plainName, REZIR_INSTRUCTION_REMOVE, SyncFileItem::Up);
        item->_encryptedFileName = _top->remotePathOf(entry);
        item->_e2eEncryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0;
        // As discovery listed it.
        if (const auto *node = _folder->remote(item->_encryptedFileName)) {
            item->_etag = node->etag;
        }
        return item;
    }

    // No encrypted name is set, because the top folder has its plain name on the server too. Its
    // file ID is what the lock and flag requests carry in their paths.
    SyncFileItemPtr topItem() const
    {
        auto item = RemoteJobFixture::item(_top->name, REZIR_INSTRUCTION_REMOVE, SyncFileItem::Up, ItemTypeDirectory);
        item->_e2eEncryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0;
        item->_fileId = _top->fileId();
        return item;
    }

    bool hasRecord(const QString &path) const { return _folder->recordOf(path).isValid(); }

    // No request ever addressed the sync folder itself.
    bool syncFolderNeverDeleted() const
    {
        // Both spellings of the sync folder's address count, with and without the slash. A DELETE
        // of /Sync/Top ends in neither, so removing the encrypted folder is not mistaken for it.
        for (const auto &request : requests(*_folder, "DELETE")) {
            const QString path = request.url.path();
            if (path.endsWith(QLatin1String("/Sync")) || path.endsWith(QLatin1String("/Sync/"))) {
                return false;
            }
        }
        return _folder->files().find(QStringLiteral("Sync")) != nullptr;
    }

private Q_SLOTS:
    void init()
    {
        _folder = std::make_unique<Folder>(this);
        QVERIFY(_folder->isValid());
        QVERIFY(setUpIdentity(_folder->account, QStringLiteral("remotedeleteencrypted"), &_alice));
        _top = std::make_unique<EncryptedFolder>(*_folder, _alice, QStringLiteral("Top"));
        QVERIFY(_top->isValid());
        _a = _top->addFile(QStringLiteral("a.txt"));
        _b = _top->addFile(QStringLiteral("b.txt"));
        _sub = _top->addFolder(QStringLiteral("sub"), QStringLiteral("c.txt"));
        // The metadata is stored after the entries are added, so that the copy on the server lists
        // all three of them.
        _top->storeMetadata();
    }

    void cleanup()
    {
        // Top was built on the folder, so it is released first.
        _top.reset();
        _folder.reset();
    }

    void deletesAFileAndItsMetadataEntry()
    {
        const Outcome outcome = _folder->run(fileItem(_a));

        QCOMPARE(outcome.finishedCount, 1);
        QCOMPARE(outcome.status, SyncFileItem::Success);
        QVERIFY(!_folder->remote(_top->remotePathOf(_a)));
        QVERIFY(_folder->remote(_top->remotePathOf(_b)));
        // The entry has to leave the metadata together with the file, or the folder would go on
        // listing a name with nothing behind it.
        QCOMPARE(_top->listedNames(), QStringList({QStringLiteral("b.txt"), QStringLiteral("sub")}));
        QVERIFY(!hasRecord(QStringLiteral("Top/a.txt")));
        QVERIFY(hasRecord(QStringLiteral("Top/b.txt")));
        QVERIFY(!encryption(*_folder)->lock(_top->numericFileId()));
        // The DELETE went inside the lock, with its token.
        const auto deletes = requests(*_folder, "DELETE", _a.encryptedName);
        QCOMPARE(deletes.size(), 1);
        QVERIFY(!deletes.first().header("e2e-token").isEmpty());
        // The item does not ask for a permanent deletion, yet the header is there: the encrypted
        // deletion skips the trash bin by itself, while the plain one does so on request.
        QCOMPARE(deletes.first().header("X-SV-Skip-Trashbin"), QByteArray("true"));
        // Only the version discovery saw.
        QVERIFY(!deletes.first().header("If-Match").isEmpty());
    }

    // Another device saved the file after discovery: the version discovery
    // saw is gone, the DELETE fails on its ETag, and nothing is deleted: the
    // metadata goes back with the lock, and the file stays listed.
    void aFileChangedOnTheServerSinceDiscoveryStays()
    {
        const auto item = fileItem(_a);
        _folder->writeRemote(_top->remotePathOf(_a), "another device's edit");
        // This guards the setup: had the edit left the ETag as it was, the DELETE would rightly
        // succeed and the test would show nothing.
        QVERIFY(_folder->remote(_top->remotePathOf(_a))->etag != item->_etag);

        const Outcome outcome = _folder->run(item);

        QCOMPARE(outcome.finishedCount, 1);
        QCOMPARE(outcome.status, SyncFileItem::SoftError);
        // 412 is Precondition Failed, HTTP's answer to an If-Match that no longer fits.
        QCOMPARE(int(item->_httpErrorCode), 412);
        QVERIFY(_folder->remote(_top->remotePathOf(_a)));
        QCOMPARE(_top->listedNames(), QStringList({QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("sub")}));
        QVERIFY(hasRecord(QStringLiteral("Top/a.txt")));
        QVERIFY(!encryption(*_folder)->lock(_top->numericFileId()));
    }

    // Qt Test calls this function before init() sets up the files for a row, so the encrypted name
    // is not known yet. The %1 keeps its place until the test fills it in.
    void fileDeleteFailures_data()
    {
        QTest::addColumn<QByteArray>("faultMethod");
        // "%1" stands for the file's encrypted name.
        QTest::addColumn<QString>("faultPath");
        QTest::addColumn<int>("faultStatus");
        QTest::addColumn<bool>("deletedOnServer");
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<int>("unlockRequests");
        QTest::addColumn<QString>("errorString");

        const QStringList all{QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("sub")};
        // The upload comes before the file's DELETE, so its failure leaves the file alone. The
        // lock is held by then, and one unlock gives it back.
        QTest::newRow("a refused metadata upload deletes nothing and rolls the metadata back")
            << QByteArray("PUT") << QStringLiteral("*/meta-data/*") << 500 << false << all << 1 << QString();
        // Without a lock there is nothing to give back, hence no unlock request.
        QTest::newRow("a refused lock deletes nothing and asks once")
            << QByteArray("POST") << QStringLiteral("*/lock/*") << 423 << false << all << 0 << QStringLiteral("Error locking folder.");
        QTest::newRow("a failed DELETE rolls the metadata back")
            << QByteArray("DELETE") << QStringLiteral("*/Top/%1") << 500 << false << all << 1 << QString();
        // A DELETE on the lock's address is the unlock, which comes after the file's own DELETE.
        // The file, its entry and its record are therefore gone, and the outcome is still an
        // error.
        QTest::newRow("an unlock the server keeps refusing is asked a bounded number of times")
            << QByteArray("DELETE") << QStringLiteral("*/lock/*") << 500 << true
            << QStringList({QStringLiteral("b.txt"), QStringLiteral("sub")})
            << int(BasePropagateRemoteDeleteEncrypted::maxUnlockAttempts)
            << QStringLiteral("\"500 Failed to unlock encrypted folder %1\".");
    }

    void fileDeleteFailures()
    {
        QFETCH(QByteArray, faultMethod);
        QFETCH(QString, faultPath);
        QFETCH(int, faultStatus);
        QFETCH(bool, deletedOnServer);
        QFETCH(QStringList, listed);
        QFETCH(int, unlockRequests);
        QFETCH(QString, errorString);

        // Patterns without the placeholder are left alone, as arg() would find nothing to replace
        // in them and print a warning.
        if (faultPath.contains(QLatin1String("%1"))) {
            faultPath = faultPath.arg(_a.encryptedName);
        }
        _folder->server->addFault(Fault::on(faultMethod, faultPath).withStatus(faultStatus));

        const Outcome outcome = _folder->run(fileItem(_a));

        QCOMPARE(outcome.finishedCount, 1);
        QCOMPARE(outcome.status, SyncFileItem::NormalError);
        QCOMPARE(outcome.category, ErrorCategory::General);
        if (!errorString.isEmpty()) {
            QCOMPARE(outcome.errorString, errorString.contains(QLatin1String("%1")) ? errorString.arg(QString::fromLatin1(_top->fileId())) : errorString);
        }
        QCOMPARE(!_folder->remote(_top->remotePathOf(_a)), deletedOnServer);
        QCOMPARE(_top->listedNames(), listed);
        QCOMPARE(hasRecord(QStringLiteral("Top/a.txt")), !deletedOnServer);
        // The outcome came after the last unlock answer, not before.
        QCOMPARE(requests(*_folder, "DELETE", QStringLiteral("/lock/") + _top->fileId()).size(), unlockRequests);
        // deletedOnServer is true just for the refused unlock, the one row in which the lock
        // cannot be expected to be gone.
        if (!deletedOnServer) {
            // Whatever failed, the folder is left unlocked.
            QVERIFY(!encryption(*_folder)->lock(_top->numericFileId()));
        }
        // A refused lock or upload stops the job before the file's DELETE. In the two rows with a
        // DELETE fault that request does go out, so they are left out here.
        if (faultMethod != "DELETE") {
            QVERIFY(requests(*_folder, "DELETE", _a.encryptedName).isEmpty());
        }
    }

    void deletesTheTopFolderWithItsContent()
    {
        const Outcome outcome = _folder->run(topItem());

        QCOMPARE(outcome.finishedCount, 1);
        QCOMPARE(outcome.status, SyncFileItem::Success);
        QVERIFY(!_folder->remote(QStringLiteral("Top")));
        for (const QString &path : {QStringLiteral("Top"), QStringLiteral("Top/a.txt"), QStringLiteral("Top/b.txt"),
                 QStringLiteral("Top/sub"), QStringLiteral("Top/sub/c.txt")}) {
            QVERIFY2(!hasRecord(path), qPrintable(path));
        }
        // Each child went on its own under the lock, then the flag, then the folder.
        QCOMPARE(requests(*_folder, "DELETE", _a.encryptedName).size(), 1);
        // The subfolder is removed by a single DELETE, and the record of c.txt inside it goes as
        // well.
        QCOMPARE(requests(*_folder, "DELETE", _sub.encryptedName).size(), 1);
        QVERIFY(!requests(*_folder, "DELETE", _a.encryptedName).first().header("e2e-token").isEmpty());
        QCOMPARE(requests(*_folder, "DELETE", QStringLiteral("/encrypted/") + _top->fileId()).size(), 1);
        QCOMPARE(requests(*_folder, "DELETE", QStringLiteral("/Sync/Top")).size(), 1);
        QVERIFY(!encryption(*_folder)->lock(_top->numericFileId()));
        QVERIFY(syncFolderNeverDeleted());
    }

    void childWithoutEncryptedNameNeverAddressesTheSyncFolder_data()
    {
        QTest::addColumn<bool>("onlyUnnamedChildren");

        QTest::newRow("beside named children") << false;
        QTest::newRow("as the only child") << true;
    }

    // An empty name joined to a path leaves just the folder in front of it, so a DELETE built from
    // such a record could take far more than the child.
    void childWithoutEncryptedNameNeverAddressesTheSyncFolder()
    {
        QFETCH(bool, onlyUnnamedChildren);

        // This takes away the journal's records and not the files on the server, so that the
        // damaged record is the child the job is left with.
        if (onlyUnnamedChildren) {
            for (const QString &path : {QStringLiteral("Top/a.txt"), QStringLiteral("Top/b.txt"), QStringLiteral("Top/sub")}) {
                QVERIFY(_folder->journal->deleteFileRecord(path, true));
            }
        }
        QVERIFY(_top->record(QStringLiteral("damaged.txt"), QString(), ItemTypeFile));

        const Outcome outcome = _folder->run(topItem());

        QCOMPARE(outcome.status, SyncFileItem::Success);
        QVERIFY(syncFolderNeverDeleted());
        QVERIFY(!_folder->remote(QStringLiteral("Top")));
        QVERIFY(!hasRecord(QStringLiteral("Top/damaged.txt")));
    }

    void topFolderWithoutMetadataIsDeletedAllTheSame()
    {
        // Without metadata there is nothing to rewrite under a lock. The last check shows that
        // none is asked for, and the folder still goes together with its records.
        _folder->server->addFault(Fault::on("GET", QStringLiteral("*/meta-data/*")).withStatus(404));

        const Outcome outcome = _folder->run(topItem());

        QCOMPARE(outcome.finishedCount, 1);
        QCOMPARE(outcome.status, SyncFileItem::Success);
        QVERIFY(!_folder->remote(QStringLiteral("Top")));
        QVERIFY(!hasRecord(QStringLiteral("Top")));
        QVERIFY(!hasRecord(QStringLiteral("Top/a.txt")));
        QVERIFY(requests(*_folder, "POST", QStringLiteral("/lock/") + _top->fileId()).isEmpty());
    }

    // The failure of one child does not bring back its sibling: a.txt is gone from the server and
    // from the journal. It does stop the steps that would follow, the removal of the flag and of
    // the folder.
    void failedChildKeepsItsRecordAndTheFolder()
    {
        _folder->server->addFault(Fault::on("DELETE", QStringLiteral("*/Top/") + _b.encryptedName).withStatus(500));

        const Outcome outcome = _folder->run(topItem());

        QCOMPARE(outcome.finishedCount, 1);
        QCOMPARE(outcome.status, SyncFileItem::NormalError);
        QVERIFY(_folder->remote(QStringLiteral("Top")));
        QVERIFY(_folder->remote(_top->remotePathOf(_b)));
        QVERIFY(!_folder->remote(_top->remotePathOf(_a)));
        QVERIFY(hasRecord(QStringLiteral("Top/b.txt")));
        QVERIFY(!hasRecord(QStringLiteral("Top/a.txt")));
        QVERIFY(hasRecord(QStringLiteral("Top")));
        // Unlocked with a rollback; the flag and the folder stay.
        QVERIFY(!encryption(*_folder)->lock(_top->numericFileId()));
        // The rollback restores the metadata as it was before the run, so a.txt is still listed
        // here although its file has been deleted.
        QCOMPARE(_top->listedNames(), QStringList({QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("sub")}));
        QVERIFY(_top->node()->encrypted);
        // What remains in Top is still encrypted, so the flag must not be taken off.
        QVERIFY(requests(*_folder, "DELETE", QStringLiteral("/encrypted/") + _top->fileId()).isEmpty());
    }

    void topFolderFailures_data()
    {
        QTest::addColumn<QByteArray>("faultMethod");
        QTest::addColumn<int>("faultStatus");
        QTest::addColumn<int>("lockRequests");
        QTest::addColumn<int>("unlockRequests");

        QTest::newRow("a refused lock ends the deletion without asking again") << QByteArray("POST") << 423 << 1 << 0;
        QTest::newRow("an unlock the server keeps refusing is asked a bounded number of times")
            << QByteArray("DELETE") << 500 << 1 << int(BasePropagateRemoteDeleteEncrypted::maxUnlockAttempts);
    }

    void topFolderFailures()
    {
        QFETCH(QByteArray, faultMethod);
        QFETCH(int, faultStatus);
        QFETCH(int, lockRequests);
        QFETCH(int, unlockRequests);

        // One address serves both steps: POST takes the lock and DELETE gives it back. The method
        // alone therefore picks the step that fails.
        _folder->server->addFault(Fault::on(faultMethod, QStringLiteral("*/lock/*")).withStatus(faultStatus));

        const Outcome outcome = _folder->run(topItem());

        QCOMPARE(outcome.finishedCount, 1);
        QCOMPARE(outcome.status, SyncFileItem::NormalError);
        QVERIFY(_folder->remote(QStringLiteral("Top")));
        QVERIFY(hasRecord(QStringLiteral("Top")));
        QCOMPARE(requests(*_folder, "POST", QStringLiteral("/lock/") + _top->fileId()).size(), lockRequests);
        QCOMPARE(requests(*_folder, "DELETE", QStringLiteral("/lock/") + _top->fileId()).size(), unlockRequests);
        // The folder's own DELETE waits for the unlock to succeed, so neither fault lets it go
        // out, and the folder keeps its record.
        QVERIFY(requests(*_folder, "DELETE", QStringLiteral("/Sync/Top")).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestPropagateRemoteDeleteEncrypted)
#include "tst_propagateremotedeleteencrypted.moc"
