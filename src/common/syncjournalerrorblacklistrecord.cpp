/*
 * Checks that a failure record is complete; a zero modification time counts as missing.
 */
#include "common/syncjournalerrorblacklistrecord.h"

namespace FHX {

bool SyncJournalErrorBlacklistRecord::isValid() const
{
    return !_file.isEmpty() && (!_lastTryEtag.isEmpty() || _lastTryModtime != 0) && _lastTryTime > 0;
}

} // namespace FHX
