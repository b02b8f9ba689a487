// The two propagator jobs that bring an encrypted folder's metadata up to
// date, run by a propagator against the server emulator over loopback HTTPS
// with the real credential store: file drops taken over into the entries, a
// folder with nothing to change, a refused upload, and a legacy tree moved to
// format 2 whole. Documents are read back with OpenSSL alone.

#include "common/syncjournaldb.h"
#include "common/syncjournalfilerecord.h"
#include "e2ee/clientsideencryption.h"
#include "e2ee/foldermetadata.h"
#include "propagator/updatee2eefoldermetadatajob.h"
#include "propagator/updatemigratede2eemetadatajob.h"

#include "../propagator/remotejobfixture.h"
#include "e2eeidentityfixture.h"
#include "encryptionhandler.h"
#include "metadatadocuments.h"
#include "requestdispatcher.h"

#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

using namespace FHX;
using FHX::Emulator::EncryptionHandler;
using FHX::Emulator::Fault;
using FHX::Emulator::FileNode;
namespace Docs = MetadataDocuments;

using Status = EncryptionStatusEnums::ItemEncryptionStatus;
using DbStatus = EncryptionStatusEnums::JournalDbEncryptionStatus;

namespace {

// The cases share one remote folder with its server and journal, and one account whose keys are
// set up once in initTestCase. A case creates an encrypted folder on the server, writes a matching
// journal record and stores a metadata document for it, then runs a job through runJob and
// inspects what is left: the stored document, the lock, the journal and the sync items. Because
// server and journal outlive a case, each case takes a new folder name from a counter, and init
// gives it a new propagator.
const QString alice = QStringLiteral("alice");

} // namespace

class TestUpdateE2eeFolderMetadataJob : public QObject
{
    Q_OBJECT

    std::unique_ptr<RemoteJobFixture::Folder> _folder;
    // Borrowed from the dispatcher of the folder's server and set in initTestCase; it is not
    // deleted here.
    EncryptionHandler *_encryption = nullptr;
    Docs::Identity _alice;
    // A second recipient with no account in this test. Drops encrypted for dave alone are ones
    // alice's job cannot open.
    Docs::Identity _dave;
    QString _mnemonic;
    // Raised before each use, so that every case and every data row works on a path of its own.
    int _folders = 0;

    FileNode *encryptedFolder(const QString &path)
    {
        _folder->mkdirRemote(path);
        FileNode *node = _folder->remote(path);
        node->encrypted = true;
        return node;
    }

    // Writes the journal's view of a folder. Etag and file id come from the server's node, so both
    // sides agree before the job starts. The mangled name stays empty for a top-level folder,
    // whose own name is not encrypted. If the journal refuses the record an empty one is returned,
    // which callers catch with isValid().
    SyncJournalFileRecord record(const QString &path, const QString &mangled, const FileNode *node, DbStatus status)
    {
        SyncJournalFileRecord rec;
        rec._path = path.toUtf8();
        rec._e2eMangledName = mangled.toUtf8();
        rec._type = ItemTypeDirectory;
        rec._modtime = 1700000000;
        rec._etag = node->etag;
        rec._fileId = QByteArray::number(node->fileId);
        rec._encryptionStatus = status;
        if (!_folder->journal->setFileRecord(rec)) {
            return {};
        }
        return rec;
    }

    // Signs the same outer object that is stored, with alice's identity, and passes the document's
    // own counter to the server so that the two match.
    void storeVersion2(const FileNode *node, const Docs::Version2 &doc)
    {
        const QJsonObject outer = Docs::version2Outer(doc);
        _encryption->setMetadata(node->fileId, {Docs::text(outer), Docs::signatureOf(outer, _alice), static_cast<quint64>(doc.counter.toInteger())});
    }

    // Documents of this format are stored without a signature and with counter 0.
    void storeVersion1(const FileNode *node, const Docs::Version1 &doc)
    {
        _encryption->setMetadata(node->fileId, {Docs::text(Docs::version1Outer(doc)), {}, 0});
    }

    QByteArray documentOf(const FileNode *node) const
    {
        const auto stored = _encryption->metadata(node->fileId);
        return stored ? stored->metaData : QByteArray();
    }

