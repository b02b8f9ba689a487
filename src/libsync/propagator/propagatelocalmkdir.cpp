#include "propagator/propagatelocalmkdir.h"

#include "common/syncjournaldb.h"
#include "common/utility.h"
#include "common/vfs.h"
#include "platform/filestatus.h"
#include "propagator/fernholdpropagator.h"
#include "core/filesystem.h"
#include "propagator/localparentfolderaccess.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QLoggingCategory>

namespace FHX {

Q_LOGGING_CATEGORY(lcPropagateLocalMkdir, "stratovel.sync.propagator.localmkdir", QtInfoMsg)

void PropagateLocalMkdir::start()
{
    if (propagator()->_aborting) {
        return;
    }
    startLocalMkdir();
}

void PropagateLocalMkdir::startLocalMkdir()
{
    if (Utility::hasControlCharacters(_item->_file)) {
        done(SyncFileItem::FileNameInvalid, tr("Folder name contains at least one invalid character"), ErrorCategory::General);
        return;
    }

    const QString newDirStr = QDir::toNativeSeparators(QDir(propagator()->fullLocalPath(_item->_file)).path());

    if (FileSystem::fileExists(newDirStr) && FileSystem::isFile(newDirStr)) {
        if (removeBlockingFile) {
            // The server made a folder of what was a file here. An edit saved
            // since discovery stays: the next run makes a conflict copy of it.
            if (!FileSystem::isUnchangedSinceDiscovery(newDirStr, _item->seenLocalFileToReplace(), propagator()->syncOptions()._vfs.data())) {
                propagator()->_needsAnotherSync = true;
                done(SyncFileItem::SoftError, tr("File has changed since discovery"), ErrorCategory::General);
                return;
            }
            QString removeError;
            if (!FileSystem::remove(newDirStr, &removeError)) {
                done(SyncFileItem::NormalError, tr("could not delete file %1, error: %2").arg(newDirStr, removeError), ErrorCategory::General);
                return;
            }
        } else if (_item->_instruction == REZIR_INSTRUCTION_CONFLICT) {
            QString error;
            if (!propagator()->createConflict(_item, _associatedComposite, &error)) {
                done(SyncFileItem::SoftError, error, ErrorCategory::General);
                return;
            }
        }
    }

    if (Utility::fsCasePreserving() && propagator()->localFileNameClash(_item->_file)) {
        qCWarning(lcPropagateLocalMkdir) << "New folder to create locally already exists with different case:" << _item->_file;
        done(SyncFileItem::FileNameClash, tr("Folder %1 cannot be created because of a local file or folder name clash!").arg(newDirStr),
            ErrorCategory::General);
        return;
    }

    // Also a failed creation puts a read-only parent back.
    LocalParentFolderAccess parentFolder(propagator(), newDirStr);

    Q_EMIT propagator()->touchedFile(newDirStr);
    const bool made = QDir(propagator()->localPath()).mkpath(_item->_file);
    // A symbolic link at the path is no folder of the sync folder: what it
    // points to is not ours to fill. The same look gives the record its inode.
    Platform::FileStatus created;
    if (!made || Platform::readFileStatus(QFile::encodeName(newDirStr).constData(), &created) != 0
        || created.kind != Platform::FileKind::Directory) {
        done(SyncFileItem::NormalError, tr("Could not create folder %1").arg(newDirStr), ErrorCategory::General);
        return;
    }

    if (!_item->_remotePerm.isNull() && !_item->_remotePerm.hasPermissionsForReadWrite()) {
        FileSystem::setFolderPermissions(newDirStr, FileSystem::FolderPermissions::ReadOnly);
    }

    parentFolder.restore();

    // The folder's etag is only stored once its contents are in: until then
    // the next sync must list it again.
    SyncFileItem newItem(*_item);
    newItem._etag = "_invalid_";
    if (!updateMetadataOrFinish(newItem, Vfs::AllMetadata, ErrorCategory::General, quint64(created.inode))) {
        return;
    }
    // A folder in place without its record is matched by the next discovery.
    propagator()->commitJournalInBatches(QStringLiteral("localMkdir"));

    const auto resultStatus = _item->_instruction == REZIR_INSTRUCTION_CONFLICT ? SyncFileItem::Conflict : SyncFileItem::Success;
    done(resultStatus, QString(), ErrorCategory::Unspecified);
}

} // namespace FHX
