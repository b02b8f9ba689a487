/*
 * Builds the folder set anew from the settings or, when these hold no account group, imports it
 * from older .cfg files. setupFolders empties the map, collects the group paths that are too new
 * to read and hands three groups per account to setupFoldersHelper. The import runs from
 * setupFoldersMigration through setupLegacyFolder to migrateLegacyGroup. Both ways end in
 * createVfsFromPlugin and addFolderInternal, and a folder without a backend is left out. The
 * settings object carries its current group from call to call, so each beginGroup needs its
 * endGroup on every way out.
 */
#include "folders/folderman.h"

#include "account/account.h"
#include "accounts/accountmanager.h"
#include "common/utility.h"
#include "common/vfspluginloader.h"
#include "config/configfile.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QLoggingCategory>

namespace FHX {

namespace {
Q_LOGGING_CATEGORY(lcFolderMan, "stratovel.gui.folder.manager", QtInfoMsg)

// The highest folder settings version this program understands.
constexpr int maxFolderSettingsVersion = 13;

// Settings name the journal to move into a folder; anything not named like a
// journal stays where it is, whatever the settings say.
bool isNamedLikeJournal(const QString &path)
{
    // The test looks at the last path component alone: /data/old/.sync_ab12.db passes,
    // /data/old/notes.txt does not. The caller tests the main file and lets the answer stand for
    // its -shm and -wal companions.
    const QString name = QFileInfo(path).fileName();
    for (const char *pattern : {".sync_*.db", "._sync_*.db", ".rezir_journal.db"}) {
        if (QDir::match(QString::fromLatin1(pattern), name)) {
            return true;
        }
    }
    return false;
}

QString currentGroupPath(const QSettings &settings)
{
    return settings.group();
}
} // namespace

int FolderMan::setupFolders()
{
    // With the old folders still in the map, setupFoldersHelper would take each stored one for set
    // up already and skip it.
    unloadAndDeleteAllFolders();

    auto settings = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
    const QStringList accountsWithSettings = settings->childGroups();
    if (accountsWithSettings.isEmpty()) {
        const int result = setupFoldersMigration();
        if (result > 0) {
            AccountManager::instance()->save(false);
        }
        return result;
    }

    qCInfo(lcFolderMan) << "Setup folders from settings file";
    QStringList skipSettingsKeys;
    // Both output parameters are the same list, so whole groups and single folders that are too
    // new land in it side by side. The group paths are matched in the lambda below, the folder
    // paths in setupFoldersHelper.
    backwardMigrationSettingsKeys(&skipSettingsKeys, &skipSettingsKeys);

    const auto accounts = AccountManager::instance()->accounts();
    for (const AccountStatePtr &account : accounts) {
        const QString id = account->account()->id();
        if (!accountsWithSettings.contains(id)) {
            continue;
        }
        settings->beginGroup(id);

        const auto process = [&](const QString &groupName, bool saveBackwardsCompatible,
                                 bool saveInFoldersWithPlaceholders) {
            settings->beginGroup(groupName);
            if (skipSettingsKeys.contains(currentGroupPath(*settings))) {
                qCWarning(lcFolderMan) << "Folder structure" << groupName << "is too new, ignoring";
            } else {
                setupFoldersHelper(*settings, account, skipSettingsKeys, saveBackwardsCompatible,
                    saveInFoldersWithPlaceholders);
            }
            settings->endGroup();
        };
        // The order matters to a folder that leaves Folders for FoldersWithPlaceholders while it
        // loads: the last pass meets it again and finds it in the map. The first pass alone asks
        // for backwards compatible saving, the last alone for saving in the placeholder group.
        process(QStringLiteral("Folders"), true, false);
        process(QStringLiteral("Multifolders"), false, false);
        process(QStringLiteral("FoldersWithPlaceholders"), false, true);

        settings->endGroup();
    }

    Q_EMIT folderListChanged(_folderMap);

    // Runs after all groups are loaded and announced, so it sees the complete map.
    for (Folder *folder : std::as_const(_folderMap)) {
        folder->processSwitchedToVirtualFiles();
    }
    return _folderMap.size();
}

// Expects the settings to stand in the group whose children are the folders, and leaves them
// there. For each child it loads the definition, settles where the journal lies, loads the backend
// and then adds the folder. A child that cannot be loaded is passed over and the rest go on.
void FolderMan::setupFoldersHelper(QSettings &settings, AccountStatePtr account, const QStringList &skipGroups,
    bool saveBackwardsCompatible, bool saveInFoldersWithPlaceholders)
{
    // The names are taken before the loop, since a folder that saves itself can change the groups
    // while the loop runs.
    const auto aliases = settings.childGroups();
    for (const QString &folderAlias : aliases) {
        settings.beginGroup(folderAlias);
        if (skipGroups.contains(currentGroupPath(settings))) {
            qCInfo(lcFolderMan) << "Folder" << folderAlias << "is too new, ignoring";
            // Blocked in the form a new folder's alias is compared in.
            _blockedAliases.insert(unescapeAlias(folderAlias));
            settings.endGroup();
            continue;
        }
        settings.endGroup();

        settings.beginGroup(folderAlias);
        FolderDefinition folderDefinition;
        if (!FolderDefinition::load(settings, folderAlias, &folderDefinition)) {
            settings.endGroup();
            continue;
        }

        // A folder moves between groups when it saves itself while being set
        // up (a legacy placeholder folder does); met again in its new group,
        // it is the same folder, and a second one on its journal would break both.
        if (Folder *existing = folder(folderDefinition.alias); existing && existing->accountState() == account.data()) {
            qCInfo(lcFolderMan) << "Folder" << folderDefinition.alias << "is set up already";
            settings.endGroup();
            continue;
        }

        const QString defaultJournalPath = folderDefinition.defaultJournalPath(account->account());
        if (folderDefinition.journalPath.isEmpty()) {
            folderDefinition.journalPath = defaultJournalPath;
        }

        // A journal kept outside the folder moves into it.
        if (!folderDefinition.journalPath.startsWith(QLatin1Char('.'))) {
            // The leading dot is the whole test. A stored /data/old/.sync_ab12.db starts with a
            // slash and is due for a move; .sync_ab12.db is relative to the folder and stays. From
            // here on the definition names the default path, and the old one is kept for the move.
            const QString oldJournal = folderDefinition.journalPath;
            folderDefinition.journalPath = defaultJournalPath;
            socketApiUnregisterPath(folderDefinition.alias);

            bool moved = true;
            if (!isNamedLikeJournal(oldJournal)) {
                qCWarning(lcFolderMan) << "Not moving" << oldJournal << "into the folder: it is not named like a journal";
                moved = false;
            } else {
                // The -shm and -wal files belong to an SQLite database in WAL mode, and recent
                // changes may exist in -wal alone, so they travel with the main file. One that
                // does not exist is no failure.
                for (const char *suffix : {"", "-shm", "-wal"}) {
                    const QString from = oldJournal + QLatin1String(suffix);
                    if (!QFile::exists(from)) {
                        continue;
                    }
                    const QString to = folderDefinition.localPath + QLatin1Char('/') + folderDefinition.journalPath
                        + QLatin1String(suffix);
                    // QFile::rename does not overwrite: a file already at the target leaves the
                    // old one in place and counts as a failed move. The other suffixes are still
                    // tried.
                    if (!QFile::rename(from, QDir::cleanPath(to))) {
                        moved = false;
                    }
                }
            }
            if (moved) {
                qCInfo(lcFolderMan) << "Successfully migrated syncjournal database.";
            } else {
                // A failed move does not stop the set-up; the folder is still added below, with
                // the default journal path.
                qCWarning(lcFolderMan) << "Wasn't able to move 3.0 syncjournal database files to new location. "
                                          "One-time loss off sync settings possible.";
            }

            auto vfs = createVfsFromPlugin(folderDefinition.virtualFilesMode);
            if (!vfs) {
                // Skipped, never built on a backend that is not there.
                qCWarning(lcFolderMan) << "Could not load plugin for mode" << folderDefinition.virtualFilesMode;
                settings.endGroup();
                continue;
            }
            if (Folder *folder = addFolderInternal(folderDefinition, account.data(), std::move(vfs))) {
                // Saved at once, so that the settings name the new journal path and the next load
                // does not try to move the old file again.
                folder->saveToSettings();
            }
            settings.endGroup();
            continue;
        }

        // Old "._sync_" names lose the underscore when no such file is there.
        if (folderDefinition.journalPath.startsWith(QLatin1String("._sync_"))
            && defaultJournalPath.startsWith(QLatin1String(".sync_"))
            && !QFile::exists(folderDefinition.absoluteJournalPath())) {
            // Reached when no file has the stored name, so no journal is left behind. One that
            // exists keeps its old name and stays in use.
            folderDefinition.journalPath = defaultJournalPath;
        }

        if (saveBackwardsCompatible) {
            // Reached for the Folders group alone, and ahead of addFolderInternal, so that the
            // migration is done before a folder object is built on this journal path.
            SyncJournalDb::maybeMigrateDb(folderDefinition.localPath, folderDefinition.absoluteJournalPath());
        }

        auto vfs = createVfsFromPlugin(folderDefinition.virtualFilesMode);
        if (!vfs) {
            // The stored entry is not touched, so a later load can still set the folder up once
            // the plugin is there.
            qCWarning(lcFolderMan) << "Could not load plugin for mode" << folderDefinition.virtualFilesMode
                                   << "- folder" << folderDefinition.alias << "is not set up";
            settings.endGroup();
            continue;
        }

        // Read before the folder exists: a folder that moves to the
        // placeholder group saves itself while it is built.
        const bool migratePlaceholders = settings.value(QStringLiteral("version"), 1).toInt() == 1
            && settings.value(QStringLiteral("usePlaceholders"), false).toBool();
        if (Folder *folder = addFolderInternal(folderDefinition, account.data(), std::move(vfs))) {
            // A missing version counts as 1: an entry with usePlaceholders true and no version
            // migrates, the same entry with version 2 does not.
            if (migratePlaceholders) {
                qCInfo(lcFolderMan) << "Migrate: From usePlaceholders to PinState::OnlineOnly";
                folder->setRootPinState(PinState::OnlineOnly);
            }
            if (saveBackwardsCompatible) {
                folder->setSaveBackwardsCompatible(true);
            }
            if (saveInFoldersWithPlaceholders) {
                folder->setSaveInFoldersWithPlaceholders();
            }
            // Scheduled last, when the pin state and the save flags are in place.
            scheduleFolder(folder);
            Q_EMIT folderSyncStateChange(folder);
        }
        settings.endGroup();
    }
}

int FolderMan::setupFoldersMigration()
{
    // Kept even when the files come from the legacy directory: setupLegacyFolder looks here for a
    // file it cannot find under the given name.
    _folderConfigPath = ConfigFile().configPath();
    QString dirPath = _folderConfigPath;
    const QString legacyPath = ConfigFile::discoveredLegacyConfigPath();
    if (!legacyPath.isEmpty()) {
        qCInfo(lcFolderMan) << "Starting folder migration from legacy path:" << legacyPath;
        dirPath = legacyPath;
    }
    qCInfo(lcFolderMan) << "Setup folders from" << dirPath;

    const QDir dir(dirPath);
    const auto files = dir.entryList({QStringLiteral("*.cfg")}, QDir::Files | QDir::Hidden);
    const auto accounts = AccountManager::instance()->accounts();
    // The program's own settings file lies there too; it is no legacy file,
    // and reading it as one would set each imported folder up twice.
    const QString ownSettings = QFileInfo(ConfigFile().configFile()).absoluteFilePath();
    for (const QString &file : files) {
        if (QFileInfo(dir.filePath(file)).absoluteFilePath() == ownSettings) {
            continue;
        }
        // Each file is tried for each account, because the groups inside are keyed by account id.
        // An account the file does not know finds no folders there and adds nothing.
        for (const AccountStatePtr &account : accounts) {
            setupLegacyFolder(dir.filePath(file), account.data());
        }
    }

    Q_EMIT folderListChanged(_folderMap);
    return _folderMap.size();
}

// Imports the folders that one older settings file holds for one account. Nothing is reported back
// to the caller: an unreadable or empty file is logged and left alone.
void FolderMan::setupLegacyFolder(const QString &filePath, AccountState *accountState)
{
    qCInfo(lcFolderMan) << "  ` -> setting up:" << filePath;
    QString path = filePath;
    // A name that is no existing path is treated as an alias: it is escaped and looked for in the
    // configuration directory.
    if (!QFileInfo::exists(path)) {
        path = QDir(_folderConfigPath).filePath(escapeAlias(filePath));
    }
    if (!QFileInfo(path).isReadable()) {
        qCWarning(lcFolderMan) << "Cannot read folder definition for alias " << path;
        return;
    }

    QSettings settings(path, QSettings::IniFormat);
    qCInfo(lcFolderMan) << "    -> file path: " << settings.fileName();
    if (settings.childGroups().isEmpty()) {
        qCWarning(lcFolderMan) << "empty file:" << path;
        return;
    }
    if (!accountState) {
        qCCritical(lcFolderMan) << "can't create folder without an account";
        return;
    }

    const QString accountId = accountState->account()->id();
    settings.beginGroup(QStringLiteral("Accounts"));
    qCDebug(lcFolderMan) << "try to migrate accountId:" << accountId;
    // The nesting is Accounts, the account's id, then the folder group. migrateLegacyGroup reads
    // the children of the current group, so these three must be open when it is called; its
    // groupName argument serves the log messages only.
    settings.beginGroup(accountId);

    settings.beginGroup(QStringLiteral("FoldersWithPlaceholders"));
    migrateLegacyGroup(settings, QStringLiteral("FoldersWithPlaceholders"), accountState);
    scheduleUpdateCloudStorageRegistry();
    settings.endGroup();

    settings.beginGroup(QStringLiteral("Folders"));
    migrateLegacyGroup(settings, QStringLiteral("Folders"), accountState);
    settings.endGroup();

    settings.endGroup();
    settings.endGroup();
}

// Reads the values one by one and fills the definition by hand, without FolderDefinition::load.
// Local path, target path and journal path are required, and an entry that lacks one is skipped;
// the other values have defaults. Imported entries stay in the old file, except for their
// blackList key.
void FolderMan::migrateLegacyGroup(QSettings &settings, const QString &groupName, AccountState *accountState)
{
    const QString accountId = accountState->account()->id();
    const auto aliases = settings.childGroups();
    if (aliases.isEmpty()) {
        qCDebug(lcFolderMan) << "There are no" << groupName << "to migrate from account" << accountId;
        return;
    }
    for (const QString &alias : aliases) {
        settings.beginGroup(alias);
        qCDebug(lcFolderMan) << "try to migrate" << groupName << "alias:" << alias;
        const QString localPath = settings.value(QStringLiteral("localPath")).toString();
        const QString targetPath = settings.value(QStringLiteral("targetPath")).toString();
        const QString journalPath = settings.value(QStringLiteral("journalPath")).toString();
        const bool paused = settings.value(QStringLiteral("paused"), false).toBool();
        const bool ignoreHiddenFiles = settings.value(QStringLiteral("ignoreHiddenFiles"), false).toBool();
        const QString modeText = settings.value(QStringLiteral("virtualFilesMode"), QStringLiteral("false")).toString();

        if (localPath.isEmpty()) {
            qCDebug(lcFolderMan) << "localPath is empty";
            settings.endGroup();
            continue;
        }
        if (targetPath.isEmpty()) {
            qCDebug(lcFolderMan) << "targetPath is empty";
            settings.endGroup();
            continue;
        }
        if (journalPath.isEmpty()) {
            qCDebug(lcFolderMan) << "journalPath is empty";
            settings.endGroup();
            continue;
        }

        qCDebug(lcFolderMan) << groupName << "located at" << localPath;
        FolderDefinition folderDefinition;
        folderDefinition.alias = alias;
        folderDefinition.localPath = localPath;
        folderDefinition.targetPath = targetPath;
        folderDefinition.journalPath = journalPath;
        folderDefinition.paused = paused;
        folderDefinition.ignoreHiddenFiles = ignoreHiddenFiles;
        // An unknown mode text leaves the definition at the mode it started with, and the folder
        // is still imported.
        if (const auto mode = Vfs::modeFromString(modeText)) {
            folderDefinition.virtualFilesMode = *mode;
        } else {
            qCWarning(lcFolderMan) << "Unknown virtualFilesMode:" << modeText << "assuming 'off'";
        }
        qCDebug(lcFolderMan) << "folderDefinition.alias" << alias;
        qCDebug(lcFolderMan) << "folderDefinition.virtualFilesMode" << folderDefinition.virtualFilesMode;

        auto vfs = createVfsFromPlugin(folderDefinition.virtualFilesMode);
        if (!vfs) {
            qCWarning(lcFolderMan) << "Could not load plugin for mode" << folderDefinition.virtualFilesMode
                                   << "- folder" << alias << "is not imported";
            settings.endGroup();
            continue;
        }

        if (Folder *folder = addFolderInternal(folderDefinition, accountState, std::move(vfs))) {
            bool ok = false;
            // Two sources are joined: the list in the folder's journal and the one in the old
            // settings. A failed journal read is logged and the settings list still counts.
            // Duplicates are not filtered, so a path found in both goes to migrateBlackListPath
            // twice.
            QStringList blackList = folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
            if (!ok) {
                qCInfo(lcFolderMan) << "There was a problem retrieving the database selective sync for " << folder;
            }
            blackList += settings.value(QStringLiteral("blackList")).toStringList();
            if (!blackList.isEmpty()) {
                qCInfo(lcFolderMan) << "Legacy selective sync list found:" << blackList;
                for (const QString &entry : std::as_const(blackList)) {
                    folder->migrateBlackListPath(entry);
                }
                // Removed once its entries have been handed to the folder; the sync() below writes
                // the removal to the old file.
                settings.remove(QStringLiteral("blackList"));
            }
            folder->saveToSettings();
            qCInfo(lcFolderMan) << "Migrated!" << folder->path();
            settings.sync();
            // Scheduling comes after the blacklist entries are handed over, since a run that began
            // earlier could fetch paths the user had excluded.
            scheduleFolder(folder);
            Q_EMIT folderSyncStateChange(folder);
            Utility::migrateFavLink(folder->cleanPath());
        }
        settings.endGroup();
    }
}

// Appends to both lists and changes nothing in the settings; what becomes of the groups is up to
// the caller. The entries are full paths from QSettings::group(), so they match those of
// currentGroupPath as long as both sides open the settings with the same outer group.
void FolderMan::backwardMigrationSettingsKeys(QStringList *groupsToDelete, QStringList *groupsToIgnore)
{
    auto settings = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
    const auto processSubgroup = [&](const QString &name) {
        settings->beginGroup(name);
        const int foldersVersion = settings->value(QStringLiteral("version"), 1).toInt();
        qCInfo(lcFolderMan) << "FolderDefinition::maxSettingsVersion:" << maxFolderSettingsVersion;
        // Two limits apply: a group as a whole may be at version 1 at most, a folder in it at
        // maxFolderSettingsVersion. A group at version 2 becomes one entry and its folders are not
        // looked at. In a version 1 group, a folder at 13 is accepted and one at 14 is listed.
        if (foldersVersion > 1) {
            qCInfo(lcFolderMan) << "Ignoring group:" << name << "version:" << foldersVersion;
            groupsToDelete->append(settings->group());
        } else {
            const auto aliases = settings->childGroups();
            for (const QString &alias : aliases) {
                settings->beginGroup(alias);
                const int folderVersion = settings->value(QStringLiteral("version"), 1).toInt();
                if (folderVersion > maxFolderSettingsVersion) {
                    qCInfo(lcFolderMan) << "Ignoring folder:" << alias << "version:" << folderVersion;
                    groupsToIgnore->append(settings->group());
                }
                settings->endGroup();
            }
        }
        settings->endGroup();
    };

    const auto accounts = settings->childGroups();
    for (const QString &accountId : accounts) {
        // The same three groups that setupFolders reads; one that is loaded there but left out
        // here would escape the version check.
        settings->beginGroup(accountId);
        processSubgroup(QStringLiteral("Folders"));
        processSubgroup(QStringLiteral("Multifolders"));
        processSubgroup(QStringLiteral("FoldersWithPlaceholders"));
        settings->endGroup();
    }
}

} // namespace FHX
