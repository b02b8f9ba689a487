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
// selective-sync list. The MOVE goes only while the source has the ETag
// discovery saw (If-Match), so it never carries off an entry put in the
// source's place since. When the server refuses the MOVE the local file is
// renamed back; where the source is no longer what was moved here, it stays
// at its new name and goes up as new in the next run.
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
    // Refused with 412: the source changed since discovery, or the
    // destination is taken; the source's entry, asked for again, tells
    // which. A folder's ETag changes with anything inside it, also with what
    // this run moved out of it before: its move goes again with the new ETag
    // while the source is still the entry that was moved here.
    void checkSourceAfterRefusal(const QByteArray &refusedEtag, SyncFileItem::Status status, const QString &error);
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
