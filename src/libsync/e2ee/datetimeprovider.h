#pragma once

#include "tessarinesynclib.h"

#include <QtCore/QDate>
#include <QtCore/QDateTime>

namespace FHX {

// The sync library's clock. Code that needs the current time takes one, so
// that a test can hand in a clock of its own.
class TESSARINESYNC_EXPORT DateTimeProvider
{
public:
    DateTimeProvider() = default;
    DateTimeProvider(const DateTimeProvider &) = default;
    DateTimeProvider &operator=(const DateTimeProvider &) = default;
    virtual ~DateTimeProvider();

    virtual QDateTime currentDateTime() const;
    virtual QDate currentDate() const;
};

} // namespace FHX
