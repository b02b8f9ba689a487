// Creating folders in and as end-to-end encrypted folders, with the real
// propagator job against the emulator over loopback HTTPS: the server's tree,
// its metadata documents, flags and locks, and the journal tell what
// happened.

#include "propagator/propagateremotemkdir.h"

#include "encryptedfolderfixture.h"

#include <QtCore/QRegularExpression>
#include <QtTest/QtTest>

using namespace FHX;
using namespace RemoteJobFixture;
using namespace EncryptedFolderFixture;
using FHX::Emulator::Fault;

// Each test starts with an encrypted folder Top whose metadata lists one file, a.txt. Creating a
// folder below it changes two places that have to agree: the server's tree, which gets a folder
// under an encrypted name, and Top's metadata, which lists the plain name. The tests compare both.
// They also check that Top's lock is gone after a success, after a rollback and after a refused
// encryption.
class TestPropagateRemoteMkdirEncrypted : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<Folder> _folder;
    std::unique_ptr<EncryptedFolder> _top;
    Docs::Identity _alice;

    static SyncFileItemPtr newFolder(const QString &path)
    {
        return RemoteJobFixture::item(path, REZIR_INSTRUCTION_NEW, SyncFileItem::Up, ItemTypeDirectory);
    }

    // The folders below Top that the server holds under other names than the
    // ones the test seeded.
    QStringList newServerFoldersInTop() const
    {
        QStringList names;
        for (const auto &[childName, child] : _top->node()->children) {
            // C++17 does not let a lambda capture a structured binding, so the search below needs
            // this plain reference.
            const auto &name = childName;
            // The server's tree has encrypted names only, so a child counts as seeded if its name
            // is the encryptedName of an entry the test added to Top.
            const bool seeded = std::any_of(_top->entries.cbegin(), _top->entries.cend(),
                [&name](const Docs::Entry &entry) { return entry.encryptedName == name; });
            if (child->isDirectory && !seeded) {
                names.append(name);
            }
        }
        return names;
    }

