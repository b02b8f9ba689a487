/*
 * Gives a list view the shares of the item at one local path, with properties for what its account
 * and the item allow. Setting the account or the path empties the model and loads it again:
 * journal data first, then a PROPFIND for permissions and the private link, and a ShareManager for
 * the share lists. Requests from the page go out through that manager or through the Share object
 * of a row, and the answers come back as signals that name a share id. A hash of persistent
 * indexes turns that id into a row. A load counter tells late PROPFIND answers from current ones.
 */
#pragma once

#include "filedetails/linkshare.h"
#include "filedetails/share.h"
#include "filedetails/sharee.h"
#include "filedetails/usergroupshare.h"

#include <QtCore/QAbstractListModel>
#include <QtCore/QHash>
#include <QtCore/QPersistentModelIndex>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QVariantList>
#include <QtCore/QVariantMap>

namespace FHX {

class AccountState;
class Folder;
class ShareManager;

// The shares of one local file or folder, for the sharing page: one row per
// share the user made of the item, and rows of its own for a link still to be
// made, a secure file-drop link still to be made and the item's internal link.
class ShareModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(FHX::AccountState *accountState READ accountState WRITE setAccountState NOTIFY accountStateChanged)
    Q_PROPERTY(QString localPath READ localPath WRITE setLocalPath NOTIFY localPathChanged)
    Q_PROPERTY(bool accountConnected READ accountConnected NOTIFY accountConnectedChanged)
    Q_PROPERTY(bool sharingEnabled READ sharingEnabled NOTIFY sharingEnabledChanged)
    Q_PROPERTY(bool publicLinkSharesEnabled READ publicLinkSharesEnabled NOTIFY publicLinkSharesEnabledChanged)
    Q_PROPERTY(bool userGroupSharingEnabled READ userGroupSharingEnabled NOTIFY userGroupSharingEnabledChanged)
    Q_PROPERTY(bool canShare READ canShare NOTIFY sharePermissionsChanged)
    Q_PROPERTY(bool isShareDisabledEncryptedFolder READ isShareDisabledEncryptedFolder NOTIFY isShareDisabledEncryptedFolderChanged)
    Q_PROPERTY(bool fetchOngoing READ fetchOngoing NOTIFY fetchOngoingChanged)
    Q_PROPERTY(bool hasInitialShareFetchCompleted READ hasInitialShareFetchCompleted NOTIFY hasInitialShareFetchCompletedChanged)
    Q_PROPERTY(bool serverAllowsResharing READ serverAllowsResharing NOTIFY serverAllowsResharingChanged)
    Q_PROPERTY(QVariantList sharees READ sharees NOTIFY shareesChanged)
    Q_PROPERTY(bool displayShareOwner READ displayShareOwner NOTIFY displayShareOwnerChanged)
    Q_PROPERTY(QString shareOwnerDisplayName READ shareOwnerDisplayName NOTIFY shareOwnerDisplayNameChanged)
    Q_PROPERTY(QString shareOwnerAvatar READ shareOwnerAvatar NOTIFY shareOwnerAvatarChanged)
    Q_PROPERTY(bool sharedWithMeExpires READ sharedWithMeExpires NOTIFY sharedWithMeExpiresChanged)
    Q_PROPERTY(QString sharedWithMeRemainingTimeString READ sharedWithMeRemainingTimeString NOTIFY sharedWithMeRemainingTimeStringChanged)

public:
    enum Roles {
        // Starts above Qt::UserRole so that the numbers cannot collide with Qt's own roles, such
        // as the DisplayRole this model also announces.
        ShareRole = Qt::UserRole + 1,
        ShareTypeRole,
        ShareIdRole,
        IconUrlRole,
        AvatarUrlRole,
        LinkRole,
        LinkShareNameRole,
        LinkShareLabelRole,
        NoteEnabledRole,
        NoteRole,
        ExpireDateEnabledRole,
        ExpireDateEnforcedRole,
        ExpireDateRole,
        EnforcedMaximumExpireDateRole,
        PasswordProtectEnabledRole,
        // Announced together with PasswordProtectEnabledRole, both after a password was set and
        // after one was refused.
        PasswordRole,
        PasswordEnforcedRole,
        EditingAllowedRole,
        // changePermissionModeFromQml reads this role back to see whether the requested mode is
        // already in force.
        CurrentPermissionModeRole,
        SharedItemTypeRole,
        // Follows _sharePermissionChangeInProgress, which is one flag for the whole model and not
        // one for each row.
        IsSharePermissionsChangeInProgress,
        HideDownloadEnabledRole,
        IsHideDownloadEnabledChangeInProgress,
        ResharingAllowedRole,
    };
    Q_ENUM(Roles)

