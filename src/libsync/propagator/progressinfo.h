#pragma once

#include "core/syncfileitem.h"
#include "tessarinesynclib.h"

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QTimer>

namespace FHX {

// The progress of one sync run of one folder: how many files and bytes the
// run has to move and has moved, the transfers running now with a byte
// counter each, transfer rates smoothed once a second, and remaining-time
// estimates built from them. The sync engine feeds it and emits it after
// every change; it serves every run of its engine, `reset` starts a new one.
class TESSARINESYNC_EXPORT ProgressInfo : public QObject
{
    Q_OBJECT

public:
    ProgressInfo();
    ~ProgressInfo() override;

    // The phase of the run; the sync engine sets it.
    enum Status {
        Starting = 0,
        Discovery = 1,
        Reconcile = 2,
        Propagation = 3,
        Finished = 4,
    };

    struct Estimates
    {
        // Smoothed, truncated towards zero: files per second for the file
        // counter, bytes per second otherwise.
        qint64 ratePerSecond = 0;
        quint64 etaMsecs = 0;
    };

    // One counter, files or bytes, with its smoothed rate.
    class Progress
    {
    public:
        // The rate, and the remaining time at that rate in whole seconds; no
        // rate gives no time.
        Estimates estimates() const;
        qint64 completed() const { return completedAmount; }
        qint64 remaining() const { return totalAmount - completedAmount; }

        double perSecond = 0.0;
        // completedAmount at the previous rate update.
        qint64 lastCompleted = 0;
        // Shrinks with every update, so a fresh counter follows its first
        // measurements closely and later ones are damped.
        double warmup = 1.0;
        qint64 completedAmount = 0;
        qint64 totalAmount = 0;

    private:
        friend class ProgressInfo;
        void update();
        // Clamps to the total, and never lets lastCompleted lie above the
        // completed amount: a transfer that starts over gives no negative rate.
        void setCompleted(qint64 completed);
    };

    struct ProgressItem
    {
        SyncFileItem syncItem;
        // In bytes; its total is the item's size.
        Progress counter;
    };

    // Whether the item counts in bytes: files whose content travels. The
    // creation or dehydration of a placeholder does not, a hydration does.
    static bool isSizeDependent(const SyncFileItem &item);

    // A clean state for a new run; the estimate updates stop.
    void reset();
    void adjustTotalsForFile(const SyncFileItem &item);
    // `completed`: the bytes of the item transferred so far.
    void setProgressItem(const SyncFileItem &item, qint64 completed);
    void setProgressComplete(const SyncFileItem &item);

    // Rates and estimates are refreshed once a second from now on.
    void startEstimateUpdates();
    bool isUpdatingEstimates() const { return estimateTimer.isActive(); }

    Status status() const { return phase; }
    qint64 totalFiles() const { return fileCounter.totalAmount; }
    qint64 completedFiles() const { return fileCounter.completedAmount; }
    qint64 totalSize() const { return sizeCounter.totalAmount; }
    qint64 completedSize() const { return sizeCounter.completedAmount; }
    // The ordinal of the file being worked on, as in "file 3 of 10".
    qint64 currentFile() const { return itemsInProgress.size() + completedFiles(); }

    // Zero for an item that is not in progress.
    Estimates fileProgress(const SyncFileItem &item) const;
    // The byte estimate, leaning towards optimisticEta while files finish
    // fast and bytes move slowly: with many small files the byte rate alone
    // predicts far too long a time.
    Estimates totalProgress() const;
    // The time if the remaining files and bytes both went at the best rates
    // seen in this run, one after the other.
    quint64 optimisticEta() const;
    // The views show a remaining time only while this holds.
    bool trustEta() const;

    // The transfers that have reported bytes and not finished, by path.
    QHash<QString, ProgressItem> itemsInProgress;
    // Empty while items report progress.
    SyncFileItem lastFinishedItem;
    // The folder discovery is listing; the other one is empty.
    QString discoveringRemoteFolder;
    QString discoveringLocalFolder;

private Q_SLOTS:
    void updateEstimates();

private:
    friend class SyncEngine;

    void recomputeCompletedSize();

    Status phase = Starting;
    QTimer estimateTimer;
    Progress sizeCounter;
    Progress fileCounter;
    qint64 bytesOfFinishedItems = 0;
    double peakFilesPerSecond = 0.0;
    double peakBytesPerSecond = 0.0;
};

} // namespace FHX
