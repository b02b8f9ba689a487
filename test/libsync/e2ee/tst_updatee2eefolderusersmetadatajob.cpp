// Adding and removing a recipient of an encrypted folder tree on the server
// emulator over loopback HTTPS, with the real credential store: who can read
// every level afterwards, the one lock around the whole tree, and a tree left
// as it was when a step fails. Documents are read back with OpenSSL alone.

#include "account/account.h"
#include "common/syncjournaldb.h"
#include "common/syncjournalfilerecord.h"
#include "e2ee/clientsideencryption.h"
#include "e2ee/updatee2eefolderusersmetadatajob.h"
#include "core/syncfileitem.h"

#include "accountfixture.h"
#include "encryptionhandler.h"
#include "metadatadocuments.h"
#include "requestdispatcher.h"

#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

using namespace FHX;
using namespace AccountFixture;
using FHX::Emulator::EncryptionHandler;
using FHX::Emulator::Fault;
using FHX::Emulator::FileNode;
using FHX::Emulator::ServerEmulator;
namespace Docs = MetadataDocuments;

using Job = UpdateE2eeFolderUsersMetadataJob;
using Status = EncryptionStatusEnums::ItemEncryptionStatus;

namespace {

// Alice owns the account under test and the files on the emulator; Bob is the recipient most rows
// add or remove.
const QString alice = QStringLiteral("alice");
const QString bob = QStringLiteral("bob");
const QString syncRoot = QStringLiteral("Sync");

// A top-level encrypted folder with a nested folder A and A/B below it, on the
// server and in the journal, all under one metadata key.
struct Tree
{
    // The top-level folder keeps its plain name on the server, while A and B exist there under
    // encA and encB, 32 hex digits each.
    QString top;
    QString encA;
    QString encB;
    // The nodes belong to the server's file tree. A null topNode is how makeTree reports failure,
    // so each test checks it before using the tree.
    FileNode *topNode = nullptr;
    FileNode *aNode = nullptr;
    FileNode *bNode = nullptr;
    // The key the three documents are first written with. It is not updated after a job, so tests
    // compare against it to see whether the key changed.
    QByteArray key;

    // Ordered from the top down. The recipients test pairs the index with a list of plain file
    // names, so the order matters.
    QList<FileNode *> levels() const { return {topNode, aNode, bNode}; }
    // Has a leading slash, as in "/Sync/Top1", although the messages the job reports are expected
    // to show the path without it.
    QString fullPath() const { return QLatin1Char('/') + syncRoot + QLatin1Char('/') + top; }
};

// One request the emulator is told to answer with an error; it is the fixture data for the
// rollback test.
struct Failure
{
    QByteArray method;
    // "top", "A" or "B": the folder whose request fails; empty for none.
    QString level;
    // The path segment before the file id, such as "lock" or "meta-data".
    QString resource;
    int status = 0;
};

} // namespace

// QTest columns carry their values in QVariant, so both types have to be known to the meta-type
// system before addColumn and QFETCH can use them.
Q_DECLARE_METATYPE(Job::Operation)
Q_DECLARE_METATYPE(Failure)

class TestUpdateE2eeFolderUsersMetadataJob : public QObject
{
    Q_OBJECT

    ServerEmulator *_server = nullptr;
    // Found through the server's dispatcher, not created here. Tests use it to plant documents and
    // certificates and to read them back without going through the client.
    EncryptionHandler *_encryption = nullptr;
    QUrl _url;
    AccountPtr _account;
    QTemporaryDir _dir;
    // Shared by all tests. It is declared after _dir, so even without cleanupTestCase it would
    // close before the directory holding its file is removed.
    std::unique_ptr<SyncJournalDb> _journal;
    // Both identities include the private key, so the tests can unwrap the metadata key as either
    // user.
    Docs::Identity _alice;
    Docs::Identity _bob;
    // Numbers the trees, so that each call of makeTree gets its own folder name and journal paths.
    int _trees = 0;

    FHX::Emulator::FileTree &files() const { return _server->user(alice)->files(); }

    // The parent has to be made first, which is why makeTree calls this from the top level
    // downwards.
    FileNode *encryptedFolder(const QString &path)
    {
        FileNode *node = files().mkdir(syncRoot + QLatin1Char('/') + path);
        node->encrypted = true;
        return node;
    }

