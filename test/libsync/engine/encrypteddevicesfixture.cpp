/*
 * Builds the state that the encrypted-folder scenarios start from. The first device gets its keys
 * before the second is initialized, because the second's prompt is answered with the first's
 * mnemonic. The top folder is then synced, encrypted and synced again on both devices. A step that
 * fails ends the set-up with false.
 */
#include "encrypteddevicesfixture.h"

#include "account/account.h"

namespace EncryptedDevicesFixture {

bool EncryptedDevicesTest::initialize(const AccountPtr &account)
{
    // The spy is in place before the call because the signal may come while initialize() still
    // runs; wait() sees only later emissions, hence the look at the count first. The signal alone
    // doesn't prove success, so isInitialized() is asked too.
    QSignalSpy finished(account->e2e(), &ClientSideEncryption::initializationFinished);
    account->e2e()->initialize(nullptr);
    return (finished.count() > 0 || finished.wait(120000)) && account->e2e()->isInitialized();
}

bool EncryptedDevicesTest::setUp(World &w, const QString &apiVersion, const QStringList &users)
{
    w.apiVersion = apiVersion;
    w.server = std::make_unique<SharedServer>(users);
    if (!w.server->isValid()) {
        return false;
    }
    w.encryption = w.server->server().dispatcher().handler<EncryptionHandler>();
    w.a = w.server->device();
    w.b = w.server->device();
    if (!w.encryption || !w.a || !w.b) {
        return false;
    }
    // Ids of their own, so that no entry of an earlier run in the same
    // credential store is taken for theirs.
    const QString run = QUuid::createUuid().toString(QUuid::WithoutBraces);
    w.accountIdA = QStringLiteral("devices-a-") + run;
    w.a->account->setProperty("id", w.accountIdA);
    w.b->account->setProperty("id", QString(QStringLiteral("devices-b-") + run));
    w.a->account->setCapabilities(encryptionCapabilities(apiVersion));
    w.b->account->setCapabilities(encryptionCapabilities(apiVersion));
    if (!E2eeIdentityFixture::setUp(w.a->account)) {
        return false;
    }
    const QString mnemonic = w.a->account->e2e()->getMnemonic();
    // With key generation forbidden, the second device can't make a pair of its own in place of
    // the first's. The comparison of private keys below confirms that both hold the same one.
    w.b->account->setE2eEncryptionKeysGenerationAllowed(false);
    w.b->account->setAskUserForMnemonic(true);
    w.b->account->e2e()->setPrompt(std::make_unique<ScriptedPrompt>(QList<std::optional<QString>>{mnemonic},
        QList<std::optional<QString>>(), &w.prompted, w.b->account->e2e()));
    if (!initialize(w.b->account) || w.b->account->e2e()->getPrivateKey() != w.a->account->e2e()->getPrivateKey()) {
        return false;
    }
    w.alice = {QStringLiteral("alice"), w.a->account->e2e()->getCertificate().toPem(), w.a->account->e2e()->getPrivateKey()};

    // The user makes the folder, lets it reach the server, and encrypts
    // it while it is still empty.
    w.a->changeLocal(topFolder + QLatin1Char('/'));
    // This sync has to precede the encryption: the job needs the folder's file id, which is read
    // from the journal record.
    if (!syncs(*w.a)) {
        return false;
    }
    SyncJournalFileRecord folderRecord;
    if (!w.a->journal->getFileRecord(topFolder, &folderRecord) || !folderRecord.isValid()) {
        return false;
    }
    EncryptFolderJob job(w.a->account, w.a->journal.get(), topFolder, topFolder, QStringLiteral("/"), folderRecord._fileId);
    QSignalSpy finished(&job, &EncryptFolderJob::finished);
    job.start();
    // The result is read only once the wait has succeeded, since first() on an empty spy is
    // invalid.
    if (!QTest::qWaitFor([&finished] { return !finished.isEmpty(); }, 120000)
        || finished.first().first().toInt() != EncryptFolderJob::Success) {
        qWarning("the folder could not be encrypted: %s", qPrintable(job.errorString()));
        return false;
    }
    // The first device syncs before the second, which isn't run at all if the first fails.
    return syncs(*w.a) && syncs(*w.b);
}

} // namespace EncryptedDevicesFixture
