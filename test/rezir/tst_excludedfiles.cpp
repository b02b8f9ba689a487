/*
 * Tests which names the sync leaves out, from the syntax of the list files to the verdict on a
 * path. Patterns reach an ExcludedFiles object from registered lists, read on reload, or by hand
 * through addManualExclude(). A path is then judged in two ways: the traversal test looks at one
 * item and expects its parents to have been judged before, while the one-shot test looks at the
 * folders above as well. Built-in rules apply before and without any pattern. Tests that need
 * lists or real entries work in a temporary sync folder; the others use a fixed root path.
 */
#include "rezir/excludedfiles.h"
#include "logcapture.h"
#include "tempfiles.h"
#include "unprivileged.h"
#include "common/utility.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

using namespace FHX;

namespace {

// Ends in a slash because relative paths are appended to it directly.
const QString syncRoot = QStringLiteral("/sync/");

using Fixtures::writeFile;

QStringList sorted(QStringList list)
{
    // Takes a copy, so the caller's list keeps its order.
    list.sort();
    return list;
}

int verdict(ExcludedFiles &excluded, const QString &path, ItemType type = ItemTypeFile)
{
    // The path is relative to the sync root and its parents are not looked at. The result is
    // turned into an int so that it compares with the int columns of the data tables.
    return excluded.traversalPatternMatch(path, type);
}

// A sync folder on disk, for the tests that read list files.
struct SyncFolder
{
    QTemporaryDir dir;
    // Initialised from `dir`, so it must stay declared after it. The sync folder is one level
    // down, which leaves room beside it for lists that come from outside.
    QString root = dir.path() + QLatin1String("/sync/");

    SyncFolder() { QDir().mkpath(root); }
    QString path(const QString &relative) const { return root + relative; }
};

} // namespace

