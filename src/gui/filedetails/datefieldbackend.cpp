/*
 * Converts one date between QDate, milliseconds of midnight UTC and text in the short date format.
 * The setters for milliseconds and text end in the matching QDate setter, which stores the value
 * and emits the signals for all its forms. The bounds don't clamp the date; they only count in
 * validDate().
 */
#include "filedetails/datefieldbackend.h"

#include <QtCore/QDateTime>
#include <QtCore/QLocale>
#include <QtCore/QRegularExpression>
#include <QtCore/QTimeZone>

namespace FHX::Quick {

DateFieldBackend::DateFieldBackend(QObject *parent)
    : DateFieldBackend(QLocale::system().dateFormat(QLocale::ShortFormat), parent)
{
}

DateFieldBackend::DateFieldBackend(const QString &shortDateFormat, QObject *parent)
    : QObject(parent)
    , _dateFormat(shortDateFormat)
{
    // The lookarounds match a run of exactly two letters, so "dd/MM/yy" becomes "dd/MM/yyyy" while
    // a format that already has "yyyy" stays as it is.
    static const QRegularExpression twoDigitYear(QStringLiteral("(?<!y)y{2}(?!y)"));
    static const QRegularExpression oneDigitMonth(QStringLiteral("(?<!M)M{1}(?!M)"));

    const QRegularExpressionMatch year = twoDigitYear.match(_dateFormat);
    if (year.hasMatch()) {
        _dateFormat.replace(year.capturedStart(), year.capturedLength(), QStringLiteral("yyyy"));
    }
    _leadingZeroDateFormat = _dateFormat;
    // The second format differs only in a lone M: "d/M/yyyy" gives "d/MM/yyyy", while "MM" and
    // "MMM" are left alone.
    const QRegularExpressionMatch month = oneDigitMonth.match(_dateFormat);
    if (month.hasMatch()) {
        _leadingZeroDateFormat.replace(month.capturedStart(), month.capturedLength(), QStringLiteral("MM"));
    }
}

// An invalid date gives 0, the same number as 1 January 1970. This is why validDate() applies a
// bound only when its milliseconds are above 0.
qlonglong DateFieldBackend::msecsOf(const QDate &date)
{
    if (!date.isValid()) {
        return 0;
    }
    return date.startOfDay(QTimeZone::utc()).toMSecsSinceEpoch();
}

// Drops the time of day. It must use UTC as msecsOf() does, or the day could shift in zones away
// from UTC: 1704153600000 is 2 January 2024 both ways.
QDate DateFieldBackend::utcDateOf(qlonglong msecs)
{
    return QDateTime::fromMSecsSinceEpoch(msecs, QTimeZone::utc()).date();
}

qlonglong DateFieldBackend::dateMsecs() const
{
    return msecsOf(_date);
}

QString DateFieldBackend::dateString() const
{
    return QLocale::system().toString(_date, _dateFormat);
}

qlonglong DateFieldBackend::minimumDateMsecs() const
{
    return msecsOf(_minimumDate);
}

qlonglong DateFieldBackend::maximumDateMsecs() const
{
    return msecsOf(_maximumDate);
}

bool DateFieldBackend::validDate() const
{
    bool valid = _date.isValid();
    if (_minimumDate.isValid() && minimumDateMsecs() > 0) {
        valid = valid && _date >= _minimumDate;
    }
    if (_maximumDate.isValid() && maximumDateMsecs() > 0) {
        valid = valid && _date <= _maximumDate;
    }
    return valid;
}

void DateFieldBackend::setDate(const QDate &date)
{
    if (date == _date) {
        return;
    }
    _date = date;
    Q_EMIT dateChanged();
    Q_EMIT dateMsecsChanged();
    Q_EMIT dateStringChanged();
    Q_EMIT validDateChanged();
}

void DateFieldBackend::setDateMsecs(qlonglong dateMsecs)
{
    // A time later on the same day passes this check, but setDate() then finds the same date and
    // emits nothing.
    if (dateMsecs == this->dateMsecs()) {
        return;
    }
    setDate(utcDateOf(dateMsecs));
}

void DateFieldBackend::setDateString(const QString &dateString)
{
    const QLocale locale = QLocale::system();
    QDate date = locale.toDate(dateString, _dateFormat);
    // Text that neither format can read leaves the date invalid, so validDate() is false.
    if (!date.isValid()) {
        date = locale.toDate(dateString, _leadingZeroDateFormat);
    }
    setDate(date);
}

void DateFieldBackend::setMinimumDate(const QDate &minimumDate)
{
    if (minimumDate == _minimumDate) {
        return;
    }
    _minimumDate = minimumDate;
    Q_EMIT minimumDateChanged();
    Q_EMIT minimumDateMsecsChanged();
    // The validity depends on the bounds too, so it is announced here although the date itself
    // stays the same.
    Q_EMIT validDateChanged();
}

void DateFieldBackend::setMinimumDateMsecs(qlonglong minimumDateMsecs)
{
    if (minimumDateMsecs == this->minimumDateMsecs()) {
        return;
    }
    setMinimumDate(utcDateOf(minimumDateMsecs));
}

void DateFieldBackend::setMaximumDate(const QDate &maximumDate)
{
    if (maximumDate == _maximumDate) {
        return;
    }
    _maximumDate = maximumDate;
    Q_EMIT maximumDateChanged();
    Q_EMIT maximumDateMsecsChanged();
    Q_EMIT validDateChanged();
}

void DateFieldBackend::setMaximumDateMsecs(qlonglong maximumDateMsecs)
{
    if (maximumDateMsecs == this->maximumDateMsecs()) {
        return;
    }
    setMaximumDate(utcDateOf(maximumDateMsecs));
}

} // namespace FHX::Quick