    // Signs with Alice's key, since she is the user who wrote the starting state. The counter is
    // passed beside the document and has to equal the one inside it, as makeTree ensures.
    void store(FileNode *node, const QJsonObject &outer, quint64 counter)
    {
        _encryption->setMetadata(node->fileId, {Docs::text(outer), Docs::signatureOf(outer, _alice), counter});
    }

    // Links a plain path to its encrypted one in the journal. Without a node, the record gets a
    // made-up etag and file id, which is enough for an entry that has no counterpart on the
    // server.
    bool record(const QString &path, const QString &mangled, const FileNode *node, ItemType type = ItemTypeDirectory)
    {
        SyncJournalFileRecord rec;
        rec._path = path.toUtf8();
        rec._e2eMangledName = mangled.toUtf8();
        rec._type = type;
        rec._modtime = 1700000000;
        rec._etag = node ? node->etag : QByteArray("etag");
        rec._fileId = node ? QByteArray::number(node->fileId) : QByteArray("1");
        rec._encryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        return static_cast<bool>(_journal->setFileRecord(rec));
    }

    // Builds the starting state directly in the emulator and the journal, with no request sent by
    // the client. The given recipients go into the top-level document only. When the journal
    // refuses a record, the result is an empty Tree.
    Tree makeTree(const QList<Docs::Identity> &recipients)
    {
        Tree tree;
        tree.top = QStringLiteral("Top%1").arg(++_trees);
        tree.encA = QString::fromLatin1(Docs::random(16).toHex());
        tree.encB = QString::fromLatin1(Docs::random(16).toHex());
        tree.key = Docs::random(16);
        tree.topNode = encryptedFolder(tree.top);
        tree.aNode = encryptedFolder(tree.top + QLatin1Char('/') + tree.encA);
        tree.bNode = encryptedFolder(tree.top + QLatin1Char('/') + tree.encA + QLatin1Char('/') + tree.encB);

        Docs::Entry a = Docs::folder(QStringLiteral("A"));
        // The entry in the parent's document must carry the same encrypted name as the folder on
        // the server; otherwise the nested folder could not be matched to its plain name.
        a.encryptedName = tree.encA;
        Docs::Entry b = Docs::folder(QStringLiteral("B"));
        b.encryptedName = tree.encB;

        Docs::Version2 topDoc;
        topDoc.users = recipients;
        topDoc.metadataKey = tree.key;
        // Only the top-level document lists recipients and key checksums; the nested documents are
        // readable solely through the key wrapped here.
        topDoc.keyChecksums = {Docs::sha256Hex(tree.key)};
        topDoc.counter = 3;
        topDoc.entries = {a, Docs::file(QStringLiteral("top.txt"))};
        store(tree.topNode, Docs::version2Outer(topDoc), 3);

        // No users are set: A and B take their key from the top level, which is why a change of
        // recipients has to rewrite them too.
        Docs::Version2 aDoc;
        aDoc.metadataKey = tree.key;
        aDoc.counter = 1;
        aDoc.entries = {b, Docs::file(QStringLiteral("a.txt"))};
        store(tree.aNode, Docs::version2Outer(aDoc), 1);

        Docs::Version2 bDoc;
        bDoc.metadataKey = tree.key;
        bDoc.counter = 1;
        bDoc.entries = {Docs::file(QStringLiteral("b.txt"))};
        store(tree.bNode, Docs::version2Outer(bDoc), 1);

        // Only the first segment is plain. For the first tree the journal path "Top1/A/B" maps to
        // "Top1/", encA, "/" and encB.
        const QString mangledA = tree.top + QLatin1Char('/') + tree.encA;
        const bool recorded = record(tree.top, {}, tree.topNode) && record(tree.top + QStringLiteral("/A"), mangledA, tree.aNode)
            && record(tree.top + QStringLiteral("/A/B"), mangledA + QLatin1Char('/') + tree.encB, tree.bNode)
            && record(tree.top + QStringLiteral("/A/a.txt"), mangledA + QStringLiteral("/0123"), nullptr, ItemTypeFile);
        if (!recorded) {
            return {};
        }
        return tree;
    }

