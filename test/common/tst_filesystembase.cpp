/*
 * Checks the FileSystem helpers on real files, folders and links, comparing return values, mode
 * bits left on disk, error texts and captured log messages. QtTest calls init() for a fresh
 * temporary folder, then the test, which names entries through path(), then cleanup(), which gives
 * the owner access again so the folder can be removed. A function ending in _data supplies the
 * rows that the test of the same name fetches. Tests that replace the environment, working
 * directory or file system name lookup put them back before returning. The last four run their
 * bodies as an ordinary user, because root ignores mode bits.
 */
#include "common/filesystembase.h"
#include "platform/cloudfiles.h"
#include "platform/registry.h"
#include "platform/syncrootregistry.h"
#include "platform/volumeinfo.h"

#include "logcapture.h"
#include "unprivileged.h"
#include "tempfiles.h"

#include <QtCore/QMetaEnum>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace FHX;
using std::filesystem::perms;

namespace {

// An existing file is emptied first, so its old content never remains behind shorter data. The
// result is true when the file opened and took all bytes of data; the QFile flushes and closes as
// it goes out of scope, so callers can examine the file by its path right away.
bool writeFile(const QString &path, const QByteArray &data = QByteArrayLiteral("content"))
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

using Fixtures::readFile;

// The mode bits of the entry itself; -1 when it cannot be examined.
int modeOf(const QString &path)
{
    // lstat() does not follow links, so a link reports its own bits and a dangling link can still
    // be examined.
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        return -1;
    }
    // The mask drops the file type and keeps the permission, set-id and sticky bits: a regular
    // file's 0100644 becomes 0644, which can be compared with the octal values in the test rows.
    return static_cast<int>(info.st_mode & 07777);
}

// Unlike modeOf(), chmod() follows links, so calling this on a link changes its target. Tests use
// it to set exact modes because the mode of a newly created entry depends on the umask.
bool setMode(const QString &path, int mode)
{
    return ::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(mode)) == 0;
}

// Holds an open-file-description lock over the whole file, as another program
// (or another part of this one) would, until destroyed.
class HeldLock
{
public:
    // The file is opened for reading and writing because a read lock needs a readable descriptor
    // and a write lock a writable one. The file must exist already, as nothing here creates it.
    HeldLock(const QString &path, short type)
        : _fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC))
    {
        // Zero initialisation matters: l_start and l_len of 0 span the file from its beginning to
        // whatever its end becomes, and open-file-description locks require l_pid to be 0.
        struct flock lock {};
        lock.l_type = type;
        lock.l_whence = SEEK_SET;
        // F_OFD_SETLK does not wait. A conflicting lock makes it fail at once, and like a failed
        // open that leaves _held false instead of hanging the test.
        _held = _fd >= 0 && ::fcntl(_fd, F_OFD_SETLK, &lock) == 0;
    }
    // Closing the descriptor is what gives the lock up, since the lock belongs to the open file
    // description and this is its one descriptor.
    ~HeldLock()
    {
        if (_fd >= 0) {
            ::close(_fd);
        }
    }
    // To be checked after construction: without the lock, a test expecting "not locked" would pass
    // for the wrong reason.
    bool held() const { return _held; }

private:
    int _fd;
    bool _held = false;
};

} // namespace

// The optional lets init() replace the temporary folder for each row; replacing or destroying a
// QTemporaryDir removes its folder from disk. QtTest runs a _data function before init(), so rows
// carry names, kinds and modes, and the test itself turns them into paths below _dir.
class TestFileSystemBase : public QObject
{
    Q_OBJECT

    std::optional<QTemporaryDir> _dir;

    // Dereferences _dir, so it may be called only after init() has filled it. The entry need not
    // exist, and a nested name such as "sync/file.txt" works as well.
    QString path(const QString &name) const { return _dir->filePath(name); }

private Q_SLOTS:
    void init()
    {
        // Destroys the folder of the previous row, if there was one, before making the new one, so
        // no test sees entries left by another.
        _dir.emplace();
        QVERIFY(_dir->isValid());
    }

    void cleanup()
    {
        // Leave nothing read-only behind that the folder's removal would trip over.
        QDirIterator it(_dir->path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
            QDirIterator::Subdirectories);
        // Runs while _dir still holds the folder; the removal itself comes later, with the next
        // emplace() or when the test object is destroyed.
        while (it.hasNext()) {
            const QString entry = it.next();
            // Links are passed over because setMode() would follow them and change the target,
            // which need not lie in this folder.
            if (!QFileInfo(entry).isSymLink()) {
                // Adds the owner's bits and keeps the others, so 0444 becomes 0744 and a folder
                // left at 0555 becomes 0755, from which entries can be deleted again.
                setMode(entry, modeOf(entry) | 0700);
            }
        }
    }

    // Pins the names and the numeric values 0 to 2 of LockMode, since both can be looked up
    // through the meta object. Renaming, reordering or inserting a mode fails here.
    void lockModeNamesAreKnownToTheMetaSystem()
    {
        const QMetaEnum lockModes = QMetaEnum::fromType<FileSystem::LockMode>();
        QCOMPARE(lockModes.keyCount(), 3);
        QCOMPARE(lockModes.valueToKey(0), "Shared");
        QCOMPARE(lockModes.valueToKey(1), "Exclusive");
        QCOMPARE(lockModes.valueToKey(2), "SharedRead");
        // LockMode is the one enumeration registered with the namespace's meta object; registering
        // a second one means updating this count.
        QCOMPARE(FileSystem::staticMetaObject.enumeratorCount(), 1);
    }

    // One classification of the file system answers both questions. Names
    // follow the Windows rules where the file system cannot store more, and
    // where it cannot be told which file system it is; inode numbers are
    // kept except where the file system makes them up as entries are loaded.
    void fileSystemClassification_data()
    {
        // The two expected columns are separate because they do not follow from each other: NTFS
        // keeps the Windows rules yet has lasting inode numbers, while FAT32 keeps the rules and
        // has none.
        QTest::addColumn<QString>("fileSystem");
        QTest::addColumn<bool>("windowsRules");
        QTest::addColumn<bool>("keepsInodes");
        for (const char *name : {"FAT32", "exFAT", "cifs", "fuse"}) {
            QTest::addRow("%s keeps the Windows rules and makes inode numbers up", name) << QString::fromLatin1(name) << true << false;
        }
        QTest::newRow("NTFS keeps the Windows rules and its inode numbers") << QStringLiteral("NTFS") << true << true;
        // The null name is what the replaced lookup returns when the file system cannot be told.
        // The answers lean to caution for names but still trust the inode numbers.
        QTest::newRow("an unknown file system keeps the Windows rules and its inode numbers") << QString() << true << true;
        for (const char *name : {"ext4", "btrfs", "xfs", "tmpfs", "overlay"}) {
            QTest::addRow("%s stores any name and keeps its inode numbers", name) << QString::fromLatin1(name) << false << true;
        }
    }

