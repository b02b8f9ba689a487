#pragma once

#include "account/accountfwd.h"
#include "common/syncjournaldb.h"
#include "common/vfs.h"
#include "core/errorcategory.h"
#include "tessarinesynclib.h"

#include <QtCore/QList>
#include <QtCore/QLoggingCategory>
#include <QtCore/QObject>
#include <QtCore/QSharedPointer>
#include <QtCore/QString>

namespace FHX {

TESSARINESYNC_EXPORT const QLoggingCategory &lcCleanupPolls();

// Before a sync starts, asks the server about every upload that an earlier
// run left waiting for the server's background work, one after the other,
// and records each outcome in the journal. Deletes itself after `finished`
// or `aborted`.
class TESSARINESYNC_EXPORT CleanupPollsJob : public QObject
{
    Q_OBJECT

public:
    // Reads the pending polls from `journal` at once.
    CleanupPollsJob(AccountPtr account, SyncJournalDb *journal, const QString &localPath,
        const QSharedPointer<Vfs> &vfs, QObject *parent = nullptr);
    ~CleanupPollsJob() override;

    // Starts, or goes on with, the next pending poll.
    void start();

Q_SIGNALS:
    // Every pending poll was handled.
    void finished();
    // A fatal poll failure or a journal that cannot be written stopped the
    // clean-up; the polls not handled yet stay in the journal.
    void aborted(const QString &error, FHX::ErrorCategory errorCategory);

private Q_SLOTS:
    void slotPollFinished();

private:
    QList<SyncJournalDb::PollInfo> _pending;
    AccountPtr _account;
    SyncJournalDb *_journalDb;
    QString _localPath;
    QSharedPointer<Vfs> _vfs;
};

} // namespace FHX