    // Gives the stored bytes unparsed, so tests can compare them exactly. A node with no metadata
    // gives an empty array.
    QByteArray documentOf(const FileNode *node) const
    {
        const auto stored = _encryption->metadata(node->fileId);
        return stored ? stored->metaData : QByteArray();
    }

    // The metadata key the top-level document wraps for the identity; empty
    // when the identity is no recipient.
    QByteArray keyFor(const Tree &tree, const Docs::Identity &identity) const
    {
        // The users array is in the unencrypted outer part of the document, so it can be read
        // before any key is known.
        const QJsonArray users = QJsonDocument::fromJson(documentOf(tree.topNode)).object()[QStringLiteral("users")].toArray();
        for (const auto &value : users) {
            const QJsonObject user = value.toObject();
            if (user[QStringLiteral("userId")].toString() == identity.userId) {
                return Docs::rsaDecrypt(identity.privateKeyPem,
                    QByteArray::fromBase64(user[QStringLiteral("encryptedMetadataKey")].toString().toLatin1()));
            }
        }
        return {};
    }

    // Sorted, so that comparisons do not depend on the order in which the job writes the users.
    QStringList recipients(const Tree &tree) const
    {
        QStringList ids;
        const QJsonArray users = QJsonDocument::fromJson(documentOf(tree.topNode)).object()[QStringLiteral("users")].toArray();
        for (const auto &value : users) {
            ids.append(value.toObject()[QStringLiteral("userId")].toString());
        }
        ids.sort();
        return ids;
    }

    // Returns matches from all recorded requests, not just those of the current row. Counts still
    // hold because each row makes new nodes with their own file ids.
    QList<FHX::Emulator::RecordedRequest> encryptionRequests(const QByteArray &method, const QString &resource, const FileNode *node) const
    {
        QList<FHX::Emulator::RecordedRequest> found;
        // The slash before the id keeps id 12 from matching a path that ends in 112. Query items
        // such as abort are not part of url.path(), so they do not disturb the match.
        const QString end = resource + QLatin1Char('/') + QString::number(node->fileId);
        for (const auto &request : _server->state().requests()) {
            if (request.method == method && request.url.path().endsWith(end)) {
                found.append(request);
            }
        }
        return found;
    }

    // Counts locks on any folder, so a separate lock on a nested folder would show up as well.
    // Callers compare the count before and after a job.
    int lockRequests() const
    {
        int count = 0;
        for (const auto &request : _server->state().requests()) {
            if (request.method == "POST" && request.url.path().contains(QStringLiteral("/lock/"))) {
                ++count;
            }
        }
        return count;
    }

    // Starts the job and waits for its one end.
    static bool run(Job *job, QSignalSpy &finished)
    {
        job->start(false);
        // The condition is tested before waiting, so a job that already finishes inside start() is
        // accepted too. The spy has to exist before this call.
        if (!QTest::qWaitFor([&finished] { return !finished.isEmpty(); }, 120000)) {
            return false;
        }
        // Runs the pending events once more, so that a second finished signal would be seen by the
        // size check below.
        QCoreApplication::processEvents();
        return finished.size() == 1;
    }

