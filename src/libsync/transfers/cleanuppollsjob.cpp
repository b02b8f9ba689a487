/*
 * Settles stored polls strictly one at a time. start() takes the first entry off the list and runs
 * a PollJob for it; slotPollFinished() handles the outcome and calls start() again, until the list
 * is empty. An ordinary failure is logged and the next entry follows, while a fatal one or a
 * failed metadata write ends the run.
 */
#include "transfers/cleanuppollsjob.h"

#include "common/asserts.h"
#include "core/syncfileitem.h"
#include "propagator/fernholdpropagator.h"
#include "transfers/polljob.h"

namespace FHX {

Q_LOGGING_CATEGORY(lcCleanupPolls, "stratovel.sync.propagator.cleanuppolls", QtInfoMsg)

CleanupPollsJob::CleanupPollsJob(AccountPtr account, SyncJournalDb *journal, const QString &localPath,
    const QSharedPointer<Vfs> &vfs, QObject *parent)
    : QObject(parent)
    , _pending(journal->getPollInfos())
    , _account(account)
    , _journalDb(journal)
    , _localPath(localPath)
    , _vfs(vfs)
{
}

CleanupPollsJob::~CleanupPollsJob() = default;

void CleanupPollsJob::start()
{
    if (_pending.isEmpty()) {
        Q_EMIT finished();
        deleteLater();
        return;
    }

    const SyncJournalDb::PollInfo info = _pending.takeFirst();

    auto item = SyncFileItemPtr::create();
    item->_file = info._file;
    item->_modtime = info._modtime;
    item->_size = info._fileSize;
    auto *job = new PollJob(_account, info._url, item, _journalDb, this);
    connect(job, &PollJob::finishedSignal, this, &CleanupPollsJob::slotPollFinished);
    job->start();
}

void CleanupPollsJob::slotPollFinished()
{
    // sender() names the job only while its signal is being delivered, so this slot must not be
    // called directly.
    auto *job = qobject_cast<PollJob *>(sender());
    FHX_ASSERT(job);
    if (!job) {
        return;
    }
    const SyncFileItemPtr item = job->item();

    // Tested before the general failure branch, which would otherwise just log a fatal error and
    // go on polling.
    if (item->_status == SyncFileItem::FatalError) {
        Q_EMIT aborted(item->_errorString, ErrorCategory::General);
        deleteLater();
        return;
    }

    if (item->_status != SyncFileItem::Success) {
        qCWarning(lcCleanupPolls) << "There was an error with file " << item->_file << item->_errorString;
    } else {
        const auto result = FernholdPropagator::staticUpdateMetadata(*item, _localPath, _vfs.data(), _journalDb, Vfs::AllMetadata);
        if (!result) {
            qCWarning(lcCleanupPolls) << "database error";
            item->_status = SyncFileItem::FatalError;
            item->_errorString = tr("Error writing metadata to the database");
            Q_EMIT aborted(item->_errorString, ErrorCategory::General);
            deleteLater();
            return;
        }
        // Reached only once the metadata is stored, so a failed write leaves the file's upload
        // info as it was.
        _journalDb->setUploadInfo(item->_file, SyncJournalDb::UploadInfo());
    }

    // Continue with the next entry.
    start();
}

} // namespace FHX
