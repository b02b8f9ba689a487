/*
 * Turns on the encryption capability for an account, runs its key initialization to the end and
 * hands out the user name, certificate and private key that result. False means a timeout, a
 * reported failure or an empty key.
 */
#include "encryptedfolderfixture.h"

#include "account/account.h"

namespace EncryptedFolderFixture {

bool setUpIdentity(const AccountPtr &account, const QString &accountId, Docs::Identity *identity)
{
    account->setProperty("id", QString(accountId + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::WithoutBraces)));
    account->setCapabilities({{QStringLiteral("end-to-end-encryption"),
        QVariantMap{{QStringLiteral("enabled"), true}, {QStringLiteral("api-version"), QStringLiteral("2.0")}}}});
    account->setE2eEncryptionKeysGenerationAllowed(true);
    QSignalSpy finished(account->e2e(), &ClientSideEncryption::initializationFinished);
    account->e2e()->initialize(nullptr);
    // The signal may already have come during initialize(), and wait() would then sit out the two
    // minutes for another.
    if (finished.isEmpty() && !finished.wait(120000)) {
        return false;
    }
    if (!finished.first().first().toBool()) {
        return false;
    }
    *identity = {account->davUser(), account->e2e()->getCertificate().toPem(), account->e2e()->getPrivateKey()};
    return !identity->privateKeyPem.isEmpty();
}

} // namespace EncryptedFolderFixture
