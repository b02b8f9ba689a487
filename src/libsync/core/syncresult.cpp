/*
 * Sorts each finished item of a run into counters, flags, texts and first-seen items. An item
 * first passes the checks that apply whatever its outcome; then its status settles errors, refused
 * names and conflicts, and what remains counts as a change only if it came down from the server.
 * Counts add up from call to call, so a new run needs reset() first.
 */
#include "core/syncresult.h"

#include "core/progress.h"

namespace FHX {

namespace {
    void keepFirst(SyncFileItemPtr &stored, const SyncFileItemPtr &item)
    {
        if (!stored) {
            stored = item;
        }
    }
}

void SyncResult::setStatus(Status status)
{
    // Setting the status it already has renews the time as well.
    _status = status;
    _syncTime = QDateTime::currentDateTimeUtc();
}

QString SyncResult::statusString() const
{
    switch (_status) {
    case Undefined:
        return QStringLiteral("Undefined");
    case NotYetStarted:
        return QStringLiteral("Not yet started");
    case SyncPrepare:
        return QStringLiteral("Preparing to sync");
    case SyncRunning:
        return QStringLiteral("Sync running");
    case SyncAbortRequested:
        return QStringLiteral("Sync request cancelled");
    case Success:
        return QStringLiteral("Success");
    case Problem:
        return QStringLiteral("Success, some files were ignored.");
    case Error:
        return QStringLiteral("Error");
    case SetupError:
        return QStringLiteral("Setup error");
    case Paused:
        return QStringLiteral("Sync paused");
    }
    // The switch has no default, so a compiler can warn when a new Status is left out; a value
    // outside the enum ends here.
    return QString();
}

void SyncResult::processCompletedItem(const SyncFileItemPtr &item)
{
    if (Progress::isWarningKind(item->_status)) {
        _foundFilesNotSynced = true;
    }

    // Checked ahead of the status and the direction, so a failed removal or an uploaded new
    // directory sets the flag too.
    if (item->isDirectory()
        && (item->_instruction == REZIR_INSTRUCTION_REMOVE || item->_instruction == REZIR_INSTRUCTION_RENAME
            || item->_instruction == REZIR_INSTRUCTION_NEW || item->_instruction == REZIR_INSTRUCTION_TYPE_CHANGE)) {
        _folderStructureWasChanged = true;
    }

    // Locked and blacklisted items have no case in the switch below, so they go on to the
    // direction check after being counted here.
    if (item->_status == SyncFileItem::FileLocked) {
        ++_numLockedItems;
        keepFirst(_firstItemLocked, item);
    }
    if (item->_status == SyncFileItem::BlacklistedError) {
        ++_numBlacklistedItems;
    }

    switch (item->_status) {
    case SyncFileItem::FatalError:
    case SyncFileItem::NormalError:
        appendErrorString(QObject::tr("%1: %2").arg(item->_file, item->_errorString));
        ++_numErrorItems;
        keepFirst(_firstItemError, item);
        return;
    case SyncFileItem::FileNameInvalid:
    case SyncFileItem::FileNameInvalidOnServer:
        // A refused name is no conflict: nothing clashed with anything.
        _invalidNames.append(QObject::tr("%1: %2").arg(item->_file, item->_errorString));
        return;
    case SyncFileItem::Conflict:
    case SyncFileItem::FileNameClash:
        // The same status without the conflict instruction counts as an old conflict, and no first
        // item is kept for it.
        if (item->_instruction == REZIR_INSTRUCTION_CONFLICT) {
            ++_numNewConflictItems;
            keepFirst(_firstNewConflictItem, item);
        } else {
            ++_numOldConflictItems;
        }
        return;
    default:
        break;
    }

    // A new file with direction Down goes on and raises _numNewItems by 1; the same file with
    // direction Up returns here uncounted.
    if (item->hasErrorStatus() || item->_status == SyncFileItem::FileIgnored || item->_direction != SyncFileItem::Down) {
        if (item->_instruction == REZIR_INSTRUCTION_IGNORE) {
            _foundFilesNotSynced = true;
        }
        return;
    }

    switch (item->_instruction) {
    case REZIR_INSTRUCTION_REMOVE:
        ++_numRemovedItems;
        keepFirst(_firstItemDeleted, item);
        break;
    case REZIR_INSTRUCTION_RENAME:
        keepFirst(_firstItemRenamed, item);
        ++_numRenamedItems;
        break;
    case REZIR_INSTRUCTION_NEW:
    case REZIR_INSTRUCTION_TYPE_CHANGE:
        ++_numNewItems;
        keepFirst(_firstItemNew, item);
        break;
    case REZIR_INSTRUCTION_SYNC:
        ++_numUpdatedItems;
        keepFirst(_firstItemUpdated, item);
        break;
    default:
        break;
    }
}

} // namespace FHX