    // The metadata key a top-level document wraps for alice.
    QByteArray aliceKey(const FileNode *top) const
    {
        const QJsonArray users = QJsonDocument::fromJson(documentOf(top)).object()[QStringLiteral("users")].toArray();
        for (const auto &value : users) {
            if (value.toObject()[QStringLiteral("userId")].toString() == alice) {
                // The wrapped key is base64 text in the document; it is decoded first and then
                // decrypted with alice's private key.
                return Docs::rsaDecrypt(_alice.privateKeyPem,
                    QByteArray::fromBase64(value.toObject()[QStringLiteral("encryptedMetadataKey")].toString().toLatin1()));
            }
        }
        // Without an entry for alice the key is empty, which the size check in the migration case
        // would report.
        return {};
    }

    // Counts locks and metadata uploads for one folder. The slash before the id keeps folder 2
    // from matching a path that ends in /12, and since ids differ per folder, requests of earlier
    // cases do not count. Requests with other methods, such as reads, are ignored.
    int encryptionWrites(const FileNode *node) const
    {
        int count = 0;
        const QString id = QString::number(node->fileId);
        for (const auto &request : _folder->requests()) {
            const QString path = request.url.path();
            if ((request.method == "PUT" || request.method == "POST")
                && (path.endsWith(QStringLiteral("/meta-data/") + id) || path.endsWith(QStringLiteral("/lock/") + id))) {
                ++count;
            }
        }
        return count;
    }

    // Returns the job's result, or NoStatus if it did not finish within two minutes or finished
    // more than once. No case expects NoStatus, so either fails the comparison.
    static SyncFileItem::Status runJob(PropagatorJob *job)
    {
        // The spy must exist before scheduling, because a job may finish during that very call.
        QSignalSpy finished(job, &PropagatorJob::finished);
        job->scheduleSelfOrChild();
        if (!QTest::qWaitFor([&finished] { return !finished.isEmpty(); }, 120000)) {
            return SyncFileItem::NoStatus;
        }
        // Lets events already queued run, so that a second finished signal is seen by the size
        // check below.
        QCoreApplication::processEvents();
        return finished.size() == 1 ? finished.first().first().value<SyncFileItem::Status>() : SyncFileItem::NoStatus;
    }

private Q_SLOTS:
    void initTestCase()
    {
        _folder = std::make_unique<RemoteJobFixture::Folder>(this);
        QVERIFY(_folder->isValid());
        _encryption = _folder->server->dispatcher().handler<EncryptionHandler>();
        QVERIFY(_encryption);

        AccountPtr account = _folder->account;
        // The capabilities announce version 2.0 of end-to-end encryption, and key generation is
        // allowed because the account starts without keys.
        AccountFixture::setUpAccount(account, {.id = QStringLiteral("metadatajobs"),
            .capabilities = QVariantMap{{QStringLiteral("end-to-end-encryption"),
                QVariantMap{{QStringLiteral("enabled"), true}, {QStringLiteral("api-version"), QStringLiteral("2.0")}}}},
            .e2eEncryptionKeysGenerationAllowed = true});
        QSignalSpy initialized(E2eeIdentityFixture::encryption(account), &ClientSideEncryption::initializationFinished);
        E2eeIdentityFixture::encryption(account)->initialize(nullptr);
        // The signal may already have come from within initialize(). Waiting alone would miss it
        // and run into the timeout, so the count is looked at first.
        QVERIFY(initialized.count() > 0 || initialized.wait(120000));
        QVERIFY(initialized.first().first().toBool());
        // Identity and mnemonic can be read only after initialization has succeeded, since that is
        // what creates them.
        _alice = E2eeIdentityFixture::identity(account, alice);
        _mnemonic = E2eeIdentityFixture::mnemonic(account);
        QVERIFY(!_alice.privateKeyPem.isEmpty());
        _dave = Docs::makeIdentity(QStringLiteral("dave"));
    }

    void cleanupTestCase()
    {
        _folder.reset();
    }

    // Runs before every data row too. The propagator collects state such as _needsAnotherSync,
    // which a row expecting false could not check after a row that set it.
    void init()
    {
        _folder->newPropagator();
    }

