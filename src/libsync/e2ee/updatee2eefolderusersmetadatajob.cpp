/*
 * Adds or removes a user of a top-level encrypted folder, then rewrites the metadata of the
 * folders nested in it. An Add first obtains the user's certificate: the one passed in, else the
 * keychain's, else the server's. Each operation then fetches the metadata and uploads it with the
 * lock kept. After its own upload an Add or Remove creates one ReEncrypt child per nested folder
 * and runs them in turn under the same lock token. A failure from that upload onwards is kept in
 * _failure while the folder is unlocked.
 */
#include "e2ee/updatee2eefolderusersmetadatajob.h"

#include "account/account.h"
#include "account/capabilities.h"
#include "common/syncjournaldb.h"
#include "common/syncjournalfilerecord.h"
#include "common/utility.h"
#include "e2ee/clientsideencryption.h"
#include "e2ee/foldermetadata.h"
#include "e2ee/rootencryptedfolderinfo.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QMutexLocker>

namespace FHX {

Q_LOGGING_CATEGORY(lcUpdateE2eeFolderUsersMetadataJob, "stratovel.gui.updatee2eefolderusersmetadatajob", QtInfoMsg)

namespace {

using UnlockResult = EncryptedFolderMetadataHandler::UnlockFolderWithResult;

} // namespace

UpdateE2eeFolderUsersMetadataJob::UpdateE2eeFolderUsersMetadataJob(const AccountPtr &account,
    SyncJournalDb *journalDb,
    const QString &syncFolderRemotePath,
    Operation operation,
    const QString &path,
    const QString &folderUserId,
    const QString &folderUserDisplayName,
    const QSslCertificate &certificate,
    QObject *parent)
    : QObject(parent)
    , _account(account)
    , _journalDb(journalDb)
    , _syncFolderRemotePath(Utility::noLeadingSlashPath(Utility::noTrailingSlashPath(syncFolderRemotePath)))
    , _operation(operation)
    , _path(Utility::noLeadingSlashPath(path))
    , _folderUserId(folderUserId)
    , _folderUserDisplayName(folderUserDisplayName)
    , _folderUserCertificate(certificate)
{
    // The handler is made only if the journal knows the encrypted root above this path. Otherwise
    // it stays null, and start() reports the failure, since nobody can be connected to finished()
    // yet.
    SyncJournalFileRecord rootRecord;
    const QString relativePath = Utility::fullRemotePathToRemoteSyncRootRelative(_path, _syncFolderRemotePath);
    if (!_journalDb || !_journalDb->getRootE2eFolderRecord(relativePath, &rootRecord) || !rootRecord.isValid()) {
        qCWarning(lcUpdateE2eeFolderUsersMetadataJob) << "Could not get root E2ee folder recort for path" << _path;
        return;
    }
    _encryptedFolderMetadataHandler = std::make_unique<EncryptedFolderMetadataHandler>(_account, _path, _syncFolderRemotePath,
        _journalDb.data(), rootRecord.path());
}

UpdateE2eeFolderUsersMetadataJob::~UpdateE2eeFolderUsersMetadataJob() = default;

const QString &UpdateE2eeFolderUsersMetadataJob::path() const
{
    return _path;
}

const UpdateE2eeFolderUsersMetadataJob::UserData &UpdateE2eeFolderUsersMetadataJob::userData() const
{
    return _userData;
}

// This is the token the handler holds, not _folderToken, which is the one given from outside and
// passed to the handler just before the upload.
const QByteArray &UpdateE2eeFolderUsersMetadataJob::folderToken() const
{
    static const QByteArray none;
    return _encryptedFolderMetadataHandler ? _encryptedFolderMetadataHandler->folderToken() : none;
}

// NotEncrypted also stands for "not known": it is the answer while no valid metadata has been
// loaded.
EncryptionStatusEnums::ItemEncryptionStatus UpdateE2eeFolderUsersMetadataJob::encryptionStatus() const
{
    const auto metadata = _encryptedFolderMetadataHandler ? _encryptedFolderMetadataHandler->folderMetadata() : QSharedPointer<FolderMetadata>();
    if (!metadata || !metadata->isValid()) {
        qCWarning(lcUpdateE2eeFolderUsersMetadataJob) << "_encryptedFolderMetadataHandler->folderMetadata() is invalid";
        return EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    }
    return metadata->encryptedMetadataEncryptionStatus();
}

// Needs the handler, so it may be called only when the constructor found the root record. The
// unique connection keeps a repeated call from running slotFolderUnlocked() twice for one answer.
void UpdateE2eeFolderUsersMetadataJob::unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult result)
{
    qCDebug(lcUpdateE2eeFolderUsersMetadataJob) << "Calling Unlock";
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::folderUnlocked, this,
        &UpdateE2eeFolderUsersMetadataJob::slotFolderUnlocked, Qt::UniqueConnection);
    _encryptedFolderMetadataHandler->unlockFolder(result);
}

