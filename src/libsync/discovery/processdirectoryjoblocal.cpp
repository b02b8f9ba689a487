// The local side of an entry and the conflicts between both sides.

#include "discovery/processdirectoryjob.h"

#include "account/account.h"
#include "account/capabilities.h"
#include "common/asserts.h"
#include "common/checksums.h"
#include "common/computechecksum.h"
#include "common/conflictrecord.h"
#include "common/filesystembase.h"
#include "common/syncjournaldb.h"
#include "common/utility.h"
#include "common/vfs.h"
#include "core/filesystem.h"
#include "platform/filestatus.h"
#include "discovery/discoveryphase.h"
#include "jobs/requestentryjob.h"
#include "rezir/vio/rezir_vio_local.h"

#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QMimeDatabase>
#include <QtCore/QTimer>

#include <optional>

namespace FHX {

namespace {
    constexpr qint64 invalidModtimeLimit = 0xFFFFFFFFLL;

    bool isVirtualRecord(const SyncJournalFileRecord &rec)
    {
        return rec._type == ItemTypeVirtualFile || rec._type == ItemTypeVirtualFileDownload;
    }
}

bool ProcessDirectoryJob::isInCurrentFolder(const QString &path) const
{
    return path.startsWith(folderPaths.dbPath) && path.lastIndexOf(QLatin1Char('/')) == folderPaths.dbPath.size();
}

ProcessDirectoryJob::MovePermissionResult ProcessDirectoryJob::checkMovePermissions(RemotePermissions srcPerm,
    const QString &srcPath, bool isDirectory)
{
    RemotePermissions destPerms = !listedFolderPermissions.isNull() ? listedFolderPermissions
        : _dirItem                                                   ? _dirItem->_remotePerm
                                                                     : RemotePermissions();
    const bool isRename = isInCurrentFolder(srcPath);
    MovePermissionResult result;
    result.destinationNewOk = destPerms.isNull()
        || (isDirectory ? destPerms.hasPermission(RemotePermissions::PermAddFolder)
                        : destPerms.hasPermission(RemotePermissions::PermAddFile));
    result.destinationOk = isRename || result.destinationNewOk;
    result.sourceOk = srcPerm.isNull()
        || (isRename ? srcPerm.hasPermission(RemotePermissions::PermRename) : srcPerm.hasPermission(RemotePermissions::PermMove));
    return result;
}

bool ProcessDirectoryJob::computeLocalChecksum(const QByteArray &header, const QString &path, const SyncFileItemPtr &item)
{
    const QByteArray type = parseChecksumHeaderType(header);
    if (type.isEmpty()) {
        return false;
    }
    const QByteArray checksum = ComputeChecksum::computeNowOnFile(path, type);
    if (checksum.isEmpty()) {
        return false;
    }
    item->_checksumHeader = makeChecksumHeader(type, checksum);
    return true;
}

FileSystem::LocalChange ProcessDirectoryJob::localFileChangeSinceRecord(
    const PathTuple &path, const LocalInfo &localEntry, const SyncJournalFileRecord &dbEntry) const
{
    Platform::FileStatus actual;
    actual.kind = localEntry.isSymLink ? Platform::FileKind::SymbolicLink : Platform::FileKind::Regular;
    actual.size = localEntry.size;
    actual.modificationTime = localEntry.modtime;
    actual.modificationNanoseconds = localEntry.modtimeNanoseconds;
    actual.changeTime = localEntry.changeTime;
    actual.birthTime = localEntry.birthTime;
    actual.inode = localEntry.inode;
    FileSystem::SeenEntry recorded = FileSystem::seenEntryOfRecord(dbEntry);
    recorded.isDirectory = false;
    // Another inode is judged by the cases themselves: another file, where
    // the server has none, goes up; else the record takes the new number.
    recorded.inode = 0;
    return FileSystem::compareWithSeen(phase->_localRootPath, path.localPath, actual, recorded, FileSystem::ContentLook::Checksum);
}

QStringList ProcessDirectoryJob::queryEditorsKeepingFileOpen(const SyncFileItemPtr &item, const PathTuple &path)
{
    QStringList result;
    if (item->isDirectory() || item->_direction != SyncFileItem::Up
        || !path.localPath.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive)) {
        return result;
    }
    const auto processes = Utility::queryProcessInfosKeepingFileOpen(phase->_localRootPath + path.localPath);
    for (const auto &process : processes) {
        if (process.processName.startsWith(QLatin1String("PowerPDF"), Qt::CaseInsensitive)) {
            result.append(process.processName);
        }
    }
    if (!result.isEmpty()) {
        result.append(QStringLiteral("PowerPDF.exe"));
    }
    return result;
}

// What the local side's analysis knows of one entry: the three sides as the
// merge found them, and what the remote analysis already decided.
struct ProcessDirectoryJob::LocalDecision
{
    ProcessDirectoryJob &job;
    const SyncFileItemPtr &item;
    // A rename found here changes the paths the item is finalised with.
    PathTuple path;
    const LocalInfo &localEntry;
    const RemoteInfo &serverEntry;
    const SyncJournalFileRecord &dbEntry;
    QueryMode recurseQueryServer;
    // Neither the server's listing nor, where the server's folder was not
    // listed, the journal has the entry.
    bool noServerEntry;
    // The server changed the entry, and the remote analysis's verdict stands.
    bool serverModified;

    bool hasLocal() const { return localEntry.isValid(); }
    bool hasRecord() const { return dbEntry.isValid(); }
    // The local folder was not read, as nothing changed in it: the journal's
    // record stands for the local entry.
    bool localFromJournal() const { return job.localQueryMode == ParentNotChanged && dbEntry.isValid(); }
    bool sameKindAsRecord() const { return dbEntry.isValid() && localEntry.isDirectory == dbEntry.isDirectory(); }
    // Asked once; a folder is not judged here.
    FileSystem::LocalChange changeSinceRecord() const
    {
        if (!changeSinceRecordFound) {
            changeSinceRecordFound = job.localFileChangeSinceRecord(path, localEntry, dbEntry);
        }
        return *changeSinceRecordFound;
    }
    bool fileDiffersFromRecord() const
    {
        return !localEntry.isDirectory && changeSinceRecord() == FileSystem::LocalChange::Content;
    }
    // The file's content is the recorded one, but the record is to take
    // what tells a later change from it.
    bool fileMetadataChangedOnly() const
    {
        return !localEntry.isDirectory && changeSinceRecord() == FileSystem::LocalChange::MetadataOnly;
    }
    // A file other than the recorded one with its size and time: renamed
    // over it, or written anew where the old one was. Its content is not
    // the recorded one's, whatever the times say; where the file system
    // does not keep inode numbers, another number tells nothing.
    bool fileReplacedSinceRecord() const
    {
        return !localEntry.isDirectory && dbEntry._inode != 0 && localEntry.inode != 0 && dbEntry._inode != localEntry.inode
            && FileSystem::keepsInodeNumbers(job.phase->_localRootPath + path.localPath);
    }
    // Another kind of entry than recorded, or a file changed by the one rule.
    bool changedSinceRecord() const
    {
        return dbEntry.isValid() && (localEntry.isDirectory != dbEntry.isDirectory() || fileDiffersFromRecord());
    }
    // A placeholder of suffixed virtual files that lost its suffix: the
    // recorded inode and time, and the one byte a placeholder holds.
    bool placeholderLostSuffix() const
    {
        return job.usesSuffixVirtualFiles() && isVirtualRecord(dbEntry) && dbEntry._inode == localEntry.inode
            && dbEntry._modtime == localEntry.modtime && localEntry.size == 1;
    }
    // The journal's record of a case clash copy made of this entry before;
    // asked of the journal once, as both the condition and the action of a
    // case want it.
    const ConflictRecord &caseClashCopy() const
    {
        if (!caseClashCopyRecord) {
            ConflictRecord record = job.phase->_journal->caseConflictRecordByBasePath(item->_file);
            const bool isCaseClashCopy = record.isValid() && QString::fromUtf8(record.path).contains(QStringLiteral("(case clash from"));
            caseClashCopyRecord = isCaseClashCopy ? record : ConflictRecord();
        }
        return *caseClashCopyRecord;
    }

