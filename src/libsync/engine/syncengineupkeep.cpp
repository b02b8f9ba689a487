// The error blacklist check of discovered items, and the upkeep of the
// journal's transfer, blacklist and conflict tables around propagation.

#include "engine/syncengine.h"

#include "account/account.h"
#include "account/capabilities.h"
#include "common/asserts.h"
#include "common/conflictrecord.h"
#include "common/filesystembase.h"
#include "common/syncjournaldb.h"
#include "common/syncjournalerrorblacklistrecord.h"
#include "common/syncjournalfilerecord.h"
#include "common/utility.h"
#include "account/deletejob.h"
#include "propagator/fernholdpropagator.h"

#include <QtCore/QDateTime>

namespace FHX {

Q_LOGGING_CATEGORY(lcEngineUpkeep, "stratovel.sync.engine.upkeep", QtInfoMsg)

namespace {
    // Covers the instructions under which file content may be transferred. Renames, removals and
    // ignored items do not count, so they do not keep a transfer record alive.
    bool isFileTransferInstruction(SyncInstructions instruction)
    {
        return instruction == REZIR_INSTRUCTION_NEW || instruction == REZIR_INSTRUCTION_CONFLICT
            || instruction == REZIR_INSTRUCTION_SYNC || instruction == REZIR_INSTRUCTION_TYPE_CHANGE;
    }

