#pragma once

#include "account/abstractnetworkjob.h"
#include "core/syncfileitem.h"
#include "tessarinesynclib.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QString>

namespace FHX {

class SyncJournalDb;

TESSARINESYNC_EXPORT const QLoggingCategory &lcPollJob();

// Follows an upload the server finishes in the background: asks the job
// status location the server gave with its 202 answer until the outcome is
// known, writes that outcome into the item and keeps the journal's poll record
// up to date. The record stays where a later run can still learn the outcome
// (fatal network error, 503, unreadable answer, server out of reach); a final
// answer removes it.
//
// finishedSignal is emitted exactly once, when the job ends.
class TESSARINESYNC_EXPORT PollJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    // `path` is the job status location, taken from the server's root.
    PollJob(AccountPtr account, const QString &path, const SyncFileItemPtr &item, SyncJournalDb *journal,
        QObject *parent = nullptr);

    void start() override;
    bool finished() override;

    SyncFileItemPtr item() const { return _item; }

    // Pauses before the next poll while the server is still at work, and after
    // a request that got no usable answer.
    static int pollAgainWhileRunningMs;
    static int pollAgainAfterFailureMs;
    // Requests in a row that got no usable answer before the job gives up for
    // this run; the poll record stays, so a later run asks again.
    static int maxFailedPollsInARow;

Q_SIGNALS:
    void finishedSignal();

private:
    // Stores a record without poll path: the server gave its final answer.
    void removePollInfo();

    SyncJournalDb *_journal;
    SyncFileItemPtr _item;
    int _failedPollsInARow = 0;
};

} // namespace FHX
