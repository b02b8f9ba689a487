// Renames and moves of items in end-to-end encrypted folders, whole sync runs
// against the server emulator over loopback HTTPS with the real credential
// store. The server must end with ciphertext under encrypted names that the
// folder's metadata resolves to the new plain names, and the folder unlocked.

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

// Renames and moves items locally and checks what a sync makes of that on the server. For each
// row, setUp puts an encrypted folder with signed, empty metadata on the emulated server, one run
// brings it down and a second uploads the starting files. The change is then synced on its own, so
// that its requests can be examined, and a last run must leave the result standing. listedNames
// decrypts the stored metadata with the test identity's private key, so the plain names are
// compared as a client would read them.
class TestSyncEngineEncryptedMoves : public QObject
{
    Q_OBJECT

    int _accounts = 0;

    // The handler belongs to the server inside folder, so encryption may be used only while folder
    // is alive. alice carries the private key with which listedNames opens the metadata.
    struct Setup
    {
        std::unique_ptr<SyncFolder> folder;
        EncryptionHandler *encryption = nullptr;
        Docs::Identity alice;
    };

    bool setUp(Setup &s, const QString &encryptedFolder)
    {
        s.folder = std::make_unique<SyncFolder>();
        if (!s.folder->isValid()) {
            return false;
        }
        const AccountPtr &account = s.folder->account;
        // The counter gives each row an account id of its own, engine-encrypted-moves-1 for the
        // first row, so no two rows share one.
        AccountFixture::setUpAccount(account, {.id = QStringLiteral("engine-encrypted-moves-%1").arg(++_accounts),
            .capabilities = QVariantMap{{QStringLiteral("end-to-end-encryption"),
                QVariantMap{{QStringLiteral("enabled"), true}, {QStringLiteral("api-version"), QStringLiteral("2.0")}}}}});
        if (!E2eeIdentityFixture::setUp(account)) {
            return false;
        }
        s.encryption = s.folder->server().dispatcher().handler<EncryptionHandler>();
        s.alice = E2eeIdentityFixture::identity(account, QStringLiteral("alice"));
        FileNode *node = s.folder->remote().mkdir(encryptedFolder);
        node->encrypted = true;
        Docs::Version2 doc;
        doc.users = {s.alice};
        doc.metadataKey = Docs::random(16);
        doc.keyChecksums = {Docs::sha256Hex(doc.metadataKey)};
        const QJsonObject outer = Docs::version2Outer(doc);
        s.encryption->setMetadata(node->fileId, {Docs::text(outer), Docs::signatureOf(outer, s.alice), 0});
        return s.encryption;
    }

    // The plain names the metadata of the encrypted folder at `path` lists,
    // sorted, folders with a trailing "/".
    static QStringList listedNames(const Setup &s, const QString &path)
    {
        const FileNode *node = s.folder->remote().find(path);
        const auto stored = node ? s.encryption->metadata(node->fileId) : std::nullopt;
        if (!stored) {
            return {QStringLiteral("<none>")};
        }
        // The metadata key is stored once per user, encrypted for that user, so alice's own entry
        // has to be found before her private key can open it.
        QByteArray key;
        for (const auto &user : QJsonDocument::fromJson(stored->metaData).object()[QStringLiteral("users")].toArray()) {
            if (user[QStringLiteral("userId")].toString() == s.alice.userId) {
                key = Docs::rsaDecrypt(s.alice.privateKeyPem, QByteArray::fromBase64(user[QStringLiteral("encryptedMetadataKey")].toString().toLatin1()));
            }
        }
        const QJsonObject inner = Docs::version2Inner(stored->metaData, key);
        QStringList names;
        const QJsonObject files = inner[QStringLiteral("files")].toObject();
        for (auto it = files.begin(); it != files.end(); ++it) {
            names.append(it.value()[QStringLiteral("filename")].toString());
        }
        // The two maps differ in shape: a file's entry is an object with the plain name under
        // "filename", while a folder's entry is the plain name itself.
        const QJsonObject folders = inner[QStringLiteral("folders")].toObject();
        for (auto it = folders.begin(); it != folders.end(); ++it) {
            names.append(it.value().toString() + QLatin1Char('/'));
        }
        // The maps are walked in the order of their keys, which says nothing about the plain
        // names, so only sorting makes the list comparable.
        names.sort();
        return names;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        qRegisterMetaType<SyncFileItemPtr>();
    }