    // An empty drops value means a document without file drops, and an uploadFault of 0 means no
    // fault. The last two columns are separate because an upload can be tried without effect: sent
    // says the job got as far as uploading, written says the stored document changed.
    void updatesOneFolder_data()
    {
        QTest::addColumn<QString>("drops");
        QTest::addColumn<int>("uploadFault");
        QTest::addColumn<SyncFileItem::Status>("status");
        QTest::addColumn<QString>("errorString");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<bool>("written");

        QTest::newRow("file drops move into the entries")
            << QStringLiteral("new names") << 0 << SyncFileItem::Success << QString() << true << true;
        QTest::newRow("nothing to update is no error") << QString() << 0 << SyncFileItem::Success << QString() << false << false;
        // Sent but not written: the 403 comes after the drops were taken over locally, so the
        // folder is still marked for another sync.
        QTest::newRow("a refused upload is fatal and leaves the document as it was")
            << QStringLiteral("new names") << 403 << SyncFileItem::FatalError << QStringLiteral("Failed to upload metadata") << true << false;
        // Fails before anything is sent, so there is neither a lock nor an upload to find, yet the
        // status must differ from the row with nothing to update.
        QTest::newRow("a drop that cannot be taken over is a failure, not nothing to do")
            << QStringLiteral("taken name") << 0 << SyncFileItem::FatalError << QStringLiteral("Failed to update folder metadata.") << false
            << false;
    }

    void updatesOneFolder()
    {
        QFETCH(QString, drops);
        QFETCH(int, uploadFault);
        QFETCH(SyncFileItem::Status, status);
        QFETCH(QString, errorString);
        QFETCH(bool, sent);
        QFETCH(bool, written);

        const QString path = QStringLiteral("Drops%1").arg(++_folders);
        FileNode *node = encryptedFolder(path);
        const SyncJournalFileRecord rec = record(path, {}, node, DbStatus::EncryptedMigratedV2_0);
        QVERIFY(rec.isValid());

        const Docs::Entry existing = Docs::file(QStringLiteral("existing.txt"));
        const bool withDrops = !drops.isEmpty();
        // A drop may not take the name of an existing entry.
        const Docs::Entry dropped
            = Docs::file(drops == QLatin1String("taken name") ? existing.plainName : QStringLiteral("dropped.pdf"), "application/pdf");
        const Docs::Entry forDave = Docs::file(QStringLiteral("for-dave.txt"));
        Docs::Version2 doc;
        doc.users = {_alice};
        doc.metadataKey = Docs::random(16);
        doc.keyChecksums = {Docs::sha256Hex(doc.metadataKey)};
        doc.entries = {existing};
        if (withDrops) {
            // One drop is for alice and one for dave, so a single run shows both that hers is
            // taken over and that his is left alone.
            doc.filedrop = Docs::filedropObject({Docs::Drop{dropped, {_alice}, {}}, Docs::Drop{forDave, {_dave}, {}}});
        }
        storeVersion2(node, doc);
        const QByteArray before = documentOf(node);
        if (uploadFault) {
            // Matches only the PUT of this folder's metadata and is used up by one hit, so reading
            // the document and taking the lock work as usual.
            _folder->server->addFault(Fault::on("PUT", QStringLiteral("*/meta-data/%1").arg(node->fileId)).withStatus(uploadFault).once());
        }

        auto item = SyncFileItem::fromSyncJournalFileRecord(rec);
        UpdateE2eeFolderMetadataJob job(_folder->propagator.get(), item, path);
        QSignalSpy adjusted(&job, &UpdateE2eeFolderMetadataJob::fileDropMetadataParsedAndAdjusted);
        QCOMPARE(runJob(&job), status);
        QCOMPARE(item->_errorString, errorString);
        // The signal is expected even when the upload is refused: it reports that the drops were
        // parsed and adjusted, not that the server accepted them.
        QCOMPARE(adjusted.size(), sent ? 1 : 0);
        // The lock must be gone after a failure as well, or the folder would stay closed to later
        // writers.
        QVERIFY(!_encryption->lock(node->fileId));

        // Whatever was sent asks for another look at the folder.
        QCOMPARE(_folder->propagator->_needsAnotherSync, sent);
        QCOMPARE(_folder->recordOf(path)._etag == QByteArray("_invalid_"), sent);
        if (!sent) {
            QCOMPARE(encryptionWrites(node), 0);
        }
        if (!sent && status == SyncFileItem::Success) {
            // Read and found current: the folder keeps the status it has.
            QCOMPARE(item->_e2eEncryptionStatus, Status::EncryptedMigratedV2_0);
        }
        if (!written) {
            // Compared byte for byte, so even a rewrite with the same content would show. The
            // checks further down need a new document and are skipped.
            QCOMPARE(documentOf(node), before);
            return;
        }

        const QByteArray after = documentOf(node);
        // The key is taken from the document as it is now, so the check holds whether or not the
        // job replaced the metadata key.
        const QJsonObject files = Docs::version2Inner(after, aliceKey(node))[QStringLiteral("files")].toObject();
        // The drop is looked up under the encrypted name it had in the file drop. Name and key
        // must both survive the move, since the uploaded file's content is encrypted with that
        // key.
        QCOMPARE(files[dropped.encryptedName].toObject()[QStringLiteral("filename")].toString(), dropped.plainName);
        QCOMPARE(files[dropped.encryptedName].toObject()[QStringLiteral("key")].toString(), QString::fromLatin1(dropped.key.toBase64()));
        QCOMPARE(files[existing.encryptedName].toObject()[QStringLiteral("filename")].toString(), existing.plainName);
        // The drop meant for someone else waits for them.
        QCOMPARE(QJsonDocument::fromJson(after).object()[QStringLiteral("filedrop")].toObject().keys(), QStringList{forDave.encryptedName});
        QCOMPARE(item->_e2eEncryptionStatus, Status::EncryptedMigratedV2_0);
        QCOMPARE(item->_e2eEncryptionStatusRemote, Status::EncryptedMigratedV2_0);
    }

