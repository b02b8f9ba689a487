/*
 * Exercises the two rename operations and the folder flush in Platform against real files in
 * temporary folders. A case lays out an origin and a destination, makes its calls, then checks the
 * returned result and also what is left on disk, since a refused rename must leave the origin
 * readable under its old name. Where the reason for a refusal matters, it is compared as an errno
 * value. The cases share no state, because each one builds its own QTemporaryDir, so they can run
 * in any order.
 */
#include "platform/filerename.h"
#include "tempfiles.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <cerrno>
#include <sys/stat.h>

using namespace FHX;

namespace {

// True only when the count of bytes written equals the size of the data, so a short write fails in
// the setup instead of in a later comparison. The file is closed on return, so the content is
// there for the call under test.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

using Fixtures::readFile;

// A failed stat gives 0, so two unreadable paths compare as the same device and count as having no
// second file system.
dev_t deviceOf(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_dev : 0;
}

// The dangling link is a case of its own because an existence test that follows links reports such
// a name as free, although the name is taken.
enum class Destination { File, EmptyFolder, DanglingLink };

} // namespace

class TestFileRename : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void withoutReplacingRefusesEveryExistingDestination_data()
    {
        QTest::addColumn<Destination>("destination");
        QTest::newRow("a file stays") << Destination::File;
        QTest::newRow("an empty folder stays") << Destination::EmptyFolder;
        QTest::newRow("a dangling link stays and its target is not made") << Destination::DanglingLink;
    }

    void withoutReplacingRefusesEveryExistingDestination()
    {
        QFETCH(Destination, destination);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString origin = dir.filePath(QStringLiteral("origin"));
        const QString target = dir.filePath(QStringLiteral("target"));
        QVERIFY(writeFile(origin, "origin"));
        switch (destination) {
        case Destination::File:
            QVERIFY(writeFile(target, "target"));
            break;
        case Destination::EmptyFolder:
            QVERIFY(QDir().mkdir(target));
            break;
        case Destination::DanglingLink:
            // The link points to a name that is not made, so following it leads nowhere while the
            // directory entry itself exists.
            QVERIFY(QFile::link(dir.filePath(QStringLiteral("elsewhere")), target));
            break;
        }

        const auto renamed = Platform::renameWithoutReplacing(origin, target);
        QVERIFY(!renamed);
        // The same code is expected for all three kinds of destination, so a caller can tell a
        // taken name from other failures without looking at what holds it.
        QCOMPARE(renamed.error().code, EEXIST);
        QCOMPARE(readFile(origin), QByteArray("origin"));
        // This matters for the dangling link: a move that went through the link would create its
        // target here. In the other rows the name was never used.
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("elsewhere"))));
        if (destination == Destination::File) {
            QCOMPARE(readFile(target), QByteArray("target"));
        }
    }

    void withoutReplacingMovesToAFreeName()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("folder/inside"))));
        // The folder is not empty, so the check for "moved/inside" shows that its content came
        // along with it.
        QVERIFY(Platform::renameWithoutReplacing(dir.filePath(QStringLiteral("folder")), dir.filePath(QStringLiteral("moved"))));
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("moved/inside"))).isDir());
    }

    void replacingReplacesAFileAndALinkItself()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString outside = dir.filePath(QStringLiteral("outside"));
        QVERIFY(writeFile(outside, "outside"));
        QVERIFY(writeFile(dir.filePath(QStringLiteral("a")), "a"));
        QVERIFY(writeFile(dir.filePath(QStringLiteral("b")), "b"));
        QVERIFY(writeFile(dir.filePath(QStringLiteral("file")), "old"));
        // The link leads to an existing file, so a replacement that wrote through it would change
        // "outside" and be caught by the last comparison.
        QVERIFY(QFile::link(outside, dir.filePath(QStringLiteral("link"))));

        QVERIFY(Platform::renameReplacing(dir.filePath(QStringLiteral("a")), dir.filePath(QStringLiteral("file"))));
        QCOMPARE(readFile(dir.filePath(QStringLiteral("file"))), QByteArray("a"));
        QVERIFY(Platform::renameReplacing(dir.filePath(QStringLiteral("b")), dir.filePath(QStringLiteral("link"))));
        // The content alone would read as "b" even through a link, so this check is what shows
        // that the link's own directory entry was replaced.
        QVERIFY(!QFileInfo(dir.filePath(QStringLiteral("link"))).isSymLink());
        QCOMPARE(readFile(dir.filePath(QStringLiteral("link"))), QByteArray("b"));
        QCOMPARE(readFile(outside), QByteArray("outside"));
    }

    void folderFlushLeftToTheCaller()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(writeFile(dir.filePath(QStringLiteral("a")), "a"));
        QVERIFY(writeFile(dir.filePath(QStringLiteral("file")), "old"));
        // With ByCaller the new content is already readable after the rename; the caller then
        // flushes the containing folder in a separate call, as the next check but one does.
        QVERIFY(Platform::renameReplacing(dir.filePath(QStringLiteral("a")), dir.filePath(QStringLiteral("file")), Platform::FolderFlush::ByCaller));
        QCOMPARE(readFile(dir.filePath(QStringLiteral("file"))), QByteArray("a"));
        QVERIFY(Platform::flushFolder(dir.path()));

        // The caller learns why a folder could not be flushed.
        const auto missing = Platform::flushFolder(dir.filePath(QStringLiteral("missing")));
        QVERIFY(!missing);
        QCOMPARE(missing.error().code, ENOENT);
        // A path that exists but is a regular file gives ENOTDIR, which keeps it apart from the
        // ENOENT of a missing one.
        const auto file = Platform::flushFolder(dir.filePath(QStringLiteral("file")));
        QVERIFY(!file);
        QCOMPARE(file.error().code, ENOTDIR);
    }

    void replacingNeverPutsAFileInPlaceOfAFolder()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(writeFile(dir.filePath(QStringLiteral("a")), "a"));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("folder/inside"))));
        // The folder holds a subfolder, and both sides are checked afterwards: the refusal must
        // neither empty the folder nor use up the origin.
        QVERIFY(!Platform::renameReplacing(dir.filePath(QStringLiteral("a")), dir.filePath(QStringLiteral("folder"))));
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("folder/inside"))).isDir());
        QCOMPARE(readFile(dir.filePath(QStringLiteral("a"))), QByteArray("a"));
    }

    void replacingCopiesAcrossFileSystems()
    {
        QTemporaryDir here;
        // On Linux /dev/shm is usually a memory file system, apart from the one that holds the
        // default temporary directory.
        QTemporaryDir there(QStringLiteral("/dev/shm/tst_filerename-XXXXXX"));
        // Validity is tested first, so a system without a usable /dev/shm skips the case, as does
        // one where both folders lie on the same device.
        if (!there.isValid() || deviceOf(here.path()) == deviceOf(there.path())) {
            QSKIP("no second file system to rename across");
        }
        const QString origin = there.filePath(QStringLiteral("origin"));
        const QString destination = here.filePath(QStringLiteral("destination"));
        QVERIFY(writeFile(origin, QByteArray(200000, 'n')));
        QVERIFY(writeFile(destination, "old"));

        // A plain rename between file systems fails with EXDEV, so success here means that the
        // content was copied over and the origin then removed; the following checks cover both
        // halves.
        QVERIFY(Platform::renameReplacing(origin, destination));
        QCOMPARE(readFile(destination), QByteArray(200000, 'n'));
        QVERIFY(!QFileInfo::exists(origin));
        // No temporary copy is left beside the destination.
        QCOMPARE(QDir(here.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{QStringLiteral("destination")});
    }
};

QTEST_GUILESS_MAIN(TestFileRename)
#include "tst_filerename.moc"
