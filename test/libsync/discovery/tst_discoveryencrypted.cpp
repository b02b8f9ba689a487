// Discovery of end-to-end encrypted server folders, against the server
// emulator over loopback HTTPS with the real credential store: a folder stays
// off the sync while the account's keys are not set up, and once they are,
// its children are discovered under the names its metadata gives them.

#include "discoveryfixture.h"

#include "e2ee/clientsideencryption.h"

#include "e2eeidentityfixture.h"
#include "encryptionhandler.h"
#include "metadatadocuments.h"
#include "requestdispatcher.h"

#include <QtTest/QtTest>

using namespace FHX;
using namespace DiscoveryFixture;
using FHX::Emulator::EncryptionHandler;
using FHX::Emulator::FileNode;
namespace Docs = MetadataDocuments;
using DbStatus = EncryptionStatusEnums::JournalDbEncryptionStatus;

namespace {

// Announces end-to-end encryption with API version 2.0 to the account but makes no keys, so the
// account is left in the state the first test needs. Tests that need keys call
// E2eeIdentityFixture::setUp afterwards. Pass a name no other test or row uses, or keys stored by
// one would turn up in another.
void offerEncryption(const AccountPtr &account, const QString &name)
{
    // Each account keeps its keys in the credential store under its own id.
    AccountFixture::setUpAccount(account, {.id = name,
        .capabilities = QVariantMap{{QStringLiteral("end-to-end-encryption"),
            QVariantMap{{QStringLiteral("enabled"), true}, {QStringLiteral("api-version"), QStringLiteral("2.0")}}}}});
}

// Makes the folder on the emulated server and flags its node, so that the server reports it as
// encrypted. The node found is used without a null check, so mkdir has to succeed for this path.
// Callers take the fileId from the result to file metadata for the folder.
FileNode *encryptedFolder(Folder &folder, const QString &path)
{
    folder.remote().mkdir(path);
    FileNode *node = folder.remote().find(path);
    node->encrypted = true;
    return node;
}

} // namespace

// The counter _accounts rises once per data row in the two data-driven tests and becomes part of
// the account id. In a full run the first of them uses discovery-keys-1 to 3 and the second goes
// on with discovery-downgrade-4 to 7, so no row meets the keys of another.
class TestDiscoveryEncrypted : public QObject
{
    Q_OBJECT

    int _accounts = 0;

private Q_SLOTS:
    void initTestCase()
    {
        // Sends the standard paths to test locations, away from the user's own settings and data.
        // It has to come before the first Folder is made.
        QStandardPaths::setTestModeEnabled(true);
        qRegisterMetaType<SyncFileItemPtr>();
    }

