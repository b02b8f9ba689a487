// RSA encryption of short secrets, key derivation from the mnemonic and the
// wrapping of the private key.

#include "e2ee/encryptionhelper.h"

#include "e2ee/certificateinformation.h"
#include "e2ee/encryptionhelpercommon.h"
#include "e2ee/pkey.h"
#include "e2ee/pkeyctx.h"

#include <QtCore/QLoggingCategory>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

namespace FHX {
namespace EncryptionHelper {

    namespace {
        // Two layers handle the RSA side: the outer functions pick the certificate's key and run
        // up to two attempts, and those in internals do one OpenSSL operation and report whether a
        // retry makes sense. A lost token session leads to a new token setup and a certificate
        // lookup by fingerprint before the second attempt; a fatal error ends the call at once.
        // The rest turns a mnemonic and salt into an AES-256 key and wraps the private key with
        // it. To unwrap, the salt is read from the wrapped text first, then the key is derived,
        // then the text is decrypted.
        Q_LOGGING_CATEGORY(lcCse, "stratovel.sync.clientsideencryption", QtInfoMsg)
        Q_LOGGING_CATEGORY(lcCseEncryption, "stratovel.sync.clientsideencryption.encryption", QtInfoMsg)
        Q_LOGGING_CATEGORY(lcCseDecryption, "stratovel.sync.clientsideencryption.decryption", QtInfoMsg)

        constexpr int pkcs1Padding = 1;
        // In bytes. The IV is stored beside the ciphertext, so decryption takes it from there and
        // does not use this constant.
        constexpr int wrappingIvLength = 12;
        // The round count is part of the derivation: another value gives another key for the same
        // mnemonic and salt, and private keys already wrapped would no longer open. The same holds
        // for the older count below.
        constexpr int currentIterations = 600000;
        constexpr int oldIterations = 1024;

        // Sets the RSA padding, and the SHA-256 digests for OAEP. The messages
        // go to the category of the caller's side.
        bool setPadding(EVP_PKEY_CTX *ctx, int pad, const QLoggingCategory &category)
        {
            // The context must already be initialised for encryption or decryption. pad goes to
            // OpenSSL unchanged, so it has to be one of OpenSSL's own padding numbers. These
            // setters can return negative values as well as 0, hence the comparison with <= 0.
            if (EVP_PKEY_CTX_set_rsa_padding(ctx, pad) <= 0) {
                qCInfo(category) << "Error setting the encryption padding." << opensslErrorText();
                return false;
            }
            // The digest setters apply to OAEP only, and OpenSSL refuses them while another
            // padding is set, so they follow the padding call and are skipped for PKCS #1 v1.5.
            // Both sides must use the same two digests or decryption fails.
            if (pad != pkcs1Padding) {
                if (EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha256()) <= 0) {
                    qCInfo(category) << "Error setting OAEP SHA 256" << opensslErrorText();
                    return false;
                }
                if (EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()) <= 0) {
                    qCInfo(category) << "Error setting MGF1 padding" << opensslErrorText();
                    return false;
                }
            }
            return true;
        }

        // The result depends only on the arguments, so the same mnemonic, salt, digest and rounds
        // give the same key again. With 32 bytes wanted, SHA-256 fills the key with one 32-byte
        // block, while SHA-1 needs two 20-byte blocks, the second cut to 12.
        QByteArray derive(const QString &wordlist, const QByteArray &salt, const EVP_MD *digest, int iterations)
        {
            // The exact bytes count: case and spacing of the mnemonic are not normalised here, so
            // a caller has to pass it in the same form each time.
            const QByteArray password = wordlist.toLocal8Bit();
            QByteArray key(aes256KeyLength, '\0');
            if (PKCS5_PBKDF2_HMAC(password.constData(), static_cast<int>(password.size()), bytes(salt), static_cast<int>(salt.size()), iterations, digest,
                    static_cast<int>(key.size()), mutableBytes(key))
                != 1) {
                // A key of zero bytes would wrap the private key under a key
                // anybody can compute: give none, so wrapping fails.
                qCWarning(lcCse) << "Failed to generate encryption key";
                return {};
            }
            return key;
        }

