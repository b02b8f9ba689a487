/*
 * Checks file checksums obtained in three ways: from a reusable object that reports through a
 * signal, from static calls that return the result directly, and from a hook that builds a
 * checksum header out of the type named in another header. Slots ending in _data supply the rows
 * for the slot they are named after, and each row runs against a new temporary folder. Failure
 * shows as empty values, so the rows set readable files against a missing one and an unknown type.
 * The destruction test finds out through /proc when a file is being read, which ties it to Linux.
 */
#include "common/computechecksum.h"
#include "logcapture.h"
#include "tempfiles.h"
#include "common/rezirchecksumhook.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QThread>
#include <QtCore/QThreadPool>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <climits>
#include <unistd.h>

using namespace FHX;

namespace {

// The lower-case hex digest of the three bytes "abc", the content the tests give to their small
// files.
const QByteArray sha1OfAbc = "a9993e364706816aba3e25717850c26c9cd0d89d";

using Fixtures::writeFile;

// Compares the target of every descriptor link of this process with the canonical path. A path
// that does not exist gives an empty target, which never matches because links of length zero or
// less are skipped.
bool isOpenInThisProcess(const QString &path)
{
    const QByteArray target = QFile::encodeName(QFileInfo(path).canonicalFilePath());
    // QDir::System is needed to list links whose target is no existing path, as those of pipes and
    // sockets are.
    const QStringList fds = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &fd : fds) {
        char link[PATH_MAX];
        // readlink() adds no terminating zero, so the length it returns bounds the comparison. It
        // returns -1 for a descriptor closed since the listing.
        const auto length = readlink(QFile::encodeName(QStringLiteral("/proc/self/fd/") + fd).constData(), link, sizeof(link));
        if (length > 0 && QByteArray(link, length) == target) {
            return true;
        }
    }
    return false;
}

} // namespace

