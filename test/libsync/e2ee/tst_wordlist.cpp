/*
 * Exercises the static functions of WordList: the fixed word list, the random draw from it and the
 * joining of words into one string. Apart from the first test, each test is driven by a table that
 * the slot with the _data suffix fills, one run a row. The random draw can't be compared with
 * fixed output, so its tests check size, distinctness and membership instead.
 */
#include "e2ee/wordlist.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QFile>
#include <QtCore/QSet>
#include <QtTest/QtTest>

using namespace FHX;

class TestWordList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void listIsTheStandardEnglishList()
    {
        const QStringList words = WordList::getWordList();
        QCOMPARE(words.size(), 2048);
        QCOMPARE(words.first(), QStringLiteral("abandon"));
        QCOMPARE(words.at(1), QStringLiteral("ability"));
        QCOMPARE(words.at(2), QStringLiteral("able"));
        QCOMPARE(words.last(), QStringLiteral("zoo"));

        // The published list is one word a line; its SHA-256 identifies it.
        const QByteArray asFile = words.join(QLatin1Char('\n')).toLatin1() + '\n';
        QCOMPARE(QCryptographicHash::hash(asFile, QCryptographicHash::Sha256).toHex(),
            QByteArray("2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda"));

        // As many prefixes as words means that the first four letters already tell any two words
        // apart: "abandon" gives "aban" and "ability" gives "abil". A word of three letters goes
        // in whole.
        QSet<QString> prefixes;
        for (const auto &word : words) {
            QVERIFY(word.size() >= 3 && word.size() <= 8);
            prefixes.insert(word.left(4));
        }
        QCOMPARE(prefixes.size(), 2048);
    }

    void randomWords_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("no words gives an empty list") << 0;
        QTest::newRow("a mnemonic has twelve different words") << 12;
        // Asking for all 2048 words leaves no room for a repeat, so a draw that could pick a word
        // twice would almost surely fail here.
        QTest::newRow("the whole list is drawn as a permutation") << 2048;
    }

    void randomWords()
    {
        QFETCH(int, count);
        const QStringList all = WordList::getWordList();
        const QStringList drawn = WordList::getRandomWords(count);
        QCOMPARE(drawn.size(), count);
        const QSet<QString> distinct(drawn.cbegin(), drawn.cend());
        QCOMPARE(distinct.size(), count);
        for (const auto &word : drawn) {
            QVERIFY2(all.contains(word), qPrintable(word));
        }
        // The comparison includes the order, so two honest draws of twelve agree about once in
        // 2048^12 = 2^132 cases. It can't be made for the row with count 0, where two empty lists
        // are equal.
        if (count == 12) {
            QVERIFY(WordList::getRandomWords(12) != drawn);
        }
    }

    void impossibleCountsEndAtOnce_data()
    {
        QTest::addColumn<int>("count");
        // One more than the 2048 different words there are: a loop that drew until it had enough
        // distinct words would never end.
        QTest::newRow("more words than the list holds gives nothing") << 2049;
        QTest::newRow("a negative count gives nothing") << -1;
    }

    void impossibleCountsEndAtOnce()
    {
        QFETCH(int, count);
        QVERIFY(WordList::getRandomWords(count).isEmpty());
    }

    void unifiedString_data()
    {
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<QString>("expected");
        QTest::newRow("words run together without separator") << QStringList{QStringLiteral("abandon"), QStringLiteral("ability")} << QStringLiteral("abandonability");
        QTest::newRow("an empty list gives an empty string") << QStringList() << QString();
    }

    void unifiedString()
    {
        QFETCH(QStringList, words);
        QFETCH(QString, expected);
        QCOMPARE(WordList::getUnifiedString(words), expected);
    }
};

QTEST_GUILESS_MAIN(TestWordList)
#include "tst_wordlist.moc"
