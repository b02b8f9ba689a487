#pragma once

#include "propagator/propagateitemjob.h"
#include "tessarinesynclib.h"

#include <QtCore/QPointer>
#include <QtCore/QVariantMap>

namespace FHX {

class AbstractNetworkJob;
class PropagateUploadEncrypted;

TESSARINESYNC_EXPORT const QLoggingCategory &lcPropagateRemoteMkdir();

// Creates a folder on the server: optionally a DELETE of whatever stands at
// the path first, then MKCOL (an existing folder counts as created), then a
// PROPFIND of the new folder for its permissions and share state; last the
// item is written to the journal without an ETag, so that the next run lists
// the folder.
//
// A folder inside an end-to-end encrypted folder is first entered into its
// parent's metadata, which goes up with the parent locked; the MKCOL then goes
// to the folder's encrypted name with the lock token, and the parent is
// unlocked: with success when the folder was made, with failure (the server
// rolls the metadata back) when it was not. A folder that is to be encrypted
// itself is marked encrypted on the server after the PROPFIND.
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
    // turned into a folder), as long as it is the file discovery saw.
    void setRemoveExisting(bool enabled) { _removeExisting = enabled; }

private Q_SLOTS:
    void slotExistingDeleted();
    void slotMkdir();
    void slotStartMkcolJob();
    void slotStartEncryptedMkcolJob(const QString &path, const QString &filename, qulonglong size);
    void slotMkcolJobFinished();
    void slotEncryptFolderFinished(int status, EncryptionStatusEnums::ItemEncryptionStatus encryptionStatus);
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
    // Enters a folder made inside an encrypted folder into the parent's
    // metadata and holds the parent's lock; a child of this job.
    PropagateUploadEncrypted *_uploadEncryptedHelper = nullptr;
    // Where the MKCOL went: the folder the PROPFIND and the encryption name.
    QString _propfindPath;
};

} // namespace FHX
