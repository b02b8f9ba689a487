#pragma once

#include "account/accountfwd.h"
#include "e2ee/foldermetadata.h"
#include "vfs/cfapi/cfapiwrapper.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <memory>
#include <optional>

class QLocalServer;
class QLocalSocket;

namespace FHX {

class EncryptedFolderMetadataHandler;
class GETFileJob;
class SyncJournalDb;
class VfsCfApi;

// Downloads the content of one dehydrated placeholder for one hydration
// request and streams it, unframed, into a local connection that the
// request's callback thread reads; a second connection carries "cancelled".
// Both servers live in the user's private runtime folder and take only
// connections of this process: the stream is the file's plain content. An
// encrypted file's entry is first looked up in its folder's metadata, and its
// content is decrypted on the way; it succeeds only when its tag matched.
class CFAPI_EXPORT HydrationJob : public QObject
{
    Q_OBJECT

public:
    enum Status {
        Success = 0,
        Error = 1,
        Cancelled = 2,
    };
    Q_ENUM(Status)

    explicit HydrationJob(QObject *parent = nullptr);
    ~HydrationJob() override;

    // The socket path of a server of this request.
    static QString serverName(const QString &requestId);

    AccountPtr account() const { return _account; }
    void setAccount(const AccountPtr &account) { _account = account; }
    QString remoteSyncRootPath() const { return _remoteSyncRootPath; }
    void setRemoteSyncRootPath(const QString &path);
    QString localPath() const { return _localPath; }
    void setLocalPath(const QString &localPath) { _localPath = localPath; }
    SyncJournalDb *journal() const { return _journal; }
    void setJournal(SyncJournalDb *journal) { _journal = journal; }
    QString requestId() const { return _requestId; }
    void setRequestId(const QString &requestId) { _requestId = requestId; }
    QString folderPath() const { return _folderPath; }
    void setFolderPath(const QString &folderPath) { _folderPath = folderPath; }
    void setIsEncryptedFile(bool isEncrypted) { _isEncryptedFile = isEncrypted; }
    QString e2eMangledName() const { return _e2eMangledName; }
    void setE2eMangledName(const QString &name) { _e2eMangledName = name; }
    qint64 fileSize() const { return _fileSize; }
    void setFileSize(qint64 fileSize) { _fileSize = fileSize; }
    // The ETag the placeholder's record holds: an answer of that version
    // must bring fileSize() bytes.
    QByteArray fileEtag() const { return _fileEtag; }
    void setFileEtag(const QByteArray &etag) { _fileEtag = etag; }

    Status status() const { return _status; }
    int errorCode() const { return _errorCode; }
    int statusCode() const { return _statusCode; }
    QString errorString() const { return _errorString; }

    void start();
    void cancel();
    void finalize(VfsCfApi *vfs);

Q_SIGNALS:
    void finished(FHX::HydrationJob *job);

private Q_SLOTS:
    void slotFetchMetadataJobFinished(int statusCode, const QString &message);

private:
    QLocalServer *listen(const QString &name);
    QLocalSocket *acceptFromThisProcess(QLocalServer *server);
    void handleNewConnection();
    void handleNewConnectionForEncryptedFile();
    // Starts the decrypting download once the entry is known and a
    // connection of this process is waiting.
    void startEncryptedDownload();
    // The device the download writes into: the data connection, written
    // without a copy into the socket's buffer wherever it can take the bytes.
    QIODevice *openDataDevice();
    void passPiecesOnAtOnce();
    void onCancellationServerNewConnection();
    void onGetFinished();
    void emitFinished(Status status);

    AccountPtr _account;
    QString _remoteSyncRootPath;
    QString _localPath;
    SyncJournalDb *_journal = nullptr;
    bool _isCancelled = false;
    QString _requestId;
    QString _folderPath;
    bool _isEncryptedFile = false;
    QString _e2eMangledName;
    qint64 _fileSize = 0;
    QByteArray _fileEtag;

    QLocalServer *_transferDataServer = nullptr;
    QLocalServer *_signalServer = nullptr;
    QLocalSocket *_transferDataSocket = nullptr;
    QLocalSocket *_signalSocket = nullptr;
    QPointer<GETFileJob> _job;
    std::unique_ptr<EncryptedFolderMetadataHandler> _metadataHandler;
    // The file's entry in its folder's metadata, once found.
    std::optional<FolderMetadata::EncryptedFile> _encryptedInfo;
    Status _status = Success;
    int _errorCode = 0;
    int _statusCode = 0;
    QString _errorString;
    // The checksum of what a plain download delivered, for the record.
    QByteArray _contentChecksumHeader;
};

} // namespace FHX
