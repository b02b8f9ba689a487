/*
 * Hands its arguments to the shared metadata upload with the kind fixed to Upload::First, adding
 * no behaviour itself.
 */
#include "e2ee/storemetadataapijob.h"

namespace FHX {

StoreMetaDataApiJob::StoreMetaDataApiJob(const AccountPtr &account, const QByteArray &fileId, const QByteArray &token,
    const QByteArray &b64Metadata, const QByteArray &signature, QObject *parent)
    : MetadataUploadApiJob(Upload::First, account, fileId, token, b64Metadata, signature, parent)
{
}

} // namespace FHX
