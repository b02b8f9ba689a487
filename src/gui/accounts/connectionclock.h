#pragma once

#include <QtCore/QDateTime>

#include <memory>

namespace FHX {

// The time as the connection state and the user information read it: a
// steady count of milliseconds for delays and back-off, and the date and time
// for comparisons with time stamps. Tests hand in a clock of their own, so that
// minutes of back-off pass in one call.
class ConnectionClock
{
public:
    virtual ~ConnectionClock();

    // Milliseconds since an arbitrary start; never goes back.
    virtual qint64 steadyMsecs() const;
    virtual QDateTime currentDateTimeUtc() const;

    // The machine's own clock, shared by everything that is given no other.
    static std::shared_ptr<ConnectionClock> system();
};

} // namespace FHX
