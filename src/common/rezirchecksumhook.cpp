/*
 * Takes the checksum type from a given header, computes that checksum over the file and packs type
 * and result into a new header.
 */
#include "common/rezirchecksumhook.h"

#include "common/checksums.h"
#include "common/computechecksum.h"

namespace FHX {

REzirChecksumHook::REzirChecksumHook()
    : QObject(nullptr)
{
}

QByteArray REzirChecksumHook::hook(const QByteArray &path, const QByteArray &otherChecksumHeader, void *checksumCallbackData)
{
    Q_UNUSED(checksumCallbackData)

    const QByteArray type = parseChecksumHeaderType(otherChecksumHeader);
    // With no type there is no algorithm to choose, so the file is left unread.
    if (type.isEmpty()) {
        return {};
    }

    qCInfo(lcChecksums) << "Computing" << type << "checksum of" << path << "in the rezir hook";
    const QByteArray checksum = ComputeChecksum::computeNowOnFile(QString::fromUtf8(path), type);
    if (checksum.isNull()) {
        qCWarning(lcChecksums) << "Failed to compute checksum" << type << "for" << path;
        return {};
    }
    return makeChecksumHeader(type, checksum);
}

} // namespace FHX
