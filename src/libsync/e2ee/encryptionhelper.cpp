/*
 * Encrypts and decrypts files, byte arrays and strings with AES-128 in GCM mode, and can gzip data
 * before encrypting it. The file and buffer functions wrap their data in a QIODevice and meet in
 * encryptDevice and decryptDevice, which share setUpCipher and work piece by piece. In both cases
 * the encrypted form is the ciphertext followed directly by the authentication tag. The string
 * functions take another way, through gcmEncrypt and gcmDecrypt. Decrypted output counts only once
 * the function has reported success, because the tag is checked after the last piece.
 */
#include "e2ee/encryptionhelper.h"

#include "e2ee/encryptionhelpercommon.h"

#include <QtCore/QBuffer>
#include <QtCore/QFile>
#include <QtCore/QLoggingCategory>
#include <QtCore/QUuid>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <zlib.h>

#include <memory>

namespace FHX {

namespace {
    Q_LOGGING_CATEGORY(lcCse, "stratovel.sync.clientsideencryption", QtInfoMsg)
}

namespace EncryptionHelper {

    namespace {

        // The size of the pieces read and written. Memory stays bounded by it
        // whatever the size of the file. Larger pieces mean fewer system
        // calls and cipher calls, but a piece must stay in the processor's
        // second-level cache between being read, ciphered in place and
        // written: in paired runs over a large file 256 KiB took about a tenth
        // less time than 64 KiB both ways, 1 MiB a third more.
        constexpr qint64 pieceSize = 256 * 1024;