    void fileSystemClassification()
    {
        QFETCH(QString, fileSystem);
        QFETCH(bool, windowsRules);
        QFETCH(bool, keepsInodes);
        QStringList asked;
        // Replaces the lookup with one that returns the row's name and records what it was asked,
        // so the classification is tested without having such volumes at hand. It holds a
        // reference to the local list asked and must be taken out before this function returns.
        FileSystem::setVolumeFileSystemNameLookup([&asked, fileSystem](const QString &path) {
            asked << path;
            return fileSystem;
        });
        const bool names = FileSystem::namesFollowWindowsRules(path(QStringLiteral("sync")));
        const bool inodes = FileSystem::keepsInodeNumbers(path(QStringLiteral("sync/file.txt")));
        // Resets the lookup before the comparisons, because a failing QCOMPARE returns at once and
        // would leave a lookup installed that refers to a destroyed list.
        FileSystem::setVolumeFileSystemNameLookup({});
        QCOMPARE(names, windowsRules);
        QCOMPARE(inodes, keepsInodes);
        // The list must match exactly: one lookup per question, in order, with the path as it was
        // given. Neither path exists on disk, so the helpers must not depend on that or ask about
        // a parent folder instead.
        QCOMPARE(asked, (QStringList{path(QStringLiteral("sync")), path(QStringLiteral("sync/file.txt"))}));
    }

    // A real FUSE mount (the one on-demand files serve through) is told as
    // FUSE, whatever lies behind it, and classed as such for both questions.
    void aFuseMountIsClassedAsFuse()
    {
        // Fails instead of skipping, so a machine without FUSE cannot pass by leaving the real
        // mount untested.
        if (!QFile::exists(QStringLiteral("/dev/fuse"))) {
            QFAIL("/dev/fuse is missing: nothing can be mounted through FUSE on this machine");
        }
        // Declared before the disconnect guard and therefore destroyed after it, so the registry
        // folder is still there while the root is being disconnected.
        QTemporaryDir store;
        QVERIFY(store.isValid());
        Platform::setRegistryFolder(store.path());
        const QString root = path(QStringLiteral("mounted"));
        const QString file = root + QStringLiteral("/file.txt");
        QVERIFY(QDir().mkpath(root));
        // Written before the root is connected, so the file lies behind the mount and is
        // afterwards reached through it.
        QVERIFY(writeFile(file));
        QVERIFY(Platform::registerSyncRoot(root, {QStringLiteral("Test"), QStringLiteral("1"), {}}, {}, Platform::SyncRootRegisterUpdate));
        // The table holds nothing but a None entry with a null handler. The test asks how the
        // mount is classified and never reads content through it.
        const Platform::CloudCallbackRegistration noCallbacks[] = {{Platform::CloudCallbackType::None, nullptr}};
        const auto key = Platform::connectSyncRoot(root, noCallbacks, nullptr, 0);
        QVERIFY2(key, key ? "" : qPrintable(key.error().text()));
        // Made only once key is known to hold a value, since it dereferences it. The guard also
        // runs when a check below returns early, so the root is disconnected before cleanup()
        // walks the folder and before the folder is removed.
        const auto disconnect = qScopeGuard([&key] { QVERIFY(Platform::disconnectSyncRoot(*key)); });

        QCOMPARE(Platform::fileSystemName(file), QStringLiteral("fuse"));
        QVERIFY(!FileSystem::keepsInodeNumbers(file));
        QVERIFY(FileSystem::namesFollowWindowsRules(root));
    }

    void isExcludeFile_data()
    {
        // The rows describe a match on the whole last path component, ignoring case, against
        // exclude.lst and .sync-exclude.lst.
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("expected");
        QTest::newRow("the user list name in any case") << QStringLiteral("Exclude.LST") << true;
        QTest::newRow("a nested list in a folder, any case") << QStringLiteral("/x/.SYNC-exclude.lst") << true;
        QTest::newRow("the user list below a folder") << QStringLiteral("folder/exclude.lst") << true;
        QTest::newRow("the nested list alone") << QStringLiteral(".sync-exclude.lst") << true;
        // Only "/" separates here, so the entire text "C:\folder\exclude.lst" is a single name,
        // and that name is not exclude.lst.
        QTest::newRow("a backslash does not separate") << QStringLiteral("C:\\folder\\exclude.lst") << false;
        // Guards against a plain ends-with test, which would accept this name and the dotless one
        // in the next row.
        QTest::newRow("a longer name ending the same") << QStringLiteral("my-exclude.lst") << false;
        QTest::newRow("the list name without its dot") << QStringLiteral("/x/sync-exclude.lst") << false;
    }

    void isExcludeFile()
    {
        QFETCH(QString, path);
        QFETCH(bool, expected);
        QCOMPARE(FileSystem::isExcludeFile(path), expected);
    }

    void isLnkFile_data()
    {
        // The ending is compared with regard to case, unlike the exclude list names above: .lnk
        // matches, while .LNK and .Lnk do not.
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("expected");
        QTest::newRow("a shortcut name") << QStringLiteral("/a/b.lnk") << true;
        QTest::newRow("upper case is not a shortcut name") << QStringLiteral("/a/b.LNK") << false;
        QTest::newRow("mixed case is not a shortcut name") << QStringLiteral("/a/b.Lnk") << false;
        QTest::newRow("the ending must end the name") << QStringLiteral("/a/b.lnk.txt") << false;
    }

    void isLnkFile()
    {
        QFETCH(QString, path);
        QFETCH(bool, expected);
        QCOMPARE(FileSystem::isLnkFile(path), expected);
    }

    void longFormIsThePathItself_data()
    {
        // Neither helper may add a prefix, turn separators round or make a relative path absolute.
        // The backslash row would catch a conversion to "/", which would name a different file
        // here.
        QTest::addColumn<QString>("path");
        QTest::newRow("empty") << QString();
        QTest::newRow("absolute") << QStringLiteral("/home/u/Sync/a b.txt");
        QTest::newRow("relative") << QStringLiteral("a/b");
        QTest::newRow("a backslash is a name character") << QStringLiteral("/x/a\\b");
    }

    void longFormIsThePathItself()
    {
        QFETCH(QString, path);
        QCOMPARE(FileSystem::longWinPath(path), path);
        QCOMPARE(FileSystem::pathtoUNC(path), path);
    }

