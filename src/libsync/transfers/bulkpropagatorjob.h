#pragma once

#include "account/accountfwd.h"
#include "core/syncfileitem.h"
#include "core/errorcategory.h"
#include "propagator/propagatorjob.h"
#include "tessarinesynclib.h"

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QLoggingCategory>
#include <QtCore/QMap>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <deque>
#include <vector>

namespace FHX {

class PutMultiFileJob;

TESSARINESYNC_EXPORT const QLoggingCategory &lcBulkPropagatorJob();

// Uploads a queue of files in few requests instead of one per file. Each
// file is prepared (content checksum, an MD5 for older servers, checks of
// its modification time), then the prepared files of a batch go to the
// server's bulk endpoint in one multi-file request, and each file's answer is
// applied to its item, the journal and the placeholder. Batches are bounded
// by bytes: the maximum chunk size plus at most one file.
//
// The job finishes only once no request is running and no file is being
// prepared, and a file is in at most one request at a time.
class TESSARINESYNC_EXPORT BulkPropagatorJob : public PropagatorJob
{
    Q_OBJECT

public:
    struct UploadFileInfo
    {
        QString _file;
        QString _path;
        qint64 _size = 0;
    };

    struct BulkUploadItem
    {
        AccountPtr _account;
        SyncFileItemPtr _item;
        UploadFileInfo _fileToUpload;
        QString _remotePath;
        QString _localPath;
        qint64 _fileSize = 0;
        QMap<QByteArray, QByteArray> _headers;
        // The request that carries the file until it is answered.
        PutMultiFileJob *_sentWith = nullptr;
    };

    BulkPropagatorJob(FernholdPropagator *propagator, const std::deque<SyncFileItemPtr> &items);

    bool scheduleSelfOrChild() override;
    JobParallelism parallelism() const override { return FullParallelism; }

private Q_SLOTS:
    void startUploadFile(FHX::SyncFileItemPtr item, FHX::BulkPropagatorJob::UploadFileInfo fileToUpload);
    void slotComputeTransmissionChecksum(FHX::SyncFileItemPtr item, FHX::BulkPropagatorJob::UploadFileInfo fileToUpload);
    void slotStartUpload(FHX::SyncFileItemPtr item, FHX::BulkPropagatorJob::UploadFileInfo fileToUpload,
        const QByteArray &transmissionChecksumType, const QByteArray &transmissionChecksum, const QByteArray &md5Checksum);
    void slotOnErrorStartFolderUnlock(FHX::SyncFileItemPtr item, FHX::SyncFileItem::Status status,
        const QString &errorString, FHX::ErrorCategory errorCategory);
    void slotPutFinished();
    void slotJobDestroyed(QObject *job);

private:
    // One report of a request's body: `sent` of its `total` bytes are out.
    void reportUploadProgress(const QList<SyncFileItemPtr> &items, qint64 contentSize, qint64 sent, qint64 total);
    void doStartUpload(SyncFileItemPtr item, UploadFileInfo fileToUpload, const QByteArray &checksumHeader,
        const QByteArray &md5Checksum);
    void triggerUpload();
    void slotPutFinishedOneFile(const BulkUploadItem &singleFile, PutMultiFileJob *job, const QJsonObject &fileReply);
    void finalize(const QJsonObject &fullReply);
    bool finalizeOneFile(const BulkUploadItem &oneFile);
    void checkPropagationIsDone();
    bool handleBatchSize();
    void done(SyncFileItemPtr item, SyncFileItem::Status status, const QString &errorString, ErrorCategory category);
    void handleJobDoneErrors(SyncFileItemPtr item, SyncFileItem::Status status);
    void checkResettingErrors(SyncFileItemPtr item) const;
    void computeFileId(SyncFileItemPtr item, const QJsonObject &fileReply) const;
    // Emits `finished` once.
    void finishJob();
    // Drops a file from the set being prepared after it failed, and sees
    // whether the job is done.
    void failPreparation(const SyncFileItemPtr &item, SyncFileItem::Status status, const QString &errorString);
    QMap<QByteArray, QByteArray> headers(const SyncFileItemPtr &item) const;
    // Repairs a modification time below 1; false when it cannot.
    bool repairModTime(const SyncFileItemPtr &item, const QString &fullFilePath);

    std::deque<SyncFileItemPtr> _items;
    QList<PutMultiFileJob *> _jobs;
    QSet<QString> _pendingChecksumFiles;
    std::vector<BulkUploadItem> _filesToUpload;
    SyncFileItem::Status _finalStatus = SyncFileItem::NoStatus;
    int _currentBatchSize = 0;
    // After a repeated error no further batch is taken; the job ends once
    // what runs has come back.
    bool _stopScheduling = false;
};

} // namespace FHX

Q_DECLARE_METATYPE(FHX::BulkPropagatorJob::UploadFileInfo)
