/*
 * Runs ValidateChecksumHeader on a small file holding "abc", whose checksums are known, and checks
 * the signals it emits. A header has the form type:checksum. The tests attach signal spies, call
 * start() and look at validated or validationFailed. A computed result arrives later through the
 * event loop, while an empty or malformed header is answered before start() returns.
 * initTestCase() writes the file once, and the later tests share it.
 */
#include "common/computechecksum.h"
#include "logcapture.h"
#include "common/validatechecksumheader.h"

#include <QtCore/QTemporaryDir>
#include <QtCore/QTranslator>
#include <QtTest/QtTest>

using namespace FHX;

namespace {

const QByteArray sha1OfAbc = "a9993e364706816aba3e25717850c26c9cd0d89d";

// Shows the context each text was translated in.
class ContextTranslator : public QTranslator
{
public:
    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        return QString::fromUtf8(context) + QLatin1Char('|') + QString::fromUtf8(sourceText);
    }
    bool isEmpty() const override { return false; }
};

} // namespace

class TestValidateChecksumHeader : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _dir;
    // Path of the file with the content abc, set by initTestCase().
    QString _abc;

private Q_SLOTS:
    void initTestCase()
    {
        _abc = _dir.filePath(QStringLiteral("abc"));
        QFile file(_abc);
        // Exactly three bytes with no line end, or the known checksums would not match. The QFile
        // flushes and closes when the slot ends.
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("abc") == 3);
    }

    // With an empty header there is nothing to compare: validated comes during start() with empty
    // type and checksum, and no ComputeChecksum child is left behind.
    void emptyHeaderIsValidAtOnce()
    {
        ValidateChecksumHeader validator;
        QSignalSpy validated(&validator, &ValidateChecksumHeader::validated);
        QSignalSpy failed(&validator, &ValidateChecksumHeader::validationFailed);

        validator.start(_abc, QByteArray());
        QCOMPARE(validated.size(), 1);
        QCOMPARE(validated.at(0).at(0).toByteArray(), QByteArray());
        QCOMPARE(validated.at(0).at(1).toByteArray(), QByteArray());
        // Nothing was computed.
        QVERIFY(validator.findChildren<ComputeChecksum *>().isEmpty());
        // Runs the event loop briefly so that a late second signal would be counted.
        QTest::qWait(20);
        QCOMPARE(validated.size(), 1);
        QCOMPARE(failed.size(), 0);
    }

    // A reason of Success means that validated is expected, and the message is then empty. The
    // last two columns hold what was computed; they are empty when the header was refused first or
    // the computation gave nothing.
    void start_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<int>("reason");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QByteArray>("calculatedType");
        QTest::addColumn<QByteArray>("calculatedChecksum");

        const QString abc = QStringLiteral("abc");
        const int valid = ValidateChecksumHeader::Success;
        const QString malformed = QStringLiteral("The checksum header is malformed.");

        QTest::newRow("a matching SHA1 header validates")
            << abc << QByteArray("SHA1:" + sha1OfAbc) << valid << QString() << QByteArray("SHA1") << sha1OfAbc;
        // For abc the two Adler-32 sums are 1 + 97 + 98 + 99 = 295 = 0x127 and 98 + 196 + 295 =
        // 589 = 0x24d. Together they make 024d0127, written here without the leading zero.
        QTest::newRow("a matching Adler32 header validates")
            << abc << QByteArray("Adler32:24d0127") << valid << QString() << QByteArray("Adler32") << QByteArray("24d0127");
        QTest::newRow("a header without colon is malformed")
            << abc << QByteArray("SHA1") << int(ValidateChecksumHeader::ChecksumHeaderMalformed) << malformed << QByteArray() << QByteArray();
        QTest::newRow("a lone colon is malformed")
            << abc << QByteArray(":") << int(ValidateChecksumHeader::ChecksumHeaderMalformed) << malformed << QByteArray() << QByteArray();
        QTest::newRow("an empty type is malformed")
            << abc << QByteArray(":abc") << int(ValidateChecksumHeader::ChecksumHeaderMalformed) << malformed << QByteArray() << QByteArray();
        // The form of the header is judged before the file matters, so the missing file does not
        // change the reason.
        QTest::newRow("an empty type is malformed even for a missing file")
            << QStringLiteral("missing") << QByteArray(":") << int(ValidateChecksumHeader::ChecksumHeaderMalformed) << malformed
            << QByteArray() << QByteArray();
        QTest::newRow("capital ADLER32 is an unknown type")
            << abc << QByteArray("ADLER32:24d0127") << int(ValidateChecksumHeader::ChecksumTypeUnknown)
            << QStringLiteral("The checksum header contained an unknown checksum type \"ADLER32\"") << QByteArray() << QByteArray();
        // A computation that yields nothing is reported as an unknown type. SHA1 itself is known,
        // as the first row shows.
        QTest::newRow("a missing file reads as an unknown type")
            << QStringLiteral("missing") << QByteArray("SHA1:" + sha1OfAbc) << int(ValidateChecksumHeader::ChecksumTypeUnknown)
            << QStringLiteral("The checksum header contained an unknown checksum type \"SHA1\"") << QByteArray() << QByteArray();
        // The checksums are compared as text without folding case. In the message the header's
        // value comes first and the computed one second.
        QTest::newRow("upper-case hexadecimal never matches")
            << abc << QByteArray("SHA1:" + sha1OfAbc.toUpper()) << int(ValidateChecksumHeader::ChecksumMismatch)
            << QStringLiteral("The downloaded file does not match the checksum, it will be resumed. \"%1\" != \"%2\"")
                   .arg(QString::fromLatin1(sha1OfAbc.toUpper()), QString::fromLatin1(sha1OfAbc))
            << QByteArray("SHA1") << sha1OfAbc;
        QTest::newRow("an empty checksum does not match")
            << abc << QByteArray("SHA1:") << int(ValidateChecksumHeader::ChecksumMismatch)
            << QStringLiteral("The downloaded file does not match the checksum, it will be resumed. \"\" != \"%1\"").arg(QString::fromLatin1(sha1OfAbc))
            << QByteArray("SHA1") << sha1OfAbc;
    }

    // Each row gets a fresh validator, so the computed values it reports cannot come from an
    // earlier row.
    void start()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, header);
        QFETCH(int, reason);
        QFETCH(QString, message);
        QFETCH(QByteArray, calculatedType);
        QFETCH(QByteArray, calculatedChecksum);

        Fixtures::LogCapture log;
        ValidateChecksumHeader validator;
        QSignalSpy validated(&validator, &ValidateChecksumHeader::validated);
        QSignalSpy failed(&validator, &ValidateChecksumHeader::validationFailed);

        validator.start(_dir.filePath(name), header);
        // Waits for either signal, so an unexpected one ends the wait at once and not after 30
        // seconds.
        QTRY_COMPARE_WITH_TIMEOUT(validated.size() + failed.size(), 1, 30000);
        QTest::qWait(20);
        QCOMPARE(validated.size() + failed.size(), 1);

        if (reason == ValidateChecksumHeader::Success) {
            QCOMPARE(validated.at(0).at(0).toByteArray(), calculatedType);
            QCOMPARE(validated.at(0).at(1).toByteArray(), calculatedChecksum);
        } else {
            QCOMPARE(failed.size(), 1);
            const auto arguments = failed.at(0);
            QCOMPARE(arguments.at(0).toString(), message);
            QCOMPARE(arguments.at(1).toByteArray(), calculatedType);
            QCOMPARE(arguments.at(2).toByteArray(), calculatedChecksum);
            QCOMPARE(int(arguments.at(3).value<ValidateChecksumHeader::FailureReason>()), reason);
        }
        // The getters must agree with what the signal carried.
        QCOMPARE(validator.calculatedChecksumType(), calculatedType);
        QCOMPARE(validator.calculatedChecksum(), calculatedChecksum);
        // A malformed header is logged once; the other outcomes leave no such line.
        QCOMPARE(log.matching(QStringLiteral("Checksum header malformed:")).size(),
            reason == ValidateChecksumHeader::ChecksumHeaderMalformed ? 1 : 0);
    }

    // Reuses one validator. Type and checksum stay from the first run, and the failure of the
    // second run carries them although its own header led to no computation. In start(), with a
    // fresh validator, the same failure carries empty values.
    void malformedHeaderCarriesTheEarlierComputation()
    {
        ValidateChecksumHeader validator;
        QSignalSpy validated(&validator, &ValidateChecksumHeader::validated);
        QSignalSpy failed(&validator, &ValidateChecksumHeader::validationFailed);

        validator.start(_abc, "SHA1:" + sha1OfAbc);
        // wait() counts signals that arrive while it runs, so this relies on the result coming
        // after start() has returned.
        QVERIFY(validated.wait(60000));
        validator.start(_abc, "no colon");
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.at(0).at(1).toByteArray(), QByteArray("SHA1"));
        QCOMPARE(failed.at(0).at(2).toByteArray(), sha1OfAbc);
    }

    // The translator can go right after start(), because a malformed header is reported, with its
    // text already translated, before start() returns.
    void messagesAreTranslatedInTheValidatorsContext()
    {
        ContextTranslator translator;
        QCoreApplication::installTranslator(&translator);
        ValidateChecksumHeader validator;
        QSignalSpy failed(&validator, &ValidateChecksumHeader::validationFailed);
        validator.start(_abc, "no colon");
        QCoreApplication::removeTranslator(&translator);

        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("ValidateChecksumHeader|The checksum header is malformed."));
    }
};

QTEST_GUILESS_MAIN(TestValidateChecksumHeader)
#include "tst_validatechecksumheader.moc"
