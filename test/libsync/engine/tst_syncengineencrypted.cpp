// Whole sync runs over end-to-end encrypted folders whose metadata needs
// bringing up to date, against the server emulator over loopback HTTPS with
// the real credential store: a folder in the legacy format moves to format 2,
// files dropped into a folder become its entries. Documents are read back with
// OpenSSL alone.

#include "enginefixture.h"

#include "e2ee/clientsideencryption.h"

#include "e2eeidentityfixture.h"
#include "encryptionhandler.h"
#include "metadatadocuments.h"
#include "requestdispatcher.h"

#include <QtTest/QtTest>

using namespace FHX;
using namespace EngineFixture;
using FHX::Emulator::EncryptionHandler;
using FHX::Emulator::FileNode;
namespace Docs = MetadataDocuments;
using DbStatus = EncryptionStatusEnums::JournalDbEncryptionStatus;

// Each test fills its own Setup, plants a folder and its metadata document directly in the
// emulator, runs one or more syncs and then checks both sides: the local tree, and the server's
// document opened with alice's private key. setUp has to succeed first, because the helpers rely
// on the handler and identity it stores. documentOf fetches the current document at each call and
// aliceKey unwraps the metadata key from it, so checks after a sync see what that run wrote. The
// tests share only the account counter.
class TestSyncEngineEncrypted : public QObject
{
    Q_OBJECT

    int _accounts = 0;

    struct Setup
    {
        std::unique_ptr<SyncFolder> folder;
        // Not owned: it comes from the dispatcher of the folder's server, so it must not be used
        // once folder is gone.
        EncryptionHandler *encryption = nullptr;
        Docs::Identity alice;
    };

    // Stops at the first step that fails and returns false, leaving the later members unset, so
    // callers wrap it in QVERIFY before touching s.
    bool setUp(Setup &s)
    {
        s.folder = std::make_unique<SyncFolder>();
        if (!s.folder->isValid()) {
            return false;
        }
        const AccountPtr &account = s.folder->account;
        // The counter gives each Setup its own account id, engine-encrypted-1, then
        // engine-encrypted-2, so that tests in one process do not share an identity. The
        // api-version announced here is the format the legacy test expects its folder to end up
        // in.
        AccountFixture::setUpAccount(account, {.id = QStringLiteral("engine-encrypted-%1").arg(++_accounts),
            .capabilities = QVariantMap{{QStringLiteral("end-to-end-encryption"),
                QVariantMap{{QStringLiteral("enabled"), true}, {QStringLiteral("api-version"), QStringLiteral("2.0")}}}}});
        if (!E2eeIdentityFixture::setUp(account)) {
            return false;
        }
        s.encryption = s.folder->server().dispatcher().handler<EncryptionHandler>();
        s.alice = E2eeIdentityFixture::identity(account, QStringLiteral("alice"));
        // The pointer turns into the result: a dispatcher without this handler makes the set-up
        // fail.
        return s.encryption;
    }

    // Sets the flag on the server's node directly, with no client request involved. The folder has
    // no metadata yet; the caller has to store a document before the first sync.
    static FileNode *encryptedFolder(SyncFolder &folder, const QString &path)
    {
        folder.remote().mkdir(path);
        FileNode *node = folder.remote().find(path);
        node->encrypted = true;
        return node;
    }

    // Gives an empty array when nothing is stored, which parses to an empty JSON object, so a
    // comparison fails instead of crashing.
    static QByteArray documentOf(const Setup &s, const FileNode *node)
    {
        const auto stored = s.encryption->metadata(node->fileId);
        return stored ? stored->metaData : QByteArray();
    }

    // Looks up alice by user id in the top-level users list, which is the format 2 layout, then
    // decodes and RSA-decrypts her copy of the key. The result is empty when she is not listed.
    static QByteArray aliceKey(const Setup &s, const FileNode *node)
    {
        const QJsonArray users = QJsonDocument::fromJson(documentOf(s, node)).object()[QStringLiteral("users")].toArray();
        for (const auto &value : users) {
            if (value.toObject()[QStringLiteral("userId")].toString() == s.alice.userId) {
                return Docs::rsaDecrypt(s.alice.privateKeyPem,
                    QByteArray::fromBase64(value.toObject()[QStringLiteral("encryptedMetadataKey")].toString().toLatin1()));
            }
        }
        return {};
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Sends the standard paths to Qt's test locations, so a run leaves the user's own settings
        // alone.
        QStandardPaths::setTestModeEnabled(true);
        qRegisterMetaType<SyncFileItemPtr>();
    }

