#include "propagator/progressinfo.h"

#include <cmath>
#include <limits>

namespace FHX {

namespace {
    // Instructions that never move anything leave every counter alone.
    bool countsForProgress(const SyncFileItem &item)
    {
        switch (item._instruction) {
        case REZIR_INSTRUCTION_NONE:
        case REZIR_INSTRUCTION_IGNORE:
        case REZIR_INSTRUCTION_UPDATE_METADATA:
        case REZIR_INSTRUCTION_ERROR:
            return false;
        default:
            return true;
        }
    }

    // Milliseconds from a computed time. A rate that has decayed towards zero
    // during a long stall gives times beyond any integer; they stay the
    // longest time there is instead of wrapping into a short one.
    quint64 saturatedMsecs(double msecs)
    {
        constexpr double limit = 18446744073709551616.0; // 2^64
        if (!(msecs < limit)) {
            return std::numeric_limits<quint64>::max();
        }
        return msecs > 0 ? static_cast<quint64>(msecs) : 0;
    }
}

ProgressInfo::ProgressInfo()
{
    connect(&estimateTimer, &QTimer::timeout, this, &ProgressInfo::updateEstimates);
    reset();
}

ProgressInfo::~ProgressInfo() = default;

bool ProgressInfo::isSizeDependent(const SyncFileItem &item)
{
    if (item.isDirectory()) {
        return false;
    }
    switch (item._instruction) {
    case REZIR_INSTRUCTION_NEW:
    case REZIR_INSTRUCTION_CONFLICT:
    case REZIR_INSTRUCTION_SYNC:
    case REZIR_INSTRUCTION_TYPE_CHANGE:
        return item._type != ItemTypeVirtualFile && item._type != ItemTypeVirtualFileDehydration;
    default:
        return false;
    }
}

void ProgressInfo::reset()
{
    phase = Starting;
    itemsInProgress.clear();
    discoveringRemoteFolder.clear();
    discoveringLocalFolder.clear();
    sizeCounter = Progress();
    fileCounter = Progress();
    bytesOfFinishedItems = 0;
    peakBytesPerSecond = 2000000.0;
    peakFilesPerSecond = 10.0;
    estimateTimer.stop();
    lastFinishedItem = SyncFileItem();
}

void ProgressInfo::adjustTotalsForFile(const SyncFileItem &item)
{
    if (!countsForProgress(item)) {
        return;
    }
    fileCounter.totalAmount += item._affectedItems;
    if (isSizeDependent(item)) {
        sizeCounter.totalAmount += item._size;
    }
}

void ProgressInfo::setProgressItem(const SyncFileItem &item, qint64 completed)
{
    if (!countsForProgress(item)) {
        return;
    }
    ProgressItem &entry = itemsInProgress[item._file];
    entry.syncItem = item;
    entry.counter.totalAmount = item._size;
    entry.counter.setCompleted(completed);
    recomputeCompletedSize();
    lastFinishedItem = SyncFileItem();
}

void ProgressInfo::setProgressComplete(const SyncFileItem &item)
{
    if (!countsForProgress(item)) {
        return;
    }
    itemsInProgress.remove(item._file);
    fileCounter.setCompleted(fileCounter.completedAmount + item._affectedItems);
    if (isSizeDependent(item)) {
        bytesOfFinishedItems += item._size;
    }
    recomputeCompletedSize();
    lastFinishedItem = item;
}

void ProgressInfo::startEstimateUpdates()
{
    estimateTimer.start(1000);
}

ProgressInfo::Estimates ProgressInfo::fileProgress(const SyncFileItem &item) const
{
    return itemsInProgress.value(item._file).counter.estimates();
}

quint64 ProgressInfo::optimisticEta() const
{
    return saturatedMsecs(static_cast<double>(fileCounter.remaining()) / peakFilesPerSecond * 1000
        + static_cast<double>(sizeCounter.remaining()) / peakBytesPerSecond * 1000);
}

ProgressInfo::Estimates ProgressInfo::totalProgress() const
{
    const Estimates fileEstimates = fileCounter.estimates();
    if (sizeCounter.totalAmount == 0) {
        return fileEstimates;
    }
    Estimates result = sizeCounter.estimates();

    // 0 at half the best file rate seen, 1 from 80 % of it on.
    const double fileFactor = qBound(0.0,
        (fileCounter.perSecond - 0.5 * peakFilesPerSecond) / ((0.8 - 0.5) * peakFilesPerSecond), 1.0);
    // 0 at 1 % of the best byte rate seen, 1 from 10 % of it on.
    const double byteFactor = qBound(0.0,
        (sizeCounter.perSecond - 0.01 * peakBytesPerSecond) / ((0.1 - 0.01) * peakBytesPerSecond), 1.0);
    const double optimism = fileFactor * (1.0 - byteFactor);

    result.etaMsecs = saturatedMsecs(static_cast<double>(optimisticEta()) * optimism
        + (1.0 - optimism) * static_cast<double>(result.etaMsecs));
    return result;
}

bool ProgressInfo::trustEta() const
{
    const quint64 eta = totalProgress().etaMsecs;
    if (eta == 0) {
        // Without a rate yet (the first second of a run, or after a stall)
        // there is no estimate at all, least of all "0 seconds left"; with
        // one, the rest takes less than half a second.
        const Progress &counter = sizeCounter.totalAmount == 0 ? fileCounter : sizeCounter;
        return counter.perSecond > 0 && counter.remaining() > 0;
    }
    return eta < 100 * optimisticEta();
}

void ProgressInfo::updateEstimates()
{
    sizeCounter.update();
    fileCounter.update();
    for (auto &entry : itemsInProgress) {
        entry.counter.update();
    }
    peakFilesPerSecond = qMax(peakFilesPerSecond, fileCounter.perSecond);
    peakBytesPerSecond = qMax(peakBytesPerSecond, sizeCounter.perSecond);
}

void ProgressInfo::recomputeCompletedSize()
{
    qint64 completed = bytesOfFinishedItems;
    for (const auto &entry : std::as_const(itemsInProgress)) {
        if (isSizeDependent(entry.syncItem)) {
            completed += entry.counter.completedAmount;
        }
    }
    sizeCounter.setCompleted(completed);
}

ProgressInfo::Estimates ProgressInfo::Progress::estimates() const
{
    Estimates estimates;
    estimates.ratePerSecond = static_cast<qint64>(perSecond);
    if (perSecond != 0.0) {
        // Whole seconds, halves away from zero.
        estimates.etaMsecs = saturatedMsecs(std::round(static_cast<double>(remaining()) / perSecond) * 1000);
    }
    return estimates;
}

void ProgressInfo::Progress::update()
{
    // The update runs once a second, so the delta is the amount of that second.
    const double smoothing = 0.9 * (1.0 - warmup);
    warmup *= 0.7;
    // (1 - smoothing) * delta + smoothing * perSecond, written so that a
    // steady rate stays exactly that rate in floating point.
    const double delta = static_cast<double>(completedAmount - lastCompleted);
    perSecond = delta + smoothing * (perSecond - delta);
    lastCompleted = completedAmount;
}

void ProgressInfo::Progress::setCompleted(qint64 completed)
{
    completedAmount = qMin(completed, totalAmount);
    lastCompleted = qMin(lastCompleted, completedAmount);
}

} // namespace FHX
