/*
 * Encrypts lock tokens for storage and recovers them, using the identity held by the account.
 * encryptToken() needs a public key, which hasPublicKey() can tell beforehand; decryptToken()
 * checks only that the identity object exists and leaves the key itself to the helper. Missing
 * prerequisites give nullopt.
 */
#include "e2ee/locktokencipher.h"

#include "account/account.h"
#include "e2ee/clientsideencryption.h"
#include "e2ee/encryptionhelper.h"

#include <QtCore/QLoggingCategory>

namespace FHX {

Q_LOGGING_CATEGORY(lcLockTokenCipher, "stratovel.sync.e2ee.locktokencipher", QtInfoMsg)

bool LockTokenCipher::hasPublicKey(const AccountPtr &account)
{
    // The order matters: a null account or a missing identity ends the test before it is
    // dereferenced.
    return account && account->e2e() && !account->e2e()->getPublicKey().isNull();
}

std::optional<QByteArray> LockTokenCipher::encryptToken(const AccountPtr &account, const QByteArray &token)
{
    if (!hasPublicKey(account)) {
        qCWarning(lcLockTokenCipher) << "no public key to encrypt the lock token with";
        return std::nullopt;
    }
    ClientSideEncryption &e2e = *account->e2e();
    return EncryptionHelper::encryptStringAsymmetric(e2e.getCertificateInformation(), e2e.paddingMode(), e2e, token);
}

std::optional<QByteArray> LockTokenCipher::decryptToken(const AccountPtr &account, const QByteArray &stored)
{
    if (!account || !account->e2e()) {
        qCWarning(lcLockTokenCipher) << "no private key to decrypt the lock token with";
        return std::nullopt;
    }
    // The decoded bytes serve only as a format check: the helper below gets the Base64 text
    // itself. Empty text needs its own test because it decodes without an error.
    if (!QByteArray::fromBase64Encoding(stored, QByteArray::AbortOnBase64DecodingErrors) || stored.isEmpty()) {
        qCWarning(lcLockTokenCipher) << "the stored lock token is no Base64 text";
        return std::nullopt;
    }
    ClientSideEncryption &e2e = *account->e2e();
    const auto decrypted = EncryptionHelper::decryptStringAsymmetric(e2e.getCertificateInformation(), e2e.paddingMode(), e2e, stored);
    if (!decrypted) {
        return std::nullopt;
    }
    // The helper hands the plaintext back as Base64 text.
    return QByteArray::fromBase64(*decrypted);
}

} // namespace FHX
