/*
 * Answers a view's questions about the shares of one item. data() takes the share of a row, casts
 * it to its more specific kinds and gives the value for the role, leaving texts, icons, avatars
 * and enforced limits to helper functions. Those helpers combine the share's type with the
 * server's capabilities, which may be read only after hasValidCapabilities() has agreed. The
 * remaining functions tell the interface which kinds of sharing the theme, the server and the
 * item's own permissions allow. Nothing here changes the share list.
 */
#include "filedetails/sharemodel.h"

#include "account/account.h"
#include "accounts/accountstate.h"
#include "config/theme.h"
#include "filedetails/passwordgenerator.h"
#include "filedetails/sharemanager.h"

#include <QtCore/QDateTime>
#include <QtCore/QLoggingCategory>
#include <QtCore/QTimeZone>

namespace FHX {

Q_LOGGING_CATEGORY(lcShareModel, "com.stratovel.sharemodel")

namespace {
    qint64 startOfDayUtcMsecs(const QDate &date)
    {
        // 0 stands for "no date" throughout the model. Counting from midnight UTC gives a day the
        // same number in every time zone; the second day of the epoch, for example, is 86400000.
        if (!date.isValid()) {
            return 0;
        }
        return date.startOfDay(QTimeZone::utc()).toMSecsSinceEpoch();
    }
}

ShareModel::ShareModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

ShareModel::~ShareModel() = default;

AccountState *ShareModel::accountState() const
{
    return _accountState;
}

int ShareModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat, so a valid parent has no children. Without an account or a local path the
    // model shows no rows, even if _shares still has entries.
    if (parent.isValid() || !_accountState || _localPath.isEmpty()) {
        return 0;
    }
    return int(_shares.size());
}

QHash<int, QByteArray> ShareModel::roleNames() const
{
    // Starts from the base class's names so that "display" and the other standard roles remain
    // usable. Delegates refer to these strings, so a changed name has to be changed there too.
    auto roles = QAbstractListModel::roleNames();
    roles[ShareRole] = "share";
    roles[ShareTypeRole] = "shareType";
    roles[ShareIdRole] = "shareId";
    roles[IconUrlRole] = "iconUrl";
    roles[AvatarUrlRole] = "avatarUrl";
    roles[LinkRole] = "link";
    roles[LinkShareNameRole] = "linkShareName";
    roles[LinkShareLabelRole] = "linkShareLabel";
    roles[NoteEnabledRole] = "noteEnabled";
    roles[NoteRole] = "note";
    roles[ExpireDateEnabledRole] = "expireDateEnabled";
    roles[ExpireDateEnforcedRole] = "expireDateEnforced";
    roles[ExpireDateRole] = "expireDate";
    roles[EnforcedMaximumExpireDateRole] = "enforcedMaximumExpireDate";
    roles[PasswordProtectEnabledRole] = "passwordProtectEnabled";
    roles[PasswordRole] = "password";
    roles[PasswordEnforcedRole] = "passwordEnforced";
    roles[EditingAllowedRole] = "editingAllowed";
    roles[CurrentPermissionModeRole] = "currentPermissionMode";
    roles[SharedItemTypeRole] = "sharedItemType";
    roles[IsSharePermissionsChangeInProgress] = "isSharePermissionChangeInProgress";
    roles[HideDownloadEnabledRole] = "hideDownload";
    roles[IsHideDownloadEnabledChangeInProgress] = "isHideDownloadInProgress";
    roles[ResharingAllowedRole] = "resharingAllowed";
    return roles;
}

