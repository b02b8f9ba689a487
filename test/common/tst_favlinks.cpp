/*
 * Checks the favourite links to sync folders, which are symbolic links ending in ".lnk" here, the
 * display names given to folders and the Desktop.ini written into them. An environment variable
 * points the tested functions at a temporary links folder, and before each test that folder is
 * emptied and a new place for sync folders is made. Outcomes are read from the file system and
 * from the captured log, as the tested functions mostly report failure by logging. A failed lookup
 * of the links folder lasts as long as the process, so that case runs in a child process of this
 * same program.
 */
#include "debugoutput.h"
#include "logcapture.h"
#include "common/utility.h"
#include "tempfiles.h"

#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

using namespace FHX;

namespace {

// Set only in the environment of the child process, where it marks the run whose lookup of the
// links folder has to fail.
const char childVariable[] = "TST_FAVLINKS_LOOKUP_FAILURE_CHILD";

using Fixtures::readFile;

// A failed QVERIFY returns from this helper alone: the test is marked as failed but goes on
// running in the caller.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// The extra line goes in before the last line break, so a caller has to begin it with "\r\n" and
// leave its end off. The icon comes from the running program, here the test itself, at index 0.
QByteArray expectedDesktopIni(const QByteArray &displayNameLine = QByteArray())
{
    return "[.ShellClassInfo]\r\nIconResource=" + QCoreApplication::applicationFilePath().toUtf8() + ",0" + displayNameLine + "\r\n";
}

} // namespace

class TestFavLinks : public QObject
{
    Q_OBJECT

    QTemporaryDir _links;
    // Replaced before each test, which deletes the previous folder with its content. The links
    // folder stays the same for the whole run.
    QScopedPointer<QTemporaryDir> _sync;

    // mkpath() also creates the folders in between, which names such as "other/Docs" need.
    QString makeFolder(const QString &name)
    {
        const QString folder = _sync->filePath(name);
        QDir().mkpath(folder);
        return folder;
    }

    QString link(const QString &name) const { return _links.filePath(name + QStringLiteral(".lnk")); }

    // QDir::System makes the listing include links whose target is gone. Without it, a leftover
    // link to a deleted sync folder would go unnoticed.
    QStringList links() const { return QDir(_links.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot); }

private Q_SLOTS:
    void initTestCase()
    {
        // The child must keep the value its parent chose for the links folder; setting it here
        // would let the lookup succeed.
        if (qEnvironmentVariableIsSet(childVariable)) {
            return;
        }
        QVERIFY(_links.isValid());
        qputenv("TESSARINE_LINKS_DIR", QFile::encodeName(_links.path()));
    }

    // Resetting the sync folder first leaves the links of the previous test without a target, and
    // links() still finds them. QFile::remove() deletes the link itself, not what it points to.
    void init()
    {
        _sync.reset(new QTemporaryDir);
        QVERIFY(_sync->isValid());
        for (const auto &name : links()) {
            QFile::remove(_links.filePath(name));
        }
    }

    void displayNames_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("warns");

