#pragma once

#include "e2ee/metadatauploadapijob.h"

namespace FHX {

// Stores the first metadata of a newly encrypted folder, under the folder's
// lock.
class TESSARINESYNC_EXPORT StoreMetaDataApiJob : public MetadataUploadApiJob
{
    Q_OBJECT

public:
    explicit StoreMetaDataApiJob(const AccountPtr &account, const QByteArray &fileId, const QByteArray &token,
        const QByteArray &b64Metadata, const QByteArray &signature, QObject *parent = nullptr);
};

} // namespace FHX
