// Loading the item's data and keeping the rows of the share model.

#include "filedetails/sharemodel.h"

#include "account/account.h"
#include "accounts/accountstate.h"
#include "common/protocolconstants.h"
#include "common/syncjournaldb.h"
#include "common/vfs.h"
#include "filedetails/sharemanager.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "jobs/propfindjob.h"

#include <QtCore/QLoggingCategory>
#include <QtNetwork/QNetworkReply>

namespace FHX {

Q_DECLARE_LOGGING_CATEGORY(lcShareModel)
Q_DECLARE_LOGGING_CATEGORY(lcSharing)

void ShareModel::setAccountState(AccountState *accountState)
{
    // Setting the same account state again must not throw the loaded rows away.
    if (accountState == _accountState) {
        return;
    }
    // The pointer is null when the old state was deleted, and Qt has then already removed its
    // connections.
    if (_accountState) {
        disconnect(_accountState, nullptr, this, nullptr);
        if (_accountState->account()) {
            // The account is an object of its own, so disconnecting the state does not end this
            // connection. Left in place, the old account's capabilities could still reload the
            // model.
            disconnect(_accountState->account().data(), &Account::capabilitiesChanged, this, nullptr);
        }
    }
    _accountState = accountState;
    if (accountState) {
        // These connect signal to signal: a change of connection makes the page read the
        // properties again, but does not reload the rows.
        connect(accountState, &AccountState::stateChanged, this, &ShareModel::accountConnectedChanged);
        connect(accountState, &AccountState::stateChanged, this, &ShareModel::sharingEnabledChanged);
        connect(accountState, &AccountState::stateChanged, this, &ShareModel::publicLinkSharesEnabledChanged);
        connect(accountState, &AccountState::stateChanged, this, &ShareModel::userGroupSharingEnabledChanged);
        if (const AccountPtr account = accountState->account()) {
            connect(account.data(), &Account::capabilitiesChanged, this, &ShareModel::slotCapabilitiesChanged);
        }
    }
    // Taken before the signals go out, so that slotCapabilitiesChanged compares with this account
    // and not with the previous one.
    _sharingWasEnabled = sharingEnabled();
    Q_EMIT accountStateChanged();
    Q_EMIT accountConnectedChanged();
    Q_EMIT sharingEnabledChanged();
    Q_EMIT publicLinkSharesEnabledChanged();
    Q_EMIT userGroupSharingEnabledChanged();
    Q_EMIT serverAllowsResharingChanged();
    // Runs for a null account state too, where it comes down to emptying the model.
    updateData();
}

// The properties are announced on each change of capabilities, but the rows are reloaded only when
// sharing itself went on or off. Reloading each time would empty the page on a reconnection that
// changed nothing here.
void ShareModel::slotCapabilitiesChanged()
{
    Q_EMIT sharingEnabledChanged();
    Q_EMIT publicLinkSharesEnabledChanged();
    Q_EMIT userGroupSharingEnabledChanged();
    Q_EMIT serverAllowsResharingChanged();
    // Sharing switched on or off on the server: the shares are loaded, or
    // dropped, without the page being opened again.
    const bool enabled = sharingEnabled();
    if (enabled != _sharingWasEnabled) {
        // Updated before the reload, so a further signal with the same answer does not start
        // another one.
        _sharingWasEnabled = enabled;
        updateData();
    }
}

void ShareModel::setLocalPath(const QString &localPath)
{
    if (localPath == _localPath) {
        return;
    }
    _localPath = localPath;
    Q_EMIT localPathChanged();
    // The signal goes out first, so its receivers still see the rows of the old path; updateData
    // empties them right away.
    updateData();
}

void ShareModel::clearChangeInProgressFlags()
{
    _sharePermissionChangeInProgress = false;
    _hideDownloadEnabledChangeInProgress = false;
}

// Brings the model back to empty for the next load. The account state and the local path stay, as
// updateData needs them afterwards.
void ShareModel::resetData()
{
    // The clearing happens between the begin and end calls, so views do not ask for rows that are
    // half gone. The reset makes persistent indexes invalid, so the id hash has to be emptied with
    // the rows.
    beginResetModel();
    _synchronizationFolder.clear();
    _sharePath.clear();
    _privateLinkUrl.clear();
    _shares.clear();
    _shareIdIndexHash.clear();
    _duplicateDisplayNameRows.clear();
    _maxSharingPermissions = {};
    if (_manager) {
        // Answers to the old item's requests must not reach the new one.
        _manager->disconnect(this);
        _manager.reset();
    }
    _fetchOngoing = false;
    _hasInitialShareFetchCompleted = false;
    _sharees.clear();
    _displayShareOwner = false;
    _shareOwnerDisplayName.clear();
    _shareOwnerAvatar.clear();
    _sharedWithMeExpires = false;
    _sharedWithMeRemainingTimeString.clear();
    // A change still unconfirmed belongs to the old rows; keeping its flag
    // would lock the controls of every new row.
    clearChangeInProgressFlags();
    _pendingLinkSharePassword.clear();
    // The PROPFIND handlers keep the number of their load. One started under 4 finds 5 here and
    // gives up, even if the same path is being loaded again.
    ++_loadGeneration;
    endResetModel();

    // Sent after the reset has ended, when the getters give the emptied values. They go out
    // without a comparison, so receivers may be told of a value that stayed the same.
    Q_EMIT sharePermissionsChanged();
    Q_EMIT fetchOngoingChanged();
    Q_EMIT hasInitialShareFetchCompletedChanged();
    Q_EMIT shareesChanged();
    Q_EMIT displayShareOwnerChanged();
    Q_EMIT shareOwnerDisplayNameChanged();
    Q_EMIT shareOwnerAvatarChanged();
    Q_EMIT sharedWithMeExpiresChanged();
    Q_EMIT sharedWithMeRemainingTimeStringChanged();
}

// Builds a share that exists only in this model, with the account's own id as owner and all
// permissions. The account is used without a check, so callers must have made sure of it.
SharePtr ShareModel::newSpecialShare(const QString &id, Share::ShareType type) const
{
    const AccountPtr account = _accountState->account();
    return SharePtr::create(account, id, account->id(), account->id(), account->davDisplayName(), _sharePath, type, false,
        SharePermissions(SharePermissionAll));
}

// Loads in a fixed order: reset, folder and server path, journal record, special shares, PROPFIND,
// share manager. The later steps use _sharePath and _maxSharingPermissions from the earlier ones.
void ShareModel::updateData()
{
    resetData();

    // The model has been emptied by now, so returning here or below leaves no rows of the previous
    // item behind.
    if (_localPath.isEmpty() || !_accountState || !_accountState->account()) {
        qCWarning(lcShareModel) << "Not updating share model data. Local path is:" << _localPath << "Is account state null:" << !_accountState;
        return;
    }
    if (!sharingEnabled()) {
        qCWarning(lcShareModel) << "Server does not support sharing";
        return;
    }

    _synchronizationFolder = FolderMan::instance() ? FolderMan::instance()->folderForPath(_localPath) : nullptr;
    if (!_synchronizationFolder) {
        qCWarning(lcShareModel) << "Could not update share model data for" << _localPath << "no responsible folder found";
        resetData();
        return;
    }

    qCDebug(lcShareModel) << "Updating share model data now.";

    // The extra 1 skips the slash after the folder. With the folder at /home/u/Sync (12
    // characters), /home/u/Sync/docs/a.txt gives docs/a.txt, and a remote folder /team/ makes it
    // /team/docs/a.txt. For the folder itself the rest is empty and the remote path alone remains.
    const QString relativePath = _localPath.mid(_synchronizationFolder->cleanPath().size() + 1);
    _sharePath = _synchronizationFolder->remotePathTrailingSlash() + relativePath;

    SyncJournalFileRecord fileRecord;
    bool resharingAllowed = true;
    // Resharing is ruled out only by a valid record that has permissions and lacks this one.
    // Without such a record it counts as allowed until the PROPFIND tells more.
    if (_synchronizationFolder->journalDb().getFileRecord(relativePath, &fileRecord) && fileRecord.isValid()
        && !fileRecord._remotePerm.isNull() && !fileRecord._remotePerm.hasPermission(RemotePermissions::PermReshare)) {
        qCInfo(lcShareModel) << "File record says resharing not allowed";
        resharingAllowed = false;
    }

    // A placeholder carries its suffix only on this side.
    if (fileRecord.isVirtualFile() && _synchronizationFolder->vfs().mode() == Vfs::WithSuffix) {
        const QString suffix = _synchronizationFolder->vfs().fileSuffix();
        // With a suffix of .x, /docs/a.txt.x becomes /docs/a.txt, the name the server knows. The
        // PROPFIND and the share requests would otherwise ask for a file that is not there.
        if (!suffix.isEmpty() && _sharePath.endsWith(suffix)) {
            _sharePath.chop(suffix.size());
        }
    }

    // A first value from local knowledge, so the page need not wait for the network.
    // slotPropfindReceived replaces it if the server sends permissions.
    _maxSharingPermissions = resharingAllowed ? SharePermissions(_accountState->account()->capabilities().shareDefaultPermissions()) : SharePermissions();
    Q_EMIT sharePermissionsChanged();

    using Status = EncryptionStatusEnums::JournalDbEncryptionStatus;
    const bool encrypted = fileRecord._encryptionStatus != Status::NotEncrypted;
    if (fileRecord.isDirectory()) {
        if (encrypted) {
            // An encrypted folder without a mangled name is the root of its encrypted tree; those
            // inside it have one.
            _sharedItemType = fileRecord._e2eMangledName.isEmpty() ? SharedItemType::SharedItemTypeEncryptedTopLevelFolder
                                                                   : SharedItemType::SharedItemTypeEncryptedFolder;
        } else {
            _sharedItemType = SharedItemType::SharedItemTypeFolder;
        }
    } else {
        _sharedItemType = encrypted ? SharedItemType::SharedItemTypeEncryptedFile : SharedItemType::SharedItemTypeFile;
    }

    // A plain item is not disabled, and an encrypted file or inner folder is. An encrypted
    // top-level folder is disabled only below the V2_0 status. The comparison by number relies on
    // the statuses being declared in ascending order.
    const bool shareDisabled = encrypted
        && !(_sharedItemType == SharedItemType::SharedItemTypeEncryptedTopLevelFolder
            && int(fileRecord._encryptionStatus) >= int(Status::EncryptedMigratedV2_0));
    if (shareDisabled != _isShareDisabledEncryptedFolder) {
        _isShareDisabledEncryptedFolder = shareDisabled;
        Q_EMIT isShareDisabledEncryptedFolderChanged();
    }

    // Made again for each load because they carry the account and the path of the item. None has a
    // row yet; handleLinkShare and setupInternalLinkShare add them when they are due.
    _placeholderLinkShare = newSpecialShare(QString::fromLatin1(placeholderLinkShareId), Share::TypePlaceholderLink);
    _internalLinkShare = newSpecialShare(QString::fromLatin1(internalLinkShareId), Share::TypeInternalLink);
    _secureFileDropPlaceholderLinkShare = newSpecialShare(QString::fromLatin1(secureFileDropPlaceholderLinkShareId), Share::TypeSecureFileDropPlaceholderLink);

    auto *job = new PropfindJob(_accountState->account(), _sharePath);
    const QByteArray ocs = QByteArray(ocsNamespace) + ':';
    const QByteArray fh = QByteArray(fhNamespace) + ':';
    job->setProperties({ocs + "share-permissions", fh + "fileid", fh + "privatelink", fh + "owner-id", fh + "owner-display-name"});
    job->setTimeout(10000);
    // Copied into both handlers by value. Reading the member later would give the number of the
    // newest load and so tell nothing.
    const quint64 generation = _loadGeneration;
    connect(job, &PropfindJob::result, this, [this, generation](const QVariantMap &result) {
        if (generation == _loadGeneration) {
            slotPropfindReceived(result);
        }
    });
    // After a failure slotPropfindReceived does not run, so the permissions from the journal stay
    // in force and no internal link row is added.
    connect(job, qOverload<QNetworkReply *>(&PropfindJob::finishedWithError), this, [this, generation](QNetworkReply *reply) {
        if (generation != _loadGeneration) {
            return;
        }
        qCWarning(lcShareModel) << "Propfind for" << _sharePath << "failed";
        _fetchOngoing = false;
        Q_EMIT fetchOngoingChanged();
        // The code is the network error of QNetworkReply and not an HTTP status; without a reply
        // it is 0 with an empty message.
        Q_EMIT serverError(reply ? int(reply->error()) : 0, reply ? reply->errorString() : QString());
    });
    // Set before the start, so that an answer cannot be overtaken by this line and leave the flag
    // on.
    _fetchOngoing = true;
    Q_EMIT fetchOngoingChanged();
    job->start();

    // Does not wait for the PROPFIND. If the journal's permissions already allow sharing, the
    // share lists are fetched alongside it.
    initShareManager();
}

// Called by updateData and again by slotPropfindReceived when the server's permissions allow
// sharing after all. It creates the manager, connects it and sends the first two requests.
void ShareModel::initShareManager()
{
    if (!_accountState || !_accountState->account()) {
        return;
    }
    if (!canShare()) {
        qCWarning(lcSharing) << "The file cannot be shared because it does not have sharing permission.";
        return;
    }
    // A manager already present belongs to this load, since resetData drops the old one. Replacing
    // it would lose its running requests.
    if (_manager) {
        return;
    }
    _manager.reset(new ShareManager(_accountState->account(), this));
    connect(_manager.data(), &ShareManager::sharesFetched, this, &ShareModel::slotSharesFetched);
    connect(_manager.data(), &ShareManager::sharedWithMeFetched, this, &ShareModel::slotSharedWithMeFetched);
    // This signal is not used to add a row. The whole list is fetched again, and slotAddShare
    // replaces the shares whose ids are known, so nothing appears twice.
    connect(_manager.data(), &ShareManager::shareCreated, this, [this] {
        if (_manager) {
            _manager->fetchShares(_sharePath);
        }
    });
    connect(_manager.data(), &ShareManager::linkShareCreated, this, [this](const LinkSharePtr &share) {
        // A generated or typed password stays readable for the page, like
        // one set later.
        if (share && !_pendingLinkSharePassword.isEmpty()) {
            // Stored before slotAddShare, so the password is there when the views first read the
            // new row.
            _shareIdRecentlySetPasswords.insert(share->getId(), _pendingLinkSharePassword);
        }
        // Cleared whether or not a share came, so that it cannot be filed under a later link.
        _pendingLinkSharePassword.clear();
        slotAddShare(share);
    });
    connect(_manager.data(), &ShareManager::linkShareRequiresPassword, this, [this] {
        // The attempt was turned down, so its password must not stick to the link made next.
        // createNewLinkShareWithPassword sets a new one.
        _pendingLinkSharePassword.clear();
        Q_EMIT requestPasswordForLinkShare();
    });
    connect(_manager.data(), &ShareManager::serverError, this, [this](int code, const QString &message) {
        // An error ends the first fetch as well; otherwise the page would go on waiting for a list
        // that is not coming.
        if (!_hasInitialShareFetchCompleted) {
            _hasInitialShareFetchCompleted = true;
            Q_EMIT hasInitialShareFetchCompletedChanged();
        }
        qCWarning(lcShareModel) << "Error from server from ShareManager class and initShareManager" << code << message;
        Q_EMIT serverError(code, message);
    });
    // Two separate requests: one for the shares made of this item, which become rows, and one for
    // shares received from others, which only fill the owner and expiry properties.
    _manager->fetchShares(_sharePath);
    _manager->fetchSharedWithMe(_sharePath);
}

void ShareModel::slotPropfindReceived(const QVariantMap &result)
{
    _fetchOngoing = false;
    Q_EMIT fetchOngoingChanged();

    const QVariant sharePermissions = result.value(QStringLiteral("share-permissions"));
    // A missing or empty property keeps the permissions from the journal. The text 0 is not empty
    // and does count as an answer: no permissions.
    if (!sharePermissions.toString().isEmpty()) {
        // Noted before the new value is stored, to recognise the step from not shareable to
        // shareable. Only then is the manager still to be started.
        const bool couldShare = canShare();
        _maxSharingPermissions = SharePermissions(sharePermissions.toInt());
        Q_EMIT sharePermissionsChanged();
        qCInfo(lcShareModel) << "Received sharing permissions for" << _sharePath << int(_maxSharingPermissions);
        if (!couldShare && canShare()) {
            qCInfo(lcShareModel) << "Received updated sharing data that says we have permission to share now."
                                 << "Trying to init share manager again.";
            initShareManager();
        }
    }

    const QString privateLinkUrl = result.value(QStringLiteral("privatelink")).toString();
    const QByteArray numericFileId = result.value(QStringLiteral("fileid")).toByteArray();
    // The server's own link has precedence. The one built from the file id is a fallback, and
    // without either the internal link row is left out.
    if (!privateLinkUrl.isEmpty()) {
        qCInfo(lcShareModel) << "Received private link url for" << _sharePath << privateLinkUrl;
        _privateLinkUrl = privateLinkUrl;
    } else if (!numericFileId.isEmpty()) {
        qCInfo(lcShareModel) << "Received numeric file id for" << _sharePath << numericFileId;
        _privateLinkUrl = _accountState->account()->deprecatedPrivateLinkUrl(numericFileId).toString(QUrl::FullyEncoded);
    }
    // Has to come after the link is stored, as it adds nothing while _privateLinkUrl is empty.
    setupInternalLinkShare();
}

void ShareModel::setupInternalLinkShare()
{
    if (!_accountState || !_accountState->account() || _localPath.isEmpty() || _privateLinkUrl.isEmpty() || itemIsEncrypted()) {
        return;
    }
    // Once per load: a second answer must not add a second row.
    if (_shares.contains(_internalLinkShare)) {
        return;
    }
    // The row is appended without an entry in _shareIdIndexHash, so the slots that look up ids do
    // not reach it. It stays until the model is reset.
    beginInsertRows({}, int(_shares.size()), int(_shares.size()));
    _shares.append(_internalLinkShare);
    endInsertRows();
    Q_EMIT internalLinkReady();
}

void ShareModel::slotSharesFetched(const QList<SharePtr> &shares)
{
    // Set before the rows are added and signalled only for the first list of a load; fetches after
    // a new share leave it alone.
    if (!_hasInitialShareFetchCompleted) {
        _hasInitialShareFetchCompleted = true;
        Q_EMIT hasInitialShareFetchCompletedChanged();
    }
    qCInfo(lcSharing) << "Fetched" << shares.size() << "shares";
    for (const SharePtr &share : shares) {
        // Keeps the shares of files that belong to this account's user. The rest of the list gets
        // no row.
        if (share && share->account() && share->account()->davUser() == share->uidFileOwner()) {
            slotAddShare(share);
        }
    }
    // Done once after the loop, because whether a name is a duplicate depends on all the rows
    // together.
    rebuildDuplicateDisplayNames();
    // Needed even though slotAddShare calls it too: when no share passed the filter, this is the
    // call that adds the placeholder for a first link.
    handleLinkShare();
}

void ShareModel::rebuildDuplicateDisplayNames()
{
    // The old set is kept for comparison, since rows that leave it have to return to the short
    // form.
    const QSet<int> before = _duplicateDisplayNameRows;
    QHash<QString, QList<int>> rowsByName;
    for (int row = 0; row < _shares.size(); ++row) {
        const SharePtr &share = _shares.at(row);
        if (share && share->getShareWith()) {
            // Grouped by the text the user would see. For rows reading Design, Sales, Design the
            // group of Design holds 0 and 2, and both of these go into the new set.
            rowsByName[share->getShareWith()->format()].append(row);
        }
    }
    QSet<int> after;
    for (const auto &rows : std::as_const(rowsByName)) {
        if (rows.size() > 1) {
            for (const int row : rows) {
                after.insert(row);
            }
        }
    }
    // Stored before the signals below, because views read the row again during dataChanged and
    // must find the new set.
    _duplicateDisplayNameRows = after;
    // Rows whose text form changed, and rows that kept the long form, whose
    // numbers may have moved after a removal.
    QSet<int> touched = before;
    touched.unite(after);
    for (const int row : std::as_const(touched)) {
        // The set from before may name a row past the end of the list after a removal, hence the
        // check of the size.
        if (row < _shares.size() && (before.contains(row) != after.contains(row) || after.contains(row))) {
            const QModelIndex changed = index(row);
            Q_EMIT dataChanged(changed, changed, {Qt::DisplayRole});
        }
    }
}

void ShareModel::slotSharedWithMeFetched(const QList<SharePtr> &shares)
{
    qCInfo(lcSharing) << "Fetched" << shares.size() << "shares that have been shared_with_me";
    for (const SharePtr &share : shares) {
        // Shares made by this user are not received ones, so they must not put the user down as
        // the owner to show.
        if (!share || !share->account() || share->getUidOwner() == share->account()->davUser()) {
            continue;
        }
        // When several shares pass the check, each one overwrites the one before it, and the last
        // in the list is shown.
        _displayShareOwner = true;
        Q_EMIT displayShareOwnerChanged();
        _shareOwnerDisplayName = share->getOwnerDisplayName();
        Q_EMIT shareOwnerDisplayNameChanged();
        _shareOwnerAvatar = QStringLiteral("image://avatars/user-id=%1/local-account:%2").arg(share->getUidOwner(), share->account()->displayName());
        Q_EMIT shareOwnerAvatarChanged();

        const ShareePtr sharee = share->getShareWith();
        // The expiry is taken only from a share made to this user directly. One received through a
        // group sets the owner, but not the date.
        if (share->getShareType() == Share::TypeUser && sharee && sharee->shareWith() == share->account()->davUser()) {
            const auto userShare = share.objectCast<UserGroupShare>();
            const QDate expireDate = userShare ? userShare->getExpireDate() : QDate();
            // Counted in calendar days from today. On the 3rd, a share ending on the 5th gives 2
            // days, the 4th gives 1 day and the 3rd itself gives 0, shown as today.
            const qint64 days = expireDate.isValid() ? QDate::currentDate().daysTo(expireDate) : 0;
            // Without a valid date days is 0 and the text still says today, so it is this flag
            // that tells whether there is anything to show.
            _sharedWithMeExpires = expireDate.isValid();
            Q_EMIT sharedWithMeExpiresChanged();
            if (days >= 2) {
                _sharedWithMeRemainingTimeString = tr("%1 days").arg(days);
            } else if (days == 1) {
                _sharedWithMeRemainingTimeString = tr("1 day");
            } else {
                _sharedWithMeRemainingTimeString = tr("Today");
            }
            Q_EMIT sharedWithMeRemainingTimeStringChanged();
        }
    }
}

// Takes fetched shares, new links and the placeholders alike. It places the share in a row,
// connects its signals and then lets handleLinkShare see whether a placeholder has to come or go.
void ShareModel::slotAddShare(const SharePtr &share)
{
    if (!share) {
        return;
    }
    const QString shareId = share->getId();
    // value gives an invalid index for an unknown id, and that decides between replacing and
    // appending.
    const QPersistentModelIndex existing = _shareIdIndexHash.value(shareId);
    QPersistentModelIndex shareModelIndex;
    if (existing.isValid()) {
        // The new record brings its own sharee: the list that keeps sharees
        // out of the search must hold that one, or removing the row later
        // would leave the old one behind.
        const SharePtr replaced = _shares.at(existing.row());
        if (replaced && replaced->getShareWith() != share->getShareWith()) {
            const qsizetype at = _sharees.indexOf(replaced->getShareWith());
            if (at >= 0 && share->getShareWith()) {
                _sharees[at] = share->getShareWith();
                Q_EMIT shareesChanged();
            }
        }
        _shares[existing.row()] = share;
        shareModelIndex = existing;
        // Without a list of roles this stands for all of them, as the new record may differ in
        // anything.
        Q_EMIT dataChanged(existing, existing);
    } else {
        const int row = int(_shares.size());
        beginInsertRows({}, row, row);
        _shares.append(share);
        endInsertRows();
        // Taken after endInsertRows, because index() gives a valid result only for a row that the
        // model already counts.
        shareModelIndex = QPersistentModelIndex(index(row));
        slotAddSharee(share->getShareWith());
    }
    // Must come before handleLinkShare below, which finds the placeholder to remove through this
    // hash.
    _shareIdIndexHash.insert(shareId, shareModelIndex);

    // The record may come again (the placeholder does): one set of
    // connections is enough.
    share->disconnect(this);
    // The handlers carry the id because the signals of a share do not name it. They look up the
    // row at the time of the answer, when it may have moved.
    connect(share.data(), &Share::serverError, this, [this](int code, const QString &message) {
        qCWarning(lcShareModel) << "Error from server from Share class" << code << message;
        // The refused change is over: its controls must not stay locked.
        const bool permissionFlag = _sharePermissionChangeInProgress;
        // Both flags are copied before they are cleared, to know which roles have to be announced.
        const bool hideDownloadFlag = _hideDownloadEnabledChangeInProgress;
        clearChangeInProgressFlags();
        if ((permissionFlag || hideDownloadFlag) && !_shares.isEmpty()) {
            QList<int> roles;
            if (permissionFlag) {
                roles.append(IsSharePermissionsChangeInProgress);
            }
            if (hideDownloadFlag) {
                roles.append(IsHideDownloadEnabledChangeInProgress);
            }
            // The flags hold for the whole model, so the controls of all rows are refreshed and
            // not just those of the share that failed.
            Q_EMIT dataChanged(index(0), index(int(_shares.size()) - 1), roles);
        }
        Q_EMIT serverError(code, message);
    });
    connect(share.data(), &Share::passwordSetError, this, [this, shareId](int code, const QString &message) {
        // setSharePassword remembered the password before the server had answered. It has to go
        // before the refresh, or the page would show a password that is not in force.
        _shareIdRecentlySetPasswords.remove(shareId);
        slotSharePasswordSet(shareId);
        Q_EMIT passwordSetError(shareId, code, message);
    });
    connect(share.data(), &Share::shareDeleted, this, [this, shareId] { slotRemoveShareWithId(shareId); });
    connect(share.data(), &Share::permissionsSet, this, [this, shareId] { slotSharePermissionsSet(shareId); });
    connect(share.data(), &Share::passwordSet, this, [this, shareId] { slotSharePasswordSet(shareId); });
    // Notes and dates are signalled by each class on its own, so the connections are made through
    // the cast pointer. Name, label and hidden downloads are connected for links alone.
    if (const auto linkShare = share.objectCast<LinkShare>()) {
        connect(linkShare.data(), &LinkShare::noteSet, this, [this, shareId] { slotShareNoteSet(shareId); });
        connect(linkShare.data(), &LinkShare::nameSet, this, [this, shareId] { slotShareNameSet(shareId); });
        connect(linkShare.data(), &LinkShare::labelSet, this, [this, shareId] { slotShareLabelSet(shareId); });
        connect(linkShare.data(), &LinkShare::expireDateSet, this, [this, shareId] { slotShareExpireDateSet(shareId); });
        connect(linkShare.data(), &Share::hideDownloadSet, this, [this, shareId] { slotHideDownloadSet(shareId); });
    } else if (const auto userGroupShare = share.objectCast<UserGroupShare>()) {
        connect(userGroupShare.data(), &UserGroupShare::noteSet, this, [this, shareId] { slotShareNoteSet(shareId); });
        connect(userGroupShare.data(), &UserGroupShare::expireDateSet, this, [this, shareId] { slotShareExpireDateSet(shareId); });
    }

    // Comes last, when the row, the hash and the connections are complete, because it may call
    // this method or slotRemoveShareWithId in turn.
    handleLinkShare();
    Q_EMIT sharesChanged();
}

// Undoes what slotAddShare set up: the remembered password, the hash entry, the connections, the
// sharee and the row. An id that is not in the hash changes nothing.
void ShareModel::slotRemoveShareWithId(const QString &shareId)
{
    if (_shares.isEmpty() || shareId.isEmpty() || !_shareIdIndexHash.contains(shareId)) {
        return;
    }
    _shareIdRecentlySetPasswords.remove(shareId);
    // Takes the entry out at once, so that a repeated call for the same id stops at the check
    // above.
    const QPersistentModelIndex shareIndex = _shareIdIndexHash.take(shareId);
    if (!checkIndex(shareIndex, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        qCWarning(lcShareModel) << "Won't remove share with id:" << shareId << ", invalid share index: " << shareIndex;
        return;
    }
    const int row = shareIndex.row();
    const SharePtr share = _shares.at(row);
    if (share) {
        // The special shares outlive their rows through the members that hold them, so their
        // connections have to be ended here explicitly.
        share->disconnect(this);
        slotRemoveSharee(share->getShareWith());
    }
    // The hash entries of the rows behind need no care, as the model moves their persistent
    // indexes in endRemoveRows.
    beginRemoveRows({}, row, row);
    _shares.removeAt(row);
    endRemoveRows();

    // Row numbers behind the removed one moved: the duplicate names are
    // worked out again from the rows as they are now.
    _duplicateDisplayNameRows.remove(row);
    QSet<int> shifted;
    for (const int other : std::as_const(_duplicateDisplayNameRows)) {
        // With duplicates in rows 0 and 2, removing row 0 leaves 2, which becomes 1. The rebuild
        // then finds no second row of that name, and row 1 goes back to its short form.
        shifted.insert(other > row ? other - 1 : other);
    }
    _duplicateDisplayNameRows = shifted;
    rebuildDuplicateDisplayNames();

    // If the removed row was the last link, this brings the placeholder back, so that a new link
    // can be made.
    handleLinkShare();
    Q_EMIT sharesChanged();
}

void ShareModel::slotAddSharee(const ShareePtr &sharee)
{
    if (!sharee) {
        return;
    }
    _sharees.append(sharee);
    Q_EMIT shareesChanged();
}

void ShareModel::slotRemoveSharee(const ShareePtr &sharee)
{
    // Matches by pointer, so another sharee object for the same person stays in the list.
    _sharees.removeAll(sharee);
    Q_EMIT shareesChanged();
}

// Picks the placeholder that fits the item. An encrypted item without a secure file drop gets
// neither, so no link is offered for it.
void ShareModel::handleLinkShare()
{
    if (!itemIsEncrypted()) {
        handlePlaceholderLinkShare();
    } else if (secureFileDropAvailable()) {
        handleSecureFileDropLinkShare();
    }
}

// Keeps the placeholder and real links from being listed together. It is safe to call repeatedly,
// since it acts only when both kinds are there or both are missing.
void ShareModel::handlePlaceholderLinkShare()
{
    bool linkSharePresent = false;
    bool placeholderLinkSharePresent = false;
    for (const SharePtr &share : std::as_const(_shares)) {
        if (!share) {
            continue;
        }
        linkSharePresent = linkSharePresent || share->getShareType() == Share::TypeLink;
        placeholderLinkSharePresent = placeholderLinkSharePresent || share->getShareType() == Share::TypePlaceholderLink;
        // Once both are found the answer cannot change any more.
        if (linkSharePresent && placeholderLinkSharePresent) {
            break;
        }
    }
    if (linkSharePresent && placeholderLinkSharePresent) {
        // Removing the row calls handleLinkShare again. That inner pass sees a link without a
        // placeholder and does nothing, so the calls end there.
        slotRemoveShareWithId(QString::fromLatin1(placeholderLinkShareId));
    } else if (!linkSharePresent && !placeholderLinkSharePresent && publicLinkSharesEnabled() && _placeholderLinkShare) {
        // Adding also leads back here, and the inner pass then finds the placeholder in place. It
        // is added only where the account allows public links.
        slotAddShare(_placeholderLinkShare);
    }
    Q_EMIT sharesChanged();
}

// The counterpart for an encrypted folder that can take a secure file drop, with a placeholder of
// its own type and id.
void ShareModel::handleSecureFileDropLinkShare()
{
    bool linkSharePresent = false;
    bool placeholderPresent = false;
    for (const SharePtr &share : std::as_const(_shares)) {
        if (!share) {
            continue;
        }
        linkSharePresent = linkSharePresent || share->getShareType() == Share::TypeLink;
        placeholderPresent = placeholderPresent || share->getShareType() == Share::TypeSecureFileDropPlaceholderLink;
    }
    // The same exchange as for a plain item: a real link drives the placeholder out, and without
    // either the placeholder is put in. The calls it makes lead back here once and then find
    // nothing to do.
    if (linkSharePresent && placeholderPresent) {
        slotRemoveShareWithId(QString::fromLatin1(secureFileDropPlaceholderLinkShareId));
    } else if (!linkSharePresent && !placeholderPresent && _secureFileDropPlaceholderLinkShare) {
        slotAddShare(_secureFileDropPlaceholderLinkShare);
    }
}

} // namespace FHX
