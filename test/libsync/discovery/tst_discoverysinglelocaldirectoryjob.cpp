// The listing of one local directory on a worker thread of the global pool.

#include "discovery/discoverysinglelocaldirectoryjob.h"

#include "account/account.h"
#include "accountfixture.h"
#include "common/vfsoff.h"

#include <QtCore/QThreadPool>
#include <QtTest/QtTest>

#include <atomic>

using namespace FHX;

class TestDiscoverySingleLocalDirectoryJob : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // The job may hold the last reference to the account or to the folder's
    // Vfs when the pool deletes it: the account was removed, the folder went
    // or the program quit while the listing ran. Both belong to the thread
    // that made them; ended on the pool's thread, their timers and sockets
    // crashed the program as it quit after a failed run.
    void theLastReferenceEndsOnTheThreadItBelongsTo_data()
    {
        QTest::addColumn<bool>("account");
        QTest::newRow("the account") << true;
        QTest::newRow("the folder's Vfs") << false;
    }

    void theLastReferenceEndsOnTheThreadItBelongsTo()
    {
        QFETCH(bool, account);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));

        AccountPtr owner = AccountFixture::makeAccount();
        QSharedPointer<Vfs> vfs(new VfsOff);
        QObject *held = account ? static_cast<QObject *>(owner.data()) : vfs.data();
        // 0: not ended yet, 1: on this thread, 2: on another.
        std::atomic<int> ended = 0;
        QThread *const home = QThread::currentThread();
        connect(held, &QObject::destroyed, this, [&ended, home] { ended = QThread::currentThread() == home ? 1 : 2; },
            Qt::DirectConnection);

        auto *job = new DiscoverySingleLocalDirectoryJob(account ? owner : AccountPtr(), dir.path() + QLatin1Char('/'),
            account ? QSharedPointer<Vfs>() : vfs, true);
        owner.reset();
        vfs.reset();
        QCOMPARE(ended.load(), 0);

        QThreadPool::globalInstance()->start(job);
        QThreadPool::globalInstance()->waitForDone();
        QTRY_VERIFY(ended.load() != 0);
        QVERIFY2(ended.load() == 1, "it ended on a worker thread of the pool");
    }
};

QTEST_GUILESS_MAIN(TestDiscoverySingleLocalDirectoryJob)
#include "tst_discoverysinglelocaldirectoryjob.moc"