    FileNode *level(const Tree &tree, const QString &name) const
    {
        // Every name other than "top" and "A" gives B.
        return name == QLatin1String("top") ? tree.topNode : name == QLatin1String("A") ? tree.aNode : tree.bNode;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        _server = ServerFixture::startServer({{ServerFixture::User{alice}, ServerFixture::User{bob}}}, this, &_url);
        QVERIFY(_server);
        _encryption = _server->dispatcher().handler<EncryptionHandler>();
        QVERIFY(_encryption);
        files().mkdir(syncRoot);

        _account = makeAccount(*_server, _url, alice, "secret");
        _account->setProperty("id", QStringLiteral("recipients"));
        // The account has to announce version 2.0 before the end-to-end set-up starts, as the
        // documents made here are of that version.
        _account->setCapabilities({{QStringLiteral("end-to-end-encryption"),
            QVariantMap{{QStringLiteral("enabled"), true}, {QStringLiteral("api-version"), QStringLiteral("2.0")}}}});
        _account->setE2eEncryptionKeysGenerationAllowed(true);
        QSignalSpy initialized(_account->e2e(), &ClientSideEncryption::initializationFinished);
        _account->e2e()->initialize(nullptr);
        // The signal may come before initialize() returns. Waiting without the count check would
        // then run into the timeout.
        QVERIFY(initialized.count() > 0 || initialized.wait(120000));
        QVERIFY(initialized.first().first().toBool());
        // Alice's identity is taken from the client after set-up, so documents signed in the tests
        // carry the key the job itself works with.
        _alice = {alice, _account->e2e()->getCertificate().toPem(), _account->e2e()->getPrivateKey()};
        QVERIFY(!_alice.privateKeyPem.isEmpty());

        // Bob's certificate is known to the server only, as after his own
        // set-up on another machine: the server signed it.
        _bob = Docs::makeIdentity(bob, _encryption->serverKey());
        _encryption->setPublicKey(bob, _bob.certificatePem);

        _journal = std::make_unique<SyncJournalDb>(_dir.filePath(QStringLiteral(".sync_journal.db")));
    }

    void cleanupTestCase()
    {
        // Closes the database while its temporary directory still exists.
        _journal.reset();
    }

    void changesTheRecipientsOfTheWholeTree_data()
    {
        QTest::addColumn<Job::Operation>("operation");
        QTest::addColumn<bool>("bobBefore");
        QTest::addColumn<QStringList>("recipientsAfter");

        // Bob's certificate reaches the credential store in this row; the job is given none and
        // has to look it up.
        QTest::newRow("an added recipient can read every level") << Job::Add << false << QStringList{alice, bob};
        QTest::newRow("a removed recipient cannot read what is written after") << Job::Remove << true << QStringList{alice};
    }