private Q_SLOTS:
    void init()
    {
        _folder = std::make_unique<Folder>(this);
        QVERIFY(_folder->isValid());
        // The order of these steps counts: Top is built with the identity, so that has to be set
        // up first, and a.txt is added before storeMetadata(), so that the metadata the server
        // starts with lists it.
        QVERIFY(setUpIdentity(_folder->account, QStringLiteral("remotemkdirencrypted"), &_alice));
        _top = std::make_unique<EncryptedFolder>(*_folder, _alice, QStringLiteral("Top"));
        QVERIFY(_top->isValid());
        _top->addFile(QStringLiteral("a.txt"));
        _top->storeMetadata();
    }

    void cleanup()
    {
        // _top was built on *_folder, so it has to go first. The members are declared in the order
        // that gives the same result if the test object itself is destroyed.
        _top.reset();
        _folder.reset();
    }

    void createsAnEncryptedSubfolder()
    {
        const auto item = newFolder(QStringLiteral("Top/New"));
        const Outcome outcome = _folder->run(item);

        QCOMPARE(outcome.finishedCount, 1);
        QCOMPARE(outcome.status, SyncFileItem::Success);

        // The server holds the folder only under a random encrypted name,
        // which the parent's metadata maps to the plain one.
        const QStringList created = newServerFoldersInTop();
        QCOMPARE(created.size(), 1);
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(created.first()).hasMatch());
        QVERIFY(!_folder->remote(QStringLiteral("Top/New")));
        // New stands before a.txt although it was added later, so the comparison relies on the
        // order listedNames() gives and not on the order of adding.
        QCOMPARE(_top->listedNames(), QStringList({QStringLiteral("New"), QStringLiteral("a.txt")}));
        // Only the last part of the path is encrypted. Top is the topmost encrypted folder and
        // keeps its plain name on the server.
        QCOMPARE(item->_encryptedFileName, QStringLiteral("Top/") + created.first());

        // The MKCOL went inside the parent's lock, which is released.
        const auto mkcols = requests(*_folder, "MKCOL", created.first());
        QCOMPARE(mkcols.size(), 1);
        QVERIFY(!mkcols.first().header("e2e-token").isEmpty());
        QVERIFY(!encryption(*_folder)->lock(_top->numericFileId()));

        // The new folder is an encrypted folder of its own.
        Emulator::FileNode *node = _folder->remote(QStringLiteral("Top/") + created.first());
        QVERIFY(node->encrypted);
        // The lookup goes by the new node's id, so this is a document of its own and not Top's.
        QVERIFY(encryption(*_folder)->metadata(node->fileId));

        const SyncJournalFileRecord rec = _folder->recordOf(QStringLiteral("Top/New"));
        QVERIFY(rec.isValid());
        // The record is found by the plain path and carries the server's path beside it. Without
        // that second name nothing in the journal would link the local folder to the one on the
        // server.
        QCOMPARE(rec.e2eMangledName(), QStringLiteral("Top/") + created.first());
        QVERIFY(rec.isE2eEncrypted());
        QVERIFY(rec._etag.isEmpty());
        QVERIFY(_folder->propagator->_activeJobList.isEmpty());
    }

    void topLevelFolderToBeEncryptedIsMadeThenEncrypted()
    {
        const auto item = newFolder(QStringLiteral("Fresh"));
        // Fresh has no encrypted parent, so the wish to encrypt has to come from the item. The
        // items below Top leave this field alone, as there the parent decides.
        item->_e2eEncryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0;
        const Outcome outcome = _folder->run(item);

        QCOMPARE(outcome.status, SyncFileItem::Success);
        // Its own name stays plain; it gets the flag and a first metadata.
        Emulator::FileNode *node = _folder->remote(QStringLiteral("Fresh"));
        QVERIFY(node);
        QVERIFY(node->encrypted);
        QVERIFY(encryption(*_folder)->metadata(node->fileId));
        QVERIFY(!encryption(*_folder)->lock(node->fileId));
        QVERIFY(_folder->recordOf(QStringLiteral("Fresh")).isE2eEncrypted());
        // With no encrypted parent there is no lock to hold during the MKCOL, hence no token. A
        // lock on Fresh itself goes by its file id, which exists only after the MKCOL.
        QVERIFY(requests(*_folder, "MKCOL", QStringLiteral("/Sync/Fresh")).first().header("e2e-token").isEmpty());
    }

    void refusedEncryptionOfTheNewFolderIsFatal()
    {
        // The PUT that marks a folder as encrypted needs the folder to exist, so it comes after
        // the MKCOL. When it fails, the server already has the new folder, yet the item ends as an
        // error and gets no record.
        _folder->server->addFault(Fault::on("PUT", QStringLiteral("*/encrypted/*")).withStatus(403));
        const auto item = newFolder(QStringLiteral("Top/New"));
        const Outcome outcome = _folder->run(item);

        QCOMPARE(outcome.finishedCount, 1);
        QCOMPARE(outcome.status, SyncFileItem::FatalError);
        QCOMPARE(outcome.errorString, QStringLiteral("Failed to encrypt a folder Top/New"));
        QVERIFY(!_folder->recordOf(QStringLiteral("Top/New")).isValid());
        QVERIFY(_folder->propagator->_activeJobList.isEmpty());
        // The parent was unlocked before the encryption was tried.
        QVERIFY(!encryption(*_folder)->lock(_top->numericFileId()));
    }

    void failures_data()
    {
        QTest::addColumn<QByteArray>("faultMethod");
        QTest::addColumn<QString>("faultPath");
        QTest::addColumn<int>("faultStatus");
        // mkcolSent tells how far the job got. rolledBack tells whether Top's metadata had been
        // changed by then and has to be changed back.
        QTest::addColumn<bool>("mkcolSent");
        QTest::addColumn<bool>("rolledBack");

        // The encrypted name is random, so the pattern can name only the parent.
        QTest::newRow("a MKCOL refused after the metadata went up takes the folder out of it again")
            << QByteArray("MKCOL") << QStringLiteral("*/Top/*") << 500 << true << true;
        QTest::newRow("metadata that cannot be read finishes the item without a MKCOL")
            << QByteArray("GET") << QStringLiteral("*/meta-data/*") << 500 << false << false;
        QTest::newRow("a refused lock finishes the item without a MKCOL")
            << QByteArray("POST") << QStringLiteral("*/lock/*") << 423 << false << false;
    }

    void failures()
    {
        QFETCH(QByteArray, faultMethod);
        QFETCH(QString, faultPath);
        QFETCH(int, faultStatus);
        QFETCH(bool, mkcolSent);
        QFETCH(bool, rolledBack);

        _folder->server->addFault(Fault::on(faultMethod, faultPath).withStatus(faultStatus));
        const auto item = newFolder(QStringLiteral("Top/New"));
        const Outcome outcome = _folder->run(item);

        QCOMPARE(outcome.finishedCount, 1);
        QCOMPARE(outcome.status, SyncFileItem::NormalError);
        QVERIFY(!outcome.errorString.isEmpty());
        QVERIFY(newServerFoldersInTop().isEmpty());
        // In the first row the metadata listing New was already on the server when the MKCOL
        // failed, so finding a.txt alone shows that the job took New out again. In the other rows
        // it shows that nothing was added.
        QCOMPARE(_top->listedNames(), QStringList({QStringLiteral("a.txt")}));
        QCOMPARE(requests(*_folder, "MKCOL").isEmpty(), !mkcolSent);
        QVERIFY(!_folder->recordOf(QStringLiteral("Top/New")).isValid());
        QVERIFY(_folder->propagator->_activeJobList.isEmpty());
        if (rolledBack) {
            // The lock is given back by a DELETE on its path. After a rollback that has to happen
            // exactly once, with abort=true in the query.
            const auto unlocks = requests(*_folder, "DELETE", QStringLiteral("/lock/") + _top->fileId());
            QCOMPARE(unlocks.size(), 1);
            QCOMPARE(QUrlQuery(unlocks.first().url).queryItemValue(QStringLiteral("abort")), QStringLiteral("true"));
            QVERIFY(!encryption(*_folder)->lock(_top->numericFileId()));
        }
    }
};

QTEST_GUILESS_MAIN(TestPropagateRemoteMkdirEncrypted)
#include "tst_propagateremotemkdirencrypted.moc"