QVariant ShareModel::data(const QModelIndex &index, int role) const
{
    // checkIndex also compares the row with rowCount(), so no index is accepted while the account
    // or the local path is missing.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid) || index.row() >= _shares.size()) {
        return {};
    }
    const SharePtr share = _shares.at(index.row());
    if (!share) {
        return {};
    }
    // Either cast gives null when the share is of another kind, and both can be null for the same
    // row, so each role below has to test before use.
    const auto linkShare = share.objectCast<LinkShare>();
    const auto userGroupShare = share.objectCast<UserGroupShare>();
    const Share::Permissions permissions = share->getPermissions();

    switch (role) {
    case Qt::DisplayRole:
        // Rows whose name occurs more than once also show the sharee's id, so that they can be
        // told apart.
        return displayStringForShare(share, _duplicateDisplayNameRows.contains(index.row()));
    case ShareRole:
        return QVariant::fromValue(share);
    case ShareTypeRole:
        return int(share->getShareType());
    case ShareIdRole:
        return share->getId();
    case IconUrlRole:
        return iconUrlForShare(share);
    case AvatarUrlRole:
        return avatarUrlForShare(share);
    case LinkRole:
        if (linkShare) {
            return linkShare->getLink();
        }
        // An internal link has no address of its own in the share object; the model holds it for
        // the item.
        if (!userGroupShare && share->getShareType() == Share::TypeInternalLink) {
            return _privateLinkUrl;
        }
        return {};
    case LinkShareNameRole:
        return linkShare ? QVariant(linkShare->getName()) : QVariant();
    case LinkShareLabelRole:
        return linkShare ? QVariant(linkShare->getLabel()) : QVariant();
    case NoteEnabledRole:
        // There is no separate flag for notes: a note is enabled when its text isn't empty. Kinds
        // of share without notes give false.
        return linkShare ? !linkShare->getNote().isEmpty() : userGroupShare ? !userGroupShare->getNote().isEmpty() : false;
    case NoteRole:
        return linkShare ? QVariant(linkShare->getNote()) : userGroupShare ? QVariant(userGroupShare->getNote()) : QVariant();
    case ExpireDateEnabledRole:
        return linkShare ? linkShare->getExpireDate().isValid() : userGroupShare ? userGroupShare->getExpireDate().isValid() : false;
    case ExpireDateEnforcedRole:
        return expireDateEnforcedForShare(share);
    case ExpireDateRole:
        // A link or user share without an expiry date gives 0, while other kinds of share give no
        // value at all.
        if (linkShare) {
            return startOfDayUtcMsecs(linkShare->getExpireDate());
        }
        if (userGroupShare) {
            return startOfDayUtcMsecs(userGroupShare->getExpireDate());
        }
        return {};
    case EnforcedMaximumExpireDateRole:
        return enforcedMaxExpireDateForShare(share);
    case PasswordProtectEnabledRole:
        return share->isPasswordSet();
    case PasswordRole:
        // The share only knows that a password exists. Its text is available just for shares whose
        // id is in _shareIdRecentlySetPasswords, and an entry there is ignored once the share has
        // no password.
        if (share->isPasswordSet() && _shareIdRecentlySetPasswords.contains(share->getId())) {
            return _shareIdRecentlySetPasswords.value(share->getId());
        }
        return {};
    case PasswordEnforcedRole:
        return passwordEnforcedForShare(share);
    case EditingAllowedRole:
        return bool(permissions & SharePermissionUpdate);
    case CurrentPermissionModeRole: {
        const int bits = int(permissions);
        const int uploadAndEditing = SharePermissionRead | SharePermissionUpdate | SharePermissionCreate | SharePermissionDelete;
        // The order and the kinds of test matter. File drop needs the create bit and nothing else,
        // while upload and editing needs all four bits and ignores further ones such as share.
        // Everything else counts as view only: read with update does, although EditingAllowedRole
        // is true for it, and so does create with share.
        if (bits == SharePermissionCreate) {
            return QVariant::fromValue(SharePermissionsMode::ModeFileDropOnly);
        }
        if ((bits & uploadAndEditing) == uploadAndEditing) {
            return QVariant::fromValue(SharePermissionsMode::ModeUploadAndEditing);
        }
        return QVariant::fromValue(SharePermissionsMode::ModeViewOnly);
    }
    case SharedItemTypeRole:
        return int(_sharedItemType);
    case IsSharePermissionsChangeInProgress:
        // One flag serves the whole model, so during a change every row reports it, not just the
        // row concerned. The hide-download flag below works the same way.
        return _sharePermissionChangeInProgress;
    case HideDownloadEnabledRole:
        return linkShare ? linkShare->getHideDownload() : false;
    case IsHideDownloadEnabledChangeInProgress:
        return _hideDownloadEnabledChangeInProgress;
    case ResharingAllowedRole:
        return bool(permissions & SharePermissionShare);
    default:
        return {};
    }
}

