/*
 * Answers the on-demand files layer's requests with file data and with folder listings, and logs
 * the layer's refusals. Downloaded bytes enter CfApiAlignedSender in reads of any size, leave it
 * as whole blocks, and go out through cfApiSendTransferInfo at a running offset. The sender is
 * stateful: feed the bytes in file order, then call sendFinalBlock once for the tail. Listings
 * take a separate path that converts a whole list in one call and writes each entry's outcome back
 * into the caller's list.
 */
#include "vfs/cfapi/cfapitransfer.h"

#include "platform/placeholder.h"

#include <QtCore/QLoggingCategory>

#include <algorithm>

#include <vector>

Q_DECLARE_LOGGING_CATEGORY(lcCfApiWrapper)

namespace FHX {

namespace {

    QString hexKey(Platform::CloudTransferKey transferKey)
    {
        return QString::number(static_cast<quint64>(transferKey), 16);
    }

} // namespace

void cfApiSendTransferInfo(Platform::CloudConnectionKey connectionKey, Platform::CloudTransferKey transferKey,
    std::int32_t status, const void *buffer, qint64 offset, qint64 length, qint64 totalLength)
{
    // With any status but success the buffer is dropped, so a failure answer carries only the
    // range it concerns.
    const auto sent = Platform::transferData(connectionKey, transferKey, status,
        status == Platform::CloudStatusSuccess ? buffer : nullptr, offset, length);
    if (!sent) {
        qCCritical(lcCfApiWrapper) << "Couldn't send transfer info" << hexKey(transferKey) << ":" << sent.error().code
                                   << sent.error().text();
    }
    // The range that reaches the end of the file gets no progress report: with totalLength 10000,
    // offset 8192 and length 1808 end here.
    if (offset + length == totalLength) {
        return;
    }
    const auto reported = Platform::reportProviderProgress(connectionKey, transferKey, totalLength, offset);
    if (!reported) {
        qCCritical(lcCfApiWrapper) << "Couldn't report provider progress" << hexKey(transferKey) << ":"
                                   << reported.error().code << reported.error().text();
    }
}

void cfApiSendPlaceholdersTransferInfo(Platform::CloudConnectionKey connectionKey, Platform::CloudTransferKey transferKey,
    std::int32_t status, QList<PlaceholderCreateInfo> &placeholders, qint64 count, qint64 totalCount)
{
    Q_UNUSED(totalCount);
    // Entries keep the order of placeholders, because the results are matched back by index below.
    std::vector<Platform::PlaceholderCreateEntry> entries(static_cast<size_t>(placeholders.size()));
    for (qsizetype i = 0; i < placeholders.size(); ++i) {
        const PlaceholderCreateInfo &info = placeholders.at(i);
        const RemoteInfo &remote = info.remoteInfo;
        qCInfo(lcCfApiWrapper) << info.name << "fileId:" << remote.fileId << "fileSize:" << remote.size
                               << "fileMtime:" << remote.modtime << "fileResourceType:"
                               << (remote.isDirectory ? "folder" : "file");
        Platform::PlaceholderCreateEntry &entry = entries[static_cast<size_t>(i)];
        entry.relativeName = info.name;
        entry.modificationTime = remote.modtime;
        entry.size = remote.isDirectory ? 0 : remote.size;
        entry.isDirectory = remote.isDirectory;
        entry.identity = remote.fileId;
        // A folder made here is listed by a request of its own later.
        entry.flags = Platform::PlaceholderCreateMarkInSync;
    }

    std::uint32_t processed = 0;
    const bool empty = placeholders.isEmpty();
    // count must not exceed placeholders.size(), as it tells the layer how many entries to read.
    // An empty list is sent as a null pointer and zero, which still answers the request.
    const auto sent = Platform::transferPlaceholders(connectionKey, transferKey, status, empty ? nullptr : entries.data(),
        empty ? 0 : static_cast<std::uint32_t>(count), Platform::CloudTransferPlaceholdersDisableOnDemandPopulation,
        &processed);
    // The layer creates every entry it can and reports the first failure: the
    // operation stands unless the request itself was refused.
    const bool refused = !sent && processed == 0 && !empty;
    if ((!sent && empty) || refused) {
        qCCritical(lcCfApiWrapper) << "Couldn't send transfer info, consider placeholders to be invalid"
                                   << " transferKey=" << hexKey(transferKey) << " cfExecuteresult=" << sent.error().code
                                   << " errorMessage=" << sent.error().text();
        for (PlaceholderCreateInfo &info : placeholders) {
            info.creationState = 2;
        }
        return;
    }
    // This also runs after a partial failure: if the second of three entries fails, it alone gets
    // state 2 and the others get 1.
    for (qsizetype i = 0; i < placeholders.size(); ++i) {
        placeholders[i].creationState = entries[static_cast<size_t>(i)].result == 0 ? 1 : 2;
    }
    qCInfo(lcCfApiWrapper) << "number of processes entries:" << processed;
}

CfApiAlignedSender::CfApiAlignedSender(Platform::CloudConnectionKey connectionKey, Platform::CloudTransferKey transferKey,
    qint64 fileSize)
    : _connectionKey(connectionKey)
    , _transferKey(transferKey)
    , _fileSize(fileSize)
{
}

// Keeps fewer than blockAlignment bytes between calls. With blocks of 4096, for example, reads of
// 5000 and 4000 bytes send 4096 and keep 904, then send 904 + 3192 as one block and keep 808.
void CfApiAlignedSender::feed(const char *data, qint64 size)
{
    if (size <= 0) {
        return;
    }
    if (!_remainder.isEmpty()) {
        // Only the block that the kept bytes begin is put together; the
        // whole blocks after it go straight from the read.
        const qint64 missing = std::min(blockAlignment - _remainder.size(), size);
        _remainder.append(data, missing);
        data += missing;
        size -= missing;
        if (_remainder.size() < blockAlignment) {
            return;
        }
        // Emptying _remainder here lets the append at the end store just the new tail; the local
        // block keeps the bytes alive during the send.
        const QByteArray block = std::exchange(_remainder, {});
        send(block.constData(), block.size());
    }
    const qint64 whole = size - size % blockAlignment;
    if (whole > 0) {
        send(data, whole);
    }
    _remainder.append(data + whole, size - whole);
}

// Call it after the last feed, since a short block sent earlier would shift every later offset off
// the alignment. A file that ends on a block boundary leaves nothing to send.
void CfApiAlignedSender::sendFinalBlock()
{
    if (_remainder.isEmpty()) {
        return;
    }
    const QByteArray last = std::exchange(_remainder, {});
    send(last.constData(), last.size());
}

// Ranges follow one another without gaps because _dataOffset moves on by exactly the length handed
// over.
void CfApiAlignedSender::send(const char *data, qint64 length)
{
    cfApiSendTransferInfo(_connectionKey, _transferKey, Platform::CloudStatusSuccess, data, _dataOffset, length, _fileSize);
    _dataOffset += length;
}

} // namespace FHX
