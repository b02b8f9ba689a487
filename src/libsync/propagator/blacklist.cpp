/*
 * Works out how long a failing item is left alone and keeps that in the journal, one entry per
 * file path. blacklistUpdate reads the file's old entry, has createBlacklistEntry derive the next
 * one from it, stores that, and then sets the item's final status from the new pause and retry
 * count. A failure that does not qualify removes the entry, so the next one starts counting
 * afresh. The limits of the pause come from the environment and are read once per process.
 */
#include "propagator/blacklist.h"

#include "common/syncjournaldb.h"
#include "propagator/fernholdpropagator.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>

#include <algorithm>

namespace FHX {

namespace {

    // An unset variable, or one that is not a whole number, leaves `ok` false and gives 0, so
    // callers have to check `ok` to tell that from a real 0.
    qint64 environmentSeconds(const char *name, bool *ok)
    {
        return qEnvironmentVariable(name).toLongLong(ok);
    }

    // The shortest pause after a failure: never below 25 seconds.
    qint64 minimumBlacklistTime()
    {
        // Evaluated on the first call only; changing the variable later has no effect. A setting
        // of 60 gives 60, while 10 or an unreadable value gives 25.
        static const qint64 value = [] {
            bool ok = false;
            const qint64 fromEnv = environmentSeconds("FERNHOLD_BLACKLIST_TIME_MIN", &ok);
            return std::max<qint64>(25, ok ? fromEnv : 0);
        }();
        return value;
    }

    // The longest pause: a day unless set, never below the shortest.
    qint64 maximumBlacklistTime()
    {
        static const qint64 value = [] {
            bool ok = false;
            qint64 fromEnv = environmentSeconds("FERNHOLD_BLACKLIST_TIME_MAX", &ok);
            if (!ok || fromEnv <= 0) {
                fromEnv = 24 * 60 * 60;
            }
            // Raising the maximum to the minimum keeps the bounds in order for std::clamp, which
            // is undefined when the lower bound exceeds the upper. With a minimum of 100000 and no
            // maximum set, 86400 becomes 100000.
            return std::max(fromEnv, minimumBlacklistTime());
        }();
        return value;
    }