    void joinPath_data()
    {
        // The folder and the name are joined as text: a "/" goes between unless the folder already
        // ends in one. Nothing is cleaned or resolved.
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("warning");

        QTest::newRow("a separator is put between") << QStringLiteral("/a") << QStringLiteral("b") << QStringLiteral("/a/b") << QString();
        QTest::newRow("a trailing separator is not doubled") << QStringLiteral("/a/") << QStringLiteral("b") << QStringLiteral("/a/b") << QString();
        // The backslash does not count as a separator, so "/a\" still gets its "/" and the result
        // names b inside a folder called "a\".
        QTest::newRow("a trailing backslash is part of the name") << QStringLiteral("/a\\") << QStringLiteral("b") << QStringLiteral("/a\\/b") << QString();
        // A name starting with "/" is neither taken as an absolute path nor stripped: "/a" and
        // "/b" give "/a//b".
        QTest::newRow("a leading separator of the name is kept") << QStringLiteral("/a") << QStringLiteral("/b") << QStringLiteral("/a//b") << QString();
        QTest::newRow("an empty folder gives the name with a warning")
            << QString() << QStringLiteral("x/y") << QStringLiteral("x/y")
            << QStringLiteral("joinPath called with an empty path; returning file=\"x/y\"");
        QTest::newRow("an empty name gives the folder with a warning")
            << QStringLiteral("/a") << QString() << QStringLiteral("/a")
            << QStringLiteral("joinPath called with an empty file; returning path=\"/a\"");
        // The folder is examined first, so with both parts empty there is one warning about the
        // path and none about the file.
        QTest::newRow("both empty is reported as an empty folder")
            << QString() << QString() << QString() << QStringLiteral("joinPath called with an empty path; returning file=\"\"");
    }

    void joinPath()
    {
        QFETCH(QString, folder);
        QFETCH(QString, file);
        QFETCH(QString, expected);
        QFETCH(QString, warning);

        // Must exist before the call, since it is what collects the warnings compared below.
        Fixtures::LogCapture log;
        QCOMPARE(FileSystem::joinPath(folder, file), expected);
        const QStringList expectedWarnings = warning.isEmpty() ? QStringList() : QStringList{warning};
        // Compares the whole list, so the rows without an expected warning also prove that a
        // normal join logs nothing.
        QCOMPARE(log.messages(QtWarningMsg), expectedWarnings);
    }

    void entryTests_data()
    {
        // The kind column tells entryTests() what to create; the others hold the expected answers.
        // For a link, existence and type come from the target, while symLink speaks of the entry
        // itself.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<bool>("dir");
        QTest::addColumn<bool>("file");
        QTest::addColumn<bool>("symLink");
        QTest::addColumn<bool>("hidden");

        QTest::newRow("a file") << "file" << true << false << true << false << false;
        QTest::newRow("a folder") << "dir" << true << true << false << false << false;
        QTest::newRow("a link answers for its target") << "link" << true << false << true << true << false;
        // A false fileExists() therefore does not mean that the name is free: a dangling link
        // still occupies it, as isSymLink() shows.
        QTest::newRow("a dangling link does not exist") << "dangling" << false << false << false << true << false;
        QTest::newRow("a missing path is nothing") << "missing" << false << false << false << false << false;
        QTest::newRow("a dot name is hidden") << "hidden" << true << false << true << false << true;
        QTest::newRow("a shortcut name is an ordinary file") << "shortcut" << true << false << true << false << false;
    }

    void entryTests()
    {
        QFETCH(QString, kind);
        QFETCH(bool, exists);
        QFETCH(bool, dir);
        QFETCH(bool, file);
        QFETCH(bool, symLink);
        QFETCH(bool, hidden);

        // The name used unless a kind needs a special one: hidden and shortcut replace it below,
        // as the dot and the .lnk ending are what those rows test. The missing kind matches no
        // branch, so nothing is created for it.
        QString entry = path(QStringLiteral("entry"));
        if (kind == QLatin1String("file")) {
            QVERIFY(writeFile(entry));
        } else if (kind == QLatin1String("dir")) {
            QVERIFY(QDir().mkdir(entry));
        } else if (kind == QLatin1String("link")) {
            QVERIFY(writeFile(path(QStringLiteral("target"))));
            QVERIFY(QFile::link(path(QStringLiteral("target")), entry));
        } else if (kind == QLatin1String("dangling")) {
            QVERIFY(QFile::link(path(QStringLiteral("gone")), entry));
        } else if (kind == QLatin1String("hidden")) {
            entry = path(QStringLiteral(".entry"));
            QVERIFY(writeFile(entry));
        } else if (kind == QLatin1String("shortcut")) {
            entry = path(QStringLiteral("entry.lnk"));
            QVERIFY(writeFile(entry));
        }

        QCOMPARE(FileSystem::fileExists(entry), exists);
        QCOMPARE(FileSystem::isDir(entry), dir);
        QCOMPARE(FileSystem::isFile(entry), file);
        QCOMPARE(FileSystem::isSymLink(entry), symLink);
        QCOMPARE(FileSystem::isFileHidden(entry), hidden);
        // Reading and writing are compared with exists because the entries are freshly made by the
        // user running the test, so access is denied only where there is nothing to access, as
        // with the dangling link.
        QCOMPARE(FileSystem::isReadable(entry), exists);
        QCOMPARE(FileSystem::isWritable(entry), exists);
        QVERIFY(!FileSystem::isJunction(entry));
    }

    void givenInformationAnswersOnlyForTheSamePath_data()
    {
        // The rows show that the information is matched by the spelling of its path, not by the
        // file it leads to.
        QTest::addColumn<QString>("infoPath");
        QTest::addColumn<bool>("answersFromInfo");
        QTest::newRow("the same path answers from the information") << QStringLiteral("file.txt") << true;
        QTest::newRow("another spelling of the path is looked up afresh") << QStringLiteral("./file.txt") << false;
        QTest::newRow("default information is looked up afresh") << QString() << false;
    }

