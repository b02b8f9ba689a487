/*
 * Renames an item on the local disk and then makes the sync state follow. The job first works out
 * where the item is now, since a folder above it may have moved earlier in the run, and skips the
 * disk step when old and new name are equal. The journal is changed only after the disk: the old
 * record goes, a file gets a new one, and the records below a folder are rewritten one by one.
 * Failures end the job through done, except those of single child records, which are only logged.
 * Steps already made are not rolled back.
 */
#include "propagator/propagatelocalrename.h"
#include "propagator/propagateremotemove.h"

#include "common/syncjournaldb.h"
#include "common/utility.h"
#include "common/vfs.h"
#include "propagator/fernholdpropagator.h"
#include "core/filesystem.h"
#include "propagator/localparentfolderaccess.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QLoggingCategory>

#include <filesystem>

namespace FHX {

Q_LOGGING_CATEGORY(lcPropagateLocalRename, "stratovel.sync.propagator.localrename", QtInfoMsg)

namespace {
    std::filesystem::path toStdPath(const QString &path)
    {
        return std::filesystem::path(QFile::encodeName(path).toStdString());
    }

    // A folder the server moved can find a folder of the same name made here
    // in the meantime (a local move undone in the same run brings it along):
    // both are the one folder on the server now, so what the one made here
    // holds goes into the moved folder before that takes the name. A name
    // found in both stops it before anything moves; the rename then fails
    // and the next run judges the two.
    bool joinFolderMadeHere(const QString &madeHere, const QString &moved, QString *error)
    {
        const QDir target(madeHere);
        // Hidden and system entries are listed too: one left out would stay behind unseen and make
        // the rmdir at the end fail.
        const QStringList names = target.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString &name : names) {
            if (FileSystem::fileExists(moved + QLatin1Char('/') + name)) {
                *error = QCoreApplication::translate("PropagateLocalRename", "%1 exists in both folders").arg(name);
                return false;
            }
        }
        // Runs only once no listed name was found in both folders. If a rename fails midway, the
        // entries before it stay in the moved folder; they are not taken back.
        for (const QString &name : names) {
            if (!FileSystem::rename(madeHere + QLatin1Char('/') + name, moved + QLatin1Char('/') + name, error)) {
                return false;
            }
        }
        // rmdir removes only an empty folder, so an entry created here after the listing makes
        // this fail instead of being lost.
        if (!target.rmdir(madeHere)) {
            *error = QCoreApplication::translate("PropagateLocalRename", "Could not remove the emptied folder %1").arg(madeHere);
            return false;
        }
        return true;
    }
}