void UpdateE2eeFolderUsersMetadataJob::start(bool keepLock)
{
    qCWarning(lcUpdateE2eeFolderUsersMetadataJob) << "[DEBUG_LEAVE_SHARE]: UpdateE2eeFolderUsersMetadataJob::start";

    if (!_encryptedFolderMetadataHandler) {
        Q_EMIT finished(-1, errorUpdatingMetadataText());
        return;
    }

    if (keepLock) {
        // The job then deletes itself after the unlock. The deletion is deferred, so
        // slotFolderUnlocked(), which runs on the same signal, still finds the job alive.
        connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::folderUnlocked, this, &QObject::deleteLater);
    }
    _keepLock = keepLock;

    // Only Add needs a certificate. Remove finds its user by id and ReEncrypt leaves the users
    // alone, so both go straight to the metadata.
    switch (_operation) {
    case Add:
        break;
    case Remove:
    case ReEncrypt:
        slotStartE2eeMetadataJobs();
        return;
    default:
        Q_EMIT finished(-1, errorUpdatingMetadataText());
        return;
    }

    // Connected before anything can emit certificateReady(): with a certificate passed in, the
    // signal follows at once and would otherwise be lost.
    connect(this, &UpdateE2eeFolderUsersMetadataJob::certificateReady, this, &UpdateE2eeFolderUsersMetadataJob::slotStartE2eeMetadataJobs);
    if (!_folderUserCertificate.isNull()) {
        Q_EMIT certificateReady();
        return;
    }
    // Each answer comes to this job alone: another job may be asking for
    // another user's certificate at the same time.
    _account->e2e()->fetchCertificateFromKeyChain(_folderUserId, this, [this](const QSslCertificate &certificate) {
        slotCertificateFetchedFromKeychain(certificate);
    });
}

void UpdateE2eeFolderUsersMetadataJob::slotCertificateFetchedFromKeychain(const QSslCertificate &certificate)
{
    // A keychain certificate is used as it is, without the verification one from the server goes
    // through; this job stores a certificate there only after that check has passed. A null one
    // means the server has to be asked.
    if (!certificate.isNull()) {
        _folderUserCertificate = certificate;
        Q_EMIT certificateReady();
        return;
    }
    _account->e2e()->getUsersPublicKeyFromServer({_folderUserId}, this, [this](const QHash<QString, StratovelSslCertificate> &results) {
        slotCertificatesFetchedFromServer(results);
    });
}

void UpdateE2eeFolderUsersMetadataJob::slotCertificatesFetchedFromServer(const QHash<QString, StratovelSslCertificate> &results)
{
    // A user the server left out gives a default-made wrapper, whose certificate is null, so a
    // missing entry and an empty one take the same branch.
    const QSslCertificate certificate = results.value(_folderUserId).get();
    if (certificate.isNull()) {
        // The null certificate is passed on, not reported here: slotStartE2eeMetadataJobs() ends
        // an Add without a certificate with 404.
        _folderUserCertificate = certificate;
        Q_EMIT certificateReady();
        return;
    }
    // The server could hand out a key of its own for the user and read
    // everything shared with them: its certificate must show it is the
    // user's before the folder's key is wrapped for it or it is kept.
    _account->e2e()->verifyUserCertificate(_folderUserId, certificate, this, [this, certificate](bool trusted) {
        if (!trusted) {
            Q_EMIT finished(-1, tr("The certificate the server gave for user %1 could not be verified").arg(_folderUserDisplayName));
            return;
        }
        _folderUserCertificate = certificate;
        // The metadata work goes on once the certificate is stored, so that
        // the next share with the user finds it in the keychain.
        _account->e2e()->writeCertificate(_folderUserId, certificate, this, [this](const QSslCertificate &) {
            // The outcome of the write is not looked at, because _folderUserCertificate is already
            // set and the share does not depend on the stored copy.
            Q_EMIT certificateReady();
        });
    });
}

