// The start of a sync run lifts the encrypted-folder locks an interrupted run
// left in the journal, against the server emulator over loopback HTTPS.

#include "enginefixture.h"

#include "config/configfile.h"
#include "e2ee/lockencryptfolderapijob.h"
#include "e2ee/clientsideencryption.h"
#include "e2ee/updatemetadataapijob.h"

#include "e2eeidentityfixture.h"
#include "e2eekeysfixture.h"
#include "encryptionhandler.h"
#include "metadatadocuments.h"
#include "requestdispatcher.h"

#include <QtTest/QtTest>

using namespace FHX;
using namespace EngineFixture;
using FHX::Emulator::EncryptionHandler;
using FHX::Emulator::Fault;
namespace Docs = MetadataDocuments;

class TestSyncEngineLocks : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _configDir;

    static bool setUpIdentity(SyncFolder &folder)
    {
        AccountFixture::setUpAccount(folder.account, {.capabilities = QVariantMap{{QStringLiteral("end-to-end-encryption"),
            QVariantMap{{QStringLiteral("enabled"), true}, {QStringLiteral("api-version"), QStringLiteral("2.0")}}}}});
        return E2eeIdentityFixture::setUp(folder.account);
    }

    static EncryptionHandler *handler(SyncFolder &folder)
    {
        return folder.server().dispatcher().handler<EncryptionHandler>();
    }

    // A folder on the server whose metadata was changed under a lock that
    // the journal still lists, as a run that stopped half-way leaves it.
    // The folder lists as a plain one, so the run itself passes it by.
    static qint64 leaveChangedLock(SyncFolder &folder, const QString &name)
    {
        auto *node = folder.remote().mkdir(name);
        node->encrypted = true;
        const QByteArray fileId = QByteArray::number(node->fileId);
        handler(folder)->setMetadata(node->fileId, {"b3JpZ2luYWw=", "s", 1});

        auto *lock = new LockEncryptFolderApiJob(folder.account, fileId, {}, folder.journal.get(), QSslKey());
        QByteArray token;
        QObject::connect(lock, &LockEncryptFolderApiJob::success, lock, [&token](const QByteArray &, const QByteArray &t) { token = t; });
        if (!JobFixture::runUntilGone(lock, 60000) || token.isEmpty()) {
            return 0;
        }
        QObject parent;
        auto *change = new UpdateMetadataApiJob(folder.account, fileId, "Y2hhbmdlZA==", token, "s2", &parent);
        QSignalSpy changed(change, &UpdateMetadataApiJob::success);
        change->start();
        if (!changed.wait(60000)) {
            return 0;
        }
        node->encrypted = false;
        return node->fileId;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        qRegisterMetaType<SyncFileItemPtr>();
        QVERIFY(_configDir.isValid());
        ConfigFile::setConfDir(_configDir.path());
    }

    void leftOverLocksAreLiftedWithTheirChangesUndone()
    {
        SyncFolder folder;
        QVERIFY(folder.isValid());
        QVERIFY(setUpIdentity(folder));
        const qint64 first = leaveChangedLock(folder, QStringLiteral("One"));
        const qint64 second = leaveChangedLock(folder, QStringLiteral("Two"));
        QVERIFY(first && second);
        QCOMPARE(folder.journal->e2EeLockedFolders().size(), 2);
        folder.server().state().clearRequests();

        const SyncRun run = folder.sync();
        QVERIFY(run.ended);
        QVERIFY2(run.success, qPrintable(run.errors.join(QLatin1Char('\n'))));

        QTRY_VERIFY_WITH_TIMEOUT(!handler(folder)->lock(first) && !handler(folder)->lock(second), 60000);
        QCOMPARE(handler(folder)->metadata(first)->metaData, QByteArray("b3JpZ2luYWw="));
        QCOMPARE(handler(folder)->metadata(second)->metaData, QByteArray("b3JpZ2luYWw="));
        QTRY_VERIFY_WITH_TIMEOUT(folder.journal->e2EeLockedFolders().isEmpty(), 60000);
        int unlocks = 0;
        for (const auto &request : folder.server().state().requests()) {
            if (request.method == "DELETE" && request.url.path().contains(QLatin1String("/lock/"))) {
                QCOMPARE(request.url.query(), QStringLiteral("abort=true"));
                ++unlocks;
            }
        }
        QCOMPARE(unlocks, 2);
    }

    // A run that put a file into an encrypted folder but whose unlock the
    // server failed to carry out keeps the lock's token; the next run
    // releases the lock and keeps what was written under it.
    void aLockThatCouldNotBeReleasedAfterAnUploadIsReleasedNextRunKeepingTheUpload()
    {
        SyncFolder folder;
        QVERIFY(folder.isValid());
        QVERIFY(setUpIdentity(folder));
        auto *node = folder.remote().mkdir(QStringLiteral("Enc"));
        node->encrypted = true;
        const Docs::Identity alice = E2eeIdentityFixture::identity(folder.account, folder.user());
        Docs::Version2 doc;
        doc.users = {alice};
        doc.metadataKey = Docs::random(16);
        doc.keyChecksums = {Docs::sha256Hex(doc.metadataKey)};
        const QJsonObject outer = Docs::version2Outer(doc);
        handler(folder)->setMetadata(node->fileId, {Docs::text(outer), Docs::signatureOf(outer, alice), 0});

        SyncRun run = folder.sync();
        QVERIFY2(run.success, qPrintable(run.errors.join(QLatin1Char('\n'))));
        folder.changeLocal(QStringLiteral("Enc/report.txt=written-once"));
        folder.server().addFault(Fault::on("DELETE", QStringLiteral("*/lock/%1").arg(node->fileId)).withStatus(500).once());
        run = folder.sync();
        QVERIFY(run.ended);

        // The file and its entry are on the server; the lock could not be
        // given back and its token is what the next run needs to do so.
        QVERIFY(handler(folder)->lock(node->fileId));
        QCOMPARE(folder.journal->e2EeLockedFolders().size(), 1);
        QCOMPARE(node->children.size(), size_t(1));

        folder.server().state().clearRequests();
        run = folder.sync();
        QVERIFY2(run.success, qPrintable(run.errors.join(QLatin1Char('\n'))));
        QTRY_VERIFY_WITH_TIMEOUT(!handler(folder)->lock(node->fileId), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(folder.journal->e2EeLockedFolders().isEmpty(), 60000);
        for (const auto &request : folder.server().state().requests()) {
            if (request.method == "DELETE" && request.url.path().contains(QLatin1String("/lock/"))) {
                QVERIFY2(!request.url.query().contains(QLatin1String("abort")), qPrintable(request.url.toString()));
            }
        }

        // The folder is as the upload left it: its entry stays, and the run
        // after the release neither loses nor fetches anything.
        const auto stored = handler(folder)->metadata(node->fileId);
        QVERIFY(stored);
        QByteArray key;
        for (const auto &user : QJsonDocument::fromJson(stored->metaData).object()[QStringLiteral("users")].toArray()) {
            if (user[QStringLiteral("userId")].toString() == alice.userId) {
                key = Docs::rsaDecrypt(alice.privateKeyPem, QByteArray::fromBase64(user[QStringLiteral("encryptedMetadataKey")].toString().toLatin1()));
            }
        }
        const QJsonObject files = Docs::version2Inner(stored->metaData, key)[QStringLiteral("files")].toObject();
        QCOMPARE(files.size(), 1);
        QCOMPARE(files.begin()->toObject()[QStringLiteral("filename")].toString(), QStringLiteral("report.txt"));
        QCOMPARE(files.begin().key(), node->children.begin()->first);
        run = folder.sync();
        QVERIFY2(run.success, qPrintable(run.errors.join(QLatin1Char('\n'))));
        QCOMPARE(folder.localTree(), entries(QStringLiteral("Enc/ Enc/report.txt=written-once")));
    }

    // A second start while a run holds a folder's lock is refused before it
    // touches the journal's locks: the run's own lock is not released under
    // it, and its upload ends in the folder's metadata.
    void aStartDuringARunLeavesTheRunsLockAlone()
    {
        SyncFolder folder;
        QVERIFY(folder.isValid());
        QVERIFY(setUpIdentity(folder));
        auto *node = folder.remote().mkdir(QStringLiteral("Enc"));
        node->encrypted = true;
        const Docs::Identity alice = E2eeIdentityFixture::identity(folder.account, folder.user());
        Docs::Version2 doc;
        doc.users = {alice};
        doc.metadataKey = Docs::random(16);
        doc.keyChecksums = {Docs::sha256Hex(doc.metadataKey)};
        const QJsonObject outer = Docs::version2Outer(doc);
        handler(folder)->setMetadata(node->fileId, {Docs::text(outer), Docs::signatureOf(outer, alice), 0});
        SyncRun run = folder.sync();
        QVERIFY2(run.success, qPrintable(run.errors.join(QLatin1Char('\n'))));

        folder.changeLocal(QStringLiteral("Enc/notes.txt=while-locked"));
        // The upload is held long enough for the second start to come while
        // the lock is in the journal.
        folder.server().addFault(Fault::on("PUT", QStringLiteral("*")).withDelay(3000).once());
        folder.server().state().clearRequests();
        bool startedAgain = false;
        QTimer poll;
        run = folder.sync([&](SyncEngine &engine) {
            QObject::connect(&poll, &QTimer::timeout, &engine, [&] {
                if (!startedAgain && !folder.journal->e2EeLockedFolders().isEmpty()) {
                    startedAgain = true;
                    engine.startSync();
                }
            });
            poll.start(10);
        });
        poll.stop();
        QVERIFY(startedAgain);
        QVERIFY2(run.success, qPrintable(run.errors.join(QLatin1Char('\n'))));
        for (const auto &request : folder.server().state().requests()) {
            if (request.method == "DELETE" && request.url.path().contains(QLatin1String("/lock/"))) {
                QVERIFY2(!request.url.query().contains(QLatin1String("abort")), qPrintable(request.url.toString()));
            }
        }
        QCOMPARE(node->children.size(), size_t(1));
        QTRY_VERIFY_WITH_TIMEOUT(!handler(folder)->lock(node->fileId), 60000);
        run = folder.sync();
        QVERIFY2(run.success, qPrintable(run.errors.join(QLatin1Char('\n'))));
        QCOMPARE(folder.localTree(), entries(QStringLiteral("Enc/ Enc/notes.txt=while-locked")));
    }

    void aTokenThatCannotBeOpenedEndsTheRunWithAnError_data()
    {
        QTest::addColumn<bool>("otherKeys");
        QTest::newRow("the account now has other keys") << true;
        QTest::newRow("the account has no keys on this device") << false;
    }

    void aTokenThatCannotBeOpenedEndsTheRunWithAnError()
    {
        QFETCH(bool, otherKeys);
        SyncFolder folder;
        QVERIFY(folder.isValid());
        QVERIFY(setUpIdentity(folder));
        const qint64 stale = leaveChangedLock(folder, QStringLiteral("Stale"));
        QVERIFY(stale);
        auto *e2e = E2eeIdentityFixture::encryption(folder.account);
        if (otherKeys) {
            const auto keys = E2eeKeysFixture::rsaKeyPair();
            e2e->setCertificate(QSslCertificate(E2eeKeysFixture::selfSignedCertificate(keys, "alice"), QSsl::Pem));
            e2e->setPrivateKey(keys.privateKeyPem);
        } else {
            QSignalSpy forgotten(e2e, &ClientSideEncryption::sensitiveDataForgotten);
            e2e->forgetSensitiveData();
            QVERIFY(forgotten.count() > 0 || forgotten.wait(60000));
            QVERIFY(!e2e->isInitialized());
        }

        const SyncRun failed = folder.sync();
        QVERIFY(failed.ended);
        QVERIFY(!failed.success);
        QCOMPARE(failed.errors.size(), 1);
        QVERIFY(failed.errors.first().contains(QLatin1String("end-to-end encrypted folder")));
        QVERIFY(folder.journal->e2EeLockedFolders().isEmpty());

        // Nothing is left to stop the next run.
        const SyncRun next = folder.sync();
        QVERIFY(next.ended);
        QVERIFY2(next.success, qPrintable(next.errors.join(QLatin1Char('\n'))));
    }
};

QTEST_GUILESS_MAIN(TestSyncEngineLocks)
#include "tst_syncenginelocks.moc"
