/*
 * Checks an owner of a native handle by recording what its closer callback receives. The cases
 * with a lambda let handles die in an inner scope, then look at the list or counter outside it to
 * see what was closed and how often. One case uses a real pipe and asks the kernel whether its
 * descriptors are gone. The error text test runs once for each row its _data method supplies.
 */
#include "common/handle.h"
#include "common/utility.h"

#include <QtTest/QtTest>

#include <fcntl.h>
#include <unistd.h>

using namespace FHX;
using Utility::Handle;

class TestHandle : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void closesOnceAcrossMoves()
    {
        QList<Utility::NativeHandle> closed;
        auto closer = [&closed](Utility::NativeHandle h) { closed.append(h); };
        {
            Handle first(5, closer);
            Handle second(std::move(first));
            QVERIFY(!first);
            QVERIFY(second);
            Handle third;
            third = std::move(second);
            // Move assignment exchanges: the moved-from object now holds nothing.
            QVERIFY(third);
            QVERIFY(!second);
        }
        // The 5 passes from first to second to third and three destructors run, yet only one
        // closing is recorded.
        QCOMPARE(closed, QList<Utility::NativeHandle>{5});
    }

    void moveAssignmentClosesThePreviousHandleThroughTheOther()
    {
        QList<Utility::NativeHandle> closed;
        auto closer = [&closed](Utility::NativeHandle h) { closed.append(h); };
        Handle a(1, closer);
        {
            Handle b(2, closer);
            a = std::move(b);
            QCOMPARE(static_cast<Utility::NativeHandle>(a), 2);
        }
        // The exchange left b holding 1, so that is closed when b's scope ends, while a still
        // holds 2.
        QCOMPARE(closed, QList<Utility::NativeHandle>{1});
        a.close();
        a.close();
        QCOMPARE(closed, (QList<Utility::NativeHandle>{1, 2}));
    }

    void invalidAndNullHandles()
    {
        int calls = 0;
        {
            Handle invalid(Platform::InvalidNativeHandle, [&calls](Utility::NativeHandle) { ++calls; });
            QVERIFY(!invalid);
        }
        QCOMPARE(calls, 0);
        {
            // Descriptor 0 is valid on POSIX, so it must test true and reach the closer.
            Handle null(0, [&calls](Utility::NativeHandle h) { QCOMPARE(h, 0); ++calls; });
            QVERIFY(null);
        }
        QCOMPARE(calls, 1);
    }

    void closesARealDescriptor()
    {
        int fds[2];
        QCOMPARE(pipe(fds), 0);
        {
            Handle readEnd(fds[0]);
            Utility::HandleDeleter()(fds[1]);
        }
        // F_GETFD fails with -1 once a descriptor is no longer open.
        QCOMPARE(fcntl(fds[0], F_GETFD), -1);
        QCOMPARE(fcntl(fds[1], F_GETFD), -1);
    }

    void formatWinError_data()
    {
        QTest::addColumn<qint64>("code");
        QTest::addColumn<QString>("expected");
        QTest::newRow("an errno value is named in decimal with its text")
            << qint64(EACCES) << QStringLiteral("System error 13: Permission denied");
        // The code arrives as 2147942405; read as a signed 32-bit number it is 2147942405 -
        // 4294967296 = -2147024891.
        QTest::newRow("top bit set is written signed") << qint64(0x80070005) << QStringLiteral("System error -2147024891: Unknown error 0x80070005");
        QTest::newRow("dispatch range") << qint64(0x80040205) << QStringLiteral("System error -2147220987: IDispatch error #5");
        QTest::newRow("no text for the code") << qint64(0x1234567) << QStringLiteral("System error 19088743: Unknown error 0x1234567");
    }

    void formatWinError()
    {
        QFETCH(qint64, code);
        QFETCH(QString, expected);
        QCOMPARE(Utility::formatWinError(static_cast<long>(code)), expected);
    }
};

QTEST_GUILESS_MAIN(TestHandle)
#include "tst_handle.moc"
