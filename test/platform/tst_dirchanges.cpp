/*
 * Makes real changes in a temporary directory tree and compares what DirectoryChanges reports with
 * the lines expected. Each case opens the watch, changes the tree with ordinary file calls, then
 * reads batches that describe() turns into short text lines. readUntil() gathers such lines over
 * several batches, and readWithDeadline() beneath it bounds each wait. What happens before open()
 * is not reported as a change, so the order of opening and changing matters in every case. The
 * watch limit and the read hold are static settings shared by all DirectoryChanges objects, which
 * is why cleanup() resets them.
 */
#include "platform/dirchanges.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace FHX;
using Platform::DirectoryChange;
using Platform::DirectoryChangeBatch;
using Platform::DirectoryChanges;

namespace {

// Makes a change to the tree; false when the change itself failed.
using TreeChange = std::function<bool(const QString &tree, const QString &outside)>;

// The default mode creates the file or empties an existing one, while Append keeps what is there.
// The file closes on return, which pushes out the buffered bytes, so the write has reached the
// kernel before the caller goes on to read changes.
bool writeFile(const QString &path, const QByteArray &content, QIODevice::OpenMode mode = QIODevice::WriteOnly)
{
    QFile file(path);
    return file.open(mode) && file.write(content) == content.size();
}

// Uses the system call and not QFile::rename, which may fall back to copying and deleting; that
// would produce quite different events. The call works only within one file system, which holds
// here because both directories lie under the same temporary base.
bool rename(const QString &from, const QString &to)
{
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// One line per change, relative to the tree: "added a/new.txt", "modified a/b/".
QStringList describe(const QList<DirectoryChange> &changes, const QString &tree)
{
    QStringList lines;
    for (const DirectoryChange &change : changes) {
        // Indexed by the action's numeric value, so the order of these words must match the order
        // of the enumerators in DirectoryChange.
        static const char *const actions[] = {"added", "removed", "modified", "renamed-from", "renamed-to"};
        QString path = change.path;
        // The slash is part of the prefix, so a sibling such as "tree2" is not cut. With the tree
        // at "/tmp/x/tree", the path "/tmp/x/tree/a/b" becomes "a/b"; a path outside the tree, or
        // the tree itself, stays whole.
        if (path.startsWith(tree + QLatin1Char('/'))) {
            path = path.mid(tree.size() + 1);
        }
        lines.append(QLatin1String(actions[change.action]) + QLatin1Char(' ') + path + (change.isDirectory ? QStringLiteral("/") : QString()));
    }
    return lines;
}

// Reads one batch. Should nothing come, a watchdog wakes the reader, so that a
// missing change fails the test instead of hanging it.
Result<DirectoryChangeBatch, Platform::SystemError> readWithDeadline(DirectoryChanges &changes)
{
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        // Returns false only when 60 seconds pass with done still unset. The predicate is also
        // checked before waiting, so a read that finishes before this thread gets here is not
        // missed.
        if (!finished.wait_for(lock, std::chrono::seconds(60), [&] { return done; })) {
            changes.wake();
        }
    });
    auto batch = changes.read();
    {
        // Setting the flag under the mutex keeps it from changing between the watchdog's check and
        // its sleep, where the notification would be lost and the join would last the full 60
        // seconds.
        std::lock_guard lock(mutex);
        done = true;
    }
    finished.notify_all();
    // The watchdog holds references to the locals above and to changes, so it must end before this
    // function returns.
    watchdog.join();
    return batch;
}

// Reads until the lines gathered hold `expected` at their end; the lines read.
QStringList readUntil(DirectoryChanges &changes, const QString &tree, const QString &expected)
{
    QStringList lines;
    // The search runs between batches, so lines that follow the expected one in the same batch are
    // kept as well. A caller comparing the whole list therefore also notices surplus changes.
    while (!lines.contains(expected)) {
        const auto batch = readWithDeadline(changes);
        // An error or a wake ends the loop with the lines gathered so far. A wake stays in force,
        // so reading on would only return woken batches forever.
        if (!batch || batch->woken) {
            break;
        }
        lines += describe(batch->changes, tree);
    }
    return lines;
}

