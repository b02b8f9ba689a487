// Where the tray window and a notification window open, on desktops made up
// for each case: the screens with their panels, the cursor, and the tray
// icon's geometry when the tray tells it.

#include "tray/trayplacement.h"

#include <QtTest/QtTest>

using namespace FHX;

namespace {

// QRect counts its last pixel as inside, so this screen ends at x 1919 and y 1079. The expected
// points below are reckoned from those edges, not from 1920 and 1080.
const QRect fullHd(0, 0, 1920, 1080);
// The panels of a 1920x1080 screen at the origin.
const QRect bottomPanel(0, 0, 1920, 1040);
const QRect leftPanel(48, 0, 1872, 1080);
const QRect topPanel(0, 32, 1920, 1048);
// The panel takes 40 px, so the last available column is 1879. With the 4 px gap and a 400 px
// window that gives x 1879 - 4 - 400 = 1475 in the row for this panel.
const QRect rightPanel(0, 0, 1880, 1080);
// A second, larger screen right of the first, without a panel.
const QRect secondScreen(1920, 0, 2560, 1440);

// The icon of the given centre, as an XEmbed tray reports it.
QRect iconAt(int x, int y)
{
    // The odd size of 21 puts QRect::center() exactly on the given point: for x 1800 the icon
    // covers 1790 to 1810. With an even size the centre would be rounded and the expected points
    // would shift.
    return {x - 10, y - 10, 21, 21};
}

// Pairs the two lists by index, so `available` needs an entry for each screen. The first screen is
// the primary one, and a null `icon` stands for a tray that tells no geometry.
TrayPlacement placement(const QList<QRect> &screens, const QList<QRect> &available, const QPoint &cursor, const QRect &icon)
{
    TrayPlacement::Desktop desktop;
    for (qsizetype i = 0; i < screens.size(); ++i) {
        desktop.screens.append({screens.at(i), available.at(i)});
    }
    desktop.primaryScreen = 0;
    desktop.cursor = cursor;
    desktop.trayIconGeometry = icon;
    return TrayPlacement(desktop);
}

// The columns both position tests share. Rows are filled by position, so a caller adds its own
// columns after these and each row streams its values in that same order.
void addDesktopColumns()
{
    QTest::addColumn<QList<QRect>>("screens");
    QTest::addColumn<QList<QRect>>("available");
    QTest::addColumn<QPoint>("cursor");
    QTest::addColumn<QRect>("icon");
    QTest::addColumn<QSize>("size");
}

} // namespace

