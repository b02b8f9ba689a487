/*
 * Carries the life of a single item's job from its start to its one reported result.
 * scheduleSelfOrChild moves the job from NotYetStarted to Running and calls start, which a
 * subclass implements and which must lead to done. There the status is adjusted, the error
 * blacklist updated and the result sent out, first for the item and then for the job.
 * updateMetadataOrFinish is a shortcut for subclasses that calls done itself on failure.
 */
#include "propagator/propagateitemjob.h"

#include "account/account.h"
#include "common/asserts.h"
#include "common/syncjournaldb.h"
#include "propagator/blacklist.h"
#include "propagator/fernholdpropagator.h"

namespace FHX {

PropagateItemJob::PropagateItemJob(FernholdPropagator *propagator, const SyncFileItemPtr &item)
    : PropagatorJob(propagator)
    , _item(item)
{
    // Encrypted items, and items below an encrypted folder, do not run in parallel with other
    // jobs.
    if (_item->_e2eEncryptionStatus != EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted || hasEncryptedAncestor()) {
        _jobParallelism = WaitForFinished;
    }
}

PropagateItemJob::~PropagateItemJob()
{
    // A job deleted while a request was in flight must not leave the
    // scheduler counting it.
    if (auto *p = propagator()) {
        p->_activeJobList.removeAll(this);
    }
}

bool PropagateItemJob::hasEncryptedAncestor() const
{
    auto *p = propagator();
    // Without a propagator or a journal the answer is false, so the constructor leaves the
    // parallelism unchanged.
    if (!p || !p->_journalDb) {
        return false;
    }
    return p->_journalDb->hasEncryptedAncestor(_item->_file);
}

bool PropagateItemJob::scheduleSelfOrChild()
{
    if (_state != NotYetStarted) {
        return false;
    }
    qCInfo(lcPropagator) << "Starting" << _item->_instruction << "propagation of" << _item->destination() << "by" << this;
    // Set before start, because start may call done before it returns, and a later assignment
    // would overwrite Finished.
    _state = Running;
    // Runs now, inside the pass.
    start();
    return true;
}

// Translates the item's result into a status for the account. File name problems are judged first,
// by status; everything else goes by HTTP code and direction, so an error with code 0 is not
// reported.
void PropagateItemJob::reportItemClientStatus() const
{
    const auto account = propagator()->account();
    if (!account) {
        return;
    }
    const auto status = _item->_status;
    if (status == SyncFileItem::FileNameClash) {
        if (_item->_direction != SyncFileItem::Up) {
            account->reportClientStatus(ClientStatusReportingStatus::DownloadError_ConflictInvalidCharacters);
        }
        return;
    }
    if (status == SyncFileItem::FileNameInvalid) {
        account->reportClientStatus(ClientStatusReportingStatus::DownloadError_ConflictInvalidCharacters);
        return;
    }
    const auto code = _item->_httpErrorCode;
    if (code == 0 || code == 200 || code == 201 || code == 204) {
        return;
    }
    if (_item->_direction == SyncFileItem::Up) {
        // Example: an upload answered with 415, an exception name containing
        // "UnsupportedMediaType" and a message "Virus found" counts as a detected virus. The same
        // upload with an empty message counts as a server error.
        const bool virusDetected = (code == 400 || code == 415) && !_item->_errorExceptionName.isEmpty()
            && !_item->_errorExceptionMessage.isEmpty()
            && _item->_errorExceptionName.contains(QLatin1String("UnsupportedMediaType"))
            && _item->_errorExceptionMessage.contains(QLatin1String("virus"), Qt::CaseInsensitive);
        account->reportClientStatus(virusDetected ? ClientStatusReportingStatus::UploadError_VirusDetected
                                                  : ClientStatusReportingStatus::UploadError_ServerError);
    } else {
        account->reportClientStatus(ClientStatusReportingStatus::DownloadError_ServerError);
    }
}

void PropagateItemJob::done(SyncFileItem::Status status, const QString &errorString, ErrorCategory category)
{
    // A second completion would report the item twice and upset the
    // composite's bookkeeping; the first one stands.
    if (_state == Finished) {
        FHX_ASSERT_X(_state != Finished, QStringLiteral("done called twice for %1").arg(_item->destination()));
        return;
    }
    auto *p = propagator();
    _state = Finished;
    _item->_status = status;

    // Comes before the changes below, so the account report is based on the status the job gave,
    // not on Restoration or a softened error.
    reportItemClientStatus();

    // A restoration that worked is reported as Restoration instead of Success or Conflict. One
    // that failed appends its error to the text already there, while other items keep an existing
    // text and ignore the new one.
    if (_item->_isRestoration) {
        if (_item->_status == SyncFileItem::Success || _item->_status == SyncFileItem::Conflict) {
            _item->_status = SyncFileItem::Restoration;
        } else {
            _item->_errorString += tr("; Restoration Failed: %1").arg(errorString);
        }
    } else if (_item->_errorString.isEmpty()) {
        _item->_errorString = errorString;
    }

    // Errors during an abort are softened before the blacklist sees them. A FatalError turned into
    // SoftError here also does not call abort again at the end.
    if (p->_aborting && (_item->_status == SyncFileItem::NormalError || _item->_status == SyncFileItem::FatalError)) {
        _item->_status = SyncFileItem::SoftError;
    }

    switch (_item->_status) {
    case SyncFileItem::FatalError:
    case SyncFileItem::NormalError:
    case SyncFileItem::SoftError:
    case SyncFileItem::DetailError:
        blacklistUpdate(p->_journalDb, *_item);
        break;
    case SyncFileItem::Success:
    case SyncFileItem::Restoration:
        if (_item->_hasBlacklistEntry) {
            p->_journalDb->wipeErrorBlacklistEntry(_item->_file);
            // A renamed item may have an entry under its old name too, so both are wiped.
            if (!_item->_originalFile.isEmpty() && _item->_originalFile != _item->_file) {
                p->_journalDb->wipeErrorBlacklistEntry(_item->_originalFile);
            }
        }
        break;
    default:
        break;
    }

    if (_item->_status == SyncFileItem::FatalError || _item->_status == SyncFileItem::NormalError
        || _item->_status == SyncFileItem::SoftError || !_item->_errorString.isEmpty()) {
        qCWarning(lcPropagator) << "Could not complete propagation of" << _item->destination() << "by" << this
                                << "with status" << _item->_status << "and error:" << _item->_errorString;
    } else {
        qCInfo(lcPropagator) << "Completed propagation of" << _item->destination() << "by" << this << "with status"
                             << _item->_status;
    }

    // Copied before the signals, since their receivers share the item and could change its status.
    const auto finalStatus = _item->_status;
    Q_EMIT p->itemCompleted(_item, category);
    Q_EMIT finished(finalStatus);

    // The run is aborted only after this job's own result has gone out.
    if (finalStatus == SyncFileItem::FatalError) {
        p->abort();
    }
}

// A false return means that done has already been called. The caller must stop there, as a second
// call to done would trip its assertion.
bool PropagateItemJob::updateMetadataOrFinish(
    const SyncFileItem &item, Vfs::UpdateMetadataTypes updateType, ErrorCategory category, std::optional<quint64> knownInode)
{
    const auto result = propagator()->updateMetadata(item, updateType, knownInode);
    if (!result) {
        done(SyncFileItem::FatalError, tr("Error updating metadata: %1").arg(result.error()), category);
        return false;
    }
    if (*result == Vfs::ConvertToPlaceholderResult::Locked) {
        done(SyncFileItem::SoftError, tr("The file %1 is currently in use").arg(item._file), category);
        return false;
    }
    return true;
}

} // namespace FHX