// Gives 0 when the setting can't be opened or isn't a number, which the overflow case treats as
// unknown.
int maxQueuedEvents()
{
    QFile setting(QStringLiteral("/proc/sys/fs/inotify/max_queued_events"));
    return setting.open(QIODevice::ReadOnly) ? setting.readAll().trimmed().toInt() : 0;
}

} // namespace

// Lets the test data table store a TreeChange in a QVariant. The macro has to stand at global
// scope, hence its place after the unnamed namespace.
Q_DECLARE_METATYPE(TreeChange)

class TestDirChanges : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _base;
    // The directory under watch. _outside lies next to it under the same base, so moves between
    // the two are plain renames.
    QString _tree;
    QString _outside;

private Q_SLOTS:
    // Runs before each case and each data row, so none sees another's changes. The tree holds
    // three directories, the root, a and a/b, and the watch counts of 3 below rest on that; m and
    // m/sub outside account for the two watches added by the move into the tree.
    void init()
    {
        _base = std::make_unique<QTemporaryDir>();
        QVERIFY(_base->isValid());
        _tree = _base->filePath(QStringLiteral("tree"));
        _outside = _base->filePath(QStringLiteral("outside"));
        QVERIFY(QDir().mkpath(_tree + QStringLiteral("/a/b")));
        QVERIFY(QDir().mkpath(_outside + QStringLiteral("/m/sub")));
        QVERIFY(writeFile(_tree + QStringLiteral("/a/b/old.txt"), "old"));
        QVERIFY(writeFile(_outside + QStringLiteral("/in.txt"), "in"));
    }

    // Runs even after a failed check has left a case early, so neither a lowered limit nor held
    // reads carry over into the next one.
    void cleanup()
    {
        DirectoryChanges::setWatchLimitForTesting(0);
        DirectoryChanges::holdReadsForTesting(false);
    }

    void changesAreReportedWithTheirFullPaths_data()
    {
        QTest::addColumn<TreeChange>("change");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("a file made deep in the tree is added, then written")
            << TreeChange([](const QString &tree, const QString &) { return writeFile(tree + "/a/b/new.txt", "new"); })
            << QStringList{"added a/b/new.txt", "modified a/b/new.txt"};
        QTest::newRow("a file written to is modified")
            << TreeChange([](const QString &tree, const QString &) { return writeFile(tree + "/a/b/old.txt", "more", QIODevice::Append); })
            << QStringList{"modified a/b/old.txt"};
        QTest::newRow("a file whose attributes change is modified")
            << TreeChange([](const QString &tree, const QString &) {
                   // Without write permission the file can still be deleted with the temporary
                   // directory, since deletion depends on the permissions of the directory holding
                   // it.
                   return QFile::setPermissions(tree + "/a/b/old.txt", QFileDevice::ReadOwner);
               })
            << QStringList{"modified a/b/old.txt"};
        QTest::newRow("a file renamed within the tree has its old and its new name")
            << TreeChange([](const QString &tree, const QString &) { return rename(tree + "/a/b/old.txt", tree + "/a/moved.txt"); })
            << QStringList{"renamed-from a/b/old.txt", "renamed-to a/moved.txt"};
        QTest::newRow("a deleted file is removed")
            << TreeChange([](const QString &tree, const QString &) { return QFile::remove(tree + "/a/b/old.txt"); })
            << QStringList{"removed a/b/old.txt"};
        // Only the departing half of this move happens inside the tree. With no new name to pair
        // it with, it must come as a removal and not as "renamed-from"; the next row is the mirror
        // image.
        QTest::newRow("a file moved out of the tree is removed")
            << TreeChange([](const QString &tree, const QString &outside) { return rename(tree + "/a/b/old.txt", outside + "/old.txt"); })
            << QStringList{"removed a/b/old.txt"};
        QTest::newRow("a file moved into the tree is added")
            << TreeChange([](const QString &tree, const QString &outside) { return rename(outside + "/in.txt", tree + "/a/in.txt"); })
            << QStringList{"added a/in.txt"};
        QTest::newRow("a directory whose attributes change comes as a modified directory")
            << TreeChange([](const QString &tree, const QString &) {
                   // The owner keeps all three rights, so the directory can still be entered and
                   // cleaned up. inotify can announce this change both through the directory's own
                   // watch and through its parent's, yet a single line is expected.
                   return QFile::setPermissions(tree + "/a/b", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
               })
            << QStringList{"modified a/b/"};
        QTest::newRow("a link made to a directory outside is an entry, not a directory")
            << TreeChange([](const QString &tree, const QString &outside) { return QFile::link(outside, tree + "/a/link"); })
            << QStringList{"added a/link"};
    }

    void changesAreReportedWithTheirFullPaths()
    {
        QFETCH(TreeChange, change);
        QFETCH(QStringList, expected);

        // The trailing slash must not end up doubled in reported paths: "tree//a/b" would be
        // described as "/a/b" and fail the comparison.
        DirectoryChanges changes(_tree + QStringLiteral("/"));
        QVERIFY(changes.open());
        QVERIFY(change(_tree, _outside));
        // The change is complete before the first read, and a single read must deliver all its
        // lines, including both halves of a rename.
        const auto batch = readWithDeadline(changes);
        QVERIFY(batch);
        QCOMPARE(describe(batch->changes, _tree), expected);
    }

    void aNewDirectoryIsWatchedBeforeItIsReported()
    {
        DirectoryChanges changes(_tree);
        QVERIFY(changes.open());
        QVERIFY(QDir().mkdir(_tree + QStringLiteral("/a/new")));
        // Waiting for this line before writing the file is the point of the case: once the
        // directory is reported, its watch must already be in place, or the file's creation below
        // would be missed.
        QCOMPARE(readUntil(changes, _tree, QStringLiteral("added a/new/")), QStringList{QStringLiteral("added a/new/")});

        QVERIFY(writeFile(_tree + QStringLiteral("/a/new/file"), "x"));
        QCOMPARE(readUntil(changes, _tree, QStringLiteral("modified a/new/file")),
            (QStringList{QStringLiteral("added a/new/file"), QStringLiteral("modified a/new/file")}));
    }

    void aDirectoryMovedInIsWatchedWithEverythingBelowIt()
    {
        DirectoryChanges changes(_tree);
        QVERIFY(changes.open());
        const int before = changes.watchCount();
        QVERIFY(rename(_outside + QStringLiteral("/m"), _tree + QStringLiteral("/m")));
        QCOMPARE(readUntil(changes, _tree, QStringLiteral("added m/")), QStringList{QStringLiteral("added m/")});
        // One watch for m and one for m/sub, although only m itself is reported as added.
        QCOMPARE(changes.watchCount(), before + 2);

        QVERIFY(writeFile(_tree + QStringLiteral("/m/sub/file"), "x"));
        QVERIFY(readUntil(changes, _tree, QStringLiteral("modified m/sub/file")).contains(QStringLiteral("modified m/sub/file")));
    }

    void aRenamedDirectoryReportsUnderItsNewName()
    {
        DirectoryChanges changes(_tree);
        QVERIFY(changes.open());
        QVERIFY(rename(_tree + QStringLiteral("/a"), _tree + QStringLiteral("/c")));
        QCOMPARE(readUntil(changes, _tree, QStringLiteral("renamed-to c/")),
            (QStringList{QStringLiteral("renamed-from a/"), QStringLiteral("renamed-to c/")}));

        // The directory b was watched while its path was a/b. Its events must now carry c/b, so
        // renaming a parent has to reach the paths kept for everything below it.
        QVERIFY(writeFile(_tree + QStringLiteral("/c/b/file"), "x"));
        QCOMPARE(readUntil(changes, _tree, QStringLiteral("modified c/b/file")),
            (QStringList{QStringLiteral("added c/b/file"), QStringLiteral("modified c/b/file")}));
    }

    void aDirectoryMovedOutIsNoLongerWatched()
    {
        DirectoryChanges changes(_tree);
        QVERIFY(changes.open());
        QCOMPARE(changes.watchCount(), 3);
        QVERIFY(rename(_tree + QStringLiteral("/a"), _outside + QStringLiteral("/a")));
        QCOMPARE(readUntil(changes, _tree, QStringLiteral("removed a/")), QStringList{QStringLiteral("removed a/")});
        // Only the root's watch remains. inotify watches stay with a directory when it moves, so
        // those on a and a/b have to be removed explicitly, or writes in their new place would
        // still come in.
        QCOMPARE(changes.watchCount(), 1);

        // A change out there first, then one in the tree: only the second may come.
        QVERIFY(writeFile(_outside + QStringLiteral("/a/b/file"), "x"));
        QVERIFY(writeFile(_tree + QStringLiteral("/sentinel"), "x"));
        QCOMPARE(readUntil(changes, _tree, QStringLiteral("modified sentinel")),
            (QStringList{QStringLiteral("added sentinel"), QStringLiteral("modified sentinel")}));
    }

    void aLinkToADirectoryOutsideIsNeverFollowed()
    {
        // Made before the watch opens, so it is the initial walk through the tree that meets the
        // link. Following it would raise the count above 3 by the directories outside.
        QVERIFY(QFile::link(_outside, _tree + QStringLiteral("/a/link")));
        DirectoryChanges changes(_tree);
        QVERIFY(changes.open());
        QCOMPARE(changes.watchCount(), 3);

        QVERIFY(writeFile(_outside + QStringLiteral("/m/file"), "x"));
        QVERIFY(writeFile(_tree + QStringLiteral("/sentinel"), "x"));
        QCOMPARE(readUntil(changes, _tree, QStringLiteral("modified sentinel")),
            (QStringList{QStringLiteral("added sentinel"), QStringLiteral("modified sentinel")}));
    }

    void anOverflowSetsTheWatchesUpAnew()
    {
        const int queueLimit = maxQueuedEvents();
        if (queueLimit <= 0 || queueLimit > 4'000'000) {
            QSKIP("the kernel's queue limit is unknown or too large to fill here");
        }
        DirectoryChanges changes(_tree);
        QVERIFY(changes.open());

        // With reads held, nothing drains the kernel's queue while the loop below fills it. The
        // hold is set before the reader starts, so that thread can't take events early.
        DirectoryChanges::holdReadsForTesting(true);
        QStringList lines;
        bool overflowed = false;
        // lines and overflowed are used here without a lock; the main thread looks at them only
        // after join().
        std::thread reader([&] {
            while (!overflowed) {
                const auto batch = readWithDeadline(changes);
                if (!batch || batch->woken) {
                    return;
                }
                lines += describe(batch->changes, _tree);
                overflowed = batch->overflowed;
            }
        });

        // Two files written in turn: the kernel folds only a repeat of the
        // very last event, so every write is an event of its own.
        QFile first(_tree + QStringLiteral("/first"));
        // Unbuffered turns every one-byte write into a system call of its own, and so into an
        // event. Buffered, thousands of them would merge into a few.
        QFile second(_tree + QStringLiteral("/second"));
        QVERIFY(first.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        QVERIFY(second.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        // Each round makes two events. With a limit of 16384 that is 8292 rounds and 16584 writes,
        // 200 more than fit; the extra hundred rounds also cover the half lost when an odd limit
        // is divided.
        for (int i = 0; i < queueLimit / 2 + 100; ++i) {
            QCOMPARE(first.write("1", 1), 1);
            QCOMPARE(second.write("2", 1), 1);
        }
        // Made while the queue is full: nobody hears of it.
        QVERIFY(QDir().mkdir(_tree + QStringLiteral("/late")));
        DirectoryChanges::holdReadsForTesting(false);
        reader.join();
        QVERIFY(overflowed);
        QVERIFY(!lines.contains(QStringLiteral("added late/")));

        // The new watches cover the directory nobody was told about.
        QVERIFY(writeFile(_tree + QStringLiteral("/late/file"), "x"));
        QVERIFY(readUntil(changes, _tree, QStringLiteral("modified late/file")).contains(QStringLiteral("modified late/file")));
    }

    void directoriesRefusedAtTheWatchLimitAreReported_data()
    {
        QTest::addColumn<bool>("whileOpening");
        QTest::newRow("a directory met while opening") << true;
        QTest::newRow("a directory made later") << false;
    }

    void directoriesRefusedAtTheWatchLimitAreReported()
    {
        QFETCH(bool, whileOpening);
        // Just enough for the root, a and a/b, so a/b/c is the fourth directory and the one
        // refused. The limit is set before open() because opening already places watches.
        DirectoryChanges::setWatchLimitForTesting(3);
        if (whileOpening) {
            QVERIFY(QDir().mkdir(_tree + QStringLiteral("/a/b/c")));
        }
        DirectoryChanges changes(_tree);
        QVERIFY(changes.open());
        // Reaching the limit is no failure of open(): it succeeds and keeps the watches it could
        // get, and the next batch names the refused directory by its full path.
        QCOMPARE(changes.watchCount(), 3);
        if (!whileOpening) {
            QVERIFY(QDir().mkdir(_tree + QStringLiteral("/a/b/c")));
        }
        const auto batch = readWithDeadline(changes);
        QVERIFY(batch);
        QCOMPARE(batch->refusedForLimit, QStringList{_tree + QStringLiteral("/a/b/c")});
        // A directory made later is a change as well as a refusal, so the same batch must report
        // both.
        if (!whileOpening) {
            QCOMPARE(describe(batch->changes, _tree), QStringList{QStringLiteral("added a/b/c/")});
        }
    }

    void aRootThatGoesAwayEndsTheWatch()
    {
        DirectoryChanges changes(_tree);
        QVERIFY(changes.open());
        QVERIFY(QDir(_tree).removeRecursively());
        Result<DirectoryChangeBatch, Platform::SystemError> batch = readWithDeadline(changes);
        // The removal may first deliver batches for the entries deleted, so reading goes on until
        // the error. Stopping at a woken batch keeps a watchdog wake from turning this into an
        // endless loop.
        while (batch && !batch->woken) {
            batch = readWithDeadline(changes);
        }
        // Must come before error() is used, since the loop can also end with a woken batch, which
        // holds no error.
        QVERIFY(!batch);
        QCOMPARE(batch.error().code, ENOENT);
        const auto reopened = changes.open();
        QVERIFY(!reopened);
        QCOMPARE(reopened.error().code, ENOENT);
    }

    void wakeEndsAWaitingReadFromAnotherThread()
    {
        DirectoryChanges changes(_tree);
        QVERIFY(changes.open());
        bool woken = false;
        std::thread reader([&] {
            const auto batch = changes.read();
            woken = batch && batch->woken;
        });
        // The reader may or may not be waiting yet. Either way its read must end, because a wake
        // that comes first is kept for it.
        changes.wake();
        // Joining first makes the thread's write to woken visible here and ends its use of changes
        // before the second read.
        reader.join();
        QVERIFY(woken);
        // It stays woken, as a stop should.
        const auto again = changes.read();
        QVERIFY(again && again->woken);
    }
};

QTEST_GUILESS_MAIN(TestDirChanges)
#include "tst_dirchanges.moc"
