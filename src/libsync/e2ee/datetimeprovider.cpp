/*
 * Reads the system clock in local time; both queries are virtual and can be overridden.
 */
#include "e2ee/datetimeprovider.h"

namespace FHX {

DateTimeProvider::~DateTimeProvider() = default;

QDateTime DateTimeProvider::currentDateTime() const
{
    return QDateTime::currentDateTime();
}

QDate DateTimeProvider::currentDate() const
{
    return QDate::currentDate();
}

} // namespace FHX
