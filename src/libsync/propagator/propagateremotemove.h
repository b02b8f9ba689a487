#pragma once

#include "propagator/propagateitemjob.h"
#include "tessarinesynclib.h"

#include <QtCore/QPointer>

namespace FHX {

class MoveJob;
class RequestEntryJob;
class SyncJournalDb;

TESSARINESYNC_EXPORT const QLoggingCategory &lcPropagateRemoteMove();

// Repeats on the server a rename or move that happened locally: one MOVE
// from the item's path to its rename target, unless the move of a parent
// folder in this run has carried the item along already. Afterwards the
// journal record and the pin state go from the old path to the new one, and
// a moved folder is remembered for the rest of the run and followed by the
// selective-sync list. A file's MOVE goes only while the source has the
// ETag discovery saw (If-Match), so it never carries off a file put in the
// source's place since; a folder's goes while the server's entry is still
// the folder the record knows (file id and type, asked for just before),
// with whatever changed inside. When the server refuses the MOVE the
// local entry is renamed back; where the source is no longer what was moved
// here, it stays at its new name and goes up as new in the next run. A
// folder with a file locked inside keeps its new name too, and its move goes
// again in the next runs until the lock is gone.
class TESSARINESYNC_EXPORT PropagateRemoteMove : public PropagateItemJob
{
    Q_OBJECT

public:
    PropagateRemoteMove(FernholdPropagator *propagator, const SyncFileItemPtr &item);

    JobParallelism parallelism() const override;
    void start() override;
    void abort(PropagatorJob::AbortType abortType) override;

    // Rewrites the entries of the journal's list of folders excluded from
    // sync that lie below `from` to lie below `to` instead (both relative,
    // without a trailing "/"). False when the list cannot be read.
    static bool adjustSelectiveSync(SyncJournalDb *journal, const QString &from, const QString &to);
    // Moves the journal records below the folder `from` to below `to`. False
    // when the journal cannot be read or written.
    static bool moveChildRecords(SyncJournalDb *journal, const QString &from, const QString &to);

private Q_SLOTS:
    void slotMoveJobFinished();
    void finalize();

private:
    void startMove(const QString &source, const QString &destination, const QByteArray &sourceEtag);
    // A folder moves only while the server's entry at its old name is the
    // folder the record knows; otherwise it stays here at its new name.
    void checkFolderBeforeMove(const QString &source, const QString &destination);
    // Refused with 412 (a file's source changed since discovery, or the
    // destination is taken) or 404: the source's entry, asked for again,
    // tells which. Gone or another entry, the entry here keeps its new name.
    void checkSourceAfterRefusal(const QByteArray &refusedEtag, SyncFileItem::Status status, const QString &error);
    // Refused with 423 for a folder: a file inside it is locked on the
    // server. The folder keeps its new name here and the move goes again in
    // the next runs.
    void keepWhileLocked();
    // The server keeps the old name: the entry here goes back to it.
    void moveFailed(SyncFileItem::Status status, const QString &error);
    // The source is another entry now, or changed: nothing moves.
    void sourceChanged(const QString &error);

    QPointer<MoveJob> _job;
    QPointer<RequestEntryJob> _sourceCheck;
    bool _sourceChecked = false;
    // Server paths of the move, for a second attempt.
    QString _source;
    QString _destination;
};

} // namespace FHX
