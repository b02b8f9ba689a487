/*
 * Three kinds of news write the same set of display values: a folder's sync state, a running
 * sync's progress and the account's connection. load() picks the account, connects to it and its
 * folders and reads their present state; from then on signals drive the updates. The values are
 * written through setters that emit only on a real change, so frequent progress reports do not
 * make QML redraw for nothing. _foldersWithErrors carries trouble from one update to the next,
 * which lets a failed folder stay visible after another one succeeds.
 */
#include "tray/syncstatussummary.h"

#include "tray/user.h"

#include "accounts/accountmanager.h"
#include "folders/folderman.h"

#include "common/utility.h"
#include "config/theme.h"
#include "propagator/progressinfo.h"

#include <algorithm>
#include <cmath>

namespace FHX {

Q_LOGGING_CATEGORY(lcSyncStatusSummary, "stratovel.gui.syncstatussummary", QtInfoMsg)

namespace {

    // The function object is built on first call, so a source can be set at any point of start-up
    // without depending on the order of static initialisation.
    SyncStatusSummary::CurrentAccountSource &currentAccountSource()
    {
        static SyncStatusSummary::CurrentAccountSource source;
        return source;
    }

    AccountStatePtr currentAccount()
    {
        // An empty std::function tests false. Once a source is set its answer counts even when it
        // is null; there is no falling back to the first account then.
        if (const auto &source = currentAccountSource()) {
            return source();
        }
        const QList<AccountStatePtr> accounts = AccountManager::instance()->accounts();
        return accounts.isEmpty() ? AccountStatePtr() : accounts.first();
    }