    void givenInformationAnswersOnlyForTheSamePath()
    {
        QFETCH(QString, infoPath);
        QFETCH(bool, answersFromInfo);

        const QString file = path(QStringLiteral("file.txt"));
        QVERIFY(writeFile(file));
        QFileInfo info;
        if (!infoPath.isEmpty()) {
            // The second row gives "..././file.txt": the same file, but not the same text as the
            // path passed to the helpers. The information then has to be ignored, although it is
            // correct.
            info = QFileInfo(infoPath == QLatin1String("file.txt") ? file : _dir->path() + QLatin1Char('/') + infoPath);
            // Fill its cache.
            QVERIFY(info.exists() && info.isFile() && info.isReadable());
        }
        // The removal must come after the cache is filled. From here on a fresh lookup says no and
        // the cached information says yes, so the answer reveals which of the two was used.
        QVERIFY(QFile::remove(file));

        // Information that still describes the removed file shows whether it was used.
        QCOMPARE(FileSystem::fileExists(file, info), answersFromInfo);
        QCOMPARE(FileSystem::isFile(file, info), answersFromInfo);
        QCOMPARE(FileSystem::isReadable(file, info), answersFromInfo);
    }

    void isFileLocked_data()
    {
        // The rows form the table of held lock against wanted mode. Shared and Exclusive are
        // refused by either kind of lock, SharedRead by a write lock alone, and merely having the
        // file open refuses nothing.
        QTest::addColumn<int>("heldLock"); // F_UNLCK: open without a lock
        QTest::addColumn<FileSystem::LockMode>("mode");
        QTest::addColumn<bool>("locked");

        QTest::newRow("an open file without lock can be shared") << int(F_UNLCK) << FileSystem::LockMode::Shared << false;
        QTest::newRow("an open file without lock can be had exclusively") << int(F_UNLCK) << FileSystem::LockMode::Exclusive << false;
        QTest::newRow("an open file without lock can be read") << int(F_UNLCK) << FileSystem::LockMode::SharedRead << false;
        QTest::newRow("a reader's lock keeps writers off") << int(F_RDLCK) << FileSystem::LockMode::Shared << true;
        QTest::newRow("a reader's lock refuses exclusive use") << int(F_RDLCK) << FileSystem::LockMode::Exclusive << true;
        QTest::newRow("a reader's lock lets others read") << int(F_RDLCK) << FileSystem::LockMode::SharedRead << false;
        QTest::newRow("a writer's lock refuses sharing") << int(F_WRLCK) << FileSystem::LockMode::Shared << true;
        QTest::newRow("a writer's lock refuses exclusive use") << int(F_WRLCK) << FileSystem::LockMode::Exclusive << true;
        QTest::newRow("a writer's lock refuses reading") << int(F_WRLCK) << FileSystem::LockMode::SharedRead << true;
        // A read lock is held because it tells the modes apart: were 7 treated like SharedRead,
        // the answer would be false.
        QTest::newRow("an unknown mode is taken as exclusive") << int(F_RDLCK) << FileSystem::LockMode(7) << true;
    }

    void isFileLocked()
    {
        QFETCH(int, heldLock);
        QFETCH(FileSystem::LockMode, mode);
        QFETCH(bool, locked);

        const QString file = path(QStringLiteral("doc.odt"));
        QVERIFY(writeFile(file));
        // Stays open through the whole test, so the F_UNLCK rows really have another open handle,
        // and the last check shows that such a handle does not stand in the way.
        QFile openedElsewhere(file);
        QVERIFY(openedElsewhere.open(QIODevice::ReadWrite));
        // Optional so that the F_UNLCK rows can go without a lock and the others can drop theirs
        // halfway through with reset().
        std::optional<HeldLock> lock;
        if (heldLock != F_UNLCK) {
            // The lock is taken through a file description of its own, so it conflicts with other
            // descriptions even inside this process. Ordinary per-process record locks would not,
            // and the test could not play the other program.
            lock.emplace(file, static_cast<short>(heldLock));
            QVERIFY(lock->held());
        }

        Fixtures::LogCapture log;
        QCOMPARE(FileSystem::isFileLocked(file, mode), locked);
        // Finding a file locked is an ordinary answer, so it must not be logged, whichever way it
        // turns out.
        QVERIFY(log.messages().isEmpty());

        // The test holds nothing afterwards: once the other lock is gone, the
        // file can be had exclusively.
        lock.reset();
        QVERIFY(!FileSystem::isFileLocked(file, FileSystem::LockMode::Exclusive));
    }

    // A file that is not there is reported as not locked, so "not locked" does not prove that it
    // exists. The second path lacks its folder too, which must give the same silent answer.
    void isFileLockedOnAMissingFileIsQuiet()
    {
        Fixtures::LogCapture log;
        QVERIFY(!FileSystem::isFileLocked(path(QStringLiteral("missing")), FileSystem::LockMode::SharedRead));
        QVERIFY(!FileSystem::isFileLocked(path(QStringLiteral("missing/below")), FileSystem::LockMode::Exclusive));
        QVERIFY(log.messages().isEmpty());
    }

    // The target is set to 0444 so that the two variants differ on the link: following it yields
    // 0444, examining the link itself yields perms::all, the 0777 that links carry on Linux. A
    // missing path gives perms::unknown, which callers must not mistake for real bits.
    void filePermissions()
    {
        const QString file = path(QStringLiteral("file.txt"));
        const QString link = path(QStringLiteral("link"));
        QVERIFY(writeFile(file));
        QVERIFY(setMode(file, 0444));
        QVERIFY(QFile::link(file, link));

        QCOMPARE(FileSystem::filePermissionsWin(file), perms(0444));
        QCOMPARE(FileSystem::filePermissionsWin(link), perms(0444));
        QCOMPARE(FileSystem::filePermissionsWinSymlinkSafe(link), perms::all);
        QCOMPARE(FileSystem::filePermissionsWin(path(QStringLiteral("missing"))), perms::unknown);
        QCOMPARE(FileSystem::filePermissionsWinSymlinkSafe(path(QStringLiteral("missing"))), perms::unknown);
    }

    void rename_data()
    {
        // The combination of an existing destination and a missing origin is not covered; the
        // three rows settle success, a taken name and a missing source.
        QTest::addColumn<bool>("destinationExists");
        QTest::addColumn<bool>("originExists");
        QTest::addColumn<bool>("renamed");
        QTest::newRow("a file moves to a free name") << false << true << true;
        QTest::newRow("an existing destination is not replaced") << true << true << false;
        QTest::newRow("a missing origin fails") << false << false << false;
    }