    // Filled by caseClashCopy() when first asked.
    mutable std::optional<ConflictRecord> caseClashCopyRecord = std::nullopt;
    // Filled by changeSinceRecord() when first asked.
    mutable std::optional<FileSystem::LocalChange> changeSinceRecordFound = std::nullopt;
};

// The cases of the local side, tried from the top: the first whose
// condition holds acts. A condition counts on the rows above it not
// holding. Conditions only read; the costly questions (the MIME database,
// the virtual-files backend, the journal) come last in them, so they are
// asked only of the entries that get that far.
const ProcessDirectoryJob::LocalCase ProcessDirectoryJob::localCases[] = {
    // --- No local entry.
    {"local folder not read, gone on the server",
        [](const LocalDecision &d) { return !d.hasLocal() && d.localFromJournal() && d.noServerEntry; },
        [](LocalDecision &d) {
            qCInfo(lcDiscovery) << "File" << d.item->_file << "is not anymore on server. Going to delete it locally.";
            d.item->_instruction = REZIR_INSTRUCTION_REMOVE;
            d.item->_direction = SyncFileItem::Down;
        },
        LocalCaseNext::FinalizeItem},
    {"local folder not read, dehydration asked",
        [](const LocalDecision &d) {
            return !d.hasLocal() && d.localFromJournal() && d.dbEntry._type == ItemTypeVirtualFileDehydration;
        },
        [](LocalDecision &d) {
            d.item->_direction = SyncFileItem::Down;
            d.item->_instruction = REZIR_INSTRUCTION_SYNC;
            d.item->_type = ItemTypeVirtualFileDehydration;
        },
        LocalCaseNext::FinalizeItem},
    {"local folder not read, the record stands",
        [](const LocalDecision &d) { return !d.hasLocal() && d.localFromJournal(); },
        [](LocalDecision &) {},
        LocalCaseNext::FinalizeItem},
    {"stale record, gone on both sides",
        [](const LocalDecision &d) { return !d.hasLocal() && d.noServerEntry; },
        [](LocalDecision &d) {
            ProcessDirectoryJob &job = d.job;
            const QString &dbPath = d.path.dbPath;
            qCInfo(lcDiscovery).nospace() << "Stale DB entry (missing local/server entries)" << " path=" << dbPath
                                          << " db_etag=" << d.dbEntry._etag << " db_inode=" << d.dbEntry._inode;
            if (job.insideDeletedTree) {
                job.phase->noteStaleRecordInDeletedFolder(d.path.localPath, d.path.serverPath, dbPath);
                return;
            }
            job.phase->deleteStaleRecord(dbPath);
        },
        LocalCaseNext::Nothing},
    {"video of a live photo deleted locally, downloaded again",
        [](const LocalDecision &d) {
            return !d.hasLocal() && d.dbEntry._isLivePhoto
                && QMimeDatabase().mimeTypeForFile(d.item->_file, QMimeDatabase::MatchDefault).inherits(QStringLiteral("video/quicktime"));
        },
        [](LocalDecision &d) {
            qCInfo(lcDiscovery) << "Live photo video file deletion detected, redownloading" << d.item->_file;
            d.item->_direction = SyncFileItem::Down;
            d.item->_instruction = REZIR_INSTRUCTION_SYNC;
        },
        LocalCaseNext::FinalizeItem},
    {"deleted locally, unchanged on the server",
        [](const LocalDecision &d) { return !d.hasLocal() && !d.serverModified && !d.dbEntry._ignoredChildrenRemote; },
        [](LocalDecision &d) {
            d.item->_instruction = REZIR_INSTRUCTION_REMOVE;
            d.item->_direction = SyncFileItem::Up;
        },
        LocalCaseNext::FinalizeItem},
    {"deleted locally, kept for the server's change or its ignored children",
        [](const LocalDecision &d) { return !d.hasLocal(); },
        [](LocalDecision &) {},
        LocalCaseNext::FinalizeItem},

    // --- A placeholder where the journal records an entry of its kind.
    {"placeholder written into: the user's version of its file",
        [](const LocalDecision &d) {
            return d.sameKindAsRecord() && d.localEntry.isVirtualFile && d.job.usesSuffixVirtualFiles() && isVirtualRecord(d.dbEntry)
                && !d.job.phase->_options._vfs->isDehydratedPlaceholder(d.job.phase->_localRootPath + d.path.localPath);
        },
        [](LocalDecision &d) { d.job.takePlaceholderForItsFile(d); },
        LocalCaseNext::Nothing},
    {"placeholder, gone on the server",
        [](const LocalDecision &d) { return d.sameKindAsRecord() && d.localEntry.isVirtualFile && d.noServerEntry; },
        [](LocalDecision &d) {
            d.item->_instruction = REZIR_INSTRUCTION_REMOVE;
            d.item->_direction = SyncFileItem::Down;
        },
        LocalCaseNext::FinalizeItem},
    {"placeholder as recorded",
        [](const LocalDecision &d) {
            return d.sameKindAsRecord() && d.localEntry.isVirtualFile
                && (isVirtualRecord(d.dbEntry) || !d.job.usesSuffixVirtualFiles());
        },
        [](LocalDecision &) {},
        LocalCaseNext::FinalizeItem},
    {"file renamed to its placeholder's name, dehydrated",
        [](const LocalDecision &d) {
            return d.sameKindAsRecord() && d.localEntry.isVirtualFile && d.dbEntry._modtime == d.localEntry.modtime
                && d.dbEntry._fileSize == d.localEntry.size;
        },
        [](LocalDecision &d) {
            qCInfo(lcDiscovery) << "Base file was renamed to virtual file:" << d.item->_file;
            d.item->_direction = SyncFileItem::Down;
            d.item->_instruction = REZIR_INSTRUCTION_SYNC;
            d.item->_type = ItemTypeVirtualFileDehydration;
            d.job.appendVirtualFileSuffix(d.item->_file);
            d.item->_renameTarget = d.item->_file;
        },
        LocalCaseNext::FinalizeItem},
    {"placeholder where a changed file is recorded, ignored",
        [](const LocalDecision &d) { return d.sameKindAsRecord() && d.localEntry.isVirtualFile; },
        [](LocalDecision &d) {
            qCInfo(lcDiscovery) << "Virtual file with non-virtual db entry, ignoring:" << d.item->_file;
            d.item->_instruction = REZIR_INSTRUCTION_IGNORE;
        },
        LocalCaseNext::FinalizeItem},

    // --- Changed since the record.
    {"placeholder that lost its suffix, gone on the server",
        [](const LocalDecision &d) {
            return d.sameKindAsRecord() && d.fileDiffersFromRecord() && d.placeholderLostSuffix() && d.noServerEntry;
        },
        [](LocalDecision &d) {
            d.item->_direction = SyncFileItem::Down;
            d.item->_instruction = REZIR_INSTRUCTION_REMOVE;
            d.item->_type = ItemTypeFile;
            // The removal goes only while the entry is what was seen here:
            // the placeholder's byte, not the file the record describes.
            d.item->_size = d.localEntry.size;
        },
        LocalCaseNext::FinalizeItem},
    {"placeholder that lost its suffix, downloaded",
        [](const LocalDecision &d) { return d.sameKindAsRecord() && d.fileDiffersFromRecord() && d.placeholderLostSuffix(); },
        [](LocalDecision &d) {
            d.item->_direction = SyncFileItem::Down;
            d.item->_instruction = REZIR_INSTRUCTION_SYNC;
            d.item->_type = ItemTypeVirtualFileDownload;
            d.item->_previousSize = 1;
        },
        LocalCaseNext::FinalizeItem},
    {"changed locally and on the server, or a recorded placeholder filled: conflict check",
        [](const LocalDecision &d) {
            return d.changedSinceRecord() && (d.serverModified || (d.job.usesSuffixVirtualFiles() && isVirtualRecord(d.dbEntry)));
        },
        [](LocalDecision &d) { d.job.processFileConflict(d.item, d.path, d.localEntry, d.serverEntry, d.dbEntry); },
        LocalCaseNext::FinalizeItem},
    {"file became a folder, or a folder a file",
        [](const LocalDecision &d) { return d.hasRecord() && d.localEntry.isDirectory != d.dbEntry.isDirectory(); },
        [](LocalDecision &d) {
            const SyncFileItemPtr &item = d.item;
            item->_instruction = REZIR_INSTRUCTION_TYPE_CHANGE;
            item->_direction = SyncFileItem::Up;
            item->_checksumHeader.clear();
            item->_size = d.localEntry.size;
            item->_modtime = d.localEntry.modtime;
            item->_type = d.localEntry.isDirectory ? ItemTypeDirectory : ItemTypeFile;
            if (d.localEntry.isDirectory) {
                // The permissions recorded were those of the file, and a file
                // never allows adding entries: checked against them, everything
                // inside the new folder would count as created where the server
                // forbids it, and be deleted locally. The folder gets its own
                // permissions with the server's answer.
                item->_remotePerm = RemotePermissions();
            }
            d.job.anyChildModified = true;
        },
        LocalCaseNext::FinalizeItem},
    {"invalid local modification time, same size: the recorded time is restored",
        [](const LocalDecision &d) {
            return d.sameKindAsRecord() && d.fileDiffersFromRecord() && d.dbEntry._modtime > 0
                && (d.localEntry.modtime <= 0 || d.localEntry.modtime >= invalidModtimeLimit)
                && d.dbEntry._fileSize == d.localEntry.size;
        },
        [](LocalDecision &d) {
            const SyncFileItemPtr &item = d.item;
            const LocalInfo &localEntry = d.localEntry;
            const SyncJournalFileRecord &dbEntry = d.dbEntry;
            item->_instruction = REZIR_INSTRUCTION_UPDATE_METADATA;
            item->_direction = SyncFileItem::Down;
            item->_size = localEntry.size > 0 ? localEntry.size : dbEntry._fileSize;
            item->_modtime = dbEntry._modtime;
            item->_previousModtime = dbEntry._modtime;
            item->_type = localEntry.isDirectory ? ItemTypeDirectory : ItemTypeFile;
            qCDebug(lcDiscovery) << "REZIR_INSTRUCTION_UPDATE_METADATA: File" << item->_file
                                 << "has an invalid local modification time; the record's is restored."
                                 << "dbEntry._modtime:" << dbEntry._modtime << "localEntry.modtime:" << localEntry.modtime;
            d.job.anyChildModified = true;
        },
        LocalCaseNext::FinalizeItem},
    {"changed locally, uploaded",
        [](const LocalDecision &d) { return d.sameKindAsRecord() && d.fileDiffersFromRecord(); },
        [](LocalDecision &d) { d.job.markLocalChange(d); },
        LocalCaseNext::FinalizeItem},

    // --- Unchanged since the record, or only its metadata.
    {"another file of the recorded size and time, gone on the server: uploaded",
        [](const LocalDecision &d) { return d.sameKindAsRecord() && d.noServerEntry && d.fileReplacedSinceRecord(); },
        [](LocalDecision &d) { d.job.markLocalChange(d); },
        LocalCaseNext::FinalizeItem},
    {"unchanged locally, gone on the server",
        [](const LocalDecision &d) { return d.sameKindAsRecord() && d.noServerEntry; },
        [](LocalDecision &d) {
            d.item->_instruction = REZIR_INSTRUCTION_REMOVE;
            d.item->_direction = SyncFileItem::Down;
        },
        LocalCaseNext::FinalizeItem},
    {"unchanged locally, dehydration asked",
        [](const LocalDecision &d) {
            return d.sameKindAsRecord()
                && (d.dbEntry._type == ItemTypeVirtualFileDehydration || d.localEntry.type == ItemTypeVirtualFileDehydration);
        },
        [](LocalDecision &d) {
            d.item->_direction = SyncFileItem::Down;
            d.item->_instruction = REZIR_INSTRUCTION_SYNC;
            d.item->_type = ItemTypeVirtualFileDehydration;
        },
        LocalCaseNext::FinalizeItem},
    {"unchanged locally, changed on the server",
        [](const LocalDecision &d) { return d.sameKindAsRecord() && d.serverModified; },
        [](LocalDecision &) {
            // The server's verdict stands.
        },
        LocalCaseNext::FinalizeItem},
    {"unchanged content, metadata to record again",
        [](const LocalDecision &d) {
            const auto &vfs = d.job.phase->_options._vfs;
            return d.sameKindAsRecord()
                && (d.dbEntry._inode != d.localEntry.inode || d.fileMetadataChangedOnly()
                    || (d.localEntry.isMetadataMissing && d.item->_type == ItemTypeFile && !FileSystem::isLnkFile(d.item->_file))
                    || (vfs && vfs->needsMetadataUpdate(*d.item)));
        },
        [](LocalDecision &d) {
            d.item->_instruction = REZIR_INSTRUCTION_UPDATE_METADATA;
            d.item->_direction = SyncFileItem::Down;
        },
        LocalCaseNext::FinalizeItem},
    {"unchanged on both sides",
        [](const LocalDecision &d) { return d.sameKindAsRecord(); },
        [](LocalDecision &) {},
        LocalCaseNext::FinalizeItem},

    // --- A local entry the journal does not know.
    {"placeholder not recorded, on the server",
        [](const LocalDecision &d) { return !d.hasRecord() && d.localEntry.isVirtualFile && !d.noServerEntry; },
        [](LocalDecision &d) {
            // The remote analysis made it the server's placeholder already.
            FHX_ASSERT(d.item->_instruction == REZIR_INSTRUCTION_UPDATE_METADATA);
            FHX_ASSERT(d.item->_type == ItemTypeVirtualFile);
        },
        LocalCaseNext::FinalizeItem},
    {"new locally and on the server: conflict check",
        [](const LocalDecision &d) { return !d.hasRecord() && d.serverModified; },
        [](LocalDecision &d) { d.job.processFileConflict(d.item, d.path, d.localEntry, d.serverEntry, d.dbEntry); },
        LocalCaseNext::FinalizeItem},
    {"new locally, a case clash copy of it is recorded: ignored",
        [](const LocalDecision &d) { return !d.hasRecord() && d.caseClashCopy().isValid(); },
        [](LocalDecision &d) {
            d.job.markNewLocalEntry(d);
            qCInfo(lcDiscovery) << "should ignore" << d.item->_file << "has already a case clash conflict record" << d.caseClashCopy().path;
            d.item->_instruction = REZIR_INSTRUCTION_IGNORE;
        },
        LocalCaseNext::FinalizeItem},
    {"new locally, or moved here",
        [](const LocalDecision &d) { return !d.hasRecord(); },
        [](LocalDecision &d) { d.job.processLocalNewOrMove(d); },
        LocalCaseNext::Nothing},
};

