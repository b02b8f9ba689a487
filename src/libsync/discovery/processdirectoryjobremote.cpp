// Entry analysis and the server side of an entry.

#include "discovery/processdirectoryjob.h"

#include "account/account.h"
#include "account/capabilities.h"
#include "common/asserts.h"
#include "common/conflictrecord.h"
#include "common/filesystembase.h"
#include "common/syncjournaldb.h"
#include "common/vfs.h"
#include "discovery/discoveryphase.h"
#include "jobs/requestetagjob.h"
#include "rezir/vio/rezir_vio_local.h"

#include <QtCore/QDateTime>
#include <QtCore/QFileInfo>
#include <QtCore/QScopeGuard>
#include <QtCore/QTimer>

#include <utility>

namespace FHX {

namespace {
    // An encrypted file on the server is this much longer than its content.
    constexpr qint64 e2eTagSize = 16;

    // Dehydration is left out on purpose: processFile turns that type back into a plain file, so a
    // record in that state counts as a real file here.
    bool isVirtualType(ItemType type)
    {
        return type == ItemTypeVirtualFile || type == ItemTypeVirtualFileDownload;
    }

    QString flag(bool value)
    {
        return value ? QStringLiteral("true") : QStringLiteral("false");
    }

    QString num(qint64 value)
    {
        return QString::number(value);
    }