        const char *storageText(ClientSideEncryption &encryptionEngine)
        {
            return encryptionEngine.useTokenBasedEncryption() ? "use certificate on hardware token" : "use certificate on software storage";
        }
    } // namespace

    namespace internals {

        // Takes raw bytes and returns Base64 text. A failure in the context, init or padding steps
        // is fatal; only the two EVP_PKEY_encrypt calls can end in RetryOnError.
        Result<QByteArray, ClientSideEncryption::EncryptionErrorType> encryptStringAsymmetric(ClientSideEncryption &encryptionEngine,
            EVP_PKEY *publicKey,
            int pad,
            const QByteArray &binaryData)
        {
            // Errors left on the queue by earlier calls must not be read as
            // this operation's, least of all as a token reset.
            ERR_clear_error();
            const auto ctx = PKeyCtx::forKey(publicKey, encryptionEngine.sslEngine());
            if (ctx.isNull()) {
                qCInfo(lcCseEncryption) << "Could not initialize the pkey context." << publicKey << encryptionEngine.sslEngine();
                return ClientSideEncryption::FatalError;
            }
            if (EVP_PKEY_encrypt_init(ctx) != 1) {
                qCInfo(lcCseEncryption) << "Error initilaizing the encryption." << opensslErrorText();
                return ClientSideEncryption::FatalError;
            }
            if (!setPadding(ctx, pad, lcCseEncryption())) {
                return ClientSideEncryption::FatalError;
            }

            // A token whose session went away is set up again here, so the
            // caller's second attempt finds it ready.
            const auto failure = [&encryptionEngine](const char *message) {
                // Read once, so that the reset check and the log line work on the same text.
                const QByteArray errorText = opensslErrorText();
                if (ClientSideEncryption::checkEncryptionErrorForHardwareTokenResetState(errorText)) {
                    encryptionEngine.initializeHardwareTokenEncryption(nullptr);
                    return ClientSideEncryption::RetryOnError;
                }
                qCCritical(lcCseEncryption) << message << errorText;
                return ClientSideEncryption::FatalError;
            };

            // OpenSSL is called twice: with a null output it only reports the largest possible
            // size, and the second call writes the data and sets the length really used. For a
            // 2048-bit key that is 256 bytes, which become 344 Base64 characters.
            size_t outputLength = 0;
            if (EVP_PKEY_encrypt(ctx, nullptr, &outputLength, bytes(binaryData), static_cast<size_t>(binaryData.size())) != 1) {
                return failure("Error retrieving the size of the encrypted data");
            }
            QByteArray output(static_cast<qsizetype>(outputLength), '\0');
            if (EVP_PKEY_encrypt(ctx, mutableBytes(output), &outputLength, bytes(binaryData), static_cast<size_t>(binaryData.size())) != 1) {
                return failure("Could not encrypt key.");
            }
            output.truncate(static_cast<qsizetype>(outputLength));
            return output.toBase64();
        }

        // Mirrors the encryption, but leaves setting up a lost token session to the caller, which
        // does so before its second attempt.
        Result<QByteArray, ClientSideEncryption::EncryptionErrorType> decryptStringAsymmetric(ClientSideEncryption &encryptionEngine,
            EVP_PKEY *privateKey,
            int pad,
            const QByteArray &binaryData)
        {
            ERR_clear_error();
            const auto ctx = PKeyCtx::forKey(privateKey, encryptionEngine.sslEngine());
            if (ctx.isNull()) {
                qCInfo(lcCseDecryption) << "Could not create the PKEY context." << opensslErrorText();
                return ClientSideEncryption::FatalError;
            }
            if (EVP_PKEY_decrypt_init(ctx) <= 0) {
                qCInfo(lcCseDecryption) << "Could not init the decryption of the metadata" << opensslErrorText();
                return ClientSideEncryption::FatalError;
            }
            if (!setPadding(ctx, pad, lcCseDecryption())) {
                return ClientSideEncryption::FatalError;
            }

            // The size reported here is an upper bound, since the plaintext length is known only
            // after the padding has been removed.
            size_t outputLength = 0;
            if (EVP_PKEY_decrypt(ctx, nullptr, &outputLength, bytes(binaryData), static_cast<size_t>(binaryData.size())) <= 0) {
                qCInfo(lcCseDecryption) << "Could not determine the buffer length" << opensslErrorText();
                return ClientSideEncryption::FatalError;
            }
            QByteArray output(static_cast<qsizetype>(outputLength), '\0');
            if (EVP_PKEY_decrypt(ctx, mutableBytes(output), &outputLength, bytes(binaryData), static_cast<size_t>(binaryData.size())) <= 0) {
                const QByteArray errorText = opensslErrorText();
                if (ClientSideEncryption::checkEncryptionErrorForHardwareTokenResetState(errorText)) {
                    return ClientSideEncryption::RetryOnError;
                }
                qCCritical(lcCseDecryption) << "Could not decrypt the data." << errorText;
                return ClientSideEncryption::FatalError;
            }
            // Cuts the buffer to the real plaintext. With a 2048-bit key and a 16-byte secret, up
            // to 240 surplus bytes would otherwise end up in the Base64 text.
            output.truncate(static_cast<qsizetype>(outputLength));
            return output.toBase64();
        }

    } // namespace internals

    std::optional<QByteArray> encryptStringAsymmetric(const CertificateInformation &selectedCertificate,
        int paddingMode,
        ClientSideEncryption &encryptionEngine,
        const QByteArray &binaryData)
    {
        if (!encryptionEngine.isInitialized()) {
            qCWarning(lcCseEncryption) << "end-to-end encryption is disabled";
            return std::nullopt;
        }
        qCDebug(lcCseEncryption) << storageText(encryptionEngine) << selectedCertificate.sha256Fingerprint();

        // A token set up again has new certificate objects: the second attempt
        // looks its certificate up anew rather than use the released one.
        CertificateInformation certificate = selectedCertificate;
        std::optional<QByteArray> result;
        // When both attempts end in RetryOnError, result stays unset and the check after the loop
        // turns that into an empty optional.
        for (int attempt = 1; attempt <= 2; ++attempt) {
            if (attempt > 1) {
                certificate = encryptionEngine.getCertificateInformationByFingerprint(selectedCertificate.sha256Fingerprint());
            }
            const PKey publicKey = certificate.getEvpPublicKey();
            const auto encrypted = internals::encryptStringAsymmetric(encryptionEngine, publicKey, paddingMode, binaryData);
            if (encrypted) {
                result = *encrypted;
                break;
            }
            if (encrypted.error() == ClientSideEncryption::FatalError) {
                qCWarning(lcCseEncryption) << "encrypt failed";
                return std::nullopt;
            }
            qCInfo(lcCseEncryption) << "retry encryption after error";
            // The token was set up again inside the attempt that failed.
        }

        if (!result || result->isEmpty()) {
            qCWarning(lcCseEncryption) << "ERROR. Could not encrypt data";
            return std::nullopt;
        }
        return result;
    }

    std::optional<QByteArray> decryptStringAsymmetric(const CertificateInformation &selectedCertificate,
        int paddingMode,
        ClientSideEncryption &encryptionEngine,
        const QByteArray &base64Data)
    {
        if (!encryptionEngine.isInitialized()) {
            qCWarning(lcCseDecryption) << "end-to-end encryption is disabled";
            return std::nullopt;
        }
        qCDebug(lcCseDecryption) << storageText(encryptionEngine) << selectedCertificate.sha256Fingerprint();

        // Qt's default decoding skips characters outside the Base64 alphabet, so damaged text is
        // not noticed at this point.
        const QByteArray binaryData = QByteArray::fromBase64(base64Data);
        CertificateInformation certificate = selectedCertificate;
        std::optional<QByteArray> result;
        for (int attempt = 1; attempt <= 2; ++attempt) {
            if (attempt > 1) {
                certificate = encryptionEngine.getCertificateInformationByFingerprint(selectedCertificate.sha256Fingerprint());
            }
            const PKey privateKey = certificate.getEvpPrivateKey();
            // Limited to the first attempt: a key still missing after the new setup falls through
            // to the next check and ends the call. A missing software key ends it straight away.
            if (privateKey.isNull() && attempt == 1 && encryptionEngine.useTokenBasedEncryption()) {
                // A token whose sessions broke no longer shows its key: set
                // it up again like any other lost session.
                qCInfo(lcCseDecryption) << "retry decryption after error";
                encryptionEngine.initializeHardwareTokenEncryption(nullptr);
                continue;
            }
            if (privateKey.isNull()) {
                qCWarning(lcCseDecryption) << "invalid private key handle";
                return std::nullopt;
            }
            const auto decrypted = internals::decryptStringAsymmetric(encryptionEngine, privateKey, paddingMode, binaryData);
            if (decrypted) {
                result = *decrypted;
                break;
            }
            if (decrypted.error() == ClientSideEncryption::FatalError) {
                qCWarning(lcCseDecryption) << "decrypt failed";
                return std::nullopt;
            }
            qCInfo(lcCseDecryption) << "retry decryption after error";
            // After the second attempt no further try follows, so the token is not set up again.
            if (attempt == 1) {
                encryptionEngine.initializeHardwareTokenEncryption(nullptr);
            }
        }

        // An empty plaintext also counts as a failure here, because its Base64 text is empty.
        if (!result || result->isEmpty()) {
            qCWarning(lcCseDecryption) << "ERROR. Could not decrypt data";
            return std::nullopt;
        }
        return result;
    }

    QByteArray generatePassword(const QString &wordlist, const QByteArray &salt)
    {
        return derive(wordlist, salt, EVP_sha256(), currentIterations);
    }

    // Differs from the current derivation in the digest alone; the rounds are the same.
    QByteArray deprecatedSha1GeneratePassword(const QString &wordlist, const QByteArray &salt)
    {
        return derive(wordlist, salt, EVP_sha1(), currentIterations);
    }

    QByteArray deprecatedGeneratePassword(const QString &wordlist, const QByteArray &salt)
    {
        return derive(wordlist, salt, EVP_sha1(), oldIterations);
    }

    // The salt is only appended, not used for the encryption. It must be the one key was derived
    // from, as a reader derives the key again from it. The separator cannot occur in Base64 text,
    // so the parts split cleanly.
    QByteArray encryptPrivateKey(const QByteArray &key, const QByteArray &privateKey, const QByteArray &salt)
    {
        const auto encrypted = gcmEncrypt(EVP_aes_256_gcm(), aes256KeyLength, wrappingIvLength, key, privateKey, "aes_256");
        if (!encrypted) {
            return {};
        }
        return *encrypted + '|' + salt.toBase64();
    }

    QByteArray decryptPrivateKey(const QByteArray &key, const QByteArray &data)
    {
        const QList<QByteArray> parts = splitCipherParts(data);
        // Two parts are enough, ciphertext with tag and IV: the salt has done its work once the
        // caller holds the key.
        if (parts.size() < 2) {
            qCInfo(lcCse) << "Not enough parts found";
            return {};
        }
        const auto decrypted = gcmDecrypt(EVP_aes_256_gcm(), aes256KeyLength, key, parts.at(0), parts.at(1), "aes 256");
        if (!decrypted) {
            return {};
        }
        // The encrypted plaintext is itself the Base64 text of the private key, so this last
        // decoding gives back the bytes passed to encryptPrivateKey.
        return QByteArray::fromBase64(*decrypted);
    }

    QByteArray extractPrivateKeySalt(const QByteArray &data)
    {
        const QList<QByteArray> parts = splitCipherParts(data);
        // The salt is the third part, so text with only ciphertext and IV gives an empty array,
        // the same result as an empty salt field.
        if (parts.size() < 3) {
            qCInfo(lcCse) << "Not enough parts found";
            return {};
        }
        return QByteArray::fromBase64(parts.at(2));
    }

} // namespace EncryptionHelper
} // namespace FHX
