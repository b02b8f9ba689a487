/*
 * Checks directory listing, single-path stat and time setting against real files in temporary
 * folders, with lstat and utimensat as the independent yardstick. Tests build a small tree,
 * collect it through listAll or step through it by hand, and compare the records with what was put
 * on disk. errno is part of the expected result: it tells a clean end from a failure and a skipped
 * entry from an unreadable one, so it is read before another call can change it. Functions ending
 * in _data fill the table for the test of the same name.
 */
#include "logcapture.h"
#include "platform/direnum.h"
#include "unprivileged.h"
#include "common/vfsoff.h"
#include "rezir/vio/rezir_vio_local.h"

#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace FHX;

namespace {

// Goes through the test table as an int and is cast back in the switch of classifiesEachEntry,
// which creates the matching object.
enum class Kind {
    File,
    Directory,
    LinkToDirectory,
    LinkToFile,
    DanglingLink,
    Fifo,
};

// Holds the record by value, so results stay usable after listAll has closed the handle.
struct Listed
{
    rezir_file_stat_s stat;
    int error; // errno right after the read that returned the entry
};

// The result owns its bytes: use constData() within the same expression, or keep the array in a
// variable as classifiesEachEntry does with its native path.
QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

// The QFile closes on return and so flushes its buffer; callers can examine or backdate the file
// right afterwards without a late write changing it.
bool writeFile(const QString &path, qint64 size)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(QByteArray(size, 'x')) == size;
}