class TestTrayPlacement : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void theTrayWindowOpensAtTheIconOnThePanelsSide_data()
    {
        addDesktopColumns();
        QTest::addColumn<QPoint>("position");

        const QSize window(400, 510);
        // Centred on the icon the window would start at 1800 - 200 = 1600 and end past 1919, so x
        // becomes 1919 - 400 - 4 = 1515. The available area ends at 1039, which gives y 1039 - 4 -
        // 510 = 525.
        QTest::newRow("panel at the bottom, icon near the right: moved back 4 px inside the screen")
            << QList<QRect>{fullHd} << QList<QRect>{bottomPanel} << QPoint(5, 5) << iconAt(1800, 1060) << window << QPoint(1515, 525);
        QTest::newRow("panel on the left: 4 px right of it at the icon's height, pushed up off the screen's bottom")
            << QList<QRect>{fullHd} << QList<QRect>{leftPanel} << QPoint(5, 5) << iconAt(24, 900) << window << QPoint(52, 565);
        QTest::newRow("panel at the top: under it, centred on the icon")
            << QList<QRect>{fullHd} << QList<QRect>{topPanel} << QPoint(5, 5) << iconAt(1700, 16) << window << QPoint(1500, 36);
        QTest::newRow("panel on the right: left of it, pushed up off the screen's bottom")
            << QList<QRect>{fullHd} << QList<QRect>{rightPanel} << QPoint(5, 5) << iconAt(1900, 1000) << window << QPoint(1475, 565);
        // The null rectangle makes the cursor the anchor: x is 600 - 200 = 400, while y still
        // comes from the panel and not from the cursor's 500.
        QTest::newRow("no icon geometry: at the cursor, above the panel")
            << QList<QRect>{fullHd} << QList<QRect>{bottomPanel} << QPoint(600, 500) << QRect() << window << QPoint(400, 525);
        QTest::newRow("no panel at all: as if at the bottom")
            << QList<QRect>{fullHd} << QList<QRect>{fullHd} << QPoint(600, 500) << QRect() << window << QPoint(400, 565);
        // A panel that reserves no room: the icon's place tells its side.
        QTest::newRow("a top panel that reserves no room: under the icon, at the screen's top")
            << QList<QRect>{fullHd} << QList<QRect>{fullHd} << QPoint(5, 5) << iconAt(1700, 12) << window << QPoint(1500, 4);
        // x is 1919 - 4 - 400 = 1515. The window starts at the icon's centre, y 300, since 300 +
        // 510 still fits on the screen.
        QTest::newRow("a right panel that reserves no room: left of the icon")
            << QList<QRect>{fullHd} << QList<QRect>{fullHd} << QPoint(5, 5) << iconAt(1905, 300) << window << QPoint(1515, 300);
        // x is 3000 - 200 = 2800. This screen's available area ends at 1399, so y is 1399 - 4 -
        // 510 = 885.
        QTest::newRow("the cursor on a second screen: on that screen, above its own panel")
            << QList<QRect>{fullHd, secondScreen} << QList<QRect>{bottomPanel, QRect(1920, 0, 2560, 1400)} << QPoint(3000, 700)
            << QRect() << window << QPoint(2800, 885);
        // Centring on the cursor gives -500 - 200 = -700, left of the primary screen, so x is held
        // at 0 + 4.
        QTest::newRow("the cursor on no screen: the primary one, the window kept 4 px inside its left edge")
            << QList<QRect>{fullHd, secondScreen} << QList<QRect>{bottomPanel, secondScreen} << QPoint(-500, -500) << QRect() << window
            << QPoint(4, 525);
    }

    void theTrayWindowOpensAtTheIconOnThePanelsSide()
    {
        QFETCH(QList<QRect>, screens);
        QFETCH(QList<QRect>, available);
        QFETCH(QPoint, cursor);
        QFETCH(QRect, icon);
        QFETCH(QSize, size);
        QFETCH(QPoint, position);

        QCOMPARE(placement(screens, available, cursor, icon).computeWindowPosition(size.width(), size.height()), position);
    }

    void aNotificationOpensInTheCornerNearestToTheIcon_data()
    {
        addDesktopColumns();
        QTest::addColumn<QString>("currentDesktop");
        QTest::addColumn<QPoint>("position");

        const QSize window(400, 100);
        // The corner lies 20 px inside the available area, at (1899, 1019). The window's size
        // taken off gives (1499, 919).
        QTest::newRow("panel at the bottom, icon near the right: bottom right corner, 20 px in")
            << QList<QRect>{fullHd} << QList<QRect>{bottomPanel} << QPoint(5, 5) << iconAt(1800, 1060) << window << QString()
            << QPoint(1499, 919);
        QTest::newRow("panel at the top, icon at the left: top left corner")
            << QList<QRect>{fullHd} << QList<QRect>{topPanel} << QPoint(5, 5) << iconAt(21, 16) << window << QString() << QPoint(20, 52);
        // The corner is reckoned from the available area: 48 + 20 = 68 across, and 1079 - 20 - 100
        // = 959 down.
        QTest::newRow("panel on the left, icon low: bottom left corner")
            << QList<QRect>{fullHd} << QList<QRect>{leftPanel} << QPoint(5, 5) << iconAt(24, 1000) << window << QString() << QPoint(68, 959);
        QTest::newRow("panel on the right, icon high: top right corner")
            << QList<QRect>{fullHd} << QList<QRect>{rightPanel} << QPoint(5, 5) << iconAt(1900, 30) << window << QString()
            << QPoint(1459, 20);
        // The 20 px spacing is not applied here: 1919 - 400 = 1519, and y stays 0. The name is one
        // entry of a colon-separated list.
        QTest::newRow("GNOME gives no icon geometry: the top right corner, where its notifications come")
            << QList<QRect>{fullHd} << QList<QRect>{bottomPanel} << QPoint(600, 500) << QRect() << window << QStringLiteral("ubuntu:GNOME")
            << QPoint(1519, 0);
        // The second screen's last column is 1920 + 2560 - 1 = 4479, and 4479 - 400 = 4079.
        QTest::newRow("GNOME on a second screen: the top right corner of that screen")
            << QList<QRect>{fullHd, secondScreen} << QList<QRect>{fullHd, secondScreen} << QPoint(3000, 700) << QRect() << window
            << QStringLiteral("GNOME") << QPoint(4079, 0);
        // QRect::center() rounds down to (959, 519); half the window's size taken off gives (759,
        // 469).
        QTest::newRow("neither icon geometry nor GNOME: centred on the available area")
            << QList<QRect>{fullHd} << QList<QRect>{bottomPanel} << QPoint(600, 500) << QRect() << window << QStringLiteral("KDE")
            << QPoint(759, 469);
        QTest::newRow("the desktop's name is compared in its case: \"gnome\" is not GNOME")
            << QList<QRect>{fullHd} << QList<QRect>{bottomPanel} << QPoint(600, 500) << QRect() << window << QStringLiteral("gnome")
            << QPoint(759, 469);
        // The centre is (3199, 719), since (1920 + 4479) / 2 is rounded down; less 200 and 50 that
        // is (2999, 669).
        QTest::newRow("centred on the second screen under the cursor")
            << QList<QRect>{fullHd, secondScreen} << QList<QRect>{fullHd, secondScreen} << QPoint(3000, 700) << QRect() << window
            << QString() << QPoint(2999, 669);
    }

    void aNotificationOpensInTheCornerNearestToTheIcon()
    {
        QFETCH(QList<QRect>, screens);
        QFETCH(QList<QRect>, available);
        QFETCH(QPoint, cursor);
        QFETCH(QRect, icon);
        QFETCH(QSize, size);
        QFETCH(QString, currentDesktop);
        QFETCH(QPoint, position);

        QCOMPARE(placement(screens, available, cursor, icon).notificationWindowPosition(size.width(), size.height(), currentDesktop), position);
    }

    void theAnchorsAreOnTheAvailableArea_data()
    {
        QTest::addColumn<QRect>("icon");
        // The enum travels as an int, which Qt Test can store without a metatype of its own; the
        // test casts it back.
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("spacing");
        QTest::addColumn<QPoint>("windowAnchor");
        QTest::addColumn<QPoint>("notificationAnchor");

        // The screen of the first rows above, with its panel at the bottom.
        QTest::newRow("at the icon") << iconAt(1800, 1060) << int(Systray::NotificationPosition::Default) << 20 << QPoint(1800, 1035)
                                     << QPoint(1899, 1019);
        // Without an icon the window's anchor takes its x from the cursor the test sets, 600, and
        // its y from the panel: 1039 - 4 = 1035. The notification's anchor is the bare corner.
        QTest::newRow("top right corner without spacing") << QRect() << int(Systray::NotificationPosition::TopRight) << 0
                                                          << QPoint(600, 1035) << QPoint(1919, 0);
        QTest::newRow("bottom left corner") << QRect() << int(Systray::NotificationPosition::BottomLeft) << 10 << QPoint(600, 1035)
                                            << QPoint(10, 1029);
    }

    void theAnchorsAreOnTheAvailableArea()
    {
        QFETCH(QRect, icon);
        QFETCH(int, position);
        QFETCH(int, spacing);
        QFETCH(QPoint, windowAnchor);
        QFETCH(QPoint, notificationAnchor);

        // The cursor is the same for all rows, so only the icon decides whether the window's
        // anchor has x 1800 or 600.
        const TrayPlacement desktop = placement({fullHd}, {bottomPanel}, QPoint(600, 500), icon);
        QCOMPARE(desktop.computeWindowReferencePoint(), windowAnchor);
        QCOMPARE(desktop.computeNotificationReferencePoint(spacing, Systray::NotificationPosition(position)), notificationAnchor);
    }
};

// Placement is plain arithmetic on rectangles, so a QCoreApplication is enough and no display is
// needed.
QTEST_GUILESS_MAIN(TestTrayPlacement)
#include "tst_trayplacement.moc"
