/*
 * Splits the propagator's upload and download limits evenly among the transfers registered for
 * each direction. A one-second timer hands every transfer its share as a quota, and a slower timer
 * compares the propagator's limits with the copies kept here and switches limiting on or off when
 * they differ. Transfers enter through the register methods and leave by themselves when
 * destroyed. A limit of zero or less means that no quotas are given.
 */
#include "transfers/bandwidthmanager.h"

#include "propagator/fernholdpropagator.h"
#include "transfers/getfilejob.h"
#include "transfers/uploaddevice.h"

namespace FHX {

Q_LOGGING_CATEGORY(lcBandwidthManager, "stratovel.sync.bandwidthmanager", QtInfoMsg)

namespace {

    constexpr int switchingIntervalMs = 10 * 1000;
    // The limits are bytes per second, and a quota is handed out as limit divided by count without
    // scaling by time, so this interval has to stay at one second.
    constexpr int absoluteLimitIntervalMs = 1000;

    // Remembers the list position under the object's address, so removal needs no search.
    // std::list iterators stay valid while other elements come and go, which a vector's would not.
    // A transfer registered twice is listed twice, counts twice and gets two shares.
    template <typename Transfer, typename Entries>
    void append(std::list<Transfer *> &list, Entries &entries, Transfer *transfer)
    {
        entries[transfer].append(list.insert(list.end(), transfer));
    }

    // Every entry of that address goes, however often it was registered.
    template <typename Transfer, typename Entries>
    void removeAll(std::list<Transfer *> &list, Entries &entries, const QObject *object)
    {
        // The object is used only as a key: QObject::destroyed is emitted when the derived part is
        // already gone, so it must not be cast back or called.
        const auto found = entries.constFind(object);
        if (found == entries.cend()) {
            return;
        }
        // The list nodes go first, since the stored iterators needed to reach them vanish with the
        // map entry.
        for (const auto &entry : found.value()) {
            list.erase(entry);
        }
        entries.erase(found);
    }

} // namespace

// Keeps the pointer and reads the limits through it on each switching tick, so the propagator must
// outlive this object.
BandwidthManager::BandwidthManager(FernholdPropagator *propagator)
    : QObject()
    , _switchingTimer()
    , _propagator(propagator)
    , _absoluteLimitTimer()
    , _currentUploadLimit(propagator->_uploadRateLimit)
    , _currentDownloadLimit(propagator->_downloadRateLimit)
{
    connect(&_switchingTimer, &QTimer::timeout, this, &BandwidthManager::switchingTimerExpired);
    _switchingTimer.setInterval(switchingIntervalMs);
    _switchingTimer.start();
    // The owner sets its limits after constructing us; take them over as soon
    // as the event loop runs instead of ten seconds later.
    QMetaObject::invokeMethod(this, &BandwidthManager::switchingTimerExpired, Qt::QueuedConnection);

    connect(&_absoluteLimitTimer, &QTimer::timeout, this, &BandwidthManager::absoluteLimitTimerExpired);
    _absoluteLimitTimer.setInterval(absoluteLimitIntervalMs);
    _absoluteLimitTimer.start();
}

BandwidthManager::~BandwidthManager() = default;

void BandwidthManager::registerUploadDevice(UploadDevice *device)
{
    append(_absoluteUploadDeviceList, _uploadDeviceEntries, device);
    connect(device, &QObject::destroyed, this, &BandwidthManager::unregisterUploadDevice);
    // Uses the copied limit, not the propagator's, so that a newcomer is in the same mode as the
    // devices already listed; a later change reaches them together.
    device->setBandwidthLimited(_currentUploadLimit > 0);
    device->setChoked(false);
}

void BandwidthManager::unregisterUploadDevice(QObject *object)
{
    removeAll(_absoluteUploadDeviceList, _uploadDeviceEntries, object);
}

void BandwidthManager::registerDownloadJob(GETFileJob *job)
{
    append(_downloadJobList, _downloadJobEntries, job);
    connect(job, &QObject::destroyed, this, &BandwidthManager::unregisterDownloadJob);
    job->setBandwidthLimited(_currentDownloadLimit > 0);
    job->setChoked(false);
}

void BandwidthManager::unregisterDownloadJob(QObject *object)
{
    removeAll(_downloadJobList, _downloadJobEntries, object);
}

void BandwidthManager::absoluteLimitTimerExpired()
{
    // The empty check also guards the division below.
    if (_currentUploadLimit > 0 && !_absoluteUploadDeviceList.empty()) {
        const auto count = static_cast<qint64>(_absoluteUploadDeviceList.size());
        // Integer division drops the remainder: 100000 bytes among 3 devices gives 33333 each and
        // leaves 1 unused. The share is worked out anew each second, so it follows devices coming
        // and going.
        const qint64 quotaPerDevice = _currentUploadLimit / count;
        qCDebug(lcBandwidthManager) << quotaPerDevice << count << _currentUploadLimit;
        for (UploadDevice *device : _absoluteUploadDeviceList) {
            device->giveBandwidthQuota(quotaPerDevice);
            qCDebug(lcBandwidthManager) << "Gave" << quotaPerDevice / 1024.0 << "kB to" << device;
        }
    }

    if (_currentDownloadLimit > 0 && !_downloadJobList.empty()) {
        const auto count = static_cast<qint64>(_downloadJobList.size());
        const qint64 quotaPerJob = _currentDownloadLimit / count;
        qCDebug(lcBandwidthManager) << quotaPerJob << count << _currentDownloadLimit;
        for (GETFileJob *job : _downloadJobList) {
            job->giveBandwidthQuota(quotaPerJob);
            qCDebug(lcBandwidthManager) << "Gave" << quotaPerJob / 1024.0 << "kB to" << job;
        }
    }
}

void BandwidthManager::switchingTimerExpired()
{
    const qint64 newUploadLimit = _propagator->_uploadRateLimit;
    // Only a change touches the devices. Going from 0 to 500000 turns limiting on for those
    // already listed; going from 500000 to 200000 leaves it on, and the smaller quota follows at
    // the next one-second tick.
    if (newUploadLimit != _currentUploadLimit) {
        qCInfo(lcBandwidthManager) << "Upload Bandwidth limit changed" << _currentUploadLimit << newUploadLimit;
        _currentUploadLimit = newUploadLimit;
        for (UploadDevice *device : _absoluteUploadDeviceList) {
            device->setBandwidthLimited(newUploadLimit > 0);
            device->setChoked(false);
        }
    }

    // Handled apart from uploads, so changing one direction doesn't disturb the transfers of the
    // other.
    const qint64 newDownloadLimit = _propagator->_downloadRateLimit;
    if (newDownloadLimit != _currentDownloadLimit) {
        qCInfo(lcBandwidthManager) << "Download Bandwidth limit changed" << _currentDownloadLimit << newDownloadLimit;
        _currentDownloadLimit = newDownloadLimit;
        for (GETFileJob *job : _downloadJobList) {
            job->setBandwidthLimited(newDownloadLimit > 0);
            job->setChoked(false);
        }
    }
}

} // namespace FHX
