#pragma once

#include "tessarinesynclib.h"

#include "propagator/propagateitemjob.h"

#include <QtCore/QHash>
#include <QtCore/QString>

namespace FHX {

// Moves the metadata of a whole top-level encrypted folder tree to format 2
// during a sync run: the account's own user is added again as recipient of the
// top-level folder, which writes it and every nested folder anew. The items of
// the nested folders that discovery marked travel along and take their new
// encryption status as each folder is written.
class TESSARINESYNC_EXPORT UpdateMigratedE2eeMetadataJob : public PropagateItemJob
{
    Q_OBJECT

public:
    UpdateMigratedE2eeMetadataJob(FernholdPropagator *propagator,
        const SyncFileItemPtr &syncFileItem,
        const QString &fullRemotePath,
        const QString &folderRemotePath);

    // `path` is the nested folder's encrypted path relative to the sync
    // folder's root (its item's encrypted name); a later item for the same
    // path replaces the earlier one.
    void addSubJobItem(const QString &path, const SyncFileItemPtr &syncFileItem);
    const QString &fullRemotePath() const;

    JobParallelism parallelism() const override { return WaitForFinished; }
    bool scheduleSelfOrChild() override;

    // The items still to be handed over; empty once the job started.
    const QHash<QString, SyncFileItemPtr> &subJobItems() const { return _subJobItems; }

public Q_SLOTS:
    void start() override;

private:
    QHash<QString, SyncFileItemPtr> _subJobItems;
    QString _fullRemotePath;
    QString _folderRemotePath;
};

} // namespace FHX
