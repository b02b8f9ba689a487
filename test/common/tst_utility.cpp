/*
 * Tests the general helpers, the stop watch and the AppImage path lookup, mostly through tables of
 * rows that feed a slot of the same name without _data. Some checks cannot run inside the test
 * process, because they need a fresh environment at load time or end in a crash. For these the
 * program starts itself again with a mode in the environment; main sees the mode before any test
 * is set up, runs that one action and leaves its result in the output or exit status. Locale and
 * AppImage variables are shared by the whole process, so they are restored after each test.
 */
#include "common/appimagepath.h"
#include "common/stopwatch.h"
#include "common/utility.h"

#include <QtCore/QStorageInfo>
#include <QtCore/QCollator>
#include <QtTest/QtTest>

#include <cstdio>
#include <limits>

using namespace FHX;

namespace {

// The case rule is fixed when the library loads, so tests of it run this
// program again as a child with the environment they need. The child mode is
// chosen by this variable.
const char childModeVariable[] = "TST_UTILITY_CHILD";
// Carries the folder that holds the files Alpha and alpha. Only the "case" mode reads it; the
// crash mode works without it.
const char childDirVariable[] = "TST_UTILITY_DIR";

// Does the work of one child process and returns its exit code. The "case" mode answers on
// standard output with two digits, first the case rule and then whether the two names were judged
// equal, so "1 1" means case-preserving and equal. An unknown mode, or a crash call that came
// back, ends in 2.
int runChild(const QByteArray &mode)
{
    if (mode == "case") {
        const QString dir = qEnvironmentVariable(childDirVariable);
        const bool equal = Utility::fileNamesEqual(dir + QStringLiteral("/Alpha"), dir + QStringLiteral("/alpha"));
        std::printf("%d %d\n", Utility::fsCasePreserving() ? 1 : 0, equal ? 1 : 0);
        return 0;
    }
    if (mode == "crash") {
        Utility::crash();
    }
    return 2;
}

// Starts this same executable with the mode added to a copy of the given environment and returns
// its trimmed output. A child that does not finish within 60 seconds yields a text that matches no
// expected result, and status is then left as the caller set it. The QProcess destructor kills a
// child that is still running.
QByteArray runSelfAsChild(const QByteArray &mode, const QProcessEnvironment &environment, QProcess::ExitStatus *status = nullptr)
{
    QProcessEnvironment env = environment;
    env.insert(QString::fromLatin1(childModeVariable), QString::fromLatin1(mode));
    QProcess child;
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {});
    if (!child.waitForFinished(60000)) {
        return "child did not finish";
    }
    if (status) {
        *status = child.exitStatus();
    }
    return child.readAllStandardOutput().trimmed();
}

// Picks the function under test in the slash table. The rows store it as int, a type Qt Test can
// already put in a column, so the enum needs no registration.
enum SlashHelper { Trailing, NoTrailing, Leading, NoLeading };

} // namespace

class TestUtility : public QObject
{
    Q_OBJECT

private:
    QByteArray _savedAppDir;
    QByteArray _savedAppImage;
    // qgetenv gives an empty array both for an unset variable and for an empty one. These flags
    // keep the two apart, so that cleanup can unset what was not there before.
    bool _hadAppDir = false;
    bool _hadAppImage = false;

private Q_SLOTS:
    void initTestCase()
    {
        // Sorting depends on the default locale, so it is fixed before the first test and does not
        // vary with the machine's settings.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        _hadAppDir = qEnvironmentVariableIsSet("APPDIR");
        _hadAppImage = qEnvironmentVariableIsSet("APPIMAGE");
        _savedAppDir = qgetenv("APPDIR");
        _savedAppImage = qgetenv("APPIMAGE");
    }