    // Without keys the folder cannot be read: it goes on the black list and
    // on the list of folders to bring back once the keys are there.
    void encryptedFolderIsBlacklistedWhileKeysAreNotSetUp()
    {
        Folder folder;
        QVERIFY(folder.isValid());
        offerEncryption(folder.account, QStringLiteral("discovery-nokeys"));
        // Guards the premise: if the credential store already held keys under this id, the folder
        // could be read and the black list would stay empty.
        QVERIFY(!E2eeIdentityFixture::encryption(folder.account)->isInitialized());
        encryptedFolder(folder, QStringLiteral("Secret"));
        // Sixteen random bytes in hex give a 32-character name, standing for the unreadable name a
        // child has on the server.
        const QString hidden = QString::fromLatin1(Docs::random(16).toHex());
        // Adds two files at once: one inside the encrypted folder and one beside it. The second
        // shows that holding back Secret does not stop the rest of the run.
        folder.changeRemote(QStringLiteral("Secret/") + hidden + QStringLiteral("=ciphertext plain.txt=p"));

        const Run run = folder.discover();
        QVERIFY2(run.finished, qPrintable(run.fatalError));
        // Neither Secret nor its child may show up here, not even under the unreadable name.
        QCOMPARE(run.changes(), QStringList{QStringLiteral("plain.txt NEW Down")});

        bool ok = false;
        // The journal stores the folder with a trailing slash. The flag is checked as well as the
        // list, because a list alone does not tell whether the journal could be read.
        QCOMPARE(folder.journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok),
            QStringList{QStringLiteral("Secret/")});
        QVERIFY(ok);
        QCOMPARE(folder.journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncE2eFoldersToRemoveFromBlacklist, &ok),
            QStringList{QStringLiteral("Secret/")});
        QVERIFY(ok);
    }

    void childrenTakeTheirNamesFromTheMetadata_data()
    {
        QTest::addColumn<QString>("metadata");
        QTest::addColumn<QStringList>("changes");
        QTest::addColumn<QString>("fatalError");

        QTest::newRow("signed metadata gives every child its plain name")
            << QStringLiteral("signed") << QStringList{QStringLiteral("Enc NEW Down"), QStringLiteral("Enc/report.txt NEW Down")}
            << QString();
        // No metadata is filed for this row. The %1 stands for the encrypted name, which is made
        // anew in each row and so can be filled in only by the test body.
        QTest::newRow("metadata the server cannot find leaves the names as listed")
            << QStringLiteral("none") << QStringList{QStringLiteral("Enc NEW Down"), QStringLiteral("Enc/%1 NEW Down")} << QString();
        // The change list is empty because the test returns after comparing the error text and
        // never looks at it.
        QTest::newRow("version 2 metadata without a signature stops the run")
            << QStringLiteral("unsigned") << QStringList()
            << QStringLiteral("Encrypted metadata setup error: initial signature from server is empty.");
    }

    void childrenTakeTheirNamesFromTheMetadata()
    {
        QFETCH(QString, metadata);
        QFETCH(QStringList, changes);
        QFETCH(QString, fatalError);

        Folder folder;
        QVERIFY(folder.isValid());
        offerEncryption(folder.account, QStringLiteral("discovery-keys-%1").arg(++_accounts));
        // The keys go into the store under the account's id, so this has to follow
        // offerEncryption.
        QVERIFY(E2eeIdentityFixture::setUp(folder.account));
        auto *encryption = folder.server().dispatcher().handler<EncryptionHandler>();
        QVERIFY(encryption);

        FileNode *node = encryptedFolder(folder, QStringLiteral("Enc"));
        const Docs::Entry report = Docs::file(QStringLiteral("report.txt"));
        folder.changeRemote(QStringLiteral("Enc/") + report.encryptedName + QStringLiteral("=ciphertext"));

        const Docs::Identity alice = E2eeIdentityFixture::identity(folder.account, QStringLiteral("alice"));
        Docs::Version2 doc;
        doc.users = {alice};
        doc.metadataKey = Docs::random(16);
        // The document lists the SHA-256 checksum of its own metadata key, so the key and this
        // list have to be changed together.
        doc.keyChecksums = {Docs::sha256Hex(doc.metadataKey)};
        doc.entries = {report};
        // The text and the signature are both made from this one object. The signed and unsigned
        // rows therefore serve the same document and differ in the signature alone.
        const QJsonObject outer = Docs::version2Outer(doc);
        if (metadata == QLatin1String("signed")) {
            encryption->setMetadata(node->fileId, {Docs::text(outer), Docs::signatureOf(outer, alice), 0});
        } else if (metadata == QLatin1String("unsigned")) {
            encryption->setMetadata(node->fileId, {Docs::text(outer), {}, 0});
        }

        const Run run = folder.discover();
        QCOMPARE(run.fatalError, fatalError);
        if (!fatalError.isEmpty()) {
            return;
        }
        QVERIFY(run.finished);
        for (QString &change : changes) {
            // An expected line without %1 comes through arg() unchanged, with no more than a Qt
            // warning, so the same loop serves the rows that name the plain file.
            change = change.arg(report.encryptedName);
        }
        QCOMPARE(run.changes(), changes);
        if (metadata == QLatin1String("signed")) {
            const auto item = run.item(QStringLiteral("Enc/report.txt"));
            // The item keeps the way to its server copy.
            QCOMPARE(item->_encryptedFileName, QStringLiteral("Enc/") + report.encryptedName);
            QVERIFY(item->isEncrypted());
        }
    }

    void aFolderIsNeverReadInAnOlderFormatThanItWasSeenIn_data()
    {
        QTest::addColumn<DbStatus>("known");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QStringList>("changes");
        QTest::addColumn<QString>("fatalError");

        const QString setupError = QStringLiteral("Encrypted metadata setup error!");
        // The reply "legacy" is a marker for the test body and is not sent: it means that the
        // version 1 document is served as it is. Any other value replaces the body of the metadata
        // answer.
        QTest::newRow("a folder known in format 2 served in the unsigned legacy format stops the run")
            << DbStatus::EncryptedMigratedV2_0 << QByteArray("legacy") << QStringList() << setupError;
        // Either reads as no document at all, which must not pass for a
        // new folder with nothing in it.
        QTest::newRow("a folder known in format 2 answered with an empty body stops the run")
            << DbStatus::EncryptedMigratedV2_0 << QByteArray() << QStringList() << setupError;
        QTest::newRow("a folder known in format 2 answered with a body that is no JSON stops the run")
            << DbStatus::EncryptedMigratedV2_0 << QByteArray("<html>gone</html>") << QStringList() << setupError;
        // Enc is in the journal already, so it is reported as UPDATE_METADATA and not as NEW. Its
        // child was added on the server after the journal was recorded and is therefore NEW.
        QTest::newRow("a folder known in the legacy format is still read in it")
            << DbStatus::EncryptedMigratedV1_2 << QByteArray("legacy")
            << QStringList{QStringLiteral("Enc UPDATE_METADATA Down"), QStringLiteral("Enc/report.txt NEW Down")} << QString();
    }

    void aFolderIsNeverReadInAnOlderFormatThanItWasSeenIn()
    {
        QFETCH(DbStatus, known);
        QFETCH(QByteArray, reply);
        QFETCH(QStringList, changes);
        QFETCH(QString, fatalError);

        Folder folder;
        QVERIFY(folder.isValid());
        offerEncryption(folder.account, QStringLiteral("discovery-downgrade-%1").arg(++_accounts));
        QVERIFY(E2eeIdentityFixture::setUp(folder.account));
        auto *encryption = folder.server().dispatcher().handler<EncryptionHandler>();
        QVERIFY(encryption);

        // The folder was synced before; the journal remembers its format.
        FileNode *node = encryptedFolder(folder, QStringLiteral("Enc"));
        // The folder has to exist on both sides before the journal is recorded, so that the
        // journal has an entry for Enc whose status can be changed below.
        folder.changeLocal(QStringLiteral("Enc/"));
        folder.recordJournal(QString());
        SyncJournalFileRecord record;
        QVERIFY(folder.journal->getFileRecord(QStringLiteral("Enc"), &record));
        QVERIFY(record.isValid());
        // Only the format is overwritten; the other fields go back as they were read, so the
        // folder still counts as synced before.
        record._encryptionStatus = known;
        QVERIFY(folder.journal->setFileRecord(record));

        // The server now serves a legacy document, which needs no signature:
        // one it may have composed itself for the user's public key.
        const Docs::Entry report = Docs::file(QStringLiteral("report.txt"));
        folder.changeRemote(QStringLiteral("Enc/") + report.encryptedName + QStringLiteral("=ciphertext"));
        const Docs::Identity alice = E2eeIdentityFixture::identity(folder.account, QStringLiteral("alice"));
        encryption->setMetadata(node->fileId,
            {Docs::text(Docs::version1Outer({1.2, alice, E2eeIdentityFixture::mnemonic(folder.account), Docs::random(16), {report}, false, {}})),
                {}, 0});
        if (reply != "legacy") {
            // The fault answers with status 200, so the client gets a success whose body is
            // unusable. A failed request would test another path, such as the row above where the
            // metadata is not found.
            folder.server().addFault(Emulator::Fault::on("GET", QStringLiteral("*/meta-data/*")).withStatus(200, reply, "application/json"));
        }

        const Run run = folder.discover();
        QCOMPARE(run.fatalError, fatalError);
        if (!fatalError.isEmpty()) {
            return;
        }
        QVERIFY(run.finished);
        QCOMPARE(run.changes(), changes);
    }
};

QTEST_GUILESS_MAIN(TestDiscoveryEncrypted)
#include "tst_discoveryencrypted.moc"
