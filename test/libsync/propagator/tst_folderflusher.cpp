// The flushes of folders between renames and the journal commit that relies
// on them: made ahead on a thread of their own, and still only counted for a
// rename when they began after it.

#include "propagator/folderflusher.h"

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

using namespace FHX;

namespace {

// A flush that records each call and does what the test says: succeed, fail
// with an error number, or wait until the test lets it go on.
class RecordedFlush
{
public:
    FolderFlusher::FlushFunction function()
    {
        return [this](const QString &folder) {
            std::unique_lock<std::mutex> lock(_mutex);
            _started.push_back(folder);
            _changed.notify_all();
            _changed.wait(lock, [this] { return !_holding; });
            return _error;
        };
    }

    void hold()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _holding = true;
    }
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _holding = false;
        }
        _changed.notify_all();
    }
    void setError(int error)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _error = error;
    }
    // Waits until `count` flushes have begun; false after a minute.
    bool waitForStarts(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, std::chrono::minutes(1), [this, count] { return _started.size() >= count; });
    }
    // Waits until a flush of `folder` has begun; false after a minute.
    bool waitForStartOf(const QString &folder)
    {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, std::chrono::minutes(1),
            [this, &folder] { return std::find(_started.cbegin(), _started.cend(), folder) != _started.cend(); });
    }
    std::size_t starts()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _started.size();
    }
    std::size_t startsOf(const QString &folder)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return std::count(_started.cbegin(), _started.cend(), folder);
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<QString> _started;
    bool _holding = false;
    int _error = 0;
};

} // namespace

