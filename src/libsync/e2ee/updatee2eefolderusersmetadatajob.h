#pragma once

#include "tessarinesynclib.h"

#include "common/encryptionstatusenums.h"
#include "e2ee/encryptedfoldermetadatahandler.h"
#include "e2ee/stratovelsslcertificate.h"
#include "core/syncfileitem.h"

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QMutex>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QSharedPointer>
#include <QtCore/QString>
#include <QtNetwork/QSslCertificate>

#include <memory>
#include <optional>

namespace FHX {

class Account;
class Sharee;
class SyncJournalDb;
using AccountPtr = QSharedPointer<Account>;

// Changes who can read an end-to-end encrypted folder tree: adds a recipient
// to the metadata of a top-level encrypted folder or removes one from it, and
// then writes the metadata of every encrypted folder below again under the
// new metadata key. The top-level folder stays locked from the upload of its
// metadata until the last nested folder is done; a failure on the way undoes
// what was written under the lock.
//
// One child job per nested folder (operation ReEncrypt) does the rewriting,
// one at a time, under the top-level folder's lock token.
class TESSARINESYNC_EXPORT UpdateE2eeFolderUsersMetadataJob : public QObject
{
    Q_OBJECT

public:
    enum Operation {
        Invalid = -1,
        Add = 0,
        Remove = 1,
        ReEncrypt = 2,
    };
    Q_ENUM(Operation)

    // Carried for the sharing code, which reads it back when the job ends;
    // the job never looks into it.
    struct UserData
    {
        QSharedPointer<Sharee> sharee;
        int permissions = 0;
        QString password;
    };

    UpdateE2eeFolderUsersMetadataJob(const AccountPtr &account,
        SyncJournalDb *journalDb,
        const QString &syncFolderRemotePath,
        Operation operation,
        const QString &path = {},
        const QString &folderUserId = {},
        const QString &folderUserDisplayName = {},
        const QSslCertificate &certificate = QSslCertificate{},
        QObject *parent = nullptr);
    ~UpdateE2eeFolderUsersMetadataJob() override;

    // The folder's full path on the server, without a leading "/".
    const QString &path() const;
    const UserData &userData() const;
    // The lock token of the top-level folder; only for a job whose
    // construction found that folder.
    const QByteArray &folderToken() const;
    EncryptionStatusEnums::ItemEncryptionStatus encryptionStatus() const;

    void unlockFolder(FHX::EncryptedFolderMetadataHandler::UnlockFolderWithResult result);

public Q_SLOTS:
    void start(bool keepLock = false);
    void setUserData(const FHX::UpdateE2eeFolderUsersMetadataJob::UserData &userData);
    void setFolderToken(const QByteArray &folderToken);
    void setMetadataKeyForEncryption(const QByteArray &metadataKey);
    void setMetadataKeyForDecryption(const QByteArray &metadataKey);
    void setKeyChecksums(const QSet<QByteArray> &keyChecksums);
    // The sync items of nested folders whose encryption status follows their
    // re-encryption, keyed by the folder's encrypted path relative to the
    // sync folder's root (the item's encrypted name, as the propagator keeps
    // it).
    void setSubJobSyncItems(const QHash<QString, FHX::SyncFileItemPtr> &subJobSyncItems);
    // PEM certificates that may have signed the nested folders' metadata: the
    // top-level folder's recipients before the change. A child needs them to
    // accept its folder's current metadata.
    void setRootRecipientCertificates(const QList<QByteArray> &certificates);

Q_SIGNALS:
    void certificateReady();
    void finished(int code, const QString &message = {});
    void folderUnlocked();

private Q_SLOTS:
    void slotStartE2eeMetadataJobs();
    void slotFetchMetadataJobFinished(int statusCode, const QString &message);
    void slotSubJobFinished(int code, const QString &message = {});
    void slotFolderUnlocked(const QByteArray &folderId, int httpStatus);
    void slotUpdateMetadataFinished(int code, const QString &message = {});
    void slotCertificatesFetchedFromServer(const QHash<QString, FHX::StratovelSslCertificate> &results);
    void slotCertificateFetchedFromKeychain(const QSslCertificate &certificate);

private:
    void startUpdate();
    void scheduleSubJobs();
    void startNextSubJob();
    void subJobsFinished(bool success);
    // Remembers why the run failed and unlocks with a rollback; the failure,
    // not the unlock, is what the job reports.
    void failAndUnlock(int code, const QString &message);
    QString errorUpdatingMetadataText() const;
    bool isTopLevelOperation() const;

    AccountPtr _account;
    QPointer<SyncJournalDb> _journalDb;
    QString _syncFolderRemotePath;
    Operation _operation = Invalid;
    QString _path;
    QString _folderUserId;
    QString _folderUserDisplayName;
    QSslCertificate _folderUserCertificate;
    QByteArray _folderToken;
    QByteArray _metadataKeyForEncryption;
    QByteArray _metadataKeyForDecryption;
    QSet<QByteArray> _keyChecksums;
    QList<QByteArray> _rootRecipientCertificates;
    // Children not yet finished, in the order they were made; children of
    // this job.
    QList<UpdateE2eeFolderUsersMetadataJob *> _subJobs;
    UserData _userData;
    QHash<QString, SyncFileItemPtr> _subJobSyncItems;
    QMutex _subJobSyncItemsMutex;
    std::unique_ptr<EncryptedFolderMetadataHandler> _encryptedFolderMetadataHandler;
    bool _keepLock = false;
    // The step that failed, reported once the folder is unlocked.
    std::optional<std::pair<int, QString>> _failure;
};

} // namespace FHX

Q_DECLARE_METATYPE(FHX::UpdateE2eeFolderUsersMetadataJob::UserData)