    void rename()
    {
        QFETCH(bool, destinationExists);
        QFETCH(bool, originExists);
        QFETCH(bool, renamed);

        const QString origin = path(QStringLiteral("origin.txt"));
        const QString destination = path(QStringLiteral("destination.txt"));
        if (originExists) {
            QVERIFY(writeFile(origin, "origin"));
        }
        if (destinationExists) {
            QVERIFY(writeFile(destination, "destination"));
        }

        Fixtures::LogCapture log;
        // A marker that shows whether the text was written: success must leave the caller's string
        // as it was, failure must replace it with something that is not empty.
        QString error = QStringLiteral("untouched");
        QCOMPARE(FileSystem::rename(origin, destination, &error), renamed);
        if (renamed) {
            QCOMPARE(error, QStringLiteral("untouched"));
            QCOMPARE(readFile(destination), QByteArray("origin"));
            QVERIFY(!QFile::exists(origin));
            QVERIFY(log.messages().isEmpty());
        } else {
            QVERIFY(!error.isEmpty());
            QVERIFY(error != QLatin1String("untouched"));
            const QStringList warnings = log.messages(QtWarningMsg);
            QCOMPARE(warnings.size(), 1);
            // Only the beginning is compared, so whatever follows the reason stays open. The two
            // blanks after "failed:" are part of the expected text, and the reason must be the
            // same one handed back in error.
            QVERIFY(warnings.first().startsWith(QStringLiteral("Error renaming file \"%1\" to \"%2\" failed:  \"%3\"")
                                                    .arg(origin, destination, error)));
            // A failed rename must change nothing: the origin is there exactly if it was before,
            // and the destination keeps its old content or still does not exist, for which
            // readFile() gives an empty array.
            QCOMPARE(QFile::exists(origin), originExists);
            QCOMPARE(readFile(destination), destinationExists ? QByteArray("destination") : QByteArray());
        }
    }

    // The content must move along with the folder. The call leaves out the error argument, which
    // is optional.
    void renameMovesAFolder()
    {
        const QString origin = path(QStringLiteral("folder"));
        QVERIFY(QDir().mkdir(origin));
        QVERIFY(writeFile(origin + QStringLiteral("/inside.txt")));
        QVERIFY(FileSystem::rename(origin, path(QStringLiteral("moved"))));
        QVERIFY(QFile::exists(path(QStringLiteral("moved/inside.txt"))));
    }

    void renameNeverWritesThroughALinkAtTheDestination()
    {
        // A dangling link stands where the file is to go; what it points to
        // lies outside and must not come into being.
        const QString origin = path(QStringLiteral("origin.txt"));
        const QString destination = path(QStringLiteral("destination.txt"));
        const QString outside = path(QStringLiteral("outside.txt"));
        QVERIFY(writeFile(origin, "origin"));
        // An existence check that follows links would call this destination free, as the dangling
        // row of entryTests shows, so the refusal has to come from looking at the entry itself.
        QVERIFY(QFile::link(outside, destination));

        QString error;
        QVERIFY(!FileSystem::rename(origin, destination, &error));
        QCOMPARE(error, QStringLiteral("File exists"));
        QVERIFY(!QFileInfo::exists(outside));
        // The link must survive as well, since replacing it would also count as overwriting an
        // existing destination.
        QVERIFY(QFileInfo(destination).isSymLink());
        QCOMPARE(readFile(origin), QByteArray("origin"));
    }

    void removeTakesAwayAFileOrALink()
    {
        const QString file = path(QStringLiteral("file.txt"));
        const QString link = path(QStringLiteral("link"));
        QVERIFY(writeFile(file));
        QVERIFY(QFile::link(file, link));

        QString error = QStringLiteral("untouched");
        // The link goes first while its target exists: had remove() followed it, the file checked
        // two lines on would be gone. The marker in error must survive both successful calls.
        QVERIFY(FileSystem::remove(link, &error));
        QVERIFY(!QFileInfo(link).isSymLink());
        QVERIFY(QFile::exists(file));
        QVERIFY(FileSystem::remove(file, &error));
        QVERIFY(!QFile::exists(file));
        QCOMPARE(error, QStringLiteral("untouched"));
    }

    void removeOfAMissingPathReportsAndFails()
    {
        const QString missing = path(QStringLiteral("missing.txt"));
        Fixtures::LogCapture log;
        QString error;
        QVERIFY(!FileSystem::remove(missing, &error));
        QVERIFY(!error.isEmpty());

        const QStringList warnings = log.messages(QtWarningMsg);
        // Both the number and the order are fixed: first the note that the path is already gone,
        // then the error text together with the path.
        QCOMPARE(warnings.size(), 2);
        QCOMPARE(warnings.at(0), QStringLiteral("\"%1\" has been already deleted").arg(missing));
        QCOMPARE(warnings.at(1), QStringLiteral("\"%1\" \"%2\"").arg(error, missing));
        // A missing path's permissions are unknown, which has every bit set.
        const QString everyBit = QStringLiteral("r w x r w x r w x");
        QCOMPARE(log.messages(QtInfoMsg), (QStringList{everyBit, everyBit}));
    }

