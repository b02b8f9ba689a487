#pragma once

#include "tessarinesynclib.h"

#include "e2ee/encryptedfoldermetadatahandler.h"
#include "core/syncfileitem.h"
#include "propagator/propagatorjob.h"

#include <QtCore/QString>

#include <memory>

namespace FHX {

class FolderMetadata;

// Brings one encrypted folder's metadata up to date during a sync run:
// fetches it, takes the files dropped into the folder over into its entries,
// and uploads it again in the newest format the server supports. A folder
// whose metadata needs neither is left as it is.
class TESSARINESYNC_EXPORT UpdateE2eeFolderMetadataJob : public PropagatorJob
{
    Q_OBJECT

public:
    UpdateE2eeFolderMetadataJob(FernholdPropagator *propagator, const SyncFileItemPtr &item, const QString &path);
    ~UpdateE2eeFolderMetadataJob() override;

    JobParallelism parallelism() const override { return WaitForFinished; }
    bool scheduleSelfOrChild() override;

Q_SIGNALS:
    void fileDropMetadataParsedAndAdjusted(const FHX::FolderMetadata *metadata);

private Q_SLOTS:
    void start();
    void slotFetchMetadataJobFinished(int statusCode, const QString &message);
    void slotUpdateMetadataFinished(int statusCode, const QString &message);
    void unlockFolder(FHX::EncryptedFolderMetadataHandler::UnlockFolderWithResult result);

private:
    // The path of the top-level encrypted folder the folder lies in; false
    // when the journal does not know it.
    bool findRootEncryptedFolder(QString *rootPath) const;

    SyncFileItemPtr _item;
    QString _encryptedRemotePath;
    std::unique_ptr<EncryptedFolderMetadataHandler> _encryptedFolderMetadataHandler;
};

} // namespace FHX