void ProcessDirectoryJob::processFileAnalyzeLocalInfo(const SyncFileItemPtr &item, PathTuple path,
    const LocalInfo &localEntry, const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry,
    QueryMode recurseQueryServer)
{
    const bool noServerEntry = (serverQueryMode != ParentNotChanged && !serverEntry.isValid())
        || (serverQueryMode == ParentNotChanged && !dbEntry.isValid());
    if (noServerEntry) {
        recurseQueryServer = ParentDontExist;
    }
    bool serverModified = item->_instruction == REZIR_INSTRUCTION_NEW || item->_instruction == REZIR_INSTRUCTION_SYNC
        || item->_instruction == REZIR_INSTRUCTION_RENAME || item->_instruction == REZIR_INSTRUCTION_TYPE_CHANGE;
    qCDebug(lcDiscovery) << "File" << item->_file << "- servermodified:" << serverModified << "noServerEntry:" << noServerEntry
                         << "type:" << item->_type;

    if (serverEntry.isValid()) {
        item->_folderQuota = serverEntry.folderQuota;
    } else {
        item->_folderQuota = FolderQuota{};
    }

    const ItemType typeBefore = item->_type;
    const bool virtualHere = localEntry.isVirtualFile || (localQueryMode == ParentNotChanged && isVirtualRecord(dbEntry));
    if (serverModified && item->_instruction != REZIR_INSTRUCTION_TYPE_CHANGE && item->_type != ItemTypeVirtualFileDownload
        && virtualHere) {
        item->_instruction = REZIR_INSTRUCTION_UPDATE_METADATA;
        item->_type = ItemTypeVirtualFile;
        serverModified = false;
    }
    if (isVirtualRecord(dbEntry) && (!localEntry.isValid() || localEntry.isVirtualFile)
        && typeBefore != ItemTypeVirtualFileDownload && item->_instruction != REZIR_INSTRUCTION_TYPE_CHANGE) {
        item->_type = ItemTypeVirtualFile;
    }
    anyChildModified |= serverModified;
    if (localEntry.isValid()) {
        localEntry.noteIdentityOn(*item);
    }

    LocalDecision d{*this, item, path, localEntry, serverEntry, dbEntry, recurseQueryServer, noServerEntry, serverModified};
    for (const LocalCase &localCase : localCases) {
        if (localCase.applies(d)) {
            qCDebug(lcDiscovery) << "Local case:" << localCase.name << "for" << item->_file;
            localCase.act(d);
            if (localCase.next == LocalCaseNext::FinalizeItem) {
                finishLocalAnalysis(d);
            }
            return;
        }
    }
    FHX_ASSERT_X(false, QStringLiteral("no local case for %1").arg(item->_file));
}

