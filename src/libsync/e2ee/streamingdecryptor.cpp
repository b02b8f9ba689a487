/*
 * Decrypts an AES-128-GCM stream that arrives in chunks, with the tag as its last 16 bytes. The
 * constructor prepares the cipher, and each chunkDecryption() call feeds it further while
 * _decryptedSoFar tracks the position in the stream. Reaching _totalSize marks the last chunk,
 * whose tail is checked as the tag. Only when that check passes does isFinished() become true.
 */
#include "e2ee/streamingdecryptor.h"

#include "e2ee/encryptionhelpercommon.h"

#include <QtCore/QLoggingCategory>

namespace FHX {
namespace EncryptionHelper {

    namespace {
        Q_LOGGING_CATEGORY(lcCse, "stratovel.sync.clientsideencryption", QtInfoMsg)

        // Pieces handed to the cipher at a time; its output for a piece is as
        // long as the piece.
        constexpr quint64 pieceSize = 64 * 1024;
    }

    StreamingDecryptor::StreamingDecryptor(const QByteArray &key, const QByteArray &iv, quint64 totalSize)
        : _ctx(EVP_CIPHER_CTX_new())
        , _totalSize(totalSize)
    {
        if (!_ctx || key.isEmpty() || iv.isEmpty() || totalSize == 0) {
            return;
        }
        // Set first and cleared by any step that fails; no later step sets it again.
        _isInitialized = true;

        if (!EVP_DecryptInit_ex(_ctx, EVP_aes_128_gcm(), nullptr, nullptr, nullptr)) {
            qCCritical(lcCse) << "Could not init cipher";
            _isInitialized = false;
        }
        EVP_CIPHER_CTX_set_padding(_ctx, 0);
        // The length has to be set before the IV is handed over, because OpenSSL then reads that
        // many bytes from it.
        if (!EVP_CIPHER_CTX_ctrl(_ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr)) {
            qCCritical(lcCse) << "Could not set iv length";
            _isInitialized = false;
        }
        // A key shorter than the cipher's would be read past its end.
        if (!hasKeyLength(key, aes128KeyLength) || !EVP_DecryptInit_ex(_ctx, nullptr, nullptr, bytes(key), bytes(iv))) {
            qCCritical(lcCse) << "Could not set key and iv";
            _isInitialized = false;
        }
    }

    StreamingDecryptor::~StreamingDecryptor()
    {
        EVP_CIPHER_CTX_free(_ctx);
    }

    bool StreamingDecryptor::isInitialized() const
    {
        return _isInitialized;
    }

    bool StreamingDecryptor::isFinished() const
    {
        return _isFinished;
    }

    QByteArray StreamingDecryptor::chunkDecryption(const char *input, quint64 chunkSize)
    {
        if (!_isInitialized) {
            qCCritical(lcCse) << "Decryption failed. Decryptor is not initialized!";
            return {};
        }
        if (!input) {
            qCCritical(lcCse) << "Decryption failed. Incorrect input!";
            return {};
        }
        if (chunkSize == 0) {
            qCCritical(lcCse) << "Decryption failed. Incorrect chunkSize!";
            return {};
        }
        if (_decryptedSoFar == 0) {
            qCDebug(lcCse) << "Decryption started";
        }

        // Written so that a huge chunkSize cannot wrap around the sum.
        if (chunkSize > _totalSize || _decryptedSoFar > _totalSize - chunkSize) {
            qCCritical(lcCse) << "Decryption failed. Chunk is out of range!";
            return {};
        }
        // With a total of 100016 bytes and chunks of 65536 and 34480, the second ends at 100016,
        // so it is the last and holds 34464 bytes of ciphertext before the tag.
        const quint64 end = _decryptedSoFar + chunkSize;
        const bool isLastChunk = end == _totalSize;
        const qint64 dataLength = isLastChunk ? static_cast<qint64>(chunkSize) - gcmTagLength : static_cast<qint64>(chunkSize);
        // A last chunk of exactly 16 bytes is only the tag and may pass with no data. One of 10
        // bytes would give -6: the tag was split between chunks.
        if (dataLength <= 0 && chunkSize != gcmTagLength) {
            qCCritical(lcCse) << "Decryption failed. Invalid input size: " << dataLength << " !";
            return {};
        }

        QByteArray result;
        result.reserve(static_cast<qsizetype>(qMax<qint64>(dataLength, 0)));
        QByteArray buffer(static_cast<qsizetype>(pieceSize), Qt::Uninitialized);
        qint64 done = 0;
        while (done < dataLength) {
            // A chunk of 150000 bytes goes through as 65536, 65536 and 18928, which also keeps
            // each length within the int that OpenSSL takes.
            const int piece = static_cast<int>(qMin<quint64>(pieceSize, static_cast<quint64>(dataLength - done)));
            int produced = 0;
            if (!EVP_DecryptUpdate(_ctx, mutableBytes(buffer), &produced, reinterpret_cast<const unsigned char *>(input + done), piece)) {
                qCCritical(lcCse) << "Could not decrypt";
                return {};
            }
            result.append(buffer.constData(), produced);
            done += piece;
            _decryptedSoFar += static_cast<quint64>(piece);
        }

        if (isLastChunk) {
            QByteArray tag(input + dataLength, gcmTagLength);
            if (!EVP_CIPHER_CTX_ctrl(_ctx, EVP_CTRL_GCM_SET_TAG, gcmTagLength, tag.data())) {
                qCCritical(lcCse) << "Could not set expected e2EeTag";
                return {};
            }
            int produced = 0;
            // The tag is compared here, after plaintext of earlier chunks has already been
            // returned. Until isFinished() is true, that plaintext is unproven.
            if (EVP_DecryptFinal_ex(_ctx, mutableBytes(buffer), &produced) != 1) {
                qCCritical(lcCse) << "Could finalize decryption";
                return {};
            }
            result.append(buffer.constData(), produced);
            // Counting the tag brings the position to _totalSize, so any further chunk is refused
            // as out of range.
            _decryptedSoFar += gcmTagLength;
            _isFinished = true;
        }

        if (_isFinished) {
            qCDebug(lcCse) << "Decryption complete";
        }
        // A chunk that held only the tag returns empty on success too; isFinished() tells that
        // from a failure.
        return result;
    }

} // namespace EncryptionHelper
} // namespace FHX