    // Schedules the same job twice before returning to the event loop. Both calls report true, but
    // the second must not start the work again, which one finished signal and one listing of the
    // folder show.
    void aScheduledRunningJobStartsNothing()
    {
        const QString path = QStringLiteral("Running%1").arg(++_folders);
        FileNode *node = encryptedFolder(path);
        const SyncJournalFileRecord rec = record(path, {}, node, DbStatus::EncryptedMigratedV2_0);
        Docs::Version2 doc;
        doc.users = {_alice};
        doc.metadataKey = Docs::random(16);
        doc.keyChecksums = {Docs::sha256Hex(doc.metadataKey)};
        storeVersion2(node, doc);

        UpdateE2eeFolderMetadataJob job(_folder->propagator.get(), SyncFileItem::fromSyncJournalFileRecord(rec), path);
        QSignalSpy finished(&job, &PropagatorJob::finished);
        QVERIFY(job.scheduleSelfOrChild());
        QVERIFY(job.scheduleSelfOrChild());
        QVERIFY(QTest::qWaitFor([&finished] { return !finished.isEmpty(); }, 120000));
        QCoreApplication::processEvents();
        QCOMPARE(finished.size(), 1);
        int listings = 0;
        for (const auto &request : _folder->requests()) {
            // The leading slash ties the match to the start of a path segment. The request log
            // also holds other folders' listings, which the numbered name keeps out.
            listings += request.method == "PROPFIND" && request.url.path().contains(QLatin1Char('/') + path) ? 1 : 0;
        }
        QCOMPARE(listings, 1);
    }

