#include "e2ee/locktokencipher.h"

#include <QtCore/QHash>
#include <QtCore/QLoggingCategory>
#include <QtCore/QObject>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>

namespace FHX {

Q_LOGGING_CATEGORY(lcLockTokenCipher, "stratovel.sync.e2ee.locktokencipher", QtInfoMsg)

namespace {

    struct PKeyFree
    {
        void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
    };
    struct PKeyCtxFree
    {
        void operator()(EVP_PKEY_CTX *ctx) const { EVP_PKEY_CTX_free(ctx); }
    };
    struct BioFree
    {
        void operator()(BIO *bio) const { BIO_free(bio); }
    };
    using PKeyPtr = std::unique_ptr<EVP_PKEY, PKeyFree>;
    using PKeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PKeyCtxFree>;
    using BioPtr = std::unique_ptr<BIO, BioFree>;

    struct AccountKeys
    {
        QByteArray privateKeyPem;
        QByteArray publicKeyPem;
    };

    // Keyed by the account object; an entry goes with its account.
    QHash<const Account *, AccountKeys> &accountKeys()
    {
        static QHash<const Account *, AccountKeys> keys;
        return keys;
    }

    AccountKeys keysOf(const AccountPtr &account)
    {
        return account ? accountKeys().value(account.data()) : AccountKeys();
    }

    PKeyPtr readKey(const QByteArray &pem, bool isPrivate)
    {
        if (pem.isEmpty()) {
            return {};
        }
        BioPtr bio(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())));
        if (!bio) {
            return {};
        }
        return PKeyPtr(isPrivate ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                                 : PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    }

    bool setOaep(EVP_PKEY_CTX *ctx)
    {
        return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) > 0
            && EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha256()) > 0
            && EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()) > 0;
    }

    void logOpenSslErrors(const char *what)
    {
        unsigned long code = 0;
        while ((code = ERR_get_error()) != 0) {
            char text[256];
            ERR_error_string_n(code, text, sizeof(text));
            qCWarning(lcLockTokenCipher) << what << text;
        }
    }

} // namespace

void LockTokenCipher::setAccountKeys(const Account *account, const QByteArray &privateKeyPem, const QByteArray &publicKeyPem)
{
    if (!account) {
        return;
    }
    auto &keys = accountKeys();
    if (privateKeyPem.isEmpty() && publicKeyPem.isEmpty()) {
        keys.remove(account);
        return;
    }
    if (!keys.contains(account)) {
        QObject::connect(account, &QObject::destroyed, [account] { accountKeys().remove(account); });
    }
    keys.insert(account, {privateKeyPem, publicKeyPem});
}

bool LockTokenCipher::hasPublicKey(const AccountPtr &account)
{
    return !keysOf(account).publicKeyPem.isEmpty();
}

std::optional<QByteArray> LockTokenCipher::encryptToken(const AccountPtr &account, const QByteArray &token)
{
    const PKeyPtr key = readKey(keysOf(account).publicKeyPem, false);
    if (!key) {
        qCWarning(lcLockTokenCipher) << "no public key to encrypt the lock token with";
        return {};
    }
    const auto encrypted = rsaOaepEncrypt(key.get(), token);
    if (!encrypted) {
        return {};
    }
    return encrypted->toBase64();
}

std::optional<QByteArray> LockTokenCipher::decryptToken(const AccountPtr &account, const QByteArray &stored)
{
    const PKeyPtr key = readKey(keysOf(account).privateKeyPem, true);
    if (!key) {
        qCWarning(lcLockTokenCipher) << "no private key to decrypt the lock token with";
        return {};
    }
    const auto raw = QByteArray::fromBase64Encoding(stored, QByteArray::AbortOnBase64DecodingErrors);
    if (!raw || raw.decoded.isEmpty()) {
        qCWarning(lcLockTokenCipher) << "the stored lock token is no Base64 text";
        return {};
    }
    return rsaOaepDecrypt(key.get(), raw.decoded);
}

std::optional<QByteArray> LockTokenCipher::rsaOaepEncrypt(EVP_PKEY *publicKey, const QByteArray &data)
{
    PKeyCtxPtr ctx(EVP_PKEY_CTX_new(publicKey, nullptr));
    size_t outLength = 0;
    const auto *in = reinterpret_cast<const unsigned char *>(data.constData());
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0 || !setOaep(ctx.get())
        || EVP_PKEY_encrypt(ctx.get(), nullptr, &outLength, in, data.size()) <= 0) {
        logOpenSslErrors("could not set up the encryption:");
        return {};
    }
    QByteArray out(static_cast<qsizetype>(outLength), '\0');
    if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &outLength, in, data.size()) <= 0) {
        logOpenSslErrors("could not encrypt:");
        return {};
    }
    out.resize(static_cast<qsizetype>(outLength));
    return out;
}

std::optional<QByteArray> LockTokenCipher::rsaOaepDecrypt(EVP_PKEY *privateKey, const QByteArray &data)
{
    PKeyCtxPtr ctx(EVP_PKEY_CTX_new(privateKey, nullptr));
    size_t outLength = 0;
    const auto *in = reinterpret_cast<const unsigned char *>(data.constData());
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) <= 0 || !setOaep(ctx.get())
        || EVP_PKEY_decrypt(ctx.get(), nullptr, &outLength, in, data.size()) <= 0) {
        logOpenSslErrors("could not set up the decryption:");
        return {};
    }
    QByteArray out(static_cast<qsizetype>(outLength), '\0');
    if (EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &outLength, in, data.size()) <= 0) {
        logOpenSslErrors("could not decrypt:");
        return {};
    }
    out.resize(static_cast<qsizetype>(outLength));
    return out;
}

} // namespace FHX
