// Work on local items outside the run's item list: empty folders the user
// created where the server allows none, office lock files of uploaded
// documents, and the switch of a folder to and from virtual files.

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
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <algorithm>

namespace FHX {

Q_LOGGING_CATEGORY(lcEngineExtras, "stratovel.sync.engine.extras", QtInfoMsg)

namespace {

    // The folders of a tree that holds nothing but folders, deepest first;
    // nothing when anything else is in it (a file, a link, a special file).
    QStringList foldersOfEmptyTree(const QString &path)
    {
        QStringList folders{path};
        QDirIterator it(path, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            const QFileInfo info = it.fileInfo();
            if (info.isSymLink() || !info.isDir()) {
                return {};
            }
            folders.append(it.filePath());
        }
        std::sort(folders.begin(), folders.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
        return folders;
    }

} // namespace

void SyncEngine::handleRemnantReadOnlyFolders()
{
    // What the user made where the server allows nothing new stays: it is
    // the only copy of that work, and goes up once the server allows it.
    // Only a folder that holds no file at all goes, so that the local tree
    // matches the server; it is taken down one empty folder at a time, so
    // that a file written into it meanwhile keeps it.
    QList<std::pair<SyncFileItemPtr, QStringList>> emptyFolders;
    QStringList files;
    for (const auto &item : std::as_const(_remnantReadOnlyFolders)) {
        if (item->_type != ItemTypeDirectory) {
            continue;
        }
        QStringList folders = foldersOfEmptyTree(_localPath + item->_file);
        if (!folders.isEmpty()) {
            files.append(item->_file);
            emptyFolders.append({item, std::move(folders)});
        }
    }
    if (emptyFolders.isEmpty()) {
        return;
    }
    qCInfo(lcEngineExtras) << "will delete invalid read-only folders:" << files.join(QStringLiteral(", "));

    for (const auto &[item, folders] : std::as_const(emptyFolders)) {
        const QString path = _localPath + item->_file;
        const QString parent = QFileInfo(path).dir().absolutePath();
        slotAddTouchedFile(parent);
        FileSystem::FilePermissionsRestore parentWritable(parent, FileSystem::FolderPermissions::ReadWrite);
        qCInfo(lcEngineExtras) << "delete" << path;
        for (const QString &folder : folders) {
            slotAddTouchedFile(folder);
            if (!QDir().rmdir(folder)) {
                qCInfo(lcEngineExtras) << "kept" << folder << "as it is not empty any more";
                break;
            }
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
