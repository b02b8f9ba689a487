/*
 * Checks the texts that Utility builds: sizes, durations, ages, plain numbers, fingerprints and
 * user-agent strings. Where a slot has a partner ending in _data, that partner fills a table and
 * the slot runs once per row, comparing the result with the exact expected text. The expected
 * texts rely on the en_US default locale set in initTestCase(). Two tests change the application's
 * name or translators and put them back before they compare.
 */
#include "common/utility.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QSysInfo>
#include <QtCore/QTranslator>
#include <QtTest/QtTest>

using namespace FHX;

namespace {

// Shows which context and comment each text was looked up with.
class TaggingTranslator : public QTranslator
{
public:
    QString translate(const char *context, const char *sourceText, const char *disambiguation, int) const override
    {
        // The three-argument arg() fills its markers in one pass, so a %1 inside the source text
        // is left for the caller.
        return QStringLiteral("[%1|%2]%3")
            .arg(QString::fromUtf8(context), QString::fromUtf8(disambiguation), QString::fromUtf8(sourceText));
    }
    // No catalogue is loaded, so the base class would count as empty and installTranslator() would
    // return false, which textsGoThroughTranslation() rejects.
    bool isEmpty() const override { return false; }
};

// Milliseconds. With quint64, a product such as 90 * minute already has the exact type the msecs
// column needs.
constexpr quint64 second = 1000;
constexpr quint64 minute = 60 * second;
constexpr quint64 hour = 60 * minute;
constexpr quint64 day = 24 * hour;

} // namespace