void UpdateE2eeFolderUsersMetadataJob::slotStartE2eeMetadataJobs()
{
    // The 404 here and below is this job's own code for something not found, not a status received
    // from the server.
    if (_operation == Add && _folderUserCertificate.isNull()) {
        Q_EMIT finished(404, tr("Could not fetch public key for user %1").arg(_folderUserDisplayName));
        return;
    }

    const QString relativePath = Utility::fullRemotePathToRemoteSyncRootRelative(_path, _syncFolderRemotePath);
    SyncJournalFileRecord rootRecord;
    if (!_journalDb || !_journalDb->getRootE2eFolderRecord(relativePath, &rootRecord) || !rootRecord.isValid()) {
        Q_EMIT finished(404, tr("Could not find root encrypted folder for folder %1").arg(_path));
        return;
    }

    // For a job on "a" whose root record is "a" the path becomes "/"; for one on "a/b" it stays
    // "a". The keys are empty unless they were set from outside, as a parent does for its children
    // when the tree is already in format 2.
    RootEncryptedFolderInfo info(RootEncryptedFolderInfo::createRootPath(relativePath, rootRecord.path()),
        _metadataKeyForEncryption, _metadataKeyForDecryption, _keyChecksums, 0);
    info.recipientCertificates = _rootRecipientCertificates;
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::fetchFinished, this,
        &UpdateE2eeFolderUsersMetadataJob::slotFetchMetadataJobFinished, Qt::UniqueConnection);
    _encryptedFolderMetadataHandler->fetchMetadata(info, EncryptedFolderMetadataHandler::FetchMode::AllowEmptyMetadata);
}

void UpdateE2eeFolderUsersMetadataJob::slotFetchMetadataJobFinished(int statusCode, const QString &message)
{
    qCDebug(lcUpdateE2eeFolderUsersMetadataJob) << "Metadata Received, Preparing it for the new file." << message;

    // The caller gets -1 whatever the status was; the real one goes only to the log.
    if (statusCode != 200) {
        qCCritical(lcUpdateE2eeFolderUsersMetadataJob) << "fetch metadata finished with error" << statusCode << message;
        Q_EMIT finished(-1, errorUpdatingMetadataText());
        return;
    }
    const auto metadata = _encryptedFolderMetadataHandler->folderMetadata();
    // A 200 says that the fetch ended well, not that the metadata can be used, so the document is
    // checked separately and gives 403 when it is missing or invalid.
    if (!metadata || !metadata->isValid()) {
        Q_EMIT finished(403, tr("Could not add or remove user %1 to access folder %2").arg(_folderUserDisplayName, _path));
        return;
    }
    startUpdate();
}

