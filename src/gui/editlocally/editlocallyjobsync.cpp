// The second stage of an edit-locally job: bring the file up to date, lock
// it, open it.

#include "editlocally/editlocallyjob.h"

#include "account/account.h"
#include "editlocally/editlocallymanager.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "tray/systray.h"

#include "account/capabilities.h"
#include "common/syncjournaldb.h"
#include "common/utility.h"
#include "engine/syncengine.h"
#include "account/lockfilejob.h"
#include "platform/defaultapplication.h"

#include <QtCore/QDateTime>
#include <QtCore/QLoggingCategory>

namespace FHX {

Q_DECLARE_LOGGING_CATEGORY(lcEditLocallyJob)

void EditLocallyJob::startEditLocally()
{
    if (_fileName.isEmpty() || _localFilePath.isEmpty() || !_folderForFile) {
        qCWarning(lcEditLocallyJob) << "Could not start to edit locally."
                                    << "fileName:" << _fileName << "localFilePath:" << _localFilePath
                                    << "folderForFile:" << (_folderForFile ? _folderForFile->alias() : QString());
        showError(tr("Could not start editing locally."), tr("An error occurred during setup."));
        return;
    }
    if (!_folderForFile->isBusy()) {
        startSyncBeforeOpening();
        return;
    }
    _syncFinishedConnection = connect(_folderForFile, &Folder::syncFinished, this, [this] {
        disconnect(_syncFinishedConnection);
        _syncFinishedConnection = {};
        stopWaiting();
        startSyncBeforeOpening();
    });
    _folderForFile->setSilenceErrorsUntilNextSync(true);
    // Set before the run is stopped: its end may be reported at once.
    _restartFolderSyncAfterOpening = true;
    waitFor("the folder's stopped run");
    _folderForFile->slotTerminateSync();
}

void EditLocallyJob::startSyncBeforeOpening()
{
    if (!_folderForFile || !eraseBlacklistRecordForItem()) {
        showSyncError();
        return;
    }
    if (!parentNeedsSync()) {
        processLocalItem();
        return;
    }
    _itemConnections.append(connect(&_folderForFile->syncEngine(), &SyncEngine::itemDiscovered, this, &EditLocallyJob::slotItemDiscovered));
    waitFor("the file's item");
    requestSingleItemSync();
}

void EditLocallyJob::requestSingleItemSync()
{
    setSingleItemOptions();
    FolderMan::instance()->forceSyncForFolder(_folderForFile);
}

void EditLocallyJob::setSingleItemOptions()
{
    SyncEngine::SingleItemDiscoveryOptions options;
    options.targetDirectory = _relativeParentPath;
    options.targetFile = _relativePathToRemoteRoot;
    options.targetDirectoryItem = _fileParentItem;
    _folderForFile->syncEngine().setSingleItemDiscoveryOptions(options);
}

bool EditLocallyJob::eraseBlacklistRecordForItem()
{
    if (!_fileParentItem) {
        return true;
    }
    if (_folderForFile->isBusy()) {
        qCWarning(lcEditLocallyJob) << "_folderForFile is syncing";
        return false;
    }
    SyncJournalDb &journal = _folderForFile->journalDb();
    if (journal.errorBlacklistEntry(_fileParentItem->_file).isValid()) {
        journal.wipeErrorBlacklistEntry(_fileParentItem->_file);
    }
    return true;
}

bool EditLocallyJob::parentNeedsSync()
{
    if (_relativeParentPath == QLatin1String("/")) {
        return true;
    }
    SyncJournalDb &journal = _folderForFile->journalDb();
    SyncJournalFileRecord parentRecord;
    if (!journal.getFileRecord(_fileParentItem->_file, &parentRecord) || !parentRecord.isValid()) {
        _fileParentItem->_direction = SyncFileItem::Down;
        _fileParentItem->_instruction = REZIR_INSTRUCTION_NEW;
        return true;
    }
    if (parentRecord._etag == _fileParentItem->_etag || parentRecord._modtime == _fileParentItem->_modtime) {
        _fileParentItem->_direction = SyncFileItem::Down;
        _fileParentItem->_instruction = REZIR_INSTRUCTION_UPDATE_METADATA;
        SyncJournalFileRecord fileRecord;
        return !(journal.getFileRecord(_relativePathToRemoteRoot, &fileRecord) && fileRecord.isValid());
    }
    _fileParentItem->_direction = parentRecord._modtime < _fileParentItem->_modtime ? SyncFileItem::Down : SyncFileItem::Up;
    _fileParentItem->_instruction = REZIR_INSTRUCTION_UPDATE_METADATA;
    return true;
}

void EditLocallyJob::slotItemDiscovered(const SyncFileItemPtr &item)
{
    if (!item || item->isEmpty()) {
        qCWarning(lcEditLocallyJob) << "invalid item";
        showSyncError();
        return;
    }
    if (item->_file != _relativePathToRemoteRoot) {
        return;
    }
    for (const auto &connection : std::as_const(_itemConnections)) {
        disconnect(connection);
    }
    _itemConnections.clear();
    if (item->_instruction == REZIR_INSTRUCTION_NONE) {
        slotItemCompleted(item);
        return;
    }
    SyncEngine *engine = &_folderForFile->syncEngine();
    _itemConnections.append(connect(engine, &SyncEngine::itemCompleted, this, &EditLocallyJob::slotItemCompleted));
    // A long transfer is no hang: each step of it starts the wait afresh.
    _itemConnections.append(connect(engine, &SyncEngine::transmissionProgress, this, [this] { waitFor(_waitingFor); }));
    waitFor("the file's transfer");
}

void EditLocallyJob::slotItemCompleted(const SyncFileItemPtr &item)
{
    if (!item || item->isEmpty()) {
        qCWarning(lcEditLocallyJob) << "invalid item";
        return;
    }
    if (item->_file != _relativePathToRemoteRoot) {
        return;
    }
    for (const auto &connection : std::as_const(_itemConnections)) {
        disconnect(connection);
    }
    _itemConnections.clear();
    stopWaiting();
    // What is on disk after a failed transfer is stale or missing: never
    // hand that out for editing.
    if (item->hasErrorStatus()) {
        qCWarning(lcEditLocallyJob) << "The file's sync failed:" << item->_status << item->_errorString;
        showSyncError();
        return;
    }
    processLocalItem();
}

void EditLocallyJob::processLocalItem()
{
    SyncJournalFileRecord record;
    _folderForFile->journalDb().getFileRecord(_relativePathToRemoteRoot, &record);
    if (record._type == ItemTypeDirectory || record._type == ItemTypeVirtualDirectory) {
        openFile();
        return;
    }
    if (!_accountState->account()->capabilities().filesLockAvailable()) {
        openFile();
        return;
    }
    lockFile(QString::fromUtf8(record._etag));
}

void EditLocallyJob::lockFile(const QString &etag)
{
    const AccountPtr account = _folderForFile->accountState()->account();
    SyncJournalDb *journal = &_folderForFile->journalDb();
    if (account->fileLockStatus(journal, _relativePathToRemoteRoot) == SyncFileItemEnums::LockStatus::LockedItem) {
        fileAlreadyLocked();
        return;
    }

    SyncEngine *engine = &_folderForFile->syncEngine();
    const auto lockStateCheck = [this](const SyncFileItemPtr &item) {
        if (item && item->_file == _relativePathToRemoteRoot && item->_locked == SyncFileItemEnums::LockStatus::LockedItem) {
            fileLockSuccess(item);
        }
    };
    _lockConnections.append(connect(engine, &SyncEngine::itemCompleted, this, lockStateCheck));
    _lockConnections.append(connect(engine, &SyncEngine::itemDiscovered, this, lockStateCheck));

    // The job's own request, so that only this file's outcome counts, not
    // that of any other lock of the account. The server path has its leading
    // slash: the journal's key is what follows the folder's remote path.
    auto *job = new LockFileJob(account, journal, QLatin1Char('/') + _relPath, _folderForFile->remotePathTrailingSlash(),
        _folderForFile->path(), etag, SyncFileItemEnums::LockStatus::LockedItem, SyncFileItemEnums::LockOwnerType::TokenLock);
    _lockConnections.append(connect(job, &LockFileJob::finishedWithoutError, this, [this] {
        // The next run brings the server's lock state into the journal and
        // reports the file's item, which the check above sees. A folder
        // gone meanwhile leaves the wait to its time-out.
        if (!_folderForFile) {
            return;
        }
        if (_folderForFile->syncEngine().isSyncRunning()) {
            // The request stops the run still going, and the end of that run
            // clears the one-item options; the next run would then go
            // through the whole folder. They are set again as the engine
            // ends (at once, or later), before the folder reports the end
            // and the next run can start.
            _lockConnections.append(connect(&_folderForFile->syncEngine(), &SyncEngine::finished, this,
                [this] { setSingleItemOptions(); }, Qt::SingleShotConnection));
        }
        requestSingleItemSync();
    }));
    _lockConnections.append(connect(job, &LockFileJob::finishedWithError, this,
        [this](int httpErrorCode, const QString &errorString, const QString &lockOwnerName) {
            if (httpErrorCode == LockFileJob::LOCKED_HTTP_ERROR_CODE) {
                fileLockError(tr("File %1 is already locked by %2.").arg(_relPath, lockOwnerName));
            } else {
                fileLockError(tr("Lock operation on %1 failed with error %2").arg(_relPath, errorString));
            }
        }));
    waitFor("the file's lock");
    job->start();
}

int EditLocallyJob::minutesUntilLockExpires(qint64 lockTime, qint64 lockTimeout)
{
    const qint64 secondsLeft = lockTime + lockTimeout - QDateTime::currentSecsSinceEpoch();
    return secondsLeft <= 0 ? 0 : static_cast<int>(secondsLeft / 60);
}

void EditLocallyJob::fileAlreadyLocked()
{
    SyncJournalFileRecord record;
    _folderForFile->journalDb().getFileRecord(_relativePathToRemoteRoot, &record);
    const SyncJournalFileLockInfo &lock = record._lockstate;
    // The journal's flag says locked, whoever holds the lock: only a lock of
    // this user's own is good news.
    const QString ownUser = _folderForFile->accountState()->account()->davUser();
    if (lock._lockOwnerId != ownUser) {
        const bool appLock = static_cast<SyncFileItemEnums::LockOwnerType>(lock._lockOwnerType) == SyncFileItemEnums::LockOwnerType::AppLock;
        const QString owner = appLock ? lock._lockOwnerEditor : lock._lockOwnerDisplayName;
        fileLockError(tr("File %1 is already locked by %2.").arg(_relPath, owner.isEmpty() ? lock._lockOwnerId : owner));
        return;
    }
    const int minutes = minutesUntilLockExpires(lock._lockTime, lock._lockTimeout);
    fileLockProcedureComplete(tr("File %1 already locked.").arg(_fileName),
        tr("Lock will last for %1 minutes. You can also unlock this file manually once you are finished editing.").arg(minutes),
        true);
}

void EditLocallyJob::fileLockSuccess(const SyncFileItemPtr &item)
{
    qCDebug(lcEditLocallyJob) << "File lock succeeded, showing notification" << _relPath;
    const int minutes = minutesUntilLockExpires(item->_lockTime, item->_lockTimeout);
    fileLockProcedureComplete(tr("File %1 now locked.").arg(_fileName),
        tr("Lock will last for %1 minutes. You can also unlock this file manually once you are finished editing.").arg(minutes),
        true);
}

void EditLocallyJob::fileLockError(const QString &errorMessage)
{
    qCWarning(lcEditLocallyJob) << "File lock failed, showing notification" << _relPath << errorMessage;
    fileLockProcedureComplete(tr("File %1 could not be locked.").arg(_fileName), errorMessage, false);
}

void EditLocallyJob::fileLockProcedureComplete(const QString &notificationTitle, const QString &notificationMessage, bool success)
{
    Systray::instance()->showMessage(notificationTitle, notificationMessage,
        success ? QSystemTrayIcon::Information : QSystemTrayIcon::Warning);
    disconnectFolderSignals();
    openFile();
}

void EditLocallyJob::disconnectFolderSignals()
{
    for (const auto &connection : std::as_const(_lockConnections)) {
        disconnect(connection);
    }
}

void EditLocallyJob::openFile()
{
    stopWaiting();
    // Starting the desktop's application only starts a process, so it runs
    // here on the GUI thread; the job is whole until its last signal.
    const bool opened = Platform::openWithDefaultApplication(_localFilePath);
    if (!opened) {
        showError(tr("Could not open %1").arg(Utility::escape(_fileName)), tr("Please try again."));
        return;
    }
    Systray::instance()->destroyEditFileLocallyLoadingDialog();
    restartFolderSyncIfStopped();
    Q_EMIT finished();
}

void EditLocallyJob::restartFolderSyncIfStopped()
{
    if (_restartFolderSyncAfterOpening && _folderForFile) {
        _restartFolderSyncAfterOpening = false;
        // Queued, not started here: the run the job asked for to learn the
        // lock may still be going, and a second run cannot start beside it;
        // a start refused then would leave the stopped folder idle.
        FolderMan::instance()->scheduleFolder(_folderForFile);
    }
}

void EditLocallyJob::showSyncError()
{
    showError(tr("Could not start editing locally."), tr("An error occurred trying to synchronize the file to edit locally."));
}

void EditLocallyJob::waitFor(const char *what)
{
    _waitingFor = what;
    _waitTimer.start(waitTimeout());
}

void EditLocallyJob::stopWaiting()
{
    _waitTimer.stop();
    if (_syncFinishedConnection) {
        disconnect(_syncFinishedConnection);
        _syncFinishedConnection = {};
    }
    for (const auto &connection : std::as_const(_itemConnections)) {
        disconnect(connection);
    }
    _itemConnections.clear();
}

} // namespace FHX
