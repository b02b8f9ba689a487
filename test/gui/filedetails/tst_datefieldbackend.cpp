// The date field of the sharing pages: the user's short format with a
// four-digit year, parsing with a leading-zero fallback, milliseconds of
// midnight UTC, inclusive bounds and the order of its signals.

#include "filedetails/datefieldbackend.h"

#include <QtCore/QTimeZone>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

#include <ctime>

using namespace FHX::Quick;

namespace {
// Takes the start of the day with the zone given explicitly as UTC, so the expected value doesn't
// shift with the TZ that millisecondsGiveTheUtcDay() sets for the process.
qlonglong midnightUtc(const QDate &date)
{
    return date.startOfDay(QTimeZone::utc()).toMSecsSinceEpoch();
}
}

class TestDateFieldBackend : public QObject
{
    Q_OBJECT

private:
    // Signal names in the order they were emitted. The member outlives a single test, so record()
    // empties it before a test relies on its contents.
    QStringList _signals;

    // Call this after the backend has its starting values, so the list holds only what the step
    // under test emits. Call it once per backend: a second call would add a second set of
    // connections and log each signal twice.
    void record(DateFieldBackend &backend)
    {
        _signals.clear();
        // The generic parameter takes member pointers of differing signal types, and the inner
        // lambda takes no arguments, so the signals' parameters don't matter. The name is captured
        // by value because the inner lambda runs long after this call has returned.
        const auto add = [this, &backend](auto signal, const char *name) {
            connect(&backend, signal, this, [this, name] { _signals << QString::fromLatin1(name); });
        };
        add(&DateFieldBackend::dateChanged, "date");
        add(&DateFieldBackend::dateMsecsChanged, "dateMsecs");
        add(&DateFieldBackend::dateStringChanged, "dateString");
        add(&DateFieldBackend::minimumDateChanged, "minimumDate");
        add(&DateFieldBackend::minimumDateMsecsChanged, "minimumDateMsecs");
        add(&DateFieldBackend::maximumDateChanged, "maximumDate");
        add(&DateFieldBackend::maximumDateMsecsChanged, "maximumDateMsecs");
        add(&DateFieldBackend::validDateChanged, "validDate");
    }

private Q_SLOTS:
    // Pins the default locale for the whole run, so locale-dependent text doesn't vary with the
    // machine's settings.
    void initTestCase()
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    void formatsFollowTheShortFormat_data()
    {
        QTest::addColumn<QString>("shortFormat");
        QTest::addColumn<QString>("dateFormat");
        QTest::addColumn<QString>("leadingZeroFormat");
        QTest::addColumn<QString>("text");

        // In the first row only the year grows for display (yy to yyyy), while the parsing
        // fallback also turns M into MM and leaves d alone. 7 March 2025 is therefore shown as
        // 7/3/2025.
        QTest::newRow("day first gains a four-digit year and a two-digit month for parsing")
            << QStringLiteral("d/M/yy") << QStringLiteral("d/M/yyyy") << QStringLiteral("d/MM/yyyy") << QStringLiteral("7/3/2025");
        QTest::newRow("month first reads 7 March as 3/7") << QStringLiteral("M/d/yy") << QStringLiteral("M/d/yyyy") << QStringLiteral("MM/d/yyyy")
                                                          << QStringLiteral("3/7/2025");
        QTest::newRow("a format with leading zeros keeps them") << QStringLiteral("dd.MM.yy") << QStringLiteral("dd.MM.yyyy")
                                                                << QStringLiteral("dd.MM.yyyy") << QStringLiteral("07.03.2025");
    }

    void formatsFollowTheShortFormat()
    {
        QFETCH(QString, shortFormat);
        QFETCH(QString, dateFormat);
        QFETCH(QString, leadingZeroFormat);
        QFETCH(QString, text);

        DateFieldBackend backend(shortFormat, nullptr);
        QCOMPARE(backend.dateFormat(), dateFormat);
        QCOMPARE(backend.leadingZeroDateFormat(), leadingZeroFormat);
        backend.setDate(QDate(2025, 3, 7));
        QCOMPARE(backend.dateString(), text);
        // Moves the date away before parsing. Without this step a setDateString() that did nothing
        // would still leave 7 March in place and pass.
        backend.setDate(QDate(2020, 1, 1));
        backend.setDateString(text);
        QCOMPARE(backend.date(), QDate(2025, 3, 7));
    }

    void aLeadingZeroMonthStillParses()
    {
        DateFieldBackend backend(QStringLiteral("M/d/yy"), nullptr);
        // The month has two digits and the day one, the shape of the fallback MM/d/yyyy rather
        // than of the display format M/d/yyyy.
        backend.setDateString(QStringLiteral("03/7/2025"));
        QCOMPARE(backend.date(), QDate(2025, 3, 7));
    }

