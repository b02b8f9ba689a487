/*
 * Feeds pseudo-random bytes piece by piece into a StreamingChecksum and compares the result with a
 * digest that zlib or QCryptographicHash computes over the same bytes in one call. Several sizes
 * are built from inlineDigestBytes, so that data ends before, at or beyond the point where
 * digesting moves to a thread. Where a test needs pieces to be waiting for certain, it first posts
 * a job to the shared DigestQueue that blocks on a semaphore, and releases it later.
 */
#include "transfers/streamingchecksum.h"
#include "transfers/digestqueue.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QFile>
#include <QtCore/QRandomGenerator>
#include <QtCore/QSemaphore>
#include <QtCore/QThread>
#include <QtTest/QtTest>

#include <zlib.h>

#include <cstring>

using namespace FHX;

namespace {

// The number of threads of this process, from the kernel's own count.
int threadCount()
{
    // Works on Linux only; -1 stands for an unreadable file or a missing line, so callers have to
    // check for a positive count.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("Threads:")) {
            // "Threads:" is 8 characters long, so a line "Threads:\t5" leaves "\t5", which trims
            // to 5.
            return line.mid(8).trimmed().toInt();
        }
    }
    return -1;
}

// The fixed seed gives the same bytes on each run, so a failing digest can be reproduced.
QByteArray randomBytes(qint64 size)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(7);
    for (qint64 i = 0; i < size; ++i) {
        data[i] = char(generator.generate());
    }
    return data;
}

// The checksum of the whole data at once, as a file's checksum is computed.
QByteArray wholeChecksum(const QByteArray &type, const QByteArray &data)
{
    if (type == "Adler32") {
        // The inner call with Z_NULL yields Adler-32's start value. Base 16 without padding drops
        // leading zeros, and the streamed result has to have the same form.
        return QByteArray::number(quint32(adler32(adler32(0L, Z_NULL, 0), reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size()))), 16);
    }
    // SHA3-256 is the fallback for every name not listed, so a new type in the test table needs
    // its own branch here.
    const QCryptographicHash::Algorithm algorithm = type == "MD5" ? QCryptographicHash::Md5
        : type == "SHA1"                                           ? QCryptographicHash::Sha1
        : type == "SHA256"                                         ? QCryptographicHash::Sha256
                                                                   : QCryptographicHash::Sha3_256;
    return QCryptographicHash::hash(data, algorithm).toHex();
}

} // namespace

