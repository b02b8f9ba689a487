// Encrypting an empty folder against the server emulator over loopback HTTPS,
// with the account's identity in the real credential store: the flag, the
// journal record, the first metadata stored under a lock, and the refusals.

#include "common/syncjournaldb.h"
#include "common/syncjournalfilerecord.h"
#include "e2ee/clientsideencryption.h"
#include "e2ee/encryptedfoldermetadatahandler.h"
#include "propagator/encryptfolderjob.h"
#include "e2ee/foldermetadata.h"

#include "accountfixture.h"
#include "e2eeidentityfixture.h"
#include "encryptionhandler.h"
#include "requestdispatcher.h"

#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

using namespace FHX;
using namespace AccountFixture;
using FHX::Emulator::EncryptionHandler;
using FHX::Emulator::Fault;
using FHX::Emulator::ServerEmulator;

using ItemStatus = EncryptionStatusEnums::ItemEncryptionStatus;
using DbStatus = EncryptionStatusEnums::JournalDbEncryptionStatus;

namespace {

const QString alice = QStringLiteral("alice");
const QString folderName = QStringLiteral("Secret");

} // namespace

// The server, the account and its identity are made once and shared by all the rows, while init
// gives each row a new folder, journal and directory. A row therefore has to leave nothing behind
// on the shared server that init does not undo.
class TestEncryptFolderJob : public QObject
{
    Q_OBJECT

    ServerEmulator *_server = nullptr;
    // The server's own view of locks and metadata, asked after a run so that the checks do not
    // rest on what the job reports.
    EncryptionHandler *_encryption = nullptr;
    QUrl _url;
    AccountPtr _account;
    std::unique_ptr<QTemporaryDir> _dir;
    // Lies inside _dir and is declared after it, so that even without cleanup the journal would be
    // destroyed before its directory.
    std::unique_ptr<SyncJournalDb> _journal;
    // Assigned anew by init after the former node is removed, so a copy must not be kept from one
    // row to the next.
    Emulator::FileNode *_folder = nullptr;

    void setApiVersion(const QString &version)
    {
        setUpAccount(_account, {.capabilities = QVariantMap{{QStringLiteral("end-to-end-encryption"),
            QVariantMap{{QStringLiteral("enabled"), true}, {QStringLiteral("api-version"), version}}}}});
    }

    // The server's numeric id as decimal text. The journal record and the job both take it from
    // here, so they name the same folder.
    QByteArray folderId() const { return QByteArray::number(_folder->fileId); }

    DbStatus recordStatus() const
    {
        SyncJournalFileRecord record;
        _journal->getFileRecord(folderName, &record);
        return record._encryptionStatus;
    }

    // Reduces each recorded request to its method and the kind of resource, in the order of
    // arrival. Requests without "/api/v" in their path are left out.
    QStringList encryptionRequests() const
    {
        QStringList sent;
        for (const auto &request : _server->state().requests()) {
            const QString path = request.url.path();
            const qsizetype api = path.indexOf(QLatin1String("/api/v"));
            if (api >= 0) {
                // The 8 skips the six characters of "/api/v", a version of one digit and the slash
                // after it: from "/api/v2/lock/17" this leaves "lock/17", whose first section
                // gives "POST lock". A version of two digits would shift the cut.
                sent.append(QString::fromLatin1(request.method) + QLatin1Char(' ') + path.mid(api + 8).section(QLatin1Char('/'), 0, 0));
            }
        }
        return sent;
    }

    // Runs a job for the folder to its end: its status, encryption status and
    // error text.
    std::tuple<int, ItemStatus, QString> encrypt()
    {
        EncryptFolderJob job(_account, _journal.get(), folderName, folderName, QStringLiteral("/"), folderId());
        // Connected before start, so that no end of the job can be missed.
        QSignalSpy finished(&job, &EncryptFolderJob::finished);
        job.start();
        if (!finished.wait(60000)) {
            return {-1, ItemStatus::NotEncrypted, QStringLiteral("job never ended")};
        }
        // The wait above returns at the first signal. Handling the pending events lets a second
        // one, if queued, arrive before the count is taken.
        QCoreApplication::processEvents();
        if (finished.count() != 1) {
            return {-1, ItemStatus::NotEncrypted, QStringLiteral("finished more than once")};
        }
        return {finished.first().at(0).toInt(), finished.first().at(1).value<ItemStatus>(), job.errorString()};
    }

private Q_SLOTS:
    void initTestCase()
    {
        _server = startAliceServer(this, &_url);
        QVERIFY(_server);
        _encryption = _server->dispatcher().handler<EncryptionHandler>();
        QVERIFY(_encryption);
        _account = makeAccount(*_server, _url, alice, "secret");
        setUpAccount(_account, {.id = QStringLiteral("encryptfolder")});
        // Encryption is announced before the identity is set up, so the set-up already meets an
        // account whose server offers it.
        setApiVersion(QStringLiteral("2.0"));
        QVERIFY(E2eeIdentityFixture::setUp(_account));
    }

    void init()
    {
        setApiVersion(QStringLiteral("2.0"));
        // A refusal row adds its fault and leaves it in place; without this it would also hit the
        // rows after it.
        _server->state().faults().clear();
        auto &files = _server->state().user(alice)->files();
        // The encrypted flag sits on the node, so the folder is made again rather than reused and
        // each row starts from an unencrypted one.
        if (auto *old = files.find(folderName)) {
            files.remove(old, true);
        }
        _folder = files.mkdir(folderName);
        _dir = std::make_unique<QTemporaryDir>();
        _journal = std::make_unique<SyncJournalDb>(_dir->filePath(QStringLiteral(".sync_test.db")));
        // The record the job is to update. Its encryption status stays at the default, which the
        // row with the refused flag expects to find unchanged.
        SyncJournalFileRecord record;
        record._path = folderName.toUtf8();
        record._type = ItemTypeDirectory;
        record._modtime = 1700000000;
        record._etag = "etag";
        record._fileId = folderId();
        QVERIFY(_journal->setFileRecord(record));
        // Comes last, so that encryptionRequests sees what the job sent and nothing from the
        // set-up.
        _server->state().clearRequests();
    }

