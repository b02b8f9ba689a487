// Messages of the tray on a desktop without a tray area (as stock GNOME
// is): the offscreen platform has no tray, and the desktop's notification
// service on the suite's session bus still receives every message.

#include "tray/systray.h"

#include "config/theme.h"

#include "fakedesktop.h"

#include <QtDBus/QDBusConnection>
#include <QtWidgets/QApplication>
#include <QtTest/QtTest>

using namespace FHX;

class TestSystrayMessages : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (!QDBusConnection::sessionBus().isConnected()) {
            QSKIP("No D-Bus session bus: run the test inside dbus-run-session");
        }
        QApplication::setDesktopFileName(QStringLiteral("com.stratovel.desktopclient.tessarine"));
    }

    void withoutTrayMessagesReachTheNotificationService()
    {
        Fixtures::FakeDesktop::Options options;
        options.trayHost = false;
        Fixtures::FakeDesktop desktop(options);
        QVERIFY2(desktop.error().isEmpty(), qPrintable(desktop.error()));

        Systray *tray = Systray::instance();
        tray->setVisible(true);
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
        // Without a tray the window would be a normal one.
        QVERIFY(tray->useNormalWindow());

        tray->showMessage(QStringLiteral("Download finished"), QStringLiteral("a & b.txt"), QSystemTrayIcon::Warning);

        const QString me = QDBusConnection::sessionBus().baseService();
        QTRY_COMPARE_WITH_TIMEOUT(desktop.notificationsFrom(me).size(), 1, 30000);
        const Fixtures::RecordedNotification seen = desktop.notificationsFrom(me).first();
        QCOMPARE(seen.appName, Theme::instance()->appNameGUI());
        QCOMPARE(seen.summary, QStringLiteral("Download finished"));
        QCOMPARE(seen.body, QStringLiteral("a &amp; b.txt"));
        QCOMPARE(seen.expireTimeout, 10000);
        QCOMPARE(seen.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("com.stratovel.desktopclient.tessarine"));
    }
};

QTEST_MAIN(TestSystrayMessages)
#include "tst_systraymessages.moc"