    // The folder is empty, so its content cannot be the reason for the refusal: remove() does not
    // take folders at all, and even one that could be deleted must stay.
    void removeOfAFolderFails()
    {
        const QString folder = path(QStringLiteral("folder"));
        QVERIFY(QDir().mkdir(folder));
        QString error;
        QVERIFY(!FileSystem::remove(folder, &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(QFileInfo(folder).isDir());
    }

    void moveToTrash()
    {
        // A trash of our own, on the same file system as the file, so that the
        // move goes there and nowhere near the user's.
        // A home and a trash of our own, so that nothing lands in the user's.
        const QString home = path(QStringLiteral("home"));
        QVERIFY(QDir().mkpath(home + QStringLiteral("/.local/share")));
        const QByteArray previousHome = qgetenv("HOME");
        const QByteArray previousDataHome = qgetenv("XDG_DATA_HOME");
        // The data folder lies inside the temporary home, so the trash and the file share a file
        // system and everything disappears with _dir.
        qputenv("HOME", QFile::encodeName(home));
        qputenv("XDG_DATA_HOME", QFile::encodeName(home + QStringLiteral("/.local/share")));
        // Runs on each way out, including a failed check. A null array means the variable was not
        // set, in which case XDG_DATA_HOME is removed again rather than left set but empty.
        const auto restore = qScopeGuard([&previousHome, &previousDataHome] {
            qputenv("HOME", previousHome);
            if (previousDataHome.isNull()) {
                qunsetenv("XDG_DATA_HOME");
            } else {
                qputenv("XDG_DATA_HOME", previousDataHome);
            }
        });

        const QString file = home + QStringLiteral("/old.txt");
        QVERIFY(writeFile(file, "old"));
        QString error = QStringLiteral("untouched");
        QVERIFY2(FileSystem::moveToTrash(file, &error), qPrintable(error));
        QCOMPARE(error, QStringLiteral("untouched"));
        QVERIFY(!QFile::exists(file));
        // The trashed file is expected under Trash/files in the data folder, with its name and
        // content kept.
        QCOMPARE(readFile(home + QStringLiteral("/.local/share/Trash/files/old.txt")), QByteArray("old"));
    }

    void moveToTrashNeedsATrashItCanMake_data()
    {
        QTest::addColumn<bool>("usable");
        QTest::newRow("a data folder that is not there yet is made") << true;
        QTest::newRow("a trash that cannot be made keeps the file") << false;
    }

    void moveToTrashNeedsATrashItCanMake()
    {
        QFETCH(bool, usable);
        // The data folder lies below a plain file when it cannot be made.
        const QString home = path(QStringLiteral("home"));
        QVERIFY(QDir().mkpath(home));
        QVERIFY(writeFile(path(QStringLiteral("plain"))));
        // The unusable path leads through the regular file "plain". No folder can be made below a
        // file, not even by root, so this fails dependably where removing write permission would
        // not.
        const QString dataHome = usable ? home + QStringLiteral("/new/share") : path(QStringLiteral("plain/share"));
        const QByteArray previousHome = qgetenv("HOME");
        const QByteArray previousDataHome = qgetenv("XDG_DATA_HOME");
        qputenv("HOME", QFile::encodeName(home));
        qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome));
        const auto restore = qScopeGuard([&previousHome, &previousDataHome] {
            qputenv("HOME", previousHome);
            if (previousDataHome.isNull()) {
                qunsetenv("XDG_DATA_HOME");
            } else {
                qputenv("XDG_DATA_HOME", previousDataHome);
            }
        });
        // Whatever goes wrong must not end in the working directory.
        const QString workingDirectory = QDir::currentPath();
        // If the trash path were lost and a relative "files" used instead, that folder would
        // appear here in home, where the last check of this test looks for it.
        QVERIFY(QDir::setCurrent(home));
        // Created after restore, so it runs before it; the working directory must also be left
        // before the temporary folder is removed.
        const auto back = qScopeGuard([&workingDirectory] { QDir::setCurrent(workingDirectory); });

        const QString file = path(QStringLiteral("old.txt"));
        QVERIFY(writeFile(file, "old"));
        QString error;
        QCOMPARE(FileSystem::moveToTrash(file, &error), usable);
        if (usable) {
            QCOMPARE(readFile(dataHome + QStringLiteral("/Trash/files/old.txt")), QByteArray("old"));
        } else {
            QCOMPARE(error, QStringLiteral("Could not create the trash folder %1/Trash").arg(dataHome));
            // The file must still be in its place with its content: when there is no trash to move
            // it to, it is not deleted instead.
            QCOMPARE(readFile(file), QByteArray("old"));
        }
        QVERIFY(!QFileInfo::exists(home + QStringLiteral("/files")));
    }