    enum ShareType {
        // The values are taken from Share, so a type can be cast between the two enums without a
        // table; a new kind of share has to be added in both.
        ShareTypeUser = Share::TypeUser,
        ShareTypeGroup = Share::TypeGroup,
        ShareTypeLink = Share::TypeLink,
        ShareTypeEmail = Share::TypeEmail,
        ShareTypeRemote = Share::TypeRemote,
        ShareTypeTeam = Share::TypeTeam,
        ShareTypeRoom = Share::TypeRoom,
        // A row of this type stands for a link that can still be made. It goes away once a row of
        // type ShareTypeLink exists and comes back when the last one is removed.
        ShareTypePlaceholderLink = Share::TypePlaceholderLink,
        ShareTypeInternalLink = Share::TypeInternalLink,
        ShareTypeSecureFileDropPlaceholderLink = Share::TypeSecureFileDropPlaceholderLink,
    };
    Q_ENUM(ShareType)

    enum class SharedItemType {
        // The value before the first load has reached the item's journal record.
        SharedItemTypeUndefined = -1,
        SharedItemTypeFile,
        SharedItemTypeFolder,
        SharedItemTypeEncryptedFile,
        SharedItemTypeEncryptedFolder,
        // The one encrypted kind for which updateData can leave sharing enabled, and then only
        // from a certain encryption status upwards.
        SharedItemTypeEncryptedTopLevelFolder,
    };
    Q_ENUM(SharedItemType)

    enum class SharePermissionsMode {
        // Sent to the server as the read permission alone.
        ModeViewOnly,
        ModeUploadAndEditing,
        // Sent as the create permission alone, without read, so people can add files but are not
        // given the right to see what is there.
        ModeFileDropOnly,
    };
    Q_ENUM(SharePermissionsMode)

    static constexpr auto placeholderLinkShareId = "__placeholderLinkShareId__";
    // These ids are fixed text in the place of server ids, so the special rows can be told apart
    // from real shares.
    static constexpr auto internalLinkShareId = "__internalLinkShareId__";
    static constexpr auto secureFileDropPlaceholderLinkShareId = "__secureFileDropPlaceholderLinkShareId__";

    explicit ShareModel(QObject *parent = nullptr);
    ~ShareModel() override;

    QVariant data(const QModelIndex &index, int role) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QHash<int, QByteArray> roleNames() const override;

    AccountState *accountState() const;
    QString localPath() const { return _localPath; }
    bool accountConnected() const;
    bool sharingEnabled() const;
    bool publicLinkSharesEnabled() const;
    bool userGroupSharingEnabled() const;
    bool canShare() const;
    bool isShareDisabledEncryptedFolder() const { return _isShareDisabledEncryptedFolder; }
    // Covers the PROPFIND only. The share lists are fetched separately, and
    // hasInitialShareFetchCompleted tells about those.
    bool fetchOngoing() const { return _fetchOngoing; }
    // Turns true with the first share list or with the first error from the manager, so a failed
    // fetch also ends the waiting. Each reset sets it back to false.
    bool hasInitialShareFetchCompleted() const { return _hasInitialShareFetchCompleted; }
    bool serverAllowsResharing() const;
    QVariantList sharees() const;
    bool displayShareOwner() const { return _displayShareOwner; }
    QString shareOwnerDisplayName() const { return _shareOwnerDisplayName; }
    QString shareOwnerAvatar() const { return _shareOwnerAvatar; }
    bool sharedWithMeExpires() const { return _sharedWithMeExpires; }
    // Has a meaning only while sharedWithMeExpires is true, because the text for today is also
    // filled in when the share has no date.
    QString sharedWithMeRemainingTimeString() const { return _sharedWithMeRemainingTimeString; }