    // Builds the set of paths whose transfer records are still wanted. Directories and virtual
    // file types are left out by the type test, and an item counts only for its own direction.
    QSet<QString> transferPaths(const SyncFileItemVector &items, SyncFileItem::Direction direction)
    {
        QSet<QString> paths;
        for (const auto &item : items) {
            if (item->_direction == direction && item->_type == ItemTypeFile && isFileTransferInstruction(item->_instruction)) {
                paths.insert(item->_file);
            }
        }
        return paths;
    }
}

// Returns true only when the item has been turned into an ignored one. On each false return the
// instruction and status are untouched, so the item is tried as usual.
bool SyncEngine::checkErrorBlacklisting(SyncFileItem &item)
{
    if (!_journal) {
        qCCritical(lcEngineUpkeep) << "Journal is undefined!";
        return false;
    }

    const SyncJournalErrorBlacklistRecord entry = _journal->errorBlacklistEntry(item._file);
    item._hasBlacklistEntry = false;
    if (!entry.isValid()) {
        return false;
    }
    // Set before the expiry and change tests, so it holds even when the item is about to be
    // retried. deleteStaleErrorBlacklistEntries keeps entries by this flag, and the retry count
    // thus survives the new attempt.
    item._hasBlacklistEntry = true;

    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // With a last try at 1000 and a duration of 60, the item is still held back at 1059 and is
    // free again at 1060.
    if (now >= entry._lastTryTime + entry._ignoreDuration) {
        qCInfo(lcEngineUpkeep) << "blacklist entry for " << item._file << " has expired!";
        return false;
    }

    if (item._direction == SyncFileItem::Up) {
        // A zero time means unknown. Nothing then shows that the file is the one that failed, so
        // it is tried again.
        if (item._modtime == 0 || entry._lastTryModtime == 0) {
            return false;
        }
        if (item._modtime != entry._lastTryModtime) {
            qCInfo(lcEngineUpkeep) << item._file << " is blacklisted, but has changed mtime!";
            return false;
        }
        // The failure may have been due to the old target name, so a new target earns a new
        // attempt at once.
        if (item._renameTarget != entry._renameTarget) {
            qCInfo(lcEngineUpkeep) << item._file << " is blacklisted, but rename target changed from" << entry._renameTarget;
            return false;
        }
    } else if (item._direction == SyncFileItem::Down) {
        if (item._etag.isEmpty() || entry._lastTryEtag.isEmpty()) {
            qCInfo(lcEngineUpkeep) << item._file << "one ETag is empty, no blacklisting";
            return false;
        }
        if (item._etag != entry._lastTryEtag) {
            qCInfo(lcEngineUpkeep) << item._file << " is blacklisted, but has changed etag!";
            return false;
        }
    }

    // Greater than zero here, as expired entries have already returned. Items without a direction
    // also arrive here, since only the waiting time applies to them.
    const qint64 remaining = entry._lastTryTime + entry._ignoreDuration - now;
    qCInfo(lcEngineUpkeep) << "Item is on blacklist: " << entry._file << "retries:" << entry._retryCount << "for another"
                           << remaining << "s";
    item._instruction = REZIR_INSTRUCTION_IGNORE;
    item._status = SyncFileItem::BlacklistedError;
    // The remaining time is in seconds, while the formatting helper takes milliseconds.
    item._errorString = tr("%1 (skipped due to earlier error, trying again in %2)")
                            .arg(entry._errorString, Utility::durationToDescriptiveString1(remaining * 1000));
    // The skipped upload will not reach the server in this run, so the lack of storage has to be
    // reported from here.
    if (entry._errorCategory == SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage) {
        slotInsufficientRemoteStorage();
    }
    return true;
}

// Needs _propagator, which supplies the full local path. Once the journal record is gone nothing
// could resume the partial download, so its temporary file is removed too.
void SyncEngine::deleteStaleDownloadInfos(const SyncFileItemVector &syncItems)
{
    const auto deleted = _journal->getAndDeleteStaleDownloadInfos(transferPaths(syncItems, SyncFileItem::Down));
    for (const auto &info : deleted) {
        FileSystem::remove(_propagator->fullLocalPath(info._tmpfile));
    }
}

void SyncEngine::deleteStaleUploadInfos(const SyncFileItemVector &syncItems)
{
    const auto ids = _journal->deleteStaleUploadInfos(transferPaths(syncItems, SyncFileItem::Up));
    // The journal is tidied whatever the server supports. Only the requests that remove uploaded
    // chunks depend on this capability.
    if (!_account->capabilities().chunkingNg()) {
        return;
    }
    for (const uint id : ids) {
        if (id == 0) {
            continue;
        }
        const QUrl url = Utility::concatUrlPath(_account->url(),
            QStringLiteral("remote.php/dav/uploads/") + _account->davUser() + QLatin1Char('/') + QString::number(id));
        // No signal of the job is connected, so a failed request does not affect the run.
        auto *job = new DeleteJob(_account, url, {}, this);
        job->start();
    }
}

// Relies on checkErrorBlacklisting having set the flag on the items. Entries of paths that are not
// in this list, or whose flag is unset, are not in the keep set.
void SyncEngine::deleteStaleErrorBlacklistEntries(const SyncFileItemVector &syncItems)
{
    QSet<QString> keep;
    for (const auto &item : syncItems) {
        if (item->_hasBlacklistEntry) {
            keep.insert(item->_file);
        }
    }
    if (!_journal->deleteStaleErrorBlacklistEntries(keep)) {
        qCWarning(lcEngineUpkeep) << "Could not delete StaleErrorBlacklistEntries from DB";
    }
}

// Works in two passes: records whose file has vanished are dropped, then conflict files seen in
// this run without a record are given one.
void SyncEngine::conflictRecordMaintenance()
{
    const auto paths = _journal->conflictRecordPaths();
    for (const QByteArray &path : paths) {
        if (!FileSystem::fileExists(_propagator->fullLocalPath(QString::fromUtf8(path)))) {
            _journal->deleteConflictRecord(path);
        }
    }

    for (const QString &path : std::as_const(_seenConflictFiles)) {
        FHX_ASSERT(Utility::isConflictFile(path));
        const QByteArray bytes = path.toUtf8();
        if (paths.contains(bytes)) {
            continue;
        }
        ConflictRecord record;
        record.path = bytes;
        // With no record to consult, the original's name is worked out from the conflict file's
        // own name. The file id is added only if the journal knows that original, and stays empty
        // otherwise.
        record.basePath = Utility::conflictFileBaseNameFromPattern(bytes);
        SyncJournalFileRecord baseRecord;
        if (_journal->getFileRecord(record.basePath, &baseRecord) && baseRecord.isValid()) {
            record.baseFileId = baseRecord._fileId;
        }
        _journal->setConflictRecord(record);
    }
}

// Only removes records whose file is gone. Unlike conflictRecordMaintenance it creates none.
void SyncEngine::caseClashConflictRecordMaintenance()
{
    const auto paths = _journal->caseClashConflictRecordPaths();
    for (const QByteArray &path : paths) {
        const QString fileName = QString::fromUtf8(path);
        if (!FileSystem::fileExists(_propagator->fullLocalPath(fileName))) {
            _journal->deleteCaseClashConflictByPathRecord(fileName);
        }
    }
}

} // namespace FHX
