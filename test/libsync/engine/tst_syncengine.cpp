/*
 * Drives the sync engine end to end: a fixture folder gets a known state, changes are written to
 * its local tree and to an emulated server, the engine runs, and the tests compare both trees, the
 * journal, the completed items or the requests sent. Trees are written as one string of
 * space-separated entries: "A/" is a folder, "A/a.txt=aa" a file with its content, and in a change
 * "-A" removes and "A>B" renames. Most cases are rows of a _data function that feeds the test of
 * the same name. Qt Test runs init and cleanup around each row, so process-wide settings start
 * afresh. Many tests sync once more at the end, since a state that is not settled shows up as new
 * work there.
 */
#include "enginefixture.h"

#include "account/account.h"
#include "common/syncjournalerrorblacklistrecord.h"
#include "common/utility.h"
#include "config/configfile.h"
#include "engine/caseclashconflictsolver.h"
#include "core/filesystem.h"

#include "tempfiles.h"

#include <QtCore/QDateTime>
#include <QtCore/QProcess>
#include <QtTest/QtTest>

#include <cstdio>

using namespace FHX;
using namespace EngineFixture;
using FHX::Emulator::Fault;

namespace {

// Journal rows for paths that the local tree does not hold.
QStringList rowsWithoutEntry(SyncFolder &folder)
{
    // The tree is read once, before the journal is walked, so each row is held against the same
    // picture. A row counts as held when the tree has it as a folder ("B/") or as a file with
    // content ("B=..."). The '=' in the prefix matters: a row "A/a" must not pass because a file
    // "A/a.txt" exists. After folder B became a file, a leftover row "B/c.txt" matches neither
    // form of "B=now-a-file" and is returned.
    const QStringList tree = folder.localTree();
    QStringList out;
    folder.journal->getFilesBelowPath(QByteArray(), [&](const SyncJournalFileRecord &record) {
        const QString path = record.path();
        const bool held = std::any_of(tree.cbegin(), tree.cend(), [&](const QString &entry) {
            return entry == path + QLatin1Char('/') || entry.startsWith(path + QLatin1Char('='));
        });
        if (!held) {
            out << path;
        }
    });
    return out;
}

// Runs as the sync folder does: a run that asks for another one at once
// gets it (a few at most). True when every run succeeded.
bool syncUntilSettled(SyncFolder &folder)
{
    // At most three runs, so two engines' worth of endless follow-up requests cannot hang a test.
    // Only FollowUpImmediate leads to another turn of the loop; a delayed follow-up counts as
    // settled, because it would need a wait that the tests do not want.
    for (int runs = 0; runs < 3; ++runs) {
        const auto run = folder.sync();
        // A run that never ended and a run that ended without success both stop the loop. The
        // caller only gets a bool, so the errors are printed here, or a failing QVERIFY would give
        // no hint of the cause.
        if (!run.ended || !run.success) {
            qWarning() << "run failed:" << run.errors;
            return false;
        }
        if (folder.engine->isAnotherSyncNeeded() != FollowUpImmediate) {
            return true;
        }
    }
    // Reached when three runs succeeded and the third still asked for another at once. That is
    // still reported as true; whether the folder really settled is decided by the tree and content
    // comparisons that the callers make next.
    return true;
}

} // namespace

// Each private slot is a test that builds its own SyncFolder, so tests share no tree, server or
// journal. What they do share is process-wide: the configuration directory, the settings in it and
// the lookup of the file system's name. Whoever changes one of these in a test relies on init or
// cleanup to put it back. Qt Test pairs a slot with its table by name, so a test and its _data
// function must be renamed together.
class TestSyncEngine : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object, so the configuration path set in initTestCase stays valid
    // through all tests; the directory is deleted when the object goes.
    QTemporaryDir _configDir;

