#include "propagator/propagatelocalremove.h"

#include "common/syncjournaldb.h"
#include "common/vfs.h"
#include "propagator/fernholdpropagator.h"
#include "core/filesystem.h"
#include "platform/filestatus.h"
#include "rezir/excludedfiles.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QList>
#include <QtCore/QLoggingCategory>
#include <QtCore/QPair>

namespace FHX {

Q_LOGGING_CATEGORY(lcPropagateLocalRemove, "stratovel.sync.propagator.localremove", QtInfoMsg)

namespace {
    // Every deletion is also written to the permanent-delete log.
    Q_LOGGING_CATEGORY(lcPermanentLog, "stratovel.log.permanent", QtDebugMsg)

    std::filesystem::path toStdPath(const QString &path)
    {
        return std::filesystem::path(QFile::encodeName(path).toStdString());
    }

}

void PropagateLocalRemove::start()
{
    qCInfo(lcPropagateLocalRemove) << "Start propagate local remove job";
    qCInfo(lcPermanentLog) << "delete" << _item->_file << _item->_discoveryLogText;

    trashRequested = propagator()->syncOptions()._moveFilesToTrash
        || _item->_synchronizationOptions == SyncFileItem::MoveToClientTrashBin;

    if (propagator()->_aborting) {
        return;
    }

    const QString filename = propagator()->fullLocalPath(_item->_file);
    qCInfo(lcPropagateLocalRemove) << "Going to delete:" << filename;

    if (propagator()->localFileNameClash(_item->_file)) {
        done(SyncFileItem::FileNameClash,
            tr("Could not remove %1 because of a local file name clash").arg(QDir::toNativeSeparators(filename)), ErrorCategory::General);
        return;
    }

    bool trashAllowed = false;
    const auto vfs = propagator()->syncOptions()._vfs;
    if (vfs && vfs->mode() == Vfs::WindowsCfApi) {
        const QFileInfo info(filename);
        if (info.isDir() && !info.isSymLink()) {
            trashAllowed = !FileSystem::isFolderReadOnly(toStdPath(info.absoluteFilePath()));
        } else {
            trashAllowed = FileSystem::isWritable(filename);
        }
    }

    const QString removedFromServer = tr("Temporary error when removing local item removed from server.");
    // Each entry is compared with what discovery saw right before it goes:
    // the time since discovery, as long as the queue before this job, is the
    // user's too, and nothing written in it is removed.
    const FileSystem::SeenEntry seen = _item->seenLocalEntry();
    // What discovery set aside for the trash holds local work nobody
    // deleted: it goes there whatever the virtual-files mode.
    const bool keepInTrash = _item->_synchronizationOptions == SyncFileItem::MoveToClientTrashBin;
    if (trashRequested && (trashAllowed || keepInTrash)) {
        if (FileSystem::fileExists(filename)) {
            // The trash takes a folder whole, so all of it is looked at first.
            if (!isItemAsSeen(filename, seen) || (_item->isDirectory() && !mayRemoveEverythingIn(filename))) {
                keepForTheNextRun();
                return;
            }
            FileSystem::FilePermissionsRestore parentFolder(QFileInfo(filename).absolutePath(), FileSystem::FolderPermissions::ReadWrite);
            QString removeError;
            if (!FileSystem::moveToTrash(filename, &removeError)) {
                qCWarning(lcPropagateLocalRemove) << "move to trash failed" << filename << removeError;
                done(SyncFileItem::NormalError, removedFromServer, ErrorCategory::General);
                return;
            }
        } else {
            qCWarning(lcPropagateLocalRemove) << "move to trash failed" << filename << "was already deleted";
        }
    } else if (_item->isDirectory()) {
        if (FileSystem::fileExists(filename)) {
            // The folder's own entry first: a file put in its place since
            // discovery is no folder to empty.
            const bool folderAsSeen = isItemAsSeen(filename, seen);
            if (!folderAsSeen) {
                keepForTheNextRun();
                return;
            }
            if (!removeRecursively(QString())) {
                if (_keptChanged && !_removalFailed) {
                    keepForTheNextRun();
                    return;
                }
                markChangedEntriesForTheNextRun();
                propagator()->_needsAnotherSync |= _keptChanged;
                done(SyncFileItem::NormalError, removedFromServer, ErrorCategory::General);
                return;
            }
        }
    } else if (FileSystem::fileExists(filename)) {
        if (!isItemAsSeen(filename, seen)) {
            keepForTheNextRun();
            return;
        }
        FileSystem::FilePermissionsRestore parentFolder(QFileInfo(filename).absolutePath(), FileSystem::FolderPermissions::ReadWrite);
        QString removeError;
        if (!FileSystem::remove(filename, &removeError)) {
            qCWarning(lcPropagateLocalRemove) << "remove failed" << filename << removeError;
            done(SyncFileItem::NormalError, removedFromServer, ErrorCategory::General);
            return;
        }
    }

    propagator()->reportProgress(*_item, 0);
    const QString recorded = propagator()->recordPathOf(*_item);
    if (!propagator()->_journalDb->deleteFileRecord(recorded, _item->isDirectory())) {
        qCWarning(lcPropagateLocalRemove) << "could not delete file from local DB" << recorded;
        done(SyncFileItem::NormalError, tr("Could not delete file record %1 from local DB").arg(recorded), ErrorCategory::General);
        return;
    }
    propagator()->_journalDb->commit(QStringLiteral("Local remove"));
    done(SyncFileItem::Success, QString(), ErrorCategory::Unspecified);
}

bool PropagateLocalRemove::removeRecursively(const QString &path)
{
    const QString absolute = propagator()->fullLocalPath(_item->_file + path);
    FileSystem::FilePermissionsRestore parentFolder(QFileInfo(absolute).absolutePath(), FileSystem::FolderPermissions::ReadWrite);
    qCInfo(lcPropagateLocalRemove) << "delete" << absolute;
    Q_EMIT propagator()->touchedFile(absolute);

    // Most recently removed first, so a folder comes before what was inside it.
    QList<QPair<QString, bool>> deleted;
    const bool success = FileSystem::removeRecursively(
        absolute,
        [&deleted](const QString &removedPath, bool isDir) { deleted.prepend(qMakePair(removedPath, isDir)); },
        nullptr,
        [this](const QString &, bool) { _removalFailed = true; },
        [this](const QString &entryPath, QString *removeError) {
            if (!trashBinPaths.contains(entryPath)) {
                return FileSystem::remove(entryPath, removeError);
            }
            // Discovery marked the entry to be kept in the trash. When the
            // trash refuses it, it stays where it is: deleting it for good
            // would lose exactly what was to be kept.
            return FileSystem::moveToTrash(entryPath, removeError);
        },
        [this](const QString &entryPath, bool isDir) { return !mayRemove(entryPath, isDir); });
    if (success) {
        return true;
    }

    // The journal keeps the records of what is still there, and only those.
    const QString &localPath = propagator()->localPath();
    QString deletedDir;
    for (const auto &[removedPath, isDir] : std::as_const(deleted)) {
        if (!removedPath.startsWith(localPath)) {
            continue;
        }
        if (!deletedDir.isEmpty() && removedPath.size() > deletedDir.size() && removedPath.at(deletedDir.size()) == QLatin1Char('/')
            && removedPath.startsWith(deletedDir)) {
            continue;
        }
        if (isDir) {
            deletedDir = removedPath;
        }
        const QString relative = removedPath.mid(localPath.size());
        if (!propagator()->_journalDb->deleteFileRecord(relative, isDir)) {
            qCWarning(lcPropagateLocalRemove) << "Failed to delete file record from local DB" << relative;
        }
    }
    return false;
}

bool PropagateLocalRemove::isAsSeen(const QString &path, const FileSystem::SeenEntry &seen) const
{
    return FileSystem::isUnchangedSinceDiscovery(path, seen, propagator()->syncOptions()._vfs.data());
}

bool PropagateLocalRemove::isItemAsSeen(const QString &path, const FileSystem::SeenEntry &seen)
{
    if (isAsSeen(path, seen)) {
        return true;
    }
    _changedEntries.append(propagator()->recordPathOf(*_item));
    return false;
}

bool PropagateLocalRemove::mayRemove(const QString &path, bool isDirectory)
{
    bool may = false;
    const auto seen = seenEntries.constFind(path);
    // Where discovery did not read a folder here, the journal's records stood
    // for what is in it.
    const auto known = seen != seenEntries.constEnd() ? std::optional<FileSystem::SeenEntry>(*seen) : recordedEntry(path);
    if (known) {
        may = isAsSeen(path, *known);
        if (!may) {
            _changedEntries.append(path.mid(propagator()->localPath().size()));
        }
    } else {
        may = goesWithItsFolder(path, isDirectory);
    }
    if (!may) {
        qCInfo(lcPropagateLocalRemove) << "kept, new or changed since discovery:" << path;
        _keptChanged = true;
    }
    return may;
}

bool PropagateLocalRemove::mayRemoveEverythingIn(const QString &folder)
{
    // Every entry is looked at, also after one that stays: the journal is
    // to forget each that changed.
    bool may = true;
    QDirIterator entries(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (entries.hasNext()) {
        entries.next();
        const QFileInfo info = entries.fileInfo();
        const bool isDirectory = info.isDir() && !info.isSymLink();
        if (!mayRemove(info.filePath(), isDirectory)) {
            may = false;
        } else if (isDirectory && !mayRemoveEverythingIn(info.filePath())) {
            may = false;
        }
    }
    return may;
}

std::optional<FileSystem::SeenEntry> PropagateLocalRemove::recordedEntry(const QString &path)
{
    const QString &root = propagator()->localPath();
    if (!path.startsWith(root)) {
        return std::nullopt;
    }
    const QString relative = path.mid(root.size());
    const qsizetype slash = relative.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash < 0 ? QString() : relative.left(slash);
    auto records = _recordsByFolder.find(folder);
    if (records == _recordsByFolder.end()) {
        // One look at the journal per folder, and only for a folder that
        // holds an entry discovery made no item of.
        QHash<QString, FileSystem::SeenEntry> byName;
        const qsizetype nameStart = folder.isEmpty() ? 0 : folder.size() + 1;
        const bool listed = propagator()->_journalDb->listFilesInPath(folder.toUtf8(),
            [&byName, nameStart](const SyncJournalFileRecord &record) { byName.insert(record.path().mid(nameStart), FileSystem::seenEntryOfRecord(record)); });
        if (!listed) {
            qCWarning(lcPropagateLocalRemove) << "could not read the journal's records of" << folder;
        }
        records = _recordsByFolder.insert(folder, byName);
    }
    const auto found = records->constFind(relative.mid(slash + 1));
    if (found == records->constEnd()) {
        return std::nullopt;
    }
    return *found;
}

bool PropagateLocalRemove::goesWithItsFolder(const QString &path, bool isDirectory) const
{
    const auto &vfs = propagator()->syncOptions()._vfs;
    if (!isDirectory && vfs && vfs->mode() != Vfs::Off && vfs->isDehydratedPlaceholder(path)) {
        // No content to lose.
        return true;
    }
    // What the exclude lists let go with its folder, and what is never
    // synced by its name alone (unfinished downloads, the client's own
    // files), has no item from discovery: it goes as it always went. Such a
    // folder goes only with all it holds, each entry judged by its own name:
    // a name that matches may still hold the user's work. A name Windows
    // reserves is never synced either, but here it may hold the user's work:
    // it stays.
    const ExcludedFiles *excludes = propagator()->excludedFiles();
    return excludes && excludes->goesWithItsFolder(path, propagator()->localPath());
}

void PropagateLocalRemove::markChangedEntriesForTheNextRun()
{
    if (_changedEntries.isEmpty()) {
        return;
    }
    for (const QString &relative : std::as_const(_changedEntries)) {
        markForTheNextRun(*propagator()->_journalDb, relative);
    }
    // The marks are written with the outcome they guard: a run that ends
    // here, killed or not, leaves them for the next one.
    propagator()->_journalDb->commit(QStringLiteral("Local remove: kept what changed"));
    qCInfo(lcPropagateLocalRemove) << "marked for the next run, changed since discovery:" << _changedEntries;
}

void PropagateLocalRemove::markForTheNextRun(SyncJournalDb &journal, const QString &relative)
{
    // What changed since discovery is new content to the next run, which
    // wins over the deletion. Judged by its record there, a file told from
    // the recorded one only by its change time or its inode would look
    // unchanged, and go: its record gets a size no file has. A folder that
    // replaced the recorded one would pass the records below it on to what
    // was written in it: its records go, and all in it is new.
    SyncJournalFileRecord record;
    if (!journal.getFileRecord(relative, &record) || !record.isValid()) {
        return;
    }
    bool marked = false;
    if (record.isDirectory()) {
        marked = journal.deleteFileRecord(relative, true);
    } else {
        record._fileSize = -1;
        marked = bool(journal.setFileRecord(record));
    }
    if (!marked) {
        qCWarning(lcPropagateLocalRemove) << "could not mark the record of an entry changed since discovery" << relative;
    }
}

void PropagateLocalRemove::markWhatChangedBeforeItsRemoval(const FernholdPropagator &propagator, const SyncFileItemVector &removals)
{
    bool marked = false;
    for (const auto &item : removals) {
        if (item->_status == SyncFileItem::Success || item->_status == SyncFileItem::SoftError) {
            continue;
        }
        // Where the run's moves took the entry, as they took its record; a
        // move the run never made left both where discovery saw them, and a
        // move made here before the run has the entry at the item's path.
        const QString recorded = propagator.recordPathOf(*item);
        const QString moved = propagator.localPath() + recorded;
        const QString path = FileSystem::fileExists(moved) ? moved : propagator.localPath() + item->_file;
        if (!FileSystem::isUnchangedSinceDiscovery(path, item->seenLocalEntry(), propagator.syncOptions()._vfs.data())) {
            qCInfo(lcPropagateLocalRemove) << "changed since discovery, before its removal:" << path;
            markForTheNextRun(*propagator._journalDb, recorded);
            marked = true;
        }
    }
    if (marked) {
        propagator._journalDb->commit(QStringLiteral("Local remove: kept what changed before the removal"));
    }
}

void PropagateLocalRemove::keepForTheNextRun()
{
    // The next run judges what was written; there new content wins over the
    // deletion.
    markChangedEntriesForTheNextRun();
    propagator()->_needsAnotherSync = true;
    done(SyncFileItem::SoftError,
        _item->isDirectory() ? tr("Folder has new or changed content since discovery") : tr("File has changed since discovery"),
        ErrorCategory::General);
}

} // namespace FHX
