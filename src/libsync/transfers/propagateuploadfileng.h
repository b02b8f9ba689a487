#pragma once

#include "tessarinesynclib.h"
#include "transfers/propagateuploadfilecommon.h"

#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QUrl>

namespace FHX {

// Uploads one large file through the server's newer chunked protocol: the
// chunks go one after another into an upload folder of their own
// ("remote.php/dav/uploads/<user>/<transfer id>/00001", ...), and a MOVE of
// the folder's ".file" onto the destination has the server join them. An
// interrupted transfer resumes in a later run: the journal keeps the transfer
// id, and a listing of the folder tells which chunks the server holds.
//
// Each chunk's size follows the propagator's current chunk size, which every
// chunk reply nudges toward the configured target duration of one request.
class TESSARINESYNC_EXPORT PropagateUploadFileNG : public PropagateUploadFileCommon
{
    Q_OBJECT

public:
    PropagateUploadFileNG(FernholdPropagator *propagator, const SyncFileItemPtr &item);

    void doStartUpload() override;

public Q_SLOTS:
    void abort(FHX::PropagatorJob::AbortType abortType) override;

private Q_SLOTS:
    void slotPropfindIterate(const QString &name, const QMap<QString, QString> &properties);
    void slotPropfindFinished();
    void slotPropfindFinishedWithError();
    void slotDeleteJobFinished();
    void slotMkColFinished();
    void slotPutFinished();
    void slotUploadProgress(qint64 sent, qint64 total);
    void slotMoveJobFinished();

private:
    // A chunk found in the upload folder while resuming.
    struct ChunkOnServer
    {
        qint64 size = 0;
        QString name;
    };

    void startNewUpload();
    void startNextChunk();
    void finishUpload();

    QUrl uploadFolderUrl() const;
    QUrl chunkFileUrl(qint64 chunk) const;
    // The absolute URL of the destination, as the chunk requests name it.
    QByteArray destinationHeaderValue() const;
    // Logs an item modification time of 0 or less, which the upload sends as it is.
    void warnOnInvalidModtime() const;

    QMap<qint64, ChunkOnServer> _chunksOnServer;
    // Bytes handed to chunk requests so far: the offset of the next chunk.
    qint64 _sent = 0;
    uint _transferId = 0;
    // The next chunk's number; chunks are numbered from 1.
    int _chunkNumber = 1;
    qint64 _lastChunkSize = 0;
    bool _chunkDeleteFailed = false;
};

} // namespace FHX
