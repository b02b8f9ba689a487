#pragma once

#include "propagator/propagateitemjob.h"
#include "tessarinesynclib.h"

#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QStringList>

namespace FHX {

class BasePropagateRemoteDeleteEncrypted;
class DeleteJob;
class LsColJob;
class RequestEntryJob;

TESSARINESYNC_EXPORT const QLoggingCategory &lcPropagateRemoteDelete();

// Deletes a file or folder on the server because it was deleted locally: one
// WebDAV DELETE (with the lock token of a locked file, and past the server's
// trash bin when the item asks for a permanent deletion), then the journal
// records of the item and of everything below it go.
//
// An item of an end-to-end encrypted folder needs its folder's metadata
// changed around the DELETE: an encrypted-delete object does that work, and
// this job only turns its outcome into the item's status.
class TESSARINESYNC_EXPORT PropagateRemoteDelete : public PropagateItemJob
{
    Q_OBJECT

public:
    PropagateRemoteDelete(FernholdPropagator *propagator, const SyncFileItemPtr &item);

    void start() override;
    // Starts the DELETE of a path relative to the sync folder's remote root.
    void createDeleteJob(const QString &filename);
    void abort(PropagatorJob::AbortType abortType) override;

    bool isLikelyFinishedQuickly() override;

    // An entry inside the folder that discovery judged to go with it, with
    // the ETag it saw.
    void willDeleteWithFolder(const SyncFileItem &item);
    // An entry the run moves out of the folder on the server before the
    // folder is deleted there. That changes the ETag of the folder and of
    // the folders between: the ETag discovery saw no longer stands for what
    // the folder holds, which is then listed again and compared with what
    // discovery saw of each entry before the folder goes.
    void willMoveOutOfFolder(const SyncFileItem &item);

private Q_SLOTS:
    void slotDeleteJobFinished();
    void slotEncryptedDeleteFinished(bool success);

private:
    bool isDirectory() const;
    // The item's path on the server, relative to the sync folder's remote
    // root: a placeholder's without its suffix.
    QString serverPathOf(const SyncFileItem &item) const;
    // Lists the next folder of those whose ETag this run changed, and
    // deletes the folder once every one holds only what discovery saw.
    void listNextChangedFolder();
    // Lists the folder alone (depth 0) and deletes it while it is as
    // discovery saw it: a folder's ETag cannot be a condition of the DELETE.
    void checkFolderAsDiscovered();
    // The DELETE was refused for a condition (412): the entry is asked for
    // again. Gone, it counts as deleted; changed, the new work is kept.
    void checkEntryAfterRefusal();
    // The item is gone on the server: its records and those below it go.
    void removeRecords();
    // The server has work discovery did not see: the next run, which lists
    // the entry again, lets it win.
    void askForTheServersNewWork();
    // Ends the item with nothing deleted, for that work.
    void keepServersNewWork();

    // What discovery saw inside the folder, by server path.
    QHash<QString, QByteArray> _discoveredEtags;
    // Folders inside the folder (and the folder itself) whose ETag the moves
    // out of them change, by server path.
    QSet<QString> _changedByThisRun;
    QStringList _foldersToList;
    bool _foundNewWork = false;
    // The condition the DELETE is sent with; none when empty.
    QByteArray _ifMatch;

    QPointer<DeleteJob> _job;
    QPointer<LsColJob> _listing;
    QPointer<RequestEntryJob> _entryCheck;
    // The deletion of an item of an encrypted folder; a child of this job.
    BasePropagateRemoteDeleteEncrypted *encryptedDeleteHelper = nullptr;
};

} // namespace FHX