    // A password for a new share; empty when no random bytes could be had.
    Q_INVOKABLE static QString generatePassword();

Q_SIGNALS:
    void localPathChanged();
    void accountStateChanged();
    void accountConnectedChanged();
    void sharingEnabledChanged();
    void publicLinkSharesEnabledChanged();
    void userGroupSharingEnabledChanged();
    // Sent at a reset, after the journal was read and again when the PROPFIND brings permissions,
    // so canShare can change more than once during one load.
    void sharePermissionsChanged();
    void isShareDisabledEncryptedFolderChanged();
    void fetchOngoingChanged();
    void hasInitialShareFetchCompletedChanged();
    void shareesChanged();
    // Sent when the internal link's row has been added, which needs the PROPFIND answer first.
    void internalLinkReady();
    void serverAllowsResharingChanged();
    void displayShareOwnerChanged();
    void shareOwnerDisplayNameChanged();
    void shareOwnerAvatarChanged();
    void sharedWithMeExpiresChanged();
    void sharedWithMeRemainingTimeStringChanged();

    // The code has several sources: the manager, a share or a job, QNetworkReply's error number
    // for a failed PROPFIND, and 0 for a failure on this side.
    void serverError(int code, const QString &message);
    void passwordSetError(const QString &shareId, int code, const QString &message);
    void requestPasswordForLinkShare();
    // No share has been requested at this point. The sharee travels along so that it can be given
    // to createNewUserGroupShareWithPassword together with a password.
    void requestPasswordForEmailSharee(const FHX::ShareePtr &sharee);
    // Can be sent more than once for one change, since adding or removing a row also runs the
    // placeholder handling, which sends it too.
    void sharesChanged();

public Q_SLOTS:
    void setAccountState(FHX::AccountState *accountState);
    void setLocalPath(const QString &localPath);

    void createNewLinkShare();
    void createNewLinkShareWithPassword(const QString &password);
    void createNewUserGroupShare(const FHX::ShareePtr &sharee);
    // The FromQml variants unwrap the QVariant and call the typed method. A variant holding
    // something else yields a null pointer, which the typed methods ignore.
    void createNewUserGroupShareFromQml(const QVariant &sharee);
    void createNewUserGroupShareWithPassword(const FHX::ShareePtr &sharee, const QString &password);
    void createNewUserGroupShareWithPasswordFromQml(const QVariant &sharee, const QString &password);

    void deleteShare(const FHX::SharePtr &share);
    void deleteShareFromQml(const QVariant &share);

    void toggleHideDownloadFromQml(const QVariant &share, bool enable);
    // Ignored while an earlier permission change of any row is still waiting for its answer.
    void toggleShareAllowEditing(const FHX::SharePtr &share, bool enable);
    void toggleShareAllowEditingFromQml(const QVariant &share, bool enable);
    void toggleShareAllowResharing(const FHX::SharePtr &share, bool enable);
    void toggleShareAllowResharingFromQml(const QVariant &share, bool enable);
    void toggleSharePasswordProtect(const FHX::SharePtr &share, bool enable);
    void toggleSharePasswordProtectFromQml(const QVariant &share, bool enable);
    void toggleShareExpirationDate(const FHX::SharePtr &share, bool enable);
    void toggleShareExpirationDateFromQml(const QVariant &share, bool enable);
    void changePermissionModeFromQml(const QVariant &share, FHX::ShareModel::SharePermissionsMode permissionMode);

    void setLinkShareLabel(const QSharedPointer<FHX::LinkShare> &linkShare, const QString &label);
    void setLinkShareLabelFromQml(const QVariant &linkShare, const QString &label);
    // Milliseconds since the epoch, read as UTC; only the date is kept.
    void setShareExpireDate(const FHX::SharePtr &share, qint64 milliseconds);
    void setShareExpireDateFromQml(const QVariant &share, const QVariant &milliseconds);
    void setSharePassword(const FHX::SharePtr &share, const QString &password);
    void setSharePasswordFromQml(const QVariant &share, const QString &password);
    void setShareNote(const FHX::SharePtr &share, const QString &note);
    void setShareNoteFromQml(const QVariant &share, const QString &note);

private Q_SLOTS:
    void resetData();
    void updateData();
    // The server's capabilities changed (read again on a reconnection).
    void slotCapabilitiesChanged();
    void initShareManager();
    void handlePlaceholderLinkShare();
    void handleSecureFileDropLinkShare();
    void handleLinkShare();
    void setupInternalLinkShare();

    void slotPropfindReceived(const QVariantMap &result);
    void slotSharesFetched(const QList<FHX::SharePtr> &shares);
    void slotSharedWithMeFetched(const QList<FHX::SharePtr> &shares);
    // Adds a row, or replaces the share in its row when the id is already known.
    void slotAddShare(const FHX::SharePtr &share);
    void slotRemoveShareWithId(const QString &shareId);
    void slotAddSharee(const FHX::ShareePtr &sharee);
    void slotRemoveSharee(const FHX::ShareePtr &sharee);

