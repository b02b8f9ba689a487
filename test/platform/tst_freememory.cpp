// Memory a process freed after a burst of work goes back to the system when
// asked, even where the allocator keeps it because a block still in use
// sits above it.

#include "platform/freememory.h"

#include <QtCore/QFile>
#include <QtTest/QtTest>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Resident anonymous memory of this process in KiB; -1 when unreadable.
qint64 residentAnonymousKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("RssAnon:")) {
            return line.mid(8).trimmed().split(' ').first().toLongLong();
        }
    }
    return -1;
}

} // namespace

class TestFreeMemory : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void freedMemoryUnderABlockInUseGoesBack()
    {
        // 64 MiB in small blocks, each written so that it is resident, and
        // one more block after them that stays in use: the allocator cannot
        // shrink its heap past it by itself.
        constexpr std::size_t blockSize = 1024;
        constexpr std::size_t blockCount = 64 * 1024;
        std::vector<char *> blocks;
        blocks.reserve(blockCount);
        for (std::size_t i = 0; i < blockCount; ++i) {
            auto *block = static_cast<char *>(std::malloc(blockSize));
            QVERIFY(block);
            std::memset(block, int(i), blockSize);
            blocks.push_back(block);
        }
        auto *kept = static_cast<char *>(std::malloc(blockSize));
        std::memset(kept, 1, blockSize);
        for (char *block : blocks) {
            std::free(block);
        }
        const qint64 before = residentAnonymousKiB();
        QVERIFY(before > 0);

        FHX::Platform::returnFreeMemory();

        const qint64 after = residentAnonymousKiB();
        std::free(kept);
        // Most of the 64 MiB; what the test itself holds besides is small.
        QVERIFY2(before - after > 48 * 1024, qPrintable(QStringLiteral("%1 KiB before, %2 KiB after").arg(before).arg(after)));
    }
};

QTEST_GUILESS_MAIN(TestFreeMemory)
#include "tst_freememory.moc"
