#include "common/checksums.h"
#include "common/computechecksum.h"
#include "core/filesystem.h"
#include "platform/filestatus.h"

#include "logcapture.h"
#include "unprivileged.h"
#include "tempfiles.h"

#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <optional>

#include <fcntl.h>
#include <sys/stat.h>

using namespace FHX;
using FileSystem::FolderPermissions;

namespace {

bool writeFile(const QString &path, const QByteArray &data = QByteArrayLiteral("content"))
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

using Fixtures::readFile;

// The mode bits of the entry itself; -1 when it cannot be examined.
int modeOf(const QString &path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        return -1;
    }
    return static_cast<int>(info.st_mode & 07777);
}

bool setMode(const QString &path, int mode)
{
    return ::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(mode)) == 0;
}

std::filesystem::path stdPath(const QString &path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

// A block of the size that fileEquals compares at once, and a bit more.
QByteArray multiBlock(char last)
{
    QByteArray data(16 * 1024 * 2 + 100, 'x');
    data[data.size() - 1] = last;
    return data;
}

bool setTimes(const QString &path, const timespec &modification)
{
    const timespec times[2] = {modification, modification};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

// Returns once the kernel's clock for file times has passed `changeTime`
// (nanoseconds): a change made after that gets a later change time, also
// where the kernel keeps file times in coarse steps.
void waitForTheClockToPass(qint64 changeTime)
{
    QTemporaryFile probe;
    if (!probe.open()) {
        return;
    }
    for (int tries = 0; tries < 1000; ++tries) {
        probe.write("x");
        probe.flush();
        Platform::FileStatus status;
        if (Platform::readFileStatus(QFile::encodeName(probe.fileName()).constData(), &status) == 0 && status.changeTime > changeTime) {
            return;
        }
        QThread::usleep(500);
    }
}

} // namespace

class TestFileSystem : public QObject
{
    Q_OBJECT

    std::optional<QTemporaryDir> _dir;

    QString path(const QString &name) const { return _dir->filePath(name); }

private Q_SLOTS:
    void init()
    {
        _dir.emplace();
        QVERIFY(_dir->isValid());
    }

    void cleanup()
    {
        // A test that failed half-way may leave read-only folders behind.
        QDirIterator it(_dir->path(), QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            setMode(it.next(), 0755);
        }
        _dir.reset();
    }

    void fileEquals_data()
    {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<bool>("equal");
        QTest::newRow("two empty files are equal") << QByteArray() << QByteArray() << true;
        QTest::newRow("the same bytes over several blocks are equal") << multiBlock('a') << multiBlock('a') << true;
        QTest::newRow("a difference in the last block is found") << multiBlock('a') << multiBlock('b') << false;
        QTest::newRow("files of different sizes differ") << QByteArray("abc") << QByteArray("abcd") << false;
        QTest::newRow("a short file is not a prefix of a long one") << QByteArray("abcd") << QByteArray("abc") << false;
    }

    void fileEquals()
    {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        QFETCH(bool, equal);
        QVERIFY(writeFile(path(QStringLiteral("a")), first));
        QVERIFY(writeFile(path(QStringLiteral("b")), second));
        QCOMPARE(FileSystem::fileEquals(path(QStringLiteral("a")), path(QStringLiteral("b"))), equal);
    }

    void fileEqualsOfAFileThatCannotBeOpenedIsFalse()
    {
        QVERIFY(writeFile(path(QStringLiteral("a"))));
        QVERIFY(writeFile(path(QStringLiteral("target"))));
        QVERIFY(QFile::link(path(QStringLiteral("target")), path(QStringLiteral("link"))));

        Fixtures::LogCapture log;
        QVERIFY(!FileSystem::fileEquals(path(QStringLiteral("a")), path(QStringLiteral("missing"))));
        QCOMPARE(log.matching(QStringLiteral("fileEquals: Failed to open ")).size(), 1);
        // A link is never opened in place of a file of the sync folder.
        QVERIFY(!FileSystem::fileEquals(path(QStringLiteral("a")), path(QStringLiteral("link"))));
    }

    // A removal compares the entry, right before it goes, with what
    // discovery read of it. Every difference keeps it: the ways of changing
    // a file that keep its size and whole-second time as well.
    void isUnchangedSinceDiscovery_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("fileSystem");
        QTest::addColumn<bool>("unchanged");
        const QString ext4 = QStringLiteral("ext4");
        QTest::newRow("an untouched file is unchanged") << QString() << ext4 << true;
        QTest::newRow("a file edited in place with its time put back changed") << QStringLiteral("edit") << ext4 << false;
        QTest::newRow("a file written within the second discovery read changed") << QStringLiteral("same second") << ext4 << false;
        QTest::newRow("a file renamed over it with the same size and time changed") << QStringLiteral("rename over") << ext4 << false;
        QTest::newRow("a file whose time reads as 0 changed by its size") << QStringLiteral("grow at time 0") << ext4 << false;
        QTest::newRow("a record tells a file whose time reads as 0 changed by its size")
            << QStringLiteral("record, grow at time 0") << ext4 << false;
        QTest::newRow("another inode alone is another file") << QStringLiteral("inode") << ext4 << false;
        QTest::newRow("another inode alone is no change on FAT") << QStringLiteral("inode") << QStringLiteral("FAT32") << true;
        QTest::newRow("another inode alone is no change on exFAT") << QStringLiteral("inode") << QStringLiteral("exFAT") << true;
        QTest::newRow("another inode alone is no change on SMB") << QStringLiteral("inode") << QStringLiteral("cifs") << true;
        QTest::newRow("another inode with an edit changed on FAT") << QStringLiteral("inode edit") << QStringLiteral("FAT32") << false;
        QTest::newRow("an inode discovery did not know is not compared") << QStringLiteral("unknown inode") << ext4 << true;
        QTest::newRow("a record knows whole seconds only") << QStringLiteral("record, other fraction") << ext4 << true;
        QTest::newRow("a record tells an edit of the same size with another time")
            << QStringLiteral("record, other second") << ext4 << false;
        QTest::newRow("a folder made again under the same name is another folder") << QStringLiteral("folder again") << ext4 << false;
        QTest::newRow("a folder made again with the inode number of the old one is another folder")
            << QStringLiteral("folder again, same number") << ext4 << false;
        QTest::newRow("a folder's new inode alone is no change on FAT") << QStringLiteral("folder inode") << QStringLiteral("FAT32") << true;
        QTest::newRow("a folder with a new file in it is the same folder") << QStringLiteral("folder new file") << ext4 << true;
        QTest::newRow("another inode alone is no change on FUSE") << QStringLiteral("inode") << QStringLiteral("fuse") << true;
        QTest::newRow("a new time of last access alone is no change") << QStringLiteral("touch -a") << ext4 << true;
        QTest::newRow("a new time of last access over an edit with its time put back changed")
            << QStringLiteral("edit, touch -a") << ext4 << false;
        QTest::newRow("a change of mode changed") << QStringLiteral("chmod") << ext4 << false;
        QTest::newRow("a record without a time compares sizes only") << QStringLiteral("record without a time") << ext4 << true;
        QTest::newRow("a file that is gone counts as unchanged") << QStringLiteral("gone") << ext4 << true;
    }

    void isUnchangedSinceDiscovery()
    {
        QFETCH(QString, change);
        QFETCH(QString, fileSystem);
        QFETCH(bool, unchanged);
        FileSystem::setVolumeFileSystemNameLookup([fileSystem](const QString &) { return fileSystem; });
        const auto restoreLookup = qScopeGuard([] { FileSystem::setVolumeFileSystemNameLookup({}); });

        const bool folder = change.startsWith(QLatin1String("folder"));
        const QString entry = path(folder ? QStringLiteral("Folder") : QStringLiteral("file.txt"));
        const timespec seenTime{change.endsWith(QLatin1String("at time 0")) ? 0 : 1700000000, 0};
        if (folder) {
            QVERIFY(QDir().mkpath(entry));
        } else {
            QVERIFY(writeFile(entry, "aa"));
            QVERIFY(setTimes(entry, seenTime));
        }
        Platform::FileStatus read;
        QCOMPARE(Platform::readFileStatus(QFile::encodeName(entry).constData(), &read), 0);
        FileSystem::SeenEntry seen;
        seen.isDirectory = folder;
        seen.size = read.size;
        seen.modtime = read.modificationTime;
        seen.modtimeNanoseconds = read.modificationNanoseconds;
        seen.changeTime = read.changeTime;
        seen.birthTime = read.birthTime;
        seen.inode = read.inode;
        if (!folder) {
            seen.checksumHeader = makeChecksumHeader("SHA1", ComputeChecksum::computeNowOnFile(entry, "SHA1"));
        }
        waitForTheClockToPass(read.changeTime);

        if (change == QLatin1String("touch -a") || change == QLatin1String("edit, touch -a")) {
            if (change.startsWith(QLatin1String("edit"))) {
                QFile file(entry);
                QVERIFY(file.open(QIODevice::ReadWrite));
                QCOMPARE(file.write("bb"), qint64(2));
                file.close();
                QVERIFY(setTimes(entry, seenTime));
            }
            // As `touch -a` does: the access time set to the present, the
            // modification time left alone.
            const timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
            QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(entry).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
        } else if (change == QLatin1String("chmod")) {
            QVERIFY(setMode(entry, 0600));
        } else if (change == QLatin1String("record without a time")) {
            seen.modtime = 0;
            seen.modtimeNanoseconds = 0;
            seen.changeTime = 0;
            QVERIFY(setTimes(entry, {seenTime.tv_sec + 5, 0}));
        } else if (change == QLatin1String("gone")) {
            QVERIFY(QFile::remove(entry));
        } else if (change == QLatin1String("edit") || change == QLatin1String("inode edit")) {
            QFile file(entry);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QCOMPARE(file.write("bb"), qint64(2));
            file.close();
            QVERIFY(setTimes(entry, seenTime));
        } else if (change == QLatin1String("same second")) {
            QVERIFY(writeFile(entry, "bb"));
            QVERIFY(setTimes(entry, {seenTime.tv_sec, 500000000}));
        } else if (change == QLatin1String("rename over")) {
            QVERIFY(writeFile(entry + QStringLiteral(".new"), "bb"));
            QVERIFY(setTimes(entry + QStringLiteral(".new"), seenTime));
            QCOMPARE(::rename(QFile::encodeName(entry + QStringLiteral(".new")).constData(), QFile::encodeName(entry).constData()), 0);
        } else if (change.endsWith(QLatin1String("grow at time 0"))) {
            if (change.startsWith(QLatin1String("record"))) {
                seen.changeTime = 0;
                seen.modtimeNanoseconds = 0;
            }
            QVERIFY(writeFile(entry, "aab"));
            QVERIFY(setTimes(entry, seenTime));
        } else if (change == QLatin1String("record, other fraction") || change == QLatin1String("record, other second")) {
            seen.changeTime = 0;
            seen.modtimeNanoseconds = 0;
            QVERIFY(writeFile(entry, "bb"));
            QVERIFY(setTimes(entry, {seenTime.tv_sec + (change.endsWith(QLatin1String("second")) ? 1 : 0), 250000000}));
        } else if (change.startsWith(QLatin1String("folder again"))) {
            QVERIFY(QDir().rename(entry, path(QStringLiteral("moved away"))));
            QVERIFY(QDir().mkpath(entry));
            if (change.endsWith(QLatin1String("same number"))) {
                // As a file system that hands the freed number out again.
                Platform::FileStatus again;
                QCOMPARE(Platform::readFileStatus(QFile::encodeName(entry).constData(), &again), 0);
                seen.inode = again.inode;
                if (again.birthTime == 0) {
                    QSKIP("this file system tells no birth times");
                }
            }
        } else if (change == QLatin1String("folder new file")) {
            QVERIFY(writeFile(entry + QStringLiteral("/new.txt"), "new"));
        }
        if (change.contains(QLatin1String("inode")) && change != QLatin1String("unknown inode")) {
            // What an evicted and reloaded inode looks like where the file
            // system makes its numbers up: the entry is untouched.
            seen.inode += 1;
        } else if (change == QLatin1String("unknown inode")) {
            seen.inode = 0;
        }
        QCOMPARE(FileSystem::isUnchangedSinceDiscovery(entry, seen, nullptr), unchanged);
    }

    // Discovery judges a file against its record by the same rule, and where
    // only figures that tell a change moved on, by its content: a chmod is no
    // reason to upload, an edit that kept size and time is.
    void compareWithTheRecord_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("withChecksum");
        QTest::addColumn<int>("expected");
        const int none = int(FileSystem::LocalChange::None);
        const int metadata = int(FileSystem::LocalChange::MetadataOnly);
        const int content = int(FileSystem::LocalChange::Content);
        QTest::newRow("an untouched file is unchanged") << QString() << true << none;
        QTest::newRow("a change of mode changes only metadata") << QStringLiteral("chmod") << true << metadata;
        QTest::newRow("an edit with the time put back is a change") << QStringLiteral("edit") << true << content;
        QTest::newRow("an edit of the same size in the same second is a change") << QStringLiteral("same second") << true << content;
        QTest::newRow("a change of mode of a file recorded without a checksum counts as a change")
            << QStringLiteral("chmod") << false << content;
        QTest::newRow("a record of an older journal is completed") << QStringLiteral("older record") << true << metadata;
        QTest::newRow("a record of an older journal knows whole seconds only")
            << QStringLiteral("older record, same second") << true << metadata;
        QTest::newRow("a record of an older journal tells another second") << QStringLiteral("older record, other second") << true
                                                                           << content;
    }

    void compareWithTheRecord()
    {
        QFETCH(QString, change);
        QFETCH(bool, withChecksum);
        QFETCH(int, expected);
        const QString entry = path(QStringLiteral("file.txt"));
        const timespec seenTime{1700000000, 0};
        QVERIFY(writeFile(entry, "aa"));
        QVERIFY(setTimes(entry, seenTime));
        Platform::FileStatus read;
        QCOMPARE(Platform::readFileStatus(QFile::encodeName(entry).constData(), &read), 0);
        SyncJournalFileRecord record;
        record._path = "file.txt";
        record._type = ItemTypeFile;
        record._fileSize = read.size;
        record._modtime = read.modificationTime;
        record._modtimeNanoseconds = read.modificationNanoseconds;
        record._changeTime = read.changeTime;
        record._inode = read.inode;
        if (withChecksum) {
            record._checksumHeader = makeChecksumHeader("SHA1", ComputeChecksum::computeNowOnFile(entry, "SHA1"));
        }
        if (change.startsWith(QLatin1String("older record"))) {
            record._modtimeNanoseconds = 0;
            record._changeTime = 0;
        }
        waitForTheClockToPass(read.changeTime);
        if (change == QLatin1String("chmod")) {
            QVERIFY(setMode(entry, 0600));
        } else if (change == QLatin1String("edit")) {
            QFile file(entry);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QCOMPARE(file.write("bb"), qint64(2));
            file.close();
            QVERIFY(setTimes(entry, seenTime));
        } else if (change.endsWith(QLatin1String("same second"))) {
            QVERIFY(writeFile(entry, "bb"));
            QVERIFY(setTimes(entry, {seenTime.tv_sec, 500000000}));
        } else if (change.endsWith(QLatin1String("other second"))) {
            QVERIFY(writeFile(entry, "bb"));
            QVERIFY(setTimes(entry, {seenTime.tv_sec + 1, 0}));
        }
        Platform::FileStatus now;
        QCOMPARE(Platform::readFileStatus(QFile::encodeName(entry).constData(), &now), 0);
        const auto result = FileSystem::compareWithSeen(entry, now, FileSystem::seenEntryOfRecord(record), FileSystem::ContentLook::Checksum);
        QCOMPARE(int(result), expected);
    }

    void setModTimeOnAReadOnlyFileKeepsItReadOnly()
    {
        const QString file = path(QStringLiteral("file.txt"));
        QVERIFY(writeFile(file));
        QVERIFY(setMode(file, 0444));

        QVERIFY(FileSystem::setModTime(file, 1234567890));
        QCOMPARE(FileSystem::getModTime(file), qint64(1234567890));
        QCOMPARE(modeOf(file), 0444);
    }

    void setModTimeOfAMissingFileFails()
    {
        Fixtures::LogCapture log;
        QVERIFY(!FileSystem::setModTime(path(QStringLiteral("missing")), 1234567890));
        QCOMPARE(log.matching(QStringLiteral("Error setting mtime for")).size(), 1);
    }

    void timesOfALinkAreTheLinksOwn()
    {
        const QString target = path(QStringLiteral("target"));
        const QString link = path(QStringLiteral("link"));
        QVERIFY(writeFile(target));
        QVERIFY(FileSystem::setModTime(target, 1000000000));
        QVERIFY(QFile::link(target, link));

        QVERIFY(FileSystem::setModTime(link, 1200000000));
        QCOMPARE(FileSystem::getModTime(link), qint64(1200000000));
        QCOMPARE(FileSystem::getModTime(target), qint64(1000000000));
    }

    void getInodeWritesOnlyOnSuccess()
    {
        const QString file = path(QStringLiteral("file.txt"));
        QVERIFY(writeFile(file));
        struct stat info {};
        QCOMPARE(::lstat(QFile::encodeName(file).constData(), &info), 0);

        quint64 inode = 0;
        QVERIFY(FileSystem::getInode(file, &inode));
        QCOMPARE(inode, quint64(info.st_ino));

        inode = 42;
        QVERIFY(!FileSystem::getInode(path(QStringLiteral("missing")), &inode));
        QCOMPARE(inode, quint64(42));
    }

    void uncheckedRenameReplace_data()
    {
        QTest::addColumn<bool>("destinationExists");
        QTest::addColumn<int>("destinationMode");
        QTest::newRow("a file moves to a free name") << false << 0;
        QTest::newRow("an existing file is replaced") << true << 0644;
        QTest::newRow("a read-only file is replaced") << true << 0444;
    }

    void uncheckedRenameReplace()
    {
        QFETCH(bool, destinationExists);
        QFETCH(int, destinationMode);
        const QString origin = path(QStringLiteral("origin"));
        const QString destination = path(QStringLiteral("destination"));
        QVERIFY(writeFile(origin, "new"));
        if (destinationExists) {
            QVERIFY(writeFile(destination, "old"));
            QVERIFY(setMode(destination, destinationMode));
        }
        QString error;
        QVERIFY(FileSystem::uncheckedRenameReplace(origin, destination, &error));
        QVERIFY(error.isEmpty());
        QCOMPARE(readFile(destination), QByteArray("new"));
        QVERIFY(!QFileInfo::exists(origin));
    }

    void uncheckedRenameReplaceOfAMissingOriginKeepsTheDestination()
    {
        const QString destination = path(QStringLiteral("destination"));
        QVERIFY(writeFile(destination, "old"));
        QString error;
        Fixtures::LogCapture log;
        QVERIFY(!FileSystem::uncheckedRenameReplace(path(QStringLiteral("missing")), destination, &error));
        QCOMPARE(error, QStringLiteral("No such file or directory"));
        QCOMPARE(log.matching(QStringLiteral("Renaming temp file to final failed: ")).size(), 1);
        QCOMPARE(readFile(destination), QByteArray("old"));
    }

    void uncheckedRenameReplaceOutOfAReadOnlyFolder()
    {
        // The origin's folder is made writable for the rename and read-only
        // again afterwards; only an ordinary user feels the difference.
        const QString failure = Fixtures::runUnprivileged([]() -> QString {
            QTemporaryDir dir;
            const QString folder = dir.filePath(QStringLiteral("folder"));
            const QString origin = folder + QStringLiteral("/.download.~1");
            const QString destination = dir.filePath(QStringLiteral("final"));
            if (!dir.isValid() || !QDir().mkdir(folder) || !writeFile(origin, "new") || !writeFile(destination, "old")
                || !setMode(folder, 0555)) {
                return QStringLiteral("could not set up the folder");
            }
            QString error;
            const bool renamed = FileSystem::uncheckedRenameReplace(origin, destination, &error);
            const int folderMode = modeOf(folder);
            setMode(folder, 0755);
            if (!renamed) {
                return QStringLiteral("the rename failed: %1").arg(error);
            }
            if (readFile(destination) != "new" || QFileInfo::exists(origin)) {
                return QStringLiteral("the destination was not replaced");
            }
            if (folderMode != 0555) {
                return QStringLiteral("the folder was left with mode %1").arg(folderMode, 0, 8);
            }
            return {};
        });
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void aReadOnlyFileNeedsNoChangeOfModeForItsTimesOrToBeReplaced()
    {
        // What an ordinary user may do without touching the file's mode: set
        // the times of a read-only file of theirs, and rename another file
        // over it. Neither leaves the mode changed.
        const QString failure = Fixtures::runUnprivileged([]() -> QString {
            QTemporaryDir dir;
            const QString file = dir.filePath(QStringLiteral("read-only"));
            const QString origin = dir.filePath(QStringLiteral(".download.~1"));
            if (!dir.isValid() || !writeFile(file, "old") || !setMode(file, 0444) || !writeFile(origin, "new")) {
                return QStringLiteral("could not set up the files");
            }
            if (!FileSystem::setModTime(file, 1234567890) || FileSystem::getModTime(file) != 1234567890) {
                return QStringLiteral("the times were not set");
            }
            if (modeOf(file) != 0444) {
                return QStringLiteral("setting the times left mode %1").arg(modeOf(file), 0, 8);
            }
            QString error;
            if (!FileSystem::uncheckedRenameReplace(origin, file, &error)) {
                return QStringLiteral("the rename failed: %1").arg(error);
            }
            if (readFile(file) != "new" || QFileInfo::exists(origin)) {
                return QStringLiteral("the read-only file was not replaced");
            }
            return {};
        });
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void folderPermissions()
    {
        const QString folder = path(QStringLiteral("folder"));
        QVERIFY(QDir().mkdir(folder));
        QVERIFY(setMode(folder, 0775));
        QVERIFY(!FileSystem::isFolderReadOnly(stdPath(folder)));

        bool changed = false;
        QVERIFY(FileSystem::setFolderPermissions(folder, FolderPermissions::ReadOnly, &changed));
        QVERIFY(changed);
        QCOMPARE(modeOf(folder), 0555);
        QVERIFY(FileSystem::isFolderReadOnly(stdPath(folder)));

        changed = false;
        QVERIFY(FileSystem::setFolderPermissions(folder, FolderPermissions::ReadWrite, &changed));
        QVERIFY(changed);
        QCOMPARE(modeOf(folder), 0755);
        QVERIFY(!FileSystem::isFolderReadOnly(stdPath(folder)));
    }

    void setFolderPermissionsIsTrueWhateverHappens()
    {
        bool changed = false;
        Fixtures::LogCapture log;
        QVERIFY(FileSystem::setFolderPermissions(path(QStringLiteral("missing")), FolderPermissions::ReadOnly, &changed));
        QVERIFY(changed);
        QVERIFY(!log.messages(QtWarningMsg).isEmpty());
        QVERIFY(!FileSystem::isFolderReadOnly(stdPath(path(QStringLiteral("missing")))));
    }

    void filePermissionsRestore_data()
    {
        QTest::addColumn<int>("initialMode");
        QTest::addColumn<FolderPermissions>("requested");
        QTest::addColumn<int>("modeInside");
        QTest::newRow("a read-only folder is writable inside and read-only after")
            << 0555 << FolderPermissions::ReadWrite << 0755;
        QTest::newRow("a writable folder asked for read-write is left alone") << 0775 << FolderPermissions::ReadWrite << 0775;
        QTest::newRow("a writable folder asked for read-only is writable again after")
            << 0755 << FolderPermissions::ReadOnly << 0555;
    }

    void filePermissionsRestore()
    {
        QFETCH(int, initialMode);
        QFETCH(FolderPermissions, requested);
        QFETCH(int, modeInside);
        const QString folder = path(QStringLiteral("folder"));
        QVERIFY(QDir().mkdir(folder));
        QVERIFY(setMode(folder, initialMode));
        {
            FileSystem::FilePermissionsRestore guard(folder, requested);
            QCOMPARE(modeOf(folder), modeInside);
        }
        QCOMPARE(modeOf(folder), initialMode);
    }

    void everyCopyOfAGuardRestores()
    {
        const QString folder = path(QStringLiteral("folder"));
        QVERIFY(QDir().mkdir(folder));
        QVERIFY(setMode(folder, 0555));
        {
            std::optional<FileSystem::FilePermissionsRestore> copy;
            {
                FileSystem::FilePermissionsRestore guard(folder, FolderPermissions::ReadWrite);
                copy.emplace(guard);
            }
            QVERIFY(FileSystem::isFolderReadOnly(stdPath(folder)));
            QVERIFY(setMode(folder, 0755));
        }
        QVERIFY(FileSystem::isFolderReadOnly(stdPath(folder)));
    }

    void removeRecursivelyRemovesATree()
    {
        const QString root = path(QStringLiteral("root"));
        QVERIFY(QDir().mkpath(root + QStringLiteral("/sub/deeper")));
        QVERIFY(writeFile(root + QStringLiteral("/a.txt")));
        QVERIFY(writeFile(root + QStringLiteral("/.hidden")));
        QVERIFY(writeFile(root + QStringLiteral("/sub/deeper/b.txt")));
        QVERIFY(setMode(root + QStringLiteral("/sub"), 0555));

        QList<QPair<QString, bool>> deleted;
        QStringList errors;
        int errorCalls = 0;
        QVERIFY(FileSystem::removeRecursively(
            root, [&](const QString &p, bool isDir) { deleted.append({p, isDir}); }, &errors,
            [&](const QString &, bool) { ++errorCalls; }));

        QVERIFY(!QFileInfo::exists(root));
        QVERIFY(errors.isEmpty());
        QCOMPARE(errorCalls, 0);
        QCOMPARE(deleted.size(), 6);
        QCOMPARE(deleted.last(), qMakePair(root, true));
        // Every folder is reported after what was inside it.
        const auto indexOf = [&deleted](const QString &p) {
            for (int i = 0; i < deleted.size(); ++i) {
                if (deleted[i].first == p) {
                    return i;
                }
            }
            return -1;
        };
        QVERIFY(indexOf(root + QStringLiteral("/sub/deeper/b.txt")) < indexOf(root + QStringLiteral("/sub/deeper")));
        QVERIFY(indexOf(root + QStringLiteral("/sub/deeper")) < indexOf(root + QStringLiteral("/sub")));
        QCOMPARE(deleted[indexOf(root + QStringLiteral("/.hidden"))].second, false);
        QCOMPARE(deleted[indexOf(root + QStringLiteral("/sub"))].second, true);
    }

    void removeRecursivelyOfAnEmptyFolder()
    {
        const QString root = path(QStringLiteral("empty"));
        QVERIFY(QDir().mkdir(root));
        QList<QPair<QString, bool>> deleted;
        QVERIFY(FileSystem::removeRecursively(root, [&](const QString &p, bool isDir) { deleted.append({p, isDir}); }));
        QCOMPARE(deleted, (QList<QPair<QString, bool>>{{root, true}}));
        QVERIFY(!QFileInfo::exists(root));
    }

    void removeRecursivelyNeverFollowsALink()
    {
        // Outside the tree: a folder that a link inside the tree points to,
        // and a folder that the tree's path itself turned into a link to.
        const QString outside = path(QStringLiteral("outside"));
        QVERIFY(QDir().mkdir(outside));
        QVERIFY(writeFile(outside + QStringLiteral("/precious.txt")));
        const QString root = path(QStringLiteral("root"));
        QVERIFY(QDir().mkdir(root));
        QVERIFY(QFile::link(outside, root + QStringLiteral("/link")));

        QList<QPair<QString, bool>> deleted;
        QVERIFY(FileSystem::removeRecursively(root, [&](const QString &p, bool isDir) { deleted.append({p, isDir}); }));
        QVERIFY(deleted.contains(qMakePair(QString(root + QStringLiteral("/link")), false)));
        QVERIFY(!QFileInfo::exists(root));
        QCOMPARE(readFile(outside + QStringLiteral("/precious.txt")), QByteArray("content"));

        const QString linkedRoot = path(QStringLiteral("linked"));
        QVERIFY(QFile::link(outside, linkedRoot));
        QVERIFY(FileSystem::removeRecursively(linkedRoot));
        QVERIFY(!QFileInfo(linkedRoot).isSymLink());
        QCOMPARE(readFile(outside + QStringLiteral("/precious.txt")), QByteArray("content"));
    }

    void removeRecursivelyKeepsTheFolderOfAFileThatStays()
    {
        const QString root = path(QStringLiteral("root"));
        QVERIFY(QDir().mkdir(root));
        const QString stays = root + QStringLiteral("/stays.txt");
        const QString goes = root + QStringLiteral("/goes.txt");
        QVERIFY(writeFile(stays));
        QVERIFY(writeFile(goes));

        QStringList errors;
        QList<QPair<QString, bool>> failed;
        QStringList trashed;
        // The trash takes every file but one; files never go through the plain removal.
        const auto moveToTrash = [&](const QString &p, QString *error) {
            if (p == stays) {
                *error = QStringLiteral("the trash is full");
                return false;
            }
            trashed.append(p);
            return QFile::remove(p);
        };
        QVERIFY(!FileSystem::removeRecursively(
            root, nullptr, &errors, [&](const QString &p, bool isDir) { failed.append({p, isDir}); }, moveToTrash));

        QCOMPARE(errors, QStringList{QStringLiteral("Error removing \"%1\": the trash is full").arg(stays)});
        QCOMPARE(failed, (QList<QPair<QString, bool>>{{stays, false}}));
        QCOMPARE(trashed, QStringList{goes});
        QVERIFY(QFileInfo::exists(stays));
        QVERIFY(!QFileInfo::exists(goes));
    }

    void removeRecursivelyAsAnOrdinaryUser()
    {
        // A read-only folder deep in the tree does not keep its files.
        const QString failure = Fixtures::runUnprivileged([]() -> QString {
            QTemporaryDir dir;
            const QString root = dir.filePath(QStringLiteral("root"));
            const QString sub = root + QStringLiteral("/sub");
            if (!dir.isValid() || !QDir().mkpath(sub) || !writeFile(sub + QStringLiteral("/file.txt")) || !setMode(sub, 0555)
                || !setMode(root, 0555)) {
                return QStringLiteral("could not set up the tree");
            }
            QStringList errors;
            if (!FileSystem::removeRecursively(root, nullptr, &errors)) {
                setMode(root, 0755);
                setMode(sub, 0755);
                return QStringLiteral("the removal failed: %1").arg(errors.join(QLatin1Char(';')));
            }
            if (QFileInfo::exists(root)) {
                return QStringLiteral("the tree is still there");
            }
            return {};
        });
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void filePathLockFilePatternMatch_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("a lock file of one office suite") << QStringLiteral("dir/.~lock.Report.odt#") << QStringLiteral(".~lock.");
        QTest::newRow("a lock file of the other") << QStringLiteral("dir/~$Report.docx") << QStringLiteral("~$");
        QTest::newRow("a document is no lock file") << QStringLiteral("dir/Report.docx") << QString();
        QTest::newRow("only the file name counts") << QStringLiteral("~$x/Report.docx") << QString();
        QTest::newRow("an empty path is no lock file") << QStringLiteral("/") << QString();
    }

    void filePathLockFilePatternMatch()
    {
        QFETCH(QString, path);
        QFETCH(QString, prefix);
        QCOMPARE(FileSystem::filePathLockFilePatternMatch(path), prefix);
    }

    void lockFileTargetFilePath_data()
    {
        QTest::addColumn<QString>("lockFile");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("document");
        QTest::newRow("a trailing character after the extension goes")
            << QStringLiteral(".~lock.Report.odt#") << QStringLiteral(".~lock.") << QStringLiteral("Report.odt");
        QTest::newRow("the end of a document's name finds it")
            << QStringLiteral("~$port.docx") << QStringLiteral("~$") << QStringLiteral("Report.docx");
        QTest::newRow("an empty pattern finds nothing") << QStringLiteral("~$port.docx") << QString() << QString();
        QTest::newRow("no document of that name finds nothing")
            << QStringLiteral("~$Budget.xlsx") << QStringLiteral("~$") << QString();
    }

    void lockFileTargetFilePath()
    {
        QFETCH(QString, lockFile);
        QFETCH(QString, pattern);
        QFETCH(QString, document);
        const QString folder = path(QStringLiteral("dir"));
        QVERIFY(QDir().mkdir(folder));
        QVERIFY(writeFile(folder + QStringLiteral("/Report.odt")));
        QVERIFY(writeFile(folder + QStringLiteral("/Report.docx")));
        const QString lockPath = folder + QLatin1Char('/') + lockFile;
        QVERIFY(writeFile(lockPath));

        const auto locked = FileSystem::lockFileTargetFilePath(lockPath, pattern);
        if (document.isEmpty()) {
            QVERIFY(locked.lockedFilePath.isEmpty());
            QCOMPARE(locked.lockState, -1);
            return;
        }
        QCOMPARE(locked.lockedFilePath, QFileInfo(folder + QLatin1Char('/') + document).absoluteFilePath());
        QCOMPARE(locked.lockState, 0);

        QVERIFY(QFile::remove(lockPath));
        const auto unlocked = FileSystem::lockFileTargetFilePath(lockPath, pattern);
        QCOMPARE(unlocked.lockedFilePath, locked.lockedFilePath);
        QCOMPARE(unlocked.lockState, 1);
    }

    void lockFileWithoutADotFindsNothing()
    {
        const auto info = FileSystem::lockFileTargetFilePath(QStringLiteral("dir/~$Report"), QStringLiteral("~$"));
        QVERIFY(info.lockedFilePath.isEmpty());
        QCOMPARE(info.lockState, -1);
    }

    void findAllLockFilesInDir()
    {
        QVERIFY(writeFile(path(QStringLiteral(".~lock.Report.odt#"))));
        QVERIFY(writeFile(path(QStringLiteral("~$port.docx"))));
        QVERIFY(writeFile(path(QStringLiteral("Report.docx"))));
        QVERIFY(QDir().mkdir(path(QStringLiteral("~$folder"))));

        QStringList found = FileSystem::findAllLockFilesInDir(_dir->path());
        found.sort();
        QCOMPARE(found, (QStringList{path(QStringLiteral(".~lock.Report.odt#")), path(QStringLiteral("~$port.docx"))}));
    }

    void isMatchingOfficeFileExtension_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("office");
        QTest::newRow("a word processor document") << QStringLiteral("a.docx") << true;
        QTest::newRow("only the last extension counts") << QStringLiteral("a.tar.xlsx") << true;
        QTest::newRow("an open document presentation") << QStringLiteral("dir/talk.odp") << true;
        QTest::newRow("the case must match") << QStringLiteral("a.DOCX") << false;
        QTest::newRow("a name without a dot") << QStringLiteral("docx") << false;
        QTest::newRow("another extension") << QStringLiteral("a.pdf") << false;
    }

    void isMatchingOfficeFileExtension()
    {
        QFETCH(QString, path);
        QFETCH(bool, office);
        QCOMPARE(FileSystem::isMatchingOfficeFileExtension(path), office);
    }
};

QTEST_GUILESS_MAIN(TestFileSystem)
#include "tst_filesystem.moc"
