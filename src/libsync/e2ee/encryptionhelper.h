#pragma once

#include "tessarinesynclib.h"

#include "common/result.h"
#include "e2ee/clientsideencryption.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <openssl/types.h>

#include <optional>

class QFile;

namespace FHX {

class CertificateInformation;

// The cryptographic helpers of end-to-end encryption. Every function is
// stateless and keeps its OpenSSL context to itself, so any thread may call
// them. Failures give false, an empty array or an empty optional after a log
// line; nothing throws.
//
// Symmetric layout shared with the server and the other clients: AES-128-GCM
// with the caller's 16-byte key and IV, no padding, no additional data; an
// encrypted file or buffer is the ciphertext (as long as the plaintext)
// followed by the 16-byte tag.
namespace EncryptionHelper {

    // n bytes from OpenSSL's generator. Empty when the generator fails: a key,
    // IV or salt of zero bytes must never be used.
    TESSARINESYNC_EXPORT QByteArray generateRandom(int n);

    // 32 lowercase hexadecimal digits from a random UUID: the server-side name
    // of an encrypted file.
    TESSARINESYNC_EXPORT QByteArray generateRandomFilename();

    // Encrypts the file input into output (ciphertext, then tag). The files are
    // passed unopened with their names set; both are closed on success.
    TESSARINESYNC_EXPORT bool fileEncryption(const QByteArray &key, const QByteArray &iv, QFile *input, QFile *output, QByteArray &returnTag);

    // Decrypts the file input into output. Only authenticated plaintext is
    // left behind: when the tag does not match, or anything else fails after
    // the output was opened, the output file is removed.
    TESSARINESYNC_EXPORT bool fileDecryption(const QByteArray &key, const QByteArray &iv, QFile *input, QFile *output);

    TESSARINESYNC_EXPORT bool dataEncryption(const QByteArray &key, const QByteArray &iv, const QByteArray &input, QByteArray &output, QByteArray &returnTag);
    TESSARINESYNC_EXPORT bool dataDecryption(const QByteArray &key, const QByteArray &iv, const QByteArray &input, QByteArray &output);

    // A cipher string: Base64(ciphertext and tag) "|" Base64(IV), where the
    // plaintext is the Base64 text of data and the IV is fresh for each call.
    TESSARINESYNC_EXPORT QByteArray encryptStringSymmetric(const QByteArray &key, const QByteArray &data);
    TESSARINESYNC_EXPORT QByteArray decryptStringSymmetric(const QByteArray &key, const QByteArray &data);

    // gzip (RFC 1952) of data, then encrypted like dataEncryption.
    TESSARINESYNC_EXPORT QByteArray gzipThenEncryptData(const QByteArray &key, const QByteArray &data, const QByteArray &iv, QByteArray &returnTag);
    // The reverse. The inflated size is capped at maxInflatedSize, since the
    // stream comes from another party: more fails rather than filling memory.
    TESSARINESYNC_EXPORT QByteArray decryptThenUnGzipData(const QByteArray &key, const QByteArray &data, const QByteArray &iv);
    // The cap of decryptThenUnGzipData; generous beside any folder's metadata.
    constexpr qint64 maxInflatedSize = 256 * 1024 * 1024;

    // RSA encryption of a short secret with the certificate's public key.
    // paddingMode 1 is PKCS #1 v1.5, anything else OAEP with SHA-256 and MGF1
    // SHA-256. Returns the Base64 text of the ciphertext.
    TESSARINESYNC_EXPORT std::optional<QByteArray> encryptStringAsymmetric(const CertificateInformation &selectedCertificate,
        int paddingMode,
        ClientSideEncryption &encryptionEngine,
        const QByteArray &binaryData);
    // Takes the Base64 text of an RSA ciphertext and returns the Base64 text of
    // the plaintext. The private key may live in software or on a token.
    TESSARINESYNC_EXPORT std::optional<QByteArray> decryptStringAsymmetric(const CertificateInformation &selectedCertificate,
        int paddingMode,
        ClientSideEncryption &encryptionEngine,
        const QByteArray &base64Data);

    namespace internals {
        // One RSA operation with any OpenSSL key (in memory or on a token). A
        // token that lost its session gives RetryOnError, everything else
        // FatalError.
        TESSARINESYNC_EXPORT Result<QByteArray, ClientSideEncryption::EncryptionErrorType> encryptStringAsymmetric(ClientSideEncryption &encryptionEngine,
            EVP_PKEY *publicKey,
            int pad,
            const QByteArray &binaryData);
        TESSARINESYNC_EXPORT Result<QByteArray, ClientSideEncryption::EncryptionErrorType> decryptStringAsymmetric(ClientSideEncryption &encryptionEngine,
            EVP_PKEY *privateKey,
            int pad,
            const QByteArray &binaryData);
    }

    // 32-byte keys derived from the mnemonic (PBKDF2-HMAC). The current one
    // (SHA-256, 600000 rounds) and the two older ones still found on servers.
    // Empty when the derivation fails: a zero key must never wrap anything.
    TESSARINESYNC_EXPORT QByteArray generatePassword(const QString &wordlist, const QByteArray &salt);
    TESSARINESYNC_EXPORT QByteArray deprecatedSha1GeneratePassword(const QString &wordlist, const QByteArray &salt);
    TESSARINESYNC_EXPORT QByteArray deprecatedGeneratePassword(const QString &wordlist, const QByteArray &salt);

    // The wrapped private key: Base64(ciphertext and tag) "|" Base64(12-byte
    // IV) "|" Base64(salt), AES-256-GCM under key of the Base64 text of
    // privateKey.
    TESSARINESYNC_EXPORT QByteArray encryptPrivateKey(const QByteArray &key, const QByteArray &privateKey, const QByteArray &salt);
    TESSARINESYNC_EXPORT QByteArray decryptPrivateKey(const QByteArray &key, const QByteArray &data);
    TESSARINESYNC_EXPORT QByteArray extractPrivateKeySalt(const QByteArray &data);

} // namespace EncryptionHelper
} // namespace FHX
