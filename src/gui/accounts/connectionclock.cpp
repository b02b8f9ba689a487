/*
 * Serves steady milliseconds for measuring durations, UTC date and time for time stamps, and one
 * shared default clock.
 */
#include "accounts/connectionclock.h"

#include <chrono>

namespace FHX {

ConnectionClock::~ConnectionClock() = default;

qint64 ConnectionClock::steadyMsecs() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

QDateTime ConnectionClock::currentDateTimeUtc() const
{
    return QDateTime::currentDateTimeUtc();
}

std::shared_ptr<ConnectionClock> ConnectionClock::system()
{
    // Built once, on the first call, even when several threads make it together.
    static const auto clock = std::make_shared<ConnectionClock>();
    return clock;
}

} // namespace FHX