    // The first run brings the folder down; the next one finds it known and
    // in the legacy format, and writes it anew in format 2 under its lock.
    void legacyFolderMovesToFormat2()
    {
        Setup s;
        QVERIFY(setUp(s));
        SyncFolder &folder = *s.folder;
        FileNode *node = encryptedFolder(folder, QStringLiteral("Legacy"));
        // The second field, the signature, stays empty here; the format 2 documents in the other
        // tests are signed.
        s.encryption->setMetadata(node->fileId,
            {Docs::text(Docs::version1Outer({1.2, s.alice, E2eeIdentityFixture::mnemonic(folder.account), Docs::random(16), {}, false, {}})),
                {}, 0});

        SyncRun run = folder.sync();
        QVERIFY2(run.success, qPrintable(run.errors.join(QLatin1Char('\n'))));
        QVERIFY(folder.localTree().contains(QStringLiteral("Legacy/")));
        // The first run must leave the format alone. The legacy version sits inside the metadata
        // object, and going through QVariant accepts it as the number 1.2 or the string "1.2".
        QCOMPARE(QJsonDocument::fromJson(documentOf(s, node)).object()[QStringLiteral("metadata")].toObject()[QStringLiteral("version")].toVariant().toDouble(), 1.2);

        run = folder.sync();
        QVERIFY2(run.success, qPrintable(run.errors.join(QLatin1Char('\n'))));
        // Format 2 keeps its version as a string at the top level, no longer inside metadata.
        QCOMPARE(QJsonDocument::fromJson(documentOf(s, node)).object()[QStringLiteral("version")].toString(), QStringLiteral("2.0"));
        // A missing entry for alice would give size 0, so this also proves she is still a
        // recipient.
        QCOMPARE(aliceKey(s, node).size(), 16);
        QVERIFY(!s.encryption->lock(node->fileId));
        SyncJournalFileRecord record;
        QVERIFY(folder.journal->getFileRecord(QByteArrayLiteral("Legacy"), &record));
        QCOMPARE(record._encryptionStatus, DbStatus::EncryptedMigratedV2_0);
    }

    // A file made locally in an encrypted folder reaches the server as
    // ciphertext under an encrypted name that only the metadata resolves; its
    // local deletion removes both.
    void newLocalFileIsUploadedEncrypted()
    {
        Setup s;
        QVERIFY(setUp(s));
        SyncFolder &folder = *s.folder;
        FileNode *node = encryptedFolder(folder, QStringLiteral("Enc"));
        Docs::Version2 doc;
        doc.users = {s.alice};
        doc.metadataKey = Docs::random(16);
        // The checksum is computed from the key, so the key has to be set first.
        doc.keyChecksums = {Docs::sha256Hex(doc.metadataKey)};
        const QJsonObject outer = Docs::version2Outer(doc);
        // Text and signature come from the same outer object; changing it between the two would
        // leave a signature that does not match.
        s.encryption->setMetadata(node->fileId, {Docs::text(outer), Docs::signatureOf(outer, s.alice), 0});

        // Brings the folder down first, so that the new file is made inside a folder the device
        // already knows.
        SyncRun run = folder.sync();
        QVERIFY2(run.success, qPrintable(run.errors.join(QLatin1Char('\n'))));
        const QByteArray secret = "nobody-on-the-server-may-read-this";
        folder.changeLocal(QStringLiteral("Enc/secret.txt=") + QString::fromLatin1(secret));
        run = folder.sync();
        QVERIFY2(run.success, qPrintable(run.errors.join(QLatin1Char('\n'))));

        QCOMPARE(node->children.size(), size_t(1));
        const QString serverName = node->children.begin()->first;
        QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(serverName).hasMatch(), qPrintable(serverName));
        const QByteArray stored = folder.remote().content(node->children.begin()->second.get());
        QVERIFY(!stored.contains(secret));
        // AES-GCM keeps the length and the 16-byte tag is appended: 34 bytes of secret become 50
        // on the server.
        QCOMPARE(stored.size(), secret.size() + 16);
        // The files object is keyed by the server's name, and the plain name is found only inside
        // the decrypted entry.
        const QJsonObject files = Docs::version2Inner(documentOf(s, node), aliceKey(s, node))[QStringLiteral("files")].toObject();
        QCOMPARE(files[serverName].toObject()[QStringLiteral("filename")].toString(), QStringLiteral("secret.txt"));
        QVERIFY(!s.encryption->lock(node->fileId));