    Folder::Map currentFolderMap()
    {
        FolderMan *folderMan = FolderMan::instance();
        return folderMan ? folderMan->map() : Folder::Map();
    }

} // namespace

// Only stores the source. Summaries that already exist keep their account until their next load().
void SyncStatusSummary::setCurrentAccountSource(CurrentAccountSource source)
{
    currentAccountSource() = std::move(source);
}

SyncStatusSummary::SyncStatusSummary(QObject *parent)
    : QObject(parent)
    , _syncIcon(Theme::instance()->syncStatusOk())
    , _syncStatusString(tr("All synced!"))
{
    if (FolderMan *folderMan = FolderMan::instance()) {
        connect(folderMan, &FolderMan::folderListChanged, this, &SyncStatusSummary::followFolderProgress);
        connect(folderMan, &FolderMan::folderSyncStateChange, this, &SyncStatusSummary::updateFromFolderState);
    }
}

void SyncStatusSummary::load()
{
    const AccountStatePtr accountState = currentAccount();
    if (!accountState) {
        return;
    }
    // The order matters: followFolderProgress() and refreshFromFolders() compare each folder with
    // _accountState, so the account comes first, and the errors are cleared before the refresh
    // because the refresh fills them in again.
    setAccountState(accountState);
    _foldersWithErrors.clear();
    followFolderProgress(currentFolderMap());
    refreshFromFolders();
}

// The new pointer must not be null, which load() checks beforehand. The old account is
// disconnected first, or its connection changes would go on overwriting the new account's display.
void SyncStatusSummary::setAccountState(const AccountStatePtr &accountState)
{
    if (accountState == _accountState) {
        return;
    }
    if (_accountState) {
        disconnect(_accountState.data(), &AccountState::isConnectedChanged, this, &SyncStatusSummary::showAccountState);
    }
    _accountState = accountState;
    connect(_accountState.data(), &AccountState::isConnectedChanged, this, &SyncStatusSummary::showAccountState);
}

// Runs on load() and again whenever the folder list changes, so the same folder is seen many
// times; the unique connection keeps one progress report from being handled twice. Folders of
// other accounts are disconnected, which drops those of the previous account after a switch.
void SyncStatusSummary::followFolderProgress(const Folder::Map &folderMap)
{
    for (Folder *folder : folderMap) {
        if (_accountState && folder->accountState() == _accountState.data()) {
            connect(folder, &Folder::progressInfo, this, &SyncStatusSummary::updateFromProgress, Qt::UniqueConnection);
        } else {
            disconnect(folder, &Folder::progressInfo, this, &SyncStatusSummary::updateFromProgress);
        }
    }
}

void SyncStatusSummary::refreshFromFolders()
{
    // Each folder's state is applied over the one before. With folder A in Error and then B in
    // Success, A's entry in _foldersWithErrors makes the result an error still. Without a folder
    // nothing would set the texts, so the account's own state is shown instead.
    bool anyFolder = false;
    for (Folder *folder : currentFolderMap()) {
        if (_accountState && folder->accountState() == _accountState.data()) {
            anyFolder = true;
            updateFromFolderState(folder);
        }
    }
    if (!anyFolder) {
        showAccountState();
    }
}

void SyncStatusSummary::updateFromFolderState(Folder *folder)
{
    // The folder manager reports on the folders of every account, so those that do not belong to
    // the followed one are dropped here.
    if (!folder || !_accountState || folder->accountState() != _accountState.data()) {
        return;
    }
    // Being offline outranks the folder's last result, which is neither shown nor recorded here;
    // errors remembered earlier are kept.
    if (!_accountState->isConnected()) {
        setSyncPaused(false);
        setSyncing(false);
        setTotalFiles(0);
        setSyncStatusString(tr("Offline"));
        setSyncStatusDetailString(_accountState->state() == AccountState::NeedToSignTermsOfService
                ? tr("You need to accept the terms of service")
                : QString());
        setSyncIcon(Theme::instance()->folderOffline());
        return;
    }

    const SyncResult::Status status = User::folderTrayStatus(folder->syncResult());
    // Only Success takes a folder off the list. A folder that is running again or paused keeps its
    // entry, so it still counts as troubled until a run ends well.
    switch (status) {
    case SyncResult::Problem:
    case SyncResult::Error:
    case SyncResult::SetupError:
        _foldersWithErrors[folder->alias()] = status;
        break;
    case SyncResult::Success:
        _foldersWithErrors.erase(folder->alias());
        break;
    default:
        break;
    }
    setNeedsSandboxReapproval(false);
    applySyncStatus(status);
}

void SyncStatusSummary::applySyncStatus(SyncResult::Status status)
{
    const Theme *theme = Theme::instance();
    // Set ahead of the switch so that it is right for every status, including those the switch
    // leaves alone.
    setSyncPaused(status == SyncResult::Paused || status == SyncResult::SyncAbortRequested);
    switch (status) {
    case SyncResult::Problem:
        setSyncing(false);
        setTotalFiles(0);
        setSyncStatusString(tr("Some files could not be synced!"));
        setSyncStatusDetailString(tr("See below for warnings"));
        setSyncIcon(theme->warning());
        break;
    case SyncResult::NotYetStarted:
    case SyncResult::SyncRunning:
        setSyncing(true);
        // The count is 0 until the run's first progress report with files, so a starting sync
        // reads "Checking folder changes"; once a report has set it to 12, say, the text is
        // "Syncing changes".
        setSyncStatusString(_totalFiles > 0 ? tr("Syncing changes") : tr("Checking folder changes"));
        setSyncStatusDetailString(QString());
        setSyncIcon(theme->sync());
        break;
    case SyncResult::SyncAbortRequested:
    case SyncResult::Paused:
        setSyncing(false);
        setTotalFiles(0);
        setSyncStatusString(tr("Sync paused"));
        setSyncStatusDetailString(QString());
        setSyncIcon(theme->pause());
        break;
    case SyncResult::Error:
    case SyncResult::SetupError:
        setSyncing(false);
        setTotalFiles(0);
        setSyncStatusString(tr("Some files couldn't be synced!"));
        setSyncStatusDetailString(tr("See below for errors"));
        setSyncIcon(theme->error());
        break;
    case SyncResult::Success:
        // A folder that finished well does not hide another folder's error
        // or warning: that one is shown again, since the well-ending run's
        // own progress has replaced it meanwhile.
        if (!_foldersWithErrors.empty()) {
            // Entries with Problem and SetupError together give Error; entries with Problem alone
            // give Problem. The nested call ends there, as neither of those cases calls this
            // method again.
            const bool anyError = std::any_of(_foldersWithErrors.cbegin(), _foldersWithErrors.cend(),
                [](const auto &entry) { return entry.second != SyncResult::Problem; });
            applySyncStatus(anyError ? SyncResult::Error : SyncResult::Problem);
            break;
        }
        setSyncing(false);
        setTotalFiles(0);
        setSyncStatusString(tr("All synced!"));
        setSyncStatusDetailString(QString());
        setSyncIcon(theme->ok());
        break;
    default:
        break;
    }
}

// The display when no folder's state decides it; also the slot for connection changes. A null
// account is not treated as offline: it ends at "No synchronization configured".
void SyncStatusSummary::showAccountState()
{
    setSyncPaused(false);
    setSyncing(false);
    setTotalFiles(0);
    setSyncStatusDetailString(QString());
    if (_accountState && !_accountState->isConnected()) {
        setSyncStatusString(tr("Offline"));
        setSyncIcon(Theme::instance()->folderOffline());
        return;
    }
    const Folder::Map folders = currentFolderMap();
    const bool anyFolder = _accountState && std::any_of(folders.cbegin(), folders.cend(), [this](Folder *folder) {
        return folder->accountState() == _accountState.data();
    });
    if (anyFolder) {
        setSyncStatusString(tr("All synced!"));
        setSyncIcon(Theme::instance()->syncStatusOk());
    } else {
        setSyncStatusString(tr("No synchronization configured"));
        setSyncIcon(Theme::instance()->pause());
    }
}

void SyncStatusSummary::updateFromProgress(const ProgressInfo &progress)
{
    const qint64 completedSize = progress.completedSize();
    const qint64 currentFile = progress.currentFile();
    const qint64 completedFiles = progress.completedFiles();
    // The totals are raised to what is already done or under way, so the texts cannot read "5 MB
    // of 4 MB" or "file 8 of 7".
    const qint64 totalSize = std::max(progress.totalSize(), completedSize);
    const qint64 fileCount = std::max(progress.totalFiles(), currentFile);

    // Tests the count of the previous report, so it has to come before setTotalFiles(). That way
    // "Syncing" is set once as a run begins and does not overwrite the "file x of y" text on later
    // reports.
    if (_totalFiles <= 0 && fileCount > 0) {
        setSyncStatusString(tr("Syncing"));
    }
    setTotalFiles(fileCount);

    qint64 percent = 0;
    if (fileCount > 0) {
        // Bytes and files are added up: 300 of 1000 bytes and 2 of 10 files give 302 / 1010, which
        // rounds to 30 percent and is stored as 0.3. Counting files lets a run of empty files
        // advance too, and keeps the divisor above zero when the sizes are 0.
        const double done = double(completedSize) + double(completedFiles);
        const double whole = double(totalSize) + double(fileCount);
        percent = std::llround(done / whole * 100.0);
    }
    percent = std::clamp<qint64>(percent, 0, 100);
    setSyncProgress(double(percent) / 100.0);

    // With a total size of 0 there is no amount to tell, and the detail line stays as it was.
    if (totalSize > 0) {
        const QString completed = Utility::octetsToString(completedSize);
        const QString total = Utility::octetsToString(totalSize);
        if (progress.trustEta()) {
            setSyncStatusDetailString(tr("%1 of %2 · %3 left")
                    .arg(completed, total, Utility::durationToDescriptiveString1(progress.totalProgress().etaMsecs)));
        } else {
            setSyncStatusDetailString(tr("%1 of %2").arg(completed, total));
        }
    }
    // Before the first file is under way there is no "file 0" to tell: the
    // status stays "Syncing".
    if (fileCount > 0 && currentFile > 0) {
        setSyncStatusString(tr("Syncing file %1 of %2").arg(QString::number(currentFile), QString::number(fileCount)));
    }
}

void SyncStatusSummary::setSyncProgress(double value)
{
    // A value that is not a number differs from every value, itself too.
    if (value == _syncProgress) {
        return;
    }
    _syncProgress = value;
    Q_EMIT syncProgressChanged();
}

void SyncStatusSummary::setSyncIcon(const QUrl &value)
{
    if (value == _syncIcon) {
        return;
    }
    _syncIcon = value;
    Q_EMIT syncIconChanged();
}

// True only for NotYetStarted and SyncRunning; the paused, failed, finished and offline displays
// set it back.
void SyncStatusSummary::setSyncing(bool value)
{
    if (value == _syncing) {
        return;
    }
    _syncing = value;
    Q_EMIT syncingChanged();
}

void SyncStatusSummary::setSyncStatusString(const QString &value)
{
    if (value == _syncStatusString) {
        return;
    }
    _syncStatusString = value;
    Q_EMIT syncStatusStringChanged();
}

void SyncStatusSummary::setSyncStatusDetailString(const QString &value)
{
    if (value == _syncStatusDetailString) {
        return;
    }
    _syncStatusDetailString = value;
    Q_EMIT syncStatusDetailStringChanged();
}

// Besides being shown, the count marks whether a run has reported files yet. The displays of an
// ended, paused or offline sync reset it to 0, so that the next run starts with its opening texts
// again.
void SyncStatusSummary::setTotalFiles(qint64 value)
{
    if (value == _totalFiles) {
        return;
    }
    _totalFiles = value;
    Q_EMIT totalFilesChanged();
}

void SyncStatusSummary::setNeedsSandboxReapproval(bool value)
{
    if (value == _needsSandboxReapproval) {
        return;
    }
    _needsSandboxReapproval = value;
    Q_EMIT needsSandboxReapprovalChanged();
}

void SyncStatusSummary::setSyncPaused(bool value)
{
    if (value == _syncPaused) {
        return;
    }
    _syncPaused = value;
    Q_EMIT syncPausedChanged();
}

} // namespace FHX
