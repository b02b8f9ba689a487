// What the sharing page asks of the share model: creating, changing and
// deleting shares.

#include "filedetails/sharemodel.h"

#include "account/account.h"
#include "accounts/accountstate.h"
#include "e2ee/updatee2eefolderusersmetadatajob.h"
#include "filedetails/sharemanager.h"
#include "folders/folder.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QTimeZone>

namespace FHX {

Q_DECLARE_LOGGING_CATEGORY(lcShareModel)

void ShareModel::createNewLinkShare()
{
    // An encrypted item can take a link only as a secure file drop. Any other encrypted item stops
    // here, before a password is made or a request sent.
    if (itemIsEncrypted() && !secureFileDropAvailable()) {
        qCWarning(lcShareModel) << "Attempt to create a link share for non-root encrypted folder or a file.";
        return;
    }
    // The manager exists only after a load has found the item shareable, so this also covers an
    // empty path and an account without sharing.
    if (!_manager) {
        return;
    }
    QString password;
    // Where the capabilities ask for it, the link starts out with a generated password. Otherwise
    // the string stays empty and the link is requested without one.
    if (_accountState->account()->capabilities().sharePublicLinkAskOptionalPassword()) {
        password = generatePassword();
        if (password.isEmpty()) {
            // A link the user believes protected must not go out open.
            qCWarning(lcShareModel) << "No password could be generated, no link share created";
            Q_EMIT serverError(0, tr("Could not generate a password for the new link share."));
            return;
        }
    }
    // Has to be stored before the request, because the handler of linkShareCreated reads it to
    // file the password under the new share's id. Storing an empty one also clears what an earlier
    // request left.
    _pendingLinkSharePassword = password;
    if (secureFileDropAvailable()) {
        _manager->createSecureFileDropLinkShare(_sharePath, QString(), password);
    } else {
        _manager->createLinkShare(_sharePath, QString(), password);
    }
}

// Takes the caller's password in place of a generated one and remembers it in the same way, so the
// page can show it once the link has arrived.
void ShareModel::createNewLinkShareWithPassword(const QString &password)
{
    if (!_manager) {
        return;
    }
    _pendingLinkSharePassword = password;
    _manager->createLinkShare(_sharePath, QString(), password);
}

// Ends in one of three ways: a question for a password, a job for an encrypted folder, or a plain
// share request. The new row does not come from here but from the fetch that follows the manager's
// shareCreated.
void ShareModel::createNewUserGroupShare(const ShareePtr &sharee)
{
    if (!sharee) {
        return;
    }
    qCInfo(lcShareModel) << "Creating new user/group share for sharee: " << sharee->format();

    // Asked before anything is sent, as the server would want a password for this share. The call
    // ends here, and createNewUserGroupShareWithPassword takes the same sharee with the password.
    if (sharee->type() == Sharee::Email && hasValidCapabilities() && _accountState->account()->capabilities().shareEmailPasswordEnforced()) {
        Q_EMIT requestPasswordForEmailSharee(sharee);
        return;
    }
    if (!_manager) {
        return;
    }
    // The users of an encrypted folder are also kept in its metadata, from which
    // slotDeleteE2EeShare removes them, so this share needs the manager's own job and not the
    // plain request.
    if (secureFileDropAvailable()) {
        // The pointer also turns null when the folder object was deleted after the load.
        if (!_synchronizationFolder) {
            qCWarning(lcShareModel) << "Could not share an E2EE folder" << _localPath << "no responsible folder found";
            return;
        }
        _manager->createE2eeShareJob(_sharePath, sharee, _maxSharingPermissions, QString());
        return;
    }
    // The sharee's type is cast directly, so the numbers of Sharee's types and Share::ShareType
    // must agree.
    _manager->createShare(_sharePath, Share::ShareType(sharee->type()), sharee->shareWith(), _maxSharingPermissions, QString());
}

void ShareModel::createNewUserGroupShareFromQml(const QVariant &sharee)
{
    createNewUserGroupShare(sharee.value<ShareePtr>());
}

// Leaves out the question for an enforced password, because the caller brings the password along.
void ShareModel::createNewUserGroupShareWithPassword(const ShareePtr &sharee, const QString &password)
{
    if (!sharee || !_manager) {
        return;
    }
    _manager->createShare(_sharePath, Share::ShareType(sharee->type()), sharee->shareWith(), _maxSharingPermissions, password);
}

void ShareModel::createNewUserGroupShareWithPasswordFromQml(const QVariant &sharee, const QString &password)
{
    createNewUserGroupShareWithPassword(sharee.value<ShareePtr>(), password);
}

// Users and groups of an encrypted item take the way through the folder's metadata. Links, and
// shares of plain items, are deleted directly.
void ShareModel::deleteShare(const SharePtr &share)
{
    if (!share) {
        return;
    }
    if (itemIsEncrypted() && Share::isUserGroupShareType(share->getShareType())) {
        slotDeleteE2EeShare(share);
        return;
    }
    // Only sends the request. The row stays until shareDeleted arrives and slotRemoveShareWithId
    // takes it out, so a refused deletion leaves the list as it was.
    share->deleteShare();
}

void ShareModel::deleteShareFromQml(const QVariant &share)
{
    deleteShare(share.value<SharePtr>());
}

// Takes the sharee out of the folder's metadata first and deletes the share only after that
// succeeded. In the other order, a failed metadata update would leave a user in the metadata whose
// share is already gone.
void ShareModel::slotDeleteE2EeShare(const SharePtr &share)
{
    Folder *folder = folderHoldingRemotePath(_accountState ? _accountState->account() : AccountPtr(), share->path());
    if (!folder) {
        Q_EMIT serverError(404, tr("Could not find local folder for %1").arg(share->path()));
        return;
    }
    const ShareePtr sharee = share->getShareWith();
    auto *job = new UpdateE2eeFolderUsersMetadataJob(_accountState->account(), &folder->journalDb(), folder->remotePath(),
        UpdateE2eeFolderUsersMetadataJob::Remove, share->path(), sharee ? sharee->shareWith() : QString(), QString(), QSslCertificate());
    // As a child of the manager the job is deleted with it, for example when resetData drops the
    // manager for another item. Without a manager it simply gets no parent.
    job->setParent(_manager.data());
    // The lambda holds its own SharePtr, so the share lives until the job ends even if its row has
    // gone by then.
    connect(job, &UpdateE2eeFolderUsersMetadataJob::finished, this, [this, share](int code, const QString &message) {
        // Anything but 200 leaves the share in place and hands the job's code and message to the
        // page.
        if (code != 200) {
            qCWarning(lcShareModel) << "Could not remove share from E2EE folder's metadata!";
            Q_EMIT serverError(code, message);
            return;
        }
        share->deleteShare();
    });
    job->start(false);
}

// Starts from the share's present permissions and changes the update bit alone. A share with read
// and reshare that gets editing enabled is sent as read, update and reshare.
void ShareModel::toggleShareAllowEditing(const SharePtr &share, bool enable)
{
    if (!share || _sharePermissionChangeInProgress) {
        return;
    }
    Share::Permissions permissions = share->getPermissions();
    permissions.setFlag(SharePermissionUpdate, enable);
    // The flag goes up before the request, so that an answer arriving during the call already
    // finds it set and can lower it.
    setSharePermissionChangeInProgress(share->getId(), true);
    share->setPermissions(permissions);
}

void ShareModel::toggleShareAllowEditingFromQml(const QVariant &share, bool enable)
{
    toggleShareAllowEditing(share.value<SharePtr>(), enable);
}

// Works like toggleShareAllowEditing with the reshare bit, and uses the same flag, so the two
// cannot run at once and overwrite each other's starting permissions.
void ShareModel::toggleShareAllowResharing(const SharePtr &share, bool enable)
{
    if (!share || _sharePermissionChangeInProgress) {
        return;
    }
    Share::Permissions permissions = share->getPermissions();
    permissions.setFlag(SharePermissionShare, enable);
    setSharePermissionChangeInProgress(share->getId(), true);
    share->setPermissions(permissions);
}

void ShareModel::toggleShareAllowResharingFromQml(const QVariant &share, bool enable)
{
    toggleShareAllowResharing(share.value<SharePtr>(), enable);
}

void ShareModel::changePermissionModeFromQml(const QVariant &sharePtr, SharePermissionsMode permissionMode)
{
    const auto share = sharePtr.value<SharePtr>();
    if (!share || _sharePermissionChangeInProgress) {
        return;
    }
    // An unknown id gives a default index, which is invalid and fails the check below.
    const QModelIndex shareIndex = _shareIdIndexHash.value(share->getId());
    if (!checkIndex(shareIndex, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        qCWarning(lcShareModel) << "Can't change permission mode for:" << share->getId() << ", invalid share index: " << shareIndex;
        return;
    }
    // Choosing the mode already in force would lock the controls and send a request for no change.
    if (shareIndex.data(CurrentPermissionModeRole).value<SharePermissionsMode>() == permissionMode) {
        return;
    }
    // Built from nothing and not from the share's present permissions, because a mode stands for a
    // whole set. The upload mode gives read, update, create and delete.
    Share::Permissions permissions;
    switch (permissionMode) {
    case SharePermissionsMode::ModeUploadAndEditing:
        permissions = Share::Permissions(SharePermissionRead | SharePermissionUpdate | SharePermissionCreate | SharePermissionDelete);
        break;
    case SharePermissionsMode::ModeFileDropOnly:
        permissions = SharePermissionCreate;
        break;
    // Takes ModeViewOnly as well, so an unexpected value ends up with the smallest grant, reading.
    default:
        permissions = SharePermissionRead;
        break;
    }
    setSharePermissionChangeInProgress(share->getId(), true);
    share->setPermissions(permissions);
}

// The cast gives null for shares that are not links, which ends the call. The flag is separate
// from the one for permissions, so both kinds of change can be under way together.
void ShareModel::toggleHideDownloadFromQml(const QVariant &sharePtr, bool enable)
{
    const auto linkShare = sharePtr.value<SharePtr>().objectCast<LinkShare>();
    if (!linkShare || _hideDownloadEnabledChangeInProgress) {
        return;
    }
    setHideDownloadEnabledChangeInProgress(linkShare->getId(), true);
    linkShare->setHideDownload(enable);
}

void ShareModel::toggleSharePasswordProtect(const SharePtr &share, bool enable)
{
    if (!share) {
        return;
    }
    if (!enable) {
        share->setPassword(QString());
        return;
    }
    const QString password = generatePassword();
    if (password.isEmpty()) {
        qCWarning(lcShareModel) << "No password could be generated for share" << share->getId();
        // The code is 0 because the failure happened here and no server answered. The share keeps
        // the protection it had.
        Q_EMIT passwordSetError(share->getId(), 0, tr("Could not generate a password."));
        return;
    }
    // Goes through setSharePassword and not straight to the share, so that the generated password
    // is remembered and can be shown.
    setSharePassword(share, password);
}

void ShareModel::toggleSharePasswordProtectFromQml(const QVariant &share, bool enable)
{
    toggleSharePasswordProtect(share.value<SharePtr>(), enable);
}

void ShareModel::toggleShareExpirationDate(const SharePtr &share, bool enable)
{
    if (!share) {
        return;
    }
    // Enabling begins with tomorrow by the local calendar; on 31 March that is 1 April. Disabling
    // passes an invalid QDate.
    const QDate date = enable ? QDate::currentDate().addDays(1) : QDate();
    // Both classes have their own setExpireDate, so the share has to be cast to one of them. For a
    // share of neither class nothing is sent.
    if (const auto linkShare = share.objectCast<LinkShare>()) {
        linkShare->setExpireDate(date);
    } else if (const auto userGroupShare = share.objectCast<UserGroupShare>()) {
        userGroupShare->setExpireDate(date);
    }
}

void ShareModel::toggleShareExpirationDateFromQml(const QVariant &share, bool enable)
{
    toggleShareExpirationDate(share.value<SharePtr>(), enable);
}

void ShareModel::setLinkShareLabel(const QSharedPointer<LinkShare> &linkShare, const QString &label)
{
    if (linkShare) {
        linkShare->setLabel(label);
    }
}

void ShareModel::setLinkShareLabelFromQml(const QVariant &linkShare, const QString &label)
{
    // The variant holds a SharePtr and not a link pointer, so it is unwrapped as that first and
    // then cast. Another kind of share becomes null and is ignored.
    setLinkShareLabel(linkShare.value<SharePtr>().objectCast<LinkShare>(), label);
}

void ShareModel::setShareExpireDate(const SharePtr &share, qint64 milliseconds)
{
    if (!share) {
        return;
    }
    // Read as UTC so that midnight UTC keeps its day: 86400000 gives 2 January 1970, while local
    // time west of UTC would give the 1st.
    const QDate date = QDateTime::fromMSecsSinceEpoch(milliseconds, QTimeZone::utc()).date();
    if (const auto linkShare = share.objectCast<LinkShare>()) {
        linkShare->setExpireDate(date);
    } else if (const auto userGroupShare = share.objectCast<UserGroupShare>()) {
        userGroupShare->setExpireDate(date);
    }
}

void ShareModel::setShareExpireDateFromQml(const QVariant &share, const QVariant &milliseconds)
{
    // Needs 64 bits, since a 32-bit count of milliseconds overflows after about 25 days.
    setShareExpireDate(share.value<SharePtr>(), milliseconds.toLongLong());
}

void ShareModel::setSharePassword(const SharePtr &share, const QString &password)
{
    if (!share) {
        return;
    }
    // Remembered before the request, so the entry is there when passwordSet makes the views read
    // the row again. The handler of passwordSetError removes it if the server refuses.
    _shareIdRecentlySetPasswords.insert(share->getId(), password);
    share->setPassword(password);
}

void ShareModel::setSharePasswordFromQml(const QVariant &share, const QString &password)
{
    setSharePassword(share.value<SharePtr>(), password);
}

void ShareModel::setShareNote(const SharePtr &share, const QString &note)
{
    if (!share) {
        return;
    }
    if (const auto linkShare = share.objectCast<LinkShare>()) {
        linkShare->setNote(note);
    } else if (const auto userGroupShare = share.objectCast<UserGroupShare>()) {
        userGroupShare->setNote(note);
    }
}

void ShareModel::setShareNoteFromQml(const QVariant &share, const QString &note)
{
    setShareNote(share.value<SharePtr>(), note);
}

// The lookup leaves the hash unchanged; a missing id gives an invalid index.
QModelIndex ShareModel::rowIndexOf(const QString &shareId) const
{
    return _shareIdIndexHash.value(shareId);
}

// The common way for the answer slots to refresh one row. An id without a row is passed over, as
// an answer can arrive after its share was removed.
void ShareModel::emitRoles(const QString &shareId, const QList<int> &roles)
{
    if (shareId.isEmpty() || !_shareIdIndexHash.contains(shareId)) {
        return;
    }
    const QModelIndex row = rowIndexOf(shareId);
    if (row.isValid()) {
        Q_EMIT dataChanged(row, row, roles);
    }
}

// Raised by the permission methods and lowered by slotSharePermissionsSet. After an error or a
// reset, clearChangeInProgressFlags lowers it instead.
void ShareModel::setSharePermissionChangeInProgress(const QString &shareId, bool isInProgress)
{
    if (isInProgress == _sharePermissionChangeInProgress) {
        return;
    }
    _sharePermissionChangeInProgress = isInProgress;
    emitRoles(shareId, {IsSharePermissionsChangeInProgress});
}

void ShareModel::setHideDownloadEnabledChangeInProgress(const QString &shareId, bool isInProgress)
{
    if (isInProgress == _hideDownloadEnabledChangeInProgress) {
        return;
    }
    _hideDownloadEnabledChangeInProgress = isInProgress;
    emitRoles(shareId, {IsHideDownloadEnabledChangeInProgress});
}

void ShareModel::slotSharePermissionsSet(const QString &shareId)
{
    if (shareId.isEmpty() || !_shareIdIndexHash.contains(shareId)) {
        return;
    }
    // Both roles depend on the same permissions, so they are announced together, and before the
    // controls are released by the next call.
    emitRoles(shareId, {EditingAllowedRole, CurrentPermissionModeRole});
    setSharePermissionChangeInProgress(shareId, false);
}

// Also called after a refused password, where it makes the views drop the password that was
// remembered too early.
void ShareModel::slotSharePasswordSet(const QString &shareId)
{
    emitRoles(shareId, {PasswordProtectEnabledRole, PasswordRole});
}

void ShareModel::slotShareNoteSet(const QString &shareId)
{
    emitRoles(shareId, {NoteEnabledRole, NoteRole});
}

// Announces the new value first and then lowers the flag, which lets toggleHideDownloadFromQml
// accept the next change.
void ShareModel::slotHideDownloadSet(const QString &shareId)
{
    if (shareId.isEmpty() || !_shareIdIndexHash.contains(shareId)) {
        return;
    }
    emitRoles(shareId, {HideDownloadEnabledRole});
    setHideDownloadEnabledChangeInProgress(shareId, false);
}

void ShareModel::slotShareNameSet(const QString &shareId)
{
    emitRoles(shareId, {LinkShareNameRole});
}

void ShareModel::slotShareLabelSet(const QString &shareId)
{
    // A new label can change the text shown for the row too, hence the display role.
    emitRoles(shareId, {Qt::DisplayRole, LinkShareLabelRole});
}

void ShareModel::slotShareExpireDateSet(const QString &shareId)
{
    // Setting or clearing a date changes both whether there is one and its value.
    emitRoles(shareId, {ExpireDateEnabledRole, ExpireDateRole});
}

} // namespace FHX
