#pragma once

#include "tessarinesynclib.h"

#include <QtCore/QHash>
#include <QtCore/QLoggingCategory>
#include <QtCore/QObject>
#include <QtCore/QTimer>

#include <list>

namespace FHX {

class FernholdPropagator;
class GETFileJob;
class UploadDevice;

TESSARINESYNC_EXPORT const QLoggingCategory &lcBandwidthManager();

// Limits the transfer rate of one sync run. Once a second the configured
// limit of each direction is split evenly among the transfers registered for
// it and handed to each as a byte quota for the next second; a quota that was
// not used is lost. Every ten seconds the propagator's limits are read again,
// and a change switches the limiting of every registered transfer on or off.
//
// Owned by the propagator; the transfers are not owned and drop out when they
// are destroyed.
class TESSARINESYNC_EXPORT BandwidthManager : public QObject
{
    Q_OBJECT

public:
    explicit BandwidthManager(FernholdPropagator *propagator);
    ~BandwidthManager() override;

public Q_SLOTS:
    void registerUploadDevice(FHX::UploadDevice *device);
    void unregisterUploadDevice(QObject *object);
    void registerDownloadJob(FHX::GETFileJob *job);
    void unregisterDownloadJob(QObject *object);

    // Hands out the quotas of the coming second.
    void absoluteLimitTimerExpired();
    // Takes over changed limits of the propagator.
    void switchingTimerExpired();

private:
    QTimer _switchingTimer;
    FernholdPropagator *_propagator;
    QTimer _absoluteLimitTimer;

    // The entries of each registered transfer in its list, so that one
    // leaves without a walk through the list: a bulk upload registers a
    // device for each of its thousands of files, and each drops out when it
    // has handed out its bytes.
    template <typename Transfer>
    using Entries = QHash<const QObject *, QList<typename std::list<Transfer *>::iterator>>;

    // In registration order; a transfer registered twice is listed twice.
    std::list<UploadDevice *> _absoluteUploadDeviceList;
    Entries<UploadDevice> _uploadDeviceEntries;
    // Bytes per second; 0 or less: not limited.
    qint64 _currentUploadLimit = 0;

    std::list<GETFileJob *> _downloadJobList;
    Entries<GETFileJob> _downloadJobEntries;
    qint64 _currentDownloadLimit = 0;
};

} // namespace FHX
