#pragma once

#include "common/remoteinfo.h"
#include "core/httperror.h"
#include "propagator/propagateitemjob.h"
#include "tessarinesynclib.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QLoggingCategory>
#include <QtCore/QMap>
#include <QtCore/QString>

#include <functional>

namespace FHX {

class AbstractNetworkJob;
class PropagateUploadEncrypted;

TESSARINESYNC_EXPORT const QLoggingCategory &lcPropagateUpload();

// The item job that uploads one local file, except for the transfer itself,
// which its subclasses implement in doStartUpload: it renames the local file
// first when asked, checks case clashes and the known folder quota, deletes
// the remote item first when asked, computes or reuses the checksums, checks
// the local file once more and then hands over. It offers the subclasses the
// request headers of an upload, the handling of a failed request, polling of
// the server's background work, the abort of their network jobs, the time-out
// rule for the final request and the bookkeeping of a successful upload.
class TESSARINESYNC_EXPORT PropagateUploadFileCommon : public PropagateItemJob
{
    Q_OBJECT

public:
    // What goes up: the name under which the server stores it, the local
    // file that holds the content, and its size.
    struct UploadFileInfo
    {
        QString _file;
        QString _path;
        qint64 _size = 0;
    };

    PropagateUploadFileCommon(FernholdPropagator *propagator, const SyncFileItemPtr &item);
    ~PropagateUploadFileCommon() override;

    // Set by the factory: the remote item is deleted before the upload.
    void setDeleteRemoteFirst(bool deleteRemoteFirst) { _deleteExisting = deleteRemoteFirst; }

    bool isLikelyFinishedQuickly() override;
    void done(SyncFileItem::Status status, const QString &errorString = QString(),
        ErrorCategory category = ErrorCategory::Unspecified) override;
    void start() override;

    // For the encryption helper: the encrypted temporary file is ready.
    void setupEncryptedFile(const QString &path, const QString &filename, quint64 size);

    // The time-out of a request after which the server assembles or stores
    // the whole file: three minutes per 10^9 bytes, up to 30 minutes, never
    // less than the job has.
    static void extendTimeoutForSize(AbstractNetworkJob *job, qint64 size);

    // The file was modified too recently to be uploaded now.
    static bool fileChangedTooRecently(const SyncFileItem &item);

public Q_SLOTS:
    void slotJobDestroyed(QObject *job);

protected:
    // Starts the transfer once the checksums are known and the local checks
    // passed. The job is not in the propagator's active list at that moment:
    // the subclass adds it once per request in flight.
    virtual void doStartUpload() = 0;

    // The request headers of an upload; a fresh map on every call.
    QMap<QByteArray, QByteArray> headers();
    // Ends the item for a request that finished with a network error.
    void commonErrorHandling(AbstractNetworkJob *job);
    // Whether the account's own server gave `reply`, the answer that would
    // complete the upload; if not, the item ends with an error naming who
    // answered, and nothing is recorded.
    bool answeredByServer(const QNetworkReply *reply);
    // Follows the server's background work at the location of its 202 answer.
    void startPollJob(const QString &path);
    // Records a confirmed upload and ends the item.
    void finalize();
    // Ends the item unless an abort is under way already.
    void abortWithError(SyncFileItem::Status status, const QString &error);
    // The content goes up encrypted: every attempt gets a new vector, so no
    // transfer of an earlier attempt may be resumed.
    bool uploadingEncrypted() const { return _uploadingEncrypted; }
    // Aborts the running network jobs that `mayAbortJob` allows.
    void abortRunningJobs(PropagatorJob::AbortType abortType,
        const std::function<bool(AbstractNetworkJob *)> &mayAbortJob = [](AbstractNetworkJob *) { return true; });
    // Counts errors that may mean the stored transfer is broken, and drops
    // the transfer after too many of them.
    void checkResettingErrors();

    QList<AbstractNetworkJob *> _runningJobs;
    // The final reply arrived or the item ended; later replies are ignored.
    bool _finished = false;
    bool _deleteExisting = false;
    bool _abortInProgress = false;
    UploadFileInfo _fileToUpload;
    QByteArray _transmissionChecksumHeader;
    // The local file changed while its content went up: the server's copy
    // may mix two versions. finalize() records the server's answer, so the
    // next run uploads the file again instead of seeing a conflict, but
    // claims no content and reports no success.
    bool _localFileChangedDuringUpload = false;

private Q_SLOTS:
    void slotComputeContentChecksum();
    // The entry the file replaces on the server, as it is now.
    void slotReplacedEntryListed(const FHX::HttpResult<FHX::RemoteInfo> &entry);
    void slotComputeTransmissionChecksum(const QByteArray &contentChecksumType, const QByteArray &contentChecksum);
    void slotStartUpload(const QByteArray &transmissionChecksumType, const QByteArray &transmissionChecksum);
    void slotFolderUnlocked(const QByteArray &folderId, int httpReturnCode);
    void slotOnErrorStartFolderUnlock(SyncFileItem::Status status, const QString &errorString);
    void slotPollFinished();

private:
    void prepareUnencryptedUpload();
    void startUploadFile();
    // Keeps the outcome and releases the encrypted folder's lock; the item
    // ends when the unlock answered.
    void startFolderUnlock(SyncFileItem::Status status, const QString &errorString, ErrorCategory category);
    QString invalidModificationTimeText() const;
    // Ends the item, keeping the server's entry it was to replace: changed
    // there since discovery.
    void keepServersNewWork(bool inFolder);

    // Prepares the encrypted content and holds the encrypted folder's lock.
    PropagateUploadEncrypted *_uploadEncryptedHelper = nullptr;
    // The upload sends an encrypted file.
    bool _uploadingEncrypted = false;
    // The unlock of the encrypted folder was asked for.
    bool _folderUnlockStarted = false;
    // The server confirmed the new content.
    bool _serverHasUploadedContent = false;
    // The outcome kept while the encrypted folder is being unlocked.
    SyncFileItem::Status _uploadStatus = SyncFileItem::NoStatus;
    QString _uploadError;
    ErrorCategory _uploadErrorCategory = ErrorCategory::Unspecified;
};

} // namespace FHX
