// Two devices of one user over an end-to-end encrypted folder while
// something else changes it at the same time: both devices edit one file, or
// another user is added to the folder in the middle of a run (see
// encrypteddevicesfixture.h for the devices and the look at the server).

#include "encrypteddevicesfixture.h"

#include "e2ee/updatee2eefolderusersmetadatajob.h"

using namespace EncryptedDevicesFixture;

class TestSyncEngineEncryptedDevicesConcurrent : public EncryptedDevicesTest
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { prepareTestCase(); }

    void editsOnBothDevicesKeepBoth_data()
    {
        QTest::addColumn<bool>("uploadConflictFiles");
        QTest::newRow("conflict copies stay on the device that made them") << false;
        QTest::newRow("conflict copies go up encrypted when the server takes them") << true;
    }

    // Both devices change the same file before either syncs: the second one
    // to sync keeps its own version as a conflict copy beside the first's.
    void editsOnBothDevicesKeepBoth()
    {
        QFETCH(bool, uploadConflictFiles);

        World w;
        QVERIFY(setUp(w, QStringLiteral("2.0")));
        for (SyncFolder *device : {w.a.get(), w.b.get()}) {
            QVariantMap capabilities = encryptionCapabilities(w.apiVersion);
            capabilities.insert(QStringLiteral("uploadConflictFiles"), uploadConflictFiles);
            AccountFixture::setUpAccount(device->account, {.capabilities = capabilities});
        }
        w.a->changeLocal(QStringLiteral("Vault/jointly-edited.txt=the-original-wording"), DiscoveryFixture::baseTime + 100);
        QVERIFY(syncs(*w.a));
        QVERIFY(syncs(*w.b));

        w.a->changeLocal(QStringLiteral("Vault/jointly-edited.txt=wording-from-the-desktop"), DiscoveryFixture::baseTime + 200);
        w.b->changeLocal(QStringLiteral("Vault/jointly-edited.txt=longer-wording-from-the-laptop"), DiscoveryFixture::baseTime + 300);
        QVERIFY(syncs(*w.a));
        QVERIFY(syncs(*w.b));
        QVERIFY(syncs(*w.a));

        const QStringList tree = w.b->localTree();
        QCOMPARE(tree.size(), 3);
        QVERIFY2(tree.contains(QStringLiteral("Vault/jointly-edited.txt=wording-from-the-desktop")), qPrintable(tree.join(QLatin1Char('\n'))));
        const QString copy = tree.filter(QStringLiteral("(conflicted copy ")).value(0);
        QVERIFY2(copy.startsWith(QStringLiteral("Vault/jointly-edited (conflicted copy "))
                && copy.endsWith(QStringLiteral(".txt=longer-wording-from-the-laptop")),
            qPrintable(tree.join(QLatin1Char('\n'))));
        QStringList expectedOnA = tree;
        if (!uploadConflictFiles) {
            expectedOnA.removeOne(copy);
        }
        QCOMPARE(w.a->localTree(), expectedOnA);
        QCOMPARE(listedNames(w), topChildren(expectedOnA));
        const QStringList mismatches = unlistedOrMissing(w, w.files().find(topFolder), aliceKey(w), topFolder);
        QVERIFY2(mismatches.isEmpty(), qPrintable(mismatches.join(QLatin1Char('\n'))));

        const QStringList found = plaintextOnServer(w, {QStringLiteral("jointly-edited")},
            {"the-original-wording", "wording-from-the-desktop", "longer-wording-from-the-laptop"});
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
    }

    // Another user is added to the folder's recipients in the middle of a
    // device's run, after it read the old metadata and before it brings the
    // files down: afterwards that user's key opens the metadata of every
    // level and every file, and the devices go on with the new metadata key.
    void recipientAddedDuringSyncCanDecrypt()
    {
        World w;
        QVERIFY(setUp(w, QStringLiteral("2.0"), {QStringLiteral("alice"), QStringLiteral("bob")}));

        // Bob set up his own keys on his own computer; the server signed his
        // certificate.
        auto bobDevice = w.server->device(QStringLiteral("bob"));
        QVERIFY(bobDevice);
        AccountFixture::setUpAccount(bobDevice->account,
            {.id = QString(QStringLiteral("devices-bob-") + QUuid::createUuid().toString(QUuid::WithoutBraces)),
                .capabilities = encryptionCapabilities(w.apiVersion)});
        QVERIFY(E2eeIdentityFixture::setUp(bobDevice->account));
        const Docs::Identity bob = E2eeIdentityFixture::identity(bobDevice->account, QStringLiteral("bob"));

        const QString tree = QStringLiteral("Vault/shared-minutes.txt=minutes-of-the-meeting Vault/team-folder/ "
                                            "Vault/team-folder/roadmap.txt=roadmap-for-next-year");
        w.a->changeLocal(tree, DiscoveryFixture::baseTime + 100);
        QVERIFY(syncs(*w.a));

        // The first device shares the folder with Bob once the second one has
        // found the new files and before it downloads them.
        QList<QVariantList> shared;
        const SyncRun run = w.b->sync([&](SyncEngine &engine) {
            connect(&engine, &SyncEngine::aboutToPropagate, this, [&](SyncFileItemVector &) {
                UpdateE2eeFolderUsersMetadataJob share(w.a->account, w.a->journal.get(), QStringLiteral("/"),
                    UpdateE2eeFolderUsersMetadataJob::Add, QLatin1Char('/') + topFolder, QStringLiteral("bob"), QStringLiteral("Bob"));
                // The run waits as for a slow receiver. A plain nested loop:
                // one that forces deferred deletions would delete discovery's
                // jobs under the caller's feet, which no receiver does.
                QEventLoop loop;
                connect(&share, &UpdateE2eeFolderUsersMetadataJob::finished, &loop,
                    [&shared, &loop](int code, const QString &message) {
                        shared.append({code, message});
                        loop.quit();
                    });
                QTimer::singleShot(120000, &loop, &QEventLoop::quit);
                share.start();
                if (shared.isEmpty()) {
                    loop.exec();
                }
            }, Qt::SingleShotConnection);
        });
        QVERIFY2(run.success, qPrintable(failureText(run)));
        QCOMPARE(shared.size(), 1);
        QCOMPARE(shared.first().at(0).toInt(), 200);

        // Bob unwraps the new metadata key, reads each level and decrypts
        // each file to the bytes the devices hold.
        FileNode *top = w.files().find(topFolder);
        QVERIFY(top);
        QByteArray bobKey;
        for (const auto &user : QJsonDocument::fromJson(w.encryption->metadata(top->fileId)->metaData).object()[QStringLiteral("users")].toArray()) {
            if (user[QStringLiteral("userId")].toString() == bob.userId) {
                bobKey = Docs::rsaDecrypt(bob.privateKeyPem, QByteArray::fromBase64(user[QStringLiteral("encryptedMetadataKey")].toString().toLatin1()));
            }
        }
        QCOMPARE(bobKey.size(), 16);
        const auto readable = [&](auto &&self, FileNode *folder, const QString &plainPath, QStringList *read) -> void {
            const QJsonObject inner = Docs::version2Inner(w.encryption->metadata(folder->fileId)->metaData, bobKey);
            QVERIFY2(!inner.isEmpty(), qPrintable(plainPath));
            const QJsonObject files = inner[QStringLiteral("files")].toObject();
            for (auto it = files.begin(); it != files.end(); ++it) {
                const QJsonObject entry = it.value().toObject();
                FileNode *node = w.files().find(folder == top ? topFolder + QLatin1Char('/') + it.key()
                                                              : w.files().pathOf(folder) + QLatin1Char('/') + it.key());
                QVERIFY2(node, qPrintable(it.key()));
                const auto plain = Docs::aesGcmDecrypt(QByteArray::fromBase64(entry[QStringLiteral("key")].toString().toLatin1()),
                    QByteArray::fromBase64(entry[QStringLiteral("nonce")].toString().toLatin1()), w.files().content(node));
                QVERIFY2(plain, qPrintable(entry[QStringLiteral("filename")].toString()));
                read->append(plainPath + QLatin1Char('/') + entry[QStringLiteral("filename")].toString() + QLatin1Char('=')
                    + QString::fromUtf8(*plain));
            }
            const QJsonObject folders = inner[QStringLiteral("folders")].toObject();
            for (auto it = folders.begin(); it != folders.end(); ++it) {
                FileNode *child = w.files().find(w.files().pathOf(folder) + QLatin1Char('/') + it.key());
                QVERIFY2(child, qPrintable(it.value().toString()));
                read->append(plainPath + QLatin1Char('/') + it.value().toString() + QLatin1Char('/'));
                self(self, child, plainPath + QLatin1Char('/') + it.value().toString(), read);
            }
        };
        QStringList bobReads{topFolder + QLatin1Char('/')};
        readable(readable, top, topFolder, &bobReads);
        bobReads.sort();
        QCOMPARE(bobReads, entries(tree + QStringLiteral(" Vault/")));
        QCOMPARE(w.b->localTree(), bobReads);

        // Both devices go on under the new key: a file made now reaches the
        // other device, and Bob can read it too.
        w.b->changeLocal(QStringLiteral("Vault/team-folder/after-sharing.txt=written-after-sharing"), DiscoveryFixture::baseTime + 200);
        QVERIFY(syncs(*w.b));
        QVERIFY(syncs(*w.a));
        QCOMPARE(w.a->localTree(), w.b->localTree());
        bobReads = QStringList{topFolder + QLatin1Char('/')};
        readable(readable, top, topFolder, &bobReads);
        bobReads.sort();
        QCOMPARE(bobReads, w.a->localTree());

        QStringList names;
        QList<QByteArray> contents;
        secretsOf(tree + QStringLiteral(" Vault/team-folder/after-sharing.txt=written-after-sharing"), &names, &contents);
        const QStringList found = plaintextOnServer(w, names, contents);
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
    }
};

QTEST_GUILESS_MAIN(TestSyncEngineEncryptedDevicesConcurrent)
#include "tst_syncengineencrypteddevicesconcurrent.moc"
