// Human-readable numbers, durations and ages, and the client's User-Agent.

#include "common/utility.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QLocale>
#include <QtCore/QSysInfo>

#include <cmath>

namespace FHX {

namespace {

    // The server tells clients apart by this token; it stays the same on every
    // platform we build for.
    QLatin1String platformToken()
    {
        return QLatin1String("Windows");
    }

    // The table counts a month as 30 days and a year as 365, so 360 days come out as 12 months,
    // not as a year. Rows must run from the largest unit to the smallest, because
    // durationUnitIndex() stops at the first one that fits.
    struct DurationUnit
    {
        const char *text; // plural-aware, "%n" is the count
        quint64 msecs;
    };

    // Largest unit first; the row without text ends the table.
    constexpr DurationUnit durationUnits[] = {
        {QT_TRANSLATE_N_NOOP("Utility", "%n year(s)"), 365ULL * 24 * 3600 * 1000},
        {QT_TRANSLATE_N_NOOP("Utility", "%n month(s)"), 30ULL * 24 * 3600 * 1000},
        {QT_TRANSLATE_N_NOOP("Utility", "%n day(s)"), 24ULL * 3600 * 1000},
        {QT_TRANSLATE_N_NOOP("Utility", "%n hour(s)"), 3600ULL * 1000},
        {QT_TRANSLATE_N_NOOP("Utility", "%n minute(s)"), 60ULL * 1000},
        {QT_TRANSLATE_N_NOOP("Utility", "%n second(s)"), 1000ULL},
        {nullptr, 0},
    };

    QString durationText(const DurationUnit &unit, qint64 count)
    {
        // The count fills "%n" and also picks the plural form. The cast to int holds even for the
        // largest quint64, which is about 585 million years.
        return QCoreApplication::translate("Utility", unit.text, nullptr, static_cast<int>(count));
    }