PropagateLocalRename::PropagateLocalRename(FernholdPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{
    qCDebug(lcPropagateLocalRename) << _item->_file << _item->_renameTarget << _item->_originalFile;
}

// A folder's rename changes the path of everything below it, on disk and in the journal, so jobs
// after it have to wait until it has finished. A file's rename concerns that file alone.
PropagatorJob::JobParallelism PropagateLocalRename::parallelism() const
{
    return _item->isDirectory() ? WaitForFinished : FullParallelism;
}

void PropagateLocalRename::start()
{
    if (propagator()->_aborting) {
        return;
    }

    // Only the new name is checked, and before anything on disk or in the journal has changed.
    if (Utility::hasControlCharacters(_item->_renameTarget)) {
        done(SyncFileItem::FileNameInvalid,
            _item->isDirectory() ? tr("Folder name contains at least one invalid character") : tr("File name contains at least one invalid character"),
            ErrorCategory::General);
        return;
    }

    const auto vfs = propagator()->syncOptions()._vfs;
    // Three paths can differ here. With A moved to B earlier in the run, an item discovered as A/x
    // is now at B/x: that adjusted name is the one to rename from and the one the journal is asked
    // for.
    const QString previousNameInDb = propagator()->adjustRenamedPath(_item->_file);
    const QString existingFile = propagator()->fullLocalPath(previousNameInDb);
    const QString targetFile = propagator()->fullLocalPath(_item->_renameTarget);
    const QString originalFile = propagator()->fullLocalPath(_item->_originalFile);
    // Already moved means that the target exists while the original or the adjusted path is gone.
    // A rename that changes only upper and lower case, on a file system that ignores case, finds
    // all three paths and so counts as not yet moved.
    const bool fileAlreadyMoved =
        !(FileSystem::fileExists(originalFile) && FileSystem::fileExists(existingFile)) && FileSystem::fileExists(targetFile);
    // Read before the rename, while the item still goes by its old name; it is put on the new name
    // further down.
    auto pinState = PinState::Unspecified;
    if (!fileAlreadyMoved && vfs) {
        if (const auto state = vfs->pinState(previousNameInDb)) {
            pinState = *state;
        }
    }

    qCDebug(lcPropagateLocalRename) << _item->_file << _item->_renameTarget << _item->_originalFile << previousNameInDb
                                    << (fileAlreadyMoved ? "original file has already moved" : "original file is still there");
    qCDebug(lcPropagateLocalRename) << (FileSystem::fileExists(originalFile) ? "original file exists" : "original file is missing")
                                    << originalFile << _item->_originalFile;
    qCDebug(lcPropagateLocalRename) << (FileSystem::fileExists(existingFile) ? "existing file exists" : "existing file is missing")
                                    << existingFile << previousNameInDb;

    // The rename gives the file a new change time. A file still as its
    // record says takes that one along; one changed since keeps the record's,
    // and the next run looks into it.
    const bool asRecorded = !_item->isDirectory() && !fileAlreadyMoved
        && FileSystem::isUnchangedSinceDiscovery(existingFile, _item->seenLocalEntry(), vfs.data());

    // With equal names there is nothing to move on disk, as when the entry already stands at its
    // target, and only the journal and pin state are brought up to date.
    if (_item->_file != _item->_renameTarget) {
        propagator()->reportProgress(*_item, 0);
        qCDebug(lcPropagateLocalRename) << "MOVE " << existingFile << " => " << targetFile;

        // A rename from Foo to foo would clash with the very item being renamed, so names that
        // differ only in case skip the clash check.
        if (QString::compare(_item->_file, _item->_renameTarget, Qt::CaseInsensitive) != 0
            && propagator()->localFileNameClash(_item->_renameTarget)) {
            qCInfo(lcPropagateLocalRename) << "renaming a case clashed item" << _item->_file << _item->_renameTarget;
            if (_item->isDirectory()) {
                done(SyncFileItem::FileNameClash,
                    tr("Folder %1 cannot be renamed because of a local file or folder name clash!").arg(_item->_file), ErrorCategory::General);
                return;
            }
            // A returned value is the error text; none means the conflict was made. Either way the
            // item ends here without success, and its journal record is not moved.
            const auto caseClashConflictResult = propagator()->createCaseClashConflict(_item, existingFile);
            if (caseClashConflictResult) {
                done(SyncFileItem::SoftError, *caseClashConflictResult, ErrorCategory::General);
            } else {
                done(SyncFileItem::FileNameClash,
                    tr("File %1 downloaded but it resulted in a local file name clash!").arg(QDir::toNativeSeparators(_item->_file)),
                    ErrorCategory::General);
            }
            return;
        }

        QString renameError;
        bool renamed = false;
        {
            LocalParentFolderAccess targetParent(propagator(), targetFile);
            LocalParentFolderAccess sourceParent(propagator(), existingFile);
            // Moving a folder to another parent rewrites its "..", which
            // needs the folder itself writable. A read-only entry is read-only
            // again afterwards under the name it then has: a guard on the old
            // name would find nothing there to restore.
            const bool sourceReadOnly = FileSystem::isFolderReadOnly(toStdPath(existingFile));
            if (sourceReadOnly) {
                FileSystem::setFolderPermissions(existingFile, FileSystem::FolderPermissions::ReadWrite);
            }
            Q_EMIT propagator()->touchedFile(existingFile);
            Q_EMIT propagator()->touchedFile(targetFile);
            // A case-only rename must not join: where the file system ignores case, target and
            // source are the same folder. Every name in it would be found in both, and an empty
            // one would be removed by the join before it could be renamed. A symbolic link at the
            // target is not joined either, as that would empty the folder it points to.
            const bool joinFirst = _item->isDirectory() && QString::compare(_item->_file, _item->_renameTarget, Qt::CaseInsensitive) != 0
                && QFileInfo(targetFile).isDir() && !QFileInfo(targetFile).isSymLink() && QFileInfo(existingFile).isDir();
            if (joinFirst) {
                qCInfo(lcPropagateLocalRename) << "joining the folder made here into the moved one" << _item->_renameTarget << existingFile;
            }
            // The rename is tried only when no join is needed or the join succeeded, so
            // renameError holds the text of the step that failed.
            renamed = (!joinFirst || joinFolderMadeHere(targetFile, existingFile, &renameError))
                && FileSystem::rename(existingFile, targetFile, &renameError);
            if (sourceReadOnly) {
                FileSystem::setFolderPermissions(renamed ? targetFile : existingFile, FileSystem::FolderPermissions::ReadOnly);
            }
            targetParent.restore();
            sourceParent.restore();
        }
        // The journal has not been touched yet, so after a failed rename the record still stands
        // under the old name.
        if (!renamed) {
            done(SyncFileItem::NormalError, renameError, ErrorCategory::General);
            return;
        }
    }

    SyncJournalFileRecord oldRecord;
    // Has to be read before the old record is deleted below, because a file's checksum is carried
    // over from it. A successful call can still give an invalid record, meaning there is none.
    if (!propagator()->_journalDb->getFileRecord(fileAlreadyMoved ? previousNameInDb : _item->_originalFile, &oldRecord)) {
        qCWarning(lcPropagateLocalRename) << "Could not get file from local DB" << _item->_originalFile;
        done(SyncFileItem::NormalError, tr("Could not get file %1 from local DB").arg(_item->_originalFile), ErrorCategory::General);
        return;
    }

    // On failure deleteOldDbRecord has already called done, which may happen only once, so this
    // just returns.
    if (!deleteOldDbRecord(previousNameInDb)) {
        if (!fileAlreadyMoved) {
            qCWarning(lcPropagateLocalRename) << "Could not delete file from local DB" << _item->_originalFile;
        }
        return;
    }

    if (vfs && !vfs->setPinState(_item->_renameTarget, pinState)) {
        qCWarning(lcPropagateLocalRename) << "Could not set pin state of" << _item->_renameTarget << "to old value" << pinState;
        done(SyncFileItem::NormalError, tr("Error setting pin state"), ErrorCategory::General);
        return;
    }

    const QString oldFile = _item->_file;

    if (!_item->isDirectory()) {
        // Works on a copy, so the shared item keeps its own values. A rename leaves the content
        // alone, so the recorded checksum still holds; without a valid old record the item's own
        // header is used.
        SyncFileItem newItem(*_item);
        if (oldRecord.isValid()) {
            newItem._checksumHeader = oldRecord._checksumHeader;
        }
        if (asRecorded) {
            // Read from the new path, after the rename, so the record gets the change time the
            // rename caused.
            newItem.noteLocalIdentity(targetFile);
        }
        if (!updateMetadataOrFinish(newItem)) {
            return;
        }
    } else if (!fileAlreadyMoved) {
        qCDebug(lcPropagateLocalRename) << "propagate child items after move from" << existingFile << "to" << targetFile;
        auto *journal = propagator()->_journalDb;
        const auto moveChildRecord = [&](const SyncJournalFileRecord &record) {
            const QString oldPath = propagator()->adjustRenamedPath(record.path());
            // Swaps the leading folder name on a copy, as replace edits in place. With Docs moved
            // to Work/New, the first 4 characters of Docs/a/b.txt are replaced, giving
            // Work/New/a/b.txt.
            const QString newPath = QString(oldPath).replace(0, previousNameInDb.size(), _item->_renameTarget);
            qCDebug(lcPropagateLocalRename) << "child rename from" << oldPath << "to" << newPath;
            // With equal paths, the delete at the end would remove the record just written.
            if (newPath == oldPath) {
                return;
            }
            SyncJournalFileRecord oldChildRecord;
            if (!journal->getFileRecord(oldPath, &oldChildRecord)) {
                qCWarning(lcPropagateLocalRename) << "Could not get file from local DB" << oldPath;
                return;
            }
            if (!oldChildRecord.isValid()) {
                return;
            }
            const auto newChild = SyncFileItem::fromSyncJournalFileRecord(oldChildRecord);
            newChild->_file = newPath;
            // The lock state is not carried along: the child's new record starts out unlocked and
            // without a token.
            newChild->_locked = SyncFileItemEnums::LockStatus::UnlockedItem;
            newChild->_lockToken.clear();
            // The new record goes in before the old one goes out, so a
            // failed write leaves the child's record where it was.
            const auto written = propagator()->updateMetadata(*newChild);
            if (!written) {
                qCWarning(lcPropagateLocalRename) << "Could not write the record of" << newPath << "to local DB:" << written.error();
                return;
            }
            if (!journal->deleteFileRecord(oldPath)) {
                qCWarning(lcPropagateLocalRename) << "could not delete file from local DB" << oldPath;
            }
        };
        // A walk that fails is fatal and aborts the run: the folder already has its new name on
        // disk, while some records below it may still have the old one.
        if (!journal->getFilesBelowPath(previousNameInDb.toUtf8(), moveChildRecord)) {
            done(SyncFileItem::FatalError, tr("Failed to propagate directory rename in hierarchy"), ErrorCategory::General);
            return;
        }

        // Noted only after the walk, which calls adjustRenamedPath itself. With A moved to Beta
        // and noted earlier, A/x would already come back as Beta/x, and replacing its first
        // character would give Betaeta/x. The key is the item's path as discovery gave it, not the
        // adjusted one.
        propagator()->_renamedDirs.insert(oldFile, _item->_renameTarget);

        // The entries of the selective-sync list follow the directory.
        if (!PropagateRemoteMove::adjustSelectiveSync(journal, oldFile, _item->_renameTarget)) {
            done(SyncFileItem::FatalError, tr("Failed to rename file"), ErrorCategory::General);
            return;
        }
        journal->followMoveForRemoteDiscovery(previousNameInDb, _item->_renameTarget);
    }

    if (pinState != PinState::Inherited && vfs && !vfs->setPinState(_item->_renameTarget, pinState)) {
        done(SyncFileItem::NormalError, tr("Error setting pin state"), ErrorCategory::General);
        return;
    }

    // The journal changes are committed before success is reported.
    propagator()->_journalDb->commit(QStringLiteral("localRename"));
    done(SyncFileItem::Success, QString(), ErrorCategory::Unspecified);
}

// Ends the job itself when it returns false, so a caller must return without calling done again.
bool PropagateLocalRename::deleteOldDbRecord(const QString &fileName)
{
    SyncJournalFileRecord record;
    if (!propagator()->_journalDb->getFileRecord(fileName, &record)) {
        qCWarning(lcPropagateLocalRename) << "Could not get file from local DB" << fileName;
        done(SyncFileItem::NormalError, tr("Could not get file %1 from local DB").arg(fileName), ErrorCategory::General);
        return false;
    }
    if (!propagator()->_journalDb->deleteFileRecord(fileName)) {
        qCWarning(lcPropagateLocalRename) << "could not delete file from local DB" << fileName;
        done(SyncFileItem::NormalError, tr("Could not delete file record %1 from local DB").arg(fileName), ErrorCategory::General);
        return false;
    }
    return true;
}

} // namespace FHX
