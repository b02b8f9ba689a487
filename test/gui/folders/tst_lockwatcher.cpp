// The watcher of files that other programs hold locked: a helper process
// holds a real fcntl lock on a file in a temporary folder.

#include "folders/lockwatcher.h"
#include "lockholder.h"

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

using Fixtures::LockHolder;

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
