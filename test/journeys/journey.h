#pragma once

// A user's journey through the running program: `tessarine` as a process of
// its own on a virtual X display with a window manager (openbox), a tray host
// and a notification service on the session bus (the fake desktop), a
// browser (the played browser, reached through xdg-open) and the server
// emulator on loopback HTTPS. The test looks at the program's windows
// through the probe it loads, acts on them with the pointer and keys through
// the X server, and keeps a picture of the screen at each step in
// <build>/test-artifacts/journeys/<journey>/.
//
// Each journey program runs in a D-Bus session of its own with its own
// keyring (the test registration starts them), on a display of its own: the
// journeys run side by side.
//
// The program's log is read for every QML warning or error and for pictures
// it could not find; a journey fails on any of them.

#include "programprobe.h"
#include "userinput.h"

#include "fakedesktop.h"
#include "playedbrowser.h"
#include "programprocess.h"
#include "virtualdisplay.h"

#include "serveremulator.h"

#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace Journeys {

class Journey
{
public:
    // `name` names the folder of the journey's pictures.
    explicit Journey(const QString &name);
    ~Journey();

    // The window manager, the fake desktop, the server with alice and the
    // program's desktop files; false, with a warning, when any is missing.
    bool prepare();
    // Why the journey cannot run here (no X server, no xdotool, ...), or empty.
    QString missing() const { return _missing; }

    FHX::Emulator::ServerEmulator &server() { return *_server; }
    QUrl url() const { return _url; }
    FHX::Emulator::ServerUser *alice() const;
    // The content of alice's file on the server; null when there is none.
    QByteArray serverFile(const QString &path) const;
    // The content of the file in the sync folder; null when there is none.
    QByteArray localFile(const QString &relativePath) const;
    QString home() const { return _home.path(); }
    // The account's sync folder as startWithAccount() sets it up.
    QString syncFolder() const { return _home.path() + QStringLiteral("/Tessarine"); }
    Fixtures::ProgramProcess &program() { return *_program; }
    bool programRunning() const { return _program && _program->process().state() != QProcess::NotRunning; }
    ProgramProbe &probe() { return _probe; }
    Fixtures::FakeDesktop &desktop() { return *_desktop; }

    // Starts the program on the virtual display with the probe, the played
    // browser and the journey's private folders.
    void startProgram(const QStringList &arguments = {});
    // The program started next writes its log into this file (as a user's
    // "--logfile" says) instead of its standard output.
    void setLogFile(const QString &path) { _logFile = path; }
    QString logFile() const { return _logFile; }
    // alice's account with the server's certificate accepted and her sync
    // folder (syncFolder()) as a set-up before this start left them, the
    // program started and its first sync run ended in success.
    bool startWithAccount();
    // The program's log has `text` (after `from` bytes of it).
    bool waitForLog(const QByteArray &text, int timeoutMs = 30000, qsizetype from = 0);

    // The first match a user sees, once there is one.
    std::optional<Seen> waitShown(const Path &path, const QStringList &read = {}, int timeoutMs = 30000);
    // A seen match passes `check`.
    std::optional<Seen> waitUntil(const Path &path, const std::function<bool(const Seen &)> &check, const QStringList &read = {},
        int timeoutMs = 30000);
    // No match shows any more.
    bool waitGone(const Path &path, int timeoutMs = 30000);
    // Clicks the middle of the first shown, enabled match once it stays in
    // place; fails when another window covers it.
    bool click(const Path &path, int timeoutMs = 30000);
    // Clicks the field, selects what it holds, and types `text` over it.
    bool typeInto(const Path &path, const QString &text);

    // The tray window with alice's account once the first sync succeeded,
    // for the journeys that start there.
    bool startInTrayWindow();

    // Unless the tray window shows already, a left click on the tray icon,
    // as the tray host reports it to the program; the tray window then shows.
    bool openTrayWindow();
    // The tray icon's tool tip as the tray host reads it (its title, and
    // its text on a line of its own when there is one); empty when there is
    // no tray icon.
    QString trayToolTip();

    // A picture of the whole screen, numbered in order of the steps.
    void picture(const QString &step);
    QString pictureFolder() const { return _pictures; }

    // The links the program handed the desktop's browser so far; new ones
    // are loaded by the played browser as alice, and its window comes to the
    // front (in the screen's top left corner), taking the focus as a
    // browser does.
    QList<QUrl> browserLinks();
    Fixtures::PlayedBrowser &browser() { return *_browser; }
    void closeBrowserWindow();

    // QML warnings and errors the program logged since the last look, and
    // pictures it failed to find.
    QStringList qmlProblems();

    // The program's log so far, the end of it for failure messages.
    QByteArray log() const;
    QByteArray logTail() const { return log().right(6000); }

private:
    bool startWindowManager();
    bool writeDesktopFiles();
    QString trayItem() const;
    // The tray item's bus service and object path.
    std::pair<QString, QString> trayItemAddress() const;
    void showBrowserWindow(const QUrl &link);

    QString _name;
    QString _missing;
    QTemporaryDir _home;
    QString _pictures;
    int _pictureCount = 0;
    QUrl _url;
    std::unique_ptr<FHX::Emulator::ServerEmulator> _server;
    std::unique_ptr<Fixtures::FakeDesktop> _desktop;
    std::unique_ptr<Fixtures::PlayedBrowser> _browser;
    std::unique_ptr<Fixtures::ProgramProcess> _program;
    QProcess _windowManager;
    ProgramProbe _probe;
    int _browserLinesRead = 0;
    QList<QUrl> _browserLinks;
    std::unique_ptr<QLabel> _browserWindow;
    qsizetype _logChecked = 0;
    QString _logFile;
};

// main() of a journey program: a virtual display before the application,
// the application on it.
#define JOURNEY_MAIN(TestObject)                                                                                                           \
    int main(int argc, char **argv)                                                                                                        \
    {                                                                                                                                      \
        Fixtures::VirtualDisplay display;                                                                                                  \
        const bool shown = display.start("1280x1024x24");                                                                                  \
        if (shown) {                                                                                                                       \
            qputenv("QT_QPA_PLATFORM", "xcb");                                                                                             \
        } else {                                                                                                                           \
            qputenv("TESSARINE_JOURNEY_NO_DISPLAY", display.reason().toUtf8());                                                            \
        }                                                                                                                                  \
        QApplication app(argc, argv);                                                                                                      \
        TestObject test;                                                                                                                   \
        return QTest::qExec(&test, argc, argv);                                                                                            \
    }

} // namespace Journeys