    // What the user reads of a request the server refused for its
    // conditions once more: the item, that the refusal repeats, that nothing
    // is lost, and what the user can do about it. A single refusal is mostly
    // a change on the server that the next run brings; one that repeats is
    // not.
    QString repeatedRefusalText(const SyncFileItem &item)
    {
        const QString file = item.destination();
        if (item._direction == SyncFileItem::Up && item._instruction == REZIR_INSTRUCTION_REMOVE) {
            return QCoreApplication::translate("FHX::Blacklist",
                "The server keeps refusing to delete \"%1\", so it stays on the server. Nothing is lost. You can delete it "
                "in the server's web interface, or ask your server administrator why the server refuses.")
                .arg(file);
        }
        // A rename towards the server is left out, as neither storing nor deleting describes it;
        // it gets the general text below, like the downloads.
        if (item._direction == SyncFileItem::Up && item._instruction != REZIR_INSTRUCTION_RENAME) {
            return QCoreApplication::translate("FHX::Blacklist",
                "The server keeps refusing to store \"%1\", so it is kept on this computer only. Nothing is lost. You can "
                "rename it here to sync it under another name, or ask your server administrator why the server refuses.")
                .arg(file);
        }
        return QCoreApplication::translate("FHX::Blacklist",
            "The server keeps refusing to sync \"%1\". Nothing is lost: each side keeps what it has. Ask your server "
            "administrator why the server refuses.")
            .arg(file);
    }

} // namespace

SyncJournalErrorBlacklistRecord createBlacklistEntry(const SyncJournalErrorBlacklistRecord &old, const SyncFileItem &item)
{
    SyncJournalErrorBlacklistRecord entry;
    entry._file = item._file;
    entry._errorString = item._errorString;
    entry._lastTryModtime = item._modtime;
    entry._lastTryEtag = item._etag;
    entry._lastTryTime = QDateTime::currentSecsSinceEpoch();
    entry._renameTarget = item._renameTarget;
    entry._retryCount = old._retryCount + 1;
    entry._requestId = item._requestId;

    const qint64 minTime = minimumBlacklistTime();
    const qint64 maxTime = maximumBlacklistTime();

    // The pause grows fivefold per failure. With the default limits an old pause of 0 is raised to
    // 25 seconds, then come 125, 625, 3125, 15625 and 78125, and after that the cap of 86400.
    entry._ignoreDuration = old._ignoreDuration * 5;

    if (item._httpErrorCode == 403) {
        qCWarning(lcPropagator) << "Probably firewall error: " << item._httpErrorCode << ", blacklisting up to 1h only";
        // The cap applies to the grown value: 3125 * 5 = 15625 becomes 3600. A configured minimum
        // above one hour still wins, because the clamp comes later.
        entry._ignoreDuration = std::min<qint64>(entry._ignoreDuration, 60 * 60);
    } else if (item._httpErrorCode == 413 || item._httpErrorCode == 415) {
        qCWarning(lcPropagator) << "Fatal Error condition" << item._httpErrorCode << ", maximum blacklist ignore time!";
        entry._ignoreDuration = maxTime;
    }

    entry._ignoreDuration = std::clamp(entry._ignoreDuration, minTime, maxTime);

    // Has to follow the clamp, which would lift the 0 back to the minimum. As 0 * 5 is 0, a later
    // hard error starts again at the shortest pause.
    if (item._status == SyncFileItem::SoftError) {
        // Tracked, so it escalates when it repeats, but not suppressed.
        entry._ignoreDuration = 0;
    }

    if (item._httpErrorCode == 507) {
        entry._errorCategory = SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage;
    }

    return entry;
}

// The journal entry is written before the status is adjusted, so the entry never depends on the
// status set at the end.
void blacklistUpdate(SyncJournalDb *journal, SyncFileItem &item)
{
    const SyncJournalErrorBlacklistRecord oldEntry = journal->errorBlacklistEntry(item._file);

    // An item qualifies if it is flagged explicitly, or if it has one of these three error
    // statuses together with an HTTP code. An unflagged error without a code is not recorded.
    const bool mayBlacklist = item._errorMayBeBlacklisted
        || ((item._status == SyncFileItem::NormalError || item._status == SyncFileItem::SoftError
                || item._status == SyncFileItem::DetailError)
            && item._httpErrorCode != 0);

    if (!mayBlacklist) {
        if (oldEntry.isValid()) {
            journal->wipeErrorBlacklistEntry(item._file);
        }
        return;
    }

    // The text must be replaced before the entry is built, since createBlacklistEntry copies
    // `_errorString` into it. The earlier failure may have been of another kind; only its entry
    // counts.
    if (item._httpErrorCode == 412 && oldEntry.isValid()) {
        // Refused for its conditions again, after an earlier failure.
        item._errorString = repeatedRefusalText(item);
    }
    const auto newEntry = createBlacklistEntry(oldEntry, item);
    journal->setErrorBlacklistEntry(newEntry);

    // An item not marked as having an entry keeps its own error status, though its pause is
    // already stored. Soft errors have a pause of 0 and go on to the check below.
    if (item._hasBlacklistEntry && newEntry._ignoreDuration > 0) {
        item._status = SyncFileItem::BlacklistedError;
        qCInfo(lcPropagator) << "blacklisting " << item._file << " for " << newEntry._ignoreDuration << ", retry count "
                             << newEntry._retryCount;
        return;
    }

    // The count is 1 after a first failure, so a soft error escalates from the second one on. Only
    // the item changes; the stored entry keeps its pause of 0.
    if (item._status == SyncFileItem::SoftError && newEntry._retryCount > 1) {
        qCWarning(lcPropagator) << "escalating soft error on " << item._file << " to normal error, " << item._httpErrorCode;
        item._status = SyncFileItem::NormalError;
    }
}

} // namespace FHX
