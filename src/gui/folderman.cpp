/*
 * Translates folder aliases to and from a form without the characters in the token table, and
 * holds the single folder manager together with the folders it owns. escapeAlias and unescapeAlias
 * walk the same table in opposite directions and touch no manager state. The constructor publishes
 * the object through _instance; the destructor deletes the folders in _folderMap and withdraws it,
 * so instance() gives a manager just between the two. scheduleEtagJob, syncOnceFileUnlocks and
 * unregisterPath hand their arguments straight to a matching slot or socketApi method.
 */
#include "folderman.h"

#include "common/asserts.h"

#include <QtCore/QLoggingCategory>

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

// Runs one replacement pass per table entry over a copy of the alias, so "a/b:c" becomes
// "a__SLASH__b:c" in the first pass and "a__SLASH__b__COLON__c" in the sixth. The tokens consist
// of capital letters and underscores, none of which is a character the table replaces, so a later
// pass cannot damage a token written by an earlier one. A new entry has to keep to that. An alias
// with none of the characters, or an empty one, comes back unchanged.
QString FolderMan::escapeAlias(const QString &alias)
{
    QString escaped = alias;
    for (const auto &[character, token] : aliasTokens) {
        escaped.replace(character, token);
    }
    return escaped;
}

// Swaps the two sides of each table entry, so "a__SLASH__b__COLON__c" turns back into "a/b:c". The
// match is case-sensitive: "__slash__" stays as it is. "__BSLASH__" is not caught by the earlier
// "__SLASH__" pass, because the B stands between its underscores and the S.
QString FolderMan::unescapeAlias(const QString &alias)
{
    QString unescaped = alias;
    for (const auto &[character, token] : aliasTokens) {
        unescaped.replace(token, character);
    }
    return unescaped;
}

// The parts of the manager below are filled in one by one; until then they
// do nothing and report nothing.

FolderMan *FolderMan::_instance = nullptr;

FolderMan::FolderMan(QObject *parent)
    : QObject(parent)
{
    // Checked before the assignment below, which would otherwise overwrite the pointer to a
    // manager that is still alive.
    FHX_ASSERT(!_instance);
    _instance = this;
}

FolderMan::~FolderMan()
{
    // Deletes the Folder objects but leaves their pointers in the map, hence the clear() that
    // follows. _instance is reset last, so code that runs while a folder is being destroyed still
    // gets this manager from instance().
    qDeleteAll(_folderMap);
    _folderMap.clear();
    // Lets a later manager pass the assertion in the constructor.
    _instance = nullptr;
}

