// The folder's virtual files: starting its backend, switching placeholders
// on and off, and downloading a placeholder when it is opened.

#include "folders/folder.h"
#include "dialogs/vfsdownloaderrordialog.h"

#include "common/filesystembase.h"
#include "common/vfspluginloader.h"
#include "config/theme.h"
#include "engine/syncfilestatustracker.h"
#include "accounts/accountmanager.h"
#include "core/filesystem.h"

#include <QtCore/QLoggingCategory>

namespace FHX {

Q_LOGGING_CATEGORY(lcFolderVfs, "stratovel.gui.foldervfs", QtInfoMsg)

bool Folder::virtualFilesEnabled() const
{
    // While a switch is pending, or before a backend exists, the definition can already name a
    // mode, so the mode alone does not answer the question. A true result also promises that _vfs
    // is not null.
    return _definition.virtualFilesMode != Vfs::Off && !_vfsOnOffPending && _vfs;
}

bool Folder::placeholdersGoWithConnection() const
{
    // virtualFilesEnabled() has to come first: it is what rules out a null _vfs before the mode is
    // read from it.
    return virtualFilesEnabled() && _vfs->mode() == Vfs::WindowsCfApi;
}

QString Folder::connectionRemovalNote(bool placeholdersGo)
{
    return placeholdersGo ? tr("<p><b>Note:</b> Files that are not downloaded to this computer will disappear from the folder; they stay on "
                               "the server. Downloaded files are kept.</p>")
                          : tr("<p><b>Note:</b> This will <b>not</b> delete any files.</p>");
}

bool Folder::supportsSelectiveSync() const
{
    // This is not simply the opposite of virtualFilesEnabled(). While a switch is pending both
    // return false, so neither feature is offered until it is settled.
    return !virtualFilesEnabled() && !_vfsOnOffPending;
}

void Folder::startVfs()
{
    // _vfs must be set by now. A mode that is not available here ends as a setup error in
    // _syncResult, before anything is connected, started or opened.
    const auto available = Vfs::checkAvailability(path(), _vfs->mode());
    if (!available) {
        _syncResult.appendErrorString(available.error());
        _syncResult.setStatus(SyncResult::SetupError);
        return;
    }

    const QString displayName = sidebarDisplayName();
    qCDebug(lcFolderVfs) << "Display name for VFS folder will be:" << displayName;

    VfsSetupParams params;
    params.localPath = path();
    params.displayName = displayName;
    params.alias = alias();
    params.navigationPaneClsid = _definition.navigationPaneClsid.toString(QUuid::WithBraces);
    params.remotePath = remotePathTrailingSlash();
    params.account = _accountState->account();
    params.journal = &_journal;
    params.providerName = Theme::instance()->appNameGUI();
    params.providerVersion = Theme::instance()->version();
    params.hasMultipleAccounts = AccountManager::instance()->accounts().size() > 1;

    // Connected before start(), so that nothing the backend emits while starting is missed.
    // setVirtualFilesEnabled() undoes these connections before it replaces the backend.
    connect(_vfs.data(), &Vfs::beginHydrating, this, &Folder::slotHydrationStarts);
    connect(_vfs.data(), &Vfs::doneHydrating, this, &Folder::slotHydrationDone);
    connect(_vfs.data(), &Vfs::failureHydrating, this, &Folder::slotHydrationFailed);
    connect(&_engine->syncFileStatusTracker(), &SyncFileStatusTracker::fileStatusChanged, _vfs.data(),
        &Vfs::fileStatusChanged);

    _vfs->start(params);

    const QString databasePath = _journal.databaseFilePath();
    // SQLite keeps its write-ahead log and shared memory in the -wal and -shm files beside the
    // database. All three, and the folder itself, are made writable before open(), which could
    // otherwise fail on files left read-only.
    FileSystem::setFileReadOnly(databasePath, false);
    FileSystem::setFileReadOnly(databasePath + QStringLiteral("-wal"), false);
    FileSystem::setFileReadOnly(databasePath + QStringLiteral("-shm"), false);
    FileSystem::setFolderPermissions(path(), FileSystem::FolderPermissions::ReadWrite);
    _journal.open();

    _vfs->fileStatusChanged(databasePath + QStringLiteral("-wal"), SyncFileStatus(SyncFileStatus::TagExcluded));
    _vfs->fileStatusChanged(databasePath + QStringLiteral("-shm"), SyncFileStatus(SyncFileStatus::TagExcluded));
}

// Switches between placeholders and plain files by retiring the old backend completely before the
// new one starts. Each early return leaves the mode, the backend and the files untouched.
void Folder::setVirtualFilesEnabled(bool enabled)
{
    Vfs::Mode newMode = Vfs::Off;
    if (enabled) {
        // A folder that already has a mode keeps it, so enabling twice ends at the comparison
        // below. From Off the best available mode is taken; if that is Off as well, nothing
        // changes either.
        newMode = _definition.virtualFilesMode != Vfs::Off ? _definition.virtualFilesMode : bestAvailableVfsMode();
    }
    if (newMode == _definition.virtualFilesMode) {
        return;
    }

    // The new backend first: without it the folder keeps the one it has and
    // its files stay as they are.
    auto newVfs = createVfsFromPlugin(newMode);
    if (!newVfs) {
        qCWarning(lcFolderVfs) << "Could not switch folder" << alias() << "to virtual files mode"
                               << Vfs::modeToString(newMode) << ": its plug-in is not available";
        return;
    }

    // Wiping needs the old backend still running and the journal that records its placeholders, so
    // it precedes stop() and the replacement of _vfs.
    SyncEngine::wipeVirtualFiles(path(), _journal, *_vfs);
    _vfs->stop();
    _vfs->unregisterFolder();
    // Both directions are cut: the backend's signals to this folder, and the tracker's to the
    // backend. Dropping our pointer would not do it if another holder kept the old backend alive.
    disconnect(_vfs.data(), nullptr, this, nullptr);
    disconnect(&_engine->syncFileStatusTracker(), nullptr, _vfs.data(), nullptr);

    // startVfs() works on _vfs, so the new backend has to be in place before that call.
    _vfs = QSharedPointer<Vfs>(newVfs.release());
    _definition.virtualFilesMode = newMode;
    startVfs();
    _saveInFoldersWithPlaceholders = newMode != Vfs::Off;
    if (newMode != Vfs::Off) {
        switchToVirtualFiles();
    }
    saveToSettings();
}

void Folder::setRootPinState(PinState state)
{
    if (!_vfs->setPinState(QString(), state)) {
        qCWarning(lcFolderVfs) << "Could not set root pin state of" << alias();
    }
    // The time of the last full local discovery is forgotten whether or not the pin state could be
    // set.
    _timeSinceLastFullLocalDiscovery.invalidate();
}

void Folder::switchToVirtualFiles()
{
    SyncEngine::switchToVirtualFiles(path(), _journal, *_vfs);
    // Remembered until processSwitchedToVirtualFiles() saves the settings and clears it.
    _hasSwitchedToVfs = true;
}

void Folder::processSwitchedToVirtualFiles()
{
    if (_hasSwitchedToVfs) {
        // Cleared first, so further calls save nothing until another switch happens.
        _hasSwitchedToVfs = false;
        saveToSettings();
    }
}

void Folder::correctPlaceholderFiles()
{
    if (_definition.virtualFilesMode == Vfs::Off) {
        return;
    }
    static const QString placeholdersCorrectedKey = QStringLiteral("placeholders_corrected");
    // A journal without the key yields 0, so the conversion runs once per journal. The key is
    // written only afterwards: a conversion cut short is repeated at the next call.
    if (_journal.keyValueStoreGetInt(placeholdersCorrectedKey, 0) == 0) {
        qCDebug(lcFolderVfs) << "Make sure all virtual files are placeholder files";
        switchToVirtualFiles();
        _journal.keyValueStoreSet(placeholdersCorrectedKey, true);
    }
}

// Downloads nothing itself. It marks the file's journal record as wanted and queues a run of this
// folder, which finds the mark. Unknown files and files that are not virtual are left alone.
void Folder::implicitlyHydrateFile(const QString &relativePath)
{
    qCInfo(lcFolderVfs) << "Implicitly hydrate virtual file:" << relativePath;

    SyncJournalFileRecord record;
    if (!_journal.getFileRecord(relativePath.toUtf8(), &record)) {
        qCWarning(lcFolderVfs) << "could not get file from local DB" << relativePath;
        return;
    }
    if (!record.isValid()) {
        qCInfo(lcFolderVfs) << "Did not find file in db";
        return;
    }
    if (!record.isVirtualFile()) {
        qCInfo(lcFolderVfs) << "The file is not virtual";
        return;
    }
    record._type = ItemTypeVirtualFileDownload;
    const auto stored = _journal.setFileRecord(record);
    if (!stored) {
        qCWarning(lcFolderVfs) << "Error when setting the file record to the database" << record.path()
                               << stored.error();
        return;
    }

    const auto pin = _vfs->pinState(relativePath);
    // An online-only pin would contradict the download, so it is lifted. Failing to do so is only
    // logged; the record is already marked and the run is still queued.
    if (pin && *pin == PinState::OnlineOnly) {
        if (!_vfs->setPinState(relativePath, PinState::Unspecified)) {
            qCWarning(lcFolderVfs) << "Could not set pin state of" << relativePath << "to unspecified";
        }
    }

    // Only the journal has changed, nothing on disk, so the path is named explicitly for local
    // discovery. This comes before the run is queued, so that the run already knows of it.
    schedulePathForLocalDiscovery(relativePath);
    slotScheduleThisFolder();
}

void Folder::slotHydrationStarts()
{
}

void Folder::slotHydrationDone()
{
    // A finished download is announced like a finished sync. The status is set first because the
    // result is handed out with the signal.
    _syncResult.setStatus(SyncResult::Success);
    Q_EMIT syncFinished(_syncResult);
    Q_EMIT syncStateChange();
}

void Folder::slotHydrationFailed(int errorCode, int statusCode, const QString &errorString, const QString &fileName)
{
    _syncResult.setStatus(SyncResult::Error);
    // With codes 5 and 404 and the text "Not Found" this gives: failed with code "5", status "404"
    // and error message "Not Found". The error text is filled in last, so a "%1" inside it is not
    // taken for a placeholder.
    const QString message = tr("Virtual file download failed with code \"%1\", status \"%2\" and error message \"%3\"")
                                .arg(errorCode)
                                .arg(statusCode)
                                .arg(errorString);
    _syncResult.appendErrorString(message);
    qCWarning(lcFolderVfs) << message << fileName;
    // Every failure gets a window of its own.
    VfsDownloadErrorDialog::showFor(fileName, message);
}

} // namespace FHX
