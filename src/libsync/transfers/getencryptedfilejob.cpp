/*
 * Decrypts a body while it arrives and passes the plain bytes to the base class for writing. Each
 * piece goes straight to the decryptor unless too little of the body would remain after it; from
 * then on pieces are collected and decrypted together once the announced length is reached. A
 * decryption failure is permanent for the job.
 */
#include "transfers/getencryptedfilejob.h"

#include "e2ee/streamingdecryptor.h"

#include <QtCore/QLoggingCategory>

namespace FHX {

Q_LOGGING_CATEGORY(lcGetEncryptedFileJob, "stratovel.sync.propagator.download", QtInfoMsg)

namespace {
    constexpr qint64 tagLength = 16;
}

GETEncryptedFileJob::GETEncryptedFileJob(AccountPtr account, const QString &path, QIODevice *device, const Headers &headers,
    const QByteArray &expectedEtagForResume, qint64 resumeStart, const FolderMetadata::EncryptedFile &encryptedInfo,
    QObject *parent)
    : GETFileJob(std::move(account), path, device, headers, expectedEtagForResume, resumeStart, parent)
    , _encryptedFileInfo(encryptedInfo)
{
}

GETEncryptedFileJob::GETEncryptedFileJob(AccountPtr account, const QUrl &url, QIODevice *device, const Headers &headers,
    const QByteArray &expectedEtagForResume, qint64 resumeStart, const FolderMetadata::EncryptedFile &encryptedInfo,
    QObject *parent)
    : GETFileJob(std::move(account), url, device, headers, expectedEtagForResume, resumeStart, parent)
    , _encryptedFileInfo(encryptedInfo)
{
}

GETEncryptedFileJob::~GETEncryptedFileJob() = default;

bool GETEncryptedFileJob::isDecryptionComplete() const
{
    // Without a body there is no decryptor, and the answer is false.
    return _decryptor && _decryptor->isFinished() && !_decryptionFailed;
}

qint64 GETEncryptedFileJob::fail()
{
    _decryptionFailed = true;
    _pendingBytes.clear();
    return -1;
}

qint64 GETEncryptedFileJob::writeToDevice(const QByteArray &data)
{
    if (_decryptionFailed) {
        return -1;
    }
    // Created with the first piece, because the length comes from the reply.
    if (!_decryptor) {
        _decryptor = std::make_shared<EncryptionHelper::StreamingDecryptor>(
            _encryptedFileInfo.encryptionKey, _encryptedFileInfo.initializationVector, contentLength());
    }
    if (!_decryptor->isInitialized()) {
        return fail();
    }

    const qint64 length = data.size();
    const qint64 contentSize = contentLength();
    const qint64 remaining = contentSize - _processedSoFar - length;
    // The decryptor needs the whole tag in its last call, and that call
    // keeps at least one byte of content with it: hold back any piece after
    // which no more than the tag would be left.
    const bool holdsTagAlone = remaining > 0 && remaining <= tagLength && contentSize > tagLength;
    // With a length of 116, a first piece of 100 leaves 16, so it is held and all 116 bytes are
    // decrypted in one call. The middle test matters for a body of just the tag: 5 bytes leave 11
    // and are held too.
    if (!_pendingBytes.isEmpty() || (remaining > 0 && remaining < tagLength) || holdsTagAlone) {
        _pendingBytes.append(data);
        _processedSoFar += length;
        if (_processedSoFar != contentSize) {
            return length;
        }
    }

    QByteArray plain;
    if (!_pendingBytes.isEmpty()) {
        plain = _decryptor->chunkDecryption(_pendingBytes.constData(), static_cast<quint64>(_pendingBytes.size()));
        _pendingBytes.clear();
    } else {
        plain = _decryptor->chunkDecryption(data.constData(), static_cast<quint64>(length));
        // Held pieces were counted when they were appended, so each piece counts once.
        _processedSoFar += length;
    }
    // The last call of an empty file yields nothing and is still a success.
    if (plain.isEmpty() && !_decryptor->isFinished()) {
        qCCritical(lcGetEncryptedFileJob) << "Decryption failed!";
        return fail();
    }

    // A failed write is not marked as a decryption failure, which keeps the two causes apart.
    if (!plain.isEmpty() && GETFileJob::writeToDevice(plain) != plain.size()) {
        return -1;
    }
    // Counts encrypted bytes taken, since the plain text of the last piece is shorter by the tag.
    return length;
}

} // namespace FHX
