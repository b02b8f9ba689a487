/*
 * Ends an item at once without transferring anything, choosing the status to report when none was
 * set before and passing it to done.
 */
#include "propagator/propagateignorejob.h"

#include "common/asserts.h"
#include "common/conflictrecord.h"
#include "common/syncjournaldb.h"
#include "propagator/fernholdpropagator.h"

namespace FHX {

void PropagateIgnoreJob::start()
{
    SyncFileItem::Status status = _item->_status;
    // A status that is already set is kept. With none, an ERROR instruction gives NormalError and
    // the remaining case, IGNORE, gives FileIgnored.
    if (status == SyncFileItem::NoStatus) {
        if (_item->_instruction == REZIR_INSTRUCTION_ERROR) {
            status = SyncFileItem::NormalError;
        } else {
            status = SyncFileItem::FileIgnored;
            FHX_ASSERT(_item->_instruction == REZIR_INSTRUCTION_IGNORE);
        }
    } else if (status == SyncFileItem::FileNameClash) {
        // The clash is reported under the name the user knows.
        const auto conflictRecord = propagator()->_journalDb->caseConflictRecordByPath(_item->_file);
        // Without a valid record the item keeps its own path.
        if (conflictRecord.isValid()) {
            _item->_file = QString::fromUtf8(conflictRecord.basePath);
        }
    }
    done(status, _item->_errorString, ErrorCategory::Unspecified);
}

} // namespace FHX
