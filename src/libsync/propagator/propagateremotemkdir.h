#pragma once

#include "propagator/propagateitemjob.h"
#include "tessarinesynclib.h"

#include <QtCore/QPointer>
#include <QtCore/QVariantMap>

namespace FHX {

class AbstractNetworkJob;

TESSARINESYNC_EXPORT const QLoggingCategory &lcPropagateRemoteMkdir();

// Creates a folder on the server: optionally a DELETE of whatever stands at
// the path first, then MKCOL (an existing folder counts as created), then a
// PROPFIND of the new folder for its permissions and share state; last the
// item is written to the journal without an ETag, so that the next run lists
// the folder.
//
// Folders inside end-to-end encrypted folders, and folders that are to be
// encrypted themselves, need the folder metadata and the encryption of the
// new folder around the MKCOL; that path is not built yet, and such an item
// ends with an error before anything is sent.
class TESSARINESYNC_EXPORT PropagateRemoteMkdir : public PropagateItemJob
{
    Q_OBJECT

public:
    PropagateRemoteMkdir(FernholdPropagator *propagator, const SyncFileItemPtr &item);

    void start() override;
    void abort(PropagatorJob::AbortType abortType) override;

    // MKCOL only returns once the folder exists; nothing big travels.
    bool isLikelyFinishedQuickly() override { return true; }

    // Delete the entity at the path before creating the folder (a file
    // turned into a folder).
    void setRemoveExisting(bool enabled) { _removeExisting = enabled; }

private Q_SLOTS:
    void slotMkdir();
    void slotStartMkcolJob();
    void slotMkcolJobFinished();
    void slotPropfindResult(const QVariantMap &result);
    void slotPropfindError(QNetworkReply *reply);
    void success();

private:
    void finalizeMkColJob(QNetworkReply::NetworkError err, const QString &reasonPhrase, const QString &jobPath);
    // Ends the job while it still holds its place in the active-job list.
    void doneWhileActive(SyncFileItem::Status status, const QString &errorString, ErrorCategory category);

    // The request now running: the DELETE of the remove-existing step, then
    // the MKCOL.
    QPointer<AbstractNetworkJob> _job;
    bool _removeExisting = false;
};

} // namespace FHX
