/*
 * Checks the names given to conflict copies and case-clash copies, and the functions that
 * recognise such names and lead a conflict copy back to its file's name. Most names built here are
 * fed to the recognising functions as well, so the tag's format and its parser must change
 * together. A shared fixed time keeps the expected names constant. Lengths are counted in UTF-8
 * bytes of the last path part, and the expected stems follow from the room that tag and extension
 * leave.
 */
#include "common/utility.h"

#include <QtTest/QtTest>

using namespace FHX;

namespace {
// Month, day, minute and second have one digit each, so the expected "2024-03-05 140709" also
// checks the padding with zeros.
const QDateTime stamp(QDate(2024, 3, 5), QTime(14, 7, 9));
}

class TestConflictFileNames : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Sets one default locale for the run, so that the machine's own settings cannot alter the
    // outcome.
    void initTestCase()
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    void makeConflictFileName_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("expected");
        // Parentheses in the user name become underscores because a closing one would end the tag
        // early when the name is parsed back.
        QTest::newRow("user with parentheses gets underscores")
            << "Docs/report.docx" << "Ann (work)" << "Docs/report (conflicted copy Ann _work_ 2024-03-05 140709).docx";
        QTest::newRow("no user") << "Docs/report.docx" << "" << "Docs/report (conflicted copy 2024-03-05 140709).docx";
        // The colon and the slash are dropped, not replaced: "a:b/c" becomes "abc". A slash kept
        // in the tag would turn the name into a path with one more folder.
        QTest::newRow("reserved characters leave the user name")
            << "report.txt" << "a:b/c" << "report (conflicted copy abc 2024-03-05 140709).txt";
        QTest::newRow("no extension: tag at the end") << "Docs/README" << "" << "Docs/README (conflicted copy 2024-03-05 140709)";
        // A dot that begins the name starts no extension. Otherwise the tag would come before
        // ".bashrc" and the copy would no longer be a hidden file.
        QTest::newRow("hidden file: tag at the end") << ".bashrc" << "" << ".bashrc (conflicted copy 2024-03-05 140709)";
        QTest::newRow("hidden file in a folder: tag at the end")
            << "dir/.bashrc" << "" << "dir/.bashrc (conflicted copy 2024-03-05 140709)";
        // The extension is looked for in the last path part only; taking the dot of "dir.d" would
        // put the tag into the folder's name.
        QTest::newRow("dot only in the folder: tag at the end")
            << "dir.d/file" << "" << "dir.d/file (conflicted copy 2024-03-05 140709)";
        QTest::newRow("double extension: before the last one")
            << "a.tar.gz" << "" << "a.tar (conflicted copy 2024-03-05 140709).gz";
        QTest::newRow("absolute path") << "/home/ann/x.y" << "ann" << "/home/ann/x (conflicted copy ann 2024-03-05 140709).y";
    }

    void makeConflictFileName()
    {
        QFETCH(QString, path);
        QFETCH(QString, user);
        QFETCH(QString, expected);
        const QString name = Utility::makeConflictFileName(path, stamp, user);
        QCOMPARE(name, expected);
        QVERIFY(Utility::isConflictFile(name));
        // The two kinds are told apart one way only: a case-clash copy also counts as a conflict
        // file, but a conflict copy never as a case clash.
        QVERIFY(!Utility::isCaseClashConflictFile(name));
        // The copy leads back to the file it stands for.
        QCOMPARE(Utility::conflictFileBaseNameFromPattern(name.toUtf8()), path.toUtf8());
    }

    // The time is written as given, without conversion to local time. In a zone east of UTC, a
    // conversion would move this time into 2025 and change the name.
    void timeStampUsesTheGivenTimeSpec()
    {
        const QDateTime utc(QDate(2024, 12, 31), QTime(23, 59, 58), Qt::UTC);
        QCOMPARE(Utility::makeConflictFileName(QStringLiteral("a.txt"), utc, QString()),
            QStringLiteral("a (conflicted copy 2024-12-31 235958).txt"));
    }

    void makeCaseClashConflictFileName_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("before the extension") << "Docs/Report.txt" << "Docs/Report (case clash from 2024-03-05 140709).txt";
        QTest::newRow("no extension: at the end") << "Docs/README" << "Docs/README (case clash from 2024-03-05 140709)";
        QTest::newRow("hidden file: at the end") << "a.b/.env" << "a.b/.env (case clash from 2024-03-05 140709)";
    }

    void makeCaseClashConflictFileName()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        const QString name = Utility::makeCaseClashConflictFileName(path, stamp);
        QCOMPARE(name, expected);
        QVERIFY(Utility::isCaseClashConflictFile(name));
        QVERIFY(Utility::isConflictFile(name));
        // Unlike a conflict copy, a case-clash copy does not lead back to a name; callers get an
        // empty result for it.
        QVERIFY(Utility::conflictFileBaseNameFromPattern(name.toUtf8()).isEmpty());
    }

    // A copy's name must fit where its file's name did (names of at most 255
    // bytes), or renaming the file to it fails on every run. Shortening cuts
    // whole characters from the end of the stem and keeps the tag and the
    // extension; a hash of what was cut joins the tag, so that names sharing
    // their start get copies of their own. The folders above are never
    // shortened.
    void longNamesAreShortenedToFit_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("caseClash");
        QTest::addColumn<QString>("expected");

        // This tag has 36 bytes: 18 up to the date, 10 for the date, 1 for the space, 6 for the
        // time and 1 for the parenthesis. A hash adds a space and 8 digits, which makes 45. The
        // case-clash tag has the same two lengths, so both kinds leave the stem the same room.
        const QString conflictTag = QStringLiteral(" (conflicted copy 2024-03-05 140709)");
        const auto cutConflictTag = [](const char *hash) { return QStringLiteral(" (conflicted copy 2024-03-05 140709 %1)").arg(QLatin1String(hash)); };
        const auto cutCaseClashTag = [](const char *hash) { return QStringLiteral(" (case clash from 2024-03-05 140709 %1)").arg(QLatin1String(hash)); };
        // With its 241 bytes this folder nearly fills the limit by itself, so the row using it
        // fails if the folders are counted in.
        const QString longFolder = QString(240, QLatin1Char('F')) + QLatin1Char('/');
        // 254 bytes for the copy's name: 36 for the tag, 4 for ".txt", 214 for the stem.
        const QString n214(214, QLatin1Char('n'));
        // Cut, the tag takes 45: 205 bytes for the stem.
        const QString n205(205, QLatin1Char('n'));
        // 214 + 36 + 4 is exactly 254, so nothing is cut and no hash appears.
        QTest::newRow("a name that just fits keeps its whole stem")
            << n214 + QStringLiteral(".txt") << QString() << false << n214 + conflictTag + QStringLiteral(".txt");
        // Uncut, the copy would need 236 + 36 + 4 = 276 bytes. With the longer tag the stem gets
        // 254 - 45 - 4 = 205.
        QTest::newRow("a 240-byte ASCII name loses the end of its stem, not its extension")
            << QString(236, QLatin1Char('n')) + QStringLiteral(".txt") << QString() << false
            << n205 + cutConflictTag("99bb502b") + QStringLiteral(".txt");
        // Both this row and the one before keep 205 letters, but 32 are cut here against 31 there,
        // hence the other hash.
        QTest::newRow("a 241-byte ASCII name loses more of its stem, under another hash")
            << QString(237, QLatin1Char('n')) + QStringLiteral(".txt") << QString() << false
            << n205 + cutConflictTag("1e33d8ec") + QStringLiteral(".txt");
        // The hash is the same as without the folder, so the folders have no part in it either.
        QTest::newRow("folders above a long name are never shortened")
            << longFolder + QString(236, QLatin1Char('n')) + QStringLiteral(".txt") << QString() << false
            << longFolder + n205 + cutConflictTag("99bb502b") + QStringLiteral(".txt");
        // 205 bytes hold 68 characters of three bytes, 204 in all. The name ends up at 253 bytes,
        // since the byte left over cannot take a whole character.
        QTest::newRow("a name of 80 three-byte characters keeps whole characters")
            << QStringLiteral("日").repeated(80) + QStringLiteral(".txt") << QString() << false
            << QStringLiteral("日").repeated(68) + cutConflictTag("1d2af511") + QStringLiteral(".txt");
        // Without an extension the stem gets 254 - 45 = 209 bytes, room for 69 characters (207
        // bytes).
        QTest::newRow("a long name without extension is shortened before the tag at its end")
            << QStringLiteral("日").repeated(80) << QString() << false << QStringLiteral("日").repeated(69) + cutConflictTag("bfd8d7b9");
        // Each character takes four bytes in UTF-8 and two QChars. The room is 254 - 45 - 3 = 206
        // bytes, which gives 51 characters; a cut made by QChar could leave half of a pair.
        QTest::newRow("characters beyond the basic plane are not split between their surrogates")
            << QStringLiteral("😀").repeated(60) + QStringLiteral(".md") << QString() << false
            << QStringLiteral("😀").repeated(51) + cutConflictTag("7ff0d18d") + QStringLiteral(".md");
        // Letter and mark take 1 + 2 bytes, so 68 pairs fill 204 of 205 bytes. The last byte would
        // hold one more bare "e", which must not be kept without its mark.
        QTest::newRow("a letter keeps the mark that combines with it")
            << QStringLiteral("e\u0301").repeated(80) + QStringLiteral(".txt") << QString() << false
            << QStringLiteral("e\u0301").repeated(68) + cutConflictTag("f14aca0d") + QStringLiteral(".txt");
        // The user name and its space take 4 bytes, so the stem falls from 205 to 201. More of it
        // is cut, and the hash changes with that.
        QTest::newRow("the user's name in the tag leaves less room for the stem")
            << QString(236, QLatin1Char('n')) + QStringLiteral(".txt") << QStringLiteral("Ann") << false
            << QString(201, QLatin1Char('n')) + QStringLiteral(" (conflicted copy Ann 2024-03-05 140709 fd67084e).txt");
        // The fixed parts take 18 bytes before the user name and 32 after it, which leaves 204 to
        // share. The user name keeps 57 of its 100 characters (171 bytes) and the stem 33.
        QTest::newRow("a user's name too long to leave the stem's start is shortened")
            << QString(236, QLatin1Char('n')) + QStringLiteral(".txt") << QStringLiteral("名").repeated(100) << false
            << QString(33, QLatin1Char('n')) + QStringLiteral(" (conflicted copy ") + QStringLiteral("名").repeated(57)
                + QStringLiteral(" 2024-03-05 140709 114be500).txt");
        // The extension alone has 251 bytes, too many to keep next to a tag. The name is cut as
        // one piece to 254 - 45 = 209 bytes, and the tag goes to the end.
        QTest::newRow("an extension too long to leave the stem's start is shortened with it")
            << QStringLiteral("a.") + QString(250, QLatin1Char('x')) << QString() << false
            << QStringLiteral("a.") + QString(207, QLatin1Char('x')) + cutConflictTag("1fb1c5bf");
        QTest::newRow("a case-clash copy of a 240-byte ASCII name keeps its extension")
            << QString(236, QLatin1Char('n')) + QStringLiteral(".txt") << QString() << true
            << n205 + cutCaseClashTag("99bb502b") + QStringLiteral(".txt");
        QTest::newRow("a case-clash copy of a name of three-byte characters keeps whole characters")
            << QStringLiteral("日").repeated(80) + QStringLiteral(".txt") << QString() << true
            << QStringLiteral("日").repeated(68) + cutCaseClashTag("1d2af511") + QStringLiteral(".txt");
    }

    void longNamesAreShortenedToFit()
    {
        QFETCH(QString, path);
        QFETCH(QString, user);
        QFETCH(bool, caseClash);
        QFETCH(QString, expected);

        const QString copy =
            caseClash ? Utility::makeCaseClashConflictFileName(path, stamp) : Utility::makeConflictFileName(path, stamp, user);
        QCOMPARE(copy, expected);
        // The limit applies to the last part alone, so the folders are taken off before measuring.
        const QString name = copy.mid(copy.lastIndexOf(QLatin1Char('/')) + 1);
        QVERIFY2(name.toUtf8().size() <= 254, qPrintable(QString::number(name.toUtf8().size())));
        QCOMPARE(Utility::isCaseClashConflictFile(copy), caseClash);
        QVERIFY(Utility::isConflictFile(copy));
        if (!caseClash) {
            // It still leads back to a name: the file's, shortened as the copy is.
            const QByteArray base = Utility::conflictFileBaseNameFromPattern(copy.toUtf8());
            QVERIFY(!base.isEmpty());
            // The base is compared without its extension, because a shortened stem is followed by
            // ".txt" where the path still has more of the stem. A dot at the very start, or none,
            // means there is no extension to take off. For the first cut row, the 205 letters must
            // begin the path.
            QVERIFY2(path.toUtf8().startsWith(base.left(base.lastIndexOf('.') > 0 ? base.lastIndexOf('.') : base.size())),
                base.constData());
        }
    }

    // A copy whose name is taken gets the next number in its tag; a name is
    // fitted to the room its folder leaves, shortened as a long name is.
    void numberedAndFittedNames_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("caseClash");
        QTest::addColumn<int>("number");
        QTest::addColumn<int>("maxNameBytes");
        QTest::addColumn<QString>("expected");

        // Number 1 and 254 bytes give the same name as a call that leaves both out.
        QTest::newRow("the first copy has no number") << "Docs/R.txt" << "" << false << 1 << 254
                                                      << "Docs/R (conflicted copy 2024-03-05 140709).txt";
        QTest::newRow("the second copy of a second is numbered 2") << "Docs/R.txt" << "" << false << 2 << 254
                                                                   << "Docs/R (conflicted copy 2024-03-05 140709 2).txt";
        QTest::newRow("the number follows the user's name and the time") << "R" << "Ann" << false << 12 << 254
                                                                         << "R (conflicted copy Ann 2024-03-05 140709 12)";
        QTest::newRow("a numbered case-clash copy") << "Docs/R.txt" << "" << true << 3 << 254
                                                    << "Docs/R (case clash from 2024-03-05 140709 3).txt";
        // " 2" costs two more bytes, so the stem keeps 203 letters instead of 205. That cuts 33
        // instead of 31, and the hash differs from the unnumbered copy's.
        QTest::newRow("the number follows the hash of a shortened name")
            << QString(236, QLatin1Char('n')) + QStringLiteral(".txt") << "" << false << 2 << 254
            << QString(203, QLatin1Char('n')) + QStringLiteral(" (conflicted copy 2024-03-05 140709 f8c255bb 2).txt");
        // Uncut, the name would need 60 + 36 + 4 = 100 bytes, over the limit of 90. Shortened, the
        // stem gets 90 - 45 - 4 = 41. "deep/" does not count against the limit.
        QTest::newRow("a name fitted into the room a deep folder leaves")
            << QStringLiteral("deep/") + QString(60, QLatin1Char('r')) + QStringLiteral(".txt") << "" << false << 1 << 90
            << QStringLiteral("deep/") + QString(41, QLatin1Char('r')) + QStringLiteral(" (conflicted copy 2024-03-05 140709 58d74d83).txt");
        // 6 + 36 + 4 is exactly 46: a name as long as the limit is still left whole.
        QTest::newRow("a name that fits the room is kept whole") << "deep/report.txt" << "" << false << 1 << 46
                                                                 << "deep/report (conflicted copy 2024-03-05 140709).txt";
    }

    void numberedAndFittedNames()
    {
        QFETCH(QString, path);
        QFETCH(QString, user);
        QFETCH(bool, caseClash);
        QFETCH(int, number);
        QFETCH(int, maxNameBytes);
        QFETCH(QString, expected);

        const QString copy = caseClash ? Utility::makeCaseClashConflictFileName(path, stamp, number, maxNameBytes)
                                       : Utility::makeConflictFileName(path, stamp, user, number, maxNameBytes);
        QCOMPARE(copy, expected);
        QVERIFY(copy.mid(copy.lastIndexOf(QLatin1Char('/')) + 1).toUtf8().size() <= maxNameBytes);
        QCOMPARE(Utility::isCaseClashConflictFile(copy), caseClash);
        if (!caseClash) {
            // The number and the hash are part of the tag: the copy leads back
            // to its file's name, or the start of it.
            const QByteArray base = Utility::conflictFileBaseNameFromPattern(copy.toUtf8());
            QVERIFY2(path.toUtf8().startsWith(base.left(base.lastIndexOf('.') > 0 ? base.lastIndexOf('.') : base.size())),
                base.constData());
            // The extension must survive the way back in full, even when the stem was cut. The
            // second condition lets paths without a dot pass.
            QVERIFY(base.endsWith(path.mid(path.lastIndexOf(QLatin1Char('.'))).toUtf8()) || !path.contains(QLatin1Char('.')));
        }
    }

    // Two names that share their start, shortened to one length, still get
    // copies of names of their own.
    void longNamesSharingTheirStartGetCopiesOfTheirOwn()
    {
        // The names first differ after 220 letters. Both are cut to 205, so stem, tag and
        // extension come out alike and the hash is all that sets the copies apart.
        const QString start(220, QLatin1Char('s'));
        const QString first = Utility::makeConflictFileName(start + QStringLiteral("-first.txt"), stamp, QString());
        const QString second = Utility::makeConflictFileName(start + QStringLiteral("-other.txt"), stamp, QString());
        QCOMPARE(first.size(), second.size());
        QVERIFY2(first != second, qPrintable(first));
    }

    // Markers count in the last path part only and in their exact case. A folder that is itself a
    // conflict copy therefore does not turn the files in it into conflict files.
    void isConflictFile_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("conflict");
        QTest::addColumn<bool>("caseClash");
        QTest::newRow("plain file") << "Docs/report.docx" << false << false;
        QTest::newRow("marker only in a folder part") << "dir (conflicted copy x)/file.txt" << false << false;
        QTest::newRow("case-clash marker only in a folder part") << "d (case clash from x)/f" << false << false;
        QTest::newRow("older clients' marker") << "a/b_conflict-20240305-140709.txt" << true << false;
        QTest::newRow("conflict marker") << "a (conflicted copy 2024-03-05 140709).txt" << true << false;
        QTest::newRow("case-clash marker") << "a (case clash from 2024-03-05 140709).txt" << true << true;
        QTest::newRow("markers are case-sensitive") << "a (Conflicted Copy x).txt" << false << false;
        QTest::newRow("older marker is case-sensitive") << "a_CONFLICT-1.txt" << false << false;
        QTest::newRow("case-clash marker is case-sensitive") << "a (Case Clash From x).txt" << false << false;
    }

    void isConflictFile()
    {
        QFETCH(QString, path);
        QFETCH(bool, conflict);
        QFETCH(bool, caseClash);
        QCOMPARE(Utility::isConflictFile(path), conflict);
        QCOMPARE(Utility::isCaseClashConflictFile(path), caseClash);
    }

    // The parser takes the tag out and joins what stands before and after it, folders included.
    // The newer tag ends at its parenthesis; the older one has none and runs to the extension or
    // to the end of the name.
    void conflictFileBaseNameFromPattern_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("conflict tag with user")
            << QByteArray("Docs/report (conflicted copy Ann _work_ 2024-03-05 140709).docx") << QByteArray("Docs/report.docx");
        QTest::newRow("older clients' tag")
            << QByteArray("Docs/report_conflict-20240305-140709.docx") << QByteArray("Docs/report.docx");
        QTest::newRow("no extension")
            << QByteArray("Docs/README (conflicted copy 2024-03-05 140709)") << QByteArray("Docs/README");
        // If the dot ended the tag here, the result would be "report.b 2024-03-05 140709)" instead
        // of "report".
        QTest::newRow("dot inside the tag: the parenthesis ends it")
            << QByteArray("report (conflicted copy a.b 2024-03-05 140709)") << QByteArray("report");
        QTest::newRow("older tag without extension") << QByteArray("notes_conflict-1") << QByteArray("notes");
        // The space before the tag belongs to it when there is one, but the tag is recognised
        // without it.
        QTest::newRow("tag without a space before it")
            << QByteArray("x(conflicted copy 2024-03-05 140709).txt") << QByteArray("x.txt");
        // The function works on UTF-8 bytes, so multi-byte characters around the tag must come
        // through unbroken.
        QTest::newRow("non-ASCII names stay intact")
            << QStringLiteral("Bücher/Ä (conflicted copy 2024-03-05 140709).ö").toUtf8() << QStringLiteral("Bücher/Ä.ö").toUtf8();
        QTest::newRow("no marker gives empty") << QByteArray("Docs/report.docx") << QByteArray();
        QTest::newRow("case-clash names are not recognised")
            << QByteArray("Docs/Report (case clash from 2024-03-05 140709).txt") << QByteArray();
    }

    void conflictFileBaseNameFromPattern()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, expected);
        QCOMPARE(Utility::conflictFileBaseNameFromPattern(name), expected);
    }
};

QTEST_GUILESS_MAIN(TestConflictFileNames)
#include "tst_conflictfilenames.moc"