    void changesTheRecipientsOfTheWholeTree()
    {
        QFETCH(Job::Operation, operation);
        QFETCH(bool, bobBefore);
        QFETCH(QStringList, recipientsAfter);

        const Tree tree = makeTree(bobBefore ? QList<Docs::Identity>{_alice, _bob} : QList<Docs::Identity>{_alice});
        QVERIFY(tree.topNode);
        const int locksBefore = lockRequests();

        // The items as the propagator hands them over: keyed by encrypted name.
        const QString mangledA = tree.top + QLatin1Char('/') + tree.encA;
        const QString mangledB = mangledA + QLatin1Char('/') + tree.encB;
        // Only the nested folders have items here. The hash holds shared pointers, so what the job
        // sets on an item is visible through this copy as well.
        QHash<QString, SyncFileItemPtr> items{{mangledA, SyncFileItemPtr::create()}, {mangledB, SyncFileItemPtr::create()}};

        // The root is passed as "/Sync/" here and as "Sync" in the other tests, so both spellings
        // have to work. The null certificate makes the job find Bob's by itself.
        auto *job = new Job(_account, _journal.get(), QLatin1Char('/') + syncRoot + QLatin1Char('/'), operation, tree.fullPath(), bob,
            QStringLiteral("Bob"), QSslCertificate(), this);
        job->setSubJobSyncItems(items);
        QSignalSpy finished(job, &Job::finished);
        QVERIFY(run(job, finished));
        QCOMPARE(finished.first().at(0).toInt(), 200);
        QCOMPARE(finished.first().at(1).toString(), QString());

        QCOMPARE(recipients(tree), recipientsAfter);
        const QByteArray newKey = keyFor(tree, _alice);
        // keyFor returns an empty array for someone who is no recipient. Checking the size first
        // keeps the comparisons below from passing on two empty keys.
        QCOMPARE(newKey.size(), 16);
        // The key has to change on adding as well as on removing.
        QVERIFY(newKey != tree.key);
        for (const QString &recipient : recipientsAfter) {
            QCOMPARE(keyFor(tree, recipient == bob ? _bob : _alice), newKey);
        }
        // The checksums are in the encrypted part, so reading them also shows that the new key
        // opens the top level. Only the presence of the new checksum is required; others may be in
        // the list.
        const auto checksums = Docs::version2Inner(documentOf(tree.topNode), newKey)[QStringLiteral("keyChecksums")].toArray();
        QVERIFY(checksums.contains(QString::fromLatin1(Docs::sha256Hex(newKey))));

        // Every level is written under the new key, and the old key, which a
        // removed recipient may have kept, opens none of them.
        const QStringList plainNames{QStringLiteral("top.txt"), QStringLiteral("a.txt"), QStringLiteral("b.txt")};
        for (int i = 0; i < 3; ++i) {
            const QByteArray document = documentOf(tree.levels().at(i));
            const QJsonObject inner = Docs::version2Inner(document, newKey);
            QVERIFY2(!inner.isEmpty(), qPrintable(plainNames.at(i)));
            // makeTree puts exactly one file in each level, so the first entry is the one to
            // compare.
            QCOMPARE(inner[QStringLiteral("files")].toObject().begin()->toObject()[QStringLiteral("filename")].toString(), plainNames.at(i));
            // version2Inner gives an empty object when the key does not fit, so an empty result is
            // the proof wanted here.
            QVERIFY(Docs::version2Inner(document, tree.key).isEmpty());
            // No drops here, so the signature covers the whole document.
            const QJsonObject outer = QJsonDocument::fromJson(document).object();
            // The signed data is the Base64 form of the compact JSON, not the stored bytes, so the
            // document is parsed and serialized again before verifying.
            QVERIFY(Docs::cmsVerifies(_encryption->metadata(tree.levels().at(i)->fileId)->signature,
                QJsonDocument(outer).toJson(QJsonDocument::Compact).toBase64(), _alice.certificatePem));
        }
        // The nested folder must still be listed under its old encrypted name, or the folder on
        // the server would lose its link to the plain name.
        QCOMPARE(Docs::version2Inner(documentOf(tree.aNode), newKey)[QStringLiteral("folders")].toObject()[tree.encB].toString(),
            QStringLiteral("B"));

        // One lock around the whole tree: the nested folders are written
        // under the top-level folder's token, and the lock is gone at the end.
        QCOMPARE(lockRequests() - locksBefore, 1);
        const auto unlocks = encryptionRequests("DELETE", QStringLiteral("lock"), tree.topNode);
        QCOMPARE(unlocks.size(), 1);
        // An unlock without abort tells the server to keep what was written under the lock; the
        // rollback test expects the opposite.
        QVERIFY(!unlocks.first().url.query().contains(QStringLiteral("abort")));
        const QByteArray token = unlocks.first().header("e2e-token");
        QVERIFY(!token.isEmpty());
        for (FileNode *node : tree.levels()) {
            const auto writes = encryptionRequests("PUT", QStringLiteral("meta-data"), node);
            // Exactly one write per level: a second one would mean that a folder was uploaded
            // twice under the same lock.
            QCOMPARE(writes.size(), 1);
            QCOMPARE(writes.first().header("e2e-token"), token);
        }
        QVERIFY(!_encryption->lock(tree.topNode->fileId));

        // All three status fields have to reach version 2.0, for A and for B.
        for (const auto &item : std::as_const(items)) {
            QCOMPARE(item->_e2eEncryptionStatus, Status::EncryptedMigratedV2_0);
            QCOMPARE(item->_e2eEncryptionStatusRemote, Status::EncryptedMigratedV2_0);
            QCOMPARE(item->_e2eEncryptionServerCapability, Status::EncryptedMigratedV2_0);
        }

        if (operation == Job::Add) {
            // Found on the server, the certificate is now in the credential store.
            QSignalSpy fetched(_account->e2e(), &ClientSideEncryption::certificateFetchedFromKeychain);
            _account->e2e()->fetchCertificateFromKeyChain(bob);
            QVERIFY(fetched.wait(30000));
            QCOMPARE(fetched.first().first().value<QSslCertificate>().toPem(), _bob.certificatePem);
        }
    }

