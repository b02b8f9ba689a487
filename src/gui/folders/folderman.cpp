/*
 * Keeps the set of sync folders in _folderMap, keyed by alias, and connects each one to the
 * scheduler, the lock watcher and the file manager's socket API. A new folder passes from
 * addFolder to addFolderInternal, which inserts it and connects its signals. Removal runs the
 * other way: unloadFolder undoes the registration, and releaseFolder deletes the object, at once
 * or after an aborted run has ended. Whatever is connected or registered on the way in therefore
 * needs its counterpart in unloadFolder. The constructor sets up the shared helpers and must have
 * run before a folder is added.
 */
#include "folders/folderman.h"

#include "accounts/accountmanager.h"
#include "common/asserts.h"
#include "dialogs/conflictdialog.h"
#include "common/utility.h"
#include "common/vfspluginloader.h"
#include "config/configfile.h"
#include "engine/syncfilestatustracker.h"
#include "folders/lockwatcher.h"
#include "socketapi/socketapi.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QLoggingCategory>
#include <QtWidgets/QMessageBox>

#include <array>
#include <utility>

namespace FHX {

namespace {

// Applied in this order both ways.
const std::array<std::pair<QLatin1String, QLatin1String>, 12> aliasTokens = {{
    {QLatin1String("/"), QLatin1String("__SLASH__")},
    {QLatin1String("\\"), QLatin1String("__BSLASH__")},
    {QLatin1String("?"), QLatin1String("__QMARK__")},
    {QLatin1String("%"), QLatin1String("__PERCENT__")},
    {QLatin1String("*"), QLatin1String("__STAR__")},
    {QLatin1String(":"), QLatin1String("__COLON__")},
    {QLatin1String("|"), QLatin1String("__PIPE__")},
    {QLatin1String("\""), QLatin1String("__QUOTE__")},
    {QLatin1String("<"), QLatin1String("__LESS_THAN__")},
    {QLatin1String(">"), QLatin1String("__GREATER_THAN__")},
    {QLatin1String("["), QLatin1String("__PAR_OPEN__")},
    {QLatin1String("]"), QLatin1String("__PAR_CLOSE__")},
}};

} // namespace

// Replaces one kind of character per pass, so "a/b" becomes "a__SLASH__b". The tokens consist of
// capital letters and underscores, none of which is itself replaced, so a later pass cannot damage
// a token written by an earlier one.
QString FolderMan::escapeAlias(const QString &alias)
{
    QString escaped = alias;
    for (const auto &[character, token] : aliasTokens) {
        escaped.replace(character, token);
    }
    return escaped;
}

// The way back, used by FolderDefinition::load on the group name: "a__SLASH__b" becomes "a/b". An
// alias without tokens comes through unchanged.
QString FolderMan::unescapeAlias(const QString &alias)
{
    QString unescaped = alias;
    for (const auto &[character, token] : aliasTokens) {
        unescaped.replace(token, character);
    }
    return unescaped;
}


namespace {
Q_LOGGING_CATEGORY(lcFolderMan, "stratovel.gui.folder.manager", QtInfoMsg)
} // namespace

FolderMan *FolderMan::_instance = nullptr;

// The remote change watcher is built from *_scheduler, so the scheduler must exist first. C++
// initialises members in the order the class declares them, not in the order of this list, so
// moving the declarations can break this.
FolderMan::FolderMan(QObject *parent)
    : QObject(parent)
    , _scheduler(std::make_unique<FolderSyncScheduler>(_folderMap))
    , _remoteChangeWatcher(std::make_unique<RemoteChangeWatcher>(_folderMap, *_scheduler))
    , _lockWatcher(std::make_unique<LockWatcher>())
    , _navigationPaneHelper(this)
{
    // Only one FolderMan may exist at a time, since instance() hands out this single pointer.
    FHX_ASSERT(!_instance);
    _instance = this;

    // Created before any folder is added, because the socketApi helpers and
    // connectFileStatusBroadcast silently do nothing while _socketApi is null.
    _socketApi = std::make_unique<SocketApi>(this);
    connect(this, &FolderMan::folderSyncStateChange, _socketApi.get(), &SocketApi::slotUpdateFolderView);
    // The file manager's "resolve conflict": the conflict dialog, and a sync
    // of the folder soon once the user settled it.
    connect(_socketApi.get(), &SocketApi::resolveConflictCommandReceived, this,
        [this](const QString &baseFileName, const QString &localVersion, const QString &remoteVersion, const QString &folderAlias) {
            ConflictDialog dialog;
            dialog.setBaseFilename(baseFileName);
            dialog.setLocalVersionFilename(localVersion);
            dialog.setRemoteVersionFilename(remoteVersion);
            if (dialog.exec() != QDialog::Accepted) {
                return;
            }
            // Looked up by alias only after the dialog has closed: exec() runs its own event loop,
            // in which the folder may have been removed.
            if (Folder *settled = folder(folderAlias)) {
                settled->startScheduleSelfTimer();
            }
        });

    // Only the poll and force-sync intervals are read from the configuration; the other _timing
    // values keep their initial setting until setTiming is called.
    const ConfigFile config;
    _timing.remotePollInterval = config.remotePollInterval();
    _timing.forceSyncInterval = config.forceSyncInterval();
    qCInfo(lcFolderMan) << "setting remote poll timer interval to" << _timing.remotePollInterval.count() << "msec";
    _remoteChangeWatcher->setPollInterval(_timing.remotePollInterval);

    _scheduler->setIntervals(_timing.forceSyncInterval, _timing.timeSchedulerInterval, _timing.second);
    connect(_scheduler.get(), &FolderSyncScheduler::folderSyncStateChange, this, &FolderMan::folderSyncStateChange);
    connect(_scheduler.get(), &FolderSyncScheduler::scheduleQueueChanged, this, &FolderMan::scheduleQueueChanged);
    connect(_scheduler.get(), &FolderSyncScheduler::folderNotReadyToSync, this, &FolderMan::socketApiUpdateFolderView);
    // Registering again before a run catches a folder whose directory did not exist yet when the
    // folder was added.
    connect(_scheduler.get(), &FolderSyncScheduler::aboutToStartSync, this, &FolderMan::registerFolderPath);

    // Without an account manager these connections are skipped, and removing an account then does
    // not remove its folders through this path.
    if (auto *accountManager = AccountManager::instance()) {
        connect(accountManager, &AccountManager::removeAccountFolders, this, &FolderMan::slotRemoveFoldersForAccount);
        connect(accountManager, &AccountManager::accountSyncConnectionRemoved, this, &FolderMan::slotAccountRemoved);
    }

    connect(this, &FolderMan::folderListChanged, _remoteChangeWatcher.get(),
        &RemoteChangeWatcher::slotSetupPushNotifications);
    connect(_lockWatcher.get(), &LockWatcher::fileUnlocked, this, &FolderMan::slotWatchedFileUnlocked);
}

FolderMan::~FolderMan()
{
    // The map is emptied and the scheduler told to forget the folders before they are deleted, so
    // that nothing reached from a folder's destructor finds a dying folder there. _instance is
    // cleared last and stays valid while the folders go. No folderListChanged is sent from here.
    const auto folders = _folderMap;
    _folderMap.clear();
    _scheduler->forgetAllFolders();
    qDeleteAll(folders);
    _instance = nullptr;
}

FolderMan *FolderMan::instance()
{
    // Null before the constructor has run and after the destructor.
    return _instance;
}

// Replaces all intervals at once and passes them on to the helpers. The lock watcher's check
// interval is handed over only here, not in the constructor.
void FolderMan::setTiming(const Timing &timing)
{
    _timing = timing;
    _remoteChangeWatcher->setPollInterval(_timing.remotePollInterval);
    _scheduler->setIntervals(_timing.forceSyncInterval, _timing.timeSchedulerInterval, _timing.second);
    _lockWatcher->setCheckInterval(_timing.lockCheckInterval);
}

Folder *FolderMan::folder(const QString &alias) const
{
    if (alias.isEmpty()) {
        return nullptr;
    }
    return _folderMap.value(alias, nullptr);
}

// Sets up a folder with a fresh journal; a journalPath given by the caller is replaced by the
// default name. Null means that an old journal could not be removed or the backend did not load,
// and then no folder was added and nothing was saved.
Folder *FolderMan::addFolder(AccountState *accountState, const FolderDefinition &folderDefinition)
{
    FolderDefinition definition = folderDefinition;
    definition.journalPath = definition.defaultJournalPath(accountState->account());

    // A journal left at this path describes an earlier sync, so a new folder must not start from
    // it.
    if (!ensureJournalGone(definition.absoluteJournalPath())) {
        return nullptr;
    }

    auto vfs = createVfsFromPlugin(definition.virtualFilesMode);
    if (!vfs) {
        qCWarning(lcFolderMan) << "Could not load plugin for mode" << definition.virtualFilesMode;
        return nullptr;
    }

    Folder *folder = addFolderInternal(definition, accountState, std::move(vfs));

    if (folder) {
        // Stays true only if no other folder uses the same local directory, as happens when two
        // accounts sync into one place. The flag is set before saveToSettings so that it already
        // holds for the first save.
        bool oneAccountOnly = true;
        for (Folder *other : std::as_const(_folderMap)) {
            if (other != folder && other->cleanPath() == folder->cleanPath()) {
                oneAccountOnly = false;
                break;
            }
        }
        folder->setSaveBackwardsCompatible(oneAccountOnly);
        folder->saveToSettings();
        Q_EMIT folderSyncStateChange(folder);
        Q_EMIT folderListChanged(_folderMap);
    }

    scheduleUpdateCloudStorageRegistry();
    return folder;
}

Folder *FolderMan::addFolderInternal(FolderDefinition folderDefinition, AccountState *accountState,
    std::unique_ptr<Vfs> vfs)
{
    // Every folder has a backend; without one there is no folder.
    if (!vfs) {
        qCWarning(lcFolderMan) << "Could not load plugin for mode" << folderDefinition.virtualFilesMode;
        return nullptr;
    }

    // Finds a free alias by counting up from the given one. An empty alias reads as 0 and becomes
    // "1", or "2" if "1" is taken; a taken "5" becomes "6", then "7". A taken alias that is not a
    // number also counts from 0. Blocked aliases are skipped as if they were in use.
    const QString givenAlias = folderDefinition.alias;
    int count = 0;
    while (folderDefinition.alias.isEmpty() || _folderMap.contains(folderDefinition.alias)
        || _blockedAliases.contains(folderDefinition.alias)) {
        ++count;
        folderDefinition.alias = QString::number(givenAlias.toInt() + count);
    }

    auto *folder = new Folder(folderDefinition, accountState, std::move(vfs), this, this);

    // A folder without an id gets one only while the navigation pane is in use. It is saved at
    // once, so that the next load finds the same id instead of creating another.
    if (showInExplorerNavigationPane() && folderDefinition.navigationPaneClsid.isNull()) {
        folder->setNavigationPaneClsid(QUuid::createUuid());
        folder->saveToSettings();
    }

    qCInfo(lcFolderMan) << "Adding folder to Folder Map " << folder << folder->alias();
    _folderMap.insert(folder->alias(), folder);
    // The pause signal is connected only further down, so a folder that starts out paused has to
    // be reported to the scheduler by hand.
    if (folder->syncPaused()) {
        _scheduler->slotFolderSyncPaused(folder, true);
    }

    connect(folder, &Folder::syncStarted, _scheduler.get(), &FolderSyncScheduler::slotFolderSyncStarted);
    connect(folder, &Folder::syncFinished, _scheduler.get(), &FolderSyncScheduler::slotFolderSyncFinished);
    connect(folder, &Folder::syncStateChange, this, &FolderMan::slotForwardFolderSyncStateChange);
    connect(folder, &Folder::syncPausedChanged, _scheduler.get(), &FolderSyncScheduler::slotFolderSyncPaused);
    connect(folder, &Folder::canSyncChanged, this, &FolderMan::slotFolderCanSyncChanged);

    connectFileStatusBroadcast(folder);
    connect(folder, &Folder::watchedFileChangedExternally, &folder->syncEngine().syncFileStatusTracker(),
        &SyncFileStatusTracker::slotPathTouched);

    // Comes last, when the folder is in the map and its signals are connected, so that the first
    // reported change finds everything in place.
    folder->registerFolderWatcher();
    registerFolderPath(folder);
    return folder;
}

// Announces the folder to the file manager only if its directory exists and it can sync; otherwise
// it does nothing, and the start of a later run tries again.
void FolderMan::registerFolderPath(Folder *folder)
{
    if (!folder) {
        return;
    }
    if (QDir(folder->path()).exists() && folder->canSync()) {
        socketApiRegisterPath(folder->alias());
    }
}

// Takes the folder out of the map, the scheduler and the file manager, but does not delete it; the
// caller does that. The connections are cut one by one because a folder with an aborted run lives
// on for a while, and its signals must not reach this class as if it were still loaded. Each
// disconnect matches a connect in addFolderInternal, so the two must change together.
void FolderMan::unloadFolder(Folder *folder)
{
    if (!folder) {
        return;
    }
    socketApiUnregisterPath(folder->alias());
    _folderMap.remove(folder->alias());
    _scheduler->forgetFolder(folder);

    disconnect(folder, &Folder::syncStarted, _scheduler.get(), &FolderSyncScheduler::slotFolderSyncStarted);
    disconnect(folder, &Folder::syncFinished, _scheduler.get(), &FolderSyncScheduler::slotFolderSyncFinished);
    disconnect(folder, &Folder::syncStateChange, this, &FolderMan::slotForwardFolderSyncStateChange);
    disconnect(folder, &Folder::syncPausedChanged, _scheduler.get(), &FolderSyncScheduler::slotFolderSyncPaused);
    disconnect(folder, &Folder::canSyncChanged, this, &FolderMan::slotFolderCanSyncChanged);

    disconnectFileStatusBroadcast(folder);
    disconnect(folder, &Folder::watchedFileChangedExternally, &folder->syncEngine().syncFileStatusTracker(),
        &SyncFileStatusTracker::slotPathTouched);
}

// Expects unloadFolder to have run. That cut the scheduler's syncFinished connection, which is
// restored here so that the scheduler still learns that the aborted run is over.
void FolderMan::releaseFolder(Folder *folder, bool waitForRunEnd)
{
    if (!waitForRunEnd) {
        delete folder;
        return;
    }
    // The aborted run still uses the journal and the tree; the folder goes
    // once it has reported its end.
    connect(folder, &Folder::syncFinished, _scheduler.get(), &FolderSyncScheduler::slotFolderSyncFinished);
    // The folder itself emits this signal, so a plain delete would destroy it in the middle of its
    // own emission. deleteLater waits for the event loop.
    connect(folder, &Folder::syncFinished, folder, &QObject::deleteLater);
}

void FolderMan::removeFolder(Folder *folder)
{
    if (!folder) {
        qCCritical(lcFolderMan) << "Can not remove null folder";
        return;
    }
    qCInfo(lcFolderMan) << "Removing " << folder->alias();

    // Read once, before the run is aborted: the abort may change the answer, and the wiping and
    // the deletion below must agree on it.
    const bool currentlyRunning = folder->isBusy() || folder == _scheduler->currentSyncFolder();
    if (currentlyRunning) {
        folder->slotTerminateSync();
    }
    if (_scheduler->removeFromSyncQueue(folder)) {
        Q_EMIT scheduleQueueChanged();
    }

    folder->setSyncPaused(true);
    // An idle folder has no run using its journal and can be wiped right away; a running one is
    // wiped on syncFinished below.
    if (!currentlyRunning) {
        folder->wipeForRemoval();
    }
    folder->removeFromSettings();
    Utility::removeFavLink(folder->path());
    unloadFolder(folder);

    if (currentlyRunning) {
        // The journal goes only after the aborted run has let go of it, or
        // the run's last writes would bring it back.
        connect(folder, &Folder::syncFinished, folder, [folder] { folder->wipeForRemoval(); });
    }
    // Called after the wipe has been connected. Qt calls slots in the order of their connection,
    // so the journal is wiped before the scheduler hears of the end and before the folder is
    // deleted.
    releaseFolder(folder, currentlyRunning);

    scheduleUpdateCloudStorageRegistry();
    Q_EMIT folderListChanged(_folderMap);
}

// Drops the folders from memory and returns how many there were. Unlike removeFolder, it calls
// neither removeFromSettings nor wipeForRemoval, and it deletes each folder without waiting for a
// run to end.
int FolderMan::unloadAndDeleteAllFolders()
{
    int count = 0;
    // Iterates over a copy, because unloadFolder removes entries from _folderMap.
    const auto folders = _folderMap;
    for (Folder *folder : folders) {
        unloadFolder(folder);
        delete folder;
        ++count;
    }
    FHX_ASSERT(_folderMap.isEmpty());

    _scheduler->forgetAllFolders();
    Q_EMIT folderListChanged(_folderMap);
    Q_EMIT scheduleQueueChanged();
    return count;
}

// Returns true at once if there is no file. Otherwise it tries to delete the file and, on failure,
// asks the user, repeating until the file is gone or the user gives up. The message box blocks the
// caller meanwhile.
bool FolderMan::ensureJournalGone(const QString &journalPath)
{
    while (QFile::exists(journalPath) && !QFile::remove(journalPath)) {
        qCWarning(lcFolderMan) << "Could not remove old db file at" << journalPath;
        const int answer = QMessageBox::warning(nullptr, tr("Could not reset folder state"),
            tr("An old sync journal \"%1\" was found, but could not be removed. Please make sure that no application "
               "is currently using it.")
                .arg(QDir::fromNativeSeparators(QDir::cleanPath(journalPath))),
            QMessageBox::Retry | QMessageBox::Abort);
        // Closing the box counts as Abort, and addFolder then gives up.
        if (answer != QMessageBox::Retry) {
            return false;
        }
    }
    return true;
}

// The setting is stored per folder but treated as one: setIgnoreHiddenFiles gives each loaded
// folder the same value, and the first in the map answers here. Without folders the answer is
// false.
bool FolderMan::ignoreHiddenFiles() const
{
    if (_folderMap.isEmpty()) {
        return false;
    }
    return _folderMap.first()->definition().ignoreHiddenFiles;
}

void FolderMan::setIgnoreHiddenFiles(bool ignore)
{
    // With no folder loaded there is nowhere to keep the value, and the call has no effect.
    for (Folder *folder : std::as_const(_folderMap)) {
        folder->setIgnoreHiddenFiles(ignore);
        folder->saveToSettings();
    }
}

void FolderMan::slotAccountRemoved(AccountState *accountState)
{
    // Collected first, because removeFolder changes _folderMap and would upset a loop running over
    // it.
    QList<Folder *> foldersToRemove;
    for (Folder *folder : std::as_const(_folderMap)) {
        if (folder->accountState() == accountState) {
            foldersToRemove.append(folder);
        }
    }
    for (Folder *folder : std::as_const(foldersToRemove)) {
        removeFolder(folder);
    }
}

void FolderMan::slotRemoveFoldersForAccount(AccountState *accountState)
{
    slotAccountRemoved(accountState);
    // removeFolder already signals once per folder; this one also reaches listeners when the
    // account had no folders.
    Q_EMIT folderListChanged(_folderMap);
}

// --- what folders ask of their keeper ---

void FolderMan::scheduleEtagJob(const QString &alias, RequestEtagJob *job)
{
    slotScheduleETagJob(alias, job);
}

void FolderMan::syncOnceFileUnlocks(const QString &path)
{
    slotSyncOnceFileUnlocks(path);
}

void FolderMan::unregisterPath(const QString &alias)
{
    socketApiUnregisterPath(alias);
}

// --- file manager integration ---
// What the socket API, the navigation pane helper and the lock watcher are
// told of the folder set.

void FolderMan::socketApiRegisterPath(const QString &alias)
{
    if (_socketApi) {
        _socketApi->slotRegisterPath(alias);
    }
}

void FolderMan::socketApiUnregisterPath(const QString &alias)
{
    if (_socketApi) {
        _socketApi->slotUnregisterPath(alias);
    }
}

void FolderMan::socketApiUpdateFolderView(Folder *folder)
{
    if (_socketApi) {
        _socketApi->slotUpdateFolderView(folder);
    }
}

void FolderMan::connectFileStatusBroadcast(Folder *folder)
{
    if (_socketApi) {
        // UniqueConnection keeps a second call for the same folder from sending each status
        // message twice.
        connect(&folder->syncEngine().syncFileStatusTracker(), &SyncFileStatusTracker::fileStatusChanged,
            _socketApi.get(), &SocketApi::broadcastStatusPushMessage, Qt::UniqueConnection);
    }
}

void FolderMan::disconnectFileStatusBroadcast(Folder *folder)
{
    if (_socketApi) {
        disconnect(&folder->syncEngine().syncFileStatusTracker(), &SyncFileStatusTracker::fileStatusChanged,
            _socketApi.get(), &SocketApi::broadcastStatusPushMessage);
    }
}

void FolderMan::scheduleUpdateCloudStorageRegistry()
{
    _navigationPaneHelper.scheduleUpdateCloudStorageRegistry();
}

bool FolderMan::showInExplorerNavigationPane() const
{
    return _navigationPaneHelper.showInExplorerNavigationPane();
}

void FolderMan::lockWatcherAddFile(const QString &path)
{
    _lockWatcher->addFile(path);
}

void FolderMan::slotFolderCanSyncChanged()
{
    // sender() is set only while a signal is being delivered, so this slot must not be called
    // directly.
    auto *folder = qobject_cast<Folder *>(sender());
    FHX_ASSERT(folder);
    if (!folder) {
        return;
    }
    // The file manager sees a folder only while it can sync. Unlike registerFolderPath, this does
    // not check that the directory exists.
    if (folder->canSync()) {
        socketApiRegisterPath(folder->alias());
    } else {
        socketApiUnregisterPath(folder->alias());
    }
}

void FolderMan::slotForwardFolderSyncStateChange()
{
    // Takes the folder from sender() and passes it along, so that listeners need not connect to
    // each folder separately.
    if (auto *folder = qobject_cast<Folder *>(sender())) {
        Q_EMIT folderSyncStateChange(folder);
    }
}

// First half of a round trip: the lock watcher takes the path, and its fileUnlocked signal later
// arrives in slotWatchedFileUnlocked.
void FolderMan::slotSyncOnceFileUnlocks(const QString &path)
{
    lockWatcherAddFile(path);
}

void FolderMan::slotWatchedFileUnlocked(const QString &path)
{
    // The folder is looked up only now, since it may have been removed while the file was locked;
    // a path outside the loaded folders is ignored. The UnLock reason tells the folder that the
    // lock ended, not that the content changed.
    if (Folder *folder = folderForPath(path)) {
        folder->slotWatchedPathChanged(path, Folder::ChangeReason::UnLock);
    }
}

} // namespace FHX