    void migratesALegacyTreeWhole()
    {
        // A tree written by a client of format 1.2: every folder under a key of its own.
        const QString top = QStringLiteral("Legacy%1").arg(++_folders);
        // 16 random bytes give 32 hexadecimal characters, used as the folder's name on the server.
        const QString encA = QString::fromLatin1(Docs::random(16).toHex());
        const QString encB = QString::fromLatin1(Docs::random(16).toHex());
        FileNode *topNode = encryptedFolder(top);
        FileNode *aNode = encryptedFolder(top + QLatin1Char('/') + encA);
        FileNode *bNode = encryptedFolder(top + QLatin1Char('/') + encA + QLatin1Char('/') + encB);

        Docs::Entry a = Docs::folder(QStringLiteral("A"));
        // The entry must carry the name the folder has on the server, as this is the only link
        // from the parent's document to the child folder.
        a.encryptedName = encA;
        Docs::Entry b = Docs::folder(QStringLiteral("B"));
        b.encryptedName = encB;
        storeVersion1(topNode, {1.2, _alice, _mnemonic, Docs::random(16), {a, Docs::file(QStringLiteral("top.txt"))}, false, {}});
        storeVersion1(aNode, {1.2, _alice, _mnemonic, Docs::random(16), {b, Docs::file(QStringLiteral("a.txt"))}, false, {}});
        storeVersion1(bNode, {1.2, _alice, _mnemonic, Docs::random(16), {Docs::file(QStringLiteral("b.txt"))}, false, {}});

        const QString mangledA = top + QLatin1Char('/') + encA;
        const QString mangledB = mangledA + QLatin1Char('/') + encB;
        const auto topRecord = record(top, {}, topNode, DbStatus::EncryptedMigratedV1_2);
        // The journal path uses plain names while the mangled name follows the server: "Legacy1/A"
        // goes with "Legacy1/" and the value of encA.
        const auto aRecord = record(top + QStringLiteral("/A"), mangledA, aNode, DbStatus::EncryptedMigratedV1_2);
        const auto bRecord = record(top + QStringLiteral("/A/B"), mangledB, bNode, DbStatus::EncryptedMigratedV1_2);
        QVERIFY(topRecord.isValid() && aRecord.isValid() && bRecord.isValid());

        auto topItem = SyncFileItem::fromSyncJournalFileRecord(topRecord);
        auto aItem = SyncFileItem::fromSyncJournalFileRecord(aRecord);
        auto bItem = SyncFileItem::fromSyncJournalFileRecord(bRecord);
        // Built from the same record as aItem, so the two share a key in the job and differ only
        // in which one is added last.
        auto staleItem = SyncFileItem::fromSyncJournalFileRecord(aRecord);

        UpdateMigratedE2eeMetadataJob job(_folder->propagator.get(), topItem, _folder->propagator->fullRemotePath(top),
            _folder->propagator->remotePath());
        // As the propagator passes them: keyed by encrypted name; a later
        // item for the same folder replaces the earlier one.
        job.addSubJobItem(aItem->_encryptedFileName, staleItem);
        job.addSubJobItem(aItem->_encryptedFileName, aItem);
        job.addSubJobItem(bItem->_encryptedFileName, bItem);
        // Three calls but two distinct keys, so two items remain.
        QCOMPARE(job.subJobItems().size(), 2);

        QCOMPARE(runJob(&job), SyncFileItem::Success);
        // The job gives up its sub-items once it has handled them.
        QVERIFY(job.subJobItems().isEmpty());
        QCOMPARE(topItem->_errorString, QString());

        // Only the top-level document is asked for a key. The loop below opens all three levels
        // with it, although each was written under its own random key, which shows that the
        // migration brought the tree under one key.
        const QByteArray key = aliceKey(topNode);
        QCOMPARE(key.size(), 16);
        QCOMPARE(QJsonDocument::fromJson(documentOf(topNode)).object()[QStringLiteral("version")].toString(), QStringLiteral("2.0"));
        const QStringList plainNames{QStringLiteral("top.txt"), QStringLiteral("a.txt"), QStringLiteral("b.txt")};
        const QList<FileNode *> levels{topNode, aNode, bNode};
        for (int i = 0; i < levels.size(); ++i) {
            const QJsonObject inner = Docs::version2Inner(documentOf(levels.at(i)), key);
            QVERIFY2(!inner.isEmpty(), qPrintable(plainNames.at(i)));
            // Each level was given exactly one file, so looking at the first entry is enough.
            QCOMPARE(inner[QStringLiteral("files")].toObject().begin()->toObject()[QStringLiteral("filename")].toString(), plainNames.at(i));
        }

        for (const auto &item : {topItem, aItem, bItem}) {
            QCOMPARE(item->_e2eEncryptionStatus, Status::EncryptedMigratedV2_0);
            QCOMPARE(item->_e2eEncryptionStatusRemote, Status::EncryptedMigratedV2_0);
        }
        // The replaced item keeps its old status, which shows that the job updated the later one
        // and no longer held this one.
        QCOMPARE(staleItem->_e2eEncryptionStatus, Status::EncryptedMigratedV1_2);
        // The new status has to reach the journal as well as the item in memory, or the next sync
        // would read the folder as still being in the old format.
        QCOMPARE(_folder->recordOf(top)._encryptionStatus, DbStatus::EncryptedMigratedV2_0);
        QVERIFY(!_encryption->lock(topNode->fileId));
    }
};

// The jobs need an event loop but no windows, so the generated main creates a QCoreApplication.
QTEST_GUILESS_MAIN(TestUpdateE2eeFolderMetadataJob)
#include "tst_updatee2eefoldermetadatajob.moc"