    void aMovedItemEndsUpEncryptedUnderItsNewName_data()
    {
        QTest::addColumn<QString>("encryptedFolder");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("encryptedAfter");
        QTest::addColumn<QStringList>("listed");

        QTest::newRow("a file renamed in an encrypted folder")
            << QStringLiteral("Enc") << QStringLiteral("Enc/a.txt=alpha") << QStringLiteral("Enc/a.txt>Enc/b.txt")
            << QStringLiteral("Enc/ Enc/b.txt=alpha") << QStringLiteral("Enc") << QStringList{QStringLiteral("b.txt")};
        QTest::newRow("a file moved out of an encrypted folder")
            << QStringLiteral("Enc") << QStringLiteral("Enc/a.txt=alpha") << QStringLiteral("Enc/a.txt>a.txt")
            << QStringLiteral("Enc/ a.txt=alpha") << QStringLiteral("Enc") << QStringList{};
        QTest::newRow("a file moved into an encrypted folder")
            << QStringLiteral("Enc") << QStringLiteral("a.txt=alpha") << QStringLiteral("a.txt>Enc/a.txt")
            << QStringLiteral("Enc/ Enc/a.txt=alpha") << QStringLiteral("Enc") << QStringList{QStringLiteral("a.txt")};
        // Only "E/" is expected, not x.txt: listedNames reads the metadata of Enc alone, and that
        // names just the direct children of Enc.
        QTest::newRow("a folder renamed in an encrypted folder")
            << QStringLiteral("Enc") << QStringLiteral("Enc/D/x.txt=xx") << QStringLiteral("Enc/D>Enc/E")
            << QStringLiteral("Enc/ Enc/E/ Enc/E/x.txt=xx") << QStringLiteral("Enc") << QStringList{QStringLiteral("E/")};
        QTest::newRow("the encrypted folder renamed")
            << QStringLiteral("Enc") << QStringLiteral("Enc/x.txt=xx") << QStringLiteral("Enc>Top")
            << QStringLiteral("Top/ Top/x.txt=xx") << QStringLiteral("Top") << QStringList{QStringLiteral("x.txt")};
        // Here the plain parent may be moved by name: a MOVE of P does not contain "P/Enc/", so
        // the check on the requests lets it pass.
        QTest::newRow("a plain folder holding an encrypted folder renamed")
            << QStringLiteral("P/Enc") << QStringLiteral("P/Enc/x.txt=xx") << QStringLiteral("P>Q")
            << QStringLiteral("Q/ Q/Enc/ Q/Enc/x.txt=xx") << QStringLiteral("Q/Enc") << QStringList{QStringLiteral("x.txt")};
    }

    void aMovedItemEndsUpEncryptedUnderItsNewName()
    {
        QFETCH(QString, encryptedFolder);
        QFETCH(QString, before);
        QFETCH(QString, change);
        QFETCH(QString, after);
        QFETCH(QString, encryptedAfter);
        QFETCH(QStringList, listed);

        Setup s;
        QVERIFY(setUp(s, encryptedFolder));
        SyncFolder &folder = *s.folder;
        SyncRun run = folder.sync();
        QVERIFY2(run.success, qPrintable(run.errors.join(QLatin1Char('\n'))));
        folder.changeLocal(before);
        run = folder.sync();
        QVERIFY2(run.success, qPrintable(run.errors.join(QLatin1Char('\n'))));

        folder.server().state().clearRequests();
        folder.changeLocal(change);
        run = folder.sync();
        QVERIFY2(run.success, qPrintable(run.errors.join(QLatin1Char('\n'))));
        // Inside an encrypted folder the server knows only encrypted names:
        // nothing there is moved by its plain name.
        for (const auto &request : folder.server().state().requests()) {
            // With Enc as the folder, a MOVE of Enc itself passes, but a MOVE of anything below
            // "Enc/" fails, whatever name it has there. The folder's path before the change is
            // used, since a MOVE request's URL names the source.
            if (request.method == "MOVE") {
                QVERIFY2(!request.url.path().contains(encryptedFolder + QLatin1Char('/')), qPrintable(request.url.path()));
            }
        }
        run = folder.sync();
        QVERIFY2(run.success, qPrintable(run.errors.join(QLatin1Char('\n'))));

        QCOMPARE(folder.localTree(), entries(after));
        QCOMPARE(listedNames(s, encryptedAfter), listed);
        QVERIFY(!s.encryption->lock(folder.remote().find(encryptedAfter)->fileId));
        static const QRegularExpression encryptedName(QStringLiteral("^[0-9a-f]{32}$"));
        for (const QString &entry : folder.remoteTree()) {
            if (!entry.startsWith(encryptedAfter + QLatin1Char('/'))) {
                continue;
            }
            // An entry is "path=content" for a file and "path/" for a folder. "Enc/D/" has no "=",
            // so the whole entry is the path, the content is empty and the slash is cut off to
            // leave "Enc/D". The entry "Enc/" becomes "Enc" and is skipped below, because the
            // encrypted folder keeps its own plain name.
            QString path = entry.section(QLatin1Char('='), 0, 0);
            const QString content = entry.mid(path.size() + 1);
            if (path.endsWith(QLatin1Char('/'))) {
                path.chop(1);
            }
            if (path == encryptedAfter) {
                continue;
            }
            QVERIFY2(encryptedName.match(path.section(QLatin1Char('/'), -1)).hasMatch(), qPrintable(path));
            // These are the two plain bodies the rows use. A row with another body has to add it
            // here, or unencrypted content would go unnoticed.
            QVERIFY2(content != QLatin1String("alpha") && content != QLatin1String("xx"), qPrintable(path));
        }
    }
};

QTEST_GUILESS_MAIN(TestSyncEngineEncryptedMoves)
#include "tst_syncengineencryptedmoves.moc"