class TestUtilityFormat : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Otherwise digit grouping and decimal point would follow the settings of the machine
        // running the tests.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    // Units step by 1024, and the rows sit where a unit or a rounding rule changes. Kilobytes are
    // whole; larger units keep one decimal for small values and drop it when it is zero.
    void octetsToString_data()
    {
        QTest::addColumn<qint64>("octets");
        QTest::addColumn<QString>("expected");

        QTest::newRow("nothing is zero bytes") << qint64(0) << "0 B";
        QTest::newRow("bytes use the locale's digit grouping") << qint64(1023) << "1,023 B";
        QTest::newRow("one kilobyte") << qint64(1024) << "1 KB";
        QTest::newRow("kilobytes are always whole") << qint64(1536) << "2 KB";
        QTest::newRow("kilobytes round to the nearest") << qint64(10239) << "10 KB";
        QTest::newRow("one megabyte") << qint64(1048576) << "1 MB";
        QTest::newRow("megabytes keep one decimal") << qint64(1572864) << "1.5 MB";
        // 9.95 MB is 10433331.2 bytes, so this row and the next are the two whole counts around
        // the limit. Above it, one decimal would round to 10.0, and 10 is expected.
        QTest::newRow("just below 9.95 keeps two digits") << qint64(10433331) << "9.9 MB";
        QTest::newRow("just above 9.95 is whole") << qint64(10433332) << "10 MB";
        QTest::newRow("ten megabytes") << qint64(10485760) << "10 MB";
        QTest::newRow("gigabytes keep one decimal") << qint64(1610612736) << "1.5 GB";
        QTest::newRow("terabytes") << qint64(5) * (qint64(1) << 40) << "5 TB";
        QTest::newRow("large terabytes are grouped") << qint64(2000) * (qint64(1) << 40) << "2,000 TB";
        QTest::newRow("negative counts stay bytes") << qint64(-5) << "-5 B";
        QTest::newRow("large negative counts are not cut short") << qint64(-5000000000) << "-5,000,000,000 B";
    }

    void octetsToString()
    {
        QFETCH(qint64, octets);
        QFETCH(QString, expected);
        QCOMPARE(Utility::octetsToString(octets), expected);
    }

    // One rounded unit is shown. It is picked from the unrounded duration: 59600 ms is less than a
    // minute, so it stays in seconds and rounds to 60.
    void durationToDescriptiveString1_data()
    {
        QTest::addColumn<quint64>("msecs");
        QTest::addColumn<QString>("expected");

        QTest::newRow("zero is seconds") << quint64(0) << "0 second(s)";
        QTest::newRow("under half a second rounds down") << quint64(499) << "0 second(s)";
        QTest::newRow("half a second rounds up") << quint64(500) << "1 second(s)";
        QTest::newRow("seconds round half up") << quint64(1500) << "2 second(s)";
        QTest::newRow("just under a minute stays in seconds") << quint64(59600) << "60 second(s)";
        QTest::newRow("ninety minutes round to hours") << 90 * minute << "2 hour(s)";
        // 45 / 30 = 1.5 rounds to 2. A month of 30.4 days would give 1.48 and so 1.
        QTest::newRow("thirty days make a month") << 45 * day << "2 month(s)";
        QTest::newRow("400 days are a year") << 400 * day << "1 year(s)";
    }

    void durationToDescriptiveString1()
    {
        QFETCH(quint64, msecs);
        QFETCH(QString, expected);
        QCOMPARE(Utility::durationToDescriptiveString1(msecs), expected);
    }

    // The first unit is cut to a whole number and the rest is rounded in the next smaller unit. A
    // rest that rounds up to a full unit is not carried over.
    void durationToDescriptiveString2_data()
    {
        QTest::addColumn<quint64>("msecs");
        QTest::addColumn<QString>("expected");

        QTest::newRow("hours and minutes") << 90 * minute << "1 hour(s) 30 minute(s)";
        QTest::newRow("a zero remainder is left out") << hour << "1 hour(s)";
        QTest::newRow("the remainder is rounded") << hour + 59600 << "1 hour(s) 1 minute(s)";
        // 7199 s is 1 hour and 3599 s; 3599 / 60 = 59.98 rounds to 60 minutes, and the hour stays
        // at 1.
        QTest::newRow("the remainder can round up to a full unit") << quint64(7199000) << "1 hour(s) 60 minute(s)";
        QTest::newRow("minutes and seconds") << quint64(61000) << "1 minute(s) 1 second(s)";
        // Cut, not rounded, unlike durationToDescriptiveString1(), which already turns 500 ms into
        // 1 second.
        QTest::newRow("seconds have no smaller unit") << quint64(999) << "0 second(s)";
        QTest::newRow("first part is whole units") << 2 * day + 23 * hour + 59 * minute << "2 day(s) 24 hour(s)";
        QTest::newRow("years and months") << 400 * day << "1 year(s) 1 month(s)";
    }

    void durationToDescriptiveString2()
    {
        QFETCH(quint64, msecs);
        QFETCH(QString, expected);
        QCOMPARE(Utility::durationToDescriptiveString2(msecs), expected);
    }

    // secondsLater is how far the reference lies after the time. Ages are cut to whole units:
    // 86399 / 3600 = 23.99 gives 23h.
    void timeAgoInWords_data()
    {
        QTest::addColumn<qint64>("secondsLater");
        QTest::addColumn<QString>("expected");

        QTest::newRow("a reference before the time is in the future") << qint64(-1) << "in the future";
        QTest::newRow("the same moment is now") << qint64(0) << "now";
        QTest::newRow("under five seconds is now") << qint64(3) << "now";
        QTest::newRow("five seconds") << qint64(5) << "5s";
        QTest::newRow("59 seconds") << qint64(59) << "59s";
        QTest::newRow("one minute") << qint64(60) << "1min";
        QTest::newRow("minutes are truncated") << qint64(3599) << "59min";
        QTest::newRow("one hour") << qint64(3600) << "1h";
        QTest::newRow("hours are truncated") << qint64(86399) << "23h";
        QTest::newRow("one day") << qint64(86400) << "1d";
        QTest::newRow("many days") << qint64(400) * 86400 << "400d";
    }

    void timeAgoInWords()
    {
        QFETCH(qint64, secondsLater);
        QFETCH(QString, expected);
        const QDateTime time(QDate(2024, 3, 10), QTime(12, 0), Qt::UTC);
        QCOMPARE(Utility::timeAgoInWords(time, time.addSecs(secondsLater)), expected);
    }

    // Time passes between the two clock readings, so the ages leave room: 150 s is 2.5 minutes and
    // reads 2min for another 30 s.
    void timeAgoInWordsWithoutReference()
    {
        // Measured against the clock, in the time's own kind of time (UTC or local).
        QCOMPARE(Utility::timeAgoInWords(QDateTime::currentDateTimeUtc().addSecs(-150)), QStringLiteral("2min"));
        QCOMPARE(Utility::timeAgoInWords(QDateTime::currentDateTime().addDays(-3)), QStringLiteral("3d"));
        QCOMPARE(Utility::timeAgoInWords(QDateTime::currentDateTime().addDays(1)), QStringLiteral("in the future"));
        QCOMPARE(Utility::timeAgoInWords(QDateTime()), QStringLiteral("now"));
    }

    // Zeros at the end of the decimals go, and the separator too if nothing follows it, so 3.00
    // becomes 3. An empty unit adds no space.
    void compactFormatDouble_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("precision");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QString>("expected");

        QTest::newRow("trailing zeros go, the unit follows") << 2.50 << 2 << "MB" << "2.5 MB";
        QTest::newRow("a whole value loses its separator") << 3.00 << 2 << QString() << "3";
        QTest::newRow("without decimals zeros of the number stay") << 100.0 << 0 << QString() << "100";
        QTest::newRow("zero") << 0.00 << 1 << QString() << "0";
        QTest::newRow("zeros inside the number stay") << 10.05 << 2 << "%" << "10.05 %";
        QTest::newRow("rounded to the precision") << 1.26 << 1 << QString() << "1.3";
    }

    void compactFormatDouble()
    {
        QFETCH(double, value);
        QFETCH(int, precision);
        QFETCH(QString, unit);
        QFETCH(QString, expected);
        QCOMPARE(Utility::compactFormatDouble(value, precision, unit), expected);
    }

    // The digest is already hexadecimal text. Separators stand between pairs and not at the end,
    // and an incomplete pair is left out.
    void formatFingerprint_data()
    {
        QTest::addColumn<QByteArray>("digest");
        QTest::addColumn<bool>("colonSeparated");
        QTest::addColumn<QString>("expected");

        QTest::newRow("pairs separated by spaces") << QByteArray("a1b2c3") << false << "a1 b2 c3";
        QTest::newRow("pairs separated by colons") << QByteArray("a1b2c3") << true << "a1:b2:c3";
        QTest::newRow("an empty digest is empty") << QByteArray() << true << "";
        QTest::newRow("an odd last character is dropped") << QByteArray("a1b2c") << true << "a1:b2";
        QTest::newRow("a single character gives nothing") << QByteArray("a") << false << "";
    }

    void formatFingerprint()
    {
        QFETCH(QByteArray, digest);
        QFETCH(bool, colonSeparated);
        QFETCH(QString, expected);
        QCOMPARE(Utility::formatFingerprint(digest, colonSeparated), expected);
    }

    // Rebuilds the agent string from the build macros and QSysInfo, so the expectation follows the
    // machine while the wording and order stay fixed.
    void userAgent()
    {
        const QString version = QStringLiteral(TESSARINE_VERSION_STRING " (build " TESSARINE_BUILD_NUMBER ")");
        // Checked first, since a misshapen version macro would stand on both sides of the
        // comparison below and match.
        QVERIFY(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+ \\(build \\d+\\)$")).match(version).hasMatch());

        const QString expected = QStringLiteral("Mozilla/5.0 (Windows) brisel/") + version + QStringLiteral(" (")
            + QCoreApplication::applicationName() + QStringLiteral(", ") + QSysInfo::productType() + QLatin1Char('-')
            + QSysInfo::kernelVersion() + QStringLiteral(" ClientArchitecture: ") + QSysInfo::buildCpuArchitecture()
            + QStringLiteral(" OsArchitecture: ") + QSysInfo::currentCpuArchitecture() + QLatin1Char(')');
        QCOMPARE(QString::fromLatin1(Utility::userAgentString()), expected);

        QCOMPARE(Utility::friendlyUserAgentString(),
            (QSysInfo::machineHostName() + QStringLiteral(" (Desktop Client - Windows)")).toUtf8());
    }

    void userAgentIsLatin1()
    {
        const QString oldName = QCoreApplication::applicationName();
        // A value that looks like a placeholder stays literal; non-Latin-1 becomes '?'.
        QCoreApplication::setApplicationName(QStringLiteral("Tess\u00e4rine %3 \u2713"));
        const QByteArray agent = Utility::userAgentString();
        // Restored before the check, because a failing QVERIFY2 returns at once and would leave
        // the name changed for later tests.
        QCoreApplication::setApplicationName(oldName);

        // U+00E4 is the single byte e4 in Latin-1, while U+2713 has no place there and becomes
        // '?'.
        QVERIFY2(agent.contains(QByteArray("(Tess\xe4rine %3 ?, ")), agent.constData());
    }

    // Collects the texts while the translator is installed. The tags show the lookup keys: sizes
    // and durations use the context Utility, ages use QObject, and the hour text also carries a
    // comment for translators.
    void textsGoThroughTranslation()
    {
        TaggingTranslator translator;
        QVERIFY(QCoreApplication::installTranslator(&translator));
        const QString size = Utility::octetsToString(1536);
        const QString duration = Utility::durationToDescriptiveString1(2 * hour);
        const QDateTime time(QDate(2024, 3, 10), QTime(12, 0), Qt::UTC);
        const QString age = Utility::timeAgoInWords(time, time.addSecs(7200));
        const QString future = Utility::timeAgoInWords(time, time.addSecs(-1));
        QCoreApplication::removeTranslator(&translator);

        QCOMPARE(size, QStringLiteral("[Utility|]2 KB"));
        QCOMPARE(duration, QStringLiteral("[Utility|]2 hour(s)"));
        QCOMPARE(age, QStringLiteral("[QObject|delay in hours after an activity]2h"));
        QCOMPARE(future, QStringLiteral("[QObject|]in the future"));
    }
};

// Supplies a main() with a QCoreApplication, which the application name and the translators need.
QTEST_GUILESS_MAIN(TestUtilityFormat)
#include "tst_utilityformat.moc"