    // Qt Test calls this after every test function and every data row, also when a check has
    // failed and left the function early. That is why tests may change the default locale, APPDIR
    // and APPIMAGE without undoing it themselves.
    void cleanup()
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        _hadAppDir ? qputenv("APPDIR", _savedAppDir) : qunsetenv("APPDIR");
        _hadAppImage ? qputenv("APPIMAGE", _savedAppImage) : qunsetenv("APPIMAGE");
    }

    void slashHelpers_data()
    {
        QTest::addColumn<int>("helper");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");

        QTest::newRow("trailing slash added") << int(Trailing) << "a/b" << "a/b/";
        QTest::newRow("trailing slash kept once") << int(Trailing) << "a/b/" << "a/b/";
        // The adding helpers treat an empty path like any other that lacks the slash, so the
        // result is the root "/". The removing helper in the last row leaves an empty path empty
        // instead.
        QTest::newRow("empty path gets a trailing slash") << int(Trailing) << "" << "/";
        QTest::newRow("trailing slash removed") << int(NoTrailing) << "a/b/" << "a/b";
        // Removal takes off a single slash and does not clean the path: "a//" becomes "a/", and
        // "//a" further down becomes "/a". A lone "/" is the exception in both directions, since
        // removing its slash would turn the root into an empty path.
        QTest::newRow("only one trailing slash removed") << int(NoTrailing) << "a//" << "a/";
        QTest::newRow("root keeps its trailing slash") << int(NoTrailing) << "/" << "/";
        QTest::newRow("path without trailing slash unchanged") << int(NoTrailing) << "a" << "a";
        QTest::newRow("leading slash added") << int(Leading) << "a/b" << "/a/b";
        QTest::newRow("leading slash kept once") << int(Leading) << "/a" << "/a";
        QTest::newRow("empty path gets a leading slash") << int(Leading) << "" << "/";
        QTest::newRow("leading slash removed") << int(NoLeading) << "/a/b" << "a/b";
        QTest::newRow("only one leading slash removed") << int(NoLeading) << "//a" << "/a";
        QTest::newRow("root keeps its leading slash") << int(NoLeading) << "/" << "/";
        QTest::newRow("empty path stays empty") << int(NoLeading) << "" << "";
    }

    void slashHelpers()
    {
        QFETCH(int, helper);
        QFETCH(QString, path);
        QFETCH(QString, expected);
        switch (helper) {
        case Trailing:
            QCOMPARE(Utility::trailingSlashPath(path), expected);
            break;
        case NoTrailing:
            QCOMPARE(Utility::noTrailingSlashPath(path), expected);
            break;
        case Leading:
            QCOMPARE(Utility::leadingSlashPath(path), expected);
            break;
        case NoLeading:
            QCOMPARE(Utility::noLeadingSlashPath(path), expected);
            break;
        }
    }

    void isPathWindowsDrivePartitionRoot_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("expected");
        QTest::newRow("letter and colon") << "E:" << true;
        QTest::newRow("lower-case letter with slash") << "e:/" << true;
        QTest::newRow("letter with backslash") << "D:\\" << true;
        // A third character is accepted only if it is a slash or backslash. Two characters must be
        // a letter and a colon, and anything longer than three, such as "E:\\x" in source form, is
        // already below the root.
        QTest::newRow("other third character") << "E:x" << false;
        QTest::newRow("digit is no drive letter") << "1:" << false;
        QTest::newRow("letter alone") << "E" << false;
        QTest::newRow("path below the root") << "E:\\x" << false;
        QTest::newRow("empty path") << "" << false;
        QTest::newRow("Unix root") << "/" << false;
    }

    void isPathWindowsDrivePartitionRoot()
    {
        QFETCH(QString, path);
        QFETCH(bool, expected);
        QCOMPARE(Utility::isPathWindowsDrivePartitionRoot(path), expected);
    }

    void fullRemotePathToRemoteSyncRootRelative_data()
    {
        QTest::addColumn<QString>("fullPath");
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("expected");
        QTest::newRow("path below the root") << "/Photos/2024/a.jpg" << "/Photos" << "2024/a.jpg";
        QTest::newRow("root given with trailing slash") << "/Photos/2024/a.jpg" << "/Photos/" << "2024/a.jpg";
        // The result has neither a leading nor a trailing slash: "/Photos/2024/" below "/Photos"
        // gives "2024". Paths outside the root are not trimmed at all, which the "/Music/b.mp3/"
        // row shows by keeping both of its slashes.
        QTest::newRow("folder below the root loses its trailing slash") << "/Photos/2024/" << "/Photos" << "2024";
        QTest::newRow("server root as sync root") << "/Photos/2024/a.jpg" << "/" << "Photos/2024/a.jpg";
        QTest::newRow("empty sync root strips one slash at each end") << "/Photos/2024/" << "" << "Photos/2024";
        QTest::newRow("path outside the root comes back unchanged") << "/Music/b.mp3/" << "/Photos" << "/Music/b.mp3/";
        // The root has to match up to a slash. A plain prefix test would accept "/PhotosOld/a.jpg"
        // for "/Photos" and cut the name in the middle.
        QTest::newRow("sibling with the root as name prefix is outside") << "/PhotosOld/a.jpg" << "/Photos" << "/PhotosOld/a.jpg";
        QTest::newRow("root is compared case-sensitively") << "/photos/a.jpg" << "/Photos" << "/photos/a.jpg";
    }

    void fullRemotePathToRemoteSyncRootRelative()
    {
        QFETCH(QString, fullPath);
        QFETCH(QString, root);
        QFETCH(QString, expected);
        QCOMPARE(Utility::fullRemotePathToRemoteSyncRootRelative(fullPath, root), expected);
    }

    void concatUrlPath_data()
    {
        QTest::addColumn<QUrl>("base");
        QTest::addColumn<QString>("append");
        QTest::addColumn<QString>("query");
        // The expected value is the encoded byte form, compared with toEncoded(). A comparison of
        // readable strings could hide a character that was encoded twice or not at all.
        QTest::addColumn<QByteArray>("expected");
        const QUrl withSlash(QStringLiteral("https://cloud.example/a/b/"));
        const QUrl withoutSlash(QStringLiteral("https://cloud.example/a/b"));
        QTest::newRow("slash on both sides is joined once") << withSlash << "/c" << "" << QByteArray("https://cloud.example/a/b/c");
        QTest::newRow("slash on neither side is inserted") << withoutSlash << "c" << "" << QByteArray("https://cloud.example/a/b/c");
        QTest::newRow("slash on the base only") << withSlash << "c" << "" << QByteArray("https://cloud.example/a/b/c");
        QTest::newRow("slash on the appended path only") << withoutSlash << "/c" << "" << QByteArray("https://cloud.example/a/b/c");
        QTest::newRow("query is set") << withoutSlash << "c" << "format=json&x=1"
                                      << QByteArray("https://cloud.example/a/b/c?format=json&x=1");
        // The two empty arguments act differently. An empty path adds nothing, not even a slash,
        // while an empty query replaces the old one, so "?old=1" disappears. The "%20" already in
        // the base stays as it is.
        QTest::newRow("empty path keeps the path but empty query removes the old one")
            << QUrl(QStringLiteral("https://cloud.example/a%20b?old=1")) << "" << "" << QByteArray("https://cloud.example/a%20b");
        // The appended text is a plain name, not URL syntax. "#" and "?" must not start a fragment
        // or query, and a "%" is itself encoded as "%25". In the base of the next row "%25" is
        // already encoded and must not grow into "%2525".
        QTest::newRow("special characters in names are encoded")
            << withoutSlash << "x y#1?%.txt" << "" << QByteArray("https://cloud.example/a/b/x%20y%231%3F%25.txt");
        QTest::newRow("encoded base path is not encoded twice")
            << QUrl(QStringLiteral("https://cloud.example/100%25/")) << "c" << "" << QByteArray("https://cloud.example/100%25/c");
    }

    void concatUrlPath()
    {
        QFETCH(QUrl, base);
        QFETCH(QString, append);
        QFETCH(QString, query);
        QFETCH(QByteArray, expected);
        QCOMPARE(Utility::concatUrlPath(base, append, QUrlQuery(query)).toEncoded(), expected);
    }

    void normalizeEtag_data()
    {
        QTest::addColumn<QByteArray>("etag");
        QTest::addColumn<QByteArray>("expected");
        // Both the enclosing quotes and the "-gzip" ending go, so a tag sent with a compressed
        // reply equals the one sent without compression. The suffix counts only at the end of the
        // value, inside the quotes if there are any.
        QTest::newRow("quoted with gzip suffix") << QByteArray("\"abc-gzip\"") << QByteArray("abc");
        QTest::newRow("unquoted with gzip suffix") << QByteArray("abc-gzip") << QByteArray("abc");
        QTest::newRow("quoted") << QByteArray("\"abc\"") << QByteArray("abc");
        QTest::newRow("bare value unchanged") << QByteArray("abc") << QByteArray("abc");
        QTest::newRow("two quotes become empty") << QByteArray("\"\"") << QByteArray("");
        // This value begins with W and not with a quote, so it is not enclosed in quotes as a
        // whole and comes back untouched.
        QTest::newRow("weak validator keeps its quotes") << QByteArray("W/\"abc\"") << QByteArray("W/\"abc\"");
        QTest::newRow("gzip in the middle stays") << QByteArray("\"a-gzipb\"") << QByteArray("a-gzipb");
    }

    void normalizeEtag()
    {
        QFETCH(QByteArray, etag);
        QFETCH(QByteArray, expected);
        QCOMPARE(Utility::normalizeEtag(etag), expected);
    }

    void sanitizeForFileName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        // The "\a" in the literal is the bell control character and the "d" after it is an
        // ordinary letter, which is why the result ends in "d".
        QTest::newRow("reserved and control characters removed") << QStringLiteral("a:b*c\ad") << "abcd";
        QTest::newRow("all nine reserved characters removed") << QStringLiteral("x/?<>\\:*|\"y") << "xy";
        QTest::newRow("only removed characters gives empty") << QStringLiteral(":*\t\n") << "";
        QTest::newRow("format characters removed") << QStringLiteral("a\u200Bb\u00ADc") << "abc";
        // U+E0001 takes two UTF-16 units in a QString. Looking at single units would find only
        // surrogates and miss the format character, so the name has to be judged by whole code
        // points. The emoji in the next row also takes two units and must stay.
        QTest::newRow("format character outside the basic plane removed")
            << (QStringLiteral("a") + QString::fromUcs4(U"\U000E0001") + QStringLiteral("b")) << "ab";
        QTest::newRow("letters, blanks, dots and emoji stay")
            << (QStringLiteral("Ünï €. (x)") + QString::fromUcs4(U"\U0001F600"))
            << (QStringLiteral("Ünï €. (x)") + QString::fromUcs4(U"\U0001F600"));
    }

    void sanitizeForFileName()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QCOMPARE(Utility::sanitizeForFileName(name), expected);
    }

    void leftWholeCharacters_data()
    {
        // maxBytes counts UTF-8 bytes, while the text is cut only between characters as a reader
        // sees them. The result may therefore be shorter than the room allows, and it is empty if
        // not even the first character fits.
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("maxBytes");
        QTest::addColumn<QString>("expected");
        QTest::newRow("text that fits stays whole") << QStringLiteral("abc") << 3 << QStringLiteral("abc");
        QTest::newRow("ASCII is cut at the byte count") << QStringLiteral("abcdef") << 4 << QStringLiteral("abcd");
        QTest::newRow("no room gives empty") << QStringLiteral("abc") << 0 << QString();
        // Each of these characters takes three bytes in UTF-8, nine in total. Eight bytes hold two
        // of them, and the two bytes left over stay unused.
        QTest::newRow("a three-byte character is not cut through") << QStringLiteral("日本語") << 8 << QStringLiteral("日本");
        // Each emoji takes four bytes, so seven bytes have room for one. Half of a surrogate pair
        // would not be valid text.
        QTest::newRow("a surrogate pair is not split")
            << QString::fromUcs4(U"\U0001F600\U0001F601") << 7 << QString::fromUcs4(U"\U0001F600");
        // The letter takes one byte and its mark two. Four bytes would hold the first pair and the
        // second bare "e", but that letter would lose its accent, so it is dropped too.
        QTest::newRow("a letter keeps its combining mark") << QStringLiteral("e\u0301e\u0301") << 4 << QStringLiteral("e\u0301");
        QTest::newRow("a character wider than the room gives empty") << QStringLiteral("日x") << 2 << QString();
    }

    void leftWholeCharacters()
    {
        QFETCH(QString, text);
        QFETCH(int, maxBytes);
        QFETCH(QString, expected);
        QCOMPARE(Utility::leftWholeCharacters(text, maxBytes), expected);
    }

    void hasControlCharacters_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("expected");
        QTest::newRow("a NUL is one") << QString(QChar(0)) + QStringLiteral("a") << true;
        QTest::newRow("a tab is one") << QStringLiteral("a\tb") << true;
        QTest::newRow("a line break is one") << QStringLiteral("Docs/a\r\nb") << true;
        // The rows sit on the borders of the two blocks that count: U+0000 to U+001F, and U+007F
        // to U+009F. Their neighbours, the space, "~" and U+00A0, must not count. Format
        // characters and the line separator are outside as well, although they are invisible too.
        QTest::newRow("the last of the first block is one") << QStringLiteral("a\u001Fb") << true;
        QTest::newRow("DEL is one") << QStringLiteral("a\u007Fb") << true;
        QTest::newRow("the first of the second block is one") << QStringLiteral("a\u0080b") << true;
        QTest::newRow("the next line character is one") << QStringLiteral("Docs/a\u0085b") << true;
        QTest::newRow("the last of the second block is one") << QStringLiteral("a\u009Fb") << true;
        QTest::newRow("a no-break space is none") << QStringLiteral("a\u00A0b") << false;
        QTest::newRow("a space and the last printable ASCII character are none") << QStringLiteral("a ~b") << false;
        QTest::newRow("a format character is none") << QStringLiteral("a\u200Bb") << false;
        QTest::newRow("the line separator is none") << QStringLiteral("a\u2028b") << false;
        QTest::newRow("letters and an emoji are none")
            << (QStringLiteral("Ünï €/x") + QString::fromUcs4(U"\U0001F600")) << false;
        QTest::newRow("the empty text has none") << QString() << false;
    }

    void hasControlCharacters()
    {
        QFETCH(QString, text);
        QFETCH(bool, expected);
        QCOMPARE(Utility::hasControlCharacters(text), expected);
    }

    // Compares the helper with Qt's own character data for each of the 65536 UTF-16 units,
    // surrogates included. The table above only samples the borders.
    void controlCharactersAreUnicodeCategoryCc()
    {
        // The counter is wider than 16 bits on purpose. A char16_t would wrap from 0xFFFF to 0,
        // and the loop would never end.
        for (char32_t u = 0; u <= 0xFFFF; ++u) {
            const QChar c(static_cast<char16_t>(u));
            if (Utility::hasControlCharacters(QStringView(&c, 1)) != (c.category() == QChar::Other_Control)) {
                QFAIL(qPrintable(QStringLiteral("U+%1 is judged against its category").arg(uint(u), 4, 16, QLatin1Char('0'))));
            }
        }
    }

    void escape()
    {
        // Angle brackets, the ampersand and double quotes are replaced, but the apostrophe stays.
        // Escaped text is thus fit for an attribute in double quotes, not for one in single
        // quotes.
        QCOMPARE(Utility::escape(QStringLiteral("<a href=\"x\">&'</a>")),
            QStringLiteral("&lt;a href=&quot;x&quot;&gt;&amp;'&lt;/a&gt;"));
        QCOMPARE(Utility::fileNameForGuiUse(QStringLiteral("a:b")), QStringLiteral("a:b"));
    }

    void sortFilenames_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("expected");
        const QLocale english(QLocale::English, QLocale::UnitedStates);
        QTest::newRow("numbers by value, case ignored")
            << english << QStringList{"file10", "File2", "file1"} << QStringList{"file1", "File2", "file10"};
        // The order must not depend on the user's locale being a real language: digits by value
        // and letters regardless of case have to hold for the C locale as well.
        QTest::newRow("numbers by value in the C locale too")
            << QLocale::c() << QStringList{"file10", "File2", "file1"} << QStringList{"file1", "File2", "file10"};
        QTest::newRow("accented letters next to their base letter")
            << english << QStringList{"b", "Äpfel", "a"} << QStringList{"a", "Äpfel", "b"};
        QTest::newRow("longer digit runs compare by value")
            << english << QStringList{"IMG_100.jpg", "IMG_20.jpg", "IMG_3.jpg"}
            << QStringList{"IMG_3.jpg", "IMG_20.jpg", "IMG_100.jpg"};
    }

    void sortFilenames()
    {
        QFETCH(QLocale, locale);
        QFETCH(QStringList, names);
        QFETCH(QStringList, expected);
        // sortFilenames gets no locale argument, so the row's locale has to be the default before
        // the call. cleanup puts English back for the next row.
        QLocale::setDefault(locale);
        Utility::sortFilenames(names);
        QCOMPARE(names, expected);
    }

    // A large listing comes out exactly as a sort that collates both names
    // at every comparison would put it.
    void sortFilenamesKeepsTheCollatorsOrderOnALargeListing()
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // The pieces mix case, accents, punctuation and digits. Digit pieces can touch the number
        // that follows and form longer runs, and "007" brings leading zeros.
        const QStringList parts{"file", "File", "IMG_", "äpfel", "Apfel", "b", "B-", "z.", "ñ", "10", "2", "007", " ", "_"};
        QStringList names;
        // The names are computed, not random, so a failure can be repeated. For i = 1 the indexes
        // are 7 and 16 % 14 = 2, the number is 7919 % 1201 = 713 and the last index is 0, which
        // gives "z.IMG_713file".
        for (int i = 0; i < 3000; ++i) {
            names << parts[(i * 7) % parts.size()] + parts[(i * 13 + 3) % parts.size()] + QString::number((i * 7919) % 1201)
                    + parts[(i / 5) % parts.size()];
        }
        QStringList expected = names;
        // The reference uses the settings expected of the helper: the same locale, digits compared
        // by value, and case ignored. With other settings the two orders would differ for reasons
        // unrelated to the sort.
        QCollator collator{QLocale(QLocale::English, QLocale::UnitedStates)};
        collator.setNumericMode(true);
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        std::sort(expected.begin(), expected.end(), collator);
        Utility::sortFilenames(names);
        // Equal sizes are checked first because the loop below uses one index for both lists.
        QCOMPARE(names.size(), expected.size());
        for (qsizetype i = 0; i < names.size(); ++i) {
            // Names that collate equal may trade places.
            QVERIFY2(collator.compare(names[i], expected[i]) == 0, qPrintable(names[i] + QStringLiteral(" / ") + expected[i]));
        }
    }

    void fileNamesEqual_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("expected");
        QTest::newRow("same path") << "Alpha" << "Alpha" << true;
        QTest::newRow("same file through a parent reference") << "Alpha" << "sub/../Alpha" << true;
        QTest::newRow("symbolic link names its target") << "link" << "Alpha" << true;
        QTest::newRow("same folder with trailing slash") << "sub" << "sub/" << true;
        QTest::newRow("different files") << "Alpha" << "Beta" << false;
        QTest::newRow("first missing") << "Missing" << "Alpha" << false;
        QTest::newRow("second missing") << "Alpha" << "Missing" << false;
        // Only "Alpha" is created, so on a case-sensitive file system "ALPHA" names nothing. A
        // missing file on either side makes the answer false.
        QTest::newRow("case variant that does not exist") << "Alpha" << "ALPHA" << false;
    }

    void fileNamesEqual()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(bool, expected);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QDir d(dir.path());
        // The folder has to exist for "sub/../Alpha" to resolve, since the system walks through
        // "sub" before it goes back up.
        QVERIFY(d.mkdir(QStringLiteral("sub")));
        for (const auto &name : {QStringLiteral("Alpha"), QStringLiteral("Beta")}) {
            QFile f(d.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QVERIFY(QFile::link(d.filePath(QStringLiteral("Alpha")), d.filePath(QStringLiteral("link"))));
        QCOMPARE(Utility::fileNamesEqual(d.filePath(first), d.filePath(second)), expected);
    }

    void caseRuleFollowsEnvironment_data()
    {
        QTest::addColumn<QString>("value"); // null: variable unset
        QTest::addColumn<bool>("casePreserving");
        // A null QString leaves the variable unset, whereas the empty literal in the next row is
        // not null and sets it to an empty value. Both must give the case-sensitive rule.
        QTest::newRow("unset: names are case-sensitive") << QString() << false;
        QTest::newRow("empty: names are case-sensitive") << QStringLiteral("") << false;
        QTest::newRow("1: case-preserving") << QStringLiteral("1") << true;
        QTest::newRow("other non-zero number: case-preserving") << QStringLiteral("-7") << true;
        QTest::newRow("0: case-sensitive") << QStringLiteral("0") << false;
        QTest::newRow("not a number: case-sensitive") << QStringLiteral("abc") << false;
    }

    void caseRuleFollowsEnvironment()
    {
        QFETCH(QString, value);
        QFETCH(bool, casePreserving);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Two distinct files whose names differ only in case.
        for (const auto &name : {QStringLiteral("Alpha"), QStringLiteral("alpha")}) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The variable could be inherited from the shell that started the tests. Without this
        // removal the unset row would then test that value.
        env.remove(QStringLiteral("FERNHOLD_TEST_CASE_PRESERVING"));
        if (!value.isNull()) {
            env.insert(QStringLiteral("FERNHOLD_TEST_CASE_PRESERVING"), value);
        }
        env.insert(QString::fromLatin1(childDirVariable), dir.path());
        // Both files exist and are different files, so a second digit of 1 can only come from the
        // case rule and not from the two names reaching the same file.
        const QByteArray expected = casePreserving ? "1 1" : "0 0";
        QCOMPARE(runSelfAsChild("case", env), expected);
    }

    void timeConversions_data()
    {
        QTest::addColumn<qint64>("msecs");
        QTest::addColumn<qint64>("seconds");
        // -1500 ms becomes -1 and not -2, because the fraction is cut off toward zero. Rounding
        // down would agree for dates after 1970 and differ only before.
        QTest::newRow("1.5 s before the epoch truncates toward zero") << qint64(-1500) << qint64(-1);
        QTest::newRow("1.5 s after the epoch") << qint64(1500) << qint64(1);
        QTest::newRow("just under a second") << qint64(999) << qint64(0);
        QTest::newRow("whole seconds before the epoch") << qint64(-2000) << qint64(-2);
        QTest::newRow("a date in 2023") << qint64(1700000000123) << qint64(1700000000);
    }

    void timeConversions()
    {
        QFETCH(qint64, msecs);
        QFETCH(qint64, seconds);
        QCOMPARE(Utility::qDateTimeToTime_t(QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC)), seconds);
        // The way back starts from the whole seconds, so the milliseconds are gone: 1500 ms
        // becomes 1 s and returns as 1000 ms. The result is in local time although the input was
        // UTC; the instant is the same.
        const QDateTime back = Utility::qDateTimeFromTime_t(seconds);
        QCOMPARE(back.timeSpec(), Qt::LocalTime);
        QCOMPARE(back.toMSecsSinceEpoch(), seconds * 1000);
    }

    void timeFromSecondsOutOfRangeIsInvalid()
    {
        // Qt counts milliseconds in 64 bits, and these seconds times 1000 do not fit. The result
        // has to be an invalid date, not a wrapped one that looks real.
        QVERIFY(!Utility::qDateTimeFromTime_t(std::numeric_limits<qint64>::max()).isValid());
        QVERIFY(!Utility::qDateTimeFromTime_t(std::numeric_limits<qint64>::min()).isValid());
    }

    void sizeClamps_data()
    {
        QTest::addColumn<int>("width"); // 0 int, 1 unsigned int, 2 DWORD
        QTest::addColumn<quint64>("size");
        QTest::addColumn<quint64>("expected");
        // 2147483648 is one more than the largest 32-bit int and must come out as 2147483647. An
        // unchecked conversion would make it negative. The unsigned rows do the same at
        // 4294967295.
        QTest::newRow("int: above the limit is clamped") << 0 << quint64(2147483648u) << quint64(2147483647);
        QTest::newRow("int: at the limit unchanged") << 0 << quint64(2147483647) << quint64(2147483647);
        QTest::newRow("int: far above the limit") << 0 << std::numeric_limits<quint64>::max() << quint64(2147483647);
        QTest::newRow("uint: above the limit is clamped") << 1 << quint64(4294967296ull) << quint64(4294967295u);
        QTest::newRow("uint: at the limit unchanged") << 1 << quint64(4294967295u) << quint64(4294967295u);
        QTest::newRow("DWORD: above the limit is clamped") << 2 << quint64(5000000000ull) << quint64(4294967295u);
        QTest::newRow("DWORD: small size unchanged") << 2 << quint64(42) << quint64(42);
    }

    void sizeClamps()
    {
        QFETCH(int, width);
        QFETCH(quint64, size);
        QFETCH(quint64, expected);
        quint64 result = 0;
        switch (width) {
        case 0:
            result = quint64(Utility::convertSizeToInt(size));
            break;
        case 1:
            result = Utility::convertSizeToUint(size);
            break;
        default:
            result = Utility::convertSizeToDWORD(size);
            break;
        }
        QCOMPARE(result, expected);
        // The helpers take the size by reference and change it together with the return value, so
        // a caller can go on using its own variable as the length. Here size is the local copy of
        // the row.
        QCOMPARE(size, expected); // the clamped value is written back
    }

    void randStaysInRange()
    {
        for (int i = 0; i < 2000; ++i) {
            const int r = Utility::rand();
            // Both ends of the range are allowed, 0 as well as 32766. The loop is a sample of 2000
            // draws, so it can show a value outside the range but cannot prove that there is none.
            QVERIFY2(r >= 0 && r <= 32766, qPrintable(QString::number(r)));
        }
    }

    void writeRandomFile()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString sized = dir.filePath(QStringLiteral("sized"));
        QVERIFY(Utility::writeRandomFile(sized, 500));
        QFile file(sized);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        QCOMPARE(content.size(), 500);
        // Every byte must be plain 7-bit. The cast matters where char is signed: a byte of 200
        // would read as -56 there and pass the comparison.
        QVERIFY(std::all_of(content.begin(), content.end(), [](char c) { return static_cast<unsigned char>(c) < 128; }));

        const QString unsized = dir.filePath(QStringLiteral("unsized"));
        QVERIFY(Utility::writeRandomFile(unsized));
        // Without a size the length is picked by the helper, and only its upper limit is fixed,
        // the same 32766 as for rand. An empty file would pass too.
        QVERIFY(QFileInfo(unsized).size() <= 32766);

        // Missing parent folders are not created; the call reports failure instead.
        QVERIFY(!Utility::writeRandomFile(dir.filePath(QStringLiteral("missing/folder/file"))));
    }

    void freeDiskSpace()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const qint64 free = Utility::freeDiskSpace(dir.path());
        const qint64 reference = QStorageInfo(dir.path()).bytesAvailable();
        QVERIFY(free > 0);
        // Other processes write meanwhile; the two readings only need to agree roughly.
        QVERIFY2(qAbs(free - reference) < 256 * 1024 * 1024, qPrintable(QStringLiteral("%1 vs %2").arg(free).arg(reference)));
        // A path that cannot be queried gives -1, which stays distinct from 0 bytes on a full
        // disk.
        QCOMPARE(Utility::freeDiskSpace(dir.filePath(QStringLiteral("does/not/exist"))), qint64(-1));
    }

    void crashEndsTheProcessAbnormally()
    {
        // Starts out as the wrong answer. If the child times out, status is not written and the
        // comparison fails, as it should.
        QProcess::ExitStatus status = QProcess::NormalExit;
        runSelfAsChild("crash", QProcessEnvironment::systemEnvironment(), &status);
        QCOMPARE(status, QProcess::CrashExit);
    }

    void versionOfInstalledBinaryIsEmpty()
    {
        QVERIFY(Utility::versionOfInstalledBinary(QStringLiteral("true")).isEmpty());
    }

    void freshStopWatchIsEmpty()
    {
        // The watch is const, so asking for times cannot start it. Names without a lap give 0 or a
        // null time, not an error.
        const Utility::StopWatch watch;
        QVERIFY(watch.startTime().isNull());
        QCOMPARE(watch.durationOfLap(QStringLiteral("any")), quint64(0));
        QVERIFY(watch.timeOfLap(QStringLiteral("any")).isNull());
    }

    void stopWatchStartsItselfOnFirstLap()
    {
        Utility::StopWatch watch;
        // The start time is created inside addLapTime, so it can only be pinned between two clock
        // readings. The limits are inclusive because all of this may happen within one
        // millisecond.
        const QDateTime before = QDateTime::currentDateTimeUtc();
        watch.addLapTime(QStringLiteral("discovery"));
        const QDateTime after = QDateTime::currentDateTimeUtc();
        QVERIFY(watch.startTime().isValid());
        QCOMPARE(watch.startTime().timeSpec(), Qt::UTC);
        QVERIFY(watch.startTime() >= before && watch.startTime() <= after);
        QVERIFY(watch.timeOfLap(QStringLiteral("never")).isNull());
        QCOMPARE(watch.durationOfLap(QStringLiteral("never")), quint64(0));
    }

    void stopWatchLapsSurviveStopAndGoWithReset()
    {
        Utility::StopWatch watch;
        watch.start();
        QThread::msleep(3);
        const quint64 lap = watch.addLapTime(QStringLiteral("phase"));
        QVERIFY(lap >= 3);
        QCOMPARE(watch.durationOfLap(QStringLiteral("phase")), lap);
        // A lap is stored as milliseconds since the start, and its time of day is derived from
        // that: with a lap of 3 it is the start time plus 3 ms.
        QCOMPARE(watch.timeOfLap(QStringLiteral("phase")), watch.startTime().addMSecs(qint64(lap)));

        const quint64 total = watch.stop();
        // stop records a lap of its own under this reserved name. It may equal the lap before it
        // if both fall into the same millisecond, hence >= and not >.
        const quint64 end = watch.durationOfLap(QStringLiteral("_STOPWATCH_END"));
        QVERIFY(end >= lap);
        QVERIFY(total >= end);

        // The copy is taken before the restart and the reset, and the checks on it further down
        // show that it keeps its own laps. Starting again keeps the laps of the original as well;
        // only reset clears them.
        const Utility::StopWatch copy = watch;
        watch.start();
        QCOMPARE(watch.durationOfLap(QStringLiteral("phase")), lap);
        QCOMPARE(copy.durationOfLap(QStringLiteral("_STOPWATCH_END")), end);

        watch.reset();
        QCOMPARE(watch.durationOfLap(QStringLiteral("phase")), quint64(0));
        // After a reset the start time is the Unix epoch, a valid date, unlike the null time of a
        // watch that was never started. A null test does not recognise a watch that was reset.
        QCOMPARE(watch.startTime(), QDateTime::fromMSecsSinceEpoch(0, Qt::UTC));
        QCOMPARE(copy.durationOfLap(QStringLiteral("phase")), lap);
    }

    void stoppedWatchRestartsOnNextLap()
    {
        Utility::StopWatch watch;
        watch.start();
        QThread::msleep(3);
        watch.stop();
        const QDateTime firstStart = watch.startTime();
        // The second pause sets the two starts apart. At least 6 ms have passed since the first
        // start by now, so a lap counted from the old start would include both pauses, while one
        // from a fresh start is close to 0.
        QThread::msleep(3);
        // A new lap after stop measures from a fresh start, not from the old one.
        const quint64 lap = watch.addLapTime(QStringLiteral("after"));
        QVERIFY(watch.startTime() > firstStart);
        QVERIFY(qint64(lap) < firstStart.msecsTo(QDateTime::currentDateTimeUtc()));
    }

    void appImagePath_data()
    {
        QTest::addColumn<bool>("setAppDir");
        QTest::addColumn<QString>("appDirSuffix"); // application directory below APPDIR
        QTest::addColumn<bool>("imageExists");
        QTest::addColumn<bool>("coherent");
        QTest::addColumn<bool>("resolvesToImage");
        QTest::newRow("no APPDIR: not an AppImage") << false << "usr/bin" << true << false << false;
        QTest::newRow("running from usr/bin of the mount") << true << "usr/bin" << true << true << true;
        // None of the folders below the mount are created by the test, so this form can match
        // usr/bin only by cleaning the path text, not by asking the file system.
        QTest::newRow("unclean form of the same folder") << true << "usr/./lib/../bin/" << true << true << true;
        QTest::newRow("other folder of the mount") << true << "usr/lib" << true << false << false;
        // Coherent speaks only of the folder layout: the application runs from usr/bin below
        // APPDIR. A path to the image also needs the image file to exist, so this row is coherent
        // and still falls back.
        QTest::newRow("image file missing falls back") << true << "usr/bin" << false << true << false;
    }

    void appImagePath()
    {
        QFETCH(bool, setAppDir);
        QFETCH(QString, appDirSuffix);
        QFETCH(bool, imageExists);
        QFETCH(bool, coherent);
        QFETCH(bool, resolvesToImage);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString mount = dir.filePath(QStringLiteral("mount"));
        const QString image = dir.filePath(QStringLiteral("Tessarine.AppImage"));
        if (imageExists) {
            QFile f(image);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        setAppDir ? qputenv("APPDIR", QFile::encodeName(mount)) : qunsetenv("APPDIR");
        // APPIMAGE is set in every row, even without APPDIR, so the first row shows that this
        // variable alone does not make the program count as an AppImage.
        qputenv("APPIMAGE", QFile::encodeName(image));
        const QString applicationDir = mount + QLatin1Char('/') + appDirSuffix;
        const QString fallback = QStringLiteral("/usr/bin/tessarine");

        QCOMPARE(AppImagePath::isCoherentAppImageRuntime(applicationDir), coherent);
        // The two lookups differ only when there is no usable image: this one returns an empty
        // string, while resolveExecutablePath hands back the given fallback.
        QCOMPARE(AppImagePath::coherentAppImagePath(applicationDir), resolvesToImage ? image : QString());
        QCOMPARE(AppImagePath::resolveExecutablePath(applicationDir, fallback), resolvesToImage ? image : fallback);
    }
};

int main(int argc, char *argv[])
{
    // This has to come before the test run. A child that ignored its mode would run the whole
    // suite and start further children of its own. The child also works without an application
    // object.
    const QByteArray childMode = qgetenv(childModeVariable);
    if (!childMode.isEmpty()) {
        return runChild(childMode);
    }
    QCoreApplication app(argc, argv);
    TestUtility test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_utility.moc"
