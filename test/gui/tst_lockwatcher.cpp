// The watcher of files that other programs hold locked: a helper process
// holds a real fcntl lock on a file in a temporary folder.

#include "lockwatcher.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace FHX;

namespace {

// A process that holds a write lock over the whole file until release() or
// its destruction; the lock goes when the process ends.
class LockHolder
{
public:
    explicit LockHolder(const QString &path)
    {
        int ready[2];
        int hold[2];
        if (pipe(ready) != 0 || pipe(hold) != 0) {
            return;
        }
        const QByteArray nativePath = QFile::encodeName(path);
        _pid = fork();
        if (_pid == 0) {
            ::close(ready[0]);
            ::close(hold[1]);
            const int fd = ::open(nativePath.constData(), O_RDWR);
            struct flock lock = {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            const char answer = fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0 ? 'y' : 'n';
            [[maybe_unused]] auto written = ::write(ready[1], &answer, 1);
            // Holds the lock until the parent closes its end.
            char byte;
            while (::read(hold[0], &byte, 1) < 0 && errno == EINTR) {
            }
            _exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        _hold = hold[1];
        char answer = 'n';
        while (::read(ready[0], &answer, 1) < 0 && errno == EINTR) {
        }
        ::close(ready[0]);
        _holding = answer == 'y';
    }
    ~LockHolder() { release(); }

    bool isHolding() const { return _holding; }

    // Ends the helper and waits for it: the lock is gone when this returns.
    void release()
    {
        if (_pid <= 0) {
            return;
        }
        ::close(_hold);
        int status = 0;
        while (waitpid(_pid, &status, 0) < 0 && errno == EINTR) {
        }
        _pid = -1;
    }

private:
    pid_t _pid = -1;
    int _hold = -1;
    bool _holding = false;
};

bool writeFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("content") == 7;
}

} // namespace

class TestLockWatcher : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    int _markers = 0;

    // A free file added now is reported by the next check, so once it is
    // reported, at least one whole check has run after this call.
    bool waitForOneCheck(LockWatcher &watcher, QSignalSpy &spy)
    {
        const QString marker = _dir.filePath(QStringLiteral("marker%1").arg(++_markers));
        if (!writeFile(marker)) {
            return false;
        }
        watcher.addFile(marker);
        return QTest::qWaitFor([&] { return spy.contains(QVariantList{marker}); }, 60000);
    }

    static int reportsOf(const QSignalSpy &spy, const QString &path)
    {
        return static_cast<int>(std::count(spy.cbegin(), spy.cend(), QVariantList{path}));
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(_dir.isValid()); }

    void checksEveryTwentySecondsByDefault()
    {
        LockWatcher watcher;
        QCOMPARE(watcher.checkInterval(), std::chrono::milliseconds(20000));
    }

    void reportsAFileOnceWhenItIsFree_data()
    {
        QTest::addColumn<bool>("deleteIt");
        QTest::newRow("a released lock is reported by the next check") << false;
        QTest::newRow("a locked file that is deleted is reported by the next check") << true;
    }

    void reportsAFileOnceWhenItIsFree()
    {
        QFETCH(bool, deleteIt);
        const QString path = _dir.filePath(QStringLiteral("document-%1.odt").arg(deleteIt));
        QVERIFY(writeFile(path));
        LockHolder holder(path);
        QVERIFY(holder.isHolding());

        LockWatcher watcher;
        watcher.setCheckInterval(std::chrono::milliseconds(50));
        QSignalSpy unlocked(&watcher, &LockWatcher::fileUnlocked);
        watcher.addFile(path);
        watcher.addFile(path);

        // Held through several checks: never reported, still watched.
        for (int i = 0; i < 3; ++i) {
            QVERIFY(waitForOneCheck(watcher, unlocked));
        }
        QCOMPARE(reportsOf(unlocked, path), 0);
        QVERIFY(watcher.isWatched(path));

        if (deleteIt) {
            QVERIFY(QFile::remove(path));
        } else {
            holder.release();
        }
        // The first check after the release reports it, once, and forgets it.
        QVERIFY(waitForOneCheck(watcher, unlocked));
        QCOMPARE(reportsOf(unlocked, path), 1);
        QVERIFY(!watcher.isWatched(path));
        QVERIFY(waitForOneCheck(watcher, unlocked));
        QCOMPARE(reportsOf(unlocked, path), 1);
    }
};

QTEST_GUILESS_MAIN(TestLockWatcher)
#include "tst_lockwatcher.moc"
