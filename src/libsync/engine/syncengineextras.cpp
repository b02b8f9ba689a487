// Work on local items outside the run's item list: items the user created
// where the server allows none, office lock files of uploaded documents,
// and the switch of a folder to and from virtual files.

#include "engine/syncengine.h"

#include "account/account.h"
#include "account/capabilities.h"
#include "common/filesystembase.h"
#include "common/syncjournaldb.h"
#include "common/syncjournalfilerecord.h"
#include "common/vfs.h"
#include "propagator/fernholdpropagator.h"
#include "core/filesystem.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

namespace FHX {

Q_LOGGING_CATEGORY(lcEngineExtras, "stratovel.sync.engine.extras", QtInfoMsg)

void SyncEngine::handleRemnantReadOnlyFolders()
{
    QStringList files;
    for (const auto &item : std::as_const(_remnantReadOnlyFolders)) {
        files.append(item->_file);
    }
    qCInfo(lcEngineExtras) << "will delete invalid read-only folders:" << files.join(QStringLiteral(", "));

    for (const auto &item : std::as_const(_remnantReadOnlyFolders)) {
        const QString path = _localPath + item->_file;
        const QString parent = QFileInfo(path).dir().absolutePath();
        slotAddTouchedFile(parent);
        FileSystem::FilePermissionsRestore parentWritable(parent, FileSystem::FolderPermissions::ReadWrite);
        slotAddTouchedFile(path);
        if (item->_type == ItemTypeDirectory) {
            qCInfo(lcEngineExtras) << "delete" << path;
            const auto touched = [this](const QString &entry, bool) { slotAddTouchedFile(entry); };
            FileSystem::removeRecursively(path, touched, nullptr, touched);
        } else {
            FileSystem::remove(path);
        }
    }
}

void SyncEngine::detectFileLock(const SyncFileItemPtr &item)
{
    if (item->isDirectory() || item->_instruction != REZIR_INSTRUCTION_NEW || item->_direction != SyncFileItem::Up
        || item->_status != SyncFileItem::Success || item->_locked == SyncFileItemEnums::LockStatus::LockedItem
        || !_account->capabilities().filesLockAvailable() || !FileSystem::isMatchingOfficeFileExtension(item->_file)) {
        return;
    }
    SyncJournalFileRecord record;
    if (!_journal->getFileRecord(item->_file, &record) || !record.isValid()) {
        qCWarning(lcEngineExtras) << "Newly-created office file just uploaded but not in sync journal. Not going to lock it."
                                  << item->_file;
        return;
    }
    const QString local = _propagator ? _propagator->fullLocalPath(item->_file) : _localPath + item->_file;
    const auto lockFiles = FileSystem::findAllLockFilesInDir(QFileInfo(local).absolutePath());
    for (const QString &lockFile : lockFiles) {
        const QString prefix = FileSystem::filePathLockFilePatternMatch(lockFile);
        const auto info = FileSystem::lockFileTargetFilePath(lockFile, prefix);
        if (info.lockState == 0 && info.lockedFilePath == local) {
            qCInfo(lcEngineExtras) << "Newly-created office file lock detected. Let FolderWatcher take it from here..."
                                   << item->_file;
            Q_EMIT lockFileDetected(lockFile);
        }
    }
}

void SyncEngine::switchToVirtualFiles(const QString &localPath, SyncJournalDb &journal, Vfs &vfs)
{
    qCInfo(lcEngineExtras) << "Convert to virtual files inside" << localPath;
    const bool ok = journal.getFilesBelowPath({}, [&localPath, &vfs](const SyncJournalFileRecord &record) {
        const QString path = record.path();
        if (FileSystem::isExcludeFile(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1))) {
            return;
        }
        const QString localFile = localPath + path;
        const auto result = vfs.convertToPlaceholder(localFile, SyncFileItem(), localFile, Vfs::AllMetadata);
        if (!result) {
            qCWarning(lcEngineExtras) << "Could not convert file to placeholder" << result.error();
        }
    });
    if (!ok) {
        qCWarning(lcEngineExtras) << "Failed to get files below path" << localPath;
    }
}

void SyncEngine::wipeVirtualFiles(const QString &localPath, SyncJournalDb &journal, Vfs &vfs)
{
    qCInfo(lcEngineExtras) << "Wiping virtual files inside" << localPath;
    // Deleting rows while the journal walks them would disturb the walk.
    QList<SyncJournalFileRecord> virtualRecords;
    const bool ok = journal.getFilesBelowPath({}, [&virtualRecords](const SyncJournalFileRecord &record) {
        if (record._type == ItemTypeVirtualFile || record._type == ItemTypeVirtualFileDownload
            || record._type == ItemTypeVirtualDirectory) {
            virtualRecords.append(record);
        }
    });
    for (const auto &record : std::as_const(virtualRecords)) {
        qCDebug(lcEngineExtras) << "Removing db record for" << record.path();
        if (!journal.deleteFileRecord(record.path(), false)) {
            qCWarning(lcEngineExtras) << "Could not update delete file record" << record.path();
        }
        const QString localFile = localPath + record.path();
        if (FileSystem::fileExists(localFile) && vfs.isDehydratedPlaceholder(localFile)) {
            qCDebug(lcEngineExtras) << "Removing local dehydrated placeholder" << record.path();
            QFile::remove(localFile);
        }
    }
    if (!ok) {
        qCWarning(lcEngineExtras) << "Failed to get files below path" << localPath;
    }
    journal.forceRemoteDiscoveryNextSync();
}

} // namespace FHX
