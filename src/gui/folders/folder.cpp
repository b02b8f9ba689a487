/*
 * Builds a sync folder around its journal, engine and virtual files backend, and keeps its pause
 * state, last result, paths, settings entry and selective sync lists. The constructor checks the
 * local path first, because the engine is created from the canonical path which that check fills
 * in, and then wires the engine's signals to the folder. The backend is started only if setup
 * succeeded. Engine and account signals later change the shared _syncResult and _definition, and
 * canSync() derives from these whether a run may start. registerFolderWatcher() is a separate step
 * that adds the reporting of local changes.
 */
#include "folders/folder.h"

#include "account/account.h"
#include "account/capabilities.h"
#include "common/asserts.h"
#include "common/filesystembase.h"
#include "common/utility.h"
#include "common/vfspluginloader.h"
#include "config/configfile.h"
#include "config/theme.h"
#include "engine/localdiscoverytracker.h"
#include "accounts/accountmanager.h"
#include "folders/folderhost.h"
#include "folders/folderman.h"
#include "folders/folderwatcher.h"
#include "propagator/progressdispatcher.h"
#include "rezir/excludedfiles.h"
#include "folders/syncrunfilelog.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QLoggingCategory>
#include <QtCore/QSettings>

namespace FHX {

Q_LOGGING_CATEGORY(lcFolder, "stratovel.gui.folder", QtInfoMsg)

Folder::Folder(const FolderDefinition &definition, AccountState *accountState, std::unique_ptr<Vfs> vfs,
    FolderHost *host, QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
    , _definition(definition)
    , _host(host)
    , _journal(_definition.absoluteJournalPath())
    , _fileLog(std::make_unique<SyncRunFileLog>())
    , _vfs(vfs.release())
{
    // Remembered in a flag because _vfs is replaced just below. The error itself can only be
    // recorded further down, after the initial status has been set, or that status would overwrite
    // it.
    bool missingBackend = false;
    if (!_vfs) {
        // The caller skips folders whose backend is missing; should one come
        // through anyway, it gets the backend that always exists, and stays
        // out of sync rather than syncing files in the wrong form.
        FHX_ASSERT(_vfs);
        missingBackend = true;
        _vfs = QSharedPointer<Vfs>(createVfsFromPlugin(Vfs::Off).release());
    }

    // Both clocks start now, so elapsed() is defined before the first run and then counts from
    // construction. _timeSinceLastFullLocalDiscovery is deliberately not among them and stays
    // invalid.
    _timeSinceLastSyncStart.start();
    _timeSinceLastSyncDone.start();

    // Must come before checkLocalPath(), which may raise the status to SetupError; in the other
    // order a paused or new folder would hide that error.
    _syncResult.setStatus(_definition.paused ? SyncResult::Paused : SyncResult::NotYetStarted);

    bool localPathOk = checkLocalPath();
    if (missingBackend) {
        _syncResult.appendErrorString(
            tr("The virtual files mode \"%1\" is not available.").arg(Vfs::modeToString(_definition.virtualFilesMode)));
        _syncResult.setStatus(SyncResult::SetupError);
        // Keeps startVfs() at the end of the constructor from running on the substitute backend,
        // even if the local path itself is fine.
        localPathOk = false;
    }

    _syncResult.setFolder(_definition.alias);

    // path() returns _canonicalLocalPath, which is empty until checkLocalPath() has run, so the
    // engine cannot be created earlier. It gets a pointer to _journal, which therefore has to
    // outlive it.
    _engine = std::make_unique<SyncEngine>(
        _accountState->account(), path(), buildSyncOptions(), _definition.targetPath, &_journal);
    _engine->setIgnoreHiddenFiles(_definition.ignoreHiddenFiles);

    // The default exclude files are registered before reloadExcludes() reads them. A failed read
    // is only logged and does not stop the setup.
    ConfigFile::setupDefaultExcludeFilePaths(_engine->excludedFiles());
    if (!reloadExcludes()) {
        qCWarning(lcFolder) << "Could not read system exclude file";
    }

    connect(_accountState.data(), &AccountState::stateChanged, this, &Folder::slotAccountStateChanged);
    connect(_engine.get(), &SyncEngine::rootEtag, this, &Folder::etagRetrievedFromSyncEngine);
    connect(_engine.get(), &SyncEngine::rootFileIdReceived, this, &Folder::rootFileIdReceivedFromSyncEngine);
    // Started and finished are queued, so their handlers run from the event loop after the engine
    // has returned from emitting. The other engine connections are direct on this thread and run
    // during the emission.
    connect(_engine.get(), &SyncEngine::started, this, &Folder::slotSyncStarted, Qt::QueuedConnection);
    connect(_engine.get(), &SyncEngine::finished, this, &Folder::slotSyncFinished, Qt::QueuedConnection);
    connect(_engine.get(), &SyncEngine::aboutToRemoveAllFiles, this, &Folder::slotAboutToRemoveAllFiles);
    connect(_engine.get(), &SyncEngine::transmissionProgress, this, &Folder::slotTransmissionProgress);
    connect(_engine.get(), &SyncEngine::itemCompleted, this, &Folder::slotItemCompleted);
    connect(_engine.get(), &SyncEngine::newBigFolder, this, &Folder::slotNewBigFolderDiscovered);
    connect(_engine.get(), &SyncEngine::existingFolderNowBig, this, &Folder::slotExistingFolderNowBig);
    // The host may be null, so each use of it is guarded; without one, a locked file is simply not
    // followed up here.
    connect(_engine.get(), &SyncEngine::seenLockedFile, this, [this](const QString &fileName) {
        if (_host) {
            _host->syncOnceFileUnlocks(fileName);
        }
    });
    connect(_engine.get(), &SyncEngine::aboutToPropagate, this, &Folder::slotLogPropagationStart);
    connect(_engine.get(), &SyncEngine::syncError, this, &Folder::slotSyncError);
    connect(_engine.get(), &SyncEngine::addErrorToGui, this, &Folder::slotAddErrorToGui);

    // Calling start() on a running QTimer begins the wait again. With changes at 0 ms and 500 ms,
    // the timeout comes one full interval after the second, and both changes share one run.
    _scheduleSelfTimer.setSingleShot(true);
    _scheduleSelfTimer.setInterval(SyncEngine::minimumFileAgeForUpload);
    connect(&_scheduleSelfTimer, &QTimer::timeout, this, &Folder::slotScheduleThisFolder);

    connect(ProgressDispatcher::instance(), &ProgressDispatcher::folderConflicts, this, &Folder::slotFolderConflicts);

    _localDiscoveryTracker = std::make_unique<LocalDiscoveryTracker>();
    // This connection is direct while slotSyncFinished() is queued, so the tracker has already
    // dealt with the end of the run when the folder's own handler executes.
    connect(_engine.get(), &SyncEngine::finished, _localDiscoveryTracker.get(), &LocalDiscoveryTracker::slotSyncFinished);
    // The lambda drops the signal's error category, which the tracker does not take. Naming the
    // tracker as context ends the connection when the tracker is destroyed.
    connect(_engine.get(), &SyncEngine::itemCompleted, _localDiscoveryTracker.get(),
        [tracker = _localDiscoveryTracker.get()](const SyncFileItemPtr &item) { tracker->slotItemCompleted(item); });

    const AccountPtr account = _accountState->account();
    connect(account.data(), &Account::capabilitiesChanged, this, &Folder::slotCapabilitiesChanged);
    // The start is queued on the engine, so it happens after the account has finished emitting,
    // and it is dropped if the engine is destroyed before then.
    connect(account.data(), &Account::wantsFoldersSynced, this, [this] {
        _engine->setLocalDiscoveryOptions(LocalDiscoveryEnums::FilesystemOnly);
        QMetaObject::invokeMethod(_engine.get(), &SyncEngine::startSync, Qt::QueuedConnection);
    });

    if (_definition.virtualFilesMode == Vfs::WithSuffix && _definition.upgradeVfsMode) {
        if (isVfsPluginAvailable(Vfs::WindowsCfApi)) {
            if (auto upgraded = createVfsFromPlugin(Vfs::WindowsCfApi)) {
                // The virtual files are wiped through the old backend, so this has to happen
                // before _vfs is replaced. The new backend is created first: if that fails,
                // nothing has been wiped and the folder keeps its suffix mode.
                SyncEngine::wipeVirtualFiles(path(), _journal, *_vfs);
                _vfs = QSharedPointer<Vfs>(upgraded.release());
                _definition.virtualFilesMode = Vfs::WindowsCfApi;
            }
        }
        // Runs whether or not the upgrade took place. saveToSettings() picks the settings group
        // from the mode, so it has to follow the change of virtualFilesMode.
        saveToSettings();
    }

    if (localPathOk) {
        startVfs();
    }
}

Folder::~Folder()
{
    if (_vfs) {
        _vfs->stop();
    }
    // The engine's jobs use the journal and the backend: it goes first.
    _engine.reset();
}

// Needs all three: no pause, a connected account and a setup without error. Pausing and account
// changes therefore both emit canSyncChanged().
bool Folder::canSync() const
{
    return !syncPaused() && _accountState->state() == AccountState::Connected
        && _syncResult.status() != SyncResult::SetupError;
}

// Downloading the content of a virtual file counts as busy too, even with no sync running, so
// prepareToSync() leaves the result alone in that case as well.
bool Folder::isBusy() const
{
    return _engine->isSyncRunning() || (_vfs && _vfs->isHydrating());
}

// Setting the current value again returns early, so settings are written and signals sent only on
// a real change. Status and settings are updated before the signals, so that listeners asking back
// already see the new state.
void Folder::setSyncPaused(bool paused)
{
    if (paused == _definition.paused) {
        return;
    }
    _definition.paused = paused;
    saveToSettings();
    setSyncState(paused ? SyncResult::Paused : SyncResult::NotYetStarted);
    Q_EMIT syncPausedChanged(this, paused);
    Q_EMIT syncStateChange();
    Q_EMIT canSyncChanged();
}

void Folder::slotAccountStateChanged(AccountState::State state)
{
    // Waiting terms of service pause the folder, and settled ones lift that
    // pause again; a pause the user chose stays either way.
    if (state == AccountState::NeedToSignTermsOfService) {
        if (!syncPaused()) {
            _pausedForTermsOfService = true;
            setSyncPaused(true);
        }
    } else if (_pausedForTermsOfService) {
        _pausedForTermsOfService = false;
        setSyncPaused(false);
    }
    // canSync() depends on the account state, so its answer may change without any change of the
    // pause. Where the pause did change, setSyncPaused() has already emitted this once and
    // listeners hear it twice.
    Q_EMIT canSyncChanged();
}

// While errors are silenced, Error is stored as Success; every other status passes through
// unchanged.
void Folder::setSyncState(SyncResult::Status state)
{
    if (_silenceErrorsUntilNextSync && state == SyncResult::Error) {
        _syncResult.setStatus(SyncResult::Success);
        return;
    }
    _syncResult.setStatus(state);
}

void Folder::prepareToSync()
{
    // A run still going keeps its result to its end: items it completes
    // after being queued again belong to it, not to the queued run, which
    // starts from a fresh result of its own.
    if (isBusy()) {
        return;
    }
    startSyncResult(SyncResult::NotYetStarted);
}

// Assigning a new object drops the errors and items collected so far, the folder name included,
// which is why the alias is set again.
void Folder::startSyncResult(SyncResult::Status status)
{
    _syncResult = SyncResult();
    _syncResult.setFolder(alias());
    _syncResult.setStatus(status);
}

// Counts from construction as long as no run has restarted the clock, so a new folder reports a
// small value and not an undefined one.
std::chrono::milliseconds Folder::msecSinceLastSync() const
{
    return std::chrono::milliseconds(_timeSinceLastSyncDone.elapsed());
}

bool Folder::checkLocalPath()
{
    const QFileInfo fi(_definition.localPath);
    _canonicalLocalPath = fi.canonicalFilePath();
    // canonicalFilePath() is empty for a path that does not exist, so a missing folder lands here
    // as well as a broken link. Keeping the configured path leaves path() usable.
    if (_canonicalLocalPath.isEmpty()) {
        qCWarning(lcFolder) << "Broken symlink:" << _definition.localPath;
        _canonicalLocalPath = _definition.localPath;
    }
    // path() must end with a slash, because containment is tested by prefix. With "/home/u/Sync/"
    // the path "/home/u/Sync2/a" does not match; without the slash it would.
    if (!_canonicalLocalPath.endsWith(QLatin1Char('/'))) {
        _canonicalLocalPath.append(QLatin1Char('/'));
    }

    if (FileSystem::isDir(_definition.localPath) && FileSystem::isReadable(_definition.localPath)) {
        qCDebug(lcFolder) << "Checked local path ok";
        return true;
    }

    QString error;
    // The tests go from missing to wrong type to unreadable, so the message names the first cause
    // that applies. If the folder became usable since the check above, no error is set and the
    // result is true.
    if (!FileSystem::fileExists(_definition.localPath)) {
        error = tr("Please choose a different location. The folder %1 doesn't exist.").arg(_definition.localPath);
    } else if (!FileSystem::isDir(_definition.localPath)) {
        error = tr("Please choose a different location. %1 isn't a valid folder.").arg(_definition.localPath);
    } else if (!FileSystem::isReadable(_definition.localPath)) {
        error = tr("Please choose a different location. %1 isn't a readable folder.").arg(_definition.localPath);
    }
    if (!error.isEmpty()) {
        _syncResult.appendErrorString(error);
        _syncResult.setStatus(SyncResult::SetupError);
        return false;
    }
    return true;
}

bool Folder::reloadExcludes()
{
    return _engine->excludedFiles().reloadExcludeFiles();
}

// Gives the canonical path without its trailing slash. QDir::cleanPath() keeps the slash of a
// drive root, so "C:/" with its length of 3 is cut to "C:", which relativePathOf() relies on.
QString Folder::cleanPath() const
{
    QString cleaned = QDir::cleanPath(_canonicalLocalPath);
    if (cleaned.length() == 3 && cleaned.endsWith(QLatin1String(":/"))) {
        cleaned.chop(1);
    }
    return cleaned;
}

QString Folder::shortGuiLocalPath() const
{
    QString p = _definition.localPath;
    // The slash is part of the prefix, so with the home "/home/u" a folder in "/home/u2" is not
    // shortened. "/home/u/Sync/" becomes "Sync/" here and "Sync" below.
    const QString home = QDir::homePath() + QLatin1Char('/');
    if (p.startsWith(home)) {
        p = p.mid(home.length());
    }
    if (p.length() > 1 && p.endsWith(QLatin1Char('/'))) {
        p.chop(1);
    }
    return QDir::toNativeSeparators(p);
}

QString Folder::remotePathTrailingSlash() const
{
    return Utility::trailingSlashPath(remotePath());
}

QUrl Folder::remoteUrl() const
{
    return Utility::concatUrlPath(_accountState->account()->davUrl(), remotePath());
}

// Drops one leading slash, so "/Photos" shows as "Photos". A folder synced to the server's root,
// given as "" or "/", has no name of its own and shows the application's.
QString Folder::shortGuiRemotePathOrAppName() const
{
    if (remotePath().length() > 0 && remotePath() != QLatin1String("/")) {
        return remotePath().mid(remotePath().startsWith(QLatin1Char('/')) ? 1 : 0);
    }
    return Theme::instance()->appNameGUI();
}

QString Folder::sidebarDisplayName() const
{
    const QString name = shortGuiRemotePathOrAppName();
    if (AccountManager::instance()->accounts().size() > 1) {
        return QStringLiteral("%1 - %2").arg(name, _accountState->account()->shortcutName());
    }
    return name;
}

QString Folder::filePath(const QString &fileName) const
{
    // A name that looks like a drive path stays inside the folder.
    if (fileName.length() >= 2 && fileName.at(1) == QLatin1Char(':')) {
        return path() + fileName;
    }
    return QDir(path()).filePath(fileName);
}

// Cuts by length without checking, so localPath must lie inside the folder and use the canonical
// spelling. With cleanPath() "/home/u/Sync", 12 characters, 13 are cut and "/home/u/Sync/a/b.txt"
// gives "a/b.txt".
QString Folder::relativePathOf(const QString &localPath) const
{
    return localPath.mid(cleanPath().length() + 1);
}

bool Folder::isPathExcluded(const QString &fullPath) const
{
    return _engine->excludedFiles().isExcluded(fullPath, path(), _definition.ignoreHiddenFiles);
}

bool Folder::isRelativePathExcluded(const QString &relativePath) const
{
    return isPathExcluded(path() + relativePath);
}

// The root's id arrives from the engine and is kept in _rootFileId, so it is tested apart from the
// ids in the journal.
bool Folder::hasFileIds(const QList<qint64> &fileIds)
{
    return fileIds.contains(_rootFileId) || _journal.hasFileIds(fileIds);
}

namespace {

// Must name each group saveToSettings() can choose, since removeFromSettings() clears only these.
// A group missing here would leave stale entries behind.
const QLatin1String folderGroups[] = {
    QLatin1String("Folders"),
    QLatin1String("Multifolders"),
    QLatin1String("FoldersWithPlaceholders"),
};

std::unique_ptr<QSettings> accountSettings(const AccountStatePtr &state)
{
    return ConfigFile::settingsWithGroup(QStringLiteral("Accounts/") + state->account()->id());
}

} // namespace

void Folder::saveToSettings() const
{
    // The group may differ from that of the last save. A folder stored under "Folders" moves to
    // "Multifolders" once another one shares its path, and without this removal it would be stored
    // twice.
    removeFromSettings();
    auto settings = accountSettings(_accountState);

    QString group = QStringLiteral("Multifolders");
    bool alone = true;
    if (_host) {
        for (const Folder *other : _host->folders()) {
            if (other != this && other->cleanPath() == cleanPath()) {
                alone = false;
                break;
            }
        }
    }
    // Virtual files win over the other two cases. After that, "Folders" takes a folder that is
    // alone on its path or marked backwards compatible, and "Multifolders" takes the rest. Without
    // a host the folder counts as alone.
    if (virtualFilesEnabled() || _saveInFoldersWithPlaceholders) {
        group = QStringLiteral("FoldersWithPlaceholders");
    } else if (_saveBackwardsCompatible || alone) {
        group = QStringLiteral("Folders");
    }

    settings->beginGroup(group);
    settings->beginGroup(FolderMan::escapeAlias(_definition.alias));
    FolderDefinition::save(*settings, _definition);
    settings->sync();
    qCInfo(lcFolder) << "Saved folder" << _definition.alias << "to settings, status" << settings->status();
}

void Folder::removeFromSettings() const
{
    auto settings = accountSettings(_accountState);
    for (const auto &group : folderGroups) {
        settings->beginGroup(group);
        settings->remove(FolderMan::escapeAlias(_definition.alias));
        // Groups nest in QSettings: without this, the second round would look in
        // "Folders/Multifolders".
        settings->endGroup();
    }
    settings->sync();
}

void Folder::appendPathToSelectiveSyncList(const QString &path, SyncJournalDb::SelectiveSyncListType listType)
{
    bool ok = false;
    QStringList list = _journal.getSelectiveSyncList(listType, &ok);
    // A failed read must not be written back, or the stored list would be replaced by one holding
    // just this path.
    if (!ok) {
        return;
    }
    list.append(Utility::trailingSlashPath(path));
    _journal.setSelectiveSyncList(listType, list);
}

void Folder::removePathFromSelectiveSyncList(const QString &path, SyncJournalDb::SelectiveSyncListType listType)
{
    bool ok = false;
    QStringList list = _journal.getSelectiveSyncList(listType, &ok);
    if (!ok) {
        return;
    }
    // Entries are stored with a trailing slash, so the path is given the same form before
    // comparing. removeAll() also takes out repeated entries, which
    // appendPathToSelectiveSyncList() does not prevent.
    list.removeAll(Utility::trailingSlashPath(path));
    _journal.setSelectiveSyncList(listType, list);
}

// Leaves the path decided in one direction only: it is taken off the undecided and white lists
// before it joins the black list. whitelistPath() mirrors this.
void Folder::blacklistPath(const QString &path)
{
    removePathFromSelectiveSyncList(path, SyncJournalDb::SelectiveSyncUndecidedList);
    removePathFromSelectiveSyncList(path, SyncJournalDb::SelectiveSyncWhiteList);
    appendPathToSelectiveSyncList(path, SyncJournalDb::SelectiveSyncBlackList);
}

void Folder::whitelistPath(const QString &path)
{
    removePathFromSelectiveSyncList(path, SyncJournalDb::SelectiveSyncUndecidedList);
    removePathFromSelectiveSyncList(path, SyncJournalDb::SelectiveSyncBlackList);
    appendPathToSelectiveSyncList(path, SyncJournalDb::SelectiveSyncWhiteList);
}

// Turns an entry such as "/Photos/" into "Photos/". The old spelling has to be removed by itself,
// since blacklistPath() works on the new one; a path without a leading slash is left alone.
void Folder::migrateBlackListPath(const QString &legacyPath)
{
    if (legacyPath.startsWith(QLatin1Char('/'))) {
        removePathFromSelectiveSyncList(legacyPath, SyncJournalDb::SelectiveSyncBlackList);
        blacklistPath(legacyPath.mid(1));
    }
}

// Does nothing if a watcher exists already or the folder is not a directory. The watcher's signals
// are connected before init(), so nothing it reports from then on is missed.
void Folder::registerFolderWatcher()
{
    if (_folderWatcher || !QFileInfo(path()).isDir()) {
        return;
    }
    const AccountPtr account = _accountState->account();
    _folderWatcher = std::make_unique<FolderWatcher>(this, account);
    // The watcher is ours alone; the parent only gives it this thread.
    connect(_folderWatcher.get(), &FolderWatcher::pathChanged, this,
        [this](const QString &changed) { slotWatchedPathChanged(changed, ChangeReason::Other); });
    connect(_folderWatcher.get(), &FolderWatcher::lostChanges, this, &Folder::slotNextSyncFullLocalDiscovery);
    connect(_folderWatcher.get(), &FolderWatcher::becameUnreliable, this, &Folder::slotWatcherUnreliable);
    if (account->capabilities().filesLockAvailable()) {
        connectLockReports();
    }
    // Connected whatever the server supports, because slotFilesLockImposed() only refreshes local
    // placeholder marks and sends no lock request.
    connect(_folderWatcher.get(), &FolderWatcher::filesLockImposed, this, &Folder::slotFilesLockImposed,
        Qt::UniqueConnection);
    _folderWatcher->init(path());
    _folderWatcher->startNotificationTest(watcherTestFilePath());
    _folderWatcher->performSetPermissionsTest(path() + QStringLiteral(".stratovelpermissions.log"));
    connect(_engine.get(), &SyncEngine::lockFileDetected, _folderWatcher.get(),
        &FolderWatcher::slotLockFileDetectedExternally);
}

// Called at registration and again on capability changes. The unique connection keeps repeated
// calls from stacking up, which would run the handlers several times for one report.
void Folder::connectLockReports()
{
    connect(_folderWatcher.get(), &FolderWatcher::filesLockReleased, this, &Folder::slotFilesLockReleased,
        Qt::UniqueConnection);
    connect(_folderWatcher.get(), &FolderWatcher::lockedFilesFound, this, &Folder::slotLockedFilesFound,
        Qt::UniqueConnection);
}

// Only silences the watcher: the object stays alive, so registerFolderWatcher() still finds it and
// returns early. For pathChanged every receiver is dropped, for the other signals just this
// folder.
void Folder::disconnectFolderWatcher()
{
    if (!_folderWatcher) {
        return;
    }
    disconnect(_folderWatcher.get(), &FolderWatcher::pathChanged, nullptr, nullptr);
    disconnect(_folderWatcher.get(), &FolderWatcher::lostChanges, this, nullptr);
    disconnect(_folderWatcher.get(), &FolderWatcher::becameUnreliable, this, nullptr);
    disconnect(_folderWatcher.get(), &FolderWatcher::filesLockReleased, this, nullptr);
    disconnect(_folderWatcher.get(), &FolderWatcher::lockedFilesFound, this, nullptr);
    disconnect(_folderWatcher.get(), &FolderWatcher::filesLockImposed, this, nullptr);
}

} // namespace FHX