    void cleanup()
    {
        // The journal closes its file before the directory holding it is removed.
        _journal.reset();
        _dir.reset();
    }

    void anEmptyFolderIsEncrypted_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<ItemStatus>("itemStatus");
        QTest::addColumn<DbStatus>("dbStatus");

        QTest::newRow("the second API stores format 2") << QStringLiteral("2.0") << ItemStatus::EncryptedMigratedV2_0 << DbStatus::EncryptedMigratedV2_0;
        QTest::newRow("the first API stores format 1.2 and the record says so")
            << QStringLiteral("1.2") << ItemStatus::EncryptedMigratedV1_2 << DbStatus::EncryptedMigratedV1_2;
    }

    void anEmptyFolderIsEncrypted()
    {
        QFETCH(QString, version);
        QFETCH(ItemStatus, itemStatus);
        QFETCH(DbStatus, dbStatus);
        // Replaces the "2.0" that init has just set; the account is asked for its version when the
        // job runs.
        setApiVersion(version);

        const auto [status, encryptionStatus, error] = encrypt();
        QCOMPARE(status, int(EncryptFolderJob::Success));
        QCOMPARE(encryptionStatus, itemStatus);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // The order matters as much as the set: the folder is flagged first, and the metadata is
        // stored between taking the lock and giving it back.
        QCOMPARE(encryptionRequests(),
            (QStringList{QStringLiteral("PUT encrypted"), QStringLiteral("POST lock"), QStringLiteral("POST meta-data"), QStringLiteral("DELETE lock")}));
        QVERIFY(_folder->encrypted);
        // The lock must be gone in both places, on the server here and in the journal's list of
        // locked folders below.
        QVERIFY(!_encryption->lock(_folder->fileId));
        QCOMPARE(recordStatus(), dbStatus);
        QVERIFY(_journal->e2EeLockedFolders().isEmpty());

        // What was stored reads back as the folder's empty metadata.
        EncryptedFolderMetadataHandler reader(_account, folderName, QStringLiteral("/"), _journal.get(), folderName);
        // A handler of its own fetches from the server, so nothing the job held in memory can make
        // this pass.
        QSignalSpy fetched(&reader, &EncryptedFolderMetadataHandler::fetchFinished);
        reader.fetchMetadata(EncryptedFolderMetadataHandler::FetchMode::NonEmptyMetadata);
        QVERIFY(fetched.wait(60000));
        QCOMPARE(fetched.first().first().toInt(), 200);
        QVERIFY(reader.folderMetadata()->files().isEmpty());
        QCOMPARE(reader.folderMetadata()->isRootEncryptedFolder(), true);
    }

    void aRefusalEndsTheJob_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<DbStatus>("dbStatus");

        // The empty error text means that the message comes from the server's reply, so the test
        // asks only that there is one.
        QTest::newRow("a refused flag changes nothing else")
            << Fault::on("PUT", QStringLiteral("*/encrypted/*")).withStatus(403) << QString() << QStringList{QStringLiteral("PUT encrypted")}
            << DbStatus::NotEncrypted;
        // The flag was accepted before the lock was refused, so the record already says encrypted
        // although the job fails.
        QTest::newRow("a refused lock stores nothing")
            << Fault::on("POST", QStringLiteral("*/lock/*")).withStatus(423) << QStringLiteral("Error locking folder.")
            << QStringList{QStringLiteral("PUT encrypted"), QStringLiteral("POST lock")} << DbStatus::EncryptedMigratedV2_0;
        // Here the lock had been taken, so the job must still send its DELETE after the failed
        // store. The fault matches POST on the metadata alone and lets that through.
        QTest::newRow("a refused store is given back")
            << Fault::on("POST", QStringLiteral("*/meta-data/*")).withStatus(500) << QStringLiteral("Failed to upload metadata")
            << QStringList{QStringLiteral("PUT encrypted"), QStringLiteral("POST lock"), QStringLiteral("POST meta-data"), QStringLiteral("DELETE lock")}
            << DbStatus::EncryptedMigratedV2_0;
    }

    void aRefusalEndsTheJob()
    {
        QFETCH(Fault, fault);
        QFETCH(QString, error);
        QFETCH(QStringList, sent);
        QFETCH(DbStatus, dbStatus);
        _server->addFault(fault);

        const auto [status, encryptionStatus, errorText] = encrypt();
        QCOMPARE(status, int(EncryptFolderJob::Error));
        // The job reports NotEncrypted for every refusal, even where the record, checked below,
        // has moved on to encrypted.
        QCOMPARE(encryptionStatus, ItemStatus::NotEncrypted);
        if (error.isEmpty()) {
            // The reply's own text.
            QVERIFY(!errorText.isEmpty());
        } else {
            QCOMPARE(errorText, error);
        }
        QCOMPARE(encryptionRequests(), sent);
        QCOMPARE(recordStatus(), dbStatus);
        // Whichever step was refused, the server is left with neither metadata nor a lock for the
        // folder.
        QVERIFY(!_encryption->metadata(_folder->fileId));
        QVERIFY(!_encryption->lock(_folder->fileId));
    }
};

QTEST_GUILESS_MAIN(TestEncryptFolderJob)
#include "tst_encryptfolderjob.moc"
