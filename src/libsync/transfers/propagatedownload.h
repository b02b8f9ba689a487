#pragma once

#include "common/conflictrecord.h"
#include "common/validatechecksumheader.h"
#include "propagator/localtreeremoval.h"
#include "propagator/propagateitemjob.h"
#include "tessarinesynclib.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QLoggingCategory>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <optional>

class QNetworkReply;

namespace FHX {

class GETFileJob;
class PropagateDownloadEncrypted;

TESSARINESYNC_EXPORT const QLoggingCategory &lcPropagateDownload();

// The hidden file beside the target into which a download is written before
// it takes the target's name: "docs/report.pdf" gives "docs/.report.pdf.~1a2b".
// Only the name is cut to stay within the usual 255-byte limit of a name; the
// folders are kept whole. Two calls may give the same name.
TESSARINESYNC_EXPORT QString createDownloadTmpFileName(const QString &previous);

// Brings one file from the server to the local disk: into a hidden temporary
// file first, resumable across runs through the journal's download info, then
// checked against the server's checksum and moved over the local file.
//
// A direct download URL (a link to the content that the server hands out) is
// used only when it is https or has the account's own scheme; anything else
// (file:, data:, plain http under an https account) downloads through the
// WebDAV path instead. Only its scheme and host are logged: such URLs often
// carry a secret in their path or query.
//
// A file in an end-to-end encrypted folder is fetched under its encrypted
// name once its folder's metadata gave its key, and decrypted beside the
// target before it takes the target's place.
class TESSARINESYNC_EXPORT PropagateDownloadFile : public PropagateItemJob
{
    Q_OBJECT

public:
    PropagateDownloadFile(FernholdPropagator *propagator, const SyncFileItemPtr &item);

    void start() override;
    void done(SyncFileItem::Status status, const QString &errorString = QString(),
        ErrorCategory category = ErrorCategory::Unspecified) override;
    qint64 committedDiskSpace() const override;
    bool isLikelyFinishedQuickly() override;

    // The item replaces a local folder, which goes once the file is here,
    // with what discovery saw in it.
    void setDeleteExistingFolder(bool enabled) { _deleteExisting = enabled; }
    LocalTreeRemoval *localTreeRemoval() override { return _deleteExisting ? &_replacedFolder : nullptr; }

    // Whether a direct download URL may be fetched for an account at
    // `accountUrl`: https always, the account's own scheme otherwise.
    static bool isAcceptableDirectDownloadUrl(const QUrl &url, const QUrl &accountUrl);
    // What may be logged of a direct download URL: its scheme and authority.
    static QString loggableDirectDownloadUrl(const QUrl &url);

public Q_SLOTS:
    void abort(FHX::PropagatorJob::AbortType abortType) override;

private Q_SLOTS:
    void conflictChecksumComputed(const QByteArray &checksumType, const QByteArray &checksum);
    void startDownload();
    // The rest of startDownload, once the journal has committed the
    // temporary file's name.
    void startDownloadAfterCommit(const QByteArray &expectedEtagForResume);
    void slotGetFinished();
    void transmissionChecksumValidated(const QByteArray &checksumType, const QByteArray &checksum);
    void contentChecksumComputed(const QByteArray &checksumType, const QByteArray &checksum);
    void localFileContentChecksumComputed(const QByteArray &checksumType, const QByteArray &checksum);
    void finalizeDownload();
    void downloadFinished();
    void updateMetadata(bool isConflict);
    void slotDownloadProgress(qint64 received, qint64 total);
    void slotChecksumFail(const QString &errMsg, const QByteArray &calculatedChecksumType,
        const QByteArray &calculatedChecksum, FHX::ValidateChecksumHeader::FailureReason reason);
    void processChecksumRecalculate(QNetworkReply *reply, const QByteArray &originalChecksumHeader, const QString &errorMessage);
    void checksumValidateFailedAbortDownload(const QString &errMsg);

private:
    void startAfterIsEncryptedIsChecked();
    // Opens the temporary file for appending; finishes the job when it cannot.
    bool openTemporaryFile();
    // Finishes the job when the journal did not commit the temporary file's
    // name: the file may not be made then.
    void failUncommittedStart();
    void leaveCommitWait();
    // Finishes the job when the download would leave too little free space.
    bool enoughDiskSpace();
    // Sends the request into the temporary file; with `waitForFile` the body
    // waits in the reply until the file is open (GETFileJob::deviceReady).
    void startGetJob(const QByteArray &expectedEtagForResume, bool waitForFile);
    // Removes the local folder the file replaces where all in it is as
    // discovery saw it, else keeps it as a conflict copy. True when it
    // finished the job.
    bool removeFolderInTheWay();
    // True when the item was handled as an empty file made in place, without
    // a transfer; false when it needs the download.
    bool createEmptyFileInPlace();
    void makeParentFolderModifiable(const QString &fullFilePath);
    void restoreParentFolderPermissions();
    // Read-only when the server's lock or permissions say so.
    void applyLockAndPermissions(const QString &path, bool ownTokenLockIsOwn);
    // Whether the server's lock alone makes the file read-only.
    bool lockMakesReadOnly(bool ownTokenLockIsOwn) const;
    // Whether the permissions make the file read-only when no lock does.
    bool permissionsMakeReadOnly() const;

    qint64 _resumeStart = 0;
    qint64 _downloadProgress = 0;
    QPointer<GETFileJob> _job;
    QFile _tmpFile;
    // The temporary file's name was made for this download rather than taken
    // from the journal to resume: no file may hold it yet.
    bool _tmpFileIsNew = false;
    // The checksum computed while the body arrived ("TYPE:value"); empty when
    // the temporary file does not hold the whole body from its first byte.
    QByteArray _streamedChecksumHeader;
    bool _deleteExisting = false;
    // The folder the file replaces, and what discovery saw in it.
    LocalTreeRemoval _replacedFolder;
    // Counted by the propagator among the downloads that wait for the
    // commit without a transfer's place.
    bool _inCommitWait = false;
    // The folder the file was renamed into, until its record waits for the
    // folder's flush.
    QString _renamedInto;
    // The folder whose flush the record waits for, and what the record is then.
    QString _awaitedFlush;
    bool _awaitedFlushIsConflict = false;
    bool _isEncrypted = false;
    PropagateDownloadEncrypted *_downloadEncryptedHelper = nullptr;
    ConflictRecord _conflictRecord;
    QElapsedTimer _stopwatch;
    QString _parentPath;
    bool _needParentFolderRestorePermissions = false;
    // Of a file put in place: its inode, read when it was made or moved into
    // place, and whether its permissions were applied before its record was
    // written.
    std::optional<quint64> _createdInode;
    bool _createdWithPermissions = false;
};

} // namespace FHX
