/*
 * Changes the note and expiry date of a share through server requests. Each setter starts an
 * OcsShareJob and returns; the cached member changes in the matching slot once the job reports
 * success, and the signal follows. Errors leave the cached value as it was.
 */
#include "filedetails/usergroupshare.h"

#include "accounts/ocssharejob.h"

namespace FHX {

UserGroupShare::UserGroupShare(AccountPtr account, const QString &id, const QString &uidOwner, const QString &uidFileOwner,
    const QString &ownerDisplayName, const QString &path, ShareType shareType, bool isPasswordSet, Permissions permissions,
    ShareePtr shareWith, const QDate &expireDate, const QString &note)
    : Share(std::move(account), id, uidOwner, uidFileOwner, ownerDisplayName, path, shareType, isPasswordSet, permissions,
        std::move(shareWith))
    , _note(note)
    , _expireDate(expireDate)
{
}

void UserGroupShare::setNote(const QString &note)
{
    auto *job = new OcsShareJob(_account);
    connect(job, &OcsShareJob::shareJobFinished, this, &UserGroupShare::slotNoteSet);
    connect(job, &OcsJob::ocsError, this, [this](int, const QString &) { Q_EMIT noteSetError(); });
    job->setNote(_id, note);
}

void UserGroupShare::setExpireDate(const QDate &expireDate)
{
    // Two null dates compare equal, so clearing an expiry that is not set also ends here: no
    // request, but callers waiting for the signal still get it.
    if (expireDate == _expireDate) {
        Q_EMIT expireDateSet();
        return;
    }
    auto *job = new OcsShareJob(_account);
    connect(job, &OcsShareJob::shareJobFinished, this, &UserGroupShare::slotExpireDateSet);
    connect(job, &OcsJob::ocsError, this, &UserGroupShare::slotOcsError);
    job->setExpireDate(_id, expireDate);
}

void UserGroupShare::slotNoteSet(const QJsonDocument &, const QVariant &value)
{
    // Stored before the signal, so a listener that calls getNote() reads the new text.
    _note = value.toString();
    Q_EMIT noteSet();
}

void UserGroupShare::slotExpireDateSet(const QJsonDocument &reply, const QVariant &value)
{
    _expireDate = expireDateFromReply(reply, value);
    Q_EMIT expireDateSet();
}

} // namespace FHX
