#pragma once

#include "account/accountfwd.h"
#include "core/httperror.h"
#include "common/encryptionstatusenums.h"
#include "common/remoteinfo.h"
#include "common/remotepermissions.h"
#include "tessarinesynclib.h"

#include <QtCore/QDateTime>
#include <QtCore/QJsonDocument>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>

class QNetworkReply;

namespace FHX {

class FolderMetadata;
class LsColJob;

// Lists one server directory for discovery: a PROPFIND of depth 1 whose
// entry with the directory's own href describes the directory itself and
// whose other entries, its children, become RemoteInfo records. A listing
// without the directory's own entry, or with an entry that is no child of
// it, is refused as a whole. Reports exactly once through finished() and
// then deletes itself.
class TESSARINESYNC_EXPORT DiscoverySingleDirectoryJob : public QObject
{
    Q_OBJECT

public:
    // `path` is relative to the remote sync folder ("" for the folder itself).
    DiscoverySingleDirectoryJob(const AccountPtr &account, const QString &path, const QString &remoteRootPath,
        const QSet<QString> &encryptedRootPaths, EncryptionStatusEnums::ItemEncryptionStatus encryptionStatus,
        QObject *parent = nullptr);

    // The sync folder itself is listed with the root property set.
    void setIsRootPath() { _isRoot = true; }
    // The encryption status the journal holds for the listed folder: the
    // metadata format this client already saw there. A server that serves an
    // older format than that is refused, since a legacy document carries no
    // signature.
    void setKnownEncryptionStatus(EncryptionStatusEnums::ItemEncryptionStatus status) { _knownEncryptionStatus = status; }
    void start();
    void abort();

    bool isFileDropDetected() const { return _fileDropPresent; }
    bool encryptedMetadataNeedUpdate() const { return _metadataNeedsUpdate; }
    EncryptionStatusEnums::ItemEncryptionStatus currentEncryptionStatus() const { return _encryptionStatus; }
    EncryptionStatusEnums::ItemEncryptionStatus requiredEncryptionStatus() const { return _serverEncryptionStatus; }
    QByteArray dataFingerprint() const { return _dataFingerprint; }

    // A name the server gave that must never become part of a local path:
    // empty, ".", "..", or holding a "/" or a NUL character.
    static bool isUnsafeName(const QString &name);

    // A listed entry that is not synced because its href does not name a
    // child of the listed folder by its name: the name as the server wrote
    // it and why, for a per-item error.
    struct RefusedEntry
    {
        QString name;
        QString reason;
    };
    // Valid in the handler of finished().
    const QList<RefusedEntry> &refusedEntries() const { return _refusedEntries; }

Q_SIGNALS:
    void firstDirectoryPermissions(FHX::RemotePermissions);
    void etag(const QByteArray &, const QDateTime &time);
    void finished(const FHX::HttpResult<QList<FHX::RemoteInfo>> &result);
    void setfolderQuota(const FHX::FolderQuota &folderQuota);
    void firstDirectoryFileId(qlonglong fileId);

private Q_SLOTS:
    void directoryListingIteratedSlot(const QString &file, const QMap<QString, QString> &map);
    void directoryListingEntryRefusedSlot(const QString &name, const QString &reason);
    void lsJobFinishedWithoutErrorSlot();
    void lsJobFinishedWithErrorSlot(QNetworkReply *reply);
    void fetchE2eMetadata();
    void metadataReceived(const QJsonDocument &json, int statusCode);
    void metadataError(const QByteArray &fileId, int httpReturnCode);

private:
    void applyMetadataToResults(FolderMetadata *metadata);
    void finish(const HttpResult<QList<RemoteInfo>> &result);

    QList<RemoteInfo> _listedEntries;
    QList<RefusedEntry> _refusedEntries;
    // Why the whole listing is refused, once an entry showed it cannot be
    // this folder's listing.
    QString _listingRefusal;
    QString _listedPath;
    QString _remoteRootPath;
    QByteArray _ownEtag;
    // The ETag of the first child that has one.
    QByteArray _firstSeenEtag;
    QByteArray _localFileId;
    QByteArray _dataFingerprint;
    AccountPtr _account;
    bool _sawOwnEntry = false;
    bool _sawChildEntry = false;
    bool _isRoot = false;
    EncryptionStatusEnums::ItemEncryptionStatus _encryptionStatus;
    bool _fileDropPresent = false;
    bool _metadataNeedsUpdate = false;
    EncryptionStatusEnums::ItemEncryptionStatus _serverEncryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    EncryptionStatusEnums::ItemEncryptionStatus _knownEncryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    QSet<QString> _encryptedRootPaths;
    FolderQuota _folderQuota;
    QPointer<LsColJob> _listingJob;
    bool _finished = false;
};

} // namespace FHX

Q_DECLARE_METATYPE(FHX::HttpResult<QList<FHX::RemoteInfo>>)