void UpdateE2eeFolderUsersMetadataJob::startUpdate()
{
    // A ReEncrypt skips this block and uploads the metadata it fetched without touching the list
    // of users.
    if (isTopLevelOperation()) {
        const auto metadata = _encryptedFolderMetadataHandler->folderMetadata();
        if (!metadata) {
            qCDebug(lcUpdateE2eeFolderUsersMetadataJob) << "Metadata is null";
            Q_EMIT finished(-1, errorUpdatingMetadataText());
            return;
        }

        // The nested folders were signed by the recipients the folder had
        // before this change; their children check against those.
        _rootRecipientCertificates.clear();
        for (const auto &user : metadata->folderUsers()) {
            _rootRecipientCertificates.append(user.certificatePem);
        }

        bool changed = false;
        if (_operation == Remove) {
            changed = metadata->removeUser(_folderUserId);
        } else {
            // The type follows this account's own encryption setting; the added certificate is not
            // examined for it.
            const auto certificateType = _account->e2e()->useTokenBasedEncryption() ? FolderMetadata::CertificateType::HardwareCertificate
                                                                                     : FolderMetadata::CertificateType::SoftwareStratovelCertificate;
            changed = metadata->addUser(_folderUserId, _folderUserCertificate, certificateType);
        }
        // Stopping here, before the upload, leaves the metadata on the server as it was.
        if (!changed) {
            qCWarning(lcUpdateE2eeFolderUsersMetadataJob) << "Could not perform operation" << _operation << "on metadata";
            Q_EMIT finished(-1, errorUpdatingMetadataText());
            return;
        }
    }

    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::uploadFinished, this,
        &UpdateE2eeFolderUsersMetadataJob::slotUpdateMetadataFinished, Qt::UniqueConnection);
    // In a child this is the parent's token, so its upload runs under the lock already held for
    // the top-level folder.
    _encryptedFolderMetadataHandler->setFolderToken(_folderToken);
    // The lock must outlast this upload, because the children still need its token; unlockFolder()
    // ends it later.
    _encryptedFolderMetadataHandler->uploadMetadata(EncryptedFolderMetadataHandler::UploadMode::KeepLock);
}

void UpdateE2eeFolderUsersMetadataJob::slotUpdateMetadataFinished(int code, const QString &message)
{
    if (code != 200) {
        qCWarning(lcUpdateE2eeFolderUsersMetadataJob) << "Update metadata error for folder" << _encryptedFolderMetadataHandler->folderId()
                                                      << "with error" << code << message;
        const QString text = errorUpdatingMetadataText() + QStringLiteral(":") + message;
        // A ReEncrypt leaves the lock alone, as it belongs to the parent. The parent hears of the
        // failure through finished() and does the unlocking.
        if (!isTopLevelOperation()) {
            Q_EMIT finished(code, text);
            return;
        }
        qCDebug(lcUpdateE2eeFolderUsersMetadataJob) << "Unlocking the folder.";
        failAndUnlock(code, text);
        return;
    }

    qCDebug(lcUpdateE2eeFolderUsersMetadataJob) << "Uploading of the metadata success.";
    if (!isTopLevelOperation()) {
        Q_EMIT finished(200);
        return;
    }
    qCDebug(lcUpdateE2eeFolderUsersMetadataJob) << "Trying to schedule more jobs.";
    scheduleSubJobs();
    // scheduleSubJobs() has then already asked for the unlock. Going on would start children while
    // the lock is being given up, or unlock a second time.
    if (_failure) {
        return;
    }
    if (!_subJobs.isEmpty()) {
        startNextSubJob();
        return;
    }
    // Reached only without nested folders. The lock is still held when finished(200) goes out, and
    // the caller ends it with unlockFolder().
    if (_keepLock) {
        Q_EMIT finished(200);
        return;
    }
    unlockFolder(UnlockResult::Success);
}