        // Deleted locally: the server copy and its entry go too.
        folder.changeLocal(QStringLiteral("-Enc/secret.txt"));
        run = folder.sync();
        QVERIFY2(run.success, qPrintable(run.errors.join(QLatin1Char('\n'))));
        QVERIFY(node->children.empty());
        QVERIFY(Docs::version2Inner(documentOf(s, node), aliceKey(s, node))[QStringLiteral("files")].toObject().isEmpty());
        QVERIFY(!s.encryption->lock(node->fileId));
    }

    // Files dropped into a folder are taken into its entries by the run that
    // finds them; the run asks for another to bring them down, under their
    // plain names: never as the ciphertext under the encrypted name.
    void fileDropsBecomeEntries()
    {
        Setup s;
        QVERIFY(setUp(s));
        SyncFolder &folder = *s.folder;
        FileNode *node = encryptedFolder(folder, QStringLiteral("Drops"));
        Docs::Entry dropped = Docs::file(QStringLiteral("dropped.pdf"), "application/pdf");
        const QByteArray plain = "what-the-dropping-user-sent";
        // Also fills dropped.tag, so it has to run before the entry is copied into the drop below.
        const QByteArray cipher = Docs::aesGcm(dropped.key, dropped.iv, plain, &dropped.tag);
        folder.remote().writeFile(QStringLiteral("Drops/") + dropped.encryptedName, cipher, DiscoveryFixture::baseTime);
        Docs::Version2 doc;
        doc.users = {s.alice};
        doc.metadataKey = Docs::random(16);
        doc.keyChecksums = {Docs::sha256Hex(doc.metadataKey)};
        // Only the filedrop section mentions the file; the document's own entries are left unset.
        doc.filedrop = Docs::filedropObject({Docs::Drop{dropped, {s.alice}, {}}});
        const QJsonObject outer = Docs::version2Outer(doc);
        s.encryption->setMetadata(node->fileId, {Docs::text(outer), Docs::signatureOf(outer, s.alice), 0});

        const SyncRun run = folder.sync();
        QVERIFY2(run.success, qPrintable(run.errors.join(QLatin1Char('\n'))));
        QVERIFY(folder.engine->isAnotherSyncNeeded() != FollowUpNone);

        // Only the folder is there after the first run: neither the plain file nor the ciphertext
        // may show up yet.
        QCOMPARE(folder.localTree(), entries(QStringLiteral("Drops/")));

        const QByteArray after = documentOf(s, node);
        // The drop is moved, not copied: its section must be empty once the entry exists.
        QVERIFY(QJsonDocument::fromJson(after).object()[QStringLiteral("filedrop")].toObject().isEmpty());
        const QJsonObject files = Docs::version2Inner(after, aliceKey(s, node))[QStringLiteral("files")].toObject();
        // The entry keeps the encrypted name as its key, so it still points to the file already on
        // the server.
        QCOMPARE(files[dropped.encryptedName].toObject()[QStringLiteral("filename")].toString(), dropped.plainName);
        QVERIFY(!s.encryption->lock(node->fileId));

        const SyncRun next = folder.sync();
        QVERIFY2(next.success, qPrintable(next.errors.join(QLatin1Char('\n'))));
        QCOMPARE(folder.localTree(), entries(QStringLiteral("Drops/ Drops/dropped.pdf=") + QString::fromLatin1(plain)));
    }
};

QTEST_GUILESS_MAIN(TestSyncEngineEncrypted)
#include "tst_syncengineencrypted.moc"
