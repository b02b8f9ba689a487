/*
 * Runs the operations common to all shares: deleting, changing permissions and setting a password.
 * Each creates a job, connects its success and error slots and only then starts the request, so
 * the record is touched solely by the success slots. General errors surface as serverError,
 * password errors as passwordSetError.
 */
#include "filedetails/share.h"

#include "filedetails/sharemanager.h"
#include "accounts/ocssharejob.h"

#include <QtCore/QJsonObject>

namespace FHX {

Share::Share(AccountPtr account, const QString &id, const QString &uidOwner, const QString &uidFileOwner,
    const QString &ownerDisplayName, const QString &path, ShareType shareType, bool isPasswordSet, Permissions permissions,
    ShareePtr shareWith)
    : _account(std::move(account))
    , _id(id)
    , _uidOwner(uidOwner)
    , _uidFileOwner(uidFileOwner)
    , _ownerDisplayName(ownerDisplayName)
    , _path(path)
    , _shareType(shareType)
    , _isPasswordSet(isPasswordSet)
    , _permissions(permissions)
    , _shareWith(std::move(shareWith))
{
}

bool Share::isUserGroupShareType(ShareType type)
{
    // Links, teams and the negative made-up rows give false.
    return type == TypeUser || type == TypeGroup || type == TypeEmail || type == TypeRemote || type == TypeRoom;
}

void Share::deleteShare()
{
    auto *job = new OcsShareJob(_account);
    connect(job, &OcsShareJob::shareJobFinished, this, &Share::slotDeleted);
    connect(job, &OcsJob::ocsError, this, &Share::slotOcsError);
    job->deleteShare(_id);
}

void Share::setPermissions(Permissions permissions)
{
    auto *job = new OcsShareJob(_account);
    connect(job, &OcsShareJob::shareJobFinished, this, &Share::slotPermissionsSet);
    connect(job, &OcsJob::ocsError, this, &Share::slotOcsError);
    job->setPermissions(_id, permissions);
}

void Share::setPassword(const QString &password)
{
    auto *job = new OcsShareJob(_account);
    connect(job, &OcsShareJob::shareJobFinished, this, &Share::slotPasswordSet);
    // A separate error slot lets listeners tell a rejected password from other failures;
    // serverError is not emitted for it.
    connect(job, &OcsJob::ocsError, this, &Share::slotSetPasswordError);
    job->setPassword(_id, password);
}

void Share::slotOcsError(int statusCode, const QString &message)
{
    Q_EMIT serverError(statusCode, message);
}

void Share::slotPasswordSet(const QJsonDocument &, const QVariant &value)
{
    // Only whether a password exists is kept, not its text. An empty value means the password was
    // removed.
    _isPasswordSet = !value.toString().isEmpty();
    Q_EMIT passwordSet();
}

void Share::slotSetPasswordError(int statusCode, const QString &message)
{
    Q_EMIT passwordSetError(statusCode, message);
}

void Share::slotDeleted()
{
    // Runs before the signal, so rediscovery of the path has been asked for by the time listeners
    // react. The object itself is not destroyed here.
    rediscoverSharedPath(_account, _path);
    Q_EMIT shareDeleted();
}

void Share::slotPermissionsSet(const QJsonDocument &, const QVariant &value)
{
    // The number is taken as a bit set: 19 becomes read 1 + update 2 + share 16.
    _permissions = Permissions(value.toInt());
    Q_EMIT permissionsSet();
}

QDate Share::expireDateFromReply(const QJsonDocument &reply, const QVariant &sent)
{
    // A missing level yields an empty object and finally an undefined value, so a reply of another
    // shape falls through to the sent date.
    const QJsonValue expiration = reply.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject().value(QStringLiteral("expiration"));
    if (expiration.isString()) {
        // A string in another format gives an invalid date, not the sent one.
        return QDateTime::fromString(expiration.toString(), QStringLiteral("yyyy-MM-dd hh:mm:ss")).date();
    }
    return sent.toDate();
}

} // namespace FHX