void UpdateE2eeFolderUsersMetadataJob::scheduleSubJobs()
{
    const auto metadata = _encryptedFolderMetadataHandler->folderMetadata();
    if (!metadata || !metadata->isValid()) {
        if (isTopLevelOperation()) {
            qCWarning(lcUpdateE2eeFolderUsersMetadataJob) << "Metadata is invalid. Unlocking the folder.";
            failAndUnlock(-1, errorUpdatingMetadataText());
        } else {
            qCWarning(lcUpdateE2eeFolderUsersMetadataJob) << "Metadata is invalid.";
            Q_EMIT finished(-1, errorUpdatingMetadataText());
        }
        return;
    }

    // A tree that is moving from a legacy format has nested folders in that
    // format, each under a key of its own: the top-level folder's old key
    // does not open them, and the key checksums that come with format 2 would
    // make them refuse their legacy documents. Such a child fetches the
    // top-level folder's new key itself and reads its own document as it is.
    const bool topLevelWasVersion2 = metadata->existingMetadataVersion() >= FolderMetadata::MetadataVersion::Version2_0;
    const QString relativePath = Utility::fullRemotePathToRemoteSyncRootRelative(_path, _syncFolderRemotePath);
    // A child takes a full remote path, while the journal's paths are relative to the sync root,
    // so the sync folder goes in front. For "/" there is nothing to add.
    const QString serverRoot = _syncFolderRemotePath == QLatin1String("/") ? QString() : Utility::trailingSlashPath(_syncFolderRemotePath);
    const bool walked = _journalDb && _journalDb->getFilesBelowPath(relativePath.toUtf8(), [&](const SyncJournalFileRecord &record) {
        if (!record.isDirectory()) {
            return;
        }
        // A nested encrypted folder lives on the server under its encrypted
        // name; the journal keys it by its plain path.
        const QString serverRelativePath = record.e2eMangledName().isEmpty() ? record.path() : record.e2eMangledName();
        // No user and no certificate are passed, because a ReEncrypt changes no recipients.
        auto *subJob = new UpdateE2eeFolderUsersMetadataJob(_account, _journalDb.data(), _syncFolderRemotePath, ReEncrypt,
            serverRoot + serverRelativePath);
        if (topLevelWasVersion2) {
            subJob->setMetadataKeyForEncryption(metadata->binaryMetadataKeyForEncryption());
            subJob->setMetadataKeyForDecryption(metadata->binaryMetadataKeyForDecryption());
            subJob->setKeyChecksums(metadata->keyChecksums());
            subJob->setRootRecipientCertificates(_rootRecipientCertificates);
        }
        // As the parent of its children, this job also disposes of those that never get to start
        // because an earlier one failed.
        subJob->setParent(this);
        // Read from the handler after the top-level upload, so that the child joins the lock that
        // upload ran under.
        subJob->setFolderToken(folderToken());
        _subJobs.append(subJob);
        connect(subJob, &UpdateE2eeFolderUsersMetadataJob::finished, this, &UpdateE2eeFolderUsersMetadataJob::slotSubJobFinished);
    });
    if (!walked) {
        // Without the list of nested folders some of them would keep the old
        // key while the top-level folder has the new one.
        qCWarning(lcUpdateE2eeFolderUsersMetadataJob) << "Could not list the nested folders of" << _path;
        // Children queued before the listing failed are never started:
        // slotUpdateMetadataFinished() sees _failure and returns.
        failAndUnlock(-1, errorUpdatingMetadataText());
    }
}

// Runs the front child only; slotSubJobFinished() removes it and calls here again, so no two
// children upload at the same time. The list must not be empty.
void UpdateE2eeFolderUsersMetadataJob::startNextSubJob()
{
    _subJobs.constFirst()->start(false);
}

void UpdateE2eeFolderUsersMetadataJob::slotSubJobFinished(int code, const QString &message)
{
    auto *subJob = qobject_cast<UpdateE2eeFolderUsersMetadataJob *>(sender());
    if (code != 200) {
        qCWarning(lcUpdateE2eeFolderUsersMetadataJob) << "sub job finished with error" << message;
        // The first child to fail ends the run. The others stay unstarted, and its code and
        // message wait here until slotFolderUnlocked() reports them.
        _failure = std::make_pair(code, message);
        subJobsFinished(false);
        return;
    }
    if (!subJob) {
        qCWarning(lcUpdateE2eeFolderUsersMetadataJob) << "slotSubJobFinished must be invoked by signal";
        _failure = std::make_pair(-1, errorUpdatingMetadataText() + QStringLiteral(":") + message);
        subJobsFinished(false);
        return;
    }

    {
        QMutexLocker locker(&_subJobSyncItemsMutex);
        // The child's path was built from the encrypted name where the record has one, so the map
        // must use that server-side path, relative to the sync root, as its key. A folder without
        // an entry is simply skipped.
        const QString key = Utility::fullRemotePathToRemoteSyncRootRelative(subJob->path(), _syncFolderRemotePath);
        const auto it = _subJobSyncItems.find(key);
        if (it != _subJobSyncItems.end()) {
            if (const SyncFileItemPtr &item = it.value()) {
                // Has to be read while the child exists, since the status comes from the metadata
                // in the child's handler. The map holds pointers, so the change shows in the items
                // the caller passed in.
                const auto status = subJob->encryptionStatus();
                item->_e2eEncryptionStatus = status;
                item->_e2eEncryptionStatusRemote = status;
                item->_e2eEncryptionServerCapability
                    = EncryptionStatusEnums::itemEncryptionStatusFromApiVersion(_account->capabilities().clientSideEncryptionVersion());
            }
            _subJobSyncItems.erase(it);
        }
    }

    _subJobs.removeOne(subJob);
    // The child is still inside the emission of finished() that called this slot, so it must not
    // be destroyed at once.
    subJob->deleteLater();

    if (!_subJobs.isEmpty()) {
        startNextSubJob();
        return;
    }
    subJobsFinished(true);
}

