/*
 * Measures named laps against one elapsed timer and pairs it with a UTC start time, so that a lap
 * can be turned back into a wall-clock moment; the timer's validity alone tells whether the watch
 * is running.
 */
#include "common/stopwatch.h"

namespace FHX::Utility {

namespace {
    const QString stopWatchEndName = QStringLiteral("_STOPWATCH_END");
}

void StopWatch::start()
{
    _startTime = QDateTime::currentDateTimeUtc();
    _timer.start();
}

QDateTime StopWatch::startTime() const
{
    return _startTime;
}

quint64 StopWatch::addLapTime(const QString &lapName)
{
    if (!_timer.isValid()) {
        start();
    }
    const auto elapsed = static_cast<quint64>(_timer.elapsed());
    _lapTimes.insert(lapName, elapsed);
    return elapsed;
}

quint64 StopWatch::durationOfLap(const QString &lapName) const
{
    return _lapTimes.value(lapName, 0);
}

QDateTime StopWatch::timeOfLap(const QString &lapName) const
{
    const quint64 msecs = durationOfLap(lapName);
    if (msecs == 0) {
        return QDateTime();
    }
    return _startTime.addMSecs(static_cast<qint64>(msecs));
}

quint64 StopWatch::stop()
{
    // This has to come before invalidate(): on an invalid timer addLapTime() would start the watch
    // again and leave it running.
    addLapTime(stopWatchEndName);
    const auto elapsed = static_cast<quint64>(_timer.elapsed());
    _timer.invalidate();
    return elapsed;
}

void StopWatch::reset()
{
    _timer.invalidate();
    _startTime = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    _lapTimes.clear();
}

} // namespace FHX::Utility
