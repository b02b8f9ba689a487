#pragma once

#include "e2ee/metadatauploadapijob.h"

namespace FHX {

// Replaces the metadata of an encrypted folder, under the folder's lock.
class TESSARINESYNC_EXPORT UpdateMetadataApiJob : public MetadataUploadApiJob
{
    Q_OBJECT

public:
    explicit UpdateMetadataApiJob(const AccountPtr &account, const QByteArray &fileId, const QByteArray &b64Metadata,
        const QByteArray &lockedToken, const QByteArray &signature, QObject *parent = nullptr);
};

} // namespace FHX
