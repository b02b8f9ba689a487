#pragma once

// The journal's per-file error blacklist: failing items are retried after a
// growing pause instead of on every run.

#include "common/syncjournalerrorblacklistrecord.h"
#include "core/syncfileitem.h"
#include "tessarinesynclib.h"

namespace FHX {

class SyncJournalDb;

// The entry that follows `old` after the item failed once more.
TESSARINESYNC_EXPORT SyncJournalErrorBlacklistRecord createBlacklistEntry(
    const SyncJournalErrorBlacklistRecord &old, const SyncFileItem &item);

// Records the item's failure in the blacklist, or wipes the entry when the
// failure is not one to suppress; may change the item's status.
TESSARINESYNC_EXPORT void blacklistUpdate(SyncJournalDb *journal, SyncFileItem &item);

} // namespace FHX