private Q_SLOTS:
    void initTestCase()
    {
        // Test mode and the temporary configuration directory keep the run away from the settings
        // of the user who starts it. Both are set before the first test, as init already writes
        // settings ahead of each row.
        QStandardPaths::setTestModeEnabled(true);
        // Lets item pointers travel as signal arguments through queued connections and signal
        // spies, which need the type known to the meta-object system at run time.
        qRegisterMetaType<SyncFileItemPtr>();
        QVERIFY(_configDir.isValid());
        ConfigFile::setConfDir(_configDir.path());
    }

    void init()
    {
        ConfigFile cfg;
        // Written again before each row because massDeletion and the two tests of late answers
        // turn the question on. Left on, it would also be asked in tests that remove everything
        // and that connect nobody to answer it, and their runs would wait for an answer.
        cfg.setPromptDeleteFiles(false);
        cfg.setDeleteFilesThreshold(100);
    }

    void cleanup()
    {
        // An empty function takes away the name set by namesByFileSystem. It is done here and not
        // at the end of that test, because a failed check returns from the test at once, while
        // cleanup still runs; otherwise the next test could be judged as if on FAT32.
        FileSystem::setVolumeFileSystemNameLookup({});
    }

    // A name is judged by the file system of the folder and by what the
    // server forbids. The file system's name stands for media a test cannot
    // mount; '"' is written %22 in the trees.
    void namesByFileSystem_data()
    {
        // expectedLocal and expectedRemote are separate columns because a refused name stays on
        // the side where it was made and does not cross. refused is the path of the item that must
        // carry the message in refusal; where it is empty the row expects a run without any
        // message.
        QTest::addColumn<QString>("fileSystem");
        QTest::addColumn<QString>("serverVersion");
        QTest::addColumn<QStringList>("forbiddenCharacters");
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("expectedLocal");
        QTest::addColumn<QString>("expectedRemote");
        QTest::addColumn<QString>("refused");
        QTest::addColumn<QString>("refusal");

        const QString base = QStringLiteral("A/ A/a.txt=aa");
        const QString current = QStringLiteral("31.0.2");
        // The list begins with a space so that it can be appended to base as it is. It holds five
        // files and one folder with a file in it, so the characters are tried in file names, in a
        // folder name and in the path of something below such a folder.
        const QString names = QStringLiteral(" a:b.txt=1 what?.txt=2 star*.txt=3 pipe|.txt=4 say%22hi%22.txt=5 x:y/ x:y/in.txt=i");
        QTest::newRow("on ext4 local names with : ? * | \" are uploaded")
            << QStringLiteral("ext4") << current << QStringList() << names << QString() << base + names << base + names << QString() << QString();
        QTest::newRow("on ext4 server names with : ? * | \" are downloaded")
            << QStringLiteral("ext4") << current << QStringList() << QString() << names << base + names << base + names << QString() << QString();
        // The refused file is not lost: it stays in the expected local tree, while the expected
        // remote tree is the plain base. The message names the character and blames the file
        // system, which sets this row apart from the last two, where the server is the reason.
        QTest::newRow("on FAT32 a local name with a colon is refused")
            << QStringLiteral("FAT32") << current << QStringList() << QStringLiteral("a:b.txt=1") << QString() << base + QStringLiteral(" a:b.txt=1")
            << base << QStringLiteral("a:b.txt")
            << QStringLiteral("File names containing the character \":\" are not supported on this file system.");
        // The mirror of the row above: here the name exists on the server only, so the local tree
        // stays at base, and the server's file is neither removed nor renamed.
        QTest::newRow("on exFAT a server name with a question mark is not downloaded")
            << QStringLiteral("exFAT") << current << QStringList() << QString() << QStringLiteral("what?.txt=2") << base
            << base + QStringLiteral(" what?.txt=2") << QStringLiteral("what?.txt")
            << QStringLiteral("File names containing the character \"?\" are not supported on this file system.");
        // Refusing the folder covers what is inside it. Only "p|q" is looked up as the refused
        // item, and "p|q/in.txt" must be missing on the server too, as it has no folder there to
        // go to.
        QTest::newRow("on NTFS a local folder with a vertical bar is refused")
            << QStringLiteral("NTFS") << current << QStringList() << QStringLiteral("p|q/ p|q/in.txt=i") << QString()
            << base + QStringLiteral(" p|q/ p|q/in.txt=i") << base << QStringLiteral("p|q")
            << QStringLiteral("Folder names containing the character \"|\" are not supported on this file system.");
        // ext4 itself accepts the star, as the first row shows with "star*.txt", so the refusal
        // can only come from the forbidden character sent in the server's capabilities. The reason
        // in the text is therefore a different one.
        QTest::newRow("on ext4 a character the server forbids is refused")
            << QStringLiteral("ext4") << current << QStringList{QStringLiteral("*")} << QStringLiteral("star*.txt=3") << QString()
            << base + QStringLiteral(" star*.txt=3") << base << QStringLiteral("star*.txt")
            << QStringLiteral("The filename is blacklisted on the server. Reason: the filename contains a forbidden character (*).");
        // Same name and file system as in the first row, where "a:b.txt" is uploaded; only the
        // server version differs, 8.0.9 against 31.0.2. The general wording is checked because a
        // message about "this file system" would send the user looking in the wrong place.
        QTest::newRow("on ext4 a server from before 8.1 refuses a colon without blaming the file system")
            << QStringLiteral("ext4") << QStringLiteral("8.0.9") << QStringList() << QStringLiteral("a:b.txt=1") << QString()
            << base + QStringLiteral(" a:b.txt=1") << base << QStringLiteral("a:b.txt")
            << QStringLiteral("File name contains at least one invalid character");
    }

    void namesByFileSystem()
    {
        QFETCH(QString, fileSystem);
        QFETCH(QString, serverVersion);
        QFETCH(QStringList, forbiddenCharacters);
        QFETCH(QString, local);
        QFETCH(QString, remote);
        QFETCH(QString, expectedLocal);
        QFETCH(QString, expectedRemote);
        QFETCH(QString, refused);
        QFETCH(QString, refusal);

        // The tree is taken by value, so the replacement changes the copy and not the fetched
        // column. Each tree goes through it, the expected ones included, or a name with a real
        // quotation mark would be compared with one that still holds %22.
        const auto quoted = [](QString tree) { return tree.replace(QStringLiteral("%22"), QStringLiteral("\"")); };
        // Set before the folder is created so that nothing in it is judged by the real disk. The
        // name is captured by value, since the function stays installed after this test has
        // returned, until cleanup replaces it.
        FileSystem::setVolumeFileSystemNameLookup([fileSystem](const QString &) { return fileSystem; });
        SyncFolder folder;
        QVERIFY(folder.isValid());
        // A server from before 8.1 that sends no pattern of its own is held
        // to the Windows characters; this one is newer.
        AccountFixture::setUpAccount(folder.account, {.serverVersion = serverVersion,
            .capabilities = QVariantMap{{QStringLiteral("files"),
                QVariantMap{{QStringLiteral("forbidden_filename_characters"), forbiddenCharacters}}}}});
        folder.synced(QStringLiteral("A/ A/a.txt=aa"));
        folder.changeLocal(quoted(local));
        folder.changeRemote(quoted(remote));

        const auto run = folder.sync();
        QVERIFY(run.ended);
        QCOMPARE(folder.localTree(), entries(quoted(expectedLocal)));
        QCOMPARE(folder.remoteTree(), entries(quoted(expectedRemote)));
        // Accepted names need more than a successful run: each completed item must also be free of
        // an error string, so that a name that crossed but left a complaint is noticed. For
        // refused names the run's success is not looked at, only the message on the one item.
        if (refused.isEmpty()) {
            QVERIFY2(run.success, qPrintable(run.errors.join(QLatin1Char('\n'))));
            for (const auto &item : run.completed) {
                QVERIFY2(item->_errorString.isEmpty(), qPrintable(item->_file + QLatin1String(": ") + item->_errorString));
            }
        } else {
            const auto item = run.completedItem(refused);
            QVERIFY(item);
            QCOMPARE(item->_errorString, refusal);
        }
    }

    // One scenario per row: what the last sync left on both sides, what
    // changed locally and on the server, and the tree both sides hold after
    // one run.
    void changes_data()
    {
        // base is what both sides hold before the changes, local and remote are changes and not
        // whole trees, and expected is one whole tree that both sides must match. An empty change
        // means that side was left alone.
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("expected");

        const QString base = QStringLiteral("A/ A/a.txt=aa B/ B/c.txt=cc");
        // The only row with an empty base. Each side brings something the other has never seen, so
        // neither folder may be taken for one that was deleted on the other side.
        QTest::newRow("first sync brings new folders of each side to the other")
            << QString() << QStringLiteral("L/ L/sub/") << QStringLiteral("R/") << QStringLiteral("L/ L/sub/ R/");
        QTest::newRow("nothing changed leaves both sides alone") << base << QString() << QString() << base;
        QTest::newRow("a new local folder is created on the server")
            << base << QStringLiteral("N/ N/deeper/") << QString() << base + QStringLiteral(" N/ N/deeper/");
        QTest::newRow("a new server folder is created locally")
            << base << QString() << QStringLiteral("M/") << base + QStringLiteral(" M/");
        QTest::newRow("a file deleted locally is deleted on the server")
            << base << QStringLiteral("-A/a.txt") << QString() << QStringLiteral("A/ B/ B/c.txt=cc");
        QTest::newRow("a file deleted on the server is deleted locally")
            << base << QString() << QStringLiteral("-B/c.txt") << QStringLiteral("A/ A/a.txt=aa B/");
        // Only the folder is named in the change, yet "B/c.txt" must go as well. The next row
        // checks the same in the other direction.
        QTest::newRow("a folder deleted locally is deleted on the server with its contents")
            << base << QStringLiteral("-B") << QString() << QStringLiteral("A/ A/a.txt=aa");
        QTest::newRow("a folder deleted on the server is deleted locally with its contents")
            << base << QString() << QStringLiteral("-A") << QStringLiteral("B/ B/c.txt=cc");
        QTest::newRow("a file renamed locally is renamed on the server")
            << base << QStringLiteral("A/a.txt>A/r.txt") << QString() << QStringLiteral("A/ A/r.txt=aa B/ B/c.txt=cc");
        QTest::newRow("a file moved locally to another folder is moved on the server")
            << base << QStringLiteral("A/a.txt>B/a.txt") << QString() << QStringLiteral("A/ B/ B/a.txt=aa B/c.txt=cc");
        QTest::newRow("a file moved on the server is moved locally")
            << base << QString() << QStringLiteral("A/a.txt>B/a.txt") << QStringLiteral("A/ B/ B/a.txt=aa B/c.txt=cc");
        QTest::newRow("a folder renamed on the server is renamed locally")
            << base << QString() << QStringLiteral("B>D") << QStringLiteral("A/ A/a.txt=aa D/ D/c.txt=cc");
        QTest::newRow("a new local file is uploaded")
            << base << QStringLiteral("B/up.txt=up") << QString() << base + QStringLiteral(" B/up.txt=up");
        QTest::newRow("a new local folder is uploaded with its files")
            << base << QStringLiteral("N/ N/x.txt=x N/y.txt=yy") << QString() << base + QStringLiteral(" N/ N/x.txt=x N/y.txt=yy");
        QTest::newRow("a file edited locally is uploaded")
            << base << QStringLiteral("A/a.txt=edited") << QString() << QStringLiteral("A/ A/a.txt=edited B/ B/c.txt=cc");
        QTest::newRow("a folder renamed locally is renamed on the server")
            << base << QStringLiteral("A>Z") << QString() << QStringLiteral("B/ B/c.txt=cc Z/ Z/a.txt=aa");
        // Folder acts go up in one run, though the servers take no folder's
        // ETag as a condition.
        const QString nested = QStringLiteral("A/ A/a.txt=aa A/S/ A/S/s.txt=ss A/S/T/ A/S/T/t.txt=tt B/ B/c.txt=cc");
        QTest::newRow("a folder moved locally into another folder is moved on the server")
            << base << QStringLiteral("A>B/A") << QString() << QStringLiteral("B/ B/A/ B/A/a.txt=aa B/c.txt=cc");
        QTest::newRow("a sub-folder moved locally out of its folder is moved on the server")
            << nested << QStringLiteral("A/S>S") << QString()
            << QStringLiteral("A/ A/a.txt=aa B/ B/c.txt=cc S/ S/T/ S/T/t.txt=tt S/s.txt=ss");
        QTest::newRow("a nested folder deleted locally is deleted on the server")
            << nested << QStringLiteral("-A/S") << QString() << QStringLiteral("A/ A/a.txt=aa B/ B/c.txt=cc");
        // Two changes meet on one path: the folder is A on the server and Z here. The server's
        // edit to "A/a.txt" has to land at "Z/a.txt", so both trees end with "Z/a.txt=theirs" and
        // no A is left or made again on either side.
        QTest::newRow("a folder renamed locally while the server edited a file in it keeps the edit at the new name")
            << base << QStringLiteral("A>Z") << QStringLiteral("A/a.txt=theirs") << QStringLiteral("B/ B/c.txt=cc Z/ Z/a.txt=theirs");
        QTest::newRow("a file edited on the server is downloaded")
            << base << QString() << QStringLiteral("A/a.txt=from-server") << QStringLiteral("A/ A/a.txt=from-server B/ B/c.txt=cc");
    }

    void changes()
    {
        QFETCH(QString, base);
        QFETCH(QString, local);
        QFETCH(QString, remote);
        QFETCH(QString, expected);

        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.synced(base);
        folder.changeLocal(local);
        folder.changeRemote(remote);

        // One plain run and not syncUntilSettled: these changes must be finished by a single run.
        // Cases that need the engine's follow-up run are kept in typeChanges.
        const auto run = folder.sync();
        QVERIFY(run.ended);
        QVERIFY2(run.success, qPrintable(run.errors.join(QLatin1Char('\n'))));
        QCOMPARE(folder.localTree(), entries(expected));
        QCOMPARE(folder.remoteTree(), entries(expected));

        // A second run moves nothing; at most it takes in the new ETags the
        // first run's changes gave the server's folders.
        const auto again = folder.sync();
        QVERIFY(again.success);
        // The trees alone would not show a file that is sent or fetched again with the same
        // content, so the run itself is asked which files it acted on. An empty string means none.
        QCOMPARE(again.filesActedOn(), QString());
        QCOMPARE(folder.localTree(), entries(expected));
        QCOMPARE(folder.remoteTree(), entries(expected));
    }

    // What a run costs on the wire, as "METHOD path depth" with the path
    // below the sync folder: a run over a settled folder lists its root
    // alone; a folder deleted here costs one listing of it alone more than
    // the DELETE.
    void requestsOfARun_data()
    {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QStringList>("requests");

        // The three rows share the base set up in requestsOfARun. Depth 1 lists a folder with its
        // direct children, depth 0 the folder alone, so "PROPFIND /B 0" costs the same however
        // much B holds.
        QTest::newRow("a run with nothing changed lists the root alone") << QString() << QStringList{QStringLiteral("PROPFIND / 1")};
        QTest::newRow("a folder deleted here is listed alone before it goes")
            << QStringLiteral("-B") << QStringList{QStringLiteral("PROPFIND / 1"), QStringLiteral("PROPFIND /B 0"), QStringLiteral("DELETE /B")};
        QTest::newRow("a file deleted here goes on its ETag")
            << QStringLiteral("-A/a.txt") << QStringList{QStringLiteral("PROPFIND / 1"), QStringLiteral("DELETE /A/a.txt")};
    }

    void requestsOfARun()
    {
        QFETCH(QString, local);
        QFETCH(QStringList, requests);

        SyncFolder folder;
        QVERIFY(folder.isValid());
        // B has a sub-folder with a file in it on purpose. Deleting B must still send just one
        // listing and one DELETE for B; a request for "/B/S" or for a file below would show up as
        // an extra line.
        folder.synced(QStringLiteral("A/ A/a.txt=aa B/ B/c.txt=cc B/S/ B/S/s.txt=ss"));
        folder.changeLocal(local);
        // The server keeps the requests of its whole life, so those that setting up the folder
        // caused are counted first and skipped below. The count is taken after the local change
        // and right before the run.
        const qsizetype before = folder.server().state().requests().size();
        const auto run = folder.sync();
        QVERIFY(run.success);

        const QString root = Emulator::ServerEmulator::davUrl(folder.url(), folder.user()).path();
        QStringList sent;
        const auto all = folder.server().state().requests();
        for (qsizetype i = before; i < all.size(); ++i) {
            const auto &request = all.at(i);
            // The root path ends in a slash, and starting one character before its end keeps that
            // slash as the first character of the short path. With a root of 28 characters such as
            // "/remote.php/dav/files/alice/", mid(27) turns ".../alice/B" into "/B" and the root
            // itself into "/".
            QString line = QString::fromLatin1(request.method) + QLatin1Char(' ') + request.url.path().mid(root.size() - 1);
            // Only listings carry their depth into the line; the expected lines for DELETE
            // therefore end with the path.
            if (request.method == "PROPFIND") {
                line += QLatin1Char(' ') + QString::fromLatin1(request.header("Depth"));
            }
            sent << line;
        }
        // The order is compared as well as the set: the root is listed first, and B is looked at
        // before it is deleted.
        QCOMPARE(sent, requests);
    }

    // An entry that changed between file and folder. A new local folder in
    // place of a file is made on the server first and filled by the run
    // that follows at once; a server file in place of a local folder with
    // content keeps that folder as a conflict copy.
    void typeChanges_data()
    {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("expectedLocal");
        QTest::addColumn<QString>("expectedRemote");

        // "A/a.txt" and "B" keep their names and change their kind, so an old journal row and the
        // new entry share a path. The changes in the rows remove first and create second, as a
        // name can be either a file or a folder but not both at once.
        const QString fileBecameFolder = QStringLiteral("A/ A/a.txt/ A/a.txt/in.txt=i B/ B/c.txt=cc");
        const QString folderBecameFile = QStringLiteral("A/ A/a.txt=aa B=now-a-file");
        QTest::newRow("a local file that became a folder becomes a folder on the server")
            << QStringLiteral("-A/a.txt A/a.txt/ A/a.txt/in.txt=i") << QString() << fileBecameFolder << fileBecameFolder;
        QTest::newRow("a server file that became a folder becomes a folder locally")
            << QString() << QStringLiteral("-A/a.txt A/a.txt/ A/a.txt/in.txt=i") << fileBecameFolder << fileBecameFolder;
        QTest::newRow("a local folder that became a file becomes a file on the server")
            << QStringLiteral("-B B=now-a-file") << QString() << folderBecameFile << folderBecameFile;
        QTest::newRow("a server folder that became a file becomes a file locally, the unchanged local folder goes with it")
            << QString() << QStringLiteral("-B B=now-a-file") << folderBecameFile << folderBecameFile;
        // The file leaves A for the name of the removed folder, so A ends up empty and "B=aa"
        // carries the moved content. The engine meets a removal, a move and a change of kind on
        // one name in the same run.
        QTest::newRow("a local file moved into the place of a local folder becomes a file on the server")
            << QStringLiteral("-B A/a.txt>B") << QString() << QStringLiteral("A/ B=aa") << QStringLiteral("A/ B=aa");
        // The local file and the server's changed folder want the same name. The folder wins, as
        // it holds an edit made on the server, and the local file is kept as a conflict copy. The
        // copy appears in the local tree only. %20 stands for the spaces in its name, because a
        // plain space separates entries.
        QTest::newRow("a local folder that became a file while the server changed a file in it stays a folder")
            << QStringLiteral("-B B=now-a-file") << QStringLiteral("B/c.txt=theirs")
            << QStringLiteral("A/ A/a.txt=aa B/ B/c.txt=theirs B%20(conflicted%20copy)=now-a-file")
            << QStringLiteral("A/ A/a.txt=aa B/ B/c.txt=theirs");
    }

    void typeChanges()
    {
        QFETCH(QString, local);
        QFETCH(QString, remote);
        QFETCH(QString, expectedLocal);
        QFETCH(QString, expectedRemote);

        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("A/ A/a.txt=aa B/ B/c.txt=cc"));
        folder.changeLocal(local);
        folder.changeRemote(remote);

        QVERIFY(syncUntilSettled(folder));
        // Lists are joined into one string before they are compared: a failure then prints both
        // trees in full, while comparing lists would report just the first entry that differs.
        // Conflict names are made plain first, since the real ones contain the time of the run.
        QCOMPARE(withPlainConflictNames(folder.localTree()).join(QLatin1Char(' ')), entries(expectedLocal).join(QLatin1Char(' ')));
        QCOMPARE(withPlainConflictNames(folder.remoteTree()).join(QLatin1Char(' ')), entries(expectedRemote).join(QLatin1Char(' ')));
        // What was inside a folder that is a file now has no row left: a
        // row would speak for a file that a later folder of that name holds.
        QCOMPARE(rowsWithoutEntry(folder).join(QLatin1Char(' ')), QString());

        const auto again = folder.sync();
        QVERIFY(again.success);
        // Conflict copies are left out of this check because they are named in every run as a
        // reminder, even where nothing is done with them.
        QCOMPARE(again.filesActedOnBesidesConflictCopies(), QString());
        QCOMPARE(withPlainConflictNames(folder.localTree()).join(QLatin1Char(' ')), entries(expectedLocal).join(QLatin1Char(' ')));
        QCOMPARE(withPlainConflictNames(folder.remoteTree()).join(QLatin1Char(' ')), entries(expectedRemote).join(QLatin1Char(' ')));
    }

    // Changes of one file on both sides: nothing either side wrote is lost.
    // Conflict copies stay local unless the server says it takes them, and
    // read as "name (conflicted copy).ext" whatever their time stamp.
    void conflicts_data()
    {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("expectedLocal");
        QTest::addColumn<QString>("expectedRemote");
        QTest::addColumn<bool>("serverTakesConflictCopies");

        // The server's version takes the original name on both sides, and the local text moves to
        // the copy. Which edit is newer plays no part in the row: both changes are made without a
        // time of their own.
        QTest::newRow("a file edited on both sides keeps the server's version and the local one as a conflict copy")
            << QStringLiteral("A/a.txt=mine") << QStringLiteral("A/a.txt=theirs")
            << QStringLiteral("A/ A/a.txt=theirs A/a%20(conflicted%20copy).txt=mine B/ B/c.txt=cc")
            << QStringLiteral("A/ A/a.txt=theirs B/ B/c.txt=cc") << false;
        // Both sides changed since the last sync, but to the same content. Nothing can be lost
        // here, so a copy would only be clutter.
        QTest::newRow("a file edited alike on both sides makes no conflict copy")
            << QStringLiteral("A/a.txt=same") << QStringLiteral("A/a.txt=same")
            << QStringLiteral("A/ A/a.txt=same B/ B/c.txt=cc") << QStringLiteral("A/ A/a.txt=same B/ B/c.txt=cc") << false;
        QTest::newRow("a file created on both sides with different contents keeps both")
            << QStringLiteral("B/n.txt=mine") << QStringLiteral("B/n.txt=theirs")
            << QStringLiteral("A/ A/a.txt=aa B/ B/c.txt=cc B/n.txt=theirs B/n%20(conflicted%20copy).txt=mine")
            << QStringLiteral("A/ A/a.txt=aa B/ B/c.txt=cc B/n.txt=theirs") << false;
        // In this row and the next three an edit meets a deletion, and the edit wins whichever
        // side made it. Where the whole folder was deleted, the folder has to come back too, or
        // the file would have nowhere to go.
        QTest::newRow("a file edited locally and deleted on the server is uploaded again")
            << QStringLiteral("A/a.txt=mine") << QStringLiteral("-A/a.txt")
            << QStringLiteral("A/ A/a.txt=mine B/ B/c.txt=cc") << QStringLiteral("A/ A/a.txt=mine B/ B/c.txt=cc") << false;
        QTest::newRow("a file edited on the server and deleted locally comes back")
            << QStringLiteral("-A/a.txt") << QStringLiteral("A/a.txt=theirs")
            << QStringLiteral("A/ A/a.txt=theirs B/ B/c.txt=cc") << QStringLiteral("A/ A/a.txt=theirs B/ B/c.txt=cc") << false;
        QTest::newRow("a file edited locally in a folder deleted on the server is uploaded again")
            << QStringLiteral("A/a.txt=mine") << QStringLiteral("-A")
            << QStringLiteral("A/ A/a.txt=mine B/ B/c.txt=cc") << QStringLiteral("A/ A/a.txt=mine B/ B/c.txt=cc") << false;
        QTest::newRow("a file edited on the server in a folder deleted locally comes back")
            << QStringLiteral("-B") << QStringLiteral("B/c.txt=theirs")
            << QStringLiteral("A/ A/a.txt=aa B/ B/c.txt=theirs") << QStringLiteral("A/ A/a.txt=aa B/ B/c.txt=theirs") << false;
        // Same changes as in the first row; only the capability differs. The expected remote tree
        // now holds the copy as well, so both sides end up equal.
        QTest::newRow("a server that takes conflict copies gets the local one as well")
            << QStringLiteral("A/a.txt=mine") << QStringLiteral("A/a.txt=theirs")
            << QStringLiteral("A/ A/a.txt=theirs A/a%20(conflicted%20copy).txt=mine B/ B/c.txt=cc")
            << QStringLiteral("A/ A/a.txt=theirs A/a%20(conflicted%20copy).txt=mine B/ B/c.txt=cc") << true;
    }

    void conflicts()
    {
        QFETCH(QString, local);
        QFETCH(QString, remote);
        QFETCH(QString, expectedLocal);
        QFETCH(QString, expectedRemote);
        QFETCH(bool, serverTakesConflictCopies);

        SyncFolder folder;
        QVERIFY(folder.isValid());
        if (serverTakesConflictCopies) {
            // Set before the base is synced, so the capability is in place for the run that makes
            // the conflict copy. The other rows leave the account as the fixture made it.
            folder.account->setCapabilities(QVariantMap{{QStringLiteral("uploadConflictFiles"), true}});
        }
        folder.synced(QStringLiteral("A/ A/a.txt=aa B/ B/c.txt=cc"));
        folder.changeLocal(local);
        folder.changeRemote(remote);

        QVERIFY(syncUntilSettled(folder));
        QCOMPARE(withPlainConflictNames(folder.localTree()).join(QLatin1Char(' ')), entries(expectedLocal).join(QLatin1Char(' ')));
        QCOMPARE(withPlainConflictNames(folder.remoteTree()).join(QLatin1Char(' ')), entries(expectedRemote).join(QLatin1Char(' ')));

        // A second run moves nothing; a conflict copy is left out again.
        const auto again = folder.sync();
        QVERIFY(again.success);
        QCOMPARE(again.filesActedOnBesidesConflictCopies(), QString());
        QCOMPARE(withPlainConflictNames(folder.localTree()).join(QLatin1Char(' ')), entries(expectedLocal).join(QLatin1Char(' ')));
        QCOMPARE(withPlainConflictNames(folder.remoteTree()).join(QLatin1Char(' ')), entries(expectedRemote).join(QLatin1Char(' ')));
    }

    // A file whose name is near the file system's limit, edited on both
    // sides: its conflict copy's name is shortened to fit, so the server's
    // version comes down and the local one stays beside it; else renaming
    // the file to its copy fails on every run and neither edit ever goes
    // across.
    void aConflictOnALongNameKeepsBothVersions_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("serverTakesConflictCopies");

        // 236 letters and the four characters of ".txt" make 240 bytes. The original name fits the
        // file system, but not with the conflict text and time stamp added to it.
        QTest::newRow("a 240-byte ASCII name") << QString(236, QLatin1Char('n')) + QStringLiteral(".txt") << false;
        QTest::newRow("a name of 80 three-byte characters (240 bytes)") << QStringLiteral("日").repeated(80) << false;
        // 60 characters of four bytes and ".md" make 243 bytes. In a QString each of these
        // characters takes two code units, so shortening at the wrong place would cut one in half;
        // the row above covers long names that have no extension at all.
        QTest::newRow("a name of four-byte characters with an extension")
            << QStringLiteral("😀").repeated(60) + QStringLiteral(".md") << false;
        QTest::newRow("a 240-byte ASCII name on a server that takes conflict copies")
            << QString(236, QLatin1Char('n')) + QStringLiteral(".txt") << true;
    }

    void aConflictOnALongNameKeepsBothVersions()
    {
        QFETCH(QString, name);
        QFETCH(bool, serverTakesConflictCopies);

        SyncFolder folder;
        QVERIFY(folder.isValid());
        if (serverTakesConflictCopies) {
            folder.account->setCapabilities(QVariantMap{{QStringLiteral("uploadConflictFiles"), true}});
        }
        folder.synced(QStringLiteral("A/ A/%1=base").arg(name));
        // Both edits get times of their own, ten and twenty after the base time, so each side
        // differs from the last synced state and from the other.
        folder.changeLocal(QStringLiteral("A/%1=mine").arg(name), DiscoveryFixture::baseTime + 10);
        folder.changeRemote(QStringLiteral("A/%1=theirs").arg(name), DiscoveryFixture::baseTime + 20);

        QVERIFY(syncUntilSettled(folder));
        const QStringList local = folder.localTree();
        QCOMPARE(local.size(), 3);
        QCOMPARE(local.at(0), QStringLiteral("A/"));
        QVERIFY2(local.contains(QStringLiteral("A/%1=theirs").arg(name)), qPrintable(local.join(QLatin1Char(' '))));
        // The tree holds exactly the folder, the server's version and the copy, in sorted order.
        // Whether the copy sorts before or after the original depends on its shortened name, so it
        // is taken as whichever of the two files does not end in "=theirs".
        const QString copyEntry = local.at(local.at(1).endsWith(QStringLiteral("=theirs")) ? 2 : 1);
        QVERIFY2(copyEntry.endsWith(QStringLiteral("=mine")), qPrintable(copyEntry));
        // Cuts the entry down to the bare file name: two characters for "A/" at the front and five
        // for "=mine" at the end.
        const QString copy = copyEntry.mid(2).chopped(5);
        QVERIFY2(Utility::isConflictFile(copy), qPrintable(copy));
        // The limit is in bytes of UTF-8 and not in characters: the name made of 80 three-byte
        // characters is only 80 long as a QString but takes 240 bytes on disk.
        QVERIFY2(copy.toUtf8().size() <= 254, qPrintable(copy));
        // Recognisable: the start of the name, and its extension.
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        // left(20) counts code units, which is ten whole characters in the row with four-byte
        // characters, so the comparison does not itself split one. A name without a dot skips the
        // check of the extension.
        QVERIFY2(copy.startsWith(name.left(20)), qPrintable(copy));
        QVERIFY2(dot < 0 || copy.endsWith(name.mid(dot)), qPrintable(copy));

        QStringList remote{QStringLiteral("A/"), QStringLiteral("A/%1=theirs").arg(name)};
        if (serverTakesConflictCopies) {
            remote << QStringLiteral("A/") + copy + QStringLiteral("=mine");
        }
        // The copy is appended last here, while the server's tree comes sorted, so the expected
        // list has to be put in order before the comparison.
        remote.sort();
        QCOMPARE(folder.remoteTree(), remote);

        // Settled: another run moves nothing and fails nothing.
        const auto again = folder.sync();
        QVERIFY(again.success);
        QCOMPARE(again.filesActedOnBesidesConflictCopies(), QString());
        // Compared with the exact list from before, real time stamp included. A second copy, or
        // the same one under a new name, would show here although the plain conflict names would
        // look alike.
        QCOMPARE(folder.localTree(), local);
    }

    // The server came back from a backup (its data fingerprint changed):
    // its older versions do not replace the local files, which stay as
    // conflict copies, and what it lost goes up again from here.
    void aServerRestoredFromABackupKeepsTheLocalFiles()
    {
        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("A/ A/a.txt=aa A/b.txt=bb"));
        QVERIFY(folder.journal->open());
        // The journal remembers one fingerprint and the server reports another; that difference is
        // what tells the run about the restored backup. The journal is opened by hand first
        // because the value is written outside a run.
        folder.journal->setDataFingerprint("before");
        folder.server().state().options().dataFingerprint = QStringLiteral("restored");
        // The backup's version of a.txt carries a time 100 before the base, and b.txt is missing
        // from it. Without the changed fingerprint this would look like an ordinary edit and an
        // ordinary deletion, and the run would replace "aa" and delete "bb" here.
        folder.changeRemote(QStringLiteral("A/a.txt=backup -A/b.txt"), DiscoveryFixture::baseTime - 100);

        QVERIFY(syncUntilSettled(folder));
        const QString expected = QStringLiteral("A/ A/a.txt=backup A/a%20(conflicted%20copy).txt=aa A/b.txt=bb");
        QCOMPARE(withPlainConflictNames(folder.localTree()).join(QLatin1Char(' ')), entries(expected).join(QLatin1Char(' ')));
        QCOMPARE(folder.remoteTree(), entries(QStringLiteral("A/ A/a.txt=backup A/b.txt=bb")));
        // The run must store the new fingerprint. With "before" still in the journal, the next run
        // would see a difference again and treat the server as restored once more.
        QCOMPARE(folder.journal->dataFingerprint(), QByteArray("restored"));
    }

    // An upload that the server redirects elsewhere is not done, however the
    // other end answers: the next run must not take the file's absence from
    // the server for a deletion there and delete the only copy here. Nor may
    // the upload land in a local file outside the sync folder, or beside the
    // file on the server.
    void anUploadRedirectedElsewhereKeepsTheOnlyCopy_data()
    {
        // method is the request that gets redirected and target picks one of three places: "other"
        // for a second server, "file" for a local file, "path" for another name on the same
        // server. Plain literals go into a table as QString, so only the method has to be written
        // as a QByteArray.
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("chunked");

        QTest::newRow("an upload redirected to another server that says it stored it") << QByteArray("PUT") << "other" << 307 << false;
        QTest::newRow("an upload redirected to a local file") << QByteArray("PUT") << "file" << 307 << false;
        // A chunked upload is finished by a MOVE that puts the chunks together, so that is the
        // request to redirect. The chunks have reached the right server by then, but the file does
        // not exist until the MOVE is done.
        QTest::newRow("a chunked upload whose assembly another server says it did") << QByteArray("MOVE") << "other" << 307 << true;
        QTest::newRow("an upload redirected by 307 to another path of the server") << QByteArray("PUT") << "path" << 307 << false;
        for (int code : {301, 302, 303}) {
            QTest::addRow("an upload redirected by %d to another path of the server", code) << QByteArray("PUT") << "path" << code << false;
        }
    }

    void anUploadRedirectedElsewhereKeepsTheOnlyCopy()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, target);
        QFETCH(int, code);
        QFETCH(bool, chunked);

        SyncFolder folder;
        QVERIFY(folder.isValid());
        QObject scope;
        auto *other = AccountFixture::otherHostServer(&scope);
        const QUrl otherUrl = other->listen();
        QVERIFY(otherUrl.isValid());
        // The account is made to accept both certificates. Otherwise a request that did follow the
        // redirect would fail in the handshake, and the test would pass without the engine having
        // refused anything.
        QSslConfiguration configuration = AccountFixture::trusting(folder.server().certificate());
        configuration.addCaCertificate(other->certificate());
        folder.account->setSslConfiguration(configuration);
        // The other server claims to have stored whatever reaches it.
        other->addFault(Fault::on(QByteArray(), QStringLiteral("*"))
                .withStatus(201)
                .withHeader("ETag", "\"elsewhere\"")
                .withHeader("FH-FileID", "00000999ocelsewhere")
                .withHeader("X-FH-MTime", "accepted"));

        // A file of the user's outside the sync folder.
        QTemporaryDir outside;
        QVERIFY(outside.isValid());
        const QString victim = Fixtures::writeFile(outside, QStringLiteral("victim.txt"), "the victim's own content");
        QVERIFY(!victim.isEmpty());

        // 200 KiB against the initial chunk size of 64 KiB set below makes this upload go in
        // chunks. Neither content has a space in it, as the content is passed inside a tree string
        // where a space would begin a new entry.
        const QByteArray content = chunked ? QByteArray(200 * 1024, 'c') : QByteArray("the-only-copy");
        if (chunked) {
            // The capability is switched on at the server and then copied to the account, so the
            // client asks for chunking from a server that really offers it.
            folder.server().state().setCapability(QStringLiteral("dav/chunking"), QStringLiteral("1.0"));
            folder.account->setCapabilities(folder.server().state().capabilities().toVariantMap());
            SyncOptions options = folder.engine->syncOptions();
            options._initialChunkSize = 64 * 1024;
            options.verifyChunkSizes();
            folder.engine->setSyncOptions(options);
        }
        folder.synced(QStringLiteral("A/"));
        folder.changeLocal(QStringLiteral("A/new.txt=") + QString::fromLatin1(content));

        // Each fault has to match the request it is meant for: the MOVE of a chunked upload is
        // addressed to the assembled ".file", a plain PUT to the file's own path.
        const QString redirectedPath = chunked ? QStringLiteral("*/.file") : QStringLiteral("*/A/new.txt");
        QUrl targetUrl;
        if (target == QLatin1String("file")) {
            targetUrl = QUrl::fromLocalFile(victim);
        } else if (target == QLatin1String("other")) {
            targetUrl = QUrl(otherUrl.toString() + QStringLiteral("/remote.php/dav/files/alice/A/new.txt"));
        } else {
            // Stored there, the file would be listed under another name.
            targetUrl = QUrl(folder.url().toString() + QStringLiteral("/remote.php/dav/files/alice/A/beside.txt"));
        }
        // The fault is not limited to one use, so both runs below meet it.
        folder.server().addFault(Fault::on(method, redirectedPath).redirected(targetUrl.toString(), code));

        // A missing file reads as "<missing>", so it cannot be mistaken for an empty one, and a
        // failed comparison says directly that the only copy has gone.
        const auto readLocal = [&folder] {
            QFile file(folder.localRoot + QStringLiteral("A/new.txt"));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
        };
        for (int run = 1; run <= 2; ++run) {
            // The failure in the first run puts the file on the error blacklist. Without the wipe
            // the second run would skip it, and the check further down that the upload was tried
            // would fail.
            folder.journal->wipeErrorBlacklist();
            const SyncRun result = folder.sync();
            QVERIFY(result.ended);
            QCOMPARE(readLocal(), content);
            SyncJournalFileRecord record;
            QVERIFY(folder.journal->getFileRecord(QStringLiteral("A/new.txt"), &record));
            // This is the point where data would be lost. A journal record says that the file was
            // once on the server, and together with its absence there the next run would read that
            // as a deletion and remove the local file.
            QVERIFY2(!record.isValid(), qPrintable(QStringLiteral("run %1 recorded the upload").arg(run)));
            QCOMPARE(folder.remoteTree(), entries(QStringLiteral("A/")));

            const SyncFileItemPtr item = result.completedItem(QStringLiteral("A/new.txt"));
            QVERIFY2(item, qPrintable(QStringLiteral("run %1 did not try the upload").arg(run)));
            QCOMPARE(item->_status, SyncFileItem::NormalError);
            // The message has to name the place the server pointed to, so that the user can find
            // out what redirects the upload. The opening quotation mark ties the address to the
            // quoted part of the message.
            QVERIFY2(item->_errorString.contains(QLatin1Char('"') + targetUrl.toString()), qPrintable(item->_errorString));
        }
        QFile file(victim);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("the victim's own content"));
        // Not even one request may arrive there. The checks above look at the result; this one
        // shows that the content was never offered to the other server.
        QVERIFY(other->state().requests().isEmpty());

        // Once the server stops redirecting, the file goes up.
        folder.server().state().faults().clear();
        folder.journal->wipeErrorBlacklist();
        QVERIFY(syncUntilSettled(folder));
        QCOMPARE(readLocal(), content);
        QVERIFY(folder.remote().find(QStringLiteral("A/new.txt")));
        QCOMPARE(folder.remote().content(folder.remote().find(QStringLiteral("A/new.txt"))), content);
    }

    // A rename or a deletion that the server redirects is not done: sent
    // again elsewhere on the server it would move or delete another file, and
    // a status that lets the request change says nothing about this one. The
    // change is an error (a rename is undone here, as when the server refuses
    // it) until the server takes it at its own address; in the meantime
    // nothing is removed, here or there.
    void aChangeRedirectedElsewhereIsNotDone_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("code");
        // Here while the change is refused, and on both sides once it is done.
        QTest::addColumn<QString>("after");

        // A refused rename is taken back, so the local tree returns to its starting state and
        // there is nothing left to do. A refused deletion stays done locally, and the file stays
        // on the server until the DELETE is accepted; that is why the two kinds of row expect
        // different trees.
        const QString undone = QStringLiteral("A/ A/a.txt=aa A/b.txt=bb");
        const QString deleted = QStringLiteral("A/ A/b.txt=bb");
        // "A/b.txt" is a bystander. If the request were sent again to that address, b.txt would be
        // moved or deleted in place of a.txt, and the comparison of the server's tree after each
        // run would show it.
        QTest::newRow("a rename redirected by 307 to another file") << "A/a.txt>A/c.txt" << QByteArray("MOVE") << "A/b.txt" << 307 << undone;
        QTest::newRow("a deletion redirected by 307 to another file") << "-A/a.txt" << QByteArray("DELETE") << "A/b.txt" << 307 << deleted;
        for (int code : {301, 302, 303}) {
            // The target differs from the request in its query alone, so the path is the same
            // file. Under these statuses a client may repeat the request with another method, and
            // a success for that says nothing about the MOVE or DELETE that was asked for.
            QTest::addRow("a rename redirected by %d to itself", code) << "A/a.txt>A/c.txt" << QByteArray("MOVE") << "A/a.txt?attempt=2" << code << undone;
            QTest::addRow("a deletion redirected by %d to itself", code) << "-A/a.txt" << QByteArray("DELETE") << "A/a.txt?attempt=2" << code << deleted;
        }
    }

    void aChangeRedirectedElsewhereIsNotDone()
    {
        QFETCH(QString, change);
        QFETCH(QByteArray, method);
        QFETCH(QString, target);
        QFETCH(int, code);
        QFETCH(QString, after);

        SyncFolder folder;
        QVERIFY(folder.isValid());
        const QString before = QStringLiteral("A/ A/a.txt=aa A/b.txt=bb");
        folder.synced(before);
        folder.changeLocal(change);
        const QUrl targetUrl(folder.url().toString() + QStringLiteral("/remote.php/dav/files/alice/") + target);
        // Once a run: the request sent again reaches the same path.
        const auto redirectOnce = [&] {
            // Faults of the run before are cleared first, so one that was not used up cannot
            // redirect a second request in this run.
            folder.server().state().faults().clear();
            folder.server().addFault(Fault::on(method, QStringLiteral("*/A/a.txt")).redirected(targetUrl.toString(), code).once());
        };

        for (int run = 1; run <= 2; ++run) {
            redirectOnce();
            folder.journal->wipeErrorBlacklist();
            const SyncRun result = folder.sync();
            QVERIFY(result.ended);
            QCOMPARE(folder.remoteTree(), entries(before));
            QCOMPARE(folder.localTree(), entries(after));
            // A rename undone here leaves nothing to try in the next run.
            const SyncFileItemPtr item = result.completedItem(QStringLiteral("A/a.txt"));
            // The pointer is tested first because the second run may have no item for the path: a
            // rename that was undone is no longer a change. A deletion is still pending, and where
            // it is tried again it has to fail in the same way.
            const bool tried = item && (item->_instruction == REZIR_INSTRUCTION_RENAME || item->_instruction == REZIR_INSTRUCTION_REMOVE);
            if (run == 1 || tried) {
                QVERIFY2(tried, "the change was not tried");
                QCOMPARE(item->_status, SyncFileItem::NormalError);
                // Only the address up to the query is looked for, so the check holds for the rows
                // with "?attempt=2" as for those without a query.
                QVERIFY2(item->_errorString.contains(QLatin1Char('"') + targetUrl.adjusted(QUrl::RemoveQuery).toString()),
                    qPrintable(item->_errorString));
            }
        }

        // Once the server takes the change at its own address, it is done.
        folder.server().state().faults().clear();
        folder.journal->wipeErrorBlacklist();
        QVERIFY(syncUntilSettled(folder));
        // For a rename, after is the old tree, since the change was undone here and the server
        // never carried it out. For a deletion this is the run in which the server finally loses
        // "A/a.txt".
        QCOMPARE(folder.localTree(), entries(after));
        QCOMPARE(folder.remoteTree(), entries(after));
    }

    // A listing is taken only as the listing of the folder asked. The root
    // listing redirected to a folder of the same server would place that
    // folder's entries at the root, and what the root holds would be taken
    // for removed on the server: the run fails naming the target, run after
    // run, and nothing goes here or there.
    void aListingRedirectedToAnotherFolderRemovesNothing()
    {
        SyncFolder folder;
        QVERIFY(folder.isValid());
        const QString before = QStringLiteral("A/ A/x.txt=xx a.txt=aa");
        folder.synced(before);
        // The root changed on the server, so it is listed.
        folder.changeRemote(QStringLiteral("b.txt=bb"), DiscoveryFixture::baseTime + 20);
        const QString target = folder.url().toString() + QStringLiteral("/remote.php/dav/files/alice/A/");
        // If the answer were taken as the root's listing, "x.txt" would appear at the root, and
        // both "a.txt" and "A/" would seem to be gone from the server. The fault stays in force
        // for both runs, since the root has to be listed in each.
        folder.server().addFault(Fault::on("PROPFIND", QStringLiteral("*/remote.php/dav/files/alice/")).redirected(target, 307));

        for (int run = 1; run <= 2; ++run) {
            const SyncRun result = folder.sync();
            QVERIFY(result.ended);
            QVERIFY(!result.success);
            QCOMPARE(folder.localTree(), entries(before));
            // The server's tree still has b.txt, and the local one does not get it: the run gives
            // up at the listing and brings nothing down from a half-known state.
            QCOMPARE(folder.remoteTree(), entries(QStringLiteral("A/ A/x.txt=xx a.txt=aa b.txt=bb")));
            QVERIFY2(result.errors.join(QLatin1Char('\n')).contains(QLatin1Char('"') + target + QLatin1Char('"')),
                qPrintable(result.errors.join(QLatin1Char('\n'))));
        }

        // The redirect ends and b.txt arrives with the next runs, so the failed ones recorded
        // nothing that would hide it.
        folder.server().state().faults().clear();
        QVERIFY(syncUntilSettled(folder));
        QCOMPARE(folder.localTree(), entries(QStringLiteral("A/ A/x.txt=xx a.txt=aa b.txt=bb")));
    }

    // A collection's href need not end in a slash: a server that writes the
    // listed folder's own entry without one is synced as any other.
    void aFoldersOwnEntryWithoutItsSlashSyncs()
    {
        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("A/ A/x.txt=xx a.txt=aa"));
        // Switched on after the base is in place, so the runs that follow see the changed form of
        // the href. New files at the root, below A and from the local side make sure that both the
        // root and a sub-folder are listed and matched in this form.
        folder.server().state().options().folderHrefWithoutSlash = true;
        folder.changeRemote(QStringLiteral("A/y.txt=yy b.txt=bb"), DiscoveryFixture::baseTime + 20);
        folder.changeLocal(QStringLiteral("A/z.txt=zz"), DiscoveryFixture::baseTime + 30);

        const SyncRun result = folder.sync();
        QVERIFY2(result.success, qPrintable(result.errors.join(QLatin1Char('\n'))));
        const QString after = QStringLiteral("A/ A/x.txt=xx A/y.txt=yy A/z.txt=zz a.txt=aa b.txt=bb");
        QCOMPARE(folder.localTree(), entries(after));
        QCOMPARE(folder.remoteTree(), entries(after));
    }

    // Two server names that differ only in letter case, on a file system
    // that takes them for one: one is placed under its name, the other is
    // kept aside as a case-clash copy until the user renames it on the
    // server; then it comes down under its new name. Which of the two wins
    // the name depends on which download ends first. Needs the
    // case-preserving setting of the process (its own CTest registration).
    void caseClashFromServer_data()
    {
        // first and second are the two contenders for one name, and either may win. others lists
        // what the tree holds besides them, and newName is the full path below the sync folder to
        // which the loser is later renamed.
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("others");
        QTest::addColumn<QString>("newName");

        QTest::newRow("two new server files differing only in case")
            << QString() << QStringLiteral("Report.txt=upper report.txt=lower") << QStringLiteral("Report.txt=upper")
            << QStringLiteral("report.txt=lower") << QString() << QStringLiteral("report-2.txt");
        // One of the two names is already synced here, so the clash is between a new download and
        // a file on disk, not between two downloads. The clash also sits in a folder, so the paths
        // of the copy and of its record have a folder part.
        QTest::newRow("a new server file clashing with a synced one in a folder")
            << QStringLiteral("D/ D/Readme.txt=mine") << QStringLiteral("D/README.txt=theirs") << QStringLiteral("D/Readme.txt=mine")
            << QStringLiteral("D/README.txt=theirs") << QStringLiteral("D/") << QStringLiteral("D/Readme-server.txt");
    }

    // Two server names near the file system's limit that differ only in
    // case: the one kept aside gets a case-clash name shortened to fit, or
    // it never comes down. Needs the case-preserving setting, as above.
    void aCaseClashOnALongNameIsKeptAside_data()
    {
        QTest::addColumn<QString>("upper");
        QTest::addColumn<QString>("lower");

        // Both names are 240 bytes long: 1 + 235 + 4 for the first and 236 + 4 for the second.
        // They differ in the case of the first letter only.
        QTest::newRow("240-byte ASCII names")
            << QStringLiteral("N") + QString(235, QLatin1Char('n')) + QStringLiteral(".txt")
            << QString(236, QLatin1Char('n')) + QStringLiteral(".txt");
        // The first letter takes two bytes, the 80 characters 240 and the extension four, 246 in
        // all. The letter that differs is not ASCII, so a comparison that folds only A to Z would
        // not see the clash.
        QTest::newRow("names of three-byte characters after a letter")
            << QStringLiteral("Ä") + QStringLiteral("日").repeated(80) + QStringLiteral(".txt")
            << QStringLiteral("ä") + QStringLiteral("日").repeated(80) + QStringLiteral(".txt");
    }

    void aCaseClashOnALongNameIsKeptAside()
    {
        // Whether names that differ in case are one is settled for the whole process, so it cannot
        // be switched on for a single test. In an ordinary run the test is skipped.
        if (!Utility::fsCasePreserving()) {
            QSKIP("runs where names differing only in case are one (FERNHOLD_TEST_CASE_PRESERVING)");
        }
        QFETCH(QString, upper);
        QFETCH(QString, lower);

        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.changeRemote(QStringLiteral("%1=upper %2=lower").arg(upper, lower));

        const auto run = folder.sync();
        QVERIFY(run.ended);
        const QStringList local = folder.localTree();
        QCOMPARE(local.size(), 2);
        // If the first entry is not a copy, the second is assumed to be one, and the check two
        // lines down verifies that assumption. When neither is a copy, the test fails there and
        // prints the whole tree.
        const QString copyEntry = Utility::isCaseClashConflictFile(local.at(0)) ? local.at(0) : local.at(1);
        const QString placed = copyEntry == local.at(0) ? local.at(1) : local.at(0);
        QVERIFY2(Utility::isCaseClashConflictFile(copyEntry), qPrintable(local.join(QLatin1Char(' '))));
        QVERIFY2(placed == upper + QStringLiteral("=upper") || placed == lower + QStringLiteral("=lower"), qPrintable(placed));
        // The two files must hold different contents. If "upper" sits under its own name, the copy
        // has to hold "lower", so neither file came down twice and neither was written over the
        // other.
        const QString expectedCopyContent = placed.endsWith(QStringLiteral("=upper")) ? QStringLiteral("=lower") : QStringLiteral("=upper");
        QVERIFY2(copyEntry.endsWith(QStringLiteral(".txt") + expectedCopyContent), qPrintable(copyEntry));
        // The content after the last '=' is cut off before the bytes are counted. The file lies at
        // the root, so what is left is the bare name.
        QVERIFY(copyEntry.left(copyEntry.lastIndexOf(QLatin1Char('='))).toUtf8().size() <= 254);
        QCOMPARE(folder.journal->caseClashConflictRecordPaths().size(), 1);

        // Settled: the next run fails nothing and brings nothing down again.
        const auto again = folder.sync();
        QVERIFY(again.success);
        // Updating metadata and ignoring are the only instructions allowed. A download here would
        // mean that the file kept aside is seen as missing and fetched again on each run.
        for (const auto &item : again.completed) {
            QVERIFY2(item->_instruction == REZIR_INSTRUCTION_UPDATE_METADATA || item->_instruction == REZIR_INSTRUCTION_IGNORE,
                qPrintable(item->_file));
        }
        QCOMPARE(folder.localTree(), local);
    }

    void caseClashFromServer()
    {
        if (!Utility::fsCasePreserving()) {
            QSKIP("runs where names differing only in case are one (FERNHOLD_TEST_CASE_PRESERVING)");
        }
        QFETCH(QString, base);
        QFETCH(QString, remote);
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QString, others);
        QFETCH(QString, newName);

        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.synced(base);
        folder.changeRemote(remote);
        // Nothing but the user's rename may change the server, so its tree is remembered here and
        // compared after each of the first two runs.
        const QString remoteBefore = folder.remoteTree().join(QLatin1Char(' '));

        const auto run = folder.sync();
        QVERIFY(run.ended);

        // The name that lost goes into a copy: "name (case clash).ext".
        const auto keptAside = [&others](const QString &winner, const QString &loser) {
            // The dot is searched backwards from the '=', so a dot in the content cannot be taken
            // for the extension. For "report.txt=lower" the '=' is at 10 and the dot at 6, which
            // gives "report (case clash).txt=lower". The spaces then become %20, or entries would
            // split the name into several.
            const int eq = loser.indexOf(QLatin1Char('='));
            const int dot = loser.lastIndexOf(QLatin1Char('.'), eq);
            const QString copy = loser.left(dot) + QStringLiteral(" (case clash)") + loser.mid(dot);
            return entries(others + QLatin1Char(' ') + winner + QLatin1Char(' ') + QString(copy).replace(QLatin1Char(' '), QStringLiteral("%20")))
                .join(QLatin1Char(' '));
        };
        const QString local = withPlainConflictNames(folder.localTree()).join(QLatin1Char(' '));
        // Both outcomes are accepted, since the downloads race for the name. Everything further
        // down works from the outcome that really occurred, as found in local and in the journal's
        // record.
        QVERIFY2(local == keptAside(first, second) || local == keptAside(second, first), qPrintable(local));
        QCOMPARE(folder.remoteTree().join(QLatin1Char(' ')), remoteBefore);
        const auto records = folder.journal->caseClashConflictRecordPaths();
        QCOMPARE(records.size(), 1);
        const QString copyPath = QString::fromUtf8(records.first());
        // The record links the local copy to its basePath, the server file the copy stands for.
        // Both are needed for the solver below: the one is renamed on the server, the other is the
        // file on disk.
        const QString clashing = QString::fromUtf8(folder.journal->caseConflictRecordByPath(copyPath).basePath);
        QVERIFY2(QFileInfo::exists(folder.localRoot + copyPath), qPrintable(copyPath));

        // A second run neither downloads the clashing file again nor sends
        // the copy up.
        const auto again = folder.sync();
        QVERIFY(again.ended);
        for (const auto &item : again.completed) {
            QVERIFY2(item->_instruction == REZIR_INSTRUCTION_UPDATE_METADATA || item->_instruction == REZIR_INSTRUCTION_IGNORE,
                qPrintable(item->_file));
        }
        QCOMPARE(withPlainConflictNames(folder.localTree()).join(QLatin1Char(' ')), local);
        QCOMPARE(folder.remoteTree().join(QLatin1Char(' ')), remoteBefore);

        // The user renames the clashing file on the server.
        CaseClashConflictSolver solver(folder.localRoot + clashing, folder.localRoot + copyPath, QStringLiteral("/"),
            folder.localRoot, folder.account, folder.journal.get());
        QSignalSpy done(&solver, &CaseClashConflictSolver::done);
        QSignalSpy failed(&solver, &CaseClashConflictSolver::failed);
        solver.solveConflict(newName);
        // Waits for either signal, so a refused rename fails the test at the next line and does
        // not first use up the whole minute.
        QTRY_VERIFY_WITH_TIMEOUT(!done.isEmpty() || !failed.isEmpty(), 60000);
        QCOMPARE(failed.count(), 0);
        // Solving the conflict clears both traces of it, the journal's record and the copy on
        // disk. The file itself is not here at this point; the next run fetches it under its new
        // name.
        QVERIFY(folder.journal->caseClashConflictRecordPaths().isEmpty());
        QVERIFY(!QFileInfo::exists(folder.localRoot + copyPath));

        // The next run brings it down under its new name; nothing is lost.
        QVERIFY(syncUntilSettled(folder));
        // The search is case-sensitive and the loser's name has " (case clash)" in the middle, so
        // first is found in local only if it won. The loser's content, from its '=' on, is then
        // expected under the new name: with "Report.txt" as the winner the tree must be
        // "Report.txt=upper" and "report-2.txt=lower".
        const QString winner = local.contains(first) ? first : second;
        const QString loser = winner == first ? second : first;
        const QString settled = entries(others + QLatin1Char(' ') + winner + QLatin1Char(' ') + newName
                                    + loser.mid(loser.indexOf(QLatin1Char('='))))
                                    .join(QLatin1Char(' '));
        QCOMPARE(folder.localTree().join(QLatin1Char(' ')), settled);
        QCOMPARE(folder.remoteTree().join(QLatin1Char(' ')), settled);

        const auto quiet = folder.sync();
        QVERIFY(quiet.success);
        QCOMPARE(quiet.filesActedOn(), QString());
        QCOMPARE(folder.localTree().join(QLatin1Char(' ')), settled);
    }

    // The server file a case-clash copy stands for goes: the copy goes with
    // it, as the copy was when discovery saw it. Same setting as above.
    void aCaseClashCopyGoesWithItsServerFile()
    {
        if (!Utility::fsCasePreserving()) {
            QSKIP("runs where names differing only in case are one (FERNHOLD_TEST_CASE_PRESERVING)");
        }
        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.changeRemote(QStringLiteral("Report.txt=upper report.txt=lower"));
        // The first run only has to end; here it serves to produce the copy and its record, which
        // caseClashFromServer examines more closely.
        QVERIFY(folder.sync().ended);
        const auto records = folder.journal->caseClashConflictRecordPaths();
        QCOMPARE(records.size(), 1);
        const QString copyPath = QString::fromUtf8(records.first());
        const QString clashing = QString::fromUtf8(folder.journal->caseConflictRecordByPath(copyPath).basePath);
        QVERIFY2(QFileInfo::exists(folder.localRoot + copyPath), qPrintable(copyPath));

        // Removes the server file that lost the name, not the one placed under it. As the race
        // decides which that is, the path comes from the record and is not written down in the
        // test.
        folder.changeRemote(QLatin1Char('-') + clashing);
        const auto run = folder.sync();
        QVERIFY(run.success);
        // The removal is reported under the path of the copy, since that is the file the user sees
        // go. Afterwards both trees hold the single remaining file and are equal.
        const auto removal = run.completedItem(copyPath);
        QVERIFY(removal);
        QCOMPARE(removal->_status, SyncFileItem::Success);
        QVERIFY(!QFileInfo::exists(folder.localRoot + copyPath));
        QCOMPARE(folder.localTree(), folder.remoteTree());
    }

    void lastSyncTimeIsWrittenEvenAfterAFailedRun()
    {
        SyncFolder folder;
        QVERIFY(folder.isValid());
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        // Taking the whole sync folder away makes the run fail early, with the one error expected
        // below. The time is taken before that and in whole seconds, hence the comparison with >=
        // and not with >.
        QDir(folder.localRoot).removeRecursively();
        const auto run = folder.sync();
        QVERIFY(run.ended);
        QVERIFY(!run.success);
        QCOMPARE(run.errors, QStringList{QStringLiteral("Unable to find local sync folder.")});
        // A retry is asked for, but not at once: a folder that has gone, on a drive that is not
        // mounted for example, seldom comes back within the same moment.
        QCOMPARE(folder.engine->isAnotherSyncNeeded(), FollowUpDelayed);
        // The default of 0 makes a time that was never written fail the comparison.
        QVERIFY(folder.journal->keyValueStoreGetInt(QStringLiteral("last_sync"), 0) >= before);
    }

    void anEngineDestroyedDuringPropagationLetsOthersRun()
    {
        {
            // The inner scope ends the first folder completely before the second begins. The
            // server holds back its answer to the MKCOL for two seconds, and the engine is
            // destroyed as soon as it has reported its start, with the run unfinished.
            SyncFolder folder;
            QVERIFY(folder.isValid());
            folder.changeLocal(QStringLiteral("N/"));
            folder.server().addFault(Fault::on("MKCOL", QStringLiteral("*/N")).withDelay(2000));
            QSignalSpy started(folder.engine.get(), &SyncEngine::started);
            folder.engine->startSync();
            QTRY_VERIFY_WITH_TIMEOUT(!started.isEmpty(), 60000);
            folder.engine.reset();
        }
        // A second folder with an engine of its own must be able to run in the same process.
        // Anything the destroyed engine left marked as running for all engines would stop this
        // run.
        SyncFolder other;
        QVERIFY(other.isValid());
        other.changeLocal(QStringLiteral("M/"));
        const auto run = other.sync();
        QVERIFY(run.ended);
        QVERIFY(run.success);
    }

    void pendingUploadPollsAreSettledBeforeTheRunStarts()
    {
        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.changeLocal(QStringLiteral("N/"));
        QVERIFY(folder.journal->open());
        // The poll is for a file that neither side has, at an address that leads nowhere. It
        // stands for an upload whose answer was still awaited when the last run stopped. The run
        // has to get past it and still create "N/" on the server.
        SyncJournalDb::PollInfo poll;
        poll._file = QStringLiteral("gone.txt");
        poll._url = QStringLiteral("remote.php/dav/polls/nothing-here");
        poll._modtime = DiscoveryFixture::baseTime;
        poll._fileSize = 1;
        folder.journal->setPollInfo(poll);
        // Writes the entry out before the run starts. The other tests that prepare the journal by
        // hand do the same.
        folder.journal->commit(QStringLiteral("test"));

        const auto run = folder.sync();
        QVERIFY(run.ended);
        QVERIFY(run.success);
        QVERIFY(folder.remoteTree().contains(QStringLiteral("N/")));
    }

    // A run cut off after the server took an upload but before the journal
    // recorded it: the next run finds the upload record whose checksum the
    // server's file carries and records the file without sending it again.
    // The record must carry the local inode like any other, or the run after
    // still has work and a local rename in between goes unrecognised.
    void uploadThatReachedTheServerBeforeACutOffIsRecorded_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("change");

        QTest::newRow("a new file is recorded with its inode") << QStringLiteral("A/") << QStringLiteral("A/f.txt=taken");
        QTest::newRow("an edited file is recorded with its inode") << QStringLiteral("A/ A/f.txt=old") << QStringLiteral("A/f.txt=taken");
    }

    void uploadThatReachedTheServerBeforeACutOffIsRecorded()
    {
        QFETCH(QString, base);
        QFETCH(QString, change);

        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.synced(base);
        const qint64 mtime = DiscoveryFixture::baseTime + 10;
        // The same content with the same time is put on both sides, while the journal knows
        // nothing of it. That is the state after a cut between the server's storing the file and
        // the client's noting it.
        folder.changeLocal(change, mtime);
        folder.changeRemote(change, mtime);
        const QByteArray checksum = "SHA1:" + QCryptographicHash::hash("taken", QCryptographicHash::Sha1).toHex();
        // The match rests on this checksum: the server's file and the upload record below have to
        // carry the same value, type prefix included.
        folder.remote().find(QStringLiteral("A/f.txt"))->checksum = checksum;
        QVERIFY(folder.journal->open());
        SyncJournalDb::UploadInfo upload;
        upload._valid = true;
        upload._transferid = 7;
        // Five is the length of "taken". Size and time describe the local file as it is, so the
        // record fits the present file and not an earlier version of it.
        upload._size = 5;
        upload._modtime = mtime;
        upload._contentChecksum = checksum;
        folder.journal->setUploadInfo(QStringLiteral("A/f.txt"), upload);
        folder.journal->commit(QStringLiteral("test"));
        const int putsBefore = AccountFixture::requestsTo(folder.server(), QStringLiteral("/A/f.txt")).size();

        const auto run = folder.sync();
        QVERIFY(run.success);
        // The count takes in all requests to the file's path, so neither another upload nor a
        // download of the same content may happen.
        QCOMPARE(AccountFixture::requestsTo(folder.server(), QStringLiteral("/A/f.txt")).size(), putsBefore);
        SyncJournalFileRecord record;
        QVERIFY(folder.journal->getFileRecord(QStringLiteral("A/f.txt"), &record) && record.isValid());
        rezir_file_stat_s st;
        QCOMPARE(rezir_vio_local_stat(folder.localRoot + QStringLiteral("A/f.txt"), &st, false), 0);
        // The inode comes from the disk and not from the server. It is what lets a later run
        // recognise the file after it was renamed, so a record without it would turn a rename into
        // a deletion and an upload.
        QCOMPARE(record._inode, st.inode);

        const auto again = folder.sync();
        QVERIFY(again.success);
        QVERIFY2(!again.completedItem(QStringLiteral("A/f.txt")), "the next run still had work on the file");
    }

    void abortOnAnIdleEngineDoesNothing()
    {
        SyncFolder folder;
        QVERIFY(folder.isValid());
        QSignalSpy finished(folder.engine.get(), &SyncEngine::finished);
        folder.engine->abort();
        // Listeners take the finished signal as the end of a run. Sending one when no run is under
        // way would report a run that never was.
        QCOMPARE(finished.count(), 0);
    }

    // The mass-deletion question: whether it is asked, which way it points,
    // and what the answer does.
    void massDeletion_data()
    {
        QTest::addColumn<bool>("prompt");
        QTest::addColumn<int>("threshold");
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<int>("answer"); // 0 go on, 1 cancel
        QTest::addColumn<int>("askedDirection"); // -1 not asked
        QTest::addColumn<QString>("expectedRemote");

        const QString base = QStringLiteral("A/ A/a.txt=aa A/b.txt=bb B/ B/c.txt=cc");
        // The two folders and three files removed here are far below the threshold of 100. That
        // the next two rows ask all the same comes from nothing being left, which is a reason
        // apart from the number; with the setting off neither reason counts.
        QTest::newRow("with the setting off nothing is asked, however much goes")
            << false << 100 << QStringLiteral("-A -B") << QString() << 0 << -1 << QString();
        QTest::newRow("deleting everything locally asks about the server, and a cancel keeps it")
            << true << 100 << QStringLiteral("-A -B") << QString() << 1 << int(SyncFileItem::Up) << base;
        QTest::newRow("deleting everything locally asks, and going on deletes on the server")
            << true << 100 << QStringLiteral("-A -B") << QString() << 0 << int(SyncFileItem::Up) << QString();
        QTest::newRow("a count at the threshold does not ask (the folder and its files each count)")
            << true << 4 << QStringLiteral("-A") << QString() << 0 << -1 << QStringLiteral("B/ B/c.txt=cc");
        QTest::newRow("a count over the threshold asks, a removed folder counting its files")
            << true << 1 << QStringLiteral("-A") << QString() << 1 << int(SyncFileItem::Up) << base;
        // The direction turns round: the server has already lost A, so the question is about the
        // local files. A cancel cannot bring A back on the server, which is why the expected
        // remote tree lacks it although the answer is to cancel.
        QTest::newRow("removals coming from the server ask about the local side")
            << true << 1 << QString() << QStringLiteral("-A") << 1 << int(SyncFileItem::Down) << QStringLiteral("B/ B/c.txt=cc");
    }

    void massDeletion()
    {
        QFETCH(bool, prompt);
        QFETCH(int, threshold);
        QFETCH(QString, local);
        QFETCH(QString, remote);
        QFETCH(int, answer);
        QFETCH(int, askedDirection);
        QFETCH(QString, expectedRemote);

        ConfigFile cfg;
        cfg.setPromptDeleteFiles(prompt);
        cfg.setDeleteFilesThreshold(threshold);

        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("A/ A/a.txt=aa A/b.txt=bb B/ B/c.txt=cc"));
        folder.changeLocal(local);
        folder.changeRemote(remote);

        // Stays at -1 when the question never comes, which is the value the rows use for not
        // asked.
        int asked = -1;
        // The function passed to sync gets the engine before the run starts, so the connection is
        // in place when the question is raised. asked is captured by reference and outlives the
        // run; the answer is captured by value.
        const auto run = folder.sync([&asked, answer](SyncEngine &engine) {
            QObject::connect(&engine, &SyncEngine::aboutToRemoveAllFiles, &engine,
                [&asked, answer](SyncFileItem::Direction direction, const std::function<void(bool)> &callback) {
                    asked = direction;
                    // Answered later, as a dialog would.
                    QTimer::singleShot(0, [callback, answer] { callback(answer == 1); });
                });
        });
        QVERIFY(run.ended);
        QCOMPARE(asked, askedDirection);
        // A cancelled run counts as failed, so that it is not taken for a finished sync; a run
        // that went on, or was not asked, must succeed.
        QCOMPARE(run.success, answer == 0);
        QCOMPARE(folder.remoteTree(), entries(expectedRemote));
    }

    void aLateAnswerAfterAnAbortIsIgnored()
    {
        ConfigFile().setPromptDeleteFiles(true);
        SyncFolder folder;
        QVERIFY(folder.isValid());
        const QString base = QStringLiteral("A/ A/a.txt=aa");
        folder.synced(base);
        folder.changeLocal(QStringLiteral("-A"));

        std::function<void(bool)> answer;
        QObject::connect(folder.engine.get(), &SyncEngine::aboutToRemoveAllFiles, folder.engine.get(),
            [&answer, &folder](SyncFileItem::Direction, const std::function<void(bool)> &callback) {
                // The callback is kept and the run aborted from inside the question itself, with
                // the engine still in the middle of raising it. The abort must end the run
                // although the question has no answer yet.
                answer = callback;
                folder.engine->abort();
            });
        QSignalSpy finished(folder.engine.get(), &SyncEngine::finished);
        folder.engine->startSync();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
        QCOMPARE(finished.at(0).at(0).toBool(), false);
        QVERIFY(answer);

        // The user's "go on" arrives after the run has ended.
        answer(false);
        // Two chances for queued work to run, so that a propagation wrongly started by the answer
        // would have begun before the checks below. finished must stay at one, and no propagator
        // may exist.
        QCoreApplication::processEvents();
        QTest::qWait(0);
        QCOMPARE(finished.count(), 1);
        QVERIFY(!folder.engine->isSyncRunning());
        QVERIFY(!folder.engine->getPropagator());
        // A has been deleted locally, and the answer was to go on. The server's tree is intact
        // only if that answer had no effect at all.
        QCOMPARE(folder.remoteTree(), entries(base));
    }

    void anAnswerAfterTheEngineIsGoneDoesNothing()
    {
        ConfigFile().setPromptDeleteFiles(true);
        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("A/ A/a.txt=aa"));
        folder.changeLocal(QStringLiteral("-A"));
        std::function<void(bool)> answer;
        QObject::connect(folder.engine.get(), &SyncEngine::aboutToRemoveAllFiles, folder.engine.get(),
            [&answer](SyncFileItem::Direction, const std::function<void(bool)> &callback) { answer = callback; });
        folder.engine->startSync();
        QTRY_VERIFY_WITH_TIMEOUT(bool(answer), 60000);
        // The callback outlives the engine that handed it out, as it would in a dialog that is
        // still open when the folder is removed. Calling it must do nothing and must not reach
        // into the engine that is gone.
        folder.engine.reset();
        answer(false);
        QCOMPARE(folder.remoteTree(), entries(QStringLiteral("A/ A/a.txt=aa")));
    }

    // A run meets one server fault; the runs after it, without faults and past
    // any retry time, bring both sides and the journal back in step.
    void afterAFault_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("faultPath");
        // 0: the connection drops after the server did the work.
        QTest::addColumn<int>("status");
        // Tells whether the server carries out the request before it answers with the fault. With
        // true the client hears of a failure although the work is done, as in the first row, where
        // the file is already stored when the 500 arrives.
        QTest::addColumn<bool>("afterEffect");
        QTest::addColumn<QString>("expected");

        QTest::newRow("an upload the server stored before it failed is recorded with the local file's inode")
            << QStringLiteral("A/") << QStringLiteral("A/new.txt=hello") << QString() << QByteArray("PUT") << QString() << 500 << true
            << QStringLiteral("A/ A/new.txt=hello");
        // Two local changes depend on each other: the sub-folder was removed and its parent
        // renamed. As the MOVE fails, the server still has "A/sub" under A, so the deletion has to
        // use the old name. In the end both sides are back at A, without the sub-folder.
        QTest::newRow("a folder removed inside a folder whose move failed is removed under the folder's old name")
            << QStringLiteral("A/ A/sub/ A/sub/x.txt=x A/keep.txt=k") << QStringLiteral("-A/sub A>Z") << QString()
            << QByteArray("MOVE") << QString() << 503 << false << QStringLiteral("A/ A/keep.txt=k");
        // If the listing of A were recorded as complete while that of S failed, A would look
        // unchanged next time and "y.txt" would never be found. The row requires that the failure
        // further down keeps the way to S open.
        QTest::newRow("a folder whose listing failed is listed again although the folder above it was listed")
            << QStringLiteral("A/ A/S/ A/S/x.txt=x") << QString() << QStringLiteral("A/S/y.txt=y") << QByteArray("PROPFIND")
            << QStringLiteral("*/A/S") << 503 << false << QStringLiteral("A/ A/S/ A/S/x.txt=x A/S/y.txt=y");
        QTest::newRow("a folder moved on the server whose listing failed is listed again at its new place")
            << QStringLiteral("A/ A/S/ A/S/x.txt=x B/") << QString() << QStringLiteral("A/S>B/T") << QByteArray("PROPFIND")
            << QStringLiteral("*/B/T") << 500 << false << QStringLiteral("A/ B/ B/T/ B/T/x.txt=x");
        QTest::newRow("a folder whose move failed gets what the server added to it meanwhile")
            << QStringLiteral("D/ D/new/ D/new/a.txt=a D/x.txt=x N/") << QStringLiteral("D/new>N/new")
            << QStringLiteral("D/new/b.txt=b D/x.txt=server") << QByteArray("MOVE") << QString() << 500 << false
            << QStringLiteral("D/ D/new/ D/new/a.txt=a D/new/b.txt=b D/x.txt=server N/");
        // The folder's move succeeds and the download inside it fails. The row for x.txt must not
        // stay behind as "A/x.txt", a path that neither side has any more; the check of the
        // journal rows in afterAFault is what finds it.
        QTest::newRow("a file that failed inside a folder moved here leaves no journal row under the old name")
            << QStringLiteral("A/ A/x.txt=x A/y.txt=y") << QStringLiteral("A>B") << QStringLiteral("A/x.txt=server")
            << QByteArray("GET") << QString() << 500 << false << QStringLiteral("B/ B/x.txt=server B/y.txt=y");
        QTest::newRow("a file that failed in a sub-folder of a folder moved here is fetched by the next run")
            << QStringLiteral("A/ A/S/ A/S/x.txt=x") << QStringLiteral("A>B") << QStringLiteral("A/S/new.txt=new")
            << QByteArray("GET") << QString() << 500 << false << QStringLiteral("B/ B/S/ B/S/new.txt=new B/S/x.txt=x");
    }

    void afterAFault()
    {
        QFETCH(QString, base);
        QFETCH(QString, local);
        QFETCH(QString, remote);
        QFETCH(QByteArray, method);
        QFETCH(QString, faultPath);
        QFETCH(int, status);
        QFETCH(bool, afterEffect);
        QFETCH(QString, expected);

        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.synced(base);
        folder.changeLocal(local);
        folder.changeRemote(remote);
        Fault fault = Fault::on(method, faultPath);
        if (status == 0) {
            fault.dropped();
        } else {
            fault.withStatus(status);
        }
        if (afterEffect) {
            fault.afterEffect();
        }
        // The fault strikes once, so only the first run can meet it. That run is just required to
        // end, since whether it succeeds depends on the row.
        folder.server().addFault(fault.once());
        QVERIFY(folder.sync().ended);

        bool settled = false;
        // Up to five runs may be needed, each with the blacklist wiped so that no failed item sits
        // out its retry time. Settled means a successful run whose items are at most ignored
        // conflict copies; a run without any items passes too, as all_of holds for an empty list.
        for (int i = 0; i < 5 && !settled; ++i) {
            folder.journal->wipeErrorBlacklist();
            const auto run = folder.sync();
            // Conflict copies are named in every run, as reminders.
            settled = run.success && std::all_of(run.completed.cbegin(), run.completed.cend(), [](const SyncFileItemPtr &item) {
                return item->_instruction == REZIR_INSTRUCTION_IGNORE && Utility::isConflictFile(item->_file);
            });
        }
        QVERIFY(settled);
        QStringList localEntries = folder.localTree();
        // Conflict copies stay here only; their names carry the time.
        localEntries.removeIf([](const QString &entry) { return entry.contains(QStringLiteral(" (conflicted copy ")); });
        QCOMPARE(localEntries, entries(expected));
        QCOMPARE(folder.remoteTree(), entries(expected));
        const QStringList expectedEntries = entries(expected);
        // The rows are held against the expected tree, as folder or as file with content. A failed
        // check leaves only the lambda, so the walk goes on to the next row, but the failure is
        // recorded for the test.
        folder.journal->getFilesBelowPath(QByteArray(), [&expectedEntries](const SyncJournalFileRecord &record) {
            const QString path = record.path();
            const bool held = expectedEntries.contains(path + QLatin1Char('/'))
                || std::any_of(expectedEntries.cbegin(), expectedEntries.cend(),
                    [&path](const QString &entry) { return entry.startsWith(path + QLatin1Char('=')); });
            QVERIFY2(held, qPrintable(QStringLiteral("a journal row for %1, which neither side holds").arg(path)));
        });
        for (const QString &entry : entries(expected)) {
            // Takes the path out of an entry: the part before the first '=', without a slash at
            // the end. "A/new.txt=hello" gives "A/new.txt" and "A/sub/" gives "A/sub", which is
            // how the journal names a folder.
            const QString path = entry.section(QLatin1Char('='), 0, 0).remove(QRegularExpression(QStringLiteral("/$")));
            SyncJournalFileRecord record;
            QVERIFY(folder.journal->getFileRecord(path, &record));
            QVERIFY2(record.isValid(), qPrintable(path));
            quint64 inode = 0;
            QVERIFY(FileSystem::getInode(folder.localRoot + path, &inode));
            // The opposite check to the one above: each expected entry, folders included, needs a
            // valid row, and its inode must be that of the entry on disk now, so that a later
            // local rename is recognised.
            QCOMPARE(record._inode, inode);
        }
    }

    // An item that failed recently waits until its retry time unless it
    // changed since.
    void blacklist_data()
    {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("path");
        // The blacklist entry counts as current only while the item is as it was at the failed
        // attempt. For uploads the rows vary the modification time, for downloads the ETag; the
        // seconds are held against the retry time of 600 set in blacklist.
        QTest::addColumn<qint64>("lastTryModtime");
        QTest::addColumn<qint64>("secondsSinceTry");
        QTest::addColumn<bool>("skipped");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QByteArray>("lastTryEtag");

        QTest::newRow("an unchanged upload within its retry time is skipped")
            << QStringLiteral("up.txt=u") << QStringLiteral("up.txt") << DiscoveryFixture::baseTime << qint64(10) << true << QString()
            << QByteArray();
        QTest::newRow("an upload changed since the failure is tried again")
            << QStringLiteral("N/") << QStringLiteral("N") << qint64(12345) << qint64(10) << false << QString() << QByteArray();
        QTest::newRow("an entry past its retry time is tried again")
            << QStringLiteral("N/") << QStringLiteral("N") << qint64(0) << qint64(1000) << false << QString() << QByteArray();
        // Differs from the first row only in the seconds, 700 against 10. The file is unchanged,
        // so the passed retry time of 600 alone must bring about the new attempt.
        QTest::newRow("an unchanged upload just past its retry time is tried again")
            << QStringLiteral("up.txt=u") << QStringLiteral("up.txt") << DiscoveryFixture::baseTime << qint64(700) << false
            << QString() << QByteArray();
        QTest::newRow("an unchanged download within its retry time is skipped")
            << QString() << QStringLiteral("down.txt") << qint64(0) << qint64(10) << true << QStringLiteral("down.txt=d")
            << QByteArray("<current>");
        QTest::newRow("a download changed on the server since the failure is tried again")
            << QString() << QStringLiteral("down.txt") << qint64(0) << qint64(10) << false << QStringLiteral("down.txt=d")
            << QByteArray("an-older-etag");
    }

    void blacklist()
    {
        QFETCH(QString, local);
        QFETCH(QString, path);
        QFETCH(qint64, lastTryModtime);
        QFETCH(qint64, secondsSinceTry);
        QFETCH(bool, skipped);
        QFETCH(QString, remote);
        QFETCH(QByteArray, lastTryEtag);

        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.changeLocal(local);
        folder.changeRemote(remote);
        // The ETag is made by the server while the test runs, so the table can hold only a marker
        // for it. It is replaced once the file exists, which is why remote is applied first.
        if (lastTryEtag == "<current>") {
            lastTryEtag = folder.remote().find(path)->etag;
        }
        SyncJournalErrorBlacklistRecord entry;
        entry._file = path;
        entry._errorString = QStringLiteral("Server said no");
        entry._retryCount = 1;
        entry._lastTryModtime = lastTryModtime;
        entry._lastTryEtag = lastTryEtag;
        // The attempt is set back into the past, so no row has to wait: with 10 the item has 590
        // seconds left, with 700 the time ran out 100 seconds ago.
        entry._lastTryTime = QDateTime::currentSecsSinceEpoch() - secondsSinceTry;
        entry._ignoreDuration = 600;
        QVERIFY(folder.journal->open());
        folder.journal->setErrorBlacklistEntry(entry);
        // A failure of a path this run no longer sees is forgotten.
        entry._file = QStringLiteral("gone.txt");
        folder.journal->setErrorBlacklistEntry(entry);
        folder.journal->commit(QStringLiteral("test"));

        const auto run = folder.sync();
        QVERIFY(run.ended);
        const auto item = run.completedItem(path);
        QVERIFY(item);
        // The side the item would go to.
        const QString entryText = remote.isEmpty() ? local : remote;
        const QStringList target = remote.isEmpty() ? folder.remoteTree() : folder.localTree();
        if (skipped) {
            QCOMPARE(item->_status, SyncFileItem::BlacklistedError);
            // Only the start of the message is compared, since the time left until the next
            // attempt follows in the text and depends on the clock.
            QVERIFY2(item->_errorString.startsWith(QStringLiteral("Server said no (skipped due to earlier error, trying again in ")),
                qPrintable(item->_errorString));
            QVERIFY(!target.contains(entryText));
        } else {
            QCOMPARE(item->_status, SyncFileItem::Success);
            QVERIFY(target.contains(entryText));
        }
        QVERIFY(!folder.journal->errorBlacklistEntry(QStringLiteral("gone.txt")).isValid());
    }

    // A move that failed waits out its retry time while it goes to the same
    // place; moved elsewhere since, it is tried again at once.
    void blacklistedMove_data()
    {
        QTest::addColumn<QString>("lastTryTarget");
        QTest::addColumn<bool>("skipped");
        QTest::newRow("the same target waits") << QStringLiteral("b.txt") << true;
        QTest::newRow("another target is tried again") << QStringLiteral("c.txt") << false;
    }

    void blacklistedMove()
    {
        QFETCH(QString, lastTryTarget);
        QFETCH(bool, skipped);

        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("a.txt=x"));
        folder.changeLocal(QStringLiteral("a.txt>b.txt"));
        SyncJournalErrorBlacklistRecord entry;
        // The entry is filed under the old name, the path the journal still has, and the same name
        // finds the completed item below. Time and modification time are alike in both rows and
        // would both make the item wait; only the remembered target decides.
        entry._file = QStringLiteral("a.txt");
        entry._renameTarget = lastTryTarget;
        entry._errorString = QStringLiteral("Server said no");
        entry._retryCount = 1;
        entry._lastTryModtime = DiscoveryFixture::baseTime;
        entry._lastTryTime = QDateTime::currentSecsSinceEpoch() - 10;
        entry._ignoreDuration = 600;
        folder.journal->setErrorBlacklistEntry(entry);
        folder.journal->commit(QStringLiteral("test"));

        const auto run = folder.sync();
        QVERIFY(run.ended);
        const auto item = run.completedItem(QStringLiteral("a.txt"));
        QVERIFY(item);
        // While the move waits, the server keeps "a.txt". The local rename is not undone
        // meanwhile; it is merely not sent yet.
        QCOMPARE(item->_status, skipped ? SyncFileItem::BlacklistedError : SyncFileItem::Success);
        QCOMPARE(folder.remoteTree(), entries(skipped ? QStringLiteral("a.txt=x") : QStringLiteral("b.txt=x")));
    }

    // Below the critical free space a run does not start: nothing comes
    // down to fill the disk. The limits are read once per process, so the
    // run happens in a process of its own: this program, running only
    // fullDiskChild.
    void aRunDoesNotStartBelowTheCriticalFreeSpace()
    {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // 2 to the power of 60 bytes is more than a test machine has free, so the check fails on
        // any disk. Q_INT64_C makes the shift a 64-bit one; a plain int would overflow.
        const QString huge = QString::number(Q_INT64_C(1) << 60);
        environment.insert(QStringLiteral("FERNHOLD_FREE_SPACE_BYTES"), huge);
        environment.insert(QStringLiteral("FERNHOLD_CRITICAL_FREE_SPACE_BYTES"), huge);
        environment.insert(QStringLiteral("TESSARINE_ENGINE_CHILD"), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        // A Qt Test program runs only the functions named on its command line. The child is this
        // same executable, so the name here has to follow if fullDiskChild is renamed.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("fullDiskChild")});
        QVERIFY(child.waitForFinished(120000));
        const QString output = QString::fromUtf8(child.readAllStandardOutput() + child.readAllStandardError());
        // The child's output also contains what Qt Test prints itself, so the result is found by
        // its marker. A dot does not match a line break, so the capture ends with the marker's
        // line.
        const auto match = QRegularExpression(QStringLiteral("ENGINE-CHILD (.*)")).match(output);
        QVERIFY2(match.hasMatch(), qPrintable(output));
        // "local=" followed directly by a space means that the child's tree is empty: the server's
        // file was not brought down. The numbers in the error depend on the disk, so only the
        // words around them are compared.
        QVERIFY2(match.captured(1).startsWith(QStringLiteral("success=0 local= error=Only ")), qPrintable(match.captured(1)));
        QVERIFY2(match.captured(1).contains(QStringLiteral(" are available, need at least ")), qPrintable(match.captured(1)));
    }

    void fullDiskChild()
    {
        // In an ordinary run of all tests there are no lowered limits and the sync would simply
        // work, so the test does nothing unless the parent has set its variable.
        if (qEnvironmentVariableIsEmpty("TESSARINE_ENGINE_CHILD")) {
            QSKIP("runs only as the child of aRunDoesNotStartBelowTheCriticalFreeSpace");
        }
        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.changeRemote(QStringLiteral("new.txt=n"));
        const auto run = folder.sync();
        QVERIFY(run.ended);
        // The format is a contract with the parent, which compares the text from "success=" on.
        // The output is flushed at once, because printf buffers when it writes to a pipe.
        std::printf("ENGINE-CHILD success=%d local=%s error=%s\n", int(run.success), qPrintable(folder.localTree().join(QLatin1Char(' '))),
            qPrintable(run.errors.join(QLatin1Char('|'))));
        std::fflush(stdout);
    }

    void aLockedServerFileStartsARunWhenItsLockEnds()
    {
        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("f.txt=x"));
        // The lock is short so that the test can wait for its end. The run itself changes nothing;
        // it is there to notice the lock and set the timer.
        folder.lockRemote(QStringLiteral("f.txt"), 3);
        QSignalSpy finished(folder.engine.get(), &SyncEngine::finished);
        folder.engine->startSync();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
        // Nobody starts the next run but the engine's own timer.
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 60000);
    }

    void aReleasedFileCanBeScheduledAgainWhenLockedAnew()
    {
        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("f.txt=x"));
        QSignalSpy finished(folder.engine.get(), &SyncEngine::finished);

        folder.lockRemote(QStringLiteral("f.txt"), 3600);
        QVERIFY(folder.sync().success);
        // The journal remembers the lock, as the file's update records it.
        SyncJournalFileRecord record;
        // The lock is written into the row by hand, so that the run after the release finds a
        // change from locked to free. lockRemote with 0 then ends the lock.
        QVERIFY(folder.journal->getFileRecord(QStringLiteral("f.txt"), &record));
        record._lockstate._locked = true;
        QVERIFY(folder.journal->setFileRecord(record));
        folder.journal->commit(QStringLiteral("test"));
        folder.lockRemote(QStringLiteral("f.txt"), 0);
        QVERIFY(folder.sync().success);
        folder.lockRemote(QStringLiteral("f.txt"), 3);
        QVERIFY(folder.sync().success);
        // Three runs were started here, so three ends are counted before the wait. The first lock
        // of 3600 cannot end within the minute allowed below, so a fourth run can only come from
        // the timer of the second, short lock.
        QCOMPARE(finished.count(), 3);
        // The short lock gets a timer of its own although the long one was
        // scheduled for the same file before.
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 4, 60000);
    }

    // U+0085 (next line) is a control character like a line break. No
    // operation makes such a name on either side, so none can later fail on
    // it in another operation on every run; each run reports the same.
    void aNameWithAControlCharacterIsMadeByNoOperation()
    {
        SyncFolder folder;
        QVERIFY(folder.isValid());
        const QString base = QStringLiteral("A/ A/a.txt=a A/b.txt=b");
        folder.synced(base);
        // New on the server and renamed there; new here and renamed here.
        folder.changeRemote(QStringLiteral("SrvN\u0085/ SrvN\u0085/f.txt=s srv\u0085.txt=s A/b.txt>A/b\u0085.txt"));
        folder.changeLocal(QStringLiteral("LocN\u0085/ LocN\u0085/f.txt=l loc\u0085.txt=l A/a.txt>A/a\u0085.txt"));
        // The trees are taken after the changes and are the expected result of both runs. The
        // names with the control character stay where they were made, and none of them crosses.
        const QStringList local = folder.localTree();
        const QStringList remote = folder.remoteTree();

        QHash<QString, SyncFileItem::Status> firstReports;
        for (int runNumber = 1; runNumber <= 2; ++runNumber) {
            const auto run = folder.sync();
            QVERIFY(run.ended);
            QCOMPARE(folder.localTree(), local);
            QCOMPARE(folder.remoteTree(), remote);
            QHash<QString, SyncFileItem::Status> reports;
            for (const auto &item : run.completed) {
                // A rename is listed under its old name, which is harmless, and only its target
                // has the character; looking at the path alone would miss both renames.
                if (item->_file.contains(QChar(0x85)) || item->_renameTarget.contains(QChar(0x85))) {
                    QVERIFY2(item->_status == SyncFileItem::FileNameInvalid, qPrintable(item->_file));
                    reports.insert(item->_file, item->_status);
                }
            }
            // The two folders, the two files, and the two renames.
            QStringList reported = reports.keys();
            reported.sort();
            QCOMPARE(reported, (QStringList{QStringLiteral("A/a.txt"), QStringLiteral("A/b.txt"), QStringLiteral("LocN\u0085"),
                                   QStringLiteral("SrvN\u0085"), QStringLiteral("loc\u0085.txt"), QStringLiteral("srv\u0085.txt")}));
            if (runNumber == 1) {
                firstReports = reports;
            } else {
                // Path and status must agree with the first run. A name that was half accepted
                // would turn up in the second run as a different kind of failure, or not at all.
                QCOMPARE(reports, firstReports);
            }
        }
    }

    // A folder tree without a file in it, made where the server allows no
    // new folders, is removed so that the tree matches the server; the
    // folder it was in stays read-only. What holds a file stays.
    void emptyFoldersMadeWhereTheServerAllowsNoneAreRemovedLocally()
    {
        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("RO/ RO/keep.txt=k"));
        folder.setRemotePermissions(QStringLiteral("RO"), QStringLiteral("GDNV"));
        folder.recordJournal(QString());
        folder.changeLocal(QStringLiteral("RO/new.txt=n RO/empty/ RO/empty/inner/ RO/full/ RO/full/inner.txt=i"));
        // The local entries are created first and the folder is made read-only after that; the
        // other way round they could not be made. The run must lift this to remove the empty
        // folder and put it back afterwards.
        QFile::setPermissions(folder.localRoot + QStringLiteral("RO"), QFile::ReadOwner | QFile::ExeOwner);

        const auto run = folder.sync();
        QVERIFY(run.ended);
        // The folder was writable only while the empty one was removed.
        QVERIFY(!(QFile::permissions(folder.localRoot + QStringLiteral("RO")) & QFile::WriteOwner));
        // Made writable again so that the content can be deleted when the test is over. It is done
        // after the check of the permissions, which it would otherwise defeat.
        QFile::setPermissions(folder.localRoot + QStringLiteral("RO"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // "RO/empty/" is gone together with "inner/", as neither holds a file. "new.txt" and
        // "full/" stay here although the server does not take them, because removing them would
        // destroy content that exists nowhere else.
        QCOMPARE(folder.localTree(), entries(QStringLiteral("RO/ RO/keep.txt=k RO/new.txt=n RO/full/ RO/full/inner.txt=i")));
        QCOMPARE(folder.remoteTree(), entries(QStringLiteral("RO/ RO/keep.txt=k")));
    }

    void shouldDiscoverLocally_data()
    {
        // The style is passed as a number and cast to the engine's enum in the test. The row names
        // tell the two values apart: 0 reads everything, 1 reads from disk only what the listed
        // paths call for.
        QTest::addColumn<int>("style");
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("expected");

        const QStringList ax{QStringLiteral("A/X")};
        QTest::newRow("reading everything reads the root") << 0 << ax << QString() << true;
        QTest::newRow("reading everything reads any folder") << 0 << ax << QStringLiteral("B") << true;
        QTest::newRow("a listed path reads the root") << 1 << ax << QString() << true;
        // A listed path is reached by walking down from the root, so the folders above it have to
        // be read as well. That is why "" and "A" are expected to be read for "A/X".
        QTest::newRow("a listed path reads its parent") << 1 << ax << QStringLiteral("A") << true;
        QTest::newRow("a listed path reads itself") << 1 << ax << QStringLiteral("A/X") << true;
        QTest::newRow("a listed path reads what is inside it") << 1 << ax << QStringLiteral("A/X/Y") << true;
        QTest::newRow("a dot after a listed path counts as a separator") << 1 << ax << QStringLiteral("A/X.txt") << true;
        // "A/XY" begins with the same letters as the listed "A/X" but is another folder; a bare
        // comparison of prefixes would read it too.
        QTest::newRow("a longer sibling name is not read") << 1 << ax << QStringLiteral("A/XY") << false;
        QTest::newRow("an unrelated folder is not read") << 1 << ax << QStringLiteral("B") << false;
        QTest::newRow("no listed path reads not even the root") << 1 << QStringList() << QString() << false;
        // "A/B" adds nothing once "A/" is listed. If it were kept, it could narrow the answer to
        // B; the row asks for "A/C", which only the entry for the whole folder covers.
        QTest::newRow("a path below a listed folder is dropped, so the whole folder is read")
            << 1 << QStringList{QStringLiteral("A/"), QStringLiteral("A/B")} << QStringLiteral("A/C") << true;
    }

    void shouldDiscoverLocally()
    {
        QFETCH(int, style);
        QFETCH(QStringList, paths);
        QFETCH(QString, path);
        QFETCH(bool, expected);

        SyncFolder folder;
        QVERIFY(folder.isValid());
        // Building a set from the list sorts the paths and drops duplicates, so the order in which
        // a row writes them does not matter.
        folder.engine->setLocalDiscoveryOptions(static_cast<LocalDiscoveryEnums::LocalDiscoveryStyle>(style),
            std::set<QString>(paths.cbegin(), paths.cend()));
        QCOMPARE(folder.engine->shouldDiscoverLocally(path), expected);
    }

    void touchedFilesAreRememberedUnderTheirCleanPath()
    {
        SyncFolder folder;
        QVERIFY(folder.isValid());
        // The slot is called by name through the meta-object system. The call returns false if
        // there is no slot of that name and signature, so a renamed slot fails here and not
        // silently.
        QVERIFY(QMetaObject::invokeMethod(folder.engine.get(), "slotAddTouchedFile", Q_ARG(QString, QStringLiteral("a/./b"))));
        QVERIFY(folder.engine->wasFileTouched(QStringLiteral("a/b")));
        // The path is cleaned when it is stored, not when it is asked for, so a caller of
        // wasFileTouched has to pass the clean form.
        QVERIFY(!folder.engine->wasFileTouched(QStringLiteral("a/./b")));
    }

    // A folder removed while one of its server listings is under way: its
    // engine and journal go, and the listing's answer comes after. Removed
    // from an event handler that then waits in an event loop of its own (a
    // question to the user, a keychain request), the discovery the engine let
    // go of is deleted only once the handler returns: the answer comes first.
    void aListingAnsweredAfterItsEngineWentIsDropped()
    {
        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("A/ A/a.txt=aa A/sub/ B/ B/b.txt=bb"));
        folder.changeRemote(QStringLiteral("A/new.txt=new"));
        const int held = folder.server().addFault(Fault::on("PROPFIND", QStringLiteral("*/alice/A")).heldBack().once());
        folder.engine->startSync();
        // Waits until the request for A has reached the server and is held there. Only then is a
        // listing truly under way when the engine is removed.
        QTRY_COMPARE_WITH_TIMEOUT(folder.server().state().faults().hits(held), 1, 30000);

        QNetworkAccessManager *network = folder.account->networkAccessManager();
        bool listingEnded = false;
        QNetworkReply::NetworkError listingError = QNetworkReply::NoError;
        QObject scope;
        // Watches the network manager and not the engine, because the engine no longer exists when
        // the answer comes. The end of the listing and its error are noted for the checks at the
        // bottom.
        QObject::connect(network, &QNetworkAccessManager::finished, &scope, [&](QNetworkReply *reply) {
            if (reply->url().path().endsWith(QLatin1String("/alice/A"))) {
                listingEnded = true;
                listingError = reply->error();
            }
        });
        bool removed = false;
        // Begins at a value that a count of requests cannot have, so the check for 0 below holds
        // only if the timer's function really got that far.
        int propfindsAfterRemoval = -1;
        QTimer::singleShot(0, &scope, [&] {
            // Runs inside a timer event, as a removal by the user would. The engine goes before
            // the journal, since the run it held works on that journal. The held answer is
            // released only after both are gone.
            folder.engine.reset();
            folder.journal.reset();
            const int propfinds = folder.server().state().propfindCount();
            folder.server().state().releaseHeldAnswers();
            // Not QTest::qWaitFor: it would delete what waits for deletion.
            QSignalSpy replies(network, &QNetworkAccessManager::finished);
            // Each finished reply wakes the wait, and the flag tells whether it was the listing of
            // A. If 30 seconds pass without a reply the loop gives up, and the check of
            // listingEnded fails.
            while (!listingEnded && replies.wait(30000)) {
            }
            // Whatever the answer brought, nothing of the run goes on.
            QTestEventLoop().enterLoopMSecs(300);
            // Counts the listings the server received after the removal. A discovery still at work
            // would go on from A to "A/sub" and raise this number.
            propfindsAfterRemoval = folder.server().state().propfindCount() - propfinds;
            removed = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(removed, 60000);
        QVERIFY(listingEnded);
        // Given up with the folder, not read into a discovery that has no journal.
        QCOMPARE(listingError, QNetworkReply::OperationCanceledError);
        QCOMPARE(propfindsAfterRemoval, 0);
    }

    void selectiveSyncKeepsBlackListedFoldersAway()
    {
        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.changeRemote(QStringLiteral("Big/ Big/in/ Small/"));
        QVERIFY(folder.journal->open());
        // The entry is a folder path with a slash at its end. "Big/in/" is not listed itself; it
        // has to stay away because the folder above it does. The list is committed before the run
        // so that discovery finds it.
        folder.journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {QStringLiteral("Big/")});
        folder.journal->commit(QStringLiteral("test"));
        const auto run = folder.sync();
        QVERIFY(run.success);
        // Leaving a folder out is no failure, so the run succeeds with just the small folder here.
        QCOMPARE(folder.localTree(), entries(QStringLiteral("Small/")));
    }
};

// Starts the tests with a QCoreApplication, which gives the event loop for network and timers
// without needing a display. The moc output is included below because a class with Q_OBJECT is
// defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSyncEngine)
#include "tst_syncengine.moc"
