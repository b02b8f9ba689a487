/*
 * Reads byte ranges of files through an UploadDevice the way a network request would, and compares
 * what comes out with slices of the known content. The return value of a read carries the meaning
 * throughout: a positive count is data, 0 means nothing for now, and -1 means the end or an error.
 * Choking and bandwidth quotas turn reads into 0, and the readyRead signal, delivered through the
 * event loop, tells when to try again. Most tests share one 150-byte file; those that change or
 * need other content write their own.
 */
#include "transfers/uploaddevice.h"

#include "tempfiles.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

using namespace FHX;

namespace {

using Fixtures::pattern;

// Everything one read call hands out, and what it returned.
struct ReadResult
{
    qint64 returned = 0;
    QByteArray data;
};

ReadResult readOnce(QIODevice &device, qint64 max)
{
    ReadResult result;
    result.data.resize(max);
    result.returned = device.read(result.data.data(), max);
    // A failed read returns -1, which is clamped to 0 for the resize; data is then empty, and only
    // `returned` tells the end from a read that had nothing to give yet.
    result.data.resize(qMax<qint64>(0, result.returned));
    return result;
}

} // namespace

class TestUploadDevice : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _dir;
    QString _path;
    QByteArray _content;

private Q_SLOTS:
    // QtTest runs this once before the other tests. The local QFile closes on return, which
    // flushes the content before any device reads it.
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        _path = _dir.filePath(QStringLiteral("data.bin"));
        _content = pattern(150);
        QFile file(_path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(_content), _content.size());
    }

    void rangeShrinksToTheFile_data()
    {
        QTest::addColumn<qint64>("start");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("openedSize");

        QTest::newRow("a range inside the file keeps its size") << qint64(10) << qint64(50) << qint64(50);
        // From offset 100 only 150 - 100 = 50 bytes are left, so the requested 100 become 50.
        QTest::newRow("a range past the end of the file shrinks to what is there") << qint64(100) << qint64(100) << qint64(50);
        // Here 150 - 200 would be negative; the size must stop at 0, and the device still opens.
        QTest::newRow("a range that starts beyond the file is empty") << qint64(200) << qint64(10) << qint64(0);
    }

    void rangeShrinksToTheFile()
    {
        QFETCH(qint64, start);
        QFETCH(qint64, size);
        QFETCH(qint64, openedSize);

        UploadDevice device(_path, start, size, nullptr);
        QVERIFY(device.open(QIODevice::ReadOnly));
        QCOMPARE(device.size(), openedSize);

        // The ask is larger than any of the ranges, so one read has to return the whole range and
        // stop at its end, not at the file's.
        const ReadResult all = readOnce(device, 1000);
        if (openedSize == 0) {
            QCOMPARE(all.returned, qint64(-1));
        } else {
            QCOMPARE(all.data, _content.mid(start, openedSize));
        }
        QVERIFY(device.atEnd());
        QCOMPARE(readOnce(device, 1000).returned, qint64(-1));
    }

    void missingFileDoesNotOpen()
    {
        UploadDevice device(_dir.filePath(QStringLiteral("missing.bin")), 0, 10, nullptr);
        QVERIFY(!device.open(QIODevice::ReadOnly));
        QVERIFY(!device.errorString().isEmpty());
        QVERIFY(!device.isOpen());
    }

    void aFileThatShrankAfterOpenIsAnError()
    {
        // Waiting for bytes that never come would stall the request for good.
        const QString path = Fixtures::writeFile(_dir, QStringLiteral("shrinks.bin"), _content);
        QVERIFY(!path.isEmpty());
        UploadDevice device(path, 0, 150, nullptr);
        QVERIFY(device.open(QIODevice::ReadOnly));
        // The device took its length of 150 at open, so it now promises 90 bytes more than the
        // file holds.
        QVERIFY(QFile::resize(path, 60));

        QCOMPARE(readOnce(device, 100).data, _content.left(60));
        // The expected message has to be announced before the read that logs it; the test also
        // fails if it never appears.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("ended 90 bytes before the length")));
        QCOMPARE(readOnce(device, 100).returned, qint64(-1));
        QCOMPARE(device.errorString(), QStringLiteral("The file %1 became shorter while it was uploaded").arg(path));
        // The device still owes 90 bytes, so it must not look like a completed upload.
        QVERIFY(!device.atEnd());

        // Opened again, the device takes the file as it is now.
        device.close();
        QVERIFY(device.open(QIODevice::ReadOnly));
        QCOMPARE(device.size(), qint64(60));
        QCOMPARE(readOnce(device, 100).data, _content.left(60));
    }

    void refusesWriting()
    {
        UploadDevice device(_path, 0, 10, nullptr);
        QVERIFY(!device.open(QIODevice::ReadWrite));
        QVERIFY(!device.open(QIODevice::WriteOnly));

        QVERIFY(device.open(QIODevice::ReadOnly));
        // This text comes from QIODevice itself, which rejects the write because of the open mode.
        // It contains the class name with its namespace, so renaming the class changes it.
        QTest::ignoreMessage(QtWarningMsg, "QIODevice::write (FHX::UploadDevice): ReadOnly device");
        QCOMPARE(device.write("x"), qint64(-1));
        QFile file(_path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), _content);
    }

    void seekMovesWithinTheRange()
    {
        UploadDevice device(_path, 100, 100, nullptr);
        QVERIFY(device.open(QIODevice::ReadOnly));
        QCOMPARE(device.size(), qint64(50));

        // Positions count from the start of the range: 100 + 20 is offset 120 in the file. Reading
        // 10 bytes moves on to 130, where the read after the refused seeks continues.
        QVERIFY(device.seek(20));
        QCOMPARE(readOnce(device, 10).data, _content.mid(120, 10));

        QVERIFY(!device.seek(51));
        QVERIFY(!device.seek(-1));
        // A refused seek leaves the position alone.
        QCOMPARE(readOnce(device, 5).data, _content.mid(130, 5));

        // Seeking to exactly the size is allowed, unlike 51 above, and leaves nothing to read.
        QVERIFY(device.seek(50));
        QCOMPARE(readOnce(device, 10).returned, qint64(-1));
    }

    void reopenedDeviceStartsOver()
    {
        // What the network layer does before sending a request again.
        UploadDevice device(_path, 40, 30, nullptr);
        QVERIFY(device.open(QIODevice::ReadOnly));
        QCOMPARE(readOnce(device, 100).data, _content.mid(40, 30));
        device.close();

        // The first pass consumed all 30 bytes, so a position kept across close() would give an
        // empty second pass.
        QVERIFY(device.open(QIODevice::ReadOnly));
        QVERIFY(device.seek(0));
        QCOMPARE(readOnce(device, 100).data, _content.mid(40, 30));
    }

    void chokedDeliversNothingUntilReleased()
    {
        UploadDevice device(_path, 0, 150, nullptr);
        QVERIFY(device.open(QIODevice::ReadOnly));
        QSignalSpy readyRead(&device, &QIODevice::readyRead);

        device.setChoked(true);
        // The result has to be 0 and not -1, which the reader would take for the end of the body.
        QCOMPARE(readOnce(device, 100).returned, qint64(0));
        QCOMPARE(readOnce(device, 100).returned, qint64(0));
        QCoreApplication::processEvents();
        QCOMPARE(readyRead.count(), 0);

        device.setChoked(false);
        // The network layer learns from the event loop that it may read again.
        QCOMPARE(readyRead.count(), 0);
        // wait() runs the event loop, so the signal that was still missing right after the release
        // can arrive now.
        QVERIFY(readyRead.wait(1000));
        QCOMPARE(readOnce(device, 200).data, _content);
    }

    void quotaBoundsLimitedReads()
    {
        UploadDevice device(_path, 0, 150, nullptr);
        QVERIFY(device.open(QIODevice::ReadOnly));
        QSignalSpy readyRead(&device, &QIODevice::readyRead);

        device.setBandwidthLimited(true);
        // A limited device without a quota gives nothing, just like a choked one.
        QCOMPARE(readOnce(device, 100).returned, qint64(0));

        device.giveBandwidthQuota(40);
        QVERIFY(readyRead.wait(1000));
        const ReadResult first = readOnce(device, 100);
        QCOMPARE(first.data, _content.first(40));
        QCOMPARE(readOnce(device, 100).returned, qint64(0));

        // A new quota replaces what was left; unused quota is not saved up.
        device.giveBandwidthQuota(30);
        // The second quota counts alone: the next read gets 25 bytes, not 30 + 25 = 55.
        device.giveBandwidthQuota(25);
        QCOMPARE(readOnce(device, 100).data, _content.mid(40, 25));
        QCOMPARE(readOnce(device, 100).returned, qint64(0));

        device.setBandwidthLimited(false);
        // 40 + 25 = 65 bytes are out by now; without the limit the other 85 come in a single read.
        QCOMPARE(readOnce(device, 200).data, _content.mid(65));
    }

    // The network layer asks for 16 KiB at a time, while the file is read in
    // much larger blocks: every byte of a range that spans several blocks
    // comes out once and in order, from any position a rewind chose.
    void largeRangeInSmallAsks_data()
    {
        QTest::addColumn<qint64>("start");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("seekTo");
        QTest::addColumn<qint64>("quota");

        const qint64 mib = 1024 * 1024;
        QTest::newRow("a range of several blocks from an odd offset") << qint64(1000) << 2 * mib + 7 << qint64(0) << qint64(0);
        QTest::newRow("a rewind into the second block") << qint64(3) << 2 * mib << mib + 12345 << qint64(0);
        QTest::newRow("a rewind to the very start after reading") << qint64(0) << mib + 1 << qint64(0) << qint64(0);
        // The rewind leaves 150 bytes to read, while the first half of the range is read in
        // portions of at most 5000 bytes instead of 16384.
        QTest::newRow("a quota smaller than an ask takes several asks") << qint64(17) << mib + 100 << mib - 50 << qint64(5000);
        // The file is 11 bytes short of 3 MiB, so of the 2 MiB asked for only 1 MiB - 11 bytes
        // exist.
        QTest::newRow("a range cut by the end of the file") << 2 * mib << 2 * mib << qint64(100) << qint64(0);
    }

    void largeRangeInSmallAsks()
    {
        QFETCH(qint64, start);
        QFETCH(qint64, size);
        QFETCH(qint64, seekTo);
        QFETCH(qint64, quota);

        const QByteArray content = pattern(3 * 1024 * 1024 - 11);
        const QString path = _dir.filePath(QStringLiteral("large.bin"));
        {
            // The inner scope closes the file before the device opens it. Truncate matters because
            // each row writes the same path again.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(file.write(content), content.size());
        }
        // mid() cuts the range at the end of the content, which is the same shrinking the device
        // has to do.
        const QByteArray expected = content.mid(start, size);

        UploadDevice device(path, start, size, nullptr);
        QVERIFY(device.open(QIODevice::ReadOnly));
        QCOMPARE(device.size(), qint64(expected.size()));
        const auto readToEnd = [&device, quota]() {
            QByteArray all;
            for (;;) {
                // The quota is renewed before each ask; once it is used up, a read returns 0 and
                // the loop would end too early.
                if (quota > 0) {
                    device.setBandwidthLimited(true);
                    device.giveBandwidthQuota(quota);
                }
                const ReadResult piece = readOnce(device, 16 * 1024);
                if (piece.returned <= 0) {
                    break;
                }
                if (quota > 0 && piece.returned > quota) {
                    // QVERIFY returns without a value and cannot be used in this lambda, so a text
                    // that differs from the expected content makes the comparison outside fail.
                    return QByteArray("more than the quota");
                }
                all += piece.data;
            }
            return all;
        };

        // Half the range, then a rewind: what the network layer does when it
        // sends the request again.
        for (qint64 taken = 0; taken < expected.size() / 2;) {
            if (quota > 0) {
                device.setBandwidthLimited(true);
                device.giveBandwidthQuota(quota);
            }
            const ReadResult piece = readOnce(device, 16 * 1024);
            QVERIFY(piece.returned > 0);
            // Each piece is checked at its own offset, so a repeated or skipped block shows up
            // where it happens.
            QVERIFY(piece.data == expected.mid(taken, piece.returned));
            taken += piece.returned;
        }
        QVERIFY(device.seek(seekTo));
        QVERIFY(readToEnd() == expected.mid(seekTo));
        QVERIFY(device.atEnd());
    }

    void quotaAtTheEndAsksForNothing()
    {
        UploadDevice device(_path, 0, 10, nullptr);
        QVERIFY(device.open(QIODevice::ReadOnly));
        QCOMPARE(readOnce(device, 100).returned, qint64(10));
        QVERIFY(device.atEnd());

        QSignalSpy readyRead(&device, &QIODevice::readyRead);
        // All 10 bytes are out, so a readyRead now would only invite a read that has nothing to
        // return. processEvents() gives a queued signal the chance to show up before the count is
        // checked.
        device.giveBandwidthQuota(4096);
        QCoreApplication::processEvents();
        QCOMPARE(readyRead.count(), 0);
    }
};

// No GUI is needed, but the QCoreApplication made here provides the event loop that the readyRead
// tests depend on.
QTEST_GUILESS_MAIN(TestUploadDevice)
#include "tst_uploaddevice.moc"
