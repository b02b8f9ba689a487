// The incoming-call window as the program opens it: a call notification on
// the server emulator reaches the account's tray user, which asks the tray
// icon object for the window; CallNotificationDialog.qml is built on the
// tray's own engine and rings until the call ends, the user joins it
// elsewhere, its time is up, or the user answers or declines. Offscreen, or
// on a virtual X display when a person wants pictures of it.

#include "userfixture.h"

#include "app/fernholdgui.h"
#include "tray/activitylistmodel.h"
#include "tray/callstatechecker.h"
#include "tray/systray.h"
#include "tray/usermodel.h"

#include "callhandler.h"
#include "logcapture.h"
#include "notificationshandler.h"
#include "playedbrowser.h"
#include "screenshot.h"
#include "virtualdisplay.h"

#include "platform/soundoutput.h"

#include <QtCore/QJsonArray>
#include <QtCore/QElapsedTimer>
#include <QtGui/QFont>
#include <QtGui/QGuiApplication>
#include <QtQml/QQmlApplicationEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtWidgets/QApplication>

#include "quickitemfinder.h"

using namespace FHX;

namespace {

// The call windows on the screen now.
QList<QQuickWindow *> callWindows()
{
    QList<QQuickWindow *> found;
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        auto *quickWindow = qobject_cast<QQuickWindow *>(window);
        if (quickWindow && quickWindow->objectName() == QLatin1String("callNotificationDialog") && quickWindow->isVisible()) {
            found.append(quickWindow);
        }
    }
    return found;
}

// A call notification as the notifications app writes it: the caller in the
// rich subject, the conversation's token as the object, and what it offers.
QJsonObject callNotification(const QString &token, const QString &caller, const QJsonArray &actions)
{
    return QJsonObject{
        {QStringLiteral("object_type"), QStringLiteral("call")},
        {QStringLiteral("object_id"), token},
        {QStringLiteral("subject"), QStringLiteral("%1 would like to talk with you").arg(caller)},
        {QStringLiteral("message"), QString()},
        {QStringLiteral("link"), QStringLiteral("{server}/index.php/call/%1").arg(token)},
        {QStringLiteral("datetime"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)},
        {QStringLiteral("subjectRichParameters"),
            QJsonObject{{QStringLiteral("user"),
                QJsonObject{{QStringLiteral("type"), QStringLiteral("user")}, {QStringLiteral("id"), caller}, {QStringLiteral("name"), caller}}}}},
        {QStringLiteral("actions"), actions},
    };
}

QJsonObject action(const QString &label, const QString &verb, const QString &link)
{
    return QJsonObject{{QStringLiteral("label"), label}, {QStringLiteral("link"), link}, {QStringLiteral("type"), verb},
        {QStringLiteral("primary"), verb == QLatin1String("WEB")}};
}

} // namespace

class TestCallWindow : public QObject
{
    Q_OBJECT

private:
    UserFixture::Setup _setup;
    AccountState *_alice = nullptr;
    std::unique_ptr<QQmlApplicationEngine> _engine;
    // Every line from the first call on: a missing sound output is told once.
    std::unique_ptr<Fixtures::LogCapture> _log;
    int _serial = 0;

    Systray *tray() const { return Systray::instance(); }
    User *alice() const { return UserModel::instance()->findUserForAccount(_alice); }
    Emulator::NotificationsHandler *notifications() { return _setup.server->dispatcher().handler<Emulator::NotificationsHandler>(); }
    Emulator::CallHandler *calls() { return _setup.server->dispatcher().handler<Emulator::CallHandler>(); }

    QString freshToken() { return QStringLiteral("call%1x").arg(++_serial); }

    // A call to alice rings: the server holds its notification and the call
    // with bob in it, and alice's notifications are fetched.
    QQuickWindow *ring(const QString &token, const QJsonArray &actions = {})
    {
        calls()->setParticipants(token, {QStringLiteral("bob")});
        notifications()->addNotification(QStringLiteral("alice"), callNotification(token, QStringLiteral("bob"), actions));
        alice()->slotRefreshNotifications();
        QQuickWindow *window = nullptr;
        const bool opened = QTest::qWaitFor(
            [&] {
                const auto windows = callWindows();
                window = windows.size() == 1 ? windows.constFirst() : nullptr;
                return window && window->isExposed();
            },
            60000);
        return opened ? window : nullptr;
    }

