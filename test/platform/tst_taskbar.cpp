/*
 * Checks taskbarEdge(), which infers the panel's side from how far the available area falls short
 * of the screen. Each row gives both rectangles in desktop coordinates and the edge expected: the
 * widest gap wins, and Bottom is the answer for ties and for input that tells nothing.
 */
#include "platform/taskbar.h"

#include <QtTest/QtTest>

using namespace FHX;
using Platform::TaskbarEdge;

class TestTaskbar : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void theEdgeIsWhereTheAvailableAreaStopsShort_data()
    {
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<TaskbarEdge>("edge");

        const QRect full(0, 0, 1920, 1080);
        // The available area ends at 1040 of 1080, a gap of 40 at the bottom and none elsewhere.
        QTest::newRow("a panel at the bottom") << full << QRect(0, 0, 1920, 1040) << TaskbarEdge::Bottom;
        QTest::newRow("a panel on the left") << full << QRect(48, 0, 1872, 1080) << TaskbarEdge::Left;
        QTest::newRow("a panel at the top") << full << QRect(0, 32, 1920, 1048) << TaskbarEdge::Top;
        QTest::newRow("a panel on the right") << full << QRect(0, 0, 1880, 1080) << TaskbarEdge::Right;
        QTest::newRow("no panel at all reads as the bottom") << full << full << TaskbarEdge::Bottom;
        // The gaps are 70 on the left and 32 at the top, so the wider one decides.
        QTest::newRow("a top bar and a wider dock on the left: the dock") << full << QRect(70, 32, 1850, 1048) << TaskbarEdge::Left;
        // The area ends at 40 + 1010 = 1050, which leaves 30 at the bottom against 40 at the top.
        QTest::newRow("a top bar and a narrower bottom panel: the top bar") << full << QRect(0, 40, 1920, 1010) << TaskbarEdge::Top;
        // Here the area ends at 1040, so top and bottom are both 40 and the tie goes to the
        // bottom.
        QTest::newRow("two panels equally wide: the bottom one") << full << QRect(0, 40, 1920, 1000) << TaskbarEdge::Bottom;
        // Gaps count from the screen's own corner: 4480 - 4420 = 60 on the right, and the offset
        // of 1920 is no gap on the left.
        QTest::newRow("a second screen right of the first, panel on its right")
            << QRect(1920, 0, 2560, 1440) << QRect(1920, 0, 2500, 1440) << TaskbarEdge::Right;
        // With negative coordinates the top gap is -1160 - (-1200) = 40, and both rectangles end
        // at 0.
        QTest::newRow("a second screen above, panel at its top")
            << QRect(0, -1200, 1600, 1200) << QRect(0, -1160, 1600, 1160) << TaskbarEdge::Top;
        QTest::newRow("an unknown screen reads as the bottom") << QRect() << QRect() << TaskbarEdge::Bottom;
        // Plain subtraction would give a gap of 1920 on the left; an area that does not meet the
        // screen must not be measured.
        QTest::newRow("an available area outside the screen reads as the bottom")
            << full << QRect(1920, 0, 100, 100) << TaskbarEdge::Bottom;
    }

    void theEdgeIsWhereTheAvailableAreaStopsShort()
    {
        QFETCH(QRect, screen);
        QFETCH(QRect, available);
        QFETCH(TaskbarEdge, edge);
        QCOMPARE(Platform::taskbarEdge(screen, available), edge);
    }
};

QTEST_GUILESS_MAIN(TestTaskbar)
#include "tst_taskbar.moc"