    void aFailedStepLeavesTheTreeAsItWas_data()
    {
        QTest::addColumn<Failure>("failure");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("messageStart");
        QTest::addColumn<bool>("rolledBack");

        // In the messages %1 stands for the path of the top-level folder, %2 and %3 for the
        // encrypted names of A and B. This row therefore expects the full encrypted path of B.
        QTest::newRow("a failing nested folder rolls back the folders written before it")
            << Failure{"PUT", QStringLiteral("B"), QStringLiteral("meta-data"), 500} << 500
            << QStringLiteral("Error updating metadata for a folder %1/%2/%3:") << true;
        QTest::newRow("a failing top-level upload rolls back")
            << Failure{"PUT", QStringLiteral("top"), QStringLiteral("meta-data"), 507} << 507
            << QStringLiteral("Error updating metadata for a folder %1:") << true;
        // No lock was obtained, so there is nothing to roll back and no unlock request is
        // expected.
        QTest::newRow("a refused lock reports the lock's answer")
            << Failure{"POST", QStringLiteral("top"), QStringLiteral("lock"), 423} << 423
            << QStringLiteral("Error updating metadata for a folder %1:Error locking folder.") << false;
    }

    void aFailedStepLeavesTheTreeAsItWas()
    {
        QFETCH(Failure, failure);
        QFETCH(int, code);
        QFETCH(QString, messageStart);
        QFETCH(bool, rolledBack);

        const Tree tree = makeTree({_alice});
        QVERIFY(tree.topNode);
        // Keeps the exact bytes of each document, so that even an equivalent rewrite would count
        // as a change.
        QMap<qint64, QByteArray> before;
        for (FileNode *node : tree.levels()) {
            before.insert(node->fileId, documentOf(node));
        }
        const FileNode *failing = level(tree, failure.level);
        _server->addFault(Fault::on(failure.method, QStringLiteral("*/%1/%2").arg(failure.resource).arg(failing->fileId))
                              .withStatus(failure.status)
                              .once());

        const QString mangledB = tree.top + QLatin1Char('/') + tree.encA + QLatin1Char('/') + tree.encB;
        auto item = SyncFileItemPtr::create();
        // The certificate is handed over here, so no lookup takes place that could fail before the
        // injected fault is reached.
        auto *job = new Job(_account, _journal.get(), syncRoot, Job::Add, tree.fullPath(), bob, QStringLiteral("Bob"),
            QSslCertificate(_bob.certificatePem, QSsl::Pem), this);
        job->setSubJobSyncItems({{mangledB, item}});
        QSignalSpy finished(job, &Job::finished);
        QVERIFY(run(job, finished));

        // The failed step is the outcome, not the unlock that followed it.
        QCOMPARE(finished.first().at(0).toInt(), code);
        // All three values are filled in by one call. Rows that use only %1 leave the encrypted
        // names out.
        const QString expected = messageStart.arg(syncRoot + QLatin1Char('/') + tree.top, tree.encA, tree.encB);
        // Only the start is compared, because the text after the colon may contain the server's
        // own wording.
        QVERIFY2(finished.first().at(1).toString().startsWith(expected), qPrintable(finished.first().at(1).toString()));

        for (FileNode *node : tree.levels()) {
            QCOMPARE(documentOf(node), before.value(node->fileId));
        }
        QCOMPARE(recipients(tree), QStringList{alice});
        QVERIFY(!_encryption->lock(tree.topNode->fileId));
        // The unlock goes to the top-level folder whichever level failed, as that is where the
        // lock was taken.
        const auto unlocks = encryptionRequests("DELETE", QStringLiteral("lock"), tree.topNode);
        QCOMPARE(unlocks.size(), rolledBack ? 1 : 0);
        if (rolledBack) {
            // With abort=true the server drops what was written under the lock, which is how A and
            // the top level get their old documents back when B fails.
            QCOMPARE(QUrlQuery(unlocks.first().url).queryItemValue(QStringLiteral("abort")), QStringLiteral("true"));
        }
        // A new item starts as not encrypted; after a failure the job must not have marked it
        // otherwise.
        QCOMPARE(item->_e2eEncryptionStatus, Status::NotEncrypted);
    }

    void aCertificateFromTheServerMustBeTheUsersOwn_data()
    {
        QTest::addColumn<QString>("userId");
        QTest::addColumn<QString>("handedOut");

        QTest::newRow("a certificate the server did not sign is refused") << QStringLiteral("eve") << QStringLiteral("self-signed");
        QTest::newRow("another user's certificate handed out for the user is refused")
            << QStringLiteral("mallory") << QStringLiteral("someone else's");
    }