// A file changed here since the last run goes up: new where the server has
// no entry, else as a change of it.
void ProcessDirectoryJob::markLocalChange(LocalDecision &d)
{
    const SyncFileItemPtr &item = d.item;
    const PathTuple &path = d.path;
    const LocalInfo &localEntry = d.localEntry;
    const SyncJournalFileRecord &dbEntry = d.dbEntry;
    const bool noServerEntry = d.noServerEntry;
    item->_instruction = noServerEntry ? REZIR_INSTRUCTION_NEW : REZIR_INSTRUCTION_SYNC;
    item->_direction = SyncFileItem::Up;
    item->_checksumHeader.clear();
    item->_size = localEntry.size;
    item->_modtime = localEntry.modtime;
    anyChildModified = true;
    qCDebug(lcDiscovery) << "Local file was changed: File" << item->_file << "item->_instruction:" << item->_instruction
                         << "noServerEntry:" << noServerEntry << "item->_direction:" << item->_direction
                         << "item->_size:" << item->_size << "item->_modtime:" << item->_modtime;
    if (path.dbPath.endsWith(QLatin1String(".eml"), Qt::CaseInsensitive) && dbEntry._fileSize == localEntry.size
        && !dbEntry._checksumHeader.isEmpty()) {
        if (computeLocalChecksum(dbEntry._checksumHeader, phase->_localRootPath + path.localPath, item)
            && item->_checksumHeader == dbEntry._checksumHeader) {
            qCInfo(lcDiscovery) << "NOTE: Checksums are identical, file did not actually change: " << path.localPath;
            item->_instruction = REZIR_INSTRUCTION_UPDATE_METADATA;
        }
    }
}

