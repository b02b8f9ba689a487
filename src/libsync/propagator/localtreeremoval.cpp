#include "propagator/localtreeremoval.h"

#include "common/syncjournaldb.h"
#include "common/vfs.h"
#include "propagator/fernholdpropagator.h"
#include "propagator/propagatelocalremove.h"
#include "rezir/excludedfiles.h"

#include <QtCore/QDirIterator>
#include <QtCore/QFileInfo>
#include <QtCore/QList>
#include <QtCore/QLoggingCategory>
#include <QtCore/QPair>

namespace FHX {

Q_LOGGING_CATEGORY(lcLocalTreeRemoval, "stratovel.sync.propagator.localtreeremoval", QtInfoMsg)

LocalTreeRemoval::LocalTreeRemoval(FernholdPropagator *propagator)
    : _treePropagator(propagator)
{
}

bool LocalTreeRemoval::removeTree(const QString &absolute)
{
    FernholdPropagator *propagator = _treePropagator;
    FileSystem::FilePermissionsRestore parentFolder(QFileInfo(absolute).absolutePath(), FileSystem::FolderPermissions::ReadWrite);
    qCInfo(lcLocalTreeRemoval) << "delete" << absolute;
    Q_EMIT propagator->touchedFile(absolute);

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
    const QString &localPath = propagator->localPath();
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
        if (!propagator->_journalDb->deleteFileRecord(relative, isDir)) {
            qCWarning(lcLocalTreeRemoval) << "Failed to delete file record from local DB" << relative;
        }
    }
    return false;
}

bool LocalTreeRemoval::isAsSeen(const QString &path, const FileSystem::SeenEntry &seen) const
{
    return FileSystem::isUnchangedSinceDiscovery(path, seen, _treePropagator->syncOptions()._vfs.data());
}

bool LocalTreeRemoval::mayRemove(const QString &path, bool isDirectory)
{
    bool may = false;
    const auto seen = seenEntries.constFind(path);
    // Where discovery did not read a folder here, the journal's records stood
    // for what is in it.
    const auto known = seen != seenEntries.constEnd() ? std::optional<FileSystem::SeenEntry>(*seen) : recordedEntry(path);
    if (known) {
        may = isAsSeen(path, *known);
        if (!may) {
            noteChanged(path.mid(_treePropagator->localPath().size()));
        }
    } else {
        may = goesWithItsFolder(path, isDirectory);
    }
    if (!may) {
        qCInfo(lcLocalTreeRemoval) << "kept, new or changed since discovery:" << path;
        _keptChanged = true;
    }
    return may;
}

bool LocalTreeRemoval::mayRemoveEverythingIn(const QString &folder)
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

std::optional<FileSystem::SeenEntry> LocalTreeRemoval::recordedEntry(const QString &path)
{
    const QString &root = _treePropagator->localPath();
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
        const bool listed = _treePropagator->_journalDb->listFilesInPath(folder.toUtf8(),
            [&byName, nameStart](const SyncJournalFileRecord &record) { byName.insert(record.path().mid(nameStart), FileSystem::seenEntryOfRecord(record)); });
        if (!listed) {
            qCWarning(lcLocalTreeRemoval) << "could not read the journal's records of" << folder;
        }
        records = _recordsByFolder.insert(folder, byName);
    }
    const auto found = records->constFind(relative.mid(slash + 1));
    if (found == records->constEnd()) {
        return std::nullopt;
    }
    return *found;
}

bool LocalTreeRemoval::goesWithItsFolder(const QString &path, bool isDirectory) const
{
    const auto &vfs = _treePropagator->syncOptions()._vfs;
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
    const ExcludedFiles *excludes = _treePropagator->excludedFiles();
    return excludes && excludes->goesWithItsFolder(path, _treePropagator->localPath());
}

void LocalTreeRemoval::markChangedEntriesForTheNextRun()
{
    if (_changedEntries.isEmpty()) {
        return;
    }
    for (const QString &relative : std::as_const(_changedEntries)) {
        PropagateLocalRemove::markForTheNextRun(*_treePropagator->_journalDb, relative);
    }
    // The marks are written with the outcome they guard: a run that ends
    // here, killed or not, leaves them for the next one.
    _treePropagator->_journalDb->commit(QStringLiteral("Local remove: kept what changed"));
    qCInfo(lcLocalTreeRemoval) << "marked for the next run, changed since discovery:" << _changedEntries;
}

} // namespace FHX