    static bool click(QQuickWindow *window, const QString &name)
    {
        QQuickItem *target = nullptr;
        if (!QTest::qWaitFor([&] { return (target = findItem(window->contentItem(), name)) && target->width() > 0; }, 60000)) {
            qWarning("no visible item %s", qPrintable(name));
            return false;
        }
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
        return true;
    }

    // Waits until no call window is left, and the last one is gone for good.
    static bool allClosed()
    {
        return QTest::qWaitFor([] { return callWindows().isEmpty(); }, 60000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(10);
        QGuiApplication::setFont(font);

        QVERIFY(_setup.start(this));
        ConfigFile().setOptionalServerNotifications(true);
        _alice = _setup.addAccount(QStringLiteral("alice"));
        QVERIFY(_alice);
        _alice->setDesktopNotificationsAllowed(true);

        const auto trayWindowOpen = [] { return Systray::instance()->isOpen(); };
        User::setTrayWindowOpenQuery(trayWindowOpen);
        ActivityListModel::setTrayWindowOpenQuery(trayWindowOpen);
        fernHoldGui::registerQmlTypes();
        _engine = std::make_unique<QQmlApplicationEngine>();
        tray()->setTrayEngine(_engine.get());
        QTRY_VERIFY_WITH_TIMEOUT(alice(), 60000);
        // The program's logger takes the messages once it exists; the capture
        // goes in front of it.
        Logger::instance();
        _log = std::make_unique<Fixtures::LogCapture>();
    }

    void init()
    {
        // Asked often; a minute of ringing unless a case shortens it.
        CallStateChecker::setDefaultTiming({std::chrono::milliseconds(50), std::chrono::minutes(1)});
    }

    void cleanup()
    {
        for (QQuickWindow *window : callWindows()) {
            tray()->destroyDialog(window);
        }
        QVERIFY(allClosed());
    }

    void cleanupTestCase()
    {
        CallStateChecker::setDefaultTiming({});
        _log.reset();
        _setup.reset();
    }

    void aFreshCallOpensOneWindowThatShowsTheCaller()
    {
        const QString token = freshToken();
        QQuickWindow *window = ring(token,
            QJsonArray{action(QStringLiteral("Answer call"), QStringLiteral("WEB"), QStringLiteral("{server}/index.php/call/") + token),
                action(QStringLiteral("Mute"), QStringLiteral("POST"), QStringLiteral("{server}/ocs/v2.php/apps/confab/mute"))});
        QVERIFY(window);
        QCOMPARE(findItem(window->contentItem(), QStringLiteral("callSubject"))->property("text").toString(),
            QStringLiteral("bob would like to talk with you"));
        QVERIFY(window->flags().testFlag(Qt::FramelessWindowHint));
        QVERIFY(window->flags().testFlag(Qt::WindowStaysOnTopHint));
        QCOMPARE(window->width(), 240);
        // Only the link to the browser gets a button, beside "Decline".
        QVERIFY(findItem(window->contentItem(), QStringLiteral("answerCallButton_0")));
        QVERIFY(!findItem(window->contentItem(), QStringLiteral("answerCallButton_1")));
        QVERIFY(findItem(window->contentItem(), QStringLiteral("declineCallButton")));
        QVERIFY(window->property("parloNotificationData").toMap().value(QStringLiteral("userAvatar")).toString().endsWith(
            QLatin1String("/index.php/avatar/bob/128")));
        // The caller's picture is behind alice's login: it shows, fetched
        // with her credentials.
        // The window rings for a minute, then goes with its items.
        const QPointer<QQuickItem> avatar = findItem(window->contentItem(), QStringLiteral("callerAvatarImage"));
        QVERIFY(avatar);
        const auto avatarStatus = [&avatar] { return avatar ? avatar->property("status").toInt() : -1; };
        const int imageReady = 1; // Image.Ready
        QTRY_COMPARE_WITH_TIMEOUT(avatarStatus(), imageReady, 30000);
        QVERIFY(avatar->implicitWidth() > 0);
        const auto avatarRequests = AccountFixture::requestsTo(*_setup.server, QStringLiteral("/index.php/avatar/bob/128"));
        QVERIFY(!avatarRequests.isEmpty());
        for (const auto &request : avatarRequests) {
            QCOMPARE(request.status, 200);
            QCOMPARE(request.user, QStringLiteral("alice"));
        }
        Fixtures::saveScreenshot(window, QStringLiteral("call-window"));

        // The same notification fetched again rings no second time.
        alice()->slotRefreshNotifications();
        QTest::qWait(500);
        QCOMPARE(callWindows().size(), 1);
    }

    void theWindowClosesWhenTheCallEnds()
    {
        const QString token = freshToken();
        QPointer<QQuickWindow> window = ring(token);
        QVERIFY(window);
        QTRY_VERIFY_WITH_TIMEOUT(!AccountFixture::requestsTo(*_setup.server, QStringLiteral("/call/") + token).isEmpty(), 60000);
        calls()->endCall(token);
        QVERIFY(allClosed());
        QTRY_VERIFY_WITH_TIMEOUT(!window, 60000);
    }

    void theWindowClosesWhenTheUserJoinsElsewhere()
    {
        const QString token = freshToken();
        QVERIFY(ring(token));
        calls()->setParticipants(token, {QStringLiteral("bob"), QStringLiteral("alice")});
        QVERIFY(allClosed());
    }

    void theWindowClosesWhenNobodyAnswersInTime()
    {
        CallStateChecker::setDefaultTiming({std::chrono::milliseconds(50), std::chrono::milliseconds(800)});
        QElapsedTimer ringing;
        ringing.start();
        QVERIFY(ring(freshToken()));
        QVERIFY(allClosed());
        // Qt's coarse timers may fire up to 5 % early.
        QVERIFY(ringing.elapsed() >= 760);
    }

    void declineClosesTheWindowAndStopsAsking()
    {
        const QString token = freshToken();
        QQuickWindow *window = ring(token);
        QVERIFY(window);
        QVERIFY(click(window, QStringLiteral("declineCallButton")));
        QVERIFY(allClosed());
        const qsizetype asked = AccountFixture::requestsTo(*_setup.server, QStringLiteral("/call/") + token).size();
        QTest::qWait(300);
        QCOMPARE(AccountFixture::requestsTo(*_setup.server, QStringLiteral("/call/") + token).size(), asked);
    }

    void answeringOpensTheCallInTheBrowser()
    {
        const QString token = freshToken();
        QQuickWindow *window = ring(token,
            QJsonArray{action(QStringLiteral("Answer call"), QStringLiteral("WEB"), QStringLiteral("{server}/index.php/call/") + token)});
        QVERIFY(window);
        Fixtures::PlayedBrowser browser;
        QVERIFY(click(window, QStringLiteral("answerCallButton_0")));
        QTRY_COMPARE_WITH_TIMEOUT(browser.opened().size(), 1, 60000);
        QCOMPARE(browser.opened().constFirst().path(), QStringLiteral("/index.php/call/") + token);
        QVERIFY(allClosed());
    }

    void withoutASoundOutputTheCallsRingSilentlyWithOneWarning()
    {
        if (Platform::soundOutputAvailable()) {
            QSKIP("This machine has a sound server: the calls rang aloud");
        }
        QVERIFY(_log);
        QCOMPARE(_log->matching(QStringLiteral("No sound output")).size(), 1);
        // Qt's sound back end was never asked, so it did not complain.
        QCOMPARE(_log->matching(QStringLiteral("PulseAudio")).size(), 0);
        QCOMPARE(_log->matching(QStringLiteral("audio device")).size(), 0);
        // The window's bindings all took (pictures may fail to load).
        for (const QString &line : _log->matching(QStringLiteral("CallNotificationDialog.qml"))) {
            QVERIFY2(line.contains(QLatin1String("Image")), qPrintable(line));
        }
    }
};

int main(int argc, char *argv[])
{
    // Offscreen, or on a virtual X display of its own when a person wants
    // pictures of the window (TESSARINE_TEST_SCREENSHOTS).
    Fixtures::VirtualDisplay display;
    if (qEnvironmentVariableIsSet("TESSARINE_TEST_SCREENSHOTS") && display.start()) {
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    QApplication app(argc, argv);
    TestCallWindow test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_callwindow.moc"