void ProcessDirectoryJob::finishLocalAnalysis(const LocalDecision &d)
{
    const SyncFileItemPtr &item = d.item;
    const PathTuple &path = d.path;
    const LocalInfo &localEntry = d.localEntry;
    const RemoteInfo &serverEntry = d.serverEntry;
    const SyncJournalFileRecord &dbEntry = d.dbEntry;
    QueryMode recurseQueryServer = d.recurseQueryServer;

    bool recurse = item->isDirectory() || localEntry.isDirectory || serverEntry.isDirectory;
    if (item->_instruction == REZIR_INSTRUCTION_CONFLICT && !item->isDirectory()) {
        recurse = false;
    }
    if (localQueryMode != NormalQuery && serverQueryMode != NormalQuery) {
        recurse = false;
    }
    if (localEntry.needsMetadataRefresh) {
        recurse = true;
    }

    if ((item->_direction == SyncFileItem::Down
            || ((item->_instruction == REZIR_INSTRUCTION_NEW || item->_instruction == REZIR_INSTRUCTION_CONFLICT
                    || item->_instruction == REZIR_INSTRUCTION_SYNC)
                && item->_direction != SyncFileItem::Up))
        && (item->_modtime <= 0 || item->_modtime >= invalidModtimeLimit)) {
        item->_instruction = REZIR_INSTRUCTION_ERROR;
        item->_errorString = tr("Cannot sync due to invalid modification time");
        item->_status = SyncFileItem::NormalError;
    }

    const qint64 available = folderBytesAvailable(item, serverEntry.isValid() ? ServerEntryKind::HasServerEntry : ServerEntryKind::NoServerEntry);
    if (available >= 0 && available < item->_size) {
        qCInfo(lcDiscovery) << "Quota exceeded for item:" << item->_file << "- item bytes used:" << item->_size
                            << "- folder bytes available: " << available;
        item->_instruction = REZIR_INSTRUCTION_ERROR;
        item->_errorString = folderPaths.serverPath.isEmpty()
            ? tr("Upload of %1 exceeds %2 of space left in personal files.").arg(Utility::octetsToString(item->_size), Utility::octetsToString(available))
            : tr("Upload of %1 exceeds %2 of space left in folder %3.").arg(Utility::octetsToString(item->_size), Utility::octetsToString(available), folderPaths.serverPath);
        item->_status = SyncFileItem::NormalError;
        phase->_followUpSyncNeeded = true;
        phase->_delayedSyncPaths.insert(path.dbPath, 60);
    }

    if (item->_type != ItemTypeVirtualFile) {
        const QStringList editors = queryEditorsKeepingFileOpen(item, path);
        if (!editors.isEmpty()) {
            item->_instruction = REZIR_INSTRUCTION_ERROR;
            const QString names = editors.join(QStringLiteral(", "));
            qCInfo(lcDiscovery) << "Failed, because it is open in the editor." << item->_file << "direction" << item->_direction << names;
            item->_errorString = tr("Could not upload file, because it is open in \"%1\".").arg(names);
            item->_status = SyncFileItem::SoftError;
            phase->_followUpSyncNeeded = true;
            phase->_delayedSyncPaths.insert(path.dbPath, 60);
        }
    }

    if (dbEntry.isValid() && item->isDirectory()) {
        item->_e2eEncryptionStatus = EncryptionStatusEnums::itemEncryptionStatusFromDbStatus(dbEntry._encryptionStatus);
        if (item->_e2eEncryptionStatus != EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted) {
            item->_e2eEncryptionServerCapability = EncryptionStatusEnums::itemEncryptionStatusFromApiVersion(phase->_account->capabilities().clientSideEncryptionVersion());
        }
    }

    if (localEntry.needsMetadataRefresh && item->_instruction == REZIR_INSTRUCTION_NONE) {
        item->_instruction = REZIR_INSTRUCTION_UPDATE_METADATA;
        item->_direction = SyncFileItem::Down;
    }
    item->_localPermissionsInvalid = localEntry.needsMetadataRefresh;

    QueryMode recurseQueryLocal = localQueryMode == ParentNotChanged ? ParentNotChanged
        : (localEntry.isDirectory || item->_instruction == REZIR_INSTRUCTION_RENAME) ? NormalQuery
                                                                                  : ParentDontExist;
    if (item->isDirectory() && serverEntry.isValid() && dbEntry.isValid() && serverEntry.etag == dbEntry._etag
        && serverEntry.remotePerm == dbEntry._remotePerm) {
        recurseQueryServer = ParentNotChanged;
    }
    if (localEntry.isDirectory && serverEntry.isValid() && !serverEntry.isDirectory) {
        // A local folder where the server has a file: there is no server
        // folder to list. Listed all the same, the file would pass for one,
        // and its permissions, which never allow adding entries, would count
        // as the folder's and refuse everything new in it.
        recurseQueryServer = ParentDontExist;
    }
    // The server changed what may be done in this folder. What was kept here
    // while it allowed nothing new is in no journal row, and the file watcher
    // reported it to an earlier run: a run that takes the folder from the
    // journal would not see it until a full local discovery. The folder is
    // read from disk, all the way down.
    const bool readLocalTree = recurse && item->isDirectory() && serverEntry.isValid() && serverEntry.isDirectory
        && dbEntry.isValid() && dbEntry.isDirectory() && serverEntry.remotePerm != dbEntry._remotePerm
        && (localEntry.isDirectory || (d.localFromJournal() && isLocalFolder(path.localPath)));
    if (readLocalTree) {
        qCInfo(lcDiscovery) << "Permissions changed on the server, reading the folder from disk" << path.localPath
                            << dbEntry._remotePerm.toString() << serverEntry.remotePerm.toString();
        recurseQueryLocal = NormalQuery;
    }
    processFileFinalize(item, path, recurse, recurseQueryLocal, recurseQueryServer, readLocalTree);
}

bool ProcessDirectoryJob::isLocalFolder(const QString &localPath) const
{
    rezir_file_stat_s stat;
    return rezir_vio_local_stat(phase->_localRootPath + localPath, &stat, false) == 0 && stat.type == ItemTypeDirectory;
}

void ProcessDirectoryJob::markNewLocalEntry(LocalDecision &d)
{
    const SyncFileItemPtr &item = d.item;
    const LocalInfo &localEntry = d.localEntry;
    // A new entry inside a folder deleted on the server stays new, also when
    // it was moved there: the folder's job then makes the folder again on
    // the server (processSubJobs), and the entry goes up into it.
    item->_type = localEntry.isDirectory ? (localEntry.type == ItemTypeVirtualDirectory ? ItemTypeVirtualDirectory : ItemTypeDirectory)
        : localEntry.isVirtualFile       ? ItemTypeVirtualFile
                                         : ItemTypeFile;

    item->_instruction = REZIR_INSTRUCTION_NEW;
    item->_direction = SyncFileItem::Up;
    item->_checksumHeader.clear();
    item->_size = localEntry.size;
    item->_modtime = localEntry.modtime;
    anyChildModified = true;

    if (!localEntry.caseClashName.isEmpty()) {
        qCInfo(lcDiscovery) << item->_file << "case clash conflict" << localEntry.caseClashName;
        item->_instruction = REZIR_INSTRUCTION_CONFLICT;
    }
}

