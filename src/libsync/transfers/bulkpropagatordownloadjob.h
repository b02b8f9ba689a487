#pragma once

#include "core/syncfileitem.h"
#include "propagator/propagatorjob.h"
#include "tessarinesynclib.h"

#include <QtCore/QList>
#include <QtCore/QLoggingCategory>

namespace FHX {

class PropagateDirectory;

TESSARINESYNC_EXPORT const QLoggingCategory &lcBulkPropagatorDownloadJob();

// Creates the placeholders of a directory's new virtual files with one call
// of the virtual-files plug-in instead of one job per file, then records each
// file and sets its read-only state from its lock and permissions. Only the
// Cloud Files mode makes placeholders this way.
//
// Runs in one go inside scheduleSelfOrChild and has finished when that returns.
class TESSARINESYNC_EXPORT BulkPropagatorDownloadJob : public PropagatorJob
{
    Q_OBJECT

public:
    BulkPropagatorDownloadJob(FernholdPropagator *propagator, PropagateDirectory *parentDirJob);

    JobParallelism parallelism() const override { return FullParallelism; }
    bool scheduleSelfOrChild() override;

public Q_SLOTS:
    void addDownloadItem(const FHX::SyncFileItemPtr &item);
    void start();

private Q_SLOTS:
    void finalizeOneFile(const FHX::SyncFileItemPtr &file);
    void done(FHX::SyncFileItem::Status result);
    void abortWithError(FHX::SyncFileItemPtr item, FHX::SyncFileItem::Status status, const QString &error);

private:
    bool updateMetadata(const SyncFileItemPtr &item);

    PropagateDirectory *_parentDirJob;
    QList<SyncFileItemPtr> _filesToDownload;
};

} // namespace FHX
