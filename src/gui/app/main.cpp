// The program's entry: prepares what must be in place before the application
// object exists, then either shows help or version, hands the command line to
// the running instance, or runs the program.

#include "app/application.h"

#include "accounts/accountmanager.h"
#include "common/utility.h"
#include "config/configfile.h"
#include "config/theme.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QTimer>
#include <QtGui/QSurfaceFormat>
#include <QtQuick/QQuickWindow>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QStyleFactory>
#include <QtWidgets/QSystemTrayIcon>

#include <iostream>

using namespace FHX;

namespace {

void warnSystray()
{
    QMessageBox::critical(nullptr, qApp->translate("main", "System Tray not available"), Application::systrayUnavailableText());
}

// The folder of this program's own files, found from the program's path,
// never from the working directory, which may be anybody's.
QString programDataDir()
{
    const QFileInfo program(QStringLiteral("/proc/self/exe"));
    const QString programDir = QFileInfo(program.symLinkTarget()).absolutePath();
    return QDir::cleanPath(programDir + QStringLiteral("/../share/tessarine"));
}

void setEnvironmentDefault(const char *name, const QByteArray &value)
{
    if (qEnvironmentVariableIsEmpty(name)) {
        qputenv(name, value);
    }
}

} // namespace

int main(int argc, char **argv)
{
    // QML of the program's own data folder only: a "qml" folder in whatever
    // folder the program was started from could inject code into the tray.
    qputenv("QML_IMPORT_PATH", QFile::encodeName(programDataDir() + QStringLiteral("/qml")));

    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setOption(QSurfaceFormat::ResetNotification);
    QSurfaceFormat::setDefaultFormat(format);
    QQuickWindow::setTextRenderType(QQuickWindow::NativeTextRendering);

    // The platform plug-in stays the one the session chose.
    setEnvironmentDefault("QT_QUICK_CONTROLS_UNIVERSAL_THEME", "System");
    // The Controls style is chosen through the environment, as the style's
    // own setter would pull the Controls libraries into every start; they
    // load with the first QML window.
    qputenv("QT_QUICK_CONTROLS_STYLE", "Universal");
    const QString widgetStyle = QStringLiteral("Fusion");

    // Nothing here is for the web engine of the embedded login: its module
    // prepares what it needs when the first login page is shown
    // (WebViewModule), so that a run without one never loads it.

    Application app(argc, argv);

    if (QStyle *style = QStyleFactory::create(widgetStyle)) {
        QApplication::setStyle(style);
    }

    if (app.helpRequested()) {
        app.showHelp();
        return 0;
    }
    if (app.versionRequested()) {
        showVersion();
        return 0;
    }

    if (app.isSecondaryInstance()) {
        qCInfo(lcApplication) << "Already running, exiting...";
        if (app.isSessionRestored()) {
            qCInfo(lcApplication) << "Session was restored, don't notify app!";
            return -1;
        }
        // The running instance's answer: 0 for a message it took, or the
        // result of an account set-up it ran for us.
        const auto result = app.sendMessage(app.messageForRunningInstance());
        if (result == Application::otherConfigurationExitCode) {
            std::cerr << qPrintable(QStringLiteral("%1 is running already on another configuration folder, which was left as it is. "
                                                   "Quit it first to start on %2.")
                                        .arg(Theme::instance()->appNameGUI(), QDir::toNativeSeparators(QDir::cleanPath(ConfigFile().configPath()))))
                      << std::endl;
        }
        return result ? *result : -1;
    }

    if (qgetenv("QT_QPA_PLATFORMTHEME") != "appmenu-qt5" && !QSystemTrayIcon::isSystemTrayAvailable()) {
        qCInfo(lcApplication) << "System tray is not available, waiting...";
        Utility::sleep(1);

        QString desktopSession = qEnvironmentVariable("XDG_CURRENT_DESKTOP").toLower();
        if (desktopSession.isEmpty()) {
            desktopSession = qEnvironmentVariable("DESKTOP_SESSION").toLower();
        }
        if (desktopSession == QLatin1String("xfce")) {
            int attempts = 0;
            while (!QSystemTrayIcon::isSystemTrayAvailable()) {
                ++attempts;
                if (attempts >= 30) {
                    qCWarning(lcApplication) << "System tray unavailable (xfce)";
                    warnSystray();
                    break;
                }
                Utility::sleep(1);
            }
        }

        if (QSystemTrayIcon::isSystemTrayAvailable()) {
            app.tryTrayAgain();
        } else if (!app.backgroundMode() && !AccountManager::instance()->accounts().isEmpty()) {
            if (desktopSession != QLatin1String("ubuntu")) {
                qCInfo(lcApplication) << "System tray still not available, showing window and trying again later";
                app.showMainDialog();
                QTimer::singleShot(10000, &app, &Application::tryTrayAgain);
            } else {
                qCInfo(lcApplication) << "System tray still not available, but assuming it's fine on 'ubuntu' desktop";
            }
        }
    }

    return app.exec();
}