    void slotDeleteE2EeShare(const FHX::SharePtr &share);
    void setSharePermissionChangeInProgress(const QString &shareId, bool isInProgress);
    void setHideDownloadEnabledChangeInProgress(const QString &shareId, bool isInProgress);

    void slotSharePermissionsSet(const QString &shareId);
    void slotSharePasswordSet(const QString &shareId);
    void slotShareNoteSet(const QString &shareId);
    void slotHideDownloadSet(const QString &shareId);
    void slotShareNameSet(const QString &shareId);
    void slotShareLabelSet(const QString &shareId);
    void slotShareExpireDateSet(const QString &shareId);

private:
    QString displayStringForShare(const SharePtr &share, bool displayFull) const;
    QString iconUrlForShare(const SharePtr &share) const;
    QString avatarUrlForShare(const SharePtr &share) const;
    qint64 enforcedMaxExpireDateForShare(const SharePtr &share) const;
    bool expireDateEnforcedForShare(const SharePtr &share) const;
    bool passwordEnforcedForShare(const SharePtr &share) const;
    bool hasValidCapabilities() const;
    bool itemIsEncrypted() const;
    bool secureFileDropAvailable() const;
    // Needs an account state with an account, and _sharePath already set for the current item.
    SharePtr newSpecialShare(const QString &id, Share::ShareType type) const;
    // Gives an invalid index for an id without an entry, the internal link's among them.
    QModelIndex rowIndexOf(const QString &shareId) const;
    void emitRoles(const QString &shareId, const QList<int> &roles);
    // Groups rows whose sharees read the same, so they show the long form.
    void rebuildDuplicateDisplayNames();
    // Changes the flags without telling the views, so the caller has to announce it or be
    // resetting the model.
    void clearChangeInProgressFlags();

    bool _fetchOngoing = false;
    bool _hasInitialShareFetchCompleted = false;
    bool _sharePermissionChangeInProgress = false;
    bool _hideDownloadEnabledChangeInProgress = false;
    bool _isShareDisabledEncryptedFolder = false;
    // Kept after its row is removed, so the same object can be shown again when the last link
    // goes.
    SharePtr _placeholderLinkShare;
    SharePtr _internalLinkShare;
    SharePtr _secureFileDropPlaceholderLinkShare;

    // Does not own the object and reads as null once it is deleted, so it is tested before use.
    QPointer<AccountState> _accountState;
    // Whether the account's capabilities allowed sharing when last looked at.
    bool _sharingWasEnabled = false;
    QPointer<Folder> _synchronizationFolder;

    QString _localPath;
    // The item's path on the server, without the suffix of a virtual file.
    QString _sharePath;
    // The permissions a new user or group share is requested with. They come from the capabilities
    // first and from the PROPFIND later.
    SharePermissions _maxSharingPermissions;
    SharedItemType _sharedItemType = SharedItemType::SharedItemTypeUndefined;
    // While this is empty, there is no internal link row.
    QString _privateLinkUrl;

    bool _displayShareOwner = false;
    QString _shareOwnerDisplayName;
    QString _shareOwnerAvatar;
    bool _sharedWithMeExpires = false;
    QString _sharedWithMeRemainingTimeString;

    // Null until a load finds that the item can be shared, and dropped at each reset.
    QSharedPointer<ShareManager> _manager;

    // The position in this list is the row number, so changes in length belong between the begin
    // and end calls of the model.
    QList<SharePtr> _shares;
    // Persistent indexes follow their rows when others are inserted or removed, so the entries
    // need no renumbering.
    QHash<QString, QPersistentModelIndex> _shareIdIndexHash;
    // Filled before the server has confirmed a changed password; a refusal takes the entry out
    // again.
    QHash<QString, QString> _shareIdRecentlySetPasswords;
    // Compared by pointer, not by content, which is why a replaced share has to swap its sharee
    // here too.
    QList<ShareePtr> _sharees;
    // Holds plain row numbers, which do not follow their rows and are shifted by hand after a
    // removal.
    QSet<int> _duplicateDisplayNameRows;

    // Which load an answer belongs to: a PROPFIND of an item the model no
    // longer shows must not set this item's permissions or link.
    quint64 _loadGeneration = 0;
    // The password a link share is being created with, kept until the share
    // arrives so the page can show it.
    QString _pendingLinkSharePassword;
};

} // namespace FHX