void ProcessDirectoryJob::takePlaceholderForItsFile(LocalDecision &d)
{
    // What the user wrote into a placeholder is a version of its file: the
    // file takes its own name here, its record goes along marked as
    // changed, and the next run sends it up as an edit of that file (or as
    // new, where the server deleted it; a conflict copy, where the server
    // changed it too). Nothing of it is removed or taken for a placeholder
    // again. Where the file's name is taken here, the placeholder stays as
    // it is.
    const SyncFileItemPtr &item = d.item;
    QString fileName = d.path.localPath;
    chopVirtualFileSuffix(fileName);
    QString dbFileName = d.path.dbPath;
    chopVirtualFileSuffix(dbFileName);
    const QString placeholder = phase->_localRootPath + d.path.localPath;
    const QString file = phase->_localRootPath + fileName;
    item->_instruction = REZIR_INSTRUCTION_IGNORE;
    if (FileSystem::fileExists(file) || !FileSystem::rename(placeholder, file)) {
        qCWarning(lcDiscovery) << "Placeholder written into, its file's name taken, keeping" << d.path.localPath;
        return;
    }
    qCInfo(lcDiscovery) << "Placeholder written into, taken for its file:" << d.path.localPath << "->" << fileName;
    SyncJournalFileRecord record = d.dbEntry;
    record._path = dbFileName.toUtf8();
    record._type = ItemTypeFile;
    // The size no file has: the next run takes the file for changed.
    record._fileSize = -1;
    if (!phase->_journal->setFileRecord(record) || !phase->_journal->deleteFileRecord(d.path.dbPath)) {
        qCWarning(lcDiscovery) << "Could not move the record of" << d.path.dbPath << "to" << dbFileName;
    }
    item->_instruction = REZIR_INSTRUCTION_NONE;
    // A folder the server deleted stays for it.
    anyChildModified = true;
    phase->_followUpSyncNeeded = true;
    if (d.serverEntry.isValid() && d.serverEntry.etag != d.dbEntry._etag && _dirItem) {
        // The server changed the file too: the next run lists the folder
        // again, finds both changed, and keeps the version here aside.
        _dirItem->_etag = "_invalid_";
    }
}

void ProcessDirectoryJob::keepOrWipeUnrecordedPlaceholder(LocalDecision &d)
{
    const SyncFileItemPtr &item = d.item;
    const PathTuple &path = d.path;
    if (d.localEntry.isVirtualFile) {
        if (phase->_options._vfs && phase->_options._vfs->isDehydratedPlaceholder(phase->_localRootPath + path.localPath)) {
            qCWarning(lcDiscovery) << "Wiping virtual file without db entry for" << path.localPath;
            item->_instruction = REZIR_INSTRUCTION_REMOVE;
            item->_direction = SyncFileItem::Down;
        } else {
            qCWarning(lcDiscovery) << "Virtual file without db entry for" << path.localPath << "but looks odd, keeping";
            item->_instruction = REZIR_INSTRUCTION_IGNORE;
        }
    }
}

bool ProcessDirectoryJob::isLocalMove(LocalDecision &d, const SyncJournalFileRecord &base)
{
    const SyncFileItemPtr &item = d.item;
    const PathTuple &path = d.path;
    const LocalInfo &localEntry = d.localEntry;
    const QString originalPath = base.path();
    if (!base.isValid()) {
        qCInfo(lcDiscovery) << "Not a move, no item in db with inode" << localEntry.inode;
        return false;
    }
    if (base.isDirectory() != item->isDirectory()) {
        qCInfo(lcDiscovery) << "Not a move, types don't match" << base._type << item->_type << localEntry.type;
        return false;
    }
    // A move gives the file another change time, never another fraction of
    // a second: one the record knows and the file no longer has tells an
    // edit within the second, as the checksum below tells others.
    if (!localEntry.isDirectory && !isVirtualRecord(base)
        && (base._modtime != localEntry.modtime || base._fileSize != localEntry.size
            || (base._changeTime != 0 && base._modtimeNanoseconds != localEntry.modtimeNanoseconds))) {
        qCInfo(lcDiscovery) << "Not a move, mtime or size differs, "
                            << "modtime:" << base._modtime << base._modtimeNanoseconds << localEntry.modtime << localEntry.modtimeNanoseconds
                            << ", size:" << base._fileSize << localEntry.size;
        return false;
    }
    const bool caseOnlyRename = Utility::fsCasePreserving()
        && originalPath.compare(path.localPath, Qt::CaseInsensitive) == 0 && originalPath != path.localPath;
    if (!caseOnlyRename && QFile::exists(phase->_localRootPath + originalPath)) {
        qCInfo(lcDiscovery) << "Not a move, base file still exists at" << originalPath;
        return false;
    }
    if (!base._checksumHeader.isEmpty() && item->_type == ItemTypeFile && base._type == ItemTypeFile) {
        if (computeLocalChecksum(base._checksumHeader, phase->_localRootPath + path.dbPath, item)) {
            qCInfo(lcDiscovery) << "checking checksum of potential rename " << path.dbPath << item->_checksumHeader << base._checksumHeader;
            if (item->_checksumHeader != base._checksumHeader) {
                qCInfo(lcDiscovery) << "Not a move, checksums differ";
                return false;
            }
        }
    }
    if (phase->wasRenamed(originalPath)) {
        qCInfo(lcDiscovery) << "Not a move, base path already renamed";
        return false;
    }
    return true;
}