class TestExcludedFiles : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void listFileSyntax_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("patterns");

        QTest::newRow("blank and comment lines add nothing") << QByteArray("  \n\t\r\n# note\n   # indented note\n") << QStringList();
        QTest::newRow("a lone star adds nothing, blanks or not") << QByteArray("*\n  *\t\n") << QStringList();
        // The C++ literal stands for a backslash and a star. The pair is kept, since the star
        // alone would be dropped as in the row above; the translation to a regular expression
        // later reads it as a literal star.
        QTest::newRow("a backslash and a star stay a two-character pattern") << QByteArray("\\*\n") << QStringList{QStringLiteral("\\*")};
        // Unlike the star, the question mark loses its backslash on loading and so acts as a
        // wildcard afterwards.
        QTest::newRow("an escaped question mark becomes a wildcard") << QByteArray("\\?\n") << QStringList{QStringLiteral("?")};
        QTest::newRow("an escaped hash makes a pattern, not a comment") << QByteArray("\\#x#\n") << QStringList{QStringLiteral("#x#")};
        // Only \t is expanded, to a tab. \x and the backslash at the end stay, and the doubled
        // backslash is taken as a pair, so the n behind it does not become a line break.
        QTest::newRow("control escapes expand, others stay for the translator")
            << QByteArray("a\\tb\\x\\\\n\\\n") << QStringList{QStringLiteral("a\tb\\x\\\\n\\")};
        QTest::newRow("outer blanks and CR LF are trimmed, inner blanks kept")
            << QByteArray("  my file.txt \r\nnext\r\n") << QStringList{QStringLiteral("my file.txt"), QStringLiteral("next")};
        QTest::newRow("UTF-8 lines are decoded") << QByteArray("r\xc3\xa9sum\xc3\xa9.tmp\n") << QStringList{QStringLiteral("résumé.tmp")};
        // The rows on directives take the client's version to be 33.0.7, which is what an object
        // has when setClientVersion() was not called.
        QTest::newRow("a true directive keeps the next line") << QByteArray("#!version == 33.0.7\nkeep\n") << QStringList{QStringLiteral("keep")};
        QTest::newRow("a false directive drops the next line unseen")
            << QByteArray("#!version < 3.0.0\ndrop\nkeep\n") << QStringList{QStringLiteral("keep")};
        // 33.0.10 is above 33.0.7 as numbers, while as text "10" would sort before "7". The first
        // directive is therefore false and the second true.
        QTest::newRow("versions compare as numbers")
            << QByteArray("#!version >= 33.0.10\ndrop\n#!version <= 33.0.10\nkeep\n") << QStringList{QStringLiteral("keep")};
        // The first directive is false and skips the next line, whatever it holds. Had the second
        // one been evaluated, it would have been false as well and "kept" would be missing.
        QTest::newRow("a false directive swallows the directive after it")
            << QByteArray("#!version > 40.0.0\n#!version < 1.0.0\nkept\n") << QStringList{QStringLiteral("kept")};
        // A directive that cannot be read counts as a comment. "< 1.0.0" would be false for
        // 33.0.7, so the kept line shows that it was not evaluated.
        QTest::newRow("two spaces in a directive change nothing") << QByteArray("#!version  < 1.0.0\nkeep\n") << QStringList{QStringLiteral("keep")};
        QTest::newRow("a version of two pieces changes nothing") << QByteArray("#!version < 1.0\nkeep\n") << QStringList{QStringLiteral("keep")};
        QTest::newRow("at or below the client's own version keeps the next line")
            << QByteArray("#!version <= 33.0.7\nkeep\n") << QStringList{QStringLiteral("keep")};
        QTest::newRow("at or above the client's own version keeps the next line")
            << QByteArray("#!version >= 33.0.7\nkeep\n") << QStringList{QStringLiteral("keep")};
        QTest::newRow("an unknown operator keeps the next line") << QByteArray("#!version != 33.0.7\nkeep\n") << QStringList{QStringLiteral("keep")};
        // The x reads as 0, which makes the version 33.0.7 and the comparison true.
        QTest::newRow("a piece that is no number counts as zero") << QByteArray("#!version == 33.x.7\nkeep\n") << QStringList{QStringLiteral("keep")};
        // There is no next line to skip and no line break at the end; the pattern loaded before
        // must survive.
        QTest::newRow("a false directive on the last line ends loading") << QByteArray("a\n#!version < 1.0.0") << QStringList{QStringLiteral("a")};
    }

    void listFileSyntax()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, patterns);

        SyncFolder folder;
        QVERIFY(writeFile(folder.dir.path() + QLatin1String("/sync-exclude.lst"), content));
        ExcludedFiles excluded(folder.root);
        // A list named sync-exclude.lst counts for the sync folder although it lies beside it,
        // which is why its patterns become active.
        excluded.addExcludeFilePath(folder.dir.path() + QLatin1String("/sync-exclude.lst"));
        QVERIFY(excluded.reloadExcludeFiles());
        // Both sides are sorted because the test is about the set of patterns and not about their
        // order.
        QCOMPARE(sorted(excluded.activeExcludePatterns()), sorted(patterns));
    }

    void clientVersionDecidesDirectives()
    {
        SyncFolder folder;
        const QString list = folder.path(QStringLiteral("sync-exclude.lst"));
        QVERIFY(writeFile(list, "#!version < 3.0.0\nold-only\n"));
        ExcludedFiles excluded(folder.root);
        excluded.addExcludeFilePath(list);
        // Set before the reload, because the directives are decided while a list is read. 2.9.9 is
        // below 3.0.0, so the line that the usual version would drop is kept.
        excluded.setClientVersion({2, 9, 9});
        excluded.reloadExcludeFiles();
        QCOMPARE(excluded.activeExcludePatterns(), QStringList{QStringLiteral("old-only")});
    }

    void registration_data()
    {
        QTest::addColumn<QString>("listPath"); // relative to the temporary folder
        QTest::addColumn<QString>("item"); // relative to the sync folder
        QTest::addColumn<int>("expected");

        // A list's name and place decide where its patterns count. The names sync-exclude.lst, in
        // any case, and exclude.lst reach the sync folder from outside; other lists count only
        // below their own folder.
        QTest::newRow("a system list in capitals from elsewhere applies to the sync folder")
            << QStringLiteral("share/SYNC-EXCLUDE.LST") << QStringLiteral("a/x.junk") << int(REZIR_EXCLUDE_LIST);
        QTest::newRow("the user's older exclude.lst from the configuration folder applies to the sync folder")
            << QStringLiteral("config/exclude.lst") << QStringLiteral("a/x.junk") << int(REZIR_EXCLUDE_LIST);
        QTest::newRow("another list from outside applies to nothing in the sync folder")
            << QStringLiteral("config/other.lst") << QStringLiteral("a/x.junk") << int(REZIR_EXCLUDE_NONE);
        QTest::newRow("a nested list applies below its folder") << QStringLiteral("sync/a/.sync-exclude.lst")
                                                                << QStringLiteral("a/x.junk") << int(REZIR_EXCLUDE_LIST);
        // The list lies in a/, and b/ is its sibling, so the same pattern must not reach there.
        QTest::newRow("a nested list does not apply beside its folder")
            << QStringLiteral("sync/a/.sync-exclude.lst") << QStringLiteral("b/x.junk") << int(REZIR_EXCLUDE_NONE);
    }

    void registration()
    {
        QFETCH(QString, listPath);
        QFETCH(QString, item);
        QFETCH(int, expected);

        SyncFolder folder;
        const QString list = folder.dir.path() + QLatin1Char('/') + listPath;
        QVERIFY(writeFile(list, "*.junk\n"));
        ExcludedFiles excluded(folder.root);
        excluded.addExcludeFilePath(list);
        // Registered twice on purpose: the next check wants the path to be there only once, so
        // that the list is not read twice.
        excluded.addExcludeFilePath(list);
        // Registered lists are grouped by the folder they count for. Just one list was added, so
        // the first group is the only one.
        QCOMPARE(excluded._listFilesByBase.first(), QStringList{list});
        QVERIFY(excluded.reloadExcludeFiles());
        QCOMPARE(verdict(excluded, item), expected);
    }

    void vanishedListIsForgotten()
    {
        SyncFolder folder;
        const QString list = folder.path(QStringLiteral(".sync-exclude.lst"));
        QVERIFY(writeFile(list, "*.junk\n"));
        ExcludedFiles excluded(folder.root);
        excluded.addExcludeFilePath(list);
        QVERIFY(excluded.reloadExcludeFiles());
        QCOMPARE(verdict(excluded, QStringLiteral("x.junk")), int(REZIR_EXCLUDE_LIST));

        QVERIFY(QFile::remove(list));
        // The capture starts after the file was removed, so it sees only what the reload and the
        // verdict log.
        Fixtures::LogCapture log;
        // A list that is gone is no failure. The reload succeeds without a warning and its
        // patterns no longer count.
        QVERIFY(excluded.reloadExcludeFiles());
        QCOMPARE(verdict(excluded, QStringLiteral("x.junk")), int(REZIR_EXCLUDE_NONE));
        QVERIFY(log.messages(QtWarningMsg).isEmpty());

        // It must be registered again to count once it is back.
        QVERIFY(writeFile(list, "*.junk\n"));
        // The reload before dropped the path from the registered lists, so this one does not look
        // for the file again.
        excluded.reloadExcludeFiles();
        QCOMPARE(verdict(excluded, QStringLiteral("x.junk")), int(REZIR_EXCLUDE_NONE));
    }

    void unreadableListFailsTheReload()
    {
        // Runs as an unprivileged user because root can read a file whatever its permissions. The
        // folders are made inside the callable, so they belong to that user.
        const QString failure = Fixtures::runUnprivileged([]() -> QString {
            QTemporaryDir dir;
            const QString root = dir.path() + QLatin1String("/sync/");
            const QString locked = dir.path() + QLatin1String("/locked/sync-exclude.lst");
            const QString open = root + QLatin1String(".sync-exclude.lst");
            // Empty permissions take away even the owner's right to read the first list.
            if (!writeFile(locked, "*.a\n") || !writeFile(open, "*.b\n")
                || !QFile::setPermissions(locked, QFileDevice::Permissions())) {
                return QStringLiteral("cannot set up the lists");
            }
            ExcludedFiles excluded(root);
            excluded.addExcludeFilePath(locked);
            // The readable list comes second, so the test shows that loading goes on after the
            // failure.
            excluded.addExcludeFilePath(open);
            Fixtures::LogCapture log;
            // One unreadable list makes the whole reload report failure, though the other list is
            // still loaded, as the last check shows.
            if (excluded.reloadExcludeFiles()) {
                return QStringLiteral("reload reported success");
            }
            // Exactly one warning, with the full path in it, so that the user can find the file.
            if (log.matching(QStringLiteral("System exclude list file could not be opened: \"%1\"").arg(locked)).size() != 1) {
                return QStringLiteral("no warning naming the list: ") + log.messages().join(QLatin1Char('\n'));
            }
            if (excluded.traversalPatternMatch(QStringLiteral("x.b"), ItemTypeFile) != REZIR_EXCLUDE_LIST) {
                return QStringLiteral("the readable list was not loaded");
            }
            return {};
        });
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void manualPatterns()
    {
        SyncFolder folder;
        const QString list = folder.path(QStringLiteral(".sync-exclude.lst"));
        QVERIFY(writeFile(list, "*.junk\n"));
        ExcludedFiles excluded(folder.root);
        excluded.addExcludeFilePath(list);
        excluded.reloadExcludeFiles();

        // Trimmed to a lone star and then ignored, just as in a list file. Otherwise this one
        // entry would exclude every name.
        excluded.addManualExclude(QStringLiteral("  * "));
        QCOMPARE(verdict(excluded, QStringLiteral("anything")), int(REZIR_EXCLUDE_NONE));

        excluded.addManualExclude(QStringLiteral("*.man"));
        // A manual pattern takes effect at once, without a reload.
        QCOMPARE(verdict(excluded, QStringLiteral("a/x.man")), int(REZIR_EXCLUDE_LIST));
        // The reload reads the list files afresh and must not lose the patterns added by hand.
        excluded.reloadExcludeFiles();
        QCOMPARE(verdict(excluded, QStringLiteral("a/x.man")), int(REZIR_EXCLUDE_LIST));

        // Clears only the manual patterns; *.junk came from a file and stays in force.
        excluded.clearManualExcludes();
        QCOMPARE(verdict(excluded, QStringLiteral("a/x.man")), int(REZIR_EXCLUDE_NONE));
        QCOMPARE(verdict(excluded, QStringLiteral("a/x.junk")), int(REZIR_EXCLUDE_LIST));
    }

    void builtinVerdicts_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("excludeConflicts");
        QTest::addColumn<int>("expected");

        // Short names for the results, cast to int to fit the column of expected values.
        const auto silent = int(REZIR_EXCLUDE_SILENT);
        const auto invalid = int(REZIR_EXCLUDE_INVALID_NAME);
        const auto none = int(REZIR_EXCLUDE_NONE);
        QTest::newRow("journal") << QStringLiteral("a/.sync_0123456789ab.db") << true << silent;
        QTest::newRow("journal companion") << QStringLiteral(".sync_0123456789ab.db-wal") << true << silent;
        QTest::newRow("journal in capitals") << QStringLiteral(".SYNC_0123456789ab.db") << true << silent;
        QTest::newRow("older journal name") << QStringLiteral("._sync_0123.db") << true << silent;
        // The beginning of the name is compared without regard to case, but the ending must be
        // ".db" in small letters.
        QTest::newRow("journal name with .DB only in capitals is not the journal")
            << QStringLiteral(".sync_0123456789ab.DB") << true << none;
        QTest::newRow("legacy journal") << QStringLiteral(".rezir_journal.db") << true << silent;
        QTest::newRow("rotated log") << QStringLiteral(".fernholdsync.log.1") << true << silent;
        QTest::newRow("sync log") << QStringLiteral(".stratovelsync.log") << true << silent;
        QTest::newRow("permissions log") << QStringLiteral(".stratovelpermissions.log") << true << silent;
        // The client's temporary names are a period, the name, ".~" and one to four digits of a
        // hexadecimal number in small letters. The next rows break one of these conditions at a
        // time.
        QTest::newRow("a download in progress") << QStringLiteral("d/.report.pdf.~1a2b") << true << silent;
        QTest::newRow("a download in progress of a short name") << QStringLiteral(".a.~7") << true << silent;
        QTest::newRow("a hidden name with more than four digits after the mark is a user's file")
            << QStringLiteral(".a.~12345") << true << none;
        QTest::newRow("a hidden name with capital digits after the mark is a user's file") << QStringLiteral(".a.~7F") << true << none;
        QTest::newRow("a name not hidden is no download") << QStringLiteral("a.txt.~7f") << true << none;
        // The name has 6 + 290 + 3 = 299 characters, over the limit tested below. The journal rule
        // has to come first, or the name would be reported as too long.
        QTest::newRow("an overlong journal name is still the journal")
            << QStringLiteral(".sync_") + QString(290, u'a') + QStringLiteral(".db") << true << silent;
        // The limit lies between these two rows: 254 characters are accepted and 255 are not.
        QTest::newRow("254 characters pass") << QString(254, u'n') << true << none;
        QTest::newRow("255 characters are too long") << QString(255, u'n') << true << int(REZIR_EXCLUDE_NAME_TOO_LONG);
        QTest::newRow("trailing period") << QStringLiteral("a/name.") << true << invalid;
        // Two rules fit this name. The trailing period is tested first, so the user is told of an
        // invalid name instead of nothing.
        QTest::newRow("device name with a period is invalid before reserved") << QStringLiteral("CON.") << true << invalid;
        QTest::newRow("a two-character name ending in a period is invalid") << QStringLiteral("d/x.") << true << invalid;
        // The rule on trailing periods needs at least two characters, which is why "x." above is
        // caught and this is not.
        QTest::newRow("a single period is not caught as invalid") << QStringLiteral(".") << true << none;
        QTest::newRow("device name") << QStringLiteral("a/con") << true << silent;
        // Only the part before the first period is compared with the device names, so "Nul.tar.gz"
        // counts as "Nul".
        QTest::newRow("device name with extensions") << QStringLiteral("Nul.tar.gz") << true << silent;
        QTest::newRow("numbered device") << QStringLiteral("lpt9.txt") << true << silent;
        QTest::newRow("drive name") << QStringLiteral("a/c:") << true << silent;
        QTest::newRow("clock device") << QStringLiteral("clock$") << true << silent;
        QTest::newRow("recycle bin") << QStringLiteral("$RECYCLE.BIN") << true << silent;
        // The whole word must match: "console" merely begins with "con", and ports have exactly
        // one digit from 1 to 9.
        QTest::newRow("longer word on a device name") << QStringLiteral("console") << true << none;
        QTest::newRow("two-digit port") << QStringLiteral("COM10") << true << none;
        QTest::newRow("port zero") << QStringLiteral("COM0") << true << none;
        // A drive name needs a letter, so this one passes the reserved words and is then refused
        // for its colon.
        QTest::newRow("digit and colon is checked as a character") << QStringLiteral("1:") << true << invalid;
        // Forbidden characters are looked for in the whole path, so a clean file name does not
        // help below such a folder.
        QTest::newRow("colon in a folder part") << QStringLiteral("a:b/clean.txt") << true << invalid;
        QTest::newRow("pipe in a folder part") << QStringLiteral("a|b/clean.txt") << true << invalid;
        QTest::newRow("control character") << QStringLiteral("a\tb") << true << invalid;
        QTest::newRow("backslash") << QStringLiteral("a\\b") << true << invalid;
        QTest::newRow("desktop.ini anywhere, any case") << QStringLiteral("x/y/DeskTop.INI") << true << silent;
        QTest::newRow("conflict copy") << QStringLiteral("d/r (conflicted copy 2024-03-05 140709).txt") << true << int(REZIR_EXCLUDE_CONFLICT_COPY);
        QTest::newRow("older conflict copy") << QStringLiteral("d/r_conflict-20240305-140709.txt") << true << int(REZIR_EXCLUDE_CONFLICT_COPY);
        QTest::newRow("case clash copy") << QStringLiteral("d/R (case clash from 2024-03-05 140709).txt") << true << int(REZIR_EXCLUDE_CASE_CLASH_COPY);
        // The same name as the conflict copy above, judged with conflict files allowed: no other
        // rule stops it.
        QTest::newRow("conflict copies sync when asked") << QStringLiteral("r (conflicted copy 2024-03-05 140709).txt") << false << none;
        QTest::newRow("ordinary name") << QStringLiteral("Docs/report.docx") << true << none;
    }

    void builtinVerdicts()
    {
        QFETCH(QString, path);
        QFETCH(bool, excludeConflicts);
        QFETCH(int, expected);

        ExcludedFiles excluded(syncRoot);
        // No list is loaded and no pattern added, so only the built-in rules can decide.
        excluded.setExcludeConflictFiles(excludeConflicts);
        QCOMPARE(verdict(excluded, path), expected);
        // isExcluded() takes a full path and the root and gives just yes or no. The last argument
        // leaves hidden files in, so names beginning with a period are not excluded for that
        // alone.
        QCOMPARE(excluded.isExcluded(syncRoot + path, syncRoot, false), expected != REZIR_EXCLUDE_NONE);
    }

    // A file system that stores every name but '/' (ext4, say) takes the
    // characters Windows refuses and a trailing period.
    void namesWithoutWindowsRules_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("expected");

        const auto none = int(REZIR_EXCLUDE_NONE);
        // Each name holds one character that Windows refuses, apart from the quotes and angle
        // brackets, which come in pairs.
        for (const char *name : {"a:b.txt", "what?.txt", "star*.txt", "pipe|.txt", "say \"hi\".txt", "<tag>.txt", "back\\slash.txt"}) {
            QTest::addRow("the name %s is valid", name) << QString::fromUtf8(name) << none;
        }
        QTest::newRow("a colon in a folder part is valid") << QStringLiteral("a:b/clean.txt") << none;
        QTest::newRow("a trailing period is valid") << QStringLiteral("a/name.") << none;
        // Control characters and device names are still refused, because switching off the Windows
        // rules covers only the forbidden characters and the trailing period.
        QTest::newRow("a control character stays invalid") << QStringLiteral("a\tb") << int(REZIR_EXCLUDE_INVALID_NAME);
        QTest::newRow("a device name stays reserved") << QStringLiteral("a/con") << int(REZIR_EXCLUDE_SILENT);
        QTest::newRow("a drive name stays reserved") << QStringLiteral("c:") << int(REZIR_EXCLUDE_SILENT);
    }

    void namesWithoutWindowsRules()
    {
        QFETCH(QString, path);
        QFETCH(int, expected);

        ExcludedFiles excluded(syncRoot);
        // The rules are on by default, so a caller has to switch them off explicitly.
        QVERIFY(excluded.windowsNameRules());
        excluded.setWindowsNameRules(false);
        QCOMPARE(verdict(excluded, path), expected);
        // exclusionOf() gives the full result for an absolute path, where isExcluded() gives only
        // a bool; both entry points must follow the setting.
        QCOMPARE(int(excluded.exclusionOf(syncRoot + path, syncRoot)), expected);
    }

    void reservedWords_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<bool>("reserved");
        QTest::newRow("drive") << QStringLiteral("z:") << true;
        QTest::newRow("device") << QStringLiteral("aux") << true;
        QTest::newRow("device with extension") << QStringLiteral("PRN.txt") << true;
        QTest::newRow("port") << QStringLiteral("com5") << true;
        QTest::newRow("port with extension") << QStringLiteral("LPT1.a.b") << true;
        // One letter more makes it an ordinary word, while an extension, as in the rows above,
        // does not.
        QTest::newRow("longer device word") << QStringLiteral("auxx") << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("digit and colon") << QStringLiteral("1:") << false;
    }

    void reservedWords()
    {
        QFETCH(QString, word);
        QFETCH(bool, reserved);
        // Called without an ExcludedFiles object: the answer depends on the word alone and knows
        // nothing of lists or settings.
        QCOMPARE(rezir_is_windows_reserved_word(word), reserved);
    }

    void convertToRegexpSyntax_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("wildcardsMatchSlash");
        QTest::addColumn<QString>("regexp");

        // The same pattern gives ".*" or "[^/]*" depending on the flag, that is, with or without
        // the separator. The period is escaped so that it stands for itself.
        QTest::newRow("star crosses folders") << QStringLiteral("*.tmp") << true << QStringLiteral(".*\\.tmp");
        QTest::newRow("star stays in its folder") << QStringLiteral("*.tmp") << false << QStringLiteral("[^/]*\\.tmp");
        QTest::newRow("question mark") << QStringLiteral("a?b") << false << QStringLiteral("a[^/]b");
        QTest::newRow("escaped star is literal") << QStringLiteral("\\*") << true << QStringLiteral("\\*");
        QTest::newRow("escaped backslash is literal") << QStringLiteral("a\\\\b") << true << QStringLiteral("a\\\\b");
        // There is no character left for the backslash to quote, so it stands for itself and is
        // escaped.
        QTest::newRow("trailing backslash is literal") << QStringLiteral("a\\") << true << QStringLiteral("a\\\\");
        QTest::newRow("backslash before another character is literal") << QStringLiteral("\\q") << true << QStringLiteral("\\\\q");
        // Passed on as it is, the bracket would make the whole expression invalid.
        QTest::newRow("unclosed bracket is literal") << QStringLiteral("a[b") << true << QStringLiteral("a\\[b");
        QTest::newRow("negated class") << QStringLiteral("[!a]*") << true << QStringLiteral("[^a].*");
        QTest::newRow("caret negates too") << QStringLiteral("[^a]") << true << QStringLiteral("[^a]");
        QTest::newRow("range") << QStringLiteral("[a-z0-9]") << true << QStringLiteral("[a-z0-9]");
        // A dash with nothing on one side forms no range. It is escaped so that the regular
        // expression cannot read it as one.
        QTest::newRow("dash at the edges is literal") << QStringLiteral("[-a-]") << true << QStringLiteral("[\\-a\\-]");
        QTest::newRow("escaped bracket inside a class") << QStringLiteral("[\\]x]") << true << QStringLiteral("[\\]x]");
        // In a bracket expression the backslash only quotes the d. Passed on unchanged, \d would
        // match digits instead of the letter.
        QTest::newRow("class shorthand is not regexp syntax") << QStringLiteral("[\\d.]") << true << QStringLiteral("[d\\.]");
        // Characters beyond ASCII are written as their code point, e9 for é.
        QTest::newRow("non-ASCII class member") << QStringLiteral("[é]") << true << QStringLiteral("[\\x{e9}]");
        // "[]" is not valid as a regular expression by itself; an empty negative lookahead is, and
        // it fails at every position.
        QTest::newRow("empty class matches nothing") << QStringLiteral("[]") << true << QStringLiteral("(?!)");
        // The opposite of matching nothing. A plain period would leave out line breaks, so the
        // class joins \s and \S.
        QTest::newRow("negated empty class matches any character") << QStringLiteral("[!]") << true << QStringLiteral("[\\s\\S]");
        // The first closing bracket follows a backslash and does not end the class, which runs to
        // the last one. Brackets, plus signs and the dollar in between come out escaped, so no
        // group or repetition is left.
        QTest::newRow("injected groups stay class members")
            << QStringLiteral("[a\\\\](a+)+$x]") << true << QStringLiteral("[a\\\\\\]\\(a\\+\\)\\+\\$x]");
    }

    void convertToRegexpSyntax()
    {
        QFETCH(QString, pattern);
        QFETCH(bool, wildcardsMatchSlash);
        QFETCH(QString, regexp);
        const QString result = ExcludedFiles::convertToRegexpSyntax(pattern, wildcardsMatchSlash);
        QCOMPARE(result, regexp);
        // Besides the text, each result must compile, since an invalid expression could not be
        // used for matching.
        QVERIFY(QRegularExpression(result).isValid());
    }

    void extractBnameTrigger_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("wildcardsMatchSlash");
        QTest::addColumn<QString>("trigger");

        // The trigger describes the last name of the paths a pattern can match. In these rows it
        // may be wider than the pattern, but not narrower, so no match is missed when names are
        // tested against it.
        QTest::newRow("plain") << QStringLiteral("a/bar") << true << QStringLiteral("bar");
        QTest::newRow("leading star") << QStringLiteral("a/*bar") << true << QStringLiteral("*bar");
        // The star may take a slash, as in "a/xq/bar", where the last name no longer begins with
        // x. Only the part from the star on is certain.
        QTest::newRow("inner star") << QStringLiteral("a/x*bar") << true << QStringLiteral("*bar");
        QTest::newRow("trailing star") << QStringLiteral("b*") << true << QStringLiteral("b*");
        QTest::newRow("lone star") << QStringLiteral("*") << true << QStringLiteral("*");
        QTest::newRow("two stars") << QStringLiteral("a*b*") << true << QStringLiteral("*b*");
        QTest::newRow("question mark") << QStringLiteral("a?b") << true << QStringLiteral("*b");
        // With wildcards bound to one folder, "x*bar" must be the whole last name, so the x can be
        // kept.
        QTest::newRow("last component only when wildcards stay in a folder")
            << QStringLiteral("a/x*bar") << false << QStringLiteral("x*bar");
        // Inside brackets the star is an ordinary character. Cutting the pattern there would leave
        // "*]", which names such as "xq" do not match.
        QTest::newRow("a star inside brackets is no wildcard") << QStringLiteral("docs/x[a-z*]") << true << QStringLiteral("x[a-z*]");
        QTest::newRow("a question mark inside brackets is no wildcard") << QStringLiteral("docs/x[?q]") << true << QStringLiteral("x[?q]");
        // If the class takes the slash, no name is left over, and if it takes a letter, the name
        // is that letter. Nothing fixed remains, so the trigger accepts all names.
        QTest::newRow("a slash inside brackets may be the separator or a name character")
            << QStringLiteral("[a/b]") << false << QStringLiteral("*");
        QTest::newRow("brackets holding only a slash leave the tail after them")
            << QStringLiteral("docs[/]old") << false << QStringLiteral("*old");
        // Matches "a/bcd", but also "a/b/c", where the first question mark is the slash and the
        // last name is just "c".
        QTest::newRow("a trailing question mark may take the last slash")
            << QStringLiteral("a/b??") << true << QStringLiteral("*");
    }

    void extractBnameTrigger()
    {
        QFETCH(QString, pattern);
        QFETCH(bool, wildcardsMatchSlash);
        QFETCH(QString, trigger);
        QCOMPARE(ExcludedFiles::extractBnameTrigger(pattern, wildcardsMatchSlash), trigger);
    }

    void verdicts_data()
    {
        QTest::addColumn<QStringList>("patterns");
        QTest::addColumn<bool>("wildcardsMatchSlash");
        QTest::addColumn<QString>("path");
        QTest::addColumn<ItemType>("type");
        // The two columns differ where a folder above the item is excluded: the traversal test
        // leaves that to the earlier step of the walk, the one-shot test has to find it by itself.
        QTest::addColumn<int>("traversal");
        QTest::addColumn<int>("oneShot");

        const auto list = int(REZIR_EXCLUDE_LIST);
        const auto removable = int(REZIR_EXCLUDE_LIST_REMOVABLE);
        const auto none = int(REZIR_EXCLUDE_NONE);
        const QStringList tmp{QStringLiteral("*.tmp")};
        QTest::newRow("base-name pattern at any depth") << tmp << true << QStringLiteral("a/b/x.tmp") << ItemTypeFile << list << list;
        QTest::newRow("base-name pattern on a directory") << tmp << true << QStringLiteral("x.tmp") << ItemTypeDirectory << list << list;
        // Holds only while the file system counts as case-sensitive; the last test of this class
        // covers the other setting in a process of its own.
        QTest::newRow("letter case counts on this file system") << tmp << true << QStringLiteral("a.TMP") << ItemTypeFile << none << none;
        // The folder x.tmp matches and inner.txt does not. A walk would have stopped at the
        // folder, so the traversal test says nothing about the file.
        QTest::newRow("one-shot test finds a component inside the path")
            << tmp << true << QStringLiteral("x.tmp/inner.txt") << ItemTypeFile << none << list;
        // A leading bracket is a mark and not part of the pattern: what matches is left out of the
        // sync but may be deleted together with its folder.
        QTest::newRow("removable pattern") << QStringList{QStringLiteral("]*.tmp")} << true << QStringLiteral("x.tmp") << ItemTypeFile << removable << removable;
        // When both kinds match, the stricter one counts, whatever their order, so the file is not
        // given up for deletion.
        QTest::newRow("plain pattern wins over removable") << QStringList{QStringLiteral("]*.tmp"), QStringLiteral("*.tmp")} << true
                                                           << QStringLiteral("x.tmp") << ItemTypeFile << list << list;
        // Three marks at once: the bracket in front for removable, the slash at the end for
        // folders only, and the inner slash that ties the pattern to the whole path.
        const QStringList removableFolder{QStringLiteral("]dir/sub/")};
        QTest::newRow("removable pattern for a folder path") << removableFolder << true << QStringLiteral("dir/sub") << ItemTypeDirectory
                                                             << removable << removable;
        QTest::newRow("removable folder pattern spares a file of that path")
            << removableFolder << true << QStringLiteral("dir/sub") << ItemTypeFile << none << none;
        QTest::newRow("removable folder pattern spares the name elsewhere")
            << removableFolder << true << QStringLiteral("other/sub") << ItemTypeDirectory << none << none;
        const QStringList build{QStringLiteral("build/")};
        QTest::newRow("directory-only pattern on a directory") << build << true << QStringLiteral("src/build") << ItemTypeDirectory << list << list;
        QTest::newRow("directory-only pattern spares a file") << build << true << QStringLiteral("src/build") << ItemTypeFile << none << none;
        // The pattern fits only folders, and "build" is one because something lies below it,
        // although the item asked about is a file.
        QTest::newRow("one-shot test excludes a file below such a directory")
            << build << true << QStringLiteral("src/build/out.o") << ItemTypeFile << none << list;
        const QStringList docs{QStringLiteral("docs/old")};
        QTest::newRow("full-path pattern") << docs << true << QStringLiteral("docs/old") << ItemTypeDirectory << list << list;
        QTest::newRow("full-path pattern covers the inside in one shot")
            << docs << true << QStringLiteral("docs/old/a.txt") << ItemTypeFile << none << list;
        // A slash inside a pattern ties it to the list's folder. Neither the last name alone nor
        // the same path further down is enough.
        QTest::newRow("full-path pattern spares the name elsewhere") << docs << true << QStringLiteral("other/old") << ItemTypeFile << none << none;
        QTest::newRow("full-path pattern spares the path elsewhere") << docs << true << QStringLiteral("other/docs/old") << ItemTypeFile << none << none;
        const QStringList logs{QStringLiteral("a/*.log")};
        QTest::newRow("wildcards cross folders by default") << logs << true << QStringLiteral("a/b/c.log") << ItemTypeFile << list << list;
        // The star would have to take "b/c", which it may not do with this setting.
        QTest::newRow("wildcards kept in their folder") << logs << false << QStringLiteral("a/b/c.log") << ItemTypeFile << none << none;
        QTest::newRow("wildcards kept in their folder still match there") << logs << false << QStringLiteral("a/c.log") << ItemTypeFile << list << list;
        // Paths are relative and do not begin with a slash, so a pattern that does cannot fit.
        QTest::newRow("a leading slash never matches") << QStringList{QStringLiteral("/x")} << true << QStringLiteral("x") << ItemTypeFile << none << none;
        const QStringList notA{QStringLiteral("[!a]*")};
        QTest::newRow("negated class excludes other first letters") << notA << true << QStringLiteral("b.txt") << ItemTypeFile << list << list;
        QTest::newRow("negated class spares its letter") << notA << true << QStringLiteral("a.txt") << ItemTypeFile << none << none;
        QTest::newRow("unclosed bracket is a literal") << QStringList{QStringLiteral("a[b")} << true << QStringLiteral("a[b") << ItemTypeFile << list << list;
        QTest::newRow("exact name") << QStringList{QStringLiteral("Thumbs.db")} << true << QStringLiteral("p/Thumbs.db") << ItemTypeFile << list << list;
        QTest::newRow("exact name only") << QStringList{QStringLiteral("Thumbs.db")} << true << QStringLiteral("p/Thumbs.dbx") << ItemTypeFile << none << none;
        // Patterns are compared with files and folders only; for other item types the result comes
        // from the built-in rules.
        QTest::newRow("soft links meet only the built-in rules") << tmp << true << QStringLiteral("x.tmp") << ItemTypeSoftLink << none << none;
        QTest::newRow("virtual files meet only the built-in rules") << tmp << true << QStringLiteral("x.tmp") << ItemTypeVirtualFile << none << none;
        // Holds a real line break, as the loader makes it from \n in a list. The line must be
        // skipped instead of matching as "x".
        QTest::newRow("escaped control character in a pattern is skipped")
            << QStringList{QStringLiteral("\nx")} << true << QStringLiteral("x") << ItemTypeFile << none << none;
        // "[z-a]" does not compile. It has to be dropped alone, or *.tmp would stop working with
        // it.
        QTest::newRow("a range out of order is dropped, the rest stays")
            << QStringList{QStringLiteral("[z-a]"), QStringLiteral("*.tmp")} << true << QStringLiteral("x.tmp") << ItemTypeFile << list << list;
    }

    void verdicts()
    {
        QFETCH(QStringList, patterns);
        QFETCH(bool, wildcardsMatchSlash);
        QFETCH(QString, path);
        QFETCH(ItemType, type);
        QFETCH(int, traversal);
        QFETCH(int, oneShot);

        ExcludedFiles excluded(syncRoot);
        for (const auto &pattern : patterns) {
            excluded.addManualExclude(pattern);
        }
        // Set after the patterns were added, so the change has to reach patterns that are already
        // in place.
        excluded.setWildcardsMatchSlash(wildcardsMatchSlash);
        QCOMPARE(verdict(excluded, path, type), traversal);
        QCOMPARE(int(excluded.fullPatternMatch(path, type)), oneShot);
    }

    // The sync walk and the one-shot test must agree, also where a bracket
    // expression or a wildcard can take the '/' between two names.
    void walkAndOneShotAgree_data()
    {
        QTest::addColumn<QString>("pattern"); // one pattern a line
        QTest::addColumn<bool>("wildcardsMatchSlash");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("excluded");

        // The class may take the letter or the separator, and a path "a" needs the letter. A split
        // at the slash would tear the brackets apart.
        QTest::newRow("a class of a letter and a slash excludes the letter")
            << QStringLiteral("[a/]") << true << QStringLiteral("a") << true;
        QTest::newRow("a class with a slash between letters excludes the first")
            << QStringLiteral("[a/b]") << true << QStringLiteral("a") << true;
        QTest::newRow("a class with a slash between letters excludes the last")
            << QStringLiteral("[a/b]") << false << QStringLiteral("b") << true;
        // The slash counts as one even inside brackets, so the pattern is compared with the whole
        // path and not with names at any depth.
        QTest::newRow("a class with a slash stays anchored to the list's folder")
            << QStringLiteral("[a/b]") << true << QStringLiteral("sub/b") << false;
        QTest::newRow("a range with a star after a folder")
            << QStringLiteral("docs/x[a-z*]") << true << QStringLiteral("docs/xq") << true;
        QTest::newRow("a range with a star spares other names")
            << QStringLiteral("docs/x[a-z*]") << true << QStringLiteral("docs/x1") << false;
        QTest::newRow("a question mark in brackets after a folder")
            << QStringLiteral("docs/x[?q]") << true << QStringLiteral("docs/xq") << true;
        QTest::newRow("a question mark in brackets while wildcards stay in a folder")
            << QStringLiteral("docs/x[?q]") << false << QStringLiteral("docs/xq") << true;
        QTest::newRow("a class holding only a slash stands for the separator")
            << QStringLiteral("docs[/]old") << true << QStringLiteral("docs/old") << true;
        QTest::newRow("a class holding only a slash spares the name elsewhere")
            << QStringLiteral("docs[/]old") << true << QStringLiteral("other/old") << false;
        // The walk accepts "d" and "d/b", then "d/b/c" fits because the first question mark takes
        // the slash.
        QTest::newRow("question marks may stand for a folder's slash")
            << QStringLiteral("d/b??") << true << QStringLiteral("d/b/c") << true;
        // The walk ends at the folder a/b, before it sees the file; the one-shot test must come to
        // the same answer from the file's path.
        QTest::newRow("a directory-only path pattern covers the files inside")
            << QStringLiteral("a/b/") << true << QStringLiteral("a/b/c") << true;
        // Compared with the whole path, the star could take "x/y" and match. The pattern has no
        // slash, so it is held against "ax" and "yb" one at a time.
        QTest::newRow("a name pattern's star stays within one name")
            << QStringLiteral("a*b") << true << QStringLiteral("ax/yb") << false;
        // "Not an a" would include the separator, and "x/y" would match as a whole path; neither
        // "x" nor "y" does.
        QTest::newRow("a name pattern's negated class stays within one name")
            << QStringLiteral("x[!a]y") << true << QStringLiteral("x/y") << false;
        // Three patterns. Without their marks "/" and "]" are empty and must be dropped, since an
        // empty pattern could match anything. "b/" does not fit this path.
        QTest::newRow("a pattern left empty by its marks excludes nothing")
            << QStringLiteral("b/\n/\n]") << true << QStringLiteral("a/c") << false;
    }

    void walkAndOneShotAgree()
    {
        QFETCH(QString, pattern);
        QFETCH(bool, wildcardsMatchSlash);
        QFETCH(QString, path);
        QFETCH(bool, excluded);

        SyncFolder folder;
        // isExcluded() is told no item type, so the entry really exists on the disk.
        QVERIFY(writeFile(folder.path(path), "x"));
        ExcludedFiles exclude(folder.root);
        for (const QString &line : pattern.split(QLatin1Char('\n'))) {
            exclude.addManualExclude(line);
        }
        exclude.setWildcardsMatchSlash(wildcardsMatchSlash);

        // The walk meets each folder before what is inside it.
        int walked = REZIR_EXCLUDE_NONE;
        const QStringList components = path.split(QLatin1Char('/'));
        // Goes from the top down and stops at the first excluded part, as a walk would not enter
        // such a folder. For "a/b/c" it tests the folders "a" and "a/b", then the file.
        for (qsizetype depth = 1; depth <= components.size() && walked == REZIR_EXCLUDE_NONE; ++depth) {
            const ItemType type = depth < components.size() ? ItemTypeDirectory : ItemTypeFile;
            walked = verdict(exclude, components.mid(0, depth).join(QLatin1Char('/')), type);
        }
        QCOMPARE(walked != REZIR_EXCLUDE_NONE, excluded);
        QCOMPARE(exclude.isExcluded(folder.path(path), folder.root, false), excluded);
    }

    void hostileBracketMatchesOnlyItsCharacters()
    {
        SyncFolder folder;
        const QString list = folder.path(QStringLiteral(".sync-exclude.lst"));
        // On the disk the first line reads [a\\](a+)+$x] and forms one bracket expression up to
        // its last bracket.
        QVERIFY(writeFile(list, "[a\\\\](a+)+$x]\n*.tmp\n"));
        ExcludedFiles excluded(folder.root);
        excluded.addExcludeFilePath(list);
        Fixtures::LogCapture log;
        QVERIFY(excluded.reloadExcludeFiles());
        // The line is valid and must load without a complaint, unlike a range out of order.
        QVERIFY(log.messages(QtWarningMsg).isEmpty());

        // Read as a regular expression, the line would backtrack on a long run
        // of 'a' for every name tested; as a bracket expression it stands for
        // one character, and the rest of the line for itself.
        const QString longName = QString(40, u'a') + QLatin1Char('!');
        QCOMPARE(verdict(excluded, longName), int(REZIR_EXCLUDE_NONE));
        QCOMPARE(excluded.isExcluded(folder.path(longName), folder.root, false), false);
        // Had the class ended at the first closing bracket, this name would match. The class runs
        // on, so the pattern is one character long and only single members such as "+" match.
        QCOMPARE(verdict(excluded, QStringLiteral("a(a+)+$x]")), int(REZIR_EXCLUDE_NONE));
        QCOMPARE(verdict(excluded, QStringLiteral("+")), int(REZIR_EXCLUDE_LIST));
        // The second line of the list must work next to the odd first one.
        QCOMPARE(verdict(excluded, QStringLiteral("sub/a.tmp")), int(REZIR_EXCLUDE_LIST));
    }

    void invalidPatternIsLoggedAndDropped()
    {
        ExcludedFiles excluded(syncRoot);
        // Created before the patterns are added, because the message appears while a pattern is
        // taken in and not when a name is tested.
        Fixtures::LogCapture log;
        excluded.addManualExclude(QStringLiteral("[z-a]x"));
        excluded.addManualExclude(QStringLiteral("*.tmp"));
        // The message quotes the pattern as the user wrote it, so that the line can be found.
        QVERIFY(!log.matching(QStringLiteral("\"[z-a]x\"")).isEmpty());
        QCOMPARE(verdict(excluded, QStringLiteral("ax")), int(REZIR_EXCLUDE_NONE));
        QCOMPARE(verdict(excluded, QStringLiteral("a.tmp")), int(REZIR_EXCLUDE_LIST));
    }

    void nestedLists()
    {
        SyncFolder folder;
        const QString rootList = folder.path(QStringLiteral(".sync-exclude.lst"));
        QVERIFY(writeFile(rootList, "*.tmp\n"));
        // Two kinds of pattern: *.log counts for names at any depth below sub/, and a/b only for
        // the path sub/a/b.
        QVERIFY(writeFile(folder.path(QStringLiteral("sub/.sync-exclude.lst")), "*.log\na/b\n"));
        QVERIFY(writeFile(folder.path(QStringLiteral("empty/.sync-exclude.lst")), "# nothing\n"));
        QVERIFY(writeFile(folder.path(QStringLiteral("photos [2020]/.sync-exclude.lst")), "raw/x\n"));

        ExcludedFiles excluded(folder.root);
        // Only the root list is registered. The nested ones are to be found on the way, when their
        // folders are judged.
        excluded.addExcludeFilePath(rootList);
        excluded.reloadExcludeFiles();

        // Comes before the names inside, as in a real walk, where the folder is met first and its
        // list can be taken in. The folder itself is not excluded by that.
        QCOMPARE(verdict(excluded, QStringLiteral("sub"), ItemTypeDirectory), int(REZIR_EXCLUDE_NONE));
        QCOMPARE(verdict(excluded, QStringLiteral("sub/x.log")), int(REZIR_EXCLUDE_LIST));
        QCOMPARE(verdict(excluded, QStringLiteral("sub/deeper/x.log")), int(REZIR_EXCLUDE_LIST));
        // The nested list must not reach up to the folders above it.
        QCOMPARE(verdict(excluded, QStringLiteral("x.log")), int(REZIR_EXCLUDE_NONE));
        // The same pattern against two paths: "a/b" is counted from sub/, so sub/a/b is excluded
        // and a/b at the root is not.
        QCOMPARE(verdict(excluded, QStringLiteral("sub/a/b"), ItemTypeDirectory), int(REZIR_EXCLUDE_LIST));
        QCOMPARE(verdict(excluded, QStringLiteral("a/b"), ItemTypeDirectory), int(REZIR_EXCLUDE_NONE));
        QVERIFY(excluded.isExcluded(folder.path(QStringLiteral("sub/a/b/c.txt")), folder.root, false));

        // The lists above a nested list stay in force below it.
        QCOMPARE(verdict(excluded, QStringLiteral("sub/y.tmp")), int(REZIR_EXCLUDE_LIST));
        // The root's pattern has to hold even where a nested list has a path pattern for the same
        // folder: "b.tmp" is not "b", so only *.tmp can exclude it.
        QCOMPARE(verdict(excluded, QStringLiteral("sub/a/b.tmp")), int(REZIR_EXCLUDE_LIST));
        QVERIFY(excluded.isExcluded(folder.path(QStringLiteral("sub/y.tmp")), folder.root, false));

        // Also below a nested list without patterns, after everything was rebuilt.
        QCOMPARE(verdict(excluded, QStringLiteral("empty"), ItemTypeDirectory), int(REZIR_EXCLUDE_NONE));
        // Setting the flag prepares all patterns anew, and the nested lists found so far must not
        // be lost with that.
        excluded.setWildcardsMatchSlash(true);
        // empty/ has a list with nothing but a comment. It must not hide the root's patterns from
        // what lies below.
        QCOMPARE(verdict(excluded, QStringLiteral("empty/z.tmp")), int(REZIR_EXCLUDE_LIST));
        QCOMPARE(verdict(excluded, QStringLiteral("sub/x.log")), int(REZIR_EXCLUDE_LIST));

        // A folder name with wildcard characters stands for itself.
        QCOMPARE(verdict(excluded, QStringLiteral("photos [2020]"), ItemTypeDirectory), int(REZIR_EXCLUDE_NONE));
        QCOMPARE(verdict(excluded, QStringLiteral("photos [2020]/raw/x")), int(REZIR_EXCLUDE_LIST));
        // Read as a pattern, "photos [2020]" would stand for "photos 2" or "photos 0". The
        // folder's name has to be escaped before it is joined with the list's patterns.
        QCOMPARE(verdict(excluded, QStringLiteral("photos 2/raw/x")), int(REZIR_EXCLUDE_NONE));
    }

    void nestedListNeedsALoadedList()
    {
        SyncFolder folder;
        QVERIFY(writeFile(folder.path(QStringLiteral("sub/.sync-exclude.lst")), "*.log\n"));
        ExcludedFiles excluded(folder.root);
        // No list is registered and no pattern added. In that state the nested list is not taken
        // in either, so judging its folder first changes nothing.
        QCOMPARE(verdict(excluded, QStringLiteral("sub"), ItemTypeDirectory), int(REZIR_EXCLUDE_NONE));
        QCOMPARE(verdict(excluded, QStringLiteral("sub/x.log")), int(REZIR_EXCLUDE_NONE));
    }

    void isExcludedPaths()
    {
        SyncFolder folder;
        QVERIFY(QDir().mkpath(folder.path(QStringLiteral("src/build"))));
        QVERIFY(writeFile(folder.path(QStringLiteral("a/.git/config")), "x"));
        QVERIFY(writeFile(folder.path(QStringLiteral("a/.sync-exclude.lst")), "x\n"));
        QVERIFY(writeFile(folder.path(QStringLiteral("a/plain.txt")), "x"));
        ExcludedFiles excluded(folder.root);
        excluded.addManualExclude(QStringLiteral("build/"));

        // A path outside the sync folder counts as excluded, whatever its name.
        QVERIFY(excluded.isExcluded(QStringLiteral("/elsewhere/file"), folder.root, false));
        // The last argument excludes hidden entries. "config" is not hidden itself, but it lies in
        // .git, so folders above the file count too; with false the same path is let through.
        QVERIFY(excluded.isExcluded(folder.path(QStringLiteral("a/.git/config")), folder.root, true));
        QVERIFY(!excluded.isExcluded(folder.path(QStringLiteral("a/.git/config")), folder.root, false));
        // The list is hidden by its name, yet it has to be synced, so it is exempt even when
        // hidden files are excluded.
        QVERIFY(!excluded.isExcluded(folder.path(QStringLiteral("a/.sync-exclude.lst")), folder.root, true));
        QVERIFY(!excluded.isExcluded(folder.path(QStringLiteral("a/plain.txt")), folder.root, true));
        // The slash at the end must not leave an empty last name: the pattern still has to see a
        // folder called "build".
        QVERIFY(excluded.isExcluded(folder.path(QStringLiteral("src/build/")), folder.root, false));
        // A folder named with a trailing "/" is judged by its own name.
        QVERIFY(QDir().mkpath(folder.path(QStringLiteral("a/con"))));
        // "con" is a reserved device name. Were the name after the last slash taken, it would be
        // empty and the folder would pass.
        QVERIFY(excluded.isExcluded(folder.path(QStringLiteral("a/con/")), folder.root, false));
        QVERIFY(!excluded.isExcluded(folder.path(QStringLiteral("src/")), folder.root, false));
        // The file was not created; the folder above it is enough for the answer.
        QVERIFY(excluded.isExcluded(folder.path(QStringLiteral("src/build/out.o")), folder.root, false));
    }

    // What may go with its folder though it was never synced is judged by
    // the entry's own name: a folder a pattern lets go passes nothing on to
    // what the user put in it.
    void goesWithItsFolder_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("goes");
        QTest::newRow("a file the list lets go by its name goes") << QStringLiteral("A/Thumbs.db") << true;
        // The slash at the end tells the test to create a folder instead of a file.
        QTest::newRow("a folder the list lets go by its name goes itself") << QStringLiteral("A/._stuff/") << true;
        // The folder above matches "]._*", but "thesis.txt" matches nothing by itself. A one-shot
        // test would find the folder and give up the user's file.
        QTest::newRow("a user's file in a folder the list lets go does not go") << QStringLiteral("A/._stuff/thesis.txt") << false;
        QTest::newRow("a file the list lets go inside such a folder goes") << QStringLiteral("A/._stuff/._thesis.txt") << true;
        QTest::newRow("a user's file in a folder a full-path pattern lets go does not go")
            << QStringLiteral("A/junk/thesis.txt") << false;
        // "]A/junk" means that one path. The file shares only the last name with it, and the
        // folder above passes nothing on.
        QTest::newRow("a file named as such a folder, in it, does not go") << QStringLiteral("A/junk/sub/junk") << false;
        QTest::newRow("a file a full-path pattern lets go by its whole path goes") << QStringLiteral("A/junk/old.bak") << true;
        // *.tmp has no removable mark: the file is kept out of the sync but must not be deleted
        // with the folder.
        QTest::newRow("a file the list leaves out without letting it go does not go") << QStringLiteral("A/notes.tmp") << false;
        QTest::newRow("the client's own unfinished download goes") << QStringLiteral("A/.a.txt.~1f2e") << true;
        // "]aux.db" would let it go, but the built-in rule for device names answers first, and
        // such a file may be the user's.
        QTest::newRow("a name Windows reserves does not go") << QStringLiteral("A/aux.db") << false;
    }

    void goesWithItsFolder()
    {
        QFETCH(QString, entry);
        QFETCH(bool, goes);
        SyncFolder folder;
        const QString path = folder.path(entry);
        if (entry.endsWith(QLatin1Char('/'))) {
            QVERIFY(QDir().mkpath(path));
        } else {
            QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
            QVERIFY(writeFile(path, "x"));
        }
        ExcludedFiles excluded(folder.root);
        // Four removable patterns for names and paths, *.tmp without the mark, and "]aux.db",
        // which clashes with a built-in rule.
        for (const char *pattern : {"]Thumbs.db", "]._*", "]A/junk", "]A/junk/*.bak", "*.tmp", "]aux.db"}) {
            excluded.addManualExclude(QString::fromLatin1(pattern));
        }
        QCOMPARE(excluded.goesWithItsFolder(path, folder.root), goes);
    }

    void aFolderHoldsOnlyWhatGoesWithIt_data()
    {
        QTest::addColumn<QString>("inside");
        QTest::addColumn<bool>("holdsOnly");
        QTest::newRow("an empty folder") << QString() << true;
        // The folder ._sub matches and so does the file in it. Each entry is judged by itself at
        // each level.
        QTest::newRow("files the list lets go, also a level down") << QStringLiteral("._a Thumbs.db ._sub/Thumbs.db") << true;
        QTest::newRow("a user's file") << QStringLiteral("._a thesis.txt") << false;
        // The file lies in a folder that may go, and still it must hold back both folders.
        QTest::newRow("a user's file a level down") << QStringLiteral("._sub/thesis.txt") << false;
    }

    void aFolderHoldsOnlyWhatGoesWithIt()
    {
        QFETCH(QString, inside);
        QFETCH(bool, holdsOnly);
        SyncFolder folder;
        QVERIFY(QDir().mkpath(folder.path(QStringLiteral("._stuff"))));
        // Empty parts are skipped, so that the row without names makes no file at all instead of
        // one with an empty name.
        for (const QString &file : inside.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            QVERIFY(QDir().mkpath(QFileInfo(folder.path(QStringLiteral("._stuff/") + file)).absolutePath()));
            QVERIFY(writeFile(folder.path(QStringLiteral("._stuff/") + file), "x"));
        }
        ExcludedFiles excluded(folder.root);
        excluded.addManualExclude(QStringLiteral("]Thumbs.db"));
        excluded.addManualExclude(QStringLiteral("]._*"));
        // Asked about the folder's content and not about the folder, whose own name matches "]._*"
        // in all rows.
        QCOMPARE(excluded.holdsOnlyWhatGoesWithIt(folder.path(QStringLiteral("._stuff")), folder.root), holdsOnly);
    }

    void defaultListExcludesJunk_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<ItemType>("type");
        QTest::addColumn<int>("expected");

        const auto list = int(REZIR_EXCLUDE_LIST);
        const auto removable = int(REZIR_EXCLUDE_LIST_REMOVABLE);
        const auto none = int(REZIR_EXCLUDE_NONE);
        QTest::newRow("editor backup") << QStringLiteral("d/report.txt~") << ItemTypeFile << list;
        QTest::newRow("editor swap file") << QStringLiteral("d/.report.txt.swp") << ItemTypeFile << list;
        QTest::newRow("auto-save file") << QStringLiteral("#report.txt#") << ItemTypeFile << list;
        QTest::newRow("office owner file") << QStringLiteral("~$report.docx") << ItemTypeFile << list;
        QTest::newRow("office lock") << QStringLiteral(".~lock.report.odt#") << ItemTypeFile << list;
        QTest::newRow("partial download") << QStringLiteral("movie.mkv.part") << ItemTypeFile << list;
        QTest::newRow("temporary file") << QStringLiteral("a/b/x.tmp") << ItemTypeFile << list;
        // Files that a system makes again by itself carry the removable mark in the list, so they
        // do not keep a deleted folder alive.
        QTest::newRow("folder metadata is removable") << QStringLiteral("d/.DS_Store") << ItemTypeFile << removable;
        QTest::newRow("thumbnail cache is removable") << QStringLiteral("Thumbs.db") << ItemTypeFile << removable;
        QTest::newRow("trash folder") << QStringLiteral(".Trash-1000") << ItemTypeDirectory << list;
        QTest::newRow("ordinary document") << QStringLiteral("d/report.docx") << ItemTypeFile << none;
        // Guards against a pattern for lock files that is too wide: this one belongs to a project
        // and has to be synced.
        QTest::newRow("lock file of a build tool") << QStringLiteral("Cargo.lock") << ItemTypeFile << none;
        QTest::newRow("ordinary folder") << QStringLiteral("src") << ItemTypeDirectory << none;
        // The pattern for trash is for folders only, so a file of the same name is left alone.
        QTest::newRow("a file named like a trash folder") << QStringLiteral(".Trash-1000") << ItemTypeFile << none;
    }

    void defaultListExcludesJunk()
    {
        QFETCH(QString, path);
        QFETCH(ItemType, type);
        QFETCH(int, expected);

        // The path starts from the test program and leads to the list in the build tree, so the
        // patterns that users get are tested and not a copy.
        const QString systemList = QCoreApplication::applicationDirPath() + QLatin1String("/../../../share/tessarine/sync-exclude.lst");
        // Checked first, because a missing list is skipped without an error on reload and the rows
        // would then fail for no visible reason.
        QVERIFY2(QFileInfo::exists(systemList), qPrintable(systemList));
        ExcludedFiles excluded(syncRoot);
        excluded.addExcludeFilePath(systemList);
        QVERIFY(excluded.reloadExcludeFiles());
        QCOMPARE(verdict(excluded, path, type), expected);
    }

    // The case-preservation flag is fixed when the library loads, so this check
    // runs in a child started with the flag set.
    void letterCaseIgnoredWhenCasePreserving()
    {
        // In a normal run this is false and the test starts itself again; the child finds the flag
        // set and goes on to the checks below.
        if (!Utility::fsCasePreserving()) {
            QProcess child;
            auto env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("FERNHOLD_TEST_CASE_PRESERVING"), QStringLiteral("1"));
            child.setProcessEnvironment(env);
            // The argument makes QtTest run this one function. Other tests, such as the row with
            // "a.TMP", expect letter case to count and would fail in the child.
            child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("letterCaseIgnoredWhenCasePreserving")});
            QVERIFY(child.waitForFinished(60000));
            // A crash counts as a failure as well. The child's output becomes the message, so its
            // failed comparison can be read here.
            QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, child.readAllStandardOutput().constData());
            return;
        }
        ExcludedFiles excluded(syncRoot);
        for (const char *pattern : {"*.tmp", "[!a]*.x", "Docs/old", "ÄBC*", "thumbs.db"}) {
            excluded.addManualExclude(QString::fromUtf8(pattern));
        }
        QCOMPARE(verdict(excluded, QStringLiteral("a.TMP")), int(REZIR_EXCLUDE_LIST));
        // Ignoring case must reach into the negated class: "A" counts as "a" and is spared, while
        // "b.X" in the next line is excluded.
        QCOMPARE(verdict(excluded, QStringLiteral("A.x")), int(REZIR_EXCLUDE_NONE));
        QCOMPARE(verdict(excluded, QStringLiteral("b.X")), int(REZIR_EXCLUDE_LIST));
        QCOMPARE(verdict(excluded, QStringLiteral("docs/OLD"), ItemTypeDirectory), int(REZIR_EXCLUDE_LIST));
        // Ä and ä have to be equal too, so folding only the ASCII letters would not be enough.
        QCOMPARE(verdict(excluded, QStringLiteral("äbcd")), int(REZIR_EXCLUDE_LIST));
        QCOMPARE(verdict(excluded, QStringLiteral("THUMBS.DB")), int(REZIR_EXCLUDE_LIST));
        // The root itself is written in capitals here. Compared exactly, the path would lie
        // outside "/sync/" and be excluded for that reason instead of by the pattern.
        QVERIFY(excluded.isExcluded(QStringLiteral("/SYNC/x.Tmp"), syncRoot, false));
    }
};

QTEST_GUILESS_MAIN(TestExcludedFiles)
#include "tst_excludedfiles.moc"