    // The largest unit not longer than the duration; seconds below one second.
    int durationUnitIndex(quint64 msecs)
    {
        int p = 0;
        // Looking one row ahead stops the walk at seconds, so the end row, whose zero length would
        // be a divisor in the callers, is not returned. 90,000 ms passes years down to hours and
        // stops at minutes; 0 ms ends at seconds.
        while (durationUnits[p + 1].text && msecs < durationUnits[p].msecs) {
            ++p;
        }
        return p;
    }

} // namespace

// Steps are powers of 1024. A negative count fails each threshold and is shown in plain bytes.
QString Utility::octetsToString(qint64 octets)
{
    constexpr qint64 kb = 1024;
    constexpr qint64 mb = kb * 1024;
    constexpr qint64 gb = mb * 1024;
    constexpr qint64 tb = gb * 1024;

    QString text;
    double value = static_cast<double>(octets);
    // Small units are always shown whole: "1.5 KB" says nothing "2 KB" does not.
    bool wholeNumber = true;
    if (octets >= tb) {
        text = QCoreApplication::translate("Utility", "%L1 TB");
        value /= tb;
        wholeNumber = false;
    } else if (octets >= gb) {
        text = QCoreApplication::translate("Utility", "%L1 GB");
        value /= gb;
        wholeNumber = false;
    } else if (octets >= mb) {
        text = QCoreApplication::translate("Utility", "%L1 MB");
        value /= mb;
        wholeNumber = false;
    } else if (octets >= kb) {
        text = QCoreApplication::translate("Utility", "%L1 KB");
        value /= kb;
    } else {
        text = QCoreApplication::translate("Utility", "%L1 B");
    }

    // From MB upwards, two significant digits are kept: 1,572,864 octets give 1.5 MB. Above 9.95
    // two digits leave no decimal, so the value is rounded to an integer; that also keeps 'g' from
    // switching to exponent form at 100 and more.
    if (value > 9.95 || wholeNumber) {
        return text.arg(static_cast<qint64>(std::llround(value)));
    }
    return text.arg(value, 0, 'g', 2);
}

// Gives one unit, rounded to the nearest count: 90,000 ms is 1.5 minutes and reads as 2 minutes.
QString Utility::durationToDescriptiveString1(quint64 msecs)
{
    const int p = durationUnitIndex(msecs);
    const auto count = std::llround(static_cast<double>(msecs) / static_cast<double>(durationUnits[p].msecs));
    return durationText(durationUnits[p], count);
}

QString Utility::durationToDescriptiveString2(quint64 msecs)
{
    const int p = durationUnitIndex(msecs);
    const auto &unit = durationUnits[p];
    // Truncated, not rounded, because the remainder is told in the next smaller unit: 90,000 ms
    // gives 1 minute, then 30 seconds.
    const QString firstText = durationText(unit, static_cast<qint64>(msecs / unit.msecs));

    const auto &smaller = durationUnits[p + 1];
    // Seconds have no smaller unit; the end row's zero length must not reach the division below.
    if (!smaller.text) {
        return firstText;
    }
    const auto second = std::llround(static_cast<double>(msecs % unit.msecs) / static_cast<double>(smaller.msecs));
    if (second == 0) {
        return firstText;
    }
    return QStringLiteral("%1 %2").arg(firstText, durationText(smaller, second));
}

QString Utility::timeAgoInWords(const QDateTime &dateTime, const QDateTime &from)
{
    QDateTime now;
    if (from.isValid()) {
        now = from;
    } else if (dateTime.timeSpec() == Qt::UTC) {
        now = QDateTime::currentDateTimeUtc();
    } else {
        now = QDateTime::currentDateTime();
    }

    // secsTo() compares points in time, so the two may differ in time zone. It yields 0 when
    // dateTime is invalid, which then reads as "now".
    const qint64 secs = dateTime.secsTo(now);
    if (secs < 0) {
        return QCoreApplication::translate("QObject", "in the future");
    }
    if (secs < 5) {
        return QCoreApplication::translate("QObject", "now");
    }
    if (secs < 60) {
        return QCoreApplication::translate("QObject", "%ns", "delay in seconds after an activity", static_cast<int>(secs));
    }
    // Days are tested before hours, and what falls through to the end lies between 60 and 3599
    // seconds. Divisions truncate: 5,400 seconds read as 1h.
    if (secs >= 86400) {
        return QCoreApplication::translate("QObject", "%nd", "delay in days after an activity", static_cast<int>(secs / 86400));
    }
    if (secs >= 3600) {
        return QCoreApplication::translate("QObject", "%nh", "delay in hours after an activity", static_cast<int>(secs / 3600));
    }
    return QCoreApplication::translate("QObject", "%nmin", "delay in minutes after an activity", static_cast<int>(secs / 60));
}

QString Utility::compactFormatDouble(double value, int precision, const QString &unit)
{
    const QLocale locale = QLocale::system();
    const QString decimalPoint = locale.decimalPoint();
    QString text = locale.toString(value, 'f', precision);
    // Zeros are stripped only behind a decimal point; otherwise 100 with precision 0 would shrink
    // to 1. With precision 2, 1.50 becomes 1.5 and 2.00 becomes 2.
    if (text.contains(decimalPoint)) {
        while (text.endsWith(QLatin1Char('0'))) {
            text.chop(1);
        }
        if (text.endsWith(decimalPoint)) {
            text.chop(decimalPoint.size());
        }
    }
    if (!unit.isEmpty()) {
        text += QLatin1Char(' ') + unit;
    }
    return text;
}

// Splits the hex text into pairs: "a1b2c3" becomes "a1 b2 c3", or "a1:b2:c3" with colons. An odd
// last character is dropped.
QString Utility::formatFingerprint(const QByteArray &fmhash, bool colonSeparated)
{
    QByteArray hash;
    const qsizetype pairs = fmhash.size() / 2;
    hash.reserve(pairs * 3);
    for (qsizetype i = 0; i < pairs; ++i) {
        hash.append(fmhash.mid(i * 2, 2));
        hash.append(' ');
    }

    // Trimming the last separator has to come before the replacement, or a colon would be left at
    // the end.
    QString fingerprint = QString::fromLatin1(hash.trimmed());
    if (colonSeparated) {
        fingerprint.replace(QLatin1Char(' '), QLatin1Char(':'));
    }
    return fingerprint;
}

QString Utility::clientVersionString()
{
    // The pieces are joined at compile time, so both macros must expand to string literals.
    return QStringLiteral(TESSARINE_VERSION_STRING " (build " TESSARINE_BUILD_NUMBER ")");
}

QByteArray Utility::userAgentString()
{
    // Every request carries it, and the system's parts of it ask the kernel
    // each time: it is made once per thread, and anew only when the program
    // took another name.
    thread_local QString madeForName;
    // Being per thread, the cached pair needs no lock.
    thread_local QByteArray made;
    const QString name = QCoreApplication::applicationName();
    if (!made.isEmpty() && name == madeForName) {
        return made;
    }
    // One pass over the pattern, so a value that happens to contain "%3" is
    // taken literally.
    made = QStringLiteral("Mozilla/5.0 (%1) brisel/%2 (%3, %4-%5 ClientArchitecture: %6 OsArchitecture: %7)")
        .arg(QString(platformToken()),
            Utility::clientVersionString(),
            QCoreApplication::applicationName(),
            QSysInfo::productType(),
            QSysInfo::kernelVersion(),
            QSysInfo::buildCpuArchitecture(),
            QSysInfo::currentCpuArchitecture())
        .toLatin1();
    madeForName = name;
    return made;
}

QByteArray Utility::friendlyUserAgentString()
{
    // UTF-8 keeps host name characters that the Latin-1 conversion in userAgentString() would
    // lose. Nothing is cached here, so a changed host name shows at the next call.
    return QStringLiteral("%1 (Desktop Client - %2)")
        .arg(QSysInfo::machineHostName(), QString(platformToken()))
        .toUtf8();
}

QString Utility::platformName()
{
    // Describes the running system, unlike the fixed platformToken() in the agent strings.
    return QSysInfo::prettyProductName();
}

} // namespace FHX
