#include "e2ee/encryptionhelpercommon.h"

#include "e2ee/encryptionhelper.h"

#include <QtCore/QDebug>
#include <QtCore/QLoggingCategory>

#include <openssl/bio.h>
#include <openssl/err.h>

namespace FHX {
namespace EncryptionHelper {
    namespace detail {

        namespace {
            Q_LOGGING_CATEGORY(lcCse, "stratovel.sync.clientsideencryption", QtInfoMsg)

            const QByteArray oldSeparator = QByteArrayLiteral("fA==");
        }

        CipherCtx::CipherCtx()
            : _ctx(EVP_CIPHER_CTX_new())
        {
        }

        CipherCtx::~CipherCtx()
        {
            EVP_CIPHER_CTX_free(_ctx);
        }

        QByteArray opensslErrorText()
        {
            BIO *bio = BIO_new(BIO_s_mem());
            if (!bio) {
                ERR_clear_error();
                return {};
            }
            ERR_print_errors(bio);
            char *data = nullptr;
            const long length = BIO_get_mem_data(bio, &data);
            QByteArray text(data, static_cast<qsizetype>(length));
            BIO_free(bio);
            return text;
        }

        QList<QByteArray> splitCipherParts(const QByteArray &data)
        {
            const bool isOldFormat = !data.contains('|');
            QList<QByteArray> parts;
            if (!isOldFormat) {
                parts = data.split('|');
            } else {
                qsizetype start = 0;
                while (true) {
                    const qsizetype separator = data.indexOf(oldSeparator, start);
                    if (separator < 0) {
                        parts.append(data.mid(start));
                        break;
                    }
                    parts.append(data.mid(start, separator - start));
                    start = separator + oldSeparator.size();
                }
            }
            // Only the sizes: the parts may be a wrapped private key, which
            // stays out of logs even encrypted.
            QList<qsizetype> sizes;
            for (const auto &part : std::as_const(parts)) {
                sizes.append(part.size());
            }
            qCInfo(lcCse) << "found parts:" << sizes << "old format?" << isOldFormat;
            return parts;
        }

        std::optional<QByteArray> gcmDecrypt(const EVP_CIPHER *cipher,
            int keyLength,
            const QByteArray &key,
            const QByteArray &cipherTextBase64,
            const QByteArray &ivBase64,
            const char *cipherName)
        {
            qCInfo(lcCse) << "decryptStringSymmetric cipherTXT: " << cipherTextBase64.size() << "bytes";
            qCInfo(lcCse) << "decryptStringSymmetric IV: " << ivBase64.size() << "bytes";

            QByteArray cipherText = QByteArray::fromBase64(cipherTextBase64);
            const QByteArray iv = QByteArray::fromBase64(ivBase64);
            if (cipherText.size() < gcmTagLength) {
                qCInfo(lcCse) << "Tag did not match!";
                return std::nullopt;
            }
            QByteArray tag = cipherText.right(gcmTagLength);
            cipherText.chop(gcmTagLength);

            const CipherCtx ctx;
            if (!ctx) {
                qCInfo(lcCse) << "Error creating cipher" << opensslErrorText();
                return std::nullopt;
            }
            if (!EVP_DecryptInit_ex(ctx, cipher, nullptr, nullptr, nullptr)) {
                qCInfo(lcCse) << "Error initialising context with" << cipherName << opensslErrorText();
                return std::nullopt;
            }
            if (!EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr)) {
                qCInfo(lcCse) << "Error setting IV size" << opensslErrorText();
                return std::nullopt;
            }
            if (!hasKeyLength(key, keyLength) || !EVP_DecryptInit_ex(ctx, nullptr, nullptr, bytes(key), bytes(iv))) {
                qCInfo(lcCse) << "Error initialising key and iv" << opensslErrorText();
                return std::nullopt;
            }

            QByteArray plainText(cipherText.size() + gcmTagLength, Qt::Uninitialized);
            int length = 0;
            if (!EVP_DecryptUpdate(ctx, mutableBytes(plainText), &length, bytes(cipherText), static_cast<int>(cipherText.size()))) {
                qCInfo(lcCse) << "Could not decrypt" << opensslErrorText();
                return std::nullopt;
            }
            if (!EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, gcmTagLength, tag.data())) {
                qCInfo(lcCse) << "Could not set e2EeTag" << opensslErrorText();
                return std::nullopt;
            }
            int finalLength = 0;
            if (EVP_DecryptFinal_ex(ctx, mutableBytes(plainText) + length, &finalLength) <= 0) {
                qCInfo(lcCse) << "Tag did not match!" << opensslErrorText();
                return std::nullopt;
            }
            plainText.truncate(length + finalLength);
            return plainText;
        }

        std::optional<QByteArray> gcmEncrypt(const EVP_CIPHER *cipher,
            int keyLength,
            int ivLength,
            const QByteArray &key,
            const QByteArray &plain,
            const char *cipherName)
        {
            const QByteArray iv = generateRandom(ivLength);
            if (iv.isEmpty()) {
                return std::nullopt;
            }

            const CipherCtx ctx;
            if (!ctx) {
                qCInfo(lcCse) << "Error creating cipher" << opensslErrorText();
                return std::nullopt;
            }
            if (!EVP_EncryptInit_ex(ctx, cipher, nullptr, nullptr, nullptr)) {
                qCInfo(lcCse) << "Error initializing context with" << cipherName << opensslErrorText();
                return std::nullopt;
            }
            EVP_CIPHER_CTX_set_padding(ctx, 0);
            if (!EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr)) {
                qCInfo(lcCse) << "Error setting iv length" << opensslErrorText();
                return std::nullopt;
            }
            if (!hasKeyLength(key, keyLength) || !EVP_EncryptInit_ex(ctx, nullptr, nullptr, bytes(key), bytes(iv))) {
                qCInfo(lcCse) << "Error initialising key and iv" << opensslErrorText();
                return std::nullopt;
            }

            const QByteArray plainText = plain.toBase64();
            QByteArray cipherText(plainText.size() + gcmTagLength, Qt::Uninitialized);
            int length = 0;
            if (!EVP_EncryptUpdate(ctx, mutableBytes(cipherText), &length, bytes(plainText), static_cast<int>(plainText.size()))) {
                qCInfo(lcCse) << "Error encrypting" << opensslErrorText();
                return std::nullopt;
            }
            int finalLength = 0;
            if (EVP_EncryptFinal_ex(ctx, mutableBytes(cipherText) + length, &finalLength) != 1) {
                qCInfo(lcCse) << "Error finalizing encryption" << opensslErrorText();
                return std::nullopt;
            }
            cipherText.truncate(length + finalLength);

            QByteArray tag(gcmTagLength, '\0');
            if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, gcmTagLength, tag.data()) != 1) {
                qCInfo(lcCse) << "Error getting the e2EeTag" << opensslErrorText();
                return std::nullopt;
            }
            return QByteArray(cipherText + tag).toBase64() + '|' + iv.toBase64();
        }

    } // namespace detail
} // namespace EncryptionHelper
} // namespace FHX