class TestStreamingChecksum : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sameAsTheWholeData_data()
    {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("pieceSize");

        const qint64 inlineBytes = StreamingChecksum::inlineDigestBytes;
        for (const char *type : {"SHA1", "MD5", "SHA256", "SHA3-256", "Adler32"}) {
            // 107000 bytes make six full pieces of 16384 and a last one of 8696, so the short tail
            // is covered too.
            QTest::addRow("%s of a small file", type) << QByteArray(type) << qint64(107000) << qint64(16384);
            QTest::addRow("%s of a large file, handed over to its thread", type)
                << QByteArray(type) << 3 * inlineBytes + 12345 << qint64(256 * 1024);
        }
        // The second piece has 101 bytes: it starts 100 bytes before the inline limit and ends one
        // byte past it.
        QTest::newRow("a piece that crosses into the thread's part") << QByteArray("SHA1") << inlineBytes + 1 << inlineBytes - 100;
        QTest::newRow("the thread starts exactly after the inline part") << QByteArray("SHA1") << 2 * inlineBytes << inlineBytes;
    }

    void sameAsTheWholeData()
    {
        QFETCH(QByteArray, type);
        QFETCH(qint64, size);
        QFETCH(qint64, pieceSize);

        const QByteArray data = randomBytes(size);
        StreamingChecksum checksum(type);
        QVERIFY(checksum.isValid());
        for (qint64 at = 0; at < size; at += pieceSize) {
            checksum.addData(data.constData() + at, qMin(pieceSize, size - at));
        }
        QCOMPARE(checksum.result(), wholeChecksum(type, data));
    }

    // The first call alone exceeds the inline limit by 5000 bytes. If any of that work survived
    // the reset, the digest would not match that of the 2000 bytes added afterwards.
    void resetStartsOverAfterTheThreadRan()
    {
        const QByteArray data = randomBytes(StreamingChecksum::inlineDigestBytes + 5000);
        StreamingChecksum checksum("SHA1");
        checksum.addData(data.constData(), data.size());
        checksum.addData(data.constData(), 100);
        checksum.reset();
        checksum.addData(data.constData(), 2000);
        QCOMPARE(checksum.result(), wholeChecksum("SHA1", data.first(2000)));
    }

    // The download job hands over the array it read into and reads the next
    // piece into an array again at once; what it writes then is not what it
    // handed over, whenever the digest gets to it.
    void sharedPiecesAreDigestedAsHandedOver()
    {
        const qint64 pieceSize = 256 * 1024;
        const QByteArray data = randomBytes(StreamingChecksum::inlineDigestBytes + 20 * pieceSize + 777);
        StreamingChecksum checksum("SHA1");
        QByteArray piece;
        for (qint64 at = 0; at < data.size(); at += pieceSize) {
            const qint64 size = qMin(pieceSize, data.size() - at);
            // Writing to an array that is still shared would first copy its old bytes, which are
            // overwritten at once anyway; a fresh array spares that copy.
            if (piece.isEmpty() || !piece.isDetached()) {
                piece = QByteArray(pieceSize, Qt::Uninitialized);
            }
            std::memcpy(piece.data(), data.constData() + at, size_t(size));
            checksum.addData(piece, size);
            // If the checksum shares the array, data() detaches it and only this copy is
            // overwritten. A checksum that kept a bare pointer to waiting bytes would digest 0xAB
            // instead.
            std::memset(piece.data(), 0xAB, size_t(pieceSize));
        }
        QCOMPARE(checksum.result(), wholeChecksum("SHA1", data));
    }

    // A run of thousands of files would otherwise make and end a thread for
    // each of them: one thread serves the whole process.
    void aRunOfFilesSharesOneDigestThread()
    {
        const QByteArray data = randomBytes(200 * 1024);
        const QByteArray expected = wholeChecksum("SHA256", data);
        int threadsAfterFirst = -1;
        for (int file = 0; file < 20; ++file) {
            StreamingChecksum checksum("SHA256");
            for (qint64 at = 0; at < data.size(); at += 16384) {
                checksum.addData(data.constData() + at, qMin<qint64>(16384, data.size() - at));
            }
            QCOMPARE(checksum.result(), expected);
            if (file == 0) {
                // The count is taken after the first result, when a thread started for that file
                // is already included. One more thread per file would then show up as a
                // difference.
                threadsAfterFirst = threadCount();
                QVERIFY(threadsAfterFirst > 0);
            } else {
                QCOMPARE(threadCount(), threadsAfterFirst);
            }
        }
    }

    void whenDigestedCallsBackThroughTheEventLoopOnlyWhenPiecesWait()
    {
        QObject context;
        StreamingChecksum small("SHA1");
        small.addData(QByteArray(100, 'x'), 100);
        bool called = false;
        QVERIFY(!small.whenDigested(&context, [&called] { called = true; }));

        // The digest thread is held up by another owner's work, so that the
        // pieces surely wait.
        QSemaphore release;
        // Only the address matters here: it identifies an owner other than the checksum.
        const int otherOwner = 0;
        DigestQueue::instance().post(&otherOwner, 0, 1, [&release] { release.acquire(); });
        const QByteArray data = randomBytes(StreamingChecksum::inlineDigestBytes * 8 + 123);
        StreamingChecksum checksum("SHA1");
        checksum.addData(data, data.size());
        QVERIFY(checksum.whenDigested(&context, [&called] { called = true; }));
        QCoreApplication::processEvents();
        QVERIFY(!called);
        release.release();
        // The call comes through the event loop, never from the digest thread.
        QThread::msleep(20);
        // Sleeping does not run this thread's event loop, so a flag set by now could only have
        // come from another thread. QTRY_VERIFY then runs the loop and lets the call arrive.
        QVERIFY(!called);
        QTRY_VERIFY(called);
        QCOMPARE(checksum.result(), wholeChecksum("SHA1", data));
    }

    // Small pieces add up: once past the inline part, they go to the digest
    // thread all the same.
    void smallPiecesBeyondTheInlinePartGoToTheDigestThread()
    {
        QSemaphore release;
        const int otherOwner = 0;
        DigestQueue::instance().post(&otherOwner, 0, 1, [&release] { release.acquire(); });
        const QByteArray data = randomBytes(StreamingChecksum::inlineDigestBytes * 4);
        StreamingChecksum checksum("SHA1");
        // Each call passes a full 4096 bytes without trimming the last, so four times
        // inlineDigestBytes must remain a multiple of 4096.
        for (qint64 at = 0; at < data.size(); at += 4096) {
            checksum.addData(data.constData() + at, 4096);
        }
        QObject context;
        bool called = false;
        // With the digest thread blocked, true means that pieces are waiting; had all of them been
        // digested inline, this would be false.
        QVERIFY(checksum.whenDigested(&context, [&called] { called = true; }));
        release.release();
        QTRY_VERIFY(called);
        QCOMPARE(checksum.result(), wholeChecksum("SHA1", data));
    }
};

QTEST_GUILESS_MAIN(TestStreamingChecksum)
#include "tst_streamingchecksum.moc"