// Stamps a link itself, not its target, which is what lets a dangling link be stamped at all.
// Nanoseconds count forward from the second even before 1970: half a second before the epoch is -1
// and 500000000.
bool setTimes(const QString &path, time_t seconds, long nanoseconds)
{
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    return utimensat(AT_FDCWD, encoded(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

// Describes a link rather than what it points to. The struct starts zeroed, so an inode of 0 hints
// that the path could not be examined.
struct stat lstatOf(const QString &path)
{
    struct stat st = {};
    lstat(encoded(path).constData(), &st);
    return st;
}

// Every entry of the directory, in listing order; endError is errno after the
// closing null record.
QList<Listed> listAll(const QString &path, Vfs *vfs = nullptr, int *endError = nullptr)
{
    QList<Listed> result;
    rezir_vio_handle_t *handle = rezir_vio_local_opendir(path);
    // A failed open also yields an empty list, but leaves endError untouched. Callers start it at
    // -1, so only a listing that was read to its end can turn it into 0.
    if (!handle) {
        return result;
    }
    while (auto entry = rezir_vio_local_readdir(handle, vfs, false)) {
        // Braced initialisers are evaluated from left to right: the record is copied first, then
        // errno is read, with no other call in between.
        result.append({*entry, errno});
    }
    // Has to be saved before the handle is closed, as closing may set errno itself.
    if (endError) {
        *endError = errno;
    }
    rezir_vio_local_closedir(handle);
    return result;
}

// Claims names ending in ".tessarine" as its placeholders, as a virtual-files
// backend with a name suffix would.
class SuffixVfs : public VfsOff
{
public:
    // Expects to be asked before the entry is classified, while its type is still ItemTypeSkip,
    // and with platform data that belongs to the same entry. Returning true claims the entry with
    // the type set here; false leaves the type to the listing.
    bool statTypeVirtualFile(rezir_file_stat_s *stat, void *platformData) override
    {
        ++calls;
        const auto *entry = static_cast<const Platform::DirectoryEntry *>(platformData);
        // The name is built from its stated length, so a wrong nameLength shows up as a mismatch.
        // The null check comes first and guards the dereference.
        if (!entry || QByteArray(entry->name, entry->nameLength) != stat->path || stat->type != ItemTypeSkip) {
            ++inconsistentCalls;
        }
        if (stat->path.endsWith(".tessarine")) {
            stat->type = ItemTypeVirtualFile;
            return true;
        }
        return false;
    }

    // Counted here and compared in the test, because QVERIFY and QCOMPARE expand to a bare return
    // and do not fit a function returning bool.
    int calls = 0;
    int inconsistentCalls = 0;
};

} // namespace

// Has no fields, so nothing carries over between tests; the folders a test creates are removed
// when it leaves its scope.
class TestRezirVioLocal : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void emptyDirectoryListsNothing()
    {
        QTemporaryDir dir;
        rezir_vio_handle_t *handle = rezir_vio_local_opendir(dir.path());
        QVERIFY(handle);
        // Null alone could mean the end or an error; only errno 0 makes it a clean end. It also
        // shows that "." and ".." are not reported.
        QVERIFY(!rezir_vio_local_readdir(handle, nullptr, false));
        QCOMPARE(errno, 0);
        QCOMPARE(rezir_vio_local_closedir(handle), 0);
    }

    void classifiesEachEntry_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("hidden");

        QTest::newRow("regular file is a file") << "file.txt" << int(Kind::File) << int(ItemTypeFile) << false;
        QTest::newRow("directory is a directory") << "folder" << int(Kind::Directory) << int(ItemTypeDirectory) << false;
        QTest::newRow("link to a directory is a soft link, not a directory")
            << "linked" << int(Kind::LinkToDirectory) << int(ItemTypeSoftLink) << false;
        QTest::newRow("link to a file is a soft link") << "linked.txt" << int(Kind::LinkToFile) << int(ItemTypeSoftLink) << false;
        QTest::newRow("dangling link is a soft link") << "dangling" << int(Kind::DanglingLink) << int(ItemTypeSoftLink) << false;
        // Skipped for its kind, so errno stays 0. An entry that could not be examined has the same
        // type but carries an error, as the vanished and unsearchable entries further down do.
        QTest::newRow("fifo is skipped") << "pipe" << int(Kind::Fifo) << int(ItemTypeSkip) << false;
        QTest::newRow("dot file is hidden") << ".hidden" << int(Kind::File) << int(ItemTypeFile) << true;
        QTest::newRow("dot directory is a hidden directory") << ".config" << int(Kind::Directory) << int(ItemTypeDirectory) << true;
        // Catches a check that looks for a dot anywhere instead of at the start.
        QTest::newRow("dot inside the name is not hidden") << "a.b" << int(Kind::File) << int(ItemTypeFile) << false;
        QTest::newRow("non-ASCII name comes back in UTF-8") << QStringLiteral("Ünïcødé ✓") << int(Kind::File) << int(ItemTypeFile) << false;
    }

    void classifiesEachEntry()
    {
        QFETCH(QString, name);
        QFETCH(int, kind);
        QFETCH(int, type);
        QFETCH(bool, hidden);

        QTemporaryDir dir;
        QTemporaryDir outside; // link targets live outside the listed folder
        QVERIFY(writeFile(outside.filePath("target.txt"), 10));
        const QString path = dir.filePath(name);
        const QByteArray native = encoded(path);
        switch (static_cast<Kind>(kind)) {
        case Kind::File:
            QVERIFY(writeFile(path, 1234));
            break;
        case Kind::Directory:
            QVERIFY(QDir().mkdir(path));
            break;
        case Kind::LinkToDirectory:
            QCOMPARE(symlink(encoded(outside.path()).constData(), native.constData()), 0);
            break;
        case Kind::LinkToFile:
            QCOMPARE(symlink(encoded(outside.filePath("target.txt")).constData(), native.constData()), 0);
            break;
        case Kind::DanglingLink:
            QCOMPARE(symlink("nowhere", native.constData()), 0);
            break;
        case Kind::Fifo:
            QCOMPARE(mkfifo(native.constData(), 0600), 0);
            break;
        }
        // Stamped after creation, which sets the current time, and before the lstat below, so the
        // expected values describe the final state.
        QVERIFY(setTimes(path, 1600000000, 0));
        const struct stat own = lstatOf(path);

        const QList<Listed> listed = listAll(dir.path());
        // Fails on a failed open, which gives 0, as well as on stray entries. A link target inside
        // this folder would make it 2.
        QCOMPARE(listed.size(), 1);
        const rezir_file_stat_s &entry = listed.first().stat;
        QCOMPARE(listed.first().error, 0);
        QCOMPARE(entry.path, name.toUtf8());
        QCOMPARE(int(entry.type), type);
        QCOMPARE(bool(entry.isHidden), hidden);
        // Identity, size and time are the entry's own, never a link target's.
        QCOMPARE(entry.inode, quint64(own.st_ino));
        // For the dangling link this is 7, the length of the text "nowhere"; for the link to a
        // file it is the length of the target's path, not the 10 bytes of target.txt.
        QCOMPARE(entry.size, qint64(own.st_size));
        QCOMPARE(entry.modtime, qint64(1600000000));

        rezir_file_stat_s single;
        // Listing and single lookup have to agree on type, inode, size and time, so that records
        // from either can be compared.
        QCOMPARE(rezir_vio_local_stat(path, &single, true), 0);
        QCOMPARE(int(single.type), type);
        QCOMPARE(single.inode, entry.inode);
        QCOMPARE(single.size, entry.size);
        QCOMPARE(single.modtime, entry.modtime);
    }

    void sizeTimeAndIdentity_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<qint64>("nanoseconds");
        QTest::addColumn<qint64>("modtime");

        // The fraction is dropped: 1500000000.7 becomes 1500000000.
        QTest::newRow("a time after 1970 is its whole second") << qint64(1500000000) << qint64(700000000) << qint64(1500000000);
        QTest::newRow("the epoch itself is zero") << qint64(0) << qint64(0) << qint64(0);
        // The time is -0.5, which rounds down to -1; cutting towards zero would give 0, the epoch
        // itself.
        QTest::newRow("half a second before 1970 is second -1") << qint64(-1) << qint64(500000000) << qint64(-1);
        // -86401 plus 0.25 is -86400.75. Rounding down gives -86401, cutting towards zero -86400.
        QTest::newRow("a time before 1970 rounds down") << qint64(-86401) << qint64(250000000) << qint64(-86401);
        // Beyond 2147483647, the largest signed 32-bit second; squeezed into 32 bits it would turn
        // into -192522496.
        QTest::newRow("a time after 2038 is kept") << qint64(4102444800) << qint64(0) << qint64(4102444800);
    }

    void sizeTimeAndIdentity()
    {
        QFETCH(qint64, seconds);
        QFETCH(qint64, nanoseconds);
        QFETCH(qint64, modtime);

        QTemporaryDir dir;
        const QString path = dir.filePath("data.bin");
        // More than 16 bits can hold: a size cut to 16 bits would come back as 4464.
        QVERIFY(writeFile(path, 70000));
        QVERIFY(setTimes(path, seconds, nanoseconds));

        const QList<Listed> listed = listAll(dir.path());
        QCOMPARE(listed.size(), 1);
        QCOMPARE(listed.first().stat.size, qint64(70000));
        QCOMPARE(listed.first().stat.modtime, modtime);
        QCOMPARE(listed.first().stat.inode, quint64(lstatOf(path).st_ino));
        // Rules out that the comparison above passed on two zeros, since lstatOf starts from a
        // zeroed struct.
        QVERIFY(listed.first().stat.inode != 0);

        rezir_file_stat_s single;
        QCOMPARE(rezir_vio_local_stat(path, &single, false), 0);
        QCOMPARE(single.modtime, modtime);
        QCOMPARE(single.size, qint64(70000));
    }

    void listsEveryEntryOnce()
    {
        QTemporaryDir dir;
        QSet<QByteArray> expected;
        for (int i = 0; i < 300; ++i) {
            const QString name = QStringLiteral("entry-%1").arg(i);
            // Every tenth name, from entry-0 to entry-290, is a directory, which makes 30; the
            // other 270 are files of i bytes.
            QVERIFY(i % 10 == 0 ? QDir().mkdir(dir.filePath(name)) : writeFile(dir.filePath(name), i));
            expected.insert(name.toUtf8());
        }
        int endError = -1;
        QSet<QByteArray> seen;
        for (const Listed &listed : listAll(dir.path(), nullptr, &endError)) {
            // Checked before inserting, because the set would swallow a duplicate and the
            // comparison below would still pass.
            QVERIFY2(!seen.contains(listed.stat.path), listed.stat.path.constData());
            seen.insert(listed.stat.path);
        }
        QCOMPARE(seen, expected);
        QCOMPARE(endError, 0);
    }

    void vanishedEntryIsSkippedAndTheNextReadWorks()
    {
        QTemporaryDir dir;
        // One-digit numbers keep any name from being part of another, which the log filter below
        // relies on: "gone-1" would also match "gone-10".
        for (int i = 0; i < 10; ++i) {
            QVERIFY(writeFile(dir.filePath(QStringLiteral("keep-%1").arg(i)), 5));
            QVERIFY(writeFile(dir.filePath(QStringLiteral("gone-%1").arg(i)), 5));
        }
        Fixtures::LogCapture log;

        rezir_vio_handle_t *handle = rezir_vio_local_opendir(dir.path());
        QVERIFY(handle);
        // The first read fetches the names of this small folder in one go; the
        // files removed now are still listed, but cannot be examined any more.
        auto first = rezir_vio_local_readdir(handle, nullptr, false);
        QVERIFY(first);
        for (int i = 0; i < 10; ++i) {
            QFile::remove(dir.filePath(QStringLiteral("gone-%1").arg(i)));
        }

        int vanished = 0;
        // The first entry was read before the removals, so it is counted here and not in the loop.
        // If it is a "gone-" entry it was still intact and counts on neither side.
        int kept = first->path.startsWith("keep-") ? 1 : 0;
        for (;;) {
            auto entry = rezir_vio_local_readdir(handle, nullptr, false);
            // Saved at once, since the comparisons and log searches below may change errno.
            const int error = errno;
            if (!entry) {
                QCOMPARE(error, 0);
                break;
            }
            if (entry->path.startsWith("gone-")) {
                ++vanished;
                QCOMPARE(int(entry->type), int(ItemTypeSkip));
                QCOMPARE(error, ENOENT);
                // One failure gives one log line that names the entry; the filter drops the lines
                // of the other removed files.
                QCOMPARE(log.matching(QStringLiteral("CreateFileW failed on")).filter(QString::fromUtf8(entry->path)).size(), 1);
            } else {
                ++kept;
                QCOMPARE(int(entry->type), int(ItemTypeFile));
                QCOMPARE(entry->size, qint64(5));
                // A good entry read after a vanished one must report 0, so each read has to clear
                // the ENOENT left by the one before.
                QCOMPARE(error, 0);
            }
        }
        QCOMPARE(rezir_vio_local_closedir(handle), 0);
        QCOMPARE(kept, 10);
        // 10 if the first read returned a "keep-" file, 9 if it returned a "gone-" file before it
        // was removed.
        QVERIFY(vanished >= 9);
    }

    void virtualFilesKeepTheirType()
    {
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath("report.pdf.tessarine"), 100));
        QVERIFY(writeFile(dir.filePath("notes.txt"), 3));
        QVERIFY(QDir().mkdir(dir.filePath("folder")));
        QVERIFY(setTimes(dir.filePath("report.pdf.tessarine"), 1234567890, 0));

        SuffixVfs vfs;
        // Keyed by name because the listing order is not fixed.
        QMap<QByteArray, rezir_file_stat_s> byName;
        for (const Listed &listed : listAll(dir.path(), &vfs)) {
            byName.insert(listed.stat.path, listed.stat);
        }
        // One call for each entry, the directory included.
        QCOMPARE(vfs.calls, 3);
        QCOMPARE(vfs.inconsistentCalls, 0);
        QCOMPARE(byName.size(), 3);

        const rezir_file_stat_s placeholder = byName.value("report.pdf.tessarine");
        QCOMPARE(int(placeholder.type), int(ItemTypeVirtualFile));
        // Claiming an entry settles its type only; size, time and inode still come from the disk.
        QCOMPARE(placeholder.size, qint64(100));
        QCOMPARE(placeholder.modtime, qint64(1234567890));
        QCOMPARE(placeholder.inode, quint64(lstatOf(dir.filePath("report.pdf.tessarine")).st_ino));
        QCOMPARE(int(byName.value("notes.txt").type), int(ItemTypeFile));
        QCOMPARE(int(byName.value("folder").type), int(ItemTypeDirectory));
    }

    void openingAMissingDirectory_data()
    {
        QTest::addColumn<QString>("relativePath");
        QTest::newRow("missing directory is not found") << "missing";
        QTest::newRow("directory below a missing one is not found") << "missing/deeper";
        // Opening a file reports ENOENT like a missing path, whereas c_utimes reports ENOTDIR for
        // a path that leads through a file.
        QTest::newRow("a file is no directory to list") << "file.txt";
    }

    void openingAMissingDirectory()
    {
        QFETCH(QString, relativePath);
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath("file.txt"), 1));
        // Cleared so that an error left over from the setup cannot pass for the result.
        errno = 0;
        QVERIFY(!rezir_vio_local_opendir(dir.filePath(relativePath)));
        QCOMPARE(errno, ENOENT);
    }

    void examiningAMissingPathFails()
    {
        QTemporaryDir dir;
        Fixtures::LogCapture log;
        rezir_file_stat_s single;
        // A marker value: a failed lookup must leave the caller's size as it was.
        single.size = 42;
        QCOMPARE(rezir_vio_local_stat(dir.filePath("missing"), &single, false), -1);
        // The error has to survive the logging of the failure, which happens inside the same call.
        QCOMPARE(errno, ENOENT);
        QCOMPARE(single.size, qint64(42));
        const QStringList lines = log.matching(QStringLiteral("CreateFileW failed on"));
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains(dir.filePath("missing")), qPrintable(lines.first()));
        // Counts critical messages of any text, so a second report of the same failure in other
        // words would fail here.
        QCOMPARE(log.messages(QtCriticalMsg).size(), 1);
    }

    void closingANullHandleFails()
    {
        errno = 0;
        QCOMPARE(rezir_vio_local_closedir(nullptr), -1);
        QCOMPARE(errno, EBADF);
    }

    void permissionsAreRespected()
    {
        // Root passes over permission bits, so the checks mean something only without its rights.
        // The lambda collects problems as text, as the QtTest macros do not fit a function
        // returning QString; an empty text means success.
        const QString failure = Fixtures::runUnprivileged([]() -> QString {
            QTemporaryDir dir;
            if (!dir.isValid()) {
                return QStringLiteral("no temporary folder");
            }
            const QString locked = dir.filePath("locked");
            const QString searchless = dir.filePath("searchless");
            if (!QDir().mkdir(locked) || !QDir().mkdir(searchless) || !writeFile(locked + "/inner.txt", 1)
                || !writeFile(searchless + "/a.txt", 1) || !writeFile(searchless + "/b.txt", 1)) {
                return QStringLiteral("could not build the tree");
            }
            // Modes change only after the files inside exist, because creating them needs write
            // and search rights on the folder.
            chmod(encoded(locked).constData(), 0);
            // Read without search right: the names can be listed, but examining a.txt or b.txt
            // fails with EACCES.
            chmod(encoded(searchless).constData(), 0444);

            QString result;
            errno = 0;
            if (rezir_vio_local_opendir(locked)) {
                result += QStringLiteral("a folder without access was opened; ");
            } else if (errno != EACCES) {
                result += QStringLiteral("opening a folder without access gave errno %1; ").arg(errno);
            }

            // Names can be read, but the entries cannot be examined.
            int endError = -1;
            const QList<Listed> listed = listAll(searchless, nullptr, &endError);
            if (listed.size() != 2) {
                result += QStringLiteral("listed %1 entries of a folder without search right; ").arg(listed.size());
            }
            for (const Listed &entry : listed) {
                if (entry.stat.type != ItemTypeSkip || entry.error != EACCES) {
                    result += QStringLiteral("entry %1 has type %2 and errno %3; ")
                                  .arg(QString::fromUtf8(entry.stat.path))
                                  .arg(int(entry.stat.type))
                                  .arg(entry.error);
                }
            }
            if (endError != 0) {
                result += QStringLiteral("the listing ended with errno %1; ").arg(endError);
            }

            errno = 0;
            if (c_utimes(locked + "/inner.txt", 1000) != -1 || errno != EACCES) {
                result += QStringLiteral("setting a time behind a closed folder gave errno %1; ").arg(errno);
            }

            // Rights are given back before the return, since the QTemporaryDir is destroyed on
            // leaving the lambda and cannot delete the inner files without them.
            chmod(encoded(locked).constData(), 0700);
            chmod(encoded(searchless).constData(), 0700);
            return result;
        });
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void setsTheTimeOfADirectory_data()
    {
        QTest::addColumn<qint64>("time");
        QTest::newRow("a time after 1970") << qint64(1400000000);
        // A negative time is a valid one and must be neither refused nor treated as an error.
        QTest::newRow("a time before 1970") << qint64(-1000000);
    }

    void setsTheTimeOfADirectory()
    {
        QFETCH(qint64, time);
        QTemporaryDir dir;
        const QString folder = dir.filePath("folder");
        QVERIFY(QDir().mkdir(folder));
        QCOMPARE(c_utimes(folder, time), 0);
        const struct stat st = lstatOf(folder);
        QCOMPARE(qint64(st.st_mtim.tv_sec), time);
        // The single time given to c_utimes is applied to access and modification alike, as a
        // whole second without a fraction.
        QCOMPARE(qint64(st.st_atim.tv_sec), time);
        QCOMPARE(st.st_mtim.tv_nsec, 0L);

        rezir_file_stat_s single;
        QCOMPARE(rezir_vio_local_stat(folder, &single, false), 0);
        QCOMPARE(single.modtime, time);
    }

    void settingTheTimeOfALinkLeavesItsTargetAlone()
    {
        QTemporaryDir dir;
        QTemporaryDir outside;
        const QString target = outside.filePath("target.txt");
        const QString link = dir.filePath("link");
        QVERIFY(writeFile(target, 1));
        // Differs from the time given to the link below, so following the link would show as
        // 1500000000 on the target.
        QVERIFY(setTimes(target, 1000000000, 0));
        QCOMPARE(symlink(encoded(target).constData(), encoded(link).constData()), 0);

        QCOMPARE(c_utimes(link, 1500000000), 0);
        QCOMPARE(qint64(lstatOf(link).st_mtim.tv_sec), qint64(1500000000));
        QCOMPARE(qint64(lstatOf(target).st_mtim.tv_sec), qint64(1000000000));
    }

    void settingATimeFails_data()
    {
        QTest::addColumn<QString>("relativePath");
        QTest::addColumn<int>("error");
        QTest::newRow("a missing file is not found") << "missing" << ENOENT;
        QTest::newRow("a missing folder in the path is not found") << "missing/file" << ENOENT;
        // The path runs through a regular file, which is a different error from a missing folder
        // and must be kept apart from it.
        QTest::newRow("a file used as a folder is no directory") << "file.txt/child" << ENOTDIR;
    }

    void settingATimeFails()
    {
        QFETCH(QString, relativePath);
        QFETCH(int, error);
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath("file.txt"), 1));
        errno = 0;
        QCOMPARE(c_utimes(dir.filePath(relativePath), 1000), -1);
        QCOMPARE(errno, error);
    }
};

// Needs no display, as it sets up a QCoreApplication. The moc include after it is required because
// the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestRezirVioLocal)
#include "tst_rezir_vio_local.moc"