void ProcessDirectoryJob::processLocalNewOrMove(LocalDecision &d)
{
    const SyncFileItemPtr &item = d.item;
    PathTuple &path = d.path;
    const LocalInfo &localEntry = d.localEntry;
    // Local move detection through the inode.
    SyncJournalFileRecord base;
    if (!phase->_journal->getFileRecordByInode(localEntry.inode, &base)) {
        reportJournalError();
        return;
    }
    const QString originalPath = base.path();
    if (base.isValid() && phase->_localRenames.value(originalPath) == path.targetPath) {
        // This very entry was found moved here already: a folder moved back
        // to its place is listed here once more.
        qCInfo(lcDiscovery) << "already moved here" << originalPath << "->" << path.targetPath;
        return;
    }
    markNewLocalEntry(d);

    const bool isMove = isLocalMove(d, base);

    bool restore = false;
    if (isMove && (base.isE2eEncrypted() || insideEncryptedTree)) {
        qCDebug(lcDiscovery) << "requesting permanent deletion for" << originalPath;
        phase->_permanentDeletionPaths.insert(originalPath);
        const auto &vfs = phase->_options._vfs;
        restore = vfs && vfs->mode() == Vfs::WindowsCfApi
            && (localEntry.isDirectory || vfs->isDehydratedPlaceholder(phase->_localRootPath + path.localPath));
        if (restore) {
            item->_instruction = REZIR_INSTRUCTION_NEW;
            item->_direction = SyncFileItem::Down;
            item->_isRestoration = true;
            item->_errorString = tr("Moved to invalid target, restoring");
        }
    }
    const bool encryptedMove = isMove && (base.isE2eEncrypted() || insideEncryptedTree);

    if (!isMove || (encryptedMove && !restore)) {
        if (base.isE2eEncrypted()) {
            const auto status = EncryptionStatusEnums::itemEncryptionStatusFromApiVersion(phase->_account->capabilities().clientSideEncryptionVersion());
            item->_e2eEncryptionStatus = status;
            item->_e2eEncryptionServerCapability = status;
        }
        keepOrWipeUnrecordedPlaceholder(d);
        finishLocalAnalysis(d);
        return;
    }

    const bool serverHasMountRootProperty = phase->_account->serverHasMountRootProperty();
    const bool isExternalStorage = base._remotePerm.hasPermission(RemotePermissions::PermMounted) && base.isDirectory();
    const auto movePerms = checkMovePermissions(base._remotePerm, originalPath, item->isDirectory());
    if (movePerms.sourceOk && movePerms.destinationOk && !(serverHasMountRootProperty && isExternalStorage) && !restore) {
        const auto [wasDeleted, oldEtag] = phase->findAndCancelDeletedJob(originalPath);
        if (wasDeleted) {
            d.recurseQueryServer = oldEtag == base._etag ? ParentNotChanged : NormalQuery;
            if (applyLocalRename(item, path, originalPath, base)) {
                item->_etag = oldEtag;
                d.recurseQueryServer = NormalQuery;
            }
            finishLocalAnalysis(d);
            return;
        }
        checkLocalMoveOnServer(d, base);
        return;
    }

    qCInfo(lcDiscovery) << "Move without permission to rename base file, "
                        << "source:" << movePerms.sourceOk << ", target:" << movePerms.destinationOk
                        << ", targetNew:" << movePerms.destinationNewOk << ", isExternalStorage:" << isExternalStorage
                        << ", serverHasMountRootProperty:" << serverHasMountRootProperty
                        << ", base._remotePerm:" << base._remotePerm.toString() << ", base.path():" << originalPath;
    keepOrWipeUnrecordedPlaceholder(d);
    finishLocalAnalysis(d);
    if (movePerms.destinationNewOk && !isExternalStorage && !restore) {
        return;
    }
    if (!phase->findAndCancelDeletedJob(originalPath).first) {
        qCInfo(lcDiscovery) << "Preventing future remove on source" << originalPath;
        phase->_removalBlockedFolders[originalPath + QLatin1Char('/')] = true;
    } else {
        qCInfo(lcDiscovery) << "Undid remove instruction on source" << originalPath;
        if (!phase->_journal->deleteFileRecord(originalPath, true)) {
            qCWarning(lcDiscovery) << "Failed to delete a file record from the local DB" << originalPath;
        }
        phase->_journal->schedulePathForRemoteDiscovery(originalPath);
        phase->_followUpSyncNeeded = true;
    }
}

// Makes the item the move of the recorded entry `base` to the item's place.
// True when the move is undone instead: the server moved the folder that
// is the move's destination into the moved folder itself, so both moves
// together would put the folder inside itself. The server's move wins:
// the folder goes back to its place here, and the caller gives it the
// server's current ETag, as its contents are compared with the server's
// listing of its place there. The destination counts where this run puts
// it: a folder above it that was moved here out of the moved folder goes
// first, and takes the destination out too.
bool ProcessDirectoryJob::applyLocalRename(const SyncFileItemPtr &item, PathTuple &p, const QString &originalPath,
    const SyncJournalFileRecord &base)
{
    const QString adjusted = phase->renamedPath(originalPath, SyncFileItem::Down);
    if (p.targetPath.startsWith(adjusted + QLatin1Char('/'))) {
        qCInfo(lcDiscovery) << "Move into itself after the server's moves, moving back" << p.localPath << "->" << adjusted;
        phase->_serverRenames[originalPath] = adjusted;
        item->_file = p.localPath;
        item->_renameTarget = adjusted;
        item->_originalFile = originalPath;
        p.dbPath = originalPath;
        p.targetPath = adjusted;
        p.serverPath = adjusted;
        item->_modtime = base._modtime;
        item->_inode = base._inode;
        item->_fileId = base._fileId;
        item->_remotePerm = base._remotePerm;
        item->_etag = base._etag;
        item->_type = base._type;
        item->_instruction = REZIR_INSTRUCTION_RENAME;
        item->_direction = SyncFileItem::Down;
        return true;
    }
    phase->_localRenames[originalPath] = p.targetPath;
    item->_renameTarget = p.targetPath;
    p.serverPath = adjusted;
    item->_file = p.serverPath;
    p.dbPath = originalPath;
    item->_originalFile = p.dbPath;
    item->_modtime = base._modtime;
    item->_inode = base._inode;
    item->_fileId = base._fileId;
    item->_remotePerm = base._remotePerm;
    item->_isShared = base._isShared;
    item->_lastShareStateFetchedTimestamp = base._lastShareStateFetchedTimestamp;
    item->_sharedByMe = base._sharedByMe;
    item->_etag = base._etag;
    item->_type = base._type;
    item->_instruction = REZIR_INSTRUCTION_RENAME;
    item->_direction = SyncFileItem::Up;
    if (item->_type == ItemTypeVirtualFileDownload) {
        item->_type = ItemTypeVirtualFile;
    }
    if (item->_type == ItemTypeVirtualFileDehydration) {
        item->_type = ItemTypeFile;
        qCInfo(lcDiscovery) << "Changing item type from virtual to normal file" << item->_file;
    }
    qCInfo(lcDiscovery) << "Rename detected (up) " << item->_file << " -> " << item->_renameTarget;
    return false;
}