    // Built for every entry of every run, so plain concatenation rather than
    // a debug stream.
    QString summary(const QString &file, const LocalInfo &localEntry, const RemoteInfo &serverEntry,
        const SyncJournalFileRecord &dbEntry)
    {
        // Fields with three values read db/local/remote. A double slash marks a value the local
        // side does not have, such as the etag; the e2ee fields are db/remote with a single slash.
        // Inode leaves the remote place empty, and "metadata missing" has a local value alone,
        // hence its leading slash.
        const auto locked = [](bool isLocked) { return isLocked ? QStringLiteral("locked") : QStringLiteral("not locked"); };
        return QStringLiteral("Processing ") + file + QStringLiteral(" | (db/local/remote)")
            + QStringLiteral(" | valid: ") + flag(dbEntry.isValid()) + u'/' + flag(localEntry.isValid()) + u'/' + flag(serverEntry.isValid())
            + QStringLiteral(" | mtime: ") + num(dbEntry._modtime) + u'/' + num(localEntry.modtime) + u'/' + num(serverEntry.modtime)
            + QStringLiteral(" | size: ") + num(dbEntry._fileSize) + u'/' + num(localEntry.size) + u'/' + num(serverEntry.size)
            + QStringLiteral(" | etag: ") + QString::fromUtf8(dbEntry._etag) + QStringLiteral("//") + QString::fromUtf8(serverEntry.etag)
            + QStringLiteral(" | checksum: ") + QString::fromUtf8(dbEntry._checksumHeader) + QStringLiteral("//")
            + QString::fromUtf8(serverEntry.checksumHeader)
            + QStringLiteral(" | perm: ") + dbEntry._remotePerm.toString() + QStringLiteral("//") + serverEntry.remotePerm.toString()
            + QStringLiteral(" | fileid: ") + QString::fromUtf8(dbEntry._fileId) + QStringLiteral("//") + QString::fromUtf8(serverEntry.fileId)
            + QStringLiteral(" | inode: ") + num(qint64(dbEntry._inode)) + u'/' + num(qint64(localEntry.inode)) + u'/'
            + QStringLiteral(" | type: ") + num(dbEntry._type) + u'/' + num(localEntry.type) + u'/'
            + num(serverEntry.isDirectory ? ItemTypeDirectory : ItemTypeFile)
            + QStringLiteral(" | e2ee: ") + flag(dbEntry.isE2eEncrypted()) + u'/' + flag(serverEntry.isE2eEncrypted)
            + QStringLiteral(" | e2eeMangledName: ") + dbEntry.e2eMangledName() + u'/' + serverEntry.e2eMangledName
            + QStringLiteral(" | file lock: ") + locked(dbEntry._lockstate._locked) + QStringLiteral("//")
            + locked(serverEntry.locked == SyncFileItemEnums::LockStatus::LockedItem)
            + QStringLiteral(" | metadata missing: /") + flag(localEntry.isMetadataMissing) + u'/';
    }
}

// Fills in the text that processFile skips while debug logging is off. It reads through
// currentEntrySources, which points at processFile's own arguments, so it works while that call is
// on the stack; code that hands an item to a later callback must call it first. An existing text
// is kept.
void ProcessDirectoryJob::ensureDiscoveryLogText(const SyncFileItemPtr &item) const
{
    if (!item->_discoveryLogText.isEmpty() || !currentEntrySources) {
        return;
    }
    const EntrySources &sources = *currentEntrySources;
    item->_discoveryLogText = summary(sources.file, *sources.localEntry, *sources.serverEntry, *sources.dbEntry);
}

// Judges one name from its three views: disk, server listing and journal. The item starts as a
// copy of the journal record, its type is put right against what is on disk, and then a valid
// server entry sends it to processFileAnalyzeRemoteInfo, an invalid one straight to the local
// analysis.
void ProcessDirectoryJob::processFile(PathTuple path, const LocalInfo &localEntry, const RemoteInfo &serverEntry,
    const SyncJournalFileRecord &dbEntry)
{
    QString discoveryResult;
    if (lcDiscovery().isDebugEnabled()) {
        discoveryResult = summary(path.targetPath, localEntry, serverEntry, dbEntry);
        qCDebug(lcDiscovery).noquote() << discoveryResult;
    }

    // A rename found earlier has claimed this journal path and has an item of its own. Going on
    // would judge the old name a second time.
    if (phase->wasRenamed(path.dbPath)) {
        qCDebug(lcDiscovery) << "Ignoring renamed";
        return;
    }

    const EntrySources sources{path.targetPath, &localEntry, &serverEntry, &dbEntry};
    // The pointer leads to locals of this call, so it must not outlive it on any of the returns
    // below. The previous value is put back rather than null, which keeps an outer call's sources
    // usable.
    const auto restore = qScopeGuard([this, previous = std::exchange(currentEntrySources, &sources)] {
        currentEntrySources = previous;
    });

    auto item = SyncFileItem::fromSyncJournalFileRecord(dbEntry);
    item->_file = path.targetPath;
    item->_originalFile = path.dbPath;
    // Kept apart because _size and _modtime, which come from the record too, are overwritten with
    // the server's values further on.
    item->_previousSize = dbEntry._fileSize;
    item->_previousModtime = dbEntry._modtime;
    item->_discoveryLogText = discoveryResult;

    // The journal knows a placeholder, but the disk holds a plain file with the same modification
    // time: it got its content without counting as an edit, so the item follows the disk.
    if (localEntry.modtime == dbEntry._modtime && dbEntry._type == ItemTypeVirtualFile && localEntry.type == ItemTypeFile) {
        item->_type = ItemTypeFile;
        qCInfo(lcDiscovery) << "Changing item type from virtual to normal file" << item->_file;
    }
    // A download request in the record is not carried over as the item's type. The branches that
    // find the request still valid set ItemTypeVirtualFileDownload again.
    if (item->_type == ItemTypeVirtualFileDownload) {
        item->_type = ItemTypeVirtualFile;
    }
    if (item->_type == ItemTypeVirtualFileDehydration) {
        item->_type = ItemTypeFile;
        qCInfo(lcDiscovery) << "Changing item type from virtual to normal file" << item->_file;
    }

    // With suffix placeholders, a real file with the reserved ending could not be told from a
    // placeholder. Two cases are refused: the server's file has such a name, or the disk shows a
    // placeholder where the journal recorded a real file under a name with that ending.
    if (usesSuffixVirtualFiles()
        && (endsWithVirtualFileSuffix(serverEntry.name)
            || (localEntry.isVirtualFile && !isVirtualType(dbEntry._type) && endsWithVirtualFileSuffix(dbEntry.path())))) {
        item->_instruction = REZIR_INSTRUCTION_IGNORE;
        item->_errorString = tr("File has extension reserved for virtual files.");
        anyChildIgnored = true;
        Q_EMIT phase->itemDiscovered(item);
        return;
    }

    if (serverEntry.isValid()) {
        processFileAnalyzeRemoteInfo(item, path, localEntry, serverEntry, dbEntry);
        return;
    }

    // With ParentNotChanged the server was not listed, so the invalid server entry does not mean
    // the file is gone there. A requested download has to be picked up here, or it would wait
    // until something else changed in the folder. A missing local entry is accepted if the local
    // side was not listed either.
    if (serverQueryMode == ParentNotChanged && dbEntry.isValid()
        && (dbEntry._type == ItemTypeVirtualFileDownload || localEntry.type == ItemTypeVirtualFileDownload)
        && (localEntry.isValid() || localQueryMode == ParentNotChanged)) {
        item->_direction = SyncFileItem::Down;
        item->_instruction = REZIR_INSTRUCTION_SYNC;
        item->_type = ItemTypeVirtualFileDownload;
    }
    processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, serverQueryMode);
}

