// Desktop notifications as the desktop's notification service receives them:
// a fake service on the suite's private session bus records each call.

#include "platform/desktopnotifications.h"

#include "fakedesktop.h"

#include <QtCore/QCoreApplication>
#include <QtDBus/QDBusConnection>
#include <QtTest/QtTest>

using namespace FHX;

// Every case that expects a delivery starts its own fake service, sends through the Platform
// functions and looks up the record by me(), the unique name of this process's session bus
// connection. Filtering by that name keeps calls from other senders on the bus out of the counts.
class TestDesktopNotifications : public QObject
{
    Q_OBJECT

    static QString me() { return QDBusConnection::sessionBus().baseService(); }

private Q_SLOTS:
    // A skip raised here skips every case in the class, so a machine without a session bus reports
    // a skip and not a row of failures.
    void initTestCase()
    {
        if (!QDBusConnection::sessionBus().isConnected()) {
            QSKIP("No D-Bus session bus: run the test inside dbus-run-session");
        }
    }

    void notificationReachesTheService_data()
    {
        QTest::addColumn<QStringList>("capabilities");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("received");

        // Holds an ampersand, angle brackets and quotes, the characters the first row expects
        // escaped. The ampersand has to be escaped before the others: done last, it would turn
        // "&lt;b" into "&amp;lt;b".
        const QString text = QStringLiteral("R&D <b>report</b> \"draft\".txt");
        QTest::newRow("a service that reads markup gets the body escaped")
            << QStringList{QStringLiteral("body"), QStringLiteral("body-markup")} << text
            << QStringLiteral("R&amp;D &lt;b&gt;report&lt;/b&gt; &quot;draft&quot;.txt");
        QTest::newRow("a service that shows plain text gets the body as it is") << QStringList{QStringLiteral("body")} << text << text;
        QTest::newRow("a service without capabilities gets the body as it is") << QStringList() << text << text;
    }

    void notificationReachesTheService()
    {
        QFETCH(QStringList, capabilities);
        QFETCH(QString, body);
        QFETCH(QString, received);

        Fixtures::FakeDesktop::Options options;
        options.trayHost = false;
        options.capabilities = capabilities;
        Fixtures::FakeDesktop desktop(options);
        QVERIFY2(desktop.error().isEmpty(), qPrintable(desktop.error()));
        QVERIFY(Platform::desktopNotificationServiceAvailable());

        Platform::DesktopNotification notification;
        notification.appName = QStringLiteral("Tessarine");
        notification.appIcon = QStringLiteral("tessarine");
        notification.summary = QStringLiteral("Sync <finished>");
        notification.body = body;
        notification.desktopEntry = QStringLiteral("com.stratovel.desktopclient.tessarine");
        QVERIFY(Platform::showDesktopNotification(notification));

        // The record need not be there when the send returns, so this runs the event loop and
        // looks again, for up to 30 seconds. It waits for exactly one record, which makes the call
        // to first() below valid.
        QTRY_COMPARE_WITH_TIMEOUT(desktop.notificationsFrom(me()).size(), 1, 30000);
        const Fixtures::RecordedNotification seen = desktop.notificationsFrom(me()).first();
        QCOMPARE(seen.appName, QStringLiteral("Tessarine"));
        // In the notification protocol an id of 0 asks for a new notification and replaces none.
        QCOMPARE(seen.replacesId, 0u);
        QCOMPARE(seen.appIcon, QStringLiteral("tessarine"));
        // The summary is never markup.
        QCOMPARE(seen.summary, QStringLiteral("Sync <finished>"));
        QCOMPARE(seen.body, received);
        QVERIFY(seen.actions.isEmpty());
        QCOMPARE(seen.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("com.stratovel.desktopclient.tessarine"));
        // No timeout was set on the notification, so this is the default that goes out.
        QCOMPARE(seen.expireTimeout, 10000);
    }

    void withoutDesktopEntryNoHintIsSent()
    {
        Fixtures::FakeDesktop::Options options;
        options.trayHost = false;
        Fixtures::FakeDesktop desktop(options);
        QVERIFY2(desktop.error().isEmpty(), qPrintable(desktop.error()));

        Platform::DesktopNotification notification;
        notification.summary = QStringLiteral("Title");
        notification.body = QStringLiteral("Text");
        // Differs from the default of 10000 expected above, so the check below can tell a value
        // passed on from one ignored.
        notification.timeoutMs = 2500;
        QVERIFY(Platform::showDesktopNotification(notification));

        QTRY_COMPARE_WITH_TIMEOUT(desktop.notificationsFrom(me()).size(), 1, 30000);
        const Fixtures::RecordedNotification seen = desktop.notificationsFrom(me()).first();
        QVERIFY(seen.hints.isEmpty());
        QCOMPARE(seen.expireTimeout, 2500);
    }

    void withoutServiceTheCallerIsTold()
    {
        {
            // A service that came and went leaves nothing behind.
            Fixtures::FakeDesktop::Options options;
            options.trayHost = false;
            Fixtures::FakeDesktop desktop(options);
            QVERIFY2(desktop.error().isEmpty(), qPrintable(desktop.error()));
        }
        // The block above has ended, so its fake service is destroyed by now. Availability must
        // follow the bus as it is at this moment, not an answer remembered from earlier.
        QVERIFY(!Platform::desktopNotificationServiceAvailable());
        Platform::DesktopNotification notification;
        notification.summary = QStringLiteral("Title");
        QVERIFY(!Platform::showDesktopNotification(notification));
    }
};

// Runs the cases under a QCoreApplication, which gives D-Bus an event loop without needing a
// display.
QTEST_GUILESS_MAIN(TestDesktopNotifications)
#include "tst_desktopnotifications.moc"
