#include "propagator/blacklist.h"

#include "common/syncjournaldb.h"
#include "propagator/fernholdpropagator.h"

#include <QtCore/QDateTime>

#include <algorithm>

namespace FHX {

namespace {

    qint64 environmentSeconds(const char *name, bool *ok)
    {
        return qEnvironmentVariable(name).toLongLong(ok);
    }

    // The shortest pause after a failure: never below 25 seconds.
    qint64 minimumBlacklistTime()
    {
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
            return std::max(fromEnv, minimumBlacklistTime());
        }();
        return value;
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

    entry._ignoreDuration = old._ignoreDuration * 5;

    if (item._httpErrorCode == 403) {
        qCWarning(lcPropagator) << "Probably firewall error: " << item._httpErrorCode << ", blacklisting up to 1h only";
        entry._ignoreDuration = std::min<qint64>(entry._ignoreDuration, 60 * 60);
    } else if (item._httpErrorCode == 413 || item._httpErrorCode == 415) {
        qCWarning(lcPropagator) << "Fatal Error condition" << item._httpErrorCode << ", maximum blacklist ignore time!";
        entry._ignoreDuration = maxTime;
    }

    entry._ignoreDuration = std::clamp(entry._ignoreDuration, minTime, maxTime);

    if (item._status == SyncFileItem::SoftError) {
        // Tracked, so it escalates when it repeats, but not suppressed.
        entry._ignoreDuration = 0;
    }

    if (item._httpErrorCode == 507) {
        entry._errorCategory = SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage;
    }

    return entry;
}

void blacklistUpdate(SyncJournalDb *journal, SyncFileItem &item)
{
    const SyncJournalErrorBlacklistRecord oldEntry = journal->errorBlacklistEntry(item._file);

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

    const auto newEntry = createBlacklistEntry(oldEntry, item);
    journal->setErrorBlacklistEntry(newEntry);

    if (item._hasBlacklistEntry && newEntry._ignoreDuration > 0) {
        item._status = SyncFileItem::BlacklistedError;
        qCInfo(lcPropagator) << "blacklisting " << item._file << " for " << newEntry._ignoreDuration << ", retry count "
                             << newEntry._retryCount;
        return;
    }

    if (item._status == SyncFileItem::SoftError && newEntry._retryCount > 1) {
        qCWarning(lcPropagator) << "escalating soft error on " << item._file << " to normal error, " << item._httpErrorCode;
        item._status = SyncFileItem::NormalError;
    }
}

} // namespace FHX
