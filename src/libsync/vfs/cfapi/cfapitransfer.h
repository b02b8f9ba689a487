#pragma once

#include "common/vfs.h"
#include "platform/cloudfiles.h"
#include "vfs/cfapi/cfapiwrapper.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>

namespace FHX {

// Answers to the on-demand files layer's callbacks: blocks of a file's
// content, or a failure, for a fetch-data request; the new entries of a folder
// for a fetch-placeholders request.

// One data transfer (a failure when `status` is not CloudStatusSuccess; the
// buffer is then unused), then a progress report unless the block reaches
// the file's end. Failures are logged only.
CFAPI_EXPORT void cfApiSendTransferInfo(Platform::CloudConnectionKey connectionKey, Platform::CloudTransferKey transferKey,
    std::int32_t status, const void *buffer, qint64 offset, qint64 length, qint64 totalLength);

// Creates the entries in the requested folder with one call and ends its
// on-demand population; writes each entry's creation state (1 created, 2 not).
CFAPI_EXPORT void cfApiSendPlaceholdersTransferInfo(Platform::CloudConnectionKey connectionKey,
    Platform::CloudTransferKey transferKey, std::int32_t status, QList<PlaceholderCreateInfo> &placeholders, qint64 count,
    qint64 totalCount);

// Cuts the byte stream of one fetch-data request into blocks the layer takes:
// every block but the last a whole multiple of 4096 bytes, one after the other
// from offset 0.
class CFAPI_EXPORT CfApiAlignedSender
{
public:
    static constexpr qint64 blockAlignment = 4096;

    CfApiAlignedSender(Platform::CloudConnectionKey connectionKey, Platform::CloudTransferKey transferKey, qint64 fileSize);

    // Sends every whole multiple of 4096 bytes at once and keeps the rest.
    void feed(const char *data, qint64 size);
    void feed(const QByteArray &received) { feed(received.constData(), received.size()); }
    // Sends what is kept, after the stream ended.
    void sendFinalBlock();
    void clear() { _remainder.clear(); }

    bool hasRemainder() const { return !_remainder.isEmpty(); }
    qsizetype remainderSize() const { return _remainder.size(); }

private:
    void send(const char *data, qint64 length);

    Platform::CloudConnectionKey _connectionKey;
    Platform::CloudTransferKey _transferKey;
    qint64 _fileSize;
    QByteArray _remainder;
    qint64 _dataOffset = 0;
};

} // namespace FHX
