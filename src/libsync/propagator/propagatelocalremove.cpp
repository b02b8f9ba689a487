#include "propagator/propagatelocalremove.h"

#include "common/syncjournaldb.h"
#include "common/vfs.h"
#include "propagator/fernholdpropagator.h"
#include "core/filesystem.h"

#include <QtCore/QDir>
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
    // What discovery set aside for the trash holds local work nobody
    // deleted: it goes there whatever the virtual-files mode.
    const bool keepInTrash = _item->_synchronizationOptions == SyncFileItem::MoveToClientTrashBin;
    if (trashRequested && (trashAllowed || keepInTrash)) {
        if (FileSystem::fileExists(filename)) {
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
        if (FileSystem::fileExists(filename) && !removeRecursively(QString())) {
            done(SyncFileItem::NormalError, removedFromServer, ErrorCategory::General);
            return;
        }
    } else if (FileSystem::fileExists(filename)) {
        FileSystem::FilePermissionsRestore parentFolder(QFileInfo(filename).absolutePath(), FileSystem::FolderPermissions::ReadWrite);
        QString removeError;
        if (!FileSystem::remove(filename, &removeError)) {
            qCWarning(lcPropagateLocalRemove) << "remove failed" << filename << removeError;
            done(SyncFileItem::NormalError, removedFromServer, ErrorCategory::General);
            return;
        }
    }

    propagator()->reportProgress(*_item, 0);
    if (!propagator()->_journalDb->deleteFileRecord(_item->_originalFile, _item->isDirectory())) {
        qCWarning(lcPropagateLocalRemove) << "could not delete file from local DB" << _item->_originalFile;
        done(SyncFileItem::NormalError, tr("Could not delete file record %1 from local DB").arg(_item->_originalFile), ErrorCategory::General);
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
        nullptr,
        [this](const QString &entryPath, QString *removeError) {
            if (!trashBinPaths.contains(entryPath)) {
                return FileSystem::remove(entryPath, removeError);
            }
            // Discovery marked the entry to be kept in the trash. When the
            // trash refuses it, it stays where it is: deleting it for good
            // would lose exactly what was to be kept.
            return FileSystem::moveToTrash(entryPath, removeError);
        });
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

} // namespace FHX
