#pragma once

#include "transfers/propagateuploadfilecommon.h"
#include "tessarinesynclib.h"

namespace FHX {

// Uploads a file in one PUT, or, when it is larger than the chunk size, in
// fixed-size chunks that the server assembles once it holds all of them.
// Chunks other than the last may go up in parallel; the last one never goes
// while others are in flight. An interrupted chunked upload resumes in a
// later run from the chunk the journal remembers.
class TESSARINESYNC_EXPORT PropagateUploadFileV1 : public PropagateUploadFileCommon
{
    Q_OBJECT

public:
    PropagateUploadFileV1(FernholdPropagator *propagator, const SyncFileItemPtr &item);
    ~PropagateUploadFileV1() override;

    void doStartUpload() override;

public Q_SLOTS:
    void abort(FHX::PropagatorJob::AbortType abortType) override;

private Q_SLOTS:
    void startNextChunk();
    void slotPutFinished();
    void slotUploadProgress(qint64 sent, qint64 total);

private:
    void storeUploadInfo(int chunk, uint transferId);
    qint64 chunkSize() const;
    // Whether chunks other than the last may be in flight together.
    bool parallelChunksAllowed() const;

    // The chunk this run begins with; 0 unless resuming.
    int _startChunk = 0;
    // Chunk requests issued in this run; the next index is
    // (_startChunk + _currentChunk) % _chunkCount.
    int _currentChunk = 0;
    int _chunkCount = 0;
    uint _transferId = 0;
};

} // namespace FHX