void ProcessDirectoryJob::checkLocalMoveOnServer(LocalDecision &d, const SyncJournalFileRecord &base)
{
    const SyncFileItemPtr &item = d.item;
    const QString originalPath = base.path();
    PathTuple path = d.path;
    QueryMode recurseQueryServer = d.recurseQueryServer;
    const LocalInfo &localEntry = d.localEntry;
    const RemoteInfo &serverEntry = d.serverEntry;
    const SyncJournalFileRecord &dbEntry = d.dbEntry;

    // The item's entries are gone when the answer comes: it takes their text along.
    ensureDiscoveryLogText(item);
    ++pendingQueries;
    QString serverOriginalPath = phase->_remoteRootPath + phase->renamedPath(originalPath, SyncFileItem::Down);
    if (isVirtualRecord(base) && usesSuffixVirtualFiles()) {
        chopVirtualFileSuffix(serverOriginalPath);
    }
    // Not the ETag alone: a folder's ETag changes with anything inside it,
    // and only type and file id tell whether the entry there is still the
    // one that was moved here.
    auto *job = new RequestEntryJob(phase->_account, serverOriginalPath, this);
    connect(job, &RequestEntryJob::finishedWithResult, this,
        [this, item, originalPath, base, path, serverEntry, dbEntry, recurseQueryServer, localEntry](
            const HttpResult<RemoteInfo> &entry) mutable {
            const bool otherEntry = entry && !RequestEntryJob::isSameEntry(entry->isDirectory, entry->fileId, base.isDirectory(), base._fileId);
            if (otherEntry) {
                qCInfo(lcDiscovery) << "Can't rename because the server holds another entry at" << originalPath << entry->fileId
                                    << base._fileId;
            }
            if (!entry || otherEntry || (entry->etag != base._etag && !item->isDirectory()) || phase->wasRenamed(originalPath)
                || (isAnyParentBeingRestored(originalPath) && !isInCurrentFolder(originalPath))) {
                qCInfo(lcDiscovery) << "Can't rename because the etag has changed or the directory is gone or we are restoring one of the file's parents."
                                    << originalPath;
                // Treated as new: the remote verdict no longer applies.
                if (localEntry.isVirtualFile) {
                    if (phase->_options._vfs && phase->_options._vfs->isDehydratedPlaceholder(phase->_localRootPath + path.localPath)) {
                        item->_instruction = REZIR_INSTRUCTION_REMOVE;
                        item->_direction = SyncFileItem::Down;
                    } else {
                        item->_instruction = REZIR_INSTRUCTION_IGNORE;
                    }
                }
            } else {
                phase->findAndCancelDeletedJob(originalPath);
                const bool movedBack = applyLocalRename(item, path, originalPath, base);
                // The ETag the server's entry has now: the move goes only
                // while it still holds (If-Match).
                item->_etag = entry->etag;
                recurseQueryServer = movedBack || entry->etag != base._etag ? NormalQuery : ParentNotChanged;
            }
            if (item->isDirectory() && serverEntry.isValid() && dbEntry.isValid() && serverEntry.etag == dbEntry._etag
                && serverEntry.remotePerm == dbEntry._remotePerm) {
                recurseQueryServer = ParentNotChanged;
            }
            processFileFinalize(item, path, item->isDirectory(), NormalQuery, recurseQueryServer);
            --pendingQueries;
            QTimer::singleShot(0, phase, &DiscoveryPhase::startMoreJobs);
        });
    job->start();
}

void ProcessDirectoryJob::processFileConflict(const SyncFileItemPtr &item, PathTuple path, const LocalInfo &localEntry,
    const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry)
{
    item->_previousSize = localEntry.size;
    item->_previousModtime = localEntry.modtime;

    if (serverEntry.isDirectory && localEntry.isDirectory) {
        item->_instruction = REZIR_INSTRUCTION_UPDATE_METADATA;
        return;
    }
    if (isVirtualRecord(dbEntry) || localEntry.isVirtualFile) {
        item->_type = ItemTypeVirtualFileDownload;
    }

    if (serverEntry.checksumHeader.isEmpty()) {
        bool isConflict = serverEntry.size != localEntry.size || serverEntry.modtime != localEntry.modtime;
        if (!isConflict && dbEntry.isValid()) {
            // The same size and time on both sides say nothing of the content
            // of a file that changed here by the one rule (a time put back,
            // an edit within the second): the download compares the content,
            // and keeps the file here as a copy only where it differs.
            isConflict = dbEntry._modtime != localEntry.modtime
                || (!localEntry.isDirectory
                    && localFileChangeSinceRecord(path, localEntry, dbEntry) == FileSystem::LocalChange::Content);
        }
        item->_instruction = isConflict ? REZIR_INSTRUCTION_CONFLICT : REZIR_INSTRUCTION_UPDATE_METADATA;
        item->_direction = isConflict ? SyncFileItem::None : SyncFileItem::Down;
        qCDebug(lcDiscovery) << (isConflict ? "REZIR_INSTRUCTION_CONFLICT: File" : "REZIR_INSTRUCTION_UPDATE_METADATA: File") << item->_file
                             << "changed on both sides, the server sent no checksum."
                             << "serverEntry.size:" << serverEntry.size << "localEntry.size:" << localEntry.size
                             << "serverEntry.modtime:" << serverEntry.modtime << "localEntry.modtime:" << localEntry.modtime;
        return;
    }
    qCDebug(lcDiscovery) << "File" << item->_file << "changed on both sides, the server sent a checksum."
                         << "serverEntry.size:" << serverEntry.size << "localEntry.size:" << localEntry.size
                         << "serverEntry.modtime:" << serverEntry.modtime << "localEntry.modtime:" << localEntry.modtime;

    const auto up = phase->_journal->getUploadInfo(path.dbPath);
    if (up._valid && up._contentChecksum == serverEntry.checksumHeader) {
        bool asUploaded = up._modtime == localEntry.modtime && up._size == localEntry.size;
        if (asUploaded) {
            // Size and time say nothing of an edit since the upload that
            // kept them: only the content tells.
            asUploaded = computeLocalChecksum(up._contentChecksum, phase->_localRootPath + path.localPath, item)
                && item->_checksumHeader == up._contentChecksum;
        }
        item->_instruction = asUploaded ? REZIR_INSTRUCTION_NONE : REZIR_INSTRUCTION_SYNC;
        item->_direction = SyncFileItem::Up;
        qCDebug(lcDiscovery) << (item->_instruction == REZIR_INSTRUCTION_NONE ? "REZIR_INSTRUCTION_NONE: File" : "REZIR_INSTRUCTION_SYNC: File")
                             << item->_file << "is the server's version by an earlier upload."
                             << "up._contentChecksum:" << up._contentChecksum << "serverEntry.checksumHeader:" << serverEntry.checksumHeader;

        // The upload reached the server before the last run ended: record
        // the server's metadata so the next run does not see a conflict.
        SyncJournalFileRecord rec;
        if (phase->_journal->getFileRecord(path.dbPath, &rec)) {
            rec._path = path.dbPath.toUtf8();
            // The inode of the file on disk, which later runs find moves by: a
            // file new since the last run has no row, so the record starts
            // without one, and a stored one may belong to a file since replaced.
            rec._inode = localEntry.inode;
            rec._modtimeNanoseconds = localEntry.modtimeNanoseconds;
            rec._changeTime = localEntry.changeTime;
            rec._etag = serverEntry.etag;
            rec._fileId = serverEntry.fileId;
            rec._modtime = serverEntry.modtime;
            rec._type = item->_type;
            rec._fileSize = serverEntry.size;
            rec._remotePerm = serverEntry.remotePerm;
            rec._isShared = serverEntry.remotePerm.hasPermission(RemotePermissions::PermShared) || serverEntry.sharedByMe;
            rec._sharedByMe = serverEntry.sharedByMe;
            rec._lastShareStateFetchedTimestamp = QDateTime::currentMSecsSinceEpoch();
            rec._checksumHeader = serverEntry.checksumHeader;
            const auto result = phase->_journal->setFileRecord(rec);
            if (!result) {
                qCWarning(lcDiscovery) << "Error when setting the file record to the database" << rec._path << result.error();
            }
        }
        return;
    }

    item->_instruction = REZIR_INSTRUCTION_CONFLICT;
    item->_direction = SyncFileItem::None;
    qCDebug(lcDiscovery) << "REZIR_INSTRUCTION_CONFLICT: File" << item->_file << "is not the server's version by an earlier upload."
                         << "up._valid:" << up._valid << "up._contentChecksum:" << up._contentChecksum
                         << "serverEntry.checksumHeader:" << serverEntry.checksumHeader;
}

} // namespace FHX
