/*
 * Forwards to the shared upload job in replacement mode; the base takes the lock token before the
 * metadata, unlike this constructor.
 */
#include "e2ee/updatemetadataapijob.h"

namespace FHX {

UpdateMetadataApiJob::UpdateMetadataApiJob(const AccountPtr &account, const QByteArray &fileId,
    const QByteArray &b64Metadata, const QByteArray &lockedToken, const QByteArray &signature, QObject *parent)
    : MetadataUploadApiJob(Upload::Replacement, account, fileId, lockedToken, b64Metadata, signature, parent)
{
}

} // namespace FHX