// Reports nothing itself: the outcome goes out from slotFolderUnlocked() when the unlock has been
// answered. A caller passing false has to set _failure first, or the failed run could end as
// finished(200).
void UpdateE2eeFolderUsersMetadataJob::subJobsFinished(bool success)
{
    unlockFolder(success ? UnlockResult::Success : UnlockResult::Failure);
}

void UpdateE2eeFolderUsersMetadataJob::failAndUnlock(int code, const QString &message)
{
    // Stored before the unlock is requested, so that slotFolderUnlocked() finds it however soon
    // the answer comes.
    _failure = std::make_pair(code, message);
    unlockFolder(UnlockResult::Failure);
}

void UpdateE2eeFolderUsersMetadataJob::slotFolderUnlocked(const QByteArray &folderId, int httpStatus)
{
    // Emitted whatever the status: it says that the unlock attempt is over, not that it worked.
    Q_EMIT folderUnlocked();
    if (_keepLock) {
        return;
    }
    if (httpStatus != 200 && httpStatus != 204) {
        qCWarning(lcUpdateE2eeFolderUsersMetadataJob) << "Failed to unlock a folder" << folderId << httpStatus;
    }
    // A failed step is the outcome, whatever the unlock gave: the caller
    // must not take the share as made or gone.
    if (_failure) {
        Q_EMIT finished(_failure->first, _failure->second);
        return;
    }
    if (httpStatus != 200) {
        Q_EMIT finished(httpStatus, tr("Failed to unlock a folder."));
        return;
    }
    Q_EMIT finished(200);
}

void UpdateE2eeFolderUsersMetadataJob::setUserData(const UserData &userData)
{
    _userData = userData;
}

// Call before the upload begins, since startUpdate() hands the token to the handler at that point.
void UpdateE2eeFolderUsersMetadataJob::setFolderToken(const QByteArray &folderToken)
{
    _folderToken = folderToken;
}

// The two keys and the checksums belong together: RootEncryptedFolderInfo::keysSet() is true only
// when all three are filled. They go into the fetch, so set them before start().
void UpdateE2eeFolderUsersMetadataJob::setMetadataKeyForEncryption(const QByteArray &metadataKey)
{
    _metadataKeyForEncryption = metadataKey;
}

void UpdateE2eeFolderUsersMetadataJob::setMetadataKeyForDecryption(const QByteArray &metadataKey)
{
    _metadataKeyForDecryption = metadataKey;
}

void UpdateE2eeFolderUsersMetadataJob::setKeyChecksums(const QSet<QByteArray> &keyChecksums)
{
    _keyChecksums = keyChecksums;
}

void UpdateE2eeFolderUsersMetadataJob::setSubJobSyncItems(const QHash<QString, SyncFileItemPtr> &subJobSyncItems)
{
    _subJobSyncItems = subJobSyncItems;
}

// An Add or Remove rebuilds this list from the folder's users in startUpdate(). In a child it
// stays as given and goes into the fetch, where the signature check needs it.
void UpdateE2eeFolderUsersMetadataJob::setRootRecipientCertificates(const QList<QByteArray> &certificates)
{
    _rootRecipientCertificates = certificates;
}

QString UpdateE2eeFolderUsersMetadataJob::errorUpdatingMetadataText() const
{
    return tr("Error updating metadata for a folder %1").arg(_path);
}

// Separates the jobs that unlock the folder and create children from the children themselves;
// ReEncrypt is the only other operation start() accepts.
bool UpdateE2eeFolderUsersMetadataJob::isTopLevelOperation() const
{
    return _operation == Add || _operation == Remove;
}

} // namespace FHX
