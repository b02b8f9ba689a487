// The tray window under a virtual X display with a tray host on the session
// bus: from an Activate on the tray item (over D-Bus, as a desktop sends it)
// until the tray window's first frame, with 500 rows in its activity list,
// against a bare ApplicationWindow of the same size shown on the same
// Activate, in the same run. The tray window is to take at most twice as long.
// Run inside a D-Bus session (scripts/bench.sh does); TESSARINE_BENCH_ROWS
// scales the rows.

#include "benchrun.h"
#include "accounts/accountmanager.h"
#include "accounts/accountstate.h"
#include "config/configfile.h"
#include "config/theme.h"
#include "creds/httpcredentials.h"
#include "app/fernholdgui.h"
#include "app/graphicsapichoice.h"
#include "folders/folderman.h"
#include "tray/activitylistmodel.h"
#include "tray/systray.h"
#include "tray/user.h"
#include "tray/usermodel.h"

#include "accountfixture.h"
#include "benchsize.h"
#include "fakedesktop.h"
#include "pairedruns.h"
#include "virtualdisplay.h"

#include <QtCore/QEventLoop>
#include <QtCore/QScopeGuard>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusMessage>
#include <QtQml/QQmlApplicationEngine>
#include <QtQml/QQmlComponent>
#include <QtQuick/QQuickWindow>
#include <QtWidgets/QApplication>

#include <benchmark/benchmark.h>

#include <cstdio>

using namespace FHX;

namespace {

PairedBenchmarks comparisons;
qint64 rowCount = 500;
std::unique_ptr<Fixtures::FakeDesktop> desktop;
QString itemService;
QQuickWindow *bareWindow = nullptr;
// Which window the next Activate shows.
bool showBareWindow = false;

class QuietCredentials : public HttpCredentials
{
public:
    using HttpCredentials::HttpCredentials;
    void askFromUser() override { }
};

const QByteArray bareQml = R"(
import QtQuick
import QtQuick.Controls
ApplicationWindow {
    required property int windowWidth
    required property int windowHeight
    width: windowWidth
    height: windowHeight
    flags: Qt.Dialog | Qt.FramelessWindowHint
}
)";

// The desktop's Activate on the program's tray item, sent without waiting
// for the answer.
void activate()
{
    QDBusConnection host = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("bench-tray-host"));
    QDBusMessage message = QDBusMessage::createMethodCall(itemService, QStringLiteral("/StatusNotifierItem"),
        QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Activate"));
    message.setArguments({10, 10});
    host.asyncCall(message);
}

bool activateAndWaitForFrame(QQuickWindow *window, Lap &lap)
{
    QEventLoop loop;
    bool shown = false;
    const auto connection = QObject::connect(window, &QQuickWindow::frameSwapped, &loop, [&] {
        shown = true;
        loop.quit();
    });
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    lap.start();
    activate();
    loop.exec();
    lap.stop();
    QObject::disconnect(connection);
    return shown;
}

bool openTrayWindow(Lap &lap)
{
    showBareWindow = false;
    QQuickWindow *window = Systray::instance()->trayWindow();
    const bool shown = activateAndWaitForFrame(window, lap);
    lap.result = QByteArray::number(window->width()) + "x" + QByteArray::number(window->height());
    Systray::instance()->hideWindow();
    QCoreApplication::processEvents();
    return shown;
}

bool openBareWindow(Lap &lap)
{
    showBareWindow = true;
    const bool shown = activateAndWaitForFrame(bareWindow, lap);
    lap.result = QByteArray::number(bareWindow->width()) + "x" + QByteArray::number(bareWindow->height());
    bareWindow->hide();
    QCoreApplication::processEvents();
    return shown;
}

// The service under which Qt registered this process's tray item.
QString ownItem()
{
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    for (const QString &item : desktop->registeredItems()) {
        if (bus->servicePid(item).value() == uint(QCoreApplication::applicationPid())) {
            return item;
        }
    }
    return {};
}

} // namespace

