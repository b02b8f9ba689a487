#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>

#include <openssl/evp.h>

#include <optional>

// What the symmetric and asymmetric helpers share; not part of the library's
// interface.
namespace FHX {
namespace EncryptionHelper {
    namespace detail {

        constexpr int gcmTagLength = 16;
        constexpr int aes128KeyLength = 16;
        constexpr int aes128IvLength = 16;
        constexpr int aes256KeyLength = 32;

        // One cipher context, freed when it goes out of scope.
        class CipherCtx
        {
        public:
            CipherCtx();
            ~CipherCtx();
            CipherCtx(const CipherCtx &) = delete;
            CipherCtx &operator=(const CipherCtx &) = delete;

            operator EVP_CIPHER_CTX *() const { return _ctx; }
            explicit operator bool() const { return _ctx != nullptr; }

        private:
            EVP_CIPHER_CTX *_ctx;
        };

        inline const unsigned char *bytes(const QByteArray &array)
        {
            return reinterpret_cast<const unsigned char *>(array.constData());
        }

        inline unsigned char *mutableBytes(QByteArray &array)
        {
            return reinterpret_cast<unsigned char *>(array.data());
        }

        inline bool hasKeyLength(const QByteArray &key, int length)
        {
            return key.size() == length;
        }

        // The text of OpenSSL's error queue, which it empties.
        QByteArray opensslErrorText();

        // Splits a cipher string at every "|", or, in the old format without
        // one, at every "fA==".
        QList<QByteArray> splitCipherParts(const QByteArray &data);

        // Decrypts Base64(ciphertext and tag) with the Base64 IV under an
        // AES-GCM cipher of the given key length. cipherName goes into the
        // messages ("aes 128", "aes 256").
        std::optional<QByteArray> gcmDecrypt(const EVP_CIPHER *cipher,
            int keyLength,
            const QByteArray &key,
            const QByteArray &cipherTextBase64,
            const QByteArray &ivBase64,
            const char *cipherName);

        // Encrypts Base64(plain) under an AES-GCM cipher of the given key length
        // with a fresh IV of ivLength bytes; gives "Base64(ciphertext and
        // tag)|Base64(IV)", nothing on any failure. cipherName goes into the
        // messages ("aes_128", "aes_256").
        std::optional<QByteArray> gcmEncrypt(const EVP_CIPHER *cipher,
            int keyLength,
            int ivLength,
            const QByteArray &key,
            const QByteArray &plain,
            const char *cipherName);

    } // namespace detail

    using namespace detail;

} // namespace EncryptionHelper
} // namespace FHX
