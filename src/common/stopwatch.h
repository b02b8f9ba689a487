#pragma once

#include "common/rezirlib.h"

#include <QtCore/QDateTime>
#include <QtCore/QElapsedTimer>
#include <QtCore/QMap>
#include <QtCore/QString>

namespace FHX::Utility {

// Times a run by named laps, each the milliseconds from the start to the
// moment it was recorded. Not synchronised: one owner, one thread.
class REZIR_EXPORT StopWatch
{
public:
    StopWatch() = default;

    // Starts (or restarts) the clock; recorded laps are kept.
    void start();
    // The UTC time of the last start; null before the first.
    QDateTime startTime() const;

    // Records (or replaces) the lap and returns its milliseconds; a stopped
    // watch starts itself first.
    quint64 addLapTime(const QString &lapName);
    // The lap's milliseconds, 0 for a lap never recorded.
    quint64 durationOfLap(const QString &lapName) const;
    // The wall-clock time the lap was recorded; null when it was not (or at 0 ms).
    QDateTime timeOfLap(const QString &lapName) const;

    // Records the lap "_STOPWATCH_END", stops the clock and returns the elapsed
    // milliseconds.
    quint64 stop();
    // Stops the clock, forgets all laps and sets the start time to the epoch.
    void reset();

private:
    QMap<QString, quint64> _lapTimes;
    QDateTime _startTime;
    QElapsedTimer _timer;
};

} // namespace FHX::Utility
