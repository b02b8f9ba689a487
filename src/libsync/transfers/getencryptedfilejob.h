#pragma once

#include "e2ee/foldermetadata.h"
#include "transfers/getfilejob.h"

#include <QtCore/QByteArray>

#include <memory>

namespace FHX {

namespace EncryptionHelper {
    class StreamingDecryptor;
}

// A download of an end-to-end encrypted file whose device receives the plain
// content: each piece of the body is decrypted with the entry's key and
// initialization vector as it arrives. The stream ends with the 16-byte
// authentication tag, so the reply must announce its length.
//
// The last piece decrypted always holds at least one byte of ciphertext
// besides the tag (for a file that is not empty): content that fails its tag
// check therefore never reaches the device whole, and a reader that counts
// bytes cannot take it for the file.
class TESSARINESYNC_EXPORT GETEncryptedFileJob : public GETFileJob
{
    Q_OBJECT

public:
    GETEncryptedFileJob(AccountPtr account, const QString &path, QIODevice *device, const Headers &headers,
        const QByteArray &expectedEtagForResume, qint64 resumeStart, const FolderMetadata::EncryptedFile &encryptedInfo,
        QObject *parent = nullptr);
    GETEncryptedFileJob(AccountPtr account, const QUrl &url, QIODevice *device, const Headers &headers,
        const QByteArray &expectedEtagForResume, qint64 resumeStart, const FolderMetadata::EncryptedFile &encryptedInfo,
        QObject *parent = nullptr);
    ~GETEncryptedFileJob() override;

    // The whole stream was decrypted and its tag matched.
    bool isDecryptionComplete() const;
    // Decrypting failed: a wrong key, a damaged body or a tag that did not
    // match (or a reply without a length).
    bool hasDecryptionFailed() const { return _decryptionFailed; }

protected:
    qint64 writeToDevice(const QByteArray &data) override;

private:
    qint64 fail();

    std::shared_ptr<EncryptionHelper::StreamingDecryptor> _decryptor;
    FolderMetadata::EncryptedFile _encryptedFileInfo;
    QByteArray _pendingBytes;
    qint64 _processedSoFar = 0;
    bool _decryptionFailed = false;
};

} // namespace FHX