        // The key, IV and stream set-up shared by the file and buffer paths.
        // The messages are those of the file and buffer functions.
        bool setUpCipher(EVP_CIPHER_CTX *ctx, bool encrypt, const QByteArray &key, const QByteArray &iv, QtMsgType level)
        {
            const auto log = [level](const char *text) {
                if (level == QtWarningMsg) {
                    qCWarning(lcCse) << text;
                } else {
                    qCInfo(lcCse) << text;
                }
            };
            // The cipher is chosen first, without key or IV, because the IV length can be set only
            // on a context that knows its cipher and must be set before the IV is read.
            const int initialised = encrypt ? EVP_EncryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, nullptr, nullptr)
                                            : EVP_DecryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, nullptr, nullptr);
            if (!initialised) {
                log("Could not init cipher");
                return false;
            }
            EVP_CIPHER_CTX_set_padding(ctx, 0);
            // The length comes from the array itself, so OpenSSL later reads exactly the bytes
            // that are there. An empty IV is refused here.
            if (!EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr)) {
                log("Could not set iv length");
                return false;
            }
            // OpenSSL reads as many key bytes as the cipher wants, whatever the
            // array holds: a short key must not get that far.
            if (!hasKeyLength(key, aes128KeyLength)) {
                log("Could not set key and iv");
                return false;
            }
            // The null cipher argument keeps the cipher and IV length set above; this call adds
            // only the key and the IV.
            const int keyed = encrypt ? EVP_EncryptInit_ex(ctx, nullptr, nullptr, bytes(key), bytes(iv))
                                      : EVP_DecryptInit_ex(ctx, nullptr, nullptr, bytes(key), bytes(iv));
            if (!keyed) {
                log("Could not set key and iv");
                return false;
            }
            return true;
        }

        // Encrypts everything input holds into output, then appends the tag.
        // Shared by fileEncryption and dataEncryption, which differ only in
        // their devices and messages.
        bool encryptDevice(const QByteArray &key, const QByteArray &iv, QIODevice *input, QIODevice *output, QByteArray &returnTag)
        {
            const CipherCtx ctx;
            if (!ctx) {
                qCInfo(lcCse) << "Could not create context";
                return false;
            }
            if (!setUpCipher(ctx, true, key, iv, QtInfoMsg)) {
                return false;
            }

            // GCM gives exactly as many bytes as it takes, so each piece is
            // ciphered where it was read.
            const auto buffer = std::make_unique<unsigned char[]>(pieceSize);
            // The same memory seen as char, since QIODevice and OpenSSL want different pointer
            // types.
            char *const bufferData = reinterpret_cast<char *>(buffer.get());
            // Empty input skips the loop; the output then consists of the tag alone, and
            // decryptDevice accepts that form.
            while (!input->atEnd()) {
                const qint64 read = input->read(bufferData, pieceSize);
                // The loop has just seen that the input is not at its end, so even a read of zero
                // bytes is a failure; accepting it could loop without progress.
                if (read <= 0) {
                    qCInfo(lcCse) << "Could not read data from file";
                    return false;
                }
                int produced = 0;
                if (!EVP_EncryptUpdate(ctx, buffer.get(), &produced, buffer.get(), static_cast<int>(read))) {
                    qCInfo(lcCse) << "Could not encrypt";
                    return false;
                }
                // A short write counts as a failure too, since a gap in the ciphertext would make
                // the tag check fail on decryption.
                if (output->write(bufferData, produced) != produced) {
                    qCInfo(lcCse) << "Could not write encrypted data" << output->errorString();
                    return false;
                }
            }

            int produced = 0;
            // The tag can be fetched only after this call has closed the encryption.
            if (EVP_EncryptFinal_ex(ctx, buffer.get(), &produced) != 1) {
                qCInfo(lcCse) << "Could finalize encryption";
                return false;
            }
            if (produced > 0 && output->write(bufferData, produced) != produced) {
                qCInfo(lcCse) << "Could not write encrypted data" << output->errorString();
                return false;
            }

            QByteArray tag(gcmTagLength, '\0');
            if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, gcmTagLength, tag.data()) != 1) {
                qCInfo(lcCse) << "Could not get e2EeTag";
                return false;
            }
            // The tag goes right behind the ciphertext, where decryptDevice expects the last
            // gcmTagLength bytes.
            if (output->write(tag) != tag.size()) {
                qCInfo(lcCse) << "Could not write encrypted data" << output->errorString();
                return false;
            }
            // Assigned only when everything has been written, so a failure leaves the caller's
            // value unchanged. The caller gets the same bytes that end the output.
            returnTag = tag;
            return true;
        }

        // Decrypts input (ciphertext, then tag) into output. The file path
        // logs at info level, the buffer path at warning level.
        bool decryptDevice(const QByteArray &key, const QByteArray &iv, QIODevice *input, QIODevice *output, QtMsgType level)
        {
            const auto log = [level](const char *text) {
                if (level == QtWarningMsg) {
                    qCWarning(lcCse) << text;
                } else {
                    qCInfo(lcCse) << text;
                }
            };
            const CipherCtx ctx;
            if (!ctx) {
                log("Could not create context");
                return false;
            }
            if (!setUpCipher(ctx, false, key, iv, level)) {
                return false;
            }

            // Without room for a whole tag there is nothing to authenticate.
            const qint64 cipherTextSize = input->size() - gcmTagLength;
            // Exactly zero is allowed: the input is then only a tag, the loop below does nothing
            // and the tag alone is verified.
            if (cipherTextSize < 0) {
                log("Could not read data from file");
                return false;
            }

            const auto buffer = std::make_unique<unsigned char[]>(pieceSize);
            char *const bufferData = reinterpret_cast<char *>(buffer.get());
            qint64 position = 0;
            // Plaintext is written while the tag is still unread, so the output proves nothing
            // until the final step succeeds. The callers have to discard it or ignore it when
            // false comes back.
            while (position < cipherTextSize) {
                // The limit keeps the tag out of the cipher. With 600 KiB of ciphertext the reads
                // ask for 256, 256 and 88 KiB, and the tag is left for the read after the loop.
                const qint64 read = input->read(bufferData, qMin(pieceSize, cipherTextSize - position));
                if (read <= 0) {
                    log("Could not read data from file");
                    return false;
                }
                // Advances by what was really read, so a device that returns less than asked for
                // only causes more rounds.
                position += read;
                int produced = 0;
                if (!EVP_DecryptUpdate(ctx, buffer.get(), &produced, buffer.get(), static_cast<int>(read))) {
                    log("Could not decrypt");
                    return false;
                }
                if (output->write(bufferData, produced) != produced) {
                    log("Could not write decrypted data");
                    return false;
                }
            }

            // The loop stopped exactly at the end of the ciphertext, so the next bytes are the
            // tag.
            QByteArray tag = input->read(gcmTagLength);
            if (tag.size() != gcmTagLength) {
                log("Could not read data from file");
                return false;
            }
            // The expected tag must be set before EVP_DecryptFinal_ex, which compares it with the
            // one computed from the data.
            if (!EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, gcmTagLength, tag.data())) {
                log("Could not set expected e2EeTag");
                return false;
            }
            int produced = 0;
            // This is the authentication: a wrong key, a wrong IV or one changed byte in
            // ciphertext or tag makes it fail, although all the earlier calls succeeded.
            if (EVP_DecryptFinal_ex(ctx, buffer.get(), &produced) != 1) {
                log(level == QtWarningMsg ? "Could not finalize decryption" : "Could finalize decryption");
                return false;
            }
            if (produced > 0 && output->write(bufferData, produced) != produced) {
                log("Could not write decrypted data");
                return false;
            }
            return true;
        }

        // gzip (RFC 1952) of data, in memory.
        std::optional<QByteArray> gzip(const QByteArray &data)
        {
            z_stream stream{};
            // In zlib, 15 is the largest window and the added 16 asks for a gzip header and
            // trailer instead of the zlib ones.
            if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
                return std::nullopt;
            }
            // The upper limit for this input with the settings just made, so the single deflate
            // call below cannot run out of room.
            const auto bound = deflateBound(&stream, static_cast<uLong>(data.size()));
            QByteArray compressed(static_cast<qsizetype>(bound), Qt::Uninitialized);
            // zlib declares its input pointer without const but does not write through it.
            stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
            stream.avail_in = static_cast<uInt>(data.size());
            stream.next_out = reinterpret_cast<Bytef *>(compressed.data());
            stream.avail_out = static_cast<uInt>(compressed.size());
            // Z_FINISH hands over the whole input in one call; anything but Z_STREAM_END means the
            // stream is incomplete.
            const int status = deflate(&stream, Z_FINISH);
            const auto written = stream.total_out;
            deflateEnd(&stream);
            if (status != Z_STREAM_END) {
                return std::nullopt;
            }
            // The array was sized for the worst case; the bytes behind the real end were never
            // written and must not be returned.
            compressed.truncate(static_cast<qsizetype>(written));
            return compressed;
        }

        // The whole content of a gzip stream (several members are read one
        // after the other). Fails on anything that is not gzip, on a truncated
        // stream and on more than maxInflatedSize bytes of output.
        std::optional<QByteArray> gunzip(const QByteArray &data)
        {
            if (data.isEmpty()) {
                return std::nullopt;
            }
            z_stream stream{};
            // The added 16 makes zlib accept gzip only, so plain zlib or raw deflate data is
            // refused.
            if (inflateInit2(&stream, 15 + 16) != Z_OK) {
                return std::nullopt;
            }
            QByteArray result;
            QByteArray piece(pieceSize, Qt::Uninitialized);
            stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
            stream.avail_in = static_cast<uInt>(data.size());
            bool ok = false;
            // One round fills at most one piece. Content of 600 KiB is appended as 256, 256 and 88
            // KiB; a round may also produce nothing and only report the end of the stream.
            while (true) {
                stream.next_out = reinterpret_cast<Bytef *>(piece.data());
                stream.avail_out = static_cast<uInt>(piece.size());
                const int status = inflate(&stream, Z_NO_FLUSH);
                // What zlib left free in the piece, taken from its size, is the amount written in
                // this round.
                const qsizetype produced = piece.size() - static_cast<qsizetype>(stream.avail_out);
                // Checked before appending, so the result never grows past the limit however
                // strongly the input was compressed. The sum runs over all members of the stream,
                // not over one alone.
                if (result.size() + produced > maxInflatedSize) {
                    qCWarning(lcCse) << "Decompressed data exceeds" << maxInflatedSize << "bytes";
                    break;
                }
                result.append(piece.constData(), produced);
                if (status == Z_STREAM_END) {
                    // Success needs the end of a member and the end of the input together. Bytes
                    // left over must form another gzip member; anything else makes the next
                    // inflate fail and the whole result is dropped.
                    if (stream.avail_in == 0) {
                        ok = true;
                        break;
                    }
                    // Prepares for the next member and keeps the input position, so reading
                    // continues right behind the member that ended.
                    if (inflateReset(&stream) != Z_OK) {
                        break;
                    }
                    continue;
                }
                if (status != Z_OK) {
                    // Z_BUF_ERROR here means the input ended inside a member.
                    break;
                }
            }
            // Every way out of the loop passes here, so zlib's memory is released on failure as
            // well.
            inflateEnd(&stream);
            if (!ok) {
                return std::nullopt;
            }
            return result;
        }

    } // namespace

    // Returns n random bytes from OpenSSL, or an empty array when n is zero or negative or the
    // generator fails. Callers have to check for the empty result before using it as key material.
    QByteArray generateRandom(int n)
    {
        if (n <= 0) {
            return {};
        }
        QByteArray result(n, '\0');
        if (RAND_bytes(reinterpret_cast<unsigned char *>(result.data()), n) != 1) {
            // Zero bytes would become a key, an IV or a salt that everybody
            // knows: hand back nothing, so the caller fails instead.
            qCInfo(lcCse) << "Random byte generation failed!";
            return {};
        }
        return result;
    }

    // The 16 bytes of a random UUID written in hex give 32 characters from 0-9 and a-f, with no
    // dashes or braces, so the name needs no escaping in a path or URL.
    QByteArray generateRandomFilename()
    {
        return QUuid::createUuid().toRfc4122().toHex();
    }

    // Opens and closes both files itself, so they must be handed over closed. After a failure the
    // output file may hold a part of the ciphertext and must not be used.
    bool fileEncryption(const QByteArray &key, const QByteArray &iv, QFile *input, QFile *output, QByteArray &returnTag)
    {
        // Whole pieces go straight between the file and the cipher; a file
        // buffer would only copy them once more.
        if (!input->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            qCWarning(lcCse) << "Could not open input file for reading" << input->errorString();
            return false;
        }
        if (!output->open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
            qCWarning(lcCse) << "Could not oppen output file for writing" << output->errorString();
            input->close();
            return false;
        }
        qCDebug(lcCse) << "Starting to encrypt the file" << input->fileName() << input->atEnd();
        if (!encryptDevice(key, iv, input, output, returnTag)) {
            input->close();
            output->close();
            return false;
        }
        input->close();
        output->close();
        // Closing can bring up a write error that the single writes did not show, so the error
        // state is looked at once more afterwards.
        if (output->error() != QFileDevice::NoError) {
            qCInfo(lcCse) << "Could not write encrypted data" << output->errorString();
            return false;
        }
        qCDebug(lcCse) << "File Encrypted Successfully";
        return true;
    }

    // Takes the layout written by fileEncryption, with the tag at the end of the input, and needs
    // both files closed. An output file that was opened but not completed correctly is removed.
    bool fileDecryption(const QByteArray &key, const QByteArray &iv, QFile *input, QFile *output)
    {
        if (!input->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            qCWarning(lcCse) << "Failed to open input file";
            return false;
        }
        if (!output->open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
            qCWarning(lcCse) << "Failed to open output file";
            input->close();
            return false;
        }
        bool ok = decryptDevice(key, iv, input, output, QtInfoMsg);
        input->close();
        output->close();
        // Plaintext that passed the tag check can still fail to reach the disk; such a file is
        // treated like a failed decryption and removed below.
        if (ok && output->error() != QFileDevice::NoError) {
            qCInfo(lcCse) << "Could not write decrypted data" << output->errorString();
            ok = false;
        }
        if (!ok) {
            // Plaintext that failed authentication, or only part of the
            // plaintext, must not be taken for the file.
            output->remove();
        }
        return ok;
    }

    // The tag is returned twice: at the end of output and in returnTag. Input of n bytes therefore
    // gives n + gcmTagLength bytes.
    bool dataEncryption(const QByteArray &key, const QByteArray &iv, const QByteArray &input, QByteArray &output, QByteArray &returnTag)
    {
        // Only a warning: encryption goes on, and the output is then just the tag.
        if (input.isEmpty()) {
            qCWarning(lcCse) << "Could not use empty input data";
        }
        // QBuffer wants a pointer to a non-const array. The copy shares the data until one side
        // changes, so it costs little, and it keeps the input intact if the caller passes the same
        // array as output.
        QByteArray inputCopy = input;
        QBuffer inputBuffer(&inputCopy);
        if (!inputBuffer.open(QIODevice::ReadOnly)) {
            qCWarning(lcCse) << "Could not open input buffer for reading" << inputBuffer.errorString();
            return false;
        }
        QBuffer outputBuffer(&output);
        if (!outputBuffer.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            qCWarning(lcCse) << "Could not oppen output buffer for writing" << outputBuffer.errorString();
            return false;
        }
        qCDebug(lcCse) << "Starting to encrypt a buffer";
        if (!encryptDevice(key, iv, &inputBuffer, &outputBuffer, returnTag)) {
            return false;
        }
        qCDebug(lcCse) << "Buffer Encrypted Successfully";
        return true;
    }

    // The input must end with the tag, as dataEncryption writes it. The content of output has a
    // meaning only when this returns true, since the pieces are written before the tag has been
    // checked.
    bool dataDecryption(const QByteArray &key, const QByteArray &iv, const QByteArray &input, QByteArray &output)
    {
        // Only a warning here; decryptDevice then fails, because there is no room for a tag.
        if (input.isEmpty()) {
            qCWarning(lcCse) << "Could not use empty input data";
        }
        QByteArray inputCopy = input;
        QBuffer inputBuffer(&inputCopy);
        if (!inputBuffer.open(QIODevice::ReadOnly)) {
            qCWarning(lcCse) << "Could not open input buffer for reading";
            return false;
        }
        QBuffer outputBuffer(&output);
        if (!outputBuffer.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            qCWarning(lcCse) << "Could not oppen output buffer for writing";
            return false;
        }
        return decryptDevice(key, iv, &inputBuffer, &outputBuffer, QtWarningMsg);
    }

    QByteArray encryptStringSymmetric(const QByteArray &key, const QByteArray &data)
    {
        // A failure inside gcmEncrypt becomes an empty array, so callers test for emptiness.
        return gcmEncrypt(EVP_aes_128_gcm(), aes128KeyLength, aes128IvLength, key, data, "aes_128").value_or(QByteArray());
    }

    QByteArray decryptStringSymmetric(const QByteArray &key, const QByteArray &data)
    {
        const QList<QByteArray> parts = splitCipherParts(data);
        // At least two parts are needed by the call below; further parts are not looked at.
        if (parts.size() < 2) {
            qCInfo(lcCse) << "Not enough parts found";
            return {};
        }
        const auto decrypted = gcmDecrypt(EVP_aes_128_gcm(), aes128KeyLength, key, parts.at(0), parts.at(1), "aes 128");
        if (!decrypted) {
            return {};
        }
        // What comes out of the cipher is Base64 text, so it is decoded once more before it is
        // returned.
        return QByteArray::fromBase64(*decrypted);
    }

    // Note the order of the arguments: here the data comes before the IV, in dataEncryption the IV
    // before the data. All are byte arrays, so a swap would compile. An empty result means
    // failure, since even empty data has a gzip header and a tag.
    QByteArray gzipThenEncryptData(const QByteArray &key, const QByteArray &data, const QByteArray &iv, QByteArray &returnTag)
    {
        const auto compressed = gzip(data);
        if (!compressed) {
            qCWarning(lcCse) << "Could not compress data";
            return {};
        }
        // encryptDevice sets the tag only on success; clearing it first keeps a tag from an
        // earlier call from being taken for this one.
        returnTag.clear();
        QByteArray output;
        if (!dataEncryption(key, iv, *compressed, output, returnTag)) {
            return {};
        }
        return output;
    }

    // Reverses gzipThenEncryptData and, like it, takes the data before the IV. Failures give an
    // empty array, and so does valid data whose content was empty; only the log tells them apart.
    QByteArray decryptThenUnGzipData(const QByteArray &key, const QByteArray &data, const QByteArray &iv)
    {
        QByteArray plain;
        if (!dataDecryption(key, iv, data, plain)) {
            qCWarning(lcCse) << "Could not decrypt";
            return {};
        }
        // Decompression starts only after the tag check has passed, so zlib never sees data that
        // failed authentication.
        const auto inflated = gunzip(plain);
        if (!inflated) {
            qCWarning(lcCse) << "Could not decompress data";
            return {};
        }
        return *inflated;
    }

} // namespace EncryptionHelper
} // namespace FHX