QString ShareModel::displayStringForShare(const SharePtr &share, bool displayFull) const
{
    if (const auto linkShare = share.objectCast<LinkShare>()) {
        // Only an encrypted top-level folder on a server that supports it can have file drop
        // links; elsewhere a link with the create bit is an ordinary share link.
        const bool secureFileDrop = secureFileDropAvailable() && (linkShare->getPermissions() & SharePermissionCreate);
        const QString text = secureFileDrop ? tr("Secure file drop link") : tr("Share link");
        if (!linkShare->getLabel().isEmpty()) {
            return tr("%1 (%2)").arg(text, linkShare->getLabel());
        }
        return text;
    }
    // These three types have fixed texts and are settled before the sharee is looked at, so they
    // don't need one.
    switch (share->getShareType()) {
    case Share::TypePlaceholderLink:
        return tr("Share link");
    case Share::TypeInternalLink:
        return tr("Internal link");
    case Share::TypeSecureFileDropPlaceholderLink:
        return tr("Secure file drop");
    default:
        break;
    }
    const ShareePtr sharee = share->getShareWith();
    if (!sharee) {
        qCWarning(lcShareModel) << "Unable to provide good display string for share";
        return QStringLiteral("Share");
    }
    if (displayFull) {
        // With the name "Sales" and the id "sales2" this gives "Sales (sales2)".
        return tr("%1 (%2)").arg(sharee->format(), sharee->shareWith());
    }
    return sharee->format();
}

QString ShareModel::iconUrlForShare(const SharePtr &share) const
{
    const QString prefix = QStringLiteral("image://svgimage-custom-color/");
    switch (share->getShareType()) {
    case Share::TypeUser:
        return prefix + QStringLiteral("user.svg");
    case Share::TypeGroup:
        return prefix + QStringLiteral("wizard-groupware.svg");
    case Share::TypeLink:
    case Share::TypePlaceholderLink:
    case Share::TypeSecureFileDropPlaceholderLink:
        return prefix + QStringLiteral("public.svg");
    case Share::TypeEmail:
        return prefix + QStringLiteral("email.svg");
    case Share::TypeRoom:
        return prefix + QStringLiteral("wizard-parlo.svg");
    case Share::TypeInternalLink:
        return prefix + QStringLiteral("external.svg");
    // Types without a case, such as TypeRemote and TypeTeam, get an empty string, so the view has
    // to cope without an icon.
    default:
        return {};
    }
}

QString ShareModel::avatarUrlForShare(const SharePtr &share) const
{
    const ShareePtr sharee = share->getShareWith();
    // Avatars are looked up for single users only, and the account is needed for the server
    // address; an empty result means there is no avatar to load.
    if (!sharee || sharee->type() != Sharee::User || !_accountState || !_accountState->account()) {
        return {};
    }
    // The id comes from the server; encoded as one path segment it can only
    // ever name an avatar, never another endpoint.
    const QString user = QString::fromLatin1(QUrl::toPercentEncoding(sharee->shareWith()));
    QUrl avatarUrl = _accountState->account()->url();
    // The path is taken in encoded form because it is joined to an encoded user id below; mixing
    // both forms would change the meaning of a percent sign.
    QString path = avatarUrl.path(QUrl::FullyEncoded);
    if (!path.endsWith(QLatin1Char('/'))) {
        path += QLatin1Char('/');
    }
    // Both values go into one arg() call, which replaces the markers in a single pass: the id
    // "a/b" is encoded as "a%2Fb", and a second arg() would take its "%2" for a marker.
    // TolerantMode keeps the sequence as it is, whereas DecodedMode would encode the percent sign
    // again, to "a%252Fb".
    avatarUrl.setPath(path + QStringLiteral("remote.php/dav/avatars/%1/%2.png").arg(user, QStringLiteral("64")), QUrl::TolerantMode);
    return QStringLiteral("image://tray-image-provider/") + avatarUrl.toString(QUrl::FullyEncoded);
}

qint64 ShareModel::enforcedMaxExpireDateForShare(const SharePtr &share) const
{
    // 0 means that there is no enforced limit, which is also the answer while the capabilities are
    // unknown.
    if (!hasValidCapabilities()) {
        return 0;
    }
    const auto &capabilities = _accountState->account()->capabilities();
    bool enforced = false;
    int days = 0;
    // Email shares follow the expiry rules of public links. expireDateEnforcedForShare groups the
    // types in the same way; keep the two in step, or a row could be marked as enforced with a
    // latest date of 0.
    switch (share->getShareType()) {
    case Share::TypeLink:
    case Share::TypeEmail:
        enforced = capabilities.sharePublicLinkEnforceExpireDate();
        days = capabilities.sharePublicLinkExpireDateDays();
        break;
    case Share::TypeRemote:
        enforced = capabilities.shareRemoteEnforceExpireDate();
        days = capabilities.shareRemoteExpireDateDays();
        break;
    case Share::TypeUser:
    case Share::TypeGroup:
    case Share::TypeTeam:
    case Share::TypeRoom:
        enforced = capabilities.shareInternalEnforceExpireDate();
        days = capabilities.shareInternalExpireDateDays();
        break;
    default:
        return 0;
    }
    if (!enforced) {
        return 0;
    }
    // The limit counts from today's local date on every call, not from the day the share was made.
    // With 7 days it is the start of the seventh day after today, in UTC.
    return startOfDayUtcMsecs(QDate::currentDate().addDays(days));
}