// Null before a manager is constructed and again after it is destroyed, so callers at startup or
// shutdown have to check.
FolderMan *FolderMan::instance() { return _instance; }
// Replaces the settings as a whole; a caller that wants to change one value must fill in the
// others too.
void FolderMan::setTiming(const Timing &timing) { _timing = timing; }
// An unknown alias gives null as well, since value() returns a default pointer and adds no entry
// to the map. The folder returned still belongs to the manager and must not be deleted by the
// caller.
Folder *FolderMan::folder(const QString &alias) const { return alias.isEmpty() ? nullptr : _folderMap.value(alias); }
Folder *FolderMan::addFolder(AccountState *, const FolderDefinition &) { return nullptr; }
Folder *FolderMan::addFolderInternal(FolderDefinition, AccountState *, std::unique_ptr<Vfs>) { return nullptr; }
void FolderMan::registerFolderPath(Folder *) { }
void FolderMan::removeFolder(Folder *) { }
void FolderMan::unloadFolder(Folder *) { }
int FolderMan::unloadAndDeleteAllFolders() { return 0; }
bool FolderMan::ensureJournalGone(const QString &) { return true; }
bool FolderMan::ignoreHiddenFiles() const { return false; }
void FolderMan::setIgnoreHiddenFiles(bool) { }
int FolderMan::setupFolders() { return 0; }
void FolderMan::setupFoldersHelper(QSettings &, AccountStatePtr, const QStringList &, bool, bool) { }
int FolderMan::setupFoldersMigration() { return 0; }
void FolderMan::setupLegacyFolder(const QString &, AccountState *) { }
void FolderMan::backwardMigrationSettingsKeys(QStringList *, QStringList *) { }
std::pair<FolderMan::PathValidityResult, QString> FolderMan::checkPathValidityForNewFolder(const QString &, const QUrl &) const { return {PathOk, {}}; }
QString FolderMan::checkLocalPathUsable(const QString &) { return {}; }
QString FolderMan::canonicalizedPath(const QString &path) { return path; }
int FolderMan::countSyncJournals(const QString &) { return 0; }
Result<void, QString> FolderMan::checkSingleAccountFolder(const QString &) { return {}; }
QString FolderMan::findFreeNewFolderPath(const QString &basePath, const QUrl &, NewFolderPathStrategy) const { return basePath; }
Folder *FolderMan::folderForPath(const QString &) const { return nullptr; }
QStringList FolderMan::findFileInLocalFolders(const QString &, const AccountPtr &) const { return {}; }
void FolderMan::putPathInSelectiveSyncList(const QString &, SyncJournalDb::SelectiveSyncListType) { }
void FolderMan::excludePathFromSync(const QString &) { }
void FolderMan::includePathInSync(const QString &) { }
void FolderMan::leaveShare(const QString &) { }
bool FolderMan::startFromScratch(const QString &) { return false; }
QString FolderMan::freeBackupName(const QString &) { return {}; }
int FolderMan::backoffSeconds(int) { return 0; }
std::chrono::milliseconds FolderMan::nextSyncDelay(qint64, qint64) { return std::chrono::milliseconds(100); }
void FolderMan::scheduleFolder(Folder *) { }
void FolderMan::scheduleFolderNext(Folder *) { }
void FolderMan::scheduleFolderNow(Folder *) { }
void FolderMan::scheduleEveryFolder() { }
void FolderMan::startScheduledSyncSoon() { }
bool FolderMan::hasRunningSync() const { return false; }
// Just records the flag; nothing is started or stopped by the call itself.
void FolderMan::setSyncEnabled(bool enabled) { _syncEnabled = enabled; }
void FolderMan::tryEtagChecks(const QList<Folder *> &) { }
void FolderMan::runEtagJobIfPossible(Folder *) { }
bool FolderMan::filesPushReady(const Account *) { return false; }
void FolderMan::reapplyNetworkLimits(const AccountPtr &) { }
void FolderMan::restartApplication() { }
// Writes through status and unresolvedConflicts without a null check, so both must point to real
// variables. The ProgressInfo pointer is left untouched, and a caller that reads it afterwards
// must have set it beforehand.
void FolderMan::overallSyncStatus(const QList<Folder *> &, SyncResult::Status *status, bool *unresolvedConflicts, ProgressInfo **) { *status = SyncResult::Undefined; *unresolvedConflicts = false; }
QString FolderMan::syncStatusText(SyncResult::Status, bool, bool, const ProgressInfo *) { return {}; }
// Passes the job pointer on as it is and keeps no copy of it here.
void FolderMan::scheduleEtagJob(const QString &alias, RequestEtagJob *job) { slotScheduleETagJob(alias, job); }
void FolderMan::syncOnceFileUnlocks(const QString &path) { slotSyncOnceFileUnlocks(path); }
void FolderMan::unregisterPath(const QString &alias) { socketApiUnregisterPath(alias); }
void FolderMan::slotAccountStateChanged() { }
void FolderMan::slotScheduleAppRestart() { }
void FolderMan::slotSyncOnceFileUnlocks(const QString &) { }
void FolderMan::slotScheduleETagJob(const QString &, RequestEtagJob *) { }
void FolderMan::slotWipeFolderForAccount(AccountState *) { }
void FolderMan::forceSyncForFolder(Folder *) { }
void FolderMan::removeE2eFiles(const AccountPtr &) { }
void FolderMan::slotFolderSyncPaused(Folder *, bool) { }
void FolderMan::slotFolderCanSyncChanged() { }
void FolderMan::slotFolderSyncStarted() { }
void FolderMan::slotFolderSyncFinished(const SyncResult &) { }
void FolderMan::slotRunOneEtagJob() { }
void FolderMan::slotEtagJobDestroyed(QObject *) { }
void FolderMan::slotStartScheduledFolderSync() { }
void FolderMan::slotEtagPollTimerTimeout() { }
void FolderMan::slotAccountRemoved(AccountState *) { }
void FolderMan::slotRemoveFoldersForAccount(AccountState *) { }
void FolderMan::slotForwardFolderSyncStateChange() { }
void FolderMan::slotServerVersionChanged(const AccountPtr &) { }
void FolderMan::slotWatchedFileUnlocked(const QString &) { }
void FolderMan::slotScheduleFolderByTime() { }
void FolderMan::slotSetupPushNotifications(const Folder::Map &) { }
void FolderMan::slotProcessFilesPushNotification(Account *) { }
void FolderMan::slotProcessFileIdsPushNotification(Account *, const QList<qint64> &) { }
void FolderMan::slotConnectToPushNotifications(const AccountPtr &) { }
void FolderMan::slotLeaveShare(const QString &, const QByteArray &) { }
void FolderMan::slotLeaveShare(const QString &) { }
void FolderMan::socketApiRegisterPath(const QString &) { }
void FolderMan::socketApiUnregisterPath(const QString &) { }
void FolderMan::socketApiUpdateFolderView(Folder *) { }
void FolderMan::connectFileStatusBroadcast(Folder *) { }
void FolderMan::disconnectFileStatusBroadcast(Folder *) { }
void FolderMan::scheduleUpdateCloudStorageRegistry() { }
bool FolderMan::showInExplorerNavigationPane() const { return false; }
void FolderMan::lockWatcherAddFile(const QString &) { }
void FolderMan::releaseFolder(Folder *, bool) { }
bool FolderMan::removeFromSyncQueue(Folder *) { return false; }
QString FolderMan::relativePathIn(const Folder *, const QString &) { return {}; }
void FolderMan::migrateLegacyGroup(QSettings &, const QString &, AccountState *) { }

} // namespace FHX