class TestComputeChecksum : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void start_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("doneType");
        QTest::addColumn<QByteArray>("doneChecksum");

        QTest::newRow("a readable file gives its checksum") << QStringLiteral("abc") << QByteArray("SHA1") << QByteArray("SHA1") << sha1OfAbc;
        // Adler32 of "abc" has the sums 295 (0x127) and 589 (0x24d), together 0x024d0127. The
        // expected text has seven digits because the leading zero is not written.
        QTest::newRow("Adler32 of a readable file") << QStringLiteral("abc") << QByteArray("Adler32") << QByteArray("Adler32")
                                                    << QByteArray("24d0127");
        QTest::newRow("a missing file gives two empty values") << QStringLiteral("missing") << QByteArray("SHA1") << QByteArray() << QByteArray();
        // Type names are case-sensitive: "sha1" is unknown although "SHA1" works.
        QTest::newRow("an unknown type gives two empty values") << QStringLiteral("abc") << QByteArray("sha1") << QByteArray() << QByteArray();
    }

    void start()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, doneType);
        QFETCH(QByteArray, doneChecksum);

        QTemporaryDir dir;
        QVERIFY(!writeFile(dir, QStringLiteral("abc"), "abc").isEmpty());

        ComputeChecksum compute;
        compute.setChecksumType(type);
        QCOMPARE(compute.checksumType(), type);
        QSignalSpy done(&compute, &ComputeChecksum::done);
        QThread *emittedOn = nullptr;
        // A direct connection runs the lambda on the thread that emits, so it records where the
        // signal really came from. A queued one would show the test's thread whatever the emitter.
        connect(&compute, &ComputeChecksum::done, this, [&emittedOn] { emittedOn = QThread::currentThread(); }, Qt::DirectConnection);

        compute.start(dir.filePath(name));
        // wait() counts only signals that arrive while it runs. The result must therefore come
        // after start() has returned, also when the file is missing or the type unknown.
        QVERIFY(done.wait(60000));
        QCOMPARE(done.size(), 1);
        QCOMPARE(done.at(0).at(0).toByteArray(), doneType);
        QCOMPARE(done.at(0).at(1).toByteArray(), doneChecksum);
        QCOMPARE(emittedOn, QThread::currentThread());

        // Exactly once per start.
        QTest::qWait(50);
        QCOMPARE(done.size(), 1);
    }

    // One object serves several computations in turn, keeping its type; the second start() must
    // report the new file and not the earlier result. The second digest is SHA1 of no input, so an
    // empty file is a success and differs from a missing one.
    void startAgainAfterDone()
    {
        QTemporaryDir dir;
        const QString abc = writeFile(dir, QStringLiteral("abc"), "abc");
        const QString empty = writeFile(dir, QStringLiteral("empty"), QByteArray());
        QVERIFY(!abc.isEmpty() && !empty.isEmpty());

        ComputeChecksum compute;
        compute.setChecksumType("SHA1");
        QSignalSpy done(&compute, &ComputeChecksum::done);
        compute.start(abc);
        QVERIFY(done.wait(60000));
        compute.start(empty);
        QVERIFY(done.wait(60000));
        QCOMPARE(done.size(), 2);
        QCOMPARE(done.at(0).at(1).toByteArray(), sha1OfAbc);
        QCOMPARE(done.at(1).at(1).toByteArray(), QByteArray("da39a3ee5e6b4b0d3255bfef95601890afd80709"));
    }

    void destroyingARunningComputationWaitsAndStaysSilent()
    {
        QTemporaryDir dir;
        const QString big = dir.filePath(QStringLiteral("big"));
        {
            // The inner scope closes this handle before the computation starts. Left open, it
            // would make isOpenInThisProcess() true at once and false never. The 32 pieces of 4
            // MiB make 128 MiB, enough to keep the hash busy while the loop below polls.
            QFile file(big);
            QVERIFY(file.open(QIODevice::WriteOnly));
            const QByteArray piece(4 * 1024 * 1024, 'x');
            for (int i = 0; i < 32; ++i) {
                QCOMPARE(file.write(piece), piece.size());
            }
        }

        auto *compute = new ComputeChecksum;
        compute->setChecksumType("SHA3-256");
        QSignalSpy done(compute, &ComputeChecksum::done);
        compute->start(big);
        // Destroy it while the pool thread is reading.
        QDeadlineTimer deadline(10000);
        // Sleeps without running the event loop, so no queued signal can reach the spy before the
        // object is deleted.
        while (!isOpenInThisProcess(big) && !deadline.hasExpired()) {
            QThread::usleep(200);
        }
        // Fails if the reading never began or was over already, as the deletion below would then
        // prove nothing.
        QVERIFY(isOpenInThisProcess(big));
        delete compute;

        // The descriptor is gone as soon as delete returns, which shows that the destructor waited
        // for the reading to end.
        QVERIFY(!isOpenInThisProcess(big));
        QTest::qWait(100);
        QCOMPARE(done.size(), 0);
    }

    void computeNow_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("checksum");

        QTest::newRow("a readable file gives its checksum") << QStringLiteral("abc") << QByteArray("SHA1") << sha1OfAbc;
        QTest::newRow("a missing file gives a null result") << QStringLiteral("missing") << QByteArray("SHA1") << QByteArray();
        QTest::newRow("an unknown type gives a null result") << QStringLiteral("abc") << QByteArray("ADLER32") << QByteArray();
    }

    void computeNow()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, checksum);

        QTemporaryDir dir;
        QVERIFY(!writeFile(dir, QStringLiteral("abc"), "abc").isEmpty());
        const QByteArray now = ComputeChecksum::computeNow(dir.filePath(name), type);
        QCOMPARE(now, checksum);
        // QCOMPARE takes a null and an empty QByteArray as equal, so nullness needs a check of its
        // own.
        QCOMPARE(now.isNull(), checksum.isEmpty());
        QCOMPARE(ComputeChecksum::computeNowOnFile(dir.filePath(name), type), checksum);
    }

    // The type is what stands before the colon in the other header; the digits after it play no
    // part, so "0123" will do. Without a type the hook returns null and logs nothing, while a type
    // that cannot be computed also logs a failure.
    void hook_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("otherHeader");
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<bool>("failureLogged");

        QTest::newRow("the header has the other header's type") << QStringLiteral("abc") << QByteArray("SHA1:0123")
                                                               << QByteArray("SHA1:" + sha1OfAbc) << false;
        QTest::newRow("a UTF-8 path is decoded") << QStringLiteral("n\u00e4me") << QByteArray("SHA1:0123")
                                                 << QByteArray("SHA1:" + sha1OfAbc) << false;
        QTest::newRow("Adler32 as the other type") << QStringLiteral("abc") << QByteArray("Adler32:ffff") << QByteArray("Adler32:24d0127")
                                                   << false;
        QTest::newRow("a header without colon has no type") << QStringLiteral("abc") << QByteArray("SHA1") << QByteArray() << false;
        QTest::newRow("a header with an empty type") << QStringLiteral("abc") << QByteArray(":0123") << QByteArray() << false;
        QTest::newRow("an unknown type fails") << QStringLiteral("abc") << QByteArray("sha1:0123") << QByteArray() << true;
        QTest::newRow("a missing file fails") << QStringLiteral("missing") << QByteArray("SHA1:0123") << QByteArray() << true;
    }

    void hook()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, otherHeader);
        QFETCH(QByteArray, header);
        QFETCH(bool, failureLogged);

        QTemporaryDir dir;
        QVERIFY(!writeFile(dir, QStringLiteral("abc"), "abc").isEmpty());
        QVERIFY(!writeFile(dir, QStringLiteral("n\u00e4me"), "abc").isEmpty());
        Fixtures::LogCapture log;
        // The path goes in as encoded bytes, which the hook must decode to find the file with the
        // non-ASCII name.
        const QByteArray result = REzirChecksumHook::hook(QFile::encodeName(dir.filePath(name)), otherHeader, nullptr);
        QCOMPARE(result, header);
        QCOMPARE(result.isNull(), header.isEmpty());
        QCOMPARE(log.matching(QStringLiteral("Failed to compute checksum")).size(), failureLogged ? 1 : 0);
    }
};

QTEST_GUILESS_MAIN(TestComputeChecksum)
#include "tst_computechecksum.moc"
