#pragma once

#include "tessarinesynclib.h"

#include <QtCore/QByteArray>

#include <openssl/types.h>

namespace FHX {
namespace EncryptionHelper {

    // Decrypts one encrypted download chunk by chunk as the body arrives, so
    // the plaintext can be written while the transfer goes on. The calls must
    // cover the stream exactly once, in order, and the last one must carry the
    // whole 16-byte tag.
    class TESSARINESYNC_EXPORT StreamingDecryptor
    {
    public:
        // totalSize is the whole encrypted stream: ciphertext and tag.
        StreamingDecryptor(const QByteArray &key, const QByteArray &iv, quint64 totalSize);
        ~StreamingDecryptor();

        StreamingDecryptor(const StreamingDecryptor &) = delete;
        StreamingDecryptor &operator=(const StreamingDecryptor &) = delete;

        // The plaintext of this chunk; empty on failure. After a failure the
        // decryptor is spent: its user abandons the download.
        QByteArray chunkDecryption(const char *input, quint64 chunkSize);

        bool isInitialized() const;
        bool isFinished() const;

    private:
        EVP_CIPHER_CTX *_ctx = nullptr;
        bool _isInitialized = false;
        bool _isFinished = false;
        quint64 _decryptedSoFar = 0;
        quint64 _totalSize = 0;
    };

} // namespace EncryptionHelper
} // namespace FHX
