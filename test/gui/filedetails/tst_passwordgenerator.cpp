// The passwords proposed for shares: printable characters from the random
// bytes, one character of each missing class inserted, and no password at
// all when the random source fails.

#include "filedetails/passwordgenerator.h"
#include "filedetails/sharemodel.h"

#include <QtCore/QRegularExpression>
#include <QtTest/QtTest>

using namespace FHX;

namespace {
// A source that hands out the same byte every time.
PasswordGenerator::RandomSource constantBytes(unsigned char value)
{
    return [value](unsigned char *bytes, int count) {
        std::fill(bytes, bytes + count, value);
        return true;
    };
}

int countOf(const QString &password, const QString &characters)
{
    int count = 0;
    for (const QChar character : password) {
        count += characters.contains(character) ? 1 : 0;
    }
    return count;
}

const QString digits = QStringLiteral("0123456789");
const QString upper = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
const QString lower = QStringLiteral("abcdefghijklmnopqrstuvwxyz");
}

class TestPasswordGenerator : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void bytesMapOntoPrintableCharacters_data()
    {
        QTest::addColumn<int>("byte");
        QTest::addColumn<QChar>("character");
        QTest::newRow("byte 0 gives an exclamation mark") << 0 << QChar(u'!');
        QTest::newRow("byte 94 wraps round to an exclamation mark") << 94 << QChar(u'!');
        QTest::newRow("byte 93 gives a tilde") << 93 << QChar(u'~');
        QTest::newRow("byte 187 wraps round to a tilde") << 187 << QChar(u'~');
    }

    void bytesMapOntoPrintableCharacters()
    {
        QFETCH(int, byte);
        QFETCH(QChar, character);
        const QString password = PasswordGenerator::generate(constantBytes(static_cast<unsigned char>(byte)));
        // The 24 characters from the bytes stay; inserted ones come from the classes.
        QCOMPARE(password.count(character), 24);
    }

    void missingClassesAreInsertedOnce_data()
    {
        QTest::addColumn<int>("byte");
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("digitCount");
        QTest::addColumn<int>("upperCount");
        QTest::addColumn<int>("lowerCount");
        QTest::addColumn<int>("specialCount");

        // 'a' is byte 64 (64 + 33 = 97).
        QTest::newRow("only lower-case letters gain a digit, an upper-case and a special character") << 64 << 27 << 1 << 1 << 24 << 1;
        // '!' is not in the special set.
        QTest::newRow("only exclamation marks gain one of every class") << 0 << 28 << 1 << 1 << 1 << 1;
        // 'A' is byte 32: a letter of the hyphen's old range "+-_" must not
        // count as a special character.
        QTest::newRow("only upper-case letters still gain a special character") << 32 << 27 << 1 << 24 << 1 << 1;
        // '5' is byte 20, also inside "+" to "_".
        QTest::newRow("only digits still gain a special character") << 20 << 27 << 24 << 1 << 1 << 1;
        // '*' (byte 9) is special: nothing of its class is added.
        QTest::newRow("only special characters gain the three letter and digit classes") << 9 << 27 << 1 << 1 << 1 << 24;
    }

    void missingClassesAreInsertedOnce()
    {
        QFETCH(int, byte);
        QFETCH(int, length);
        QFETCH(int, digitCount);
        QFETCH(int, upperCount);
        QFETCH(int, lowerCount);
        QFETCH(int, specialCount);

        for (int round = 0; round < 50; ++round) {
            const QString password = PasswordGenerator::generate(constantBytes(static_cast<unsigned char>(byte)));
            QCOMPARE(password.size(), length);
            QCOMPARE(countOf(password, digits), digitCount);
            QCOMPARE(countOf(password, upper), upperCount);
            QCOMPARE(countOf(password, lower), lowerCount);
            // Whole characters of the set are inserted, never a lone byte of one.
            QCOMPARE(countOf(password, PasswordGenerator::specialCharacters()), specialCount);
            QVERIFY(!password.contains(QChar(0xC2)));
        }
    }

    void theSpecialSetHoldsItsOwnCharactersOnly()
    {
        const QString special = PasswordGenerator::specialCharacters();
        QCOMPARE(special.size(), 34);
        for (const QChar character : QStringLiteral("+-_\\[]\u00aa\u00b7~")) {
            QVERIFY2(special.contains(character), qPrintable(QString(character)));
        }
        for (const QChar character : QStringLiteral("AZ09az,.?!^`")) {
            QVERIFY2(!special.contains(character), qPrintable(QString(character)));
        }
    }

    void aFailingRandomSourceGivesNoPassword()
    {
        const QString password = PasswordGenerator::generate([](unsigned char *, int) { return false; });
        QVERIFY(password.isEmpty());
    }

    void theModelProposesStrongPasswords()
    {
        const QString password = ShareModel::generatePassword();
        QVERIFY(password.size() >= 24 && password.size() <= 28);
        QVERIFY(countOf(password, digits) > 0);
        QVERIFY(countOf(password, upper) > 0);
        QVERIFY(countOf(password, lower) > 0);
        QVERIFY(countOf(password, PasswordGenerator::specialCharacters()) > 0);
        QVERIFY(ShareModel::generatePassword() != password);
    }
};

QTEST_GUILESS_MAIN(TestPasswordGenerator)
#include "tst_passwordgenerator.moc"