// Copies what the server says onto the item, then decides. An entry the journal knows is compared
// with its record; one it does not know is new or the target of a move, which the file id tells.
// Most paths end in the local analysis, which has the last word where both sides changed; a move
// or a new folder may finish later, in a callback.
void ProcessDirectoryJob::processFileAnalyzeRemoteInfo(const SyncFileItemPtr &item, PathTuple path,
    const LocalInfo &localEntry, const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry)
{
    item->_checksumHeader = serverEntry.checksumHeader;
    item->_fileId = serverEntry.fileId;
    item->_remotePerm = serverEntry.remotePerm;
    item->_isShared = serverEntry.remotePerm.hasPermission(RemotePermissions::PermShared) || serverEntry.sharedByMe;
    item->_sharedByMe = serverEntry.sharedByMe;
    item->_lastShareStateFetchedTimestamp = QDateTime::currentMSecsSinceEpoch();
    item->_type = serverEntry.isDirectory ? ItemTypeDirectory : ItemTypeFile;
    item->_etag = serverEntry.etag;
    item->_directDownloadUrl = serverEntry.directDownloadUrl;
    item->_directDownloadCookies = serverEntry.directDownloadCookies;
    // Each encrypted entry gets the same status here, whatever its format; the version that the
    // server's capabilities name goes into the separate capability field.
    item->_e2eEncryptionStatus = serverEntry.isE2eEncrypted ? EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0
                                                            : EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    if (serverEntry.isE2eEncrypted) {
        item->_e2eEncryptionServerCapability = EncryptionStatusEnums::itemEncryptionStatusFromApiVersion(phase->_account->capabilities().clientSideEncryptionVersion());
    }
    item->_encryptedFileName = [&] {
        if (item->_e2eEncryptionStatus == EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted
            || serverEntry.e2eMangledName.isEmpty()) {
            return QString();
        }
        // The mangled name is a path from the server's root without a leading slash, while the
        // sync root has one. With the root "/docs/", "docs/ab12" loses the five characters of
        // "docs/" and becomes "ab12".
        const QString root = phase->_remoteRootPath.mid(1);
        return serverEntry.e2eMangledName.mid(root.size());
    }();
    item->_locked = serverEntry.locked;
    item->_lockOwnerDisplayName = serverEntry.lockOwnerDisplayName;
    item->_lockOwnerId = serverEntry.lockOwnerId;
    item->_lockOwnerType = serverEntry.lockOwnerType;
    item->_lockEditorApp = serverEntry.lockOwnerEditor;
    item->_lockTime = serverEntry.lockTime;
    item->_lockTimeout = serverEntry.lockTimeout;
    item->_lockToken = serverEntry.lockToken;
    item->_isLivePhoto = serverEntry.isLivePhoto;
    item->_livePhotoFile = serverEntry.livePhotoFile;
    item->_folderQuota = serverEntry.folderQuota;

    // An entry with gaps cannot be compared: an empty etag would look like a change, and an empty
    // file id could match no move. A size of -1 stands for a missing one. The entry is reported as
    // an error and counted as ignored, so the folder is not treated as fully handled. Code below
    // may rely on all four values.
    if (serverEntry.size == -1 || serverEntry.remotePerm.isNull() || serverEntry.etag.isEmpty() || serverEntry.fileId.isEmpty()) {
        qCWarning(lcDiscovery) << "The response provided by the server is missing data:"
                               << "- serverEntry.name:" << serverEntry.name << "- serverEntry.size:" << serverEntry.size
                               << "- serverEntry.remotePerm:" << serverEntry.remotePerm.toString()
                               << "- serverEntry.etag:" << serverEntry.etag << "- serverEntry.fileId:" << serverEntry.fileId;
        item->_instruction = REZIR_INSTRUCTION_ERROR;
        anyChildIgnored = true;
        item->_errorString = serverEntry.isDirectory ? tr("Folder is not accessible on the server.", "server error")
                                                     : tr("File is not accessible on the server.", "server error");
        Q_EMIT phase->itemDiscovered(item);
        return;
    }

    if (serverEntry.locked == SyncFileItemEnums::LockStatus::LockedItem && serverEntry.lockTimeout > 0) {
        // The path is due again just after the lock runs out, in seconds. A lock from 1000 with a
        // timeout of 300, seen at 1100, has 200 left and gives 201. One that ran out ten seconds
        // ago gives -9, which is raised to 5. A lock without a timeout schedules nothing.
        const qint64 expiry = serverEntry.lockTime + serverEntry.lockTimeout;
        const qint64 remaining = QDateTime::currentDateTimeUtc().secsTo(QDateTime::fromSecsSinceEpoch(expiry, Qt::UTC));
        phase->_followUpSyncNeeded = true;
        phase->_delayedSyncPaths.insert(path.dbPath, qMax<qint64>(remaining + 1, 5));
    } else if (serverEntry.locked == SyncFileItemEnums::LockStatus::UnlockedItem && dbEntry._lockstate._locked) {
        phase->_delayedSyncCancellations.append(path.dbPath);
    }

    if (dbEntry.isValid()) {
        // The server counts the 16 byte tag, the record of a placeholder should not. A server size
        // of 1040 means 1024 bytes of content: a record of 1024 is right, one of 1040 still
        // includes the tag and gets corrected through needsSizeMigration.
        const bool isEncryptedPlaceholder = dbEntry.isVirtualFile() && !dbEntry.e2eMangledName().isEmpty();
        qint64 serverSize = serverEntry.size;
        bool needsSizeMigration = false;
        if (isEncryptedPlaceholder && serverEntry.size >= e2eTagSize) {
            serverSize = serverEntry.size - e2eTagSize;
            needsSizeMigration = dbEntry._fileSize == serverEntry.size;
            if (needsSizeMigration) {
                qCDebug(lcDiscovery) << "Migrating the E2EE VFS placeholder " << dbEntry.path()
                                     << " from older version. The old size is " << item->_size << ". The new size is " << serverSize;
            }
        }
        if (serverEntry.isDirectory) {
            phase->checkSelectiveSyncExistingFolder(path.serverPath);
        }
        const auto serverTimeAndSize = [&] {
            item->_modtime = serverEntry.modtime;
            item->_size = serverSize;
        };

        // The order of these cases matters. A change between file and folder comes first because
        // the later ones assume the same kind on both sides; a requested download comes before the
        // etag test, since it must run even if the server's file is unchanged.
        if (serverEntry.isDirectory != dbEntry.isDirectory()) {
            item->_instruction = REZIR_INSTRUCTION_TYPE_CHANGE;
            item->_direction = SyncFileItem::Down;
            serverTimeAndSize();
        } else if ((dbEntry._type == ItemTypeVirtualFileDownload || localEntry.type == ItemTypeVirtualFileDownload)
            && (localEntry.isValid() || localQueryMode == ParentNotChanged)) {
            item->_direction = SyncFileItem::Down;
            item->_instruction = REZIR_INSTRUCTION_SYNC;
            item->_type = ItemTypeVirtualFileDownload;
        } else if (!serverEntry.remotePerm.isNull() && !serverEntry.remotePerm.hasPermission(RemotePermissions::PermRead)) {
            // A known entry that may no longer be read is removed here. A new one without read
            // permission is merely ignored, further below.
            item->_instruction = REZIR_INSTRUCTION_REMOVE;
            item->_direction = SyncFileItem::Down;
        } else if (dbEntry._etag != serverEntry.etag) {
            item->_direction = SyncFileItem::Down;
            serverTimeAndSize();
            // A missing local entry proves a deletion only if the local folder was really listed;
            // with ParentNotChanged it says nothing.
            const bool deletedHere = !localEntry.isValid() && localQueryMode != ParentNotChanged;
            if (serverEntry.isDirectory && deletedHere && !dbEntry._fileId.isEmpty() && !serverEntry.fileId.isEmpty()
                && dbEntry._fileId != serverEntry.fileId) {
                // Another folder than the one deleted here took its place on
                // the server: the deletion was not of it, and it comes down.
                item->_instruction = REZIR_INSTRUCTION_NEW;
            } else if (serverEntry.isDirectory) {
                // A folder's etag also changes when something below it does, so it calls for no
                // transfer of its own. What changed inside is found by listing the folder.
                item->_instruction = REZIR_INSTRUCTION_UPDATE_METADATA;
            } else if (deletedHere) {
                // Deleted locally, changed on the server.
                item->_instruction = REZIR_INSTRUCTION_NEW;
            } else {
                item->_instruction = REZIR_INSTRUCTION_SYNC;
                qCDebug(lcDiscovery) << "REZIR_INSTRUCTION_SYNC: File" << item->_file << "if (dbEntry._etag != serverEntry.etag)"
                                     << "dbEntry._etag:" << dbEntry._etag << "serverEntry.etag:" << serverEntry.etag
                                     << "serverEntry.isDirectory:" << serverEntry.isDirectory
                                     << "dbEntry.isDirectory:" << dbEntry.isDirectory();
            }
        } else if (dbEntry._modtime != serverEntry.modtime && localEntry.size == serverEntry.size
            && dbEntry._fileSize == serverEntry.size) {
            // Same etag and the same size in all three places: the content did not change, so the
            // new modification time is taken over without a download.
            item->_instruction = REZIR_INSTRUCTION_UPDATE_METADATA;
            item->_direction = SyncFileItem::Down;
            serverTimeAndSize();
        } else if (dbEntry._remotePerm != serverEntry.remotePerm || dbEntry._fileId != serverEntry.fileId || needsSizeMigration) {
            // The size is touched for a migration alone; a change of permissions or file id leaves
            // the recorded size and time on the item.
            if (needsSizeMigration) {
                item->_size = serverSize;
            }
            item->_instruction = REZIR_INSTRUCTION_UPDATE_METADATA;
            item->_direction = SyncFileItem::Down;
        } else {
            // Unchanged on the server: its contents need no listing there,
            // unless an encrypted folder from before implicit hydration must
            // be read again.
            QueryMode serverQuery = ParentNotChanged;
            if (phase->_options._vfs && phase->_options._vfs->mode() != Vfs::Off && dbEntry.isDirectory()
                && dbEntry.isE2eEncrypted()) {
                // Adds up what the server would store if the placeholder records still included
                // the tag. A real file of 100 bytes counts 116, a placeholder recorded with 216
                // counts 216, together 332. If the server's folder size is also 332, the records
                // are of the old kind and the folder is listed again; with the placeholder
                // recorded as 200 the sum is 316 and it is not. A sum of zero proves nothing.
                qint64 sum = 0;
                const bool ok = phase->_journal->listFilesInPath(dbEntry._path, [&sum](const SyncJournalFileRecord &rec) {
                    if (rec.isFile()) {
                        sum += rec._fileSize + e2eTagSize;
                    } else if (rec.isVirtualFile()) {
                        sum += rec._fileSize;
                    }
                });
                if (ok && sum != 0 && sum == serverEntry.folderSize) {
                    qCInfo(lcDiscovery) << "Migration of E2EE folder " << dbEntry.path()
                                        << " from older version to the one, supporting the implicit VFS hydration.";
                    serverQuery = NormalQuery;
                }
            }
            // This case returns by itself because it passes on its own query mode: with
            // ParentNotChanged the folder's contents are taken from the journal instead of a
            // server listing. The cases above use this job's mode.
            processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, serverQuery);
            return;
        }
        processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, serverQueryMode);
        return;
    }

    // New on the server. Inside a folder deleted here it stays new: the
    // folder's job then makes the folder again here (processSubJobs).
    item->_instruction = REZIR_INSTRUCTION_NEW;
    item->_direction = SyncFileItem::Down;
    item->_modtime = serverEntry.modtime;
    item->_size = serverEntry.size;

    // The server's file was already stored here under a case clash name. Treating it as new would
    // download it again and run into the same clash, so the entry ends without being reported. The
    // flag saves a journal lookup for each new entry.
    if (!phase->_noCaseClashRecords) {
        const ConflictRecord conflictRecord = phase->_journal->caseConflictRecordByBasePath(item->_file);
        if (conflictRecord.isValid() && QString::fromUtf8(conflictRecord.path).contains(QStringLiteral("(case clash from"))) {
            qCInfo(lcDiscovery) << "should ignore" << item->_file << "has already a case clash conflict record" << conflictRecord.path;
            item->_instruction = REZIR_INSTRUCTION_IGNORE;
            return;
        }
    }

    if (!serverEntry.remotePerm.isNull() && !serverEntry.remotePerm.hasPermission(RemotePermissions::PermRead)) {
        item->_instruction = REZIR_INSTRUCTION_IGNORE;
        Q_EMIT phase->itemDiscovered(item);
        return;
    }

    if (localEntry.isValid()) {
        // Set when a journal record with this folder's file id is already noted in _serverRenames
        // with this very path as its target.
        bool movedOntoIt = false;
        if (serverEntry.isDirectory
            && !phase->_journal->getFileRecordsByFileId(serverEntry.fileId, [&](const SyncJournalFileRecord &base) {
                   movedOntoIt |= base.isValid() && phase->_serverRenames.value(base.path()) == path.targetPath;
               })) {
            reportJournalError();
            return;
        }
        if (movedOntoIt) {
            // A folder made here, which the server moved a folder onto: the
            // moved folder's listing judges what the server holds in it,
            // and the rename joins the two. Listed here as well, every
            // server entry in it would get two items, and a new file two
            // downloads into one place. Here only what was made here counts.
            qCInfo(lcDiscovery) << "folder made here under the name of a folder moved onto it" << path.targetPath;
            processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, ParentNotChanged);
            return;
        }
        postProcessServerNew(item, path, localEntry, serverEntry, dbEntry);
        return;
    }

    // A file id the journal knows under another path: a move on the server.
    bool done = false;
    // These flags carry the outcome out of the callback below. async: the server was asked and its
    // answer finishes the entry. movedBack: the move is undone on the server. movedHere: the entry
    // already has its item. If none is set, item->_instruction decides between new and renamed.
    bool async = false;
    bool movedBack = false;
    bool movedHere = false;
    // Runs for each journal record with the entry's file id. A return with done set settles the
    // matter; a return without it lets the next record try. Until applyRename succeeds the item
    // stays REZIR_INSTRUCTION_NEW, so every rejected candidate ends as an ordinary download.
    const auto renameCandidateProcessing = [&](const SyncJournalFileRecord &base) {
        if (done || !base.isValid()) {
            return;
        }
        if (base._type == ItemTypeVirtualFileDownload) {
            // The type survives postProcessServerNew, which turns only ItemTypeFile into a
            // placeholder, so the requested content is fetched under the new name.
            item->_type = ItemTypeVirtualFileDownload;
            done = true;
            return;
        }
        if (base._type == ItemTypeVirtualFileDehydration) {
            done = true;
            return;
        }
        if (base.isDirectory() != item->isDirectory()) {
            qCInfo(lcDiscovery) << "file types different, not a rename";
            done = true;
            return;
        }
        // A move would carry the old content to the new name, so time and size must still match
        // the record. Folders are exempt, as their contents are compared one by one.
        if (!serverEntry.isDirectory && (base._modtime != serverEntry.modtime || base._fileSize != serverEntry.size)) {
            qCInfo(lcDiscovery) << "file metadata different, forcing a download of the new file";
            done = true;
            return;
        }
        const QString originalPath = base.path();
        if (phase->wasRenamed(originalPath)) {
            if (phase->_serverRenames.value(originalPath) == path.targetPath) {
                // This very entry was found moved already, in the listing of
                // its old parent: the listing of a folder moved back here
                // holds it once more.
                qCInfo(lcDiscovery) << "already moved here" << originalPath << "->" << path.targetPath;
                movedHere = true;
                done = true;
                return;
            }
            // The old path was already claimed for another target. This entry goes on only if that
            // move could be withdrawn and the claim is really gone; two moves of one source cannot
            // both be carried out.
            if (!phase->withdrawServerMoveIntoSupersededFolder(originalPath, path.targetPath) || phase->wasRenamed(originalPath)) {
                qCInfo(lcDiscovery) << "folder already has a rename entry, skipping";
                return;
            }
        }
        if (!base.e2eMangledName().isEmpty()) {
            qCWarning(lcDiscovery) << "Encrypted file can not rename";
            done = true;
            return;
        }
        // Where the entry lies on disk now, after the moves made here. If the journal has "A/f"
        // and the folder A was renamed to B here, this is "B/f"; a check at "A/f" would wrongly
        // find nothing.
        const QString adjustedOriginalPath = phase->renamedPath(originalPath, SyncFileItem::Up);
        if (!base.isDirectory()) {
            rezir_file_stat_s buf;
            // The file must still be exactly what the record describes. Moving an edited one as if
            // it were the server's version would hide the edit, so it is left to be judged under
            // its own name. A folder need only exist.
            if (rezir_vio_local_stat(phase->_localRootPath + adjustedOriginalPath, &buf, false) != 0) {
                qCInfo(lcDiscovery) << "Local file does not exist anymore." << adjustedOriginalPath;
                return;
            }
            if (buf.modtime != base._modtime || buf.size != base._fileSize || buf.type == ItemTypeDirectory) {
                qCInfo(lcDiscovery) << "File has changed locally, not a rename." << originalPath;
                return;
            }
        } else if (!QFileInfo(phase->_localRootPath + adjustedOriginalPath).isDir()) {
            qCInfo(lcDiscovery) << "Local directory does not exist anymore." << adjustedOriginalPath;
            return;
        }
        if (base.isVirtualFile()) {
            item->_type = ItemTypeVirtualFile;
        }

        // True when the move is undone instead: this side moved the folder
        // that is the move's destination into the moved folder itself, so
        // both moves together would put the folder inside itself. The move
        // made here wins; the folder goes back to its place on the server,
        // and what is inside it is compared with what the journal knows of
        // it here (the local folder now also holds the folder moved into
        // it, which has an item of its own). The destination counts where
        // this run puts it: a folder above it that the server moved out of
        // the moved folder goes first, and takes the destination out too.
        const auto applyRename = [this, item, originalPath](PathTuple &p, const SyncJournalFileRecord &b) {
            // Worked out again at the time of the call: when the server had to be asked first,
            // more local moves may have been found meanwhile.
            const QString adjusted = phase->renamedPath(originalPath, SyncFileItem::Up);
            // Say the server moved A to "B/A" while B was moved into A here. The target is now
            // "A/B/A", which starts with "A/", so the item renames "B/A" back to "A" on the
            // server. The added slash keeps a neighbour such as "A2" from matching.
            if (p.targetPath.startsWith(adjusted + QLatin1Char('/'))) {
                qCInfo(lcDiscovery) << "Move into itself after the local moves, moving back" << p.serverPath << "->" << adjusted;
                phase->_localRenames[originalPath] = adjusted;
                // The folders above the place it is moved from hold the
                // move already in their ETags: until it is done, the next
                // run must list them again to see it.
                const qsizetype slash = p.serverPath.lastIndexOf(QLatin1Char('/'));
                // In that example "B" is scheduled. An entry moved to the top level has no folder
                // above it to name.
                if (slash > 0) {
                    phase->_journal->schedulePathForRemoteDiscovery(p.serverPath.left(slash));
                }
                item->_modtime = b._modtime;
                item->noteRecordedLocalIdentity(b);
                item->_instruction = REZIR_INSTRUCTION_RENAME;
                item->_direction = SyncFileItem::Up;
                item->_file = p.serverPath;
                item->_renameTarget = adjusted;
                item->_originalFile = originalPath;
                p.dbPath = originalPath;
                p.targetPath = adjusted;
                p.localPath = adjusted;
                return true;
            }
            phase->_serverRenames[originalPath] = p.targetPath;
            item->_modtime = b._modtime;
            // The file moves as the record knows it; the move compares it
            // with that, and what changed since is looked into next run.
            item->noteRecordedLocalIdentity(b);
            item->_instruction = REZIR_INSTRUCTION_RENAME;
            item->_direction = SyncFileItem::Down;
            item->_renameTarget = p.targetPath;
            item->_file = adjusted;
            item->_originalFile = originalPath;
            // The path is the caller's and is changed in place. The entry is still on disk and in
            // the journal under its old names, while targetPath stays the new one, so later steps
            // find its contents on every side.
            p.dbPath = originalPath;
            p.localPath = adjusted;
            qCInfo(lcDiscovery) << "Rename detected (down) " << item->_file << " -> " << item->_renameTarget;
            return false;
        };

        // The old path was already found missing in this run, which proves the move without asking
        // the server. Its deletion must be cancelled, or it would remove what the move is about to
        // use.
        if (phase->findAndCancelDeletedJob(originalPath).first) {
            movedBack = applyRename(path, base);
            done = true;
            return;
        }

        // The server must confirm that the old path is gone. The item's
        // entries are gone by then: it takes their text along.
        ensureDiscoveryLogText(item);
        // Counts the open request, so the job is not taken for finished while the answer is due.
        // The callback takes it back first, whatever the result.
        ++pendingQueries;
        auto *job = new RequestEtagJob(phase->_account, phase->_remoteRootPath + originalPath, this);
        // Everything is captured by value, since the entries are references that end with this
        // call. The lambda is mutable because applyRename rewrites its copy of the path.
        connect(job, &RequestEtagJob::finishedWithResult, this,
            [this, item, path, localEntry, serverEntry, dbEntry, base, originalPath, applyRename](const HttpResult<QByteArray> &etag) mutable {
                --pendingQueries;
                // Runs from the event loop, after this callback has returned and queued whatever
                // it finds.
                QTimer::singleShot(0, phase, &DiscoveryPhase::startMoreJobs);
                // Nothing but a 404 proves that the old path is gone. If it still exists, or the
                // request failed in another way, the entry is a copy or unclear and comes down as
                // new. The claim is checked again because another job may have taken the old path
                // during the wait.
                if (etag || etag.error().code != 404 || phase->wasRenamed(originalPath)) {
                    postProcessServerNew(item, path, localEntry, serverEntry, dbEntry);
                    return;
                }
                // The deletion may have been discovered while the request was running.
                phase->findAndCancelDeletedJob(originalPath);
                if (applyRename(path, base)) {
                    processFileFinalize(item, path, item->isDirectory(), NormalQuery, NormalQuery);
                    return;
                }
                // What the server moved in is new here, as when the move is
                // found without asking: a folder deleted here must be made
                // again to take it in, or its deletion takes the moved entry
                // along into the server's trash.
                anyChildModified = true;
                processFileFinalize(item, path, item->isDirectory(),
                    item->_instruction == REZIR_INSTRUCTION_RENAME ? NormalQuery : ParentDontExist, serverQueryMode);
            });
        job->start();
        done = true;
        async = true;
    };

    if (!phase->_journal->getFileRecordsByFileId(serverEntry.fileId, renameCandidateProcessing)) {
        reportJournalError();
        return;
    }
    if (async) {
        return;
    }
    if (movedHere) {
        return;
    }
    if (movedBack) {
        // What was changed here in the folder counts as anywhere else: its
        // judgement as part of a folder deleted on the server was withdrawn
        // when the server's move was found.
        processFileFinalize(item, path, item->isDirectory(), NormalQuery, NormalQuery);
        return;
    }
    // No record led to a move, so the entry really is new.
    if (item->_instruction == REZIR_INSTRUCTION_NEW) {
        postProcessServerNew(item, path, localEntry, serverEntry, dbEntry);
        return;
    }
    processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, serverQueryMode);
}