    // The failure is reported through the error text alone. This differs from remove(), which also
    // logs when the path is missing.
    void moveToTrashOfAMissingFileFails()
    {
        Fixtures::LogCapture log;
        QString error;
        QVERIFY(!FileSystem::moveToTrash(path(QStringLiteral("missing.txt")), &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(log.messages().isEmpty());
    }

    void openAndSeekFileSharedRead_data()
    {
        // Offsets apply to the ten bytes "0123456789": offset 4 leaves "456789". An offset of 100
        // is no error; the file opens at position 100 and has nothing to read.
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<QByteArray>("rest");
        QTest::newRow("from the start") << qint64(0) << QByteArray("0123456789");
        QTest::newRow("from the middle") << qint64(4) << QByteArray("456789");
        QTest::newRow("past the end reads nothing") << qint64(100) << QByteArray();
    }

    void openAndSeekFileSharedRead()
    {
        QFETCH(qint64, offset);
        QFETCH(QByteArray, rest);

        const QString name = path(QStringLiteral("upload.bin"));
        QVERIFY(writeFile(name, "0123456789"));
        // Another program keeps the file open for writing all along.
        QFile writer(name);
        QVERIFY(writer.open(QIODevice::ReadWrite));

        QFile file(name);
        // On success this helper clears the text, unlike rename(), remove() and moveToTrash(),
        // which leave it alone.
        QString error = QStringLiteral("stale");
        QVERIFY(FileSystem::openAndSeekFileSharedRead(&file, &error, offset));
        QVERIFY(error.isEmpty());
        QVERIFY(file.isOpen());
        QCOMPARE(file.openMode(), QIODevice::ReadOnly);
        QCOMPARE(file.fileName(), name);
        // The position is the offset as asked for, not cut down to the file's size, so the last
        // row expects 100 here.
        QCOMPARE(file.pos(), offset);
        QCOMPARE(file.readAll(), rest);

        // The other program may still write, and rename and delete the file.
        QVERIFY(writer.seek(10));
        QCOMPARE(writer.write("ab"), qint64(2));
        // The two bytes sit in the writer's QFile buffer until flushed; without this the other
        // handle could not see them.
        QVERIFY(writer.flush());
        // The open handle must keep working once the path is gone. On Linux it refers to the file
        // itself, whose data lives on until the last handle closes.
        QVERIFY(QFile::rename(name, path(QStringLiteral("renamed.bin"))));
        QVERIFY(QFile::remove(path(QStringLiteral("renamed.bin"))));
        // Reading began at the row's offset and may have left the position at 100, so the test
        // goes back to 10, where the appended bytes start.
        QVERIFY(file.seek(10));
        QCOMPARE(file.readAll(), QByteArray("ab"));
    }

    void openAndSeekFileSharedReadFailures_data()
    {
        // The error column is compared in full. Apart from the folder row, the texts are the
        // system's own for ENOENT, EINVAL and ELOOP; the last is what opening a link gives when
        // links are not to be followed.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<QString>("error");
        QTest::newRow("a missing file gives the system's reason") << "missing" << qint64(0) << QStringLiteral("No such file or directory");
        QTest::newRow("a negative offset leaves the file closed") << "file" << qint64(-1) << QStringLiteral("Invalid argument");
        QTest::newRow("a link is not followed") << "link" << qint64(0) << QStringLiteral("Too many levels of symbolic links");
        // This is not the system's text for a folder, which would read "Is a directory".
        QTest::newRow("a folder is not a file") << "dir" << qint64(0) << QStringLiteral("file to open is a directory");
    }

    void openAndSeekFileSharedReadFailures()
    {
        QFETCH(QString, kind);
        QFETCH(qint64, offset);
        QFETCH(QString, error);

        // The missing kind matches none of the branches below, so nothing is created under this
        // name.
        const QString name = path(QStringLiteral("entry"));
        if (kind == QLatin1String("file")) {
            QVERIFY(writeFile(name));
        } else if (kind == QLatin1String("link")) {
            QVERIFY(writeFile(path(QStringLiteral("target"))));
            QVERIFY(QFile::link(path(QStringLiteral("target")), name));
        } else if (kind == QLatin1String("dir")) {
            QVERIFY(QDir().mkdir(name));
        }

        QFile file(name);
        QString reason;
        QVERIFY(!FileSystem::openAndSeekFileSharedRead(&file, &reason, offset));
        QCOMPARE(reason, error);
        // A failure after opening, as with the negative offset, must close the file again. The
        // second call below relies on that, since it uses the same QFile.
        QVERIFY(!file.isOpen());
        // Without an error text the answer is the same.
        QVERIFY(!FileSystem::openAndSeekFileSharedRead(&file, nullptr, offset));
        QVERIFY(!file.isOpen());
    }

    void readOnlyChangesOnlyWriteBits_data()
    {
        // Read-only clears all write bits, and writable adds the owner's bit to what is left. So
        // 0775 becomes 0555 and then 0755: the group's write bit is lost for good, because the
        // earlier mode is not remembered.
        QTest::addColumn<bool>("folder");
        QTest::addColumn<int>("initial");
        QTest::addColumn<int>("readOnly");
        QTest::addColumn<int>("writable");

        QTest::newRow("a file loses every write bit and gets the owner's back") << false << 0644 << 0444 << 0644;
        QTest::newRow("write bits of others are not given back") << false << 0666 << 0444 << 0644;
        QTest::newRow("execute bits stay") << false << 0775 << 0555 << 0755;
        QTest::newRow("a private file stays private") << false << 0600 << 0400 << 0600;
        QTest::newRow("a read-only file becomes writable for its owner only") << false << 0444 << 0444 << 0644;
        QTest::newRow("a folder stays enterable") << true << 0755 << 0555 << 0755;
    }

    void readOnlyChangesOnlyWriteBits()
    {
        QFETCH(bool, folder);
        QFETCH(int, initial);
        QFETCH(int, readOnly);
        QFETCH(int, writable);

        const QString entry = path(QStringLiteral("entry"));
        QVERIFY(folder ? QDir().mkdir(entry) : writeFile(entry));
        // Sets the starting mode outright, as the umask would otherwise decide it.
        QVERIFY(setMode(entry, initial));

        Fixtures::LogCapture log;
        FileSystem::setFileReadOnly(entry, true);
        QCOMPARE(modeOf(entry), readOnly);
        // Repeating the call must change nothing, which also shows that the bits are cleared and
        // not toggled.
        FileSystem::setFileReadOnly(entry, true);
        QCOMPARE(modeOf(entry), readOnly);
        FileSystem::setFileReadOnly(entry, false);
        QCOMPARE(modeOf(entry), writable);
        QVERIFY(log.messages().isEmpty());
    }

    void readOnlyLeavesLinksAndTheirTargetsAlone()
    {
        const QString target = path(QStringLiteral("target"));
        const QString link = path(QStringLiteral("link"));
        QVERIFY(writeFile(target));
        QVERIFY(setMode(target, 0644));
        QVERIFY(QFile::link(target, link));

        FileSystem::setFileReadOnly(link, true);
        // A link counts as success although nothing is changed, so a true result does not mean
        // that write access was taken away.
        QVERIFY(FileSystem::setAclPermission(link, FileSystem::FolderPermissions::ReadOnly));
        QCOMPARE(modeOf(target), 0644);
    }

    // Missing paths are ignored in silence here, in contrast to setAclPermission(), which returns
    // false and logs a warning.
    void setFileReadOnlyOnAMissingPathDoesNothing()
    {
        Fixtures::LogCapture log;
        FileSystem::setFileReadOnly(path(QStringLiteral("missing")), true);
        FileSystem::setFileReadOnly(path(QStringLiteral("missing")), false);
        QVERIFY(log.messages().isEmpty());
    }

    void setFileReadOnlyWeak_data()
    {
        // The applied column is the return value: whether a change was carried out or skipped. It
        // is skipped only when a file that is already writable is to be made writable.
        QTest::addColumn<int>("initial");
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<bool>("applied");
        QTest::addColumn<int>("after");

        // The mode alone could not show the skip, since adding the owner's bit to 0664 gives 0664
        // anyway; the false result does.
        QTest::newRow("making a writable file writable changes nothing") << 0664 << false << false << 0664;
        QTest::newRow("making a read-only file writable applies") << 0444 << false << true << 0644;
        QTest::newRow("making read-only always applies") << 0644 << true << true << 0444;
        QTest::newRow("making a read-only file read-only applies too") << 0444 << true << true << 0444;
    }

    void setFileReadOnlyWeak()
    {
        QFETCH(int, initial);
        QFETCH(bool, readOnly);
        QFETCH(bool, applied);
        QFETCH(int, after);

        const QString file = path(QStringLiteral("file.txt"));
        QVERIFY(writeFile(file));
        QVERIFY(setMode(file, initial));
        QCOMPARE(FileSystem::setFileReadOnlyWeak(file, readOnly), applied);
        QCOMPARE(modeOf(file), after);
    }

    // Folders follow the same rule as setFileReadOnly(): 0775 turns into 0555 and comes back as
    // 0755, without the group's write bit.
    void setAclPermission()
    {
        const QString folder = path(QStringLiteral("folder"));
        QVERIFY(QDir().mkdir(folder));
        QVERIFY(setMode(folder, 0775));

        QVERIFY(FileSystem::setAclPermission(folder, FileSystem::FolderPermissions::ReadOnly));
        QCOMPARE(modeOf(folder), 0555);
        QVERIFY(FileSystem::setAclPermission(folder, FileSystem::FolderPermissions::ReadWrite));
        QCOMPARE(modeOf(folder), 0755);

        // Capturing starts after the successful calls, so the one expected warning belongs to the
        // missing path.
        Fixtures::LogCapture log;
        const QString missing = path(QStringLiteral("missing"));
        QVERIFY(!FileSystem::setAclPermission(missing, FileSystem::FolderPermissions::ReadOnly));
        const QStringList warnings = log.messages(QtWarningMsg);
        QCOMPARE(warnings.size(), 1);
        QVERIFY(warnings.first().startsWith(QStringLiteral("CreateFileW failed, path=\"%1\" errorMessage=").arg(missing)));
    }

    void setFilePermissionsWin_data()
    {
        // The given permissions serve only to choose between writable and read-only; the new mode
        // is worked out from the file's present one and not copied from them.
        QTest::addColumn<int>("initial");
        QTest::addColumn<int>("permissions");
        QTest::addColumn<int>("after");

        QTest::newRow("no write bit makes the file read-only") << 0664 << 0444 << 0444;
        QTest::newRow("the owner's write bit makes it writable") << 0444 << 0644 << 0644;
        // Were the bits copied, the file would end up at 0200 and be unreadable. Instead 0444
        // keeps its read bits and gains the owner's write bit, giving 0644.
        QTest::newRow("a write bit alone makes it writable") << 0444 << 0200 << 0644;
        QTest::newRow("others' write bits are not carried over") << 0444 << 0666 << 0644;
        QTest::newRow("execute bits are not carried over") << 0644 << 0755 << 0644;
        // 0xffff is the value of perms::unknown, which filePermissionsWin() returns for a missing
        // path. Its write bits are set, so carrying it over makes the file writable.
        QTest::newRow("unknown permissions make it writable for the owner") << 0444 << 0xffff << 0644;
    }

    void setFilePermissionsWin()
    {
        QFETCH(int, initial);
        QFETCH(int, permissions);
        QFETCH(int, after);

        const QString file = path(QStringLiteral("file.txt"));
        QVERIFY(writeFile(file));
        QVERIFY(setMode(file, initial));
        FileSystem::setFilePermissionsWin(file, perms(permissions));
        QCOMPARE(modeOf(file), after);
    }

    // The path must not come into being as a side effect, and nothing is logged.
    void carryingPermissionsToAMissingPathDoesNothing()
    {
        Fixtures::LogCapture log;
        const QString missing = path(QStringLiteral("missing"));
        FileSystem::setFilePermissionsWin(missing, perms(0444));
        QVERIFY(!QFile::exists(missing));
        QVERIFY(log.messages().isEmpty());
    }

    // The mode bits must really keep a user out: these run as an ordinary user.

    void readOnlyFolderRefusesNewChildrenUntilMadeWritable()
    {
        // The body reports by returning a text, with an empty one meaning success, because QVERIFY
        // returns without a value and cannot be used in a lambda that yields a QString. It
        // captures nothing and makes its own folder, so that the ordinary user owns what it works
        // on.
        const QString failure = Fixtures::runUnprivileged([]() -> QString {
            QTemporaryDir dir;
            if (!dir.isValid()) {
                return QStringLiteral("no temporary folder");
            }
            const QString folder = dir.filePath(QStringLiteral("shared"));
            if (!QDir().mkdir(folder) || !writeFile(folder + QStringLiteral("/kept.txt"))) {
                return QStringLiteral("could not set up the folder");
            }
            // Takes the write bits from the folder, not from its content. On Linux the folder's
            // bits decide whether entries can be added or deleted, whatever the mode of kept.txt.
            FileSystem::setFileReadOnly(folder, true);
            if (writeFile(folder + QStringLiteral("/new.txt"))) {
                return QStringLiteral("a read-only folder accepted a new file");
            }
            if (QDir().mkdir(folder + QStringLiteral("/sub"))) {
                return QStringLiteral("a read-only folder accepted a new folder");
            }
            if (QFile::remove(folder + QStringLiteral("/kept.txt"))) {
                return QStringLiteral("a read-only folder let a file be deleted");
            }
            // Read and execute bits must have stayed on the folder; without the execute bit the
            // file inside could not be reached.
            if (readFile(folder + QStringLiteral("/kept.txt")) != "content") {
                return QStringLiteral("a read-only folder could not be read");
            }
            // Besides being tested, the write bit is needed for the temporary folder to be emptied
            // when dir goes out of scope.
            FileSystem::setFileReadOnly(folder, false);
            if (!writeFile(folder + QStringLiteral("/new.txt"))) {
                return QStringLiteral("a folder made writable refused a new file");
            }
            return {};
        });
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void readOnlyFileRefusesWritingUntilMadeWritable()
    {
        const QString failure = Fixtures::runUnprivileged([]() -> QString {
            QTemporaryDir dir;
            const QString file = dir.filePath(QStringLiteral("file.txt"));
            if (!dir.isValid() || !writeFile(file)) {
                return QStringLiteral("could not set up the file");
            }
            FileSystem::setFileReadOnly(file, true);
            // The attempt fails on opening, before anything is truncated, so the content stays as
            // it was.
            if (writeFile(file, "changed")) {
                return QStringLiteral("a read-only file could be written");
            }
            // The file is read-only at this point, so the weak variant has to apply the change and
            // say so; false would mean that it took the file for writable already.
            if (!FileSystem::setFileReadOnlyWeak(file, false)) {
                return QStringLiteral("making a read-only file writable was skipped");
            }
            if (!writeFile(file, "changed")) {
                return QStringLiteral("a file made writable could not be written");
            }
            return {};
        });
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    // For a file, deletion on Linux is governed by the folder's write bit, so a mode of 0444 on
    // the file itself must not stop remove().
    void removingAReadOnlyFileWorks()
    {
        const QString failure = Fixtures::runUnprivileged([]() -> QString {
            QTemporaryDir dir;
            const QString file = dir.filePath(QStringLiteral("file.txt"));
            if (!dir.isValid() || !writeFile(file)) {
                return QStringLiteral("could not set up the file");
            }
            FileSystem::setFileReadOnly(file, true);
            QString error;
            if (!FileSystem::remove(file, &error)) {
                return QStringLiteral("removing a read-only file failed: %1").arg(error);
            }
            if (QFileInfo::exists(file)) {
                return QStringLiteral("the read-only file is still there");
            }
            return {};
        });
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void removingFromAReadOnlyFolderFails()
    {
        const QString failure = Fixtures::runUnprivileged([]() -> QString {
            QTemporaryDir dir;
            const QString folder = dir.filePath(QStringLiteral("folder"));
            const QString file = folder + QStringLiteral("/file.txt");
            if (!dir.isValid() || !QDir().mkdir(folder) || !writeFile(file)) {
                return QStringLiteral("could not set up the folder");
            }
            FileSystem::setFileReadOnly(folder, true);
            QString error;
            // The result is kept instead of being checked at once, so that the folder is made
            // writable again before any return and the temporary folder can be cleared away.
            const bool removed = FileSystem::remove(file, &error);
            FileSystem::setFileReadOnly(folder, false);
            // Looks at the disk as well as the answer, so a file that vanished despite a reported
            // failure is caught too.
            if (removed || !QFileInfo::exists(file)) {
                return QStringLiteral("a file was removed from a read-only folder");
            }
            // The caller must get the system's reason for the refusal, and not a text from some
            // later step.
            if (error != QLatin1String("Permission denied")) {
                return QStringLiteral("unexpected error text: %1").arg(error);
            }
            return {};
        });
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The .moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestFileSystemBase)
#include "tst_filesystembase.moc"