    void aCertificateFromTheServerMustBeTheUsersOwn()
    {
        QFETCH(QString, userId);
        QFETCH(QString, handedOut);

        const Tree tree = makeTree({_alice});
        QVERIFY(tree.topNode);
        // The first certificate has no signature from the server. The second has one but was made
        // for "dave", so checking the signature alone would let it through: the name has to match
        // the user too.
        const Docs::Identity given = handedOut == QLatin1String("self-signed") ? Docs::makeIdentity(userId)
                                                                                : Docs::makeIdentity(QStringLiteral("dave"), _encryption->serverKey());
        _encryption->setPublicKey(userId, given.certificatePem);
        const QByteArray topDocument = documentOf(tree.topNode);
        const int locksBefore = lockRequests();

        // A null certificate sends the job to the server, where the wrong one was just stored. The
        // display name "Someone", not the user id, is what the message shows.
        auto *job = new Job(_account, _journal.get(), syncRoot, Job::Add, tree.fullPath(), userId, QStringLiteral("Someone"), QSslCertificate(), this);
        QSignalSpy finished(job, &Job::finished);
        QVERIFY(run(job, finished));
        // -1 is no HTTP status: the refusal comes from the client and not from a server answer.
        QCOMPARE(finished.first().at(0).toInt(), -1);
        QCOMPARE(finished.first().at(1).toString(), QStringLiteral("The certificate the server gave for user Someone could not be verified"));
        QCOMPARE(lockRequests(), locksBefore);
        QCOMPARE(documentOf(tree.topNode), topDocument);

        // Nor is it kept for the next share with the user.
        QSignalSpy fetched(_account->e2e(), &ClientSideEncryption::certificateFetchedFromKeychain);
        _account->e2e()->fetchCertificateFromKeyChain(userId);
        QVERIFY(fetched.wait(30000));
        // A null certificate in the signal means that the store holds none for this user.
        QVERIFY(fetched.first().first().value<QSslCertificate>().isNull());
    }

    // Two shares made at once, one with a user whose certificate the
    // credential store holds and one whose certificate only the server has:
    // each job gets its own user's certificate.
    void twoJobsAtOnceEachGetTheirOwnUsersCertificate()
    {
        // Frank's certificate is not given to the server, so his job can succeed only through the
        // credential store. Grace's is given to the server alone.
        const Docs::Identity frank = Docs::makeIdentity(QStringLiteral("frank"), _encryption->serverKey());
        const Docs::Identity grace = Docs::makeIdentity(QStringLiteral("grace"), _encryption->serverKey());
        _encryption->setPublicKey(grace.userId, grace.certificatePem);
        QSignalSpy written(_account->e2e(), &ClientSideEncryption::certificateWriteComplete);
        _account->e2e()->writeCertificate(frank.userId, QSslCertificate(frank.certificatePem, QSsl::Pem));
        // The write has to be complete before the jobs start, or Frank's lookup could come too
        // early.
        QVERIFY(written.wait(30000));
        QVERIFY(!written.first().first().value<QSslCertificate>().isNull());

        // Each job gets its own tree, so the two do not compete for one lock and only the
        // certificate lookups overlap.
        const Tree forFrank = makeTree({_alice});
        const Tree forGrace = makeTree({_alice});
        QVERIFY(forFrank.topNode && forGrace.topNode);
        auto *frankJob = new Job(_account, _journal.get(), syncRoot, Job::Add, forFrank.fullPath(), frank.userId, QStringLiteral("Frank"),
            QSslCertificate(), this);
        auto *graceJob = new Job(_account, _journal.get(), syncRoot, Job::Add, forGrace.fullPath(), grace.userId, QStringLiteral("Grace"),
            QSslCertificate(), this);
        QSignalSpy frankFinished(frankJob, &Job::finished);
        QSignalSpy graceFinished(graceJob, &Job::finished);
        // Both jobs start before the event loop runs again, so their lookups are under way
        // together and each sees signals meant for the other.
        frankJob->start(false);
        graceJob->start(false);
        QTRY_VERIFY_WITH_TIMEOUT(!frankFinished.isEmpty() && !graceFinished.isEmpty(), 120000);
        QCoreApplication::processEvents();
        QCOMPARE(frankFinished.size(), 1);
        QCOMPARE(graceFinished.size(), 1);
        QCOMPARE(frankFinished.first().at(0).toInt(), 200);
        QCOMPARE(graceFinished.first().at(0).toInt(), 200);

        QCOMPARE(recipients(forFrank), (QStringList{alice, frank.userId}));
        QCOMPARE(recipients(forGrace), (QStringList{alice, grace.userId}));
        // Frank's private key can unwrap the key only if it was wrapped for his certificate. A
        // mix-up between the jobs would therefore fail here, even with the right user ids in the
        // list.
        QCOMPARE(keyFor(forFrank, frank), keyFor(forFrank, _alice));
        QCOMPARE(keyFor(forGrace, grace), keyFor(forGrace, _alice));
        // Rules out that the comparisons above matched two empty results.
        QCOMPARE(keyFor(forFrank, frank).size(), 16);
        QCOMPARE(keyFor(forGrace, grace).size(), 16);
    }