// Decides in which form something new on the server arrives: folders first pass the selective sync
// check, files may become placeholders. Then the local analysis takes over. It also serves entries
// that exist here too, and those are not turned into placeholders.
void ProcessDirectoryJob::postProcessServerNew(const SyncFileItemPtr &item, PathTuple &path, const LocalInfo &localEntry,
    const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry)
{
    const auto &opts = phase->_options;
    const Vfs::Mode vfsMode = opts._vfs ? opts._vfs->mode() : Vfs::Off;
    if (item->isDirectory()) {
        if (!localEntry.isValid() && vfsMode == Vfs::WindowsCfApi && dirPinState != PinState::AlwaysLocal
            && !FileSystem::isExcludeFile(item->_file)
            && item->_e2eEncryptionStatus == EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted) {
            item->_type = ItemTypeVirtualDirectory;
        }
        // Raised before the call, so the count is right whether the callback runs at once or
        // later. A result of true ends the entry here without an item; false lets the folder go
        // on. The callback needs its own copies, as the arguments may be gone by then.
        ++pendingQueries;
        phase->checkSelectiveSyncNewFolder(path.serverPath, serverEntry.remotePerm,
            [this, item, path, localEntry, serverEntry, dbEntry](bool result) {
                --pendingQueries;
                if (!result) {
                    processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, serverQueryMode);
                }
                QTimer::singleShot(0, phase, &DiscoveryPhase::startMoreJobs);
            });
        return;
    }

    if (!localEntry.isValid() && vfsMode != Vfs::Off && dirPinState != PinState::AlwaysLocal
        && !FileSystem::isExcludeFile(item->_file)) {
        // A type set earlier, such as a requested download, is left alone.
        if (item->_type == ItemTypeFile) {
            item->_type = ItemTypeVirtualFile;
        }
        if (usesSuffixVirtualFiles()) {
            // The journal path alone takes the suffix; targetPath and the item's own file name
            // keep the server's spelling.
            appendVirtualFileSuffix(path.dbPath);
        }
    }
    // A placeholder shows the size of the content, so the tag is taken off: 1040 bytes on the
    // server become 1024. Without virtual files the server's size stays.
    if (vfsMode != Vfs::Off && !item->_encryptedFileName.isEmpty()) {
        item->_size = serverEntry.size - e2eTagSize;
    }
    processFileAnalyzeLocalInfo(item, path, localEntry, serverEntry, dbEntry, serverQueryMode);
}

} // namespace FHX