bool ShareModel::expireDateEnforcedForShare(const SharePtr &share) const
{
    if (!hasValidCapabilities()) {
        return false;
    }
    const auto &capabilities = _accountState->account()->capabilities();
    switch (share->getShareType()) {
    case Share::TypeLink:
    case Share::TypeEmail:
        return capabilities.sharePublicLinkEnforceExpireDate();
    case Share::TypeRemote:
        return capabilities.shareRemoteEnforceExpireDate();
    case Share::TypeUser:
    case Share::TypeGroup:
    case Share::TypeTeam:
    case Share::TypeRoom:
        return capabilities.shareInternalEnforceExpireDate();
    default:
        return false;
    }
}

bool ShareModel::passwordEnforcedForShare(const SharePtr &share) const
{
    if (!hasValidCapabilities()) {
        return false;
    }
    const auto &capabilities = _accountState->account()->capabilities();
    // Unlike expiry, the password rule of email shares is a setting of its own. Other types never
    // require a password here.
    switch (share->getShareType()) {
    case Share::TypeEmail:
        return capabilities.shareEmailPasswordEnforced();
    case Share::TypeLink:
        return capabilities.sharePublicLinkEnforcePassword();
    default:
        return false;
    }
}

bool ShareModel::itemIsEncrypted() const
{
    return _sharedItemType == SharedItemType::SharedItemTypeEncryptedFile || _sharedItemType == SharedItemType::SharedItemTypeEncryptedFolder
        || _sharedItemType == SharedItemType::SharedItemTypeEncryptedTopLevelFolder;
}

bool ShareModel::secureFileDropAvailable() const
{
    // Encrypted sub-folders and files don't qualify, although itemIsEncrypted() is true for them
    // too.
    return _sharedItemType == SharedItemType::SharedItemTypeEncryptedTopLevelFolder && _accountState && _accountState->account()
        && _accountState->account()->secureFileDropSupported();
}

bool ShareModel::accountConnected() const
{
    return _accountState && _accountState->isConnected();
}

bool ShareModel::hasValidCapabilities() const
{
    // The tests run from left to right and each relies on the one before. Callers go through the
    // account without further checks once this has returned true, so none of the three may be
    // dropped.
    return _accountState && _accountState->account() && _accountState->account()->capabilities().isValid();
}

bool ShareModel::sharingEnabled() const
{
    return hasValidCapabilities() && _accountState->account()->capabilities().shareAPI();
}

bool ShareModel::publicLinkSharesEnabled() const
{
    // Both sides have a veto: the theme can switch links off even where the server allows them.
    return Theme::instance()->linkSharing() && hasValidCapabilities() && _accountState->account()->capabilities().sharePublicLink();
}

bool ShareModel::userGroupSharingEnabled() const
{
    // Depends on the theme alone, so it can be true without an account; whether the server offers
    // sharing at all is answered by sharingEnabled().
    return Theme::instance()->userGroupSharing();
}

bool ShareModel::canShare() const
{
    // Concerns this item only: the share bit must be among the permissions the user holds on it.
    // serverAllowsResharing() gives the server-wide setting.
    return _maxSharingPermissions & SharePermissionShare;
}

bool ShareModel::serverAllowsResharing() const
{
    return hasValidCapabilities() && _accountState->account()->capabilities().shareResharing();
}

QVariantList ShareModel::sharees() const
{
    QVariantList list;
    for (const ShareePtr &sharee : _sharees) {
        // Each variant holds another reference to the same Sharee object. The list itself is a
        // snapshot, so sharees added later don't appear in it.
        list.append(QVariant::fromValue(sharee));
    }
    return list;
}

QString ShareModel::generatePassword()
{
    return PasswordGenerator::generate();
}

} // namespace FHX