    void textThatParsesWithNeitherFormatInvalidatesTheDate()
    {
        DateFieldBackend backend(QStringLiteral("M/d/yy"), nullptr);
        backend.setDate(QDate(2025, 3, 7));
        // Recording starts after the valid date is set, so the list below holds only the signals
        // of the failed parse.
        record(backend);
        backend.setDateString(QStringLiteral("someday"));
        QVERIFY(!backend.date().isValid());
        QVERIFY(backend.dateString().isEmpty());
        QVERIFY(!backend.validDate());
        // The comparison covers order as well as content: validDate comes last, after the three
        // forms of the date, and no bound signal may appear.
        QCOMPARE(_signals, (QStringList{QStringLiteral("date"), QStringLiteral("dateMsecs"), QStringLiteral("dateString"), QStringLiteral("validDate")}));
    }

    void millisecondsGiveTheUtcDay_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::newRow("in a zone ahead of UTC") << QByteArray("Pacific/Auckland");
        QTest::newRow("in a zone behind UTC") << QByteArray("America/Los_Angeles");
    }

    void millisecondsGiveTheUtcDay()
    {
        QFETCH(QByteArray, zone);
        const QByteArray previous = qgetenv("TZ");
        qputenv("TZ", zone);
        // Changing the variable alone isn't enough; tzset() makes the C library read it again.
        tzset();

        DateFieldBackend backend(QStringLiteral("M/d/yy"), nullptr);
        // Midnight UTC on 10 June is still 17:00 on 9 June in Los Angeles, so a conversion through
        // local time would give the wrong day in that row.
        backend.setDateMsecs(midnightUtc(QDate(2025, 6, 10)));
        QCOMPARE(backend.date(), QDate(2025, 6, 10));
        // 13 hours past midnight UTC is already 01:00 on 13 June in Auckland, yet the UTC day, 12
        // June, has to come out.
        backend.setDateMsecs(midnightUtc(QDate(2025, 6, 12)) + 13 * 3600 * 1000);
        QCOMPARE(backend.date(), QDate(2025, 6, 12));
        backend.setMinimumDateMsecs(midnightUtc(QDate(2025, 6, 11)));
        QCOMPARE(backend.minimumDate(), QDate(2025, 6, 11));
        QCOMPARE(backend.minimumDateMsecs(), midnightUtc(QDate(2025, 6, 11)));

        // qgetenv() returns empty bytes for an unset variable, so an empty value is restored by
        // unsetting it.
        if (previous.isEmpty()) {
            qunsetenv("TZ");
        } else {
            qputenv("TZ", previous);
        }
        tzset();
    }

    void boundsAreInclusive_data()
    {
        QTest::addColumn<QDate>("date");
        QTest::addColumn<bool>("valid");
        QTest::newRow("the minimum itself is valid") << QDate(2025, 6, 1) << true;
        QTest::newRow("the maximum itself is valid") << QDate(2025, 6, 30) << true;
        QTest::newRow("the day before the minimum is not") << QDate(2025, 5, 31) << false;
        QTest::newRow("the day after the maximum is not") << QDate(2025, 7, 1) << false;
    }

    void boundsAreInclusive()
    {
        QFETCH(QDate, date);
        QFETCH(bool, valid);
        DateFieldBackend backend(QStringLiteral("M/d/yy"), nullptr);
        backend.setMinimumDate(QDate(2025, 6, 1));
        backend.setMaximumDate(QDate(2025, 6, 30));
        backend.setDate(date);
        QCOMPARE(backend.validDate(), valid);
    }

    // A bound counts only when its milliseconds are above zero. 1 January 1970 gives 0 and 1950 a
    // negative number, so the date in 1960 stays valid although it lies before the minimum and
    // after the maximum.
    void aBoundAtOrBeforeTheEpochDoesNotCount()
    {
        DateFieldBackend backend(QStringLiteral("M/d/yy"), nullptr);
        backend.setDate(QDate(1960, 1, 1));
        backend.setMinimumDate(QDate(1970, 1, 1));
        QVERIFY(backend.validDate());
        backend.setMaximumDate(QDate(1950, 1, 1));
        QVERIFY(backend.validDate());
    }

    void onlyRealChangesSignal()
    {
        DateFieldBackend backend(QStringLiteral("M/d/yy"), nullptr);
        backend.setDate(QDate(2025, 3, 7));
        record(backend);
        backend.setDate(QDate(2025, 3, 7));
        // Feeding the backend its own milliseconds must lead back to the same day and so count as
        // no change.
        backend.setDateMsecs(backend.dateMsecs());
        QVERIFY(_signals.isEmpty());

        backend.setMinimumDate(QDate(2025, 1, 1));
        // 7 March satisfies the new minimum of 1 January, yet validDate is still expected: a
        // changed bound announces it along with its own two signals.
        QCOMPARE(_signals, (QStringList{QStringLiteral("minimumDate"), QStringLiteral("minimumDateMsecs"), QStringLiteral("validDate")}));
        // Only the list is cleared; the connections made by record() are still in place.
        _signals.clear();
        backend.setMaximumDateMsecs(midnightUtc(QDate(2025, 12, 31)));
        QCOMPARE(_signals, (QStringList{QStringLiteral("maximumDate"), QStringLiteral("maximumDateMsecs"), QStringLiteral("validDate")}));
    }
};

QTEST_GUILESS_MAIN(TestDateFieldBackend)
#include "tst_datefieldbackend.moc"