    void refusesBeforeAnyLock_data()
    {
        QTest::addColumn<Job::Operation>("operation");
        QTest::addColumn<QString>("level");
        QTest::addColumn<QString>("userId");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");

        // The only row with a server status: the certificate is sought and not found, while the
        // others are refused with -1 for their arguments.
        QTest::newRow("a user without a certificate anywhere is not added")
            << Job::Add << QStringLiteral("top") << QStringLiteral("carol") << 404 << QStringLiteral("Could not fetch public key for user Carol");
        QTest::newRow("a recipient cannot be added to a nested folder")
            << Job::Add << QStringLiteral("A") << bob << -1 << QStringLiteral("Error updating metadata for a folder %1");
        QTest::newRow("a recipient cannot be removed from a nested folder")
            << Job::Remove << QStringLiteral("A") << bob << -1 << QStringLiteral("Error updating metadata for a folder %1");
        // The cast passes a value that is neither Add nor Remove, to reach the job's handling of
        // operations it does not know.
        QTest::newRow("an unknown operation is refused at once")
            << static_cast<Job::Operation>(5) << QStringLiteral("top") << bob << -1 << QStringLiteral("Error updating metadata for a folder %1");
    }

    void refusesBeforeAnyLock()
    {
        QFETCH(Job::Operation, operation);
        QFETCH(QString, level);
        QFETCH(QString, userId);
        QFETCH(int, code);
        QFETCH(QString, message);

        const Tree tree = makeTree({_alice});
        QVERIFY(tree.topNode);
        // A nested folder is addressed by its encrypted name, as in "Sync/Top7/" followed by encA.
        const QString path = syncRoot + QLatin1Char('/') + tree.top + (level == QLatin1String("A") ? QLatin1Char('/') + tree.encA : QString());
        const QByteArray topDocument = documentOf(tree.topNode);
        const int locksBefore = lockRequests();

        // Every row passes "Carol" as display name, but only the message about the missing
        // certificate contains it.
        auto *job = new Job(_account, _journal.get(), syncRoot, operation, path, userId, QStringLiteral("Carol"), QSslCertificate(), this);
        QSignalSpy finished(job, &Job::finished);
        QVERIFY(run(job, finished));
        QCOMPARE(finished.first().at(0).toInt(), code);
        // The first row's message has no placeholder, and calling arg() on it would only cause a
        // warning, so the path is filled in just where %1 occurs.
        QCOMPARE(finished.first().at(1).toString(), message.contains(QLatin1String("%1")) ? message.arg(path) : message);
        // An unchanged count shows that the refusal came before any lock request, so no unlock is
        // needed either.
        QCOMPARE(lockRequests(), locksBefore);
        QCOMPARE(documentOf(tree.topNode), topDocument);
    }
};

// Runs with a QCoreApplication: the jobs and the emulator need an event loop but no display.
QTEST_GUILESS_MAIN(TestUpdateE2eeFolderUsersMetadataJob)
#include "tst_updatee2eefolderusersmetadatajob.moc"