        QTest::newRow("the brand with a number keeps the number") << QStringLiteral("Stratovel2") << QStringLiteral("Tessarine2") << false;
        QTest::newRow("the brand alone") << QStringLiteral("Stratovel") << QStringLiteral("Tessarine") << false;
        // All between the brand and the trailing digits is lost, so two different folders can end
        // up with the same display name. Removing a link therefore has to look at the target as
        // well as the name.
        QTest::newRow("only the trailing digits are kept") << QStringLiteral("Stratovel Docs 3") << QStringLiteral("Tessarine3") << false;
        QTest::newRow("the brand in lower case is another name") << QStringLiteral("stratovel2") << QStringLiteral("stratovel2") << true;
        QTest::newRow("another name stays") << QStringLiteral("Docs") << QStringLiteral("Docs") << true;
    }

    void displayNames()
    {
        QFETCH(QString, current);
        QFETCH(QString, expected);
        QFETCH(bool, warns);

        Fixtures::LogCapture log;
        QCOMPARE(Utility::syncFolderDisplayName(current, QStringLiteral("Tessarine")), expected);
        // A name that does not begin with the brand is returned unchanged and logged once; a
        // replaced name logs nothing.
        QCOMPARE(log.matching(QStringLiteral("Nothings needs to be rename for \"%1\"").arg(current)).size(), warns ? 1 : 0);
    }

    void desktopIniIsWrittenExactly()
    {
        const QString folder = makeFolder(QStringLiteral("Docs"));
        Utility::setupDesktopIni(folder);
        QCOMPARE(readFile(folder + QStringLiteral("/Desktop.ini")), expectedDesktopIni());
    }

    void existingDesktopIni_data()
    {
        QTest::addColumn<QByteArray>("existing");
        QTest::addColumn<QString>("displayName");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<QString>("warning");

        const QByteArray ascii = "[.ShellClassInfo]\r\nIconResource=old.exe,0\r\n";
        // The length is given because the text contains zero bytes; without it the array would
        // stop at the first one. FF FE at the start marks little-endian UTF-16, and FE FF in the
        // last row big-endian.
        const QByteArray utf16 = QByteArray("\xFF\xFE[\0.\0", 6);
        // An existing file is replaced only when a display name is given and the file does not
        // start with a UTF-16 mark. In the other cases its bytes stay as they are and one warning
        // says why.
        QTest::newRow("without a display name an existing file stays") << ascii << QString() << ascii
                                                                       << QStringLiteral("already exists, not overwriting it to set the folder icon.");
        QTest::newRow("with a display name an ASCII file is replaced") << ascii << QStringLiteral("Tessarine2")
                                                                      << expectedDesktopIni("\r\nLocalizedResourceName=Tessarine2") << QString();
        QTest::newRow("with a display name a UTF-16 file stays") << utf16 << QStringLiteral("Tessarine2") << utf16
                                                                << QStringLiteral("is UTF-16 encoded (Windows Explorer custom icon), preserving it.");
        QTest::newRow("a big-endian UTF-16 file stays too") << QByteArray("\xFE\xFF\0[", 4) << QStringLiteral("Tessarine2") << QByteArray("\xFE\xFF\0[", 4)
                                                           << QStringLiteral("is UTF-16 encoded (Windows Explorer custom icon), preserving it.");
    }

    void existingDesktopIni()
    {
        QFETCH(QByteArray, existing);
        QFETCH(QString, displayName);
        QFETCH(QByteArray, expected);
        QFETCH(QString, warning);

        const QString folder = makeFolder(QStringLiteral("Stratovel2"));
        const QString desktopIni = folder + QStringLiteral("/Desktop.ini");
        writeFile(desktopIni, existing);
        Fixtures::LogCapture log;
        Utility::setupDesktopIni(folder, displayName);
        QCOMPARE(readFile(desktopIni), expected);
        // An empty warning column means that nothing at all may be logged as a warning. Otherwise
        // there must be exactly one, beginning with the quoted path.
        if (warning.isEmpty()) {
            QCOMPARE(log.messages(QtWarningMsg), QStringList());
        } else {
            QCOMPARE(log.messages(QtWarningMsg), QStringList{QLatin1Char('"') + desktopIni + QStringLiteral("\" ") + warning});
        }
    }

    // Opening Desktop.ini for writing would follow the link and overwrite the file outside the
    // sync folder. The link has to be removed first, so that an ordinary file takes its place.
    void replacingDesktopIniDoesNotWriteThroughALink()
    {
        const QString folder = makeFolder(QStringLiteral("Stratovel2"));
        const QString elsewhere = _sync->filePath(QStringLiteral("outside.txt"));
        writeFile(elsewhere, "keep me");
        QVERIFY(QFile::link(elsewhere, folder + QStringLiteral("/Desktop.ini")));

        Utility::setupDesktopIni(folder, QStringLiteral("Tessarine2"));
        QCOMPARE(readFile(elsewhere), QByteArray("keep me"));
        QVERIFY(!QFileInfo(folder + QStringLiteral("/Desktop.ini")).isSymLink());
        QCOMPARE(readFile(folder + QStringLiteral("/Desktop.ini")), expectedDesktopIni("\r\nLocalizedResourceName=Tessarine2"));
    }

    void setupFavLinkLinksTheFolder()
    {
        const QString folder = makeFolder(QStringLiteral("Docs"));
        Fixtures::LogCapture log;
        Utility::setupFavLink(folder);
        QCOMPARE(QFileInfo(link(QStringLiteral("Docs"))).symLinkTarget(), folder);
        QCOMPARE(log.messages(QtWarningMsg), QStringList());
        // No file manager here reads it, so none is left in the user's folder.
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/Desktop.ini")));

        // The name is taken now, so the second call fails with a warning and the first link stays.
        // The log has been running since before the first call, which added no warning, so the
        // list holds just this one.
        Utility::setupFavLink(folder);
        QCOMPARE(log.messages(QtWarningMsg),
            QStringList{QStringLiteral("linking \"%1\" to \"%2\" failed!").arg(folder, link(QStringLiteral("Docs")))});
        QCOMPARE(links(), QStringList{QStringLiteral("Docs.lnk")});
    }

    // Own links point to the folder being removed, the others to a folder of the same name
    // elsewhere. The remaining column lists file names with their ".lnk", while the two link
    // columns leave it off.
    void removeFavLink_data()
    {
        QTest::addColumn<QString>("folderName");
        QTest::addColumn<QStringList>("ownLinks");
        QTest::addColumn<QStringList>("othersLinks");
        QTest::addColumn<QStringList>("remaining");
        QTest::addColumn<bool>("removeFails");

        QTest::newRow("a plain folder's link goes")
            << QStringLiteral("Docs") << QStringList{QStringLiteral("Docs")} << QStringList() << QStringList() << false;
        QTest::newRow("a migrated folder's link goes under its new name")
            << QStringLiteral("Stratovel2") << QStringList{QStringLiteral("Tessarine2")} << QStringList() << QStringList() << false;
        // The link under the new name exists but leads to the other folder, so it stays. The
        // folder's own link is found under the old name.
        QTest::newRow("a folder never migrated keeps another folder's link with its new name")
            << QStringLiteral("Stratovel2") << QStringList{QStringLiteral("Stratovel2")} << QStringList{QStringLiteral("Tessarine2")}
            << QStringList{QStringLiteral("Tessarine2.lnk")} << false;
        // The name worked out for this folder is taken by a link to another one. Nothing is
        // removed, and that counts as a failure.
        QTest::newRow("another folder's link of the same migrated name stays")
            << QStringLiteral("Stratovel Photos 3") << QStringList() << QStringList{QStringLiteral("Tessarine3")}
            << QStringList{QStringLiteral("Tessarine3.lnk")} << true;
        QTest::newRow("a folder without a link fails") << QStringLiteral("Docs") << QStringList() << QStringList() << QStringList() << true;
    }

    void removeFavLink()
    {
        QFETCH(QString, folderName);
        QFETCH(QStringList, ownLinks);
        QFETCH(QStringList, othersLinks);
        QFETCH(QStringList, remaining);
        QFETCH(bool, removeFails);

        const QString folder = makeFolder(folderName);
        // Both folders have the same last path part, so only the link's full target can tell which
        // of them it belongs to.
        const QString otherFolder = makeFolder(QStringLiteral("other/") + folderName);
        for (const auto &name : ownLinks) {
            QVERIFY(QFile::link(folder, link(name)));
        }
        for (const auto &name : othersLinks) {
            QVERIFY(QFile::link(otherFolder, link(name)));
        }

        Fixtures::LogCapture log;
        Utility::removeFavLink(folder);
        QCOMPARE(links(), remaining);
        QCOMPARE(log.matching(QStringLiteral("Removing a favorite link from")).size(), removeFails ? 1 : 0);
        // Removing the link must leave the folder it points to alone.
        QVERIFY(QFileInfo(folder).isDir());
    }

    void migrateFavLinkRenamesTheLink()
    {
        const QString folder = makeFolder(QStringLiteral("Stratovel2"));
        QVERIFY(QFile::link(folder, link(QStringLiteral("Stratovel2"))));

        Fixtures::LogCapture log;
        Utility::migrateFavLink(folder);
        QCOMPARE(links(), QStringList{QStringLiteral("Tessarine2.lnk")});
        QCOMPARE(QFileInfo(link(QStringLiteral("Tessarine2"))).symLinkTarget(), folder);
        QCOMPARE(log.messages(QtWarningMsg), QStringList());

        // Running the migration again changes nothing: the new name is already there, so it warns
        // and does no renaming.
        Utility::migrateFavLink(folder);
        QCOMPARE(log.messages(QtWarningMsg), QStringList{QStringLiteral("New lnk file already exists \"%1\"").arg(link(QStringLiteral("Tessarine2")))});
        QCOMPARE(links(), QStringList{QStringLiteral("Tessarine2.lnk")});

        // A link removed after the migration is found under the new name.
        Utility::removeFavLink(folder);
        // The folder still has its old name, so the removal had to derive the new link name from
        // it.
        QCOMPARE(links(), QStringList());
    }

    void migrateFavLinkOfAFolderWithoutLinkFails()
    {
        const QString folder = makeFolder(QStringLiteral("Docs"));
        Fixtures::LogCapture log;
        Utility::migrateFavLink(folder);
        // This folder's name has no brand to replace, so the old and the new link name are the
        // same and the message shows one path twice. With no link there, the renaming fails.
        QCOMPARE(log.matching(QStringLiteral("renaming \"%1\" to \"%1\" failed!").arg(link(QStringLiteral("Docs")))).size(), 1);
        QCOMPARE(links(), QStringList());
    }

    void removeFavLinkLooksTheFolderUpEachTime()
    {
        const QString folder = makeFolder(QStringLiteral("Docs"));
        QVERIFY(QFile::link(folder, link(QStringLiteral("Docs"))));
        // The link exists in the usual folder, but the variable now names one that does not exist.
        // A removal that used a remembered folder would still delete the link.
        qputenv("TESSARINE_LINKS_DIR", QFile::encodeName(_sync->filePath(QStringLiteral("no-such-folder"))));
        const Fixtures::DebugOutput debugLines("stratovel.sync.utility");
        Fixtures::LogCapture log;
        Utility::removeFavLink(folder);
        // Restored before the checks, because a failing check leaves the function and later tests
        // would go on with the wrong folder.
        qputenv("TESSARINE_LINKS_DIR", QFile::encodeName(_links.path()));
        // Comparing the matching lines with all debug lines shows that nothing else was logged at
        // that level; the count after it rules out that both lists are empty.
        QCOMPARE(log.matching(QStringLiteral("No favourite link of \"%1\" to remove without a folder for favourite links").arg(folder)),
            log.messages(QtDebugMsg));
        QCOMPARE(log.messages(QtDebugMsg).size(), 1);
        QCOMPARE(links(), QStringList{QStringLiteral("Docs.lnk")});
    }

    void lookupFailureIsFinalForTheProcess()
    {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(childVariable), QStringLiteral("1"));
        // Replaces the value that initTestCase() put into this process's environment, which the
        // child would otherwise inherit.
        environment.insert(QStringLiteral("TESSARINE_LINKS_DIR"), QString());
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // The argument is the name of a test function, so the child runs that one instead of the
        // whole class. Starting it without the argument would bring it back to this test.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("lookupFailureChild")});
        QVERIFY(child.waitForFinished());
        const QByteArray output = child.readAll();
        // The exit code is not enough, since a skipped test ends with 0 too. The PASS line proves
        // that the child function really ran, and the merged output is shown if it did not.
        QVERIFY2(child.exitCode() == 0 && output.contains("PASS   : TestFavLinks::lookupFailureChild()"), output.constData());
    }

    // Runs in the child process of the test above, where the links folder
    // cannot be found.
    void lookupFailureChild()
    {
        // In an ordinary run this function is called like the other tests, but there the links
        // folder can be found and the checks below would not hold.
        if (!qEnvironmentVariableIsSet(childVariable)) {
            QSKIP("runs in a child process only");
        }
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("Stratovel2"));
        QVERIFY(QDir().mkpath(folder));

        const Fixtures::DebugOutput debugLines("stratovel.sync.utility");
        Fixtures::LogCapture log;
        // This first call does the lookup and fails. Its outcome is what the rest of the function
        // relies on, so nothing that looks for the links folder may come before it.
        QCOMPARE(Utility::systemPathToLinks(), QString());
        // Showing up later changes nothing for this process.
        qputenv("TESSARINE_LINKS_DIR", QFile::encodeName(dir.path()));
        // The variable now names a real folder, so an empty result shows that the earlier failure
        // was remembered and the lookup not repeated.
        QCOMPARE(Utility::systemPathToLinks(), QString());
        // No links folder is usual: told once, and nothing to warn about.
        QCOMPARE(log.messages(QtInfoMsg), QStringList{QStringLiteral("No folder for favourite links; no links to sync folders are made.")});

        // Setting up and renaming a link both give up at this point, each with one line naming the
        // folder and no warning.
        Utility::setupFavLink(folder);
        QCOMPARE(log.matching(QStringLiteral("No favourite link for \"%1\" without a folder for favourite links").arg(folder)).size(), 1);
        Utility::migrateFavLink(folder);
        QCOMPARE(log.matching(QStringLiteral("No favourite link of \"%1\" to rename without a folder for favourite links").arg(folder)).size(), 1);
        QCOMPARE(log.messages(QtWarningMsg), QStringList());
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::System), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestFavLinks)
#include "tst_favlinks.moc"
