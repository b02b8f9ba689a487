/*
 * Runs the metadata migration of one encrypted folder tree as a single propagation step. Nested
 * folder items are collected first, then handed in one go to a users job that does the work. That
 * job's result code decides whether the item gets its new encryption status or an error text, and
 * ends this step either way.
 */
#include "propagator/updatemigratede2eemetadatajob.h"

#include "account/account.h"
#include "common/utility.h"
#include "e2ee/clientsideencryption.h"
#include "e2ee/updatee2eefolderusersmetadatajob.h"
#include "propagator/fernholdpropagator.h"

namespace FHX {

// Only the folder path is trimmed of its outer slashes; the full path is kept exactly as given.
UpdateMigratedE2eeMetadataJob::UpdateMigratedE2eeMetadataJob(FernholdPropagator *propagator,
    const SyncFileItemPtr &syncFileItem,
    const QString &fullRemotePath,
    const QString &folderRemotePath)
    : PropagateItemJob(propagator, syncFileItem)
    , _fullRemotePath(fullRemotePath)
    , _folderRemotePath(Utility::noLeadingSlashPath(Utility::noTrailingSlashPath(folderRemotePath)))
{
}

void UpdateMigratedE2eeMetadataJob::addSubJobItem(const QString &path, const SyncFileItemPtr &syncFileItem)
{
    _subJobItems.insert(path, syncFileItem);
}

const QString &UpdateMigratedE2eeMetadataJob::fullRemotePath() const
{
    return _fullRemotePath;
}

bool UpdateMigratedE2eeMetadataJob::scheduleSelfOrChild()
{
    if (_state == Finished) {
        return false;
    }
    if (_state == NotYetStarted) {
        // Set before start(), since the users job can report its end before start() returns. A
        // repeated call finds Running and creates no second users job.
        _state = Running;
        start();
    }
    return true;
}

void UpdateMigratedE2eeMetadataJob::start()
{
    const auto account = propagator()->account();
    auto *usersJob = new UpdateE2eeFolderUsersMetadataJob(account, propagator()->_journalDb, _folderRemotePath,
        UpdateE2eeFolderUsersMetadataJob::Add, _fullRemotePath, account->davUser(), account->displayName(),
        account->e2e()->getCertificate());
    usersJob->setParent(this);
    usersJob->setSubJobSyncItems(_subJobItems);
    // Items added after this point would no longer reach the users job.
    _subJobItems.clear();
    // Connected before the start: with the certificate at hand the work
    // begins at once, and a refusal is reported before start returns.
    connect(usersJob, &UpdateE2eeFolderUsersMetadataJob::finished, this, [this, usersJob](int code, const QString &message) {
        if (code == 200) {
            _item->_e2eEncryptionStatus = usersJob->encryptionStatus();
            _item->_e2eEncryptionStatusRemote = usersJob->encryptionStatus();
            propagator()->updateMetadata(*_item, Vfs::DatabaseMetadata);
            Q_EMIT finished(SyncFileItem::Success);
            return;
        }
        // Stored before the signal, so that whoever handles finished() can already read the text.
        _item->_errorString = message;
        Q_EMIT finished(SyncFileItem::NormalError);
    });
    usersJob->start(false);
}

} // namespace FHX