int main(int argc, char **argv)
{
    BenchRun benchRun(&argc, argv);
    Fixtures::VirtualDisplay display;
    if (!display.start("1920x1080x24")) {
        std::fprintf(stderr, "skipped: no virtual display: %s\n", qPrintable(display.reason()));
        return 0;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("QT_LOGGING_RULES", "*.debug=false;*.info=false;qt.qml.*=false");
    QApplication app(argc, argv);
    // Drawn as the program draws its windows.
    GraphicsApiChoice::apply();
    // The fake desktop talks to the bus through the application's
    // connection: it goes before the application does, on every way out.
    const auto releaseDesktop = qScopeGuard([] { desktop.reset(); });
    if (!QDBusConnection::sessionBus().isConnected()) {
        std::fprintf(stderr, "skipped: no D-Bus session bus (run inside dbus-run-session)\n");
        return 0;
    }
    rowCount = countFromEnvironment("TESSARINE_BENCH_ROWS", 500);
    comparisons.add("TrayWindow/vs/BareApplicationWindow",
        {"tray window from Activate to first frame, against a bare ApplicationWindow of its size", "tray window",
            "bare ApplicationWindow", 2.0},
        9, openTrayWindow, openBareWindow);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }

    QTemporaryDir work;
    if (!work.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    ConfigFile::setConfDir(work.path());

    // The desktop is there before the program looks for a tray.
    desktop = std::make_unique<Fixtures::FakeDesktop>();
    if (!desktop->error().isEmpty()) {
        std::fprintf(stderr, "no fake desktop: %s\n", qPrintable(desktop->error()));
        return 1;
    }

    // One account that reaches no server: its rows are put in directly.
    AccountPtr account = AccountManager::createAccount();
    AccountFixture::setUpAccount(account, {.url = QUrl(QStringLiteral("https://127.0.0.1:9")),
        .credentials = new QuietCredentials(QStringLiteral("alice"), QStringLiteral("secret")),
        .davUser = QStringLiteral("alice")});
    FolderMan folderMan;
    AccountState *state = AccountManager::instance()->addAccount(account);

    fernHoldGui::registerQmlTypes();
    QQmlApplicationEngine engine;
    Systray *tray = Systray::instance();
    tray->setIcon(Theme::instance()->folderOfflineIcon(true));
    tray->setVisible(true);
    tray->setTrayEngine(&engine);
    tray->create();
    if (!tray->trayWindow()) {
        std::fprintf(stderr, "the tray window did not load\n");
        return 1;
    }
    // What the program's hub does on a click of the item, here also for the
    // reference window.
    QObject::connect(tray, &QSystemTrayIcon::activated, tray, [tray](QSystemTrayIcon::ActivationReason reason) {
        if (reason != QSystemTrayIcon::Trigger) {
            return;
        }
        if (showBareWindow) {
            bareWindow->show();
            bareWindow->raise();
            bareWindow->requestActivate();
        } else {
            tray->showWindow();
        }
    });

    User *user = UserModel::instance()->findUserForAccount(state);
    if (!user) {
        std::fprintf(stderr, "no tray user for the account\n");
        return 1;
    }
    for (qint64 i = 0; i < rowCount; ++i) {
        Activity row;
        row.type = Activity::NotificationType;
        row.id = 1000 + i;
        row.accName = AccountFixture::displayName(account);
        row.subject = QStringLiteral("Notification %1").arg(i);
        row.message = QStringLiteral("Something happened to file %1.txt").arg(i);
        row.dateTime = QDateTime::currentDateTimeUtc().addSecs(-i);
        user->getActivityModel()->addNotificationToActivityList(row);
    }

    QQmlComponent component(&engine);
    component.setData(bareQml, QUrl(QStringLiteral("qrc:/bare.qml")));
    bareWindow = qobject_cast<QQuickWindow *>(component.createWithInitialProperties(
        {{QStringLiteral("windowWidth"), tray->trayWindow()->width()}, {QStringLiteral("windowHeight"), tray->trayWindow()->height()}}));
    if (!bareWindow) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    // Both windows have been shown once before they are measured.
    bareWindow->show();
    bareWindow->hide();

    QEventLoop wait;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &wait, [&wait] {
        itemService = ownItem();
        if (!itemService.isEmpty()) {
            wait.quit();
        }
    });
    poll.start(50);
    QTimer::singleShot(30000, &wait, &QEventLoop::quit);
    wait.exec();
    if (itemService.isEmpty()) {
        std::fprintf(stderr, "the tray item did not register with the desktop\n");
        return 1;
    }

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\n%lld rows in the activity list", rowCount);
    comparisons.printAll();
    delete bareWindow;
    return 0;
}