class TestFolderFlusher : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void flushMadeAheadSparesTheCommitAFlush()
    {
        RecordedFlush flush;
        FolderFlusher flusher(flush.function());
        flusher.flushLater(QStringLiteral("/sync/A"));
        QVERIFY(flush.waitForStarts(1));
        QVERIFY(flusher.flushAll());
        QCOMPARE(flush.starts(), std::size_t(1));
        // Nothing new: the next commit flushes nothing.
        QVERIFY(flusher.flushAll());
        QCOMPARE(flush.starts(), std::size_t(1));
    }

    void flushBegunBeforeARenameDoesNotCountForIt()
    {
        const QString folder = QStringLiteral("/sync/A");
        const QString other = QStringLiteral("/sync/B");
        RecordedFlush flush;
        flush.hold();
        FolderFlusher flusher(flush.function());
        flusher.flushLater(folder);
        QVERIFY(flush.waitForStartOf(folder));
        // A second rename into the folder while its flush is under way.
        flusher.flushLater(folder);
        flush.release();
        // The thread takes the folders in the order they were named.
        flusher.flushLater(other);
        QVERIFY(flush.waitForStartOf(other));
        QVERIFY(flusher.flushAll());
        QCOMPARE(flush.startsOf(folder), std::size_t(2));
    }

    void failedFlushHoldsBackTheCommitUntilItSucceeds_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("counts");
        QTest::newRow("an input/output error holds the commit back") << EIO << false;
        QTest::newRow("a name too long holds the commit back") << ENAMETOOLONG << false;
        QTest::newRow("a folder removed meanwhile holds none of the names") << ENOENT << true;
        QTest::newRow("a folder replaced by a file holds none of the names") << ENOTDIR << true;
    }

    void failedFlushHoldsBackTheCommitUntilItSucceeds()
    {
        QFETCH(int, error);
        QFETCH(bool, counts);
        RecordedFlush flush;
        flush.setError(error);
        FolderFlusher flusher(flush.function());
        flusher.flushLater(QStringLiteral("/sync/A"));
        QVERIFY(flush.waitForStarts(1));
        QCOMPARE(flusher.flushAll(), counts);
        QCOMPARE(flusher.flushAll(), counts);
        flush.setError(0);
        QVERIFY(flusher.flushAll());
        QVERIFY(flusher.flushAll());
    }

    // A rename whose record waits for the flush holds no commit back, and
    // hears of the first flush that began after it: true when it succeeded,
    // false when it failed.
    void recordWaitingForItsFlushHoldsNoCommitBack_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("flushed");
        QTest::newRow("a flush that succeeds") << 0 << true;
        QTest::newRow("a flush that fails") << EIO << false;
    }

    void recordWaitingForItsFlushHoldsNoCommitBack()
    {
        QFETCH(int, error);
        QFETCH(bool, flushed);
        const QString folder = QStringLiteral("/sync/A");
        RecordedFlush flush;
        flush.hold();
        flush.setError(error);
        FolderFlusher flusher(flush.function());

        std::mutex mutex;
        std::condition_variable changed;
        std::vector<bool> told;
        flusher.flushThen(folder, [&](bool result) {
            std::lock_guard<std::mutex> lock(mutex);
            told.push_back(result);
            changed.notify_all();
        });
        QVERIFY(flush.waitForStartOf(folder));
        // Neither kind of commit waits for the flush under way (flushAll
        // would wait for the held flush forever).
        QVERIFY(flusher.whenFlushedAhead([] {}));
        QVERIFY(flusher.flushAll());
        {
            std::lock_guard<std::mutex> lock(mutex);
            QVERIFY(told.empty());
        }

        flush.release();
        std::unique_lock<std::mutex> lock(mutex);
        QVERIFY(changed.wait_for(lock, std::chrono::minutes(1), [&told] { return !told.empty(); }));
        QCOMPARE(told, std::vector<bool>{flushed});
        QCOMPARE(flush.startsOf(folder), std::size_t(1));
    }

    void commitWithNothingUnderWayNeedNotWait()
    {
        RecordedFlush flush;
        FolderFlusher flusher(flush.function());
        std::atomic<int> calls{0};
        QVERIFY(flusher.whenFlushedAhead([&calls] { ++calls; }));
        flusher.flushLater(QStringLiteral("/sync/A"));
        QVERIFY(flush.waitForStarts(1));
        QVERIFY(flusher.flushAll());
        QVERIFY(flusher.whenFlushedAhead([&calls] { ++calls; }));
        QCOMPARE(calls.load(), 0);
    }

    void waitingCommitLearnsOnlyOnceTheFlushOfEveryRenameEnded()
    {
        const QString folder = QStringLiteral("/sync/A");
        const QString other = QStringLiteral("/sync/B");
        RecordedFlush flush;
        flush.hold();
        FolderFlusher flusher(flush.function());
        flusher.flushLater(folder);
        QVERIFY(flush.waitForStartOf(folder));
        // Renamed into while its flush runs, and another folder still queued.
        flusher.flushLater(folder);
        flusher.flushLater(other);
        std::mutex mutex;
        std::condition_variable changed;
        int calls = 0;
        // What had been flushed when the news came, in the thread's order.
        std::size_t folderFlushes = 0;
        std::size_t otherFlushes = 0;
        QVERIFY(!flusher.whenFlushedAhead([&] {
            std::lock_guard<std::mutex> lock(mutex);
            ++calls;
            folderFlushes = flush.startsOf(folder);
            otherFlushes = flush.startsOf(other);
            changed.notify_all();
        }));
        flush.release();
        {
            std::unique_lock<std::mutex> lock(mutex);
            QVERIFY(changed.wait_for(lock, std::chrono::minutes(1), [&calls] { return calls > 0; }));
            // Told only after the second flush of the folder and the other's.
            QCOMPARE(folderFlushes, std::size_t(2));
            QCOMPARE(otherFlushes, std::size_t(1));
        }
        const std::size_t starts = flush.starts();
        // The commit made then finds nothing left to flush.
        QVERIFY(flusher.flushAll());
        QCOMPARE(flush.starts(), starts);
        std::lock_guard<std::mutex> lock(mutex);
        QCOMPARE(calls, 1);
    }

    void failedFlushDoesNotHoldTheWaitingCommitBack()
    {
        RecordedFlush flush;
        flush.hold();
        flush.setError(EIO);
        FolderFlusher flusher(flush.function());
        flusher.flushLater(QStringLiteral("/sync/A"));
        QVERIFY(flush.waitForStarts(1));
        std::mutex mutex;
        std::condition_variable changed;
        bool told = false;
        QVERIFY(!flusher.whenFlushedAhead([&] {
            std::lock_guard<std::mutex> lock(mutex);
            told = true;
            changed.notify_all();
        }));
        flush.release();
        {
            std::unique_lock<std::mutex> lock(mutex);
            QVERIFY(changed.wait_for(lock, std::chrono::minutes(1), [&told] { return told; }));
        }
        // The commit itself still refuses until the folder is flushed.
        QVERIFY(!flusher.flushAll());
        flush.setError(0);
        QVERIFY(flusher.flushAll());
    }

    void everyFolderNamedBeforeTheCommitIsFlushed()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The system's own flush, over more folders than one thread takes.
        FolderFlusher flusher;
        for (int i = 0; i < 40; ++i) {
            const QString folder = dir.filePath(QString::number(i));
            QVERIFY(QDir().mkpath(folder));
            flusher.flushLater(folder);
        }
        flusher.flushLater(dir.filePath(QStringLiteral("missing")));
        QVERIFY(flusher.flushAll());
        flusher.flushLater(dir.filePath(QStringLiteral("%1/too-long").arg(QString(300, QLatin1Char('x')))));
        QVERIFY(!flusher.flushAll());
    }
};

QTEST_GUILESS_MAIN(TestFolderFlusher)
#include "tst_folderflusher.moc"
