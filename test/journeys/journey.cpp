/*
 * Drives the program from outside and gathers what it shows, logs and hands to the browser. The
 * constructor only records why a journey cannot run; prepare() then brings up the window manager,
 * tray host, server and played browser, and must succeed before the program is started or the
 * server is used. Looks at windows go through the probe and waitUntil(), on which the other window
 * waits and click() are built, while input goes through the X server. The log read by log() serves
 * waitForLog(), qmlProblems() and the copy kept at the end. Waits run this process's event loop,
 * which the server needs to answer.
 */
#include "journey.h"

#include "serverfixture.h"
#include "filenode.h"
#include "filetree.h"
#include "serveruser.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QJsonDocument>
#include <QtCore/QStandardPaths>
#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusVariant>
#include <QtGui/QCursor>
#include <QtGui/QScreen>
#include <QtTest/QTest>

namespace Journeys {

namespace {

    // Creates the parent folders and replaces a former file. A short write counts as failure, and
    // empty `permissions` leave the file's mode as the system made it.
    bool writeFile(const QString &path, const QByteArray &content, QFileDevice::Permissions permissions = {})
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size()) {
            return false;
        }
        file.close();
        return !permissions || file.setPermissions(permissions);
    }

    // A line of the program's log that tells of a fault of its QML, or of a
    // picture the windows asked for and did not get.
    bool isQmlProblem(const QByteArray &line)
    {
        // These count whatever the level of the line; the other faults need a level of warning or
        // higher as well.
        static const QByteArrayList pictureFaults{"Failed to find base SVG file", "Failed to get image from provider", "Cannot open: qrc:"};
        for (const QByteArray &fault : pictureFaults) {
            if (line.contains(fault)) {
                return true;
            }
        }
        // Both halves must hold: "[ warning qml" passes both, a debug line naming Main.qml:12
        // fails the first, and a warning about the network fails the second.
        const bool warning = line.contains("[ warning ") || line.contains("[ critical ") || line.contains("[ fatal ");
        return warning && (line.contains(".qml:") || line.contains("qrc:/qml/") || line.contains("[ warning qml") || line.contains("[ critical qml")
                   || line.contains("[ warning js") || line.contains("[ warning qt.qml"));
    }

} // namespace

Journey::Journey(const QString &name)
    : _name(name)
    , _pictures(QStringLiteral(TESSARINE_JOURNEY_ARTIFACTS) + QLatin1Char('/') + name)
{
    // The first reason found wins, and the constructor does not fail: missing() lets a test skip,
    // and prepare() refuses to go on. JOURNEY_MAIN sets this variable when the virtual display did
    // not start.
    if (qEnvironmentVariableIsSet("TESSARINE_JOURNEY_NO_DISPLAY")) {
        _missing = qEnvironmentVariable("TESSARINE_JOURNEY_NO_DISPLAY");
    } else if (!UserInput::missing().isEmpty()) {
        _missing = UserInput::missing();
    } else if (QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty()) {
        _missing = QStringLiteral("openbox is not installed (Debian package openbox)");
    } else if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty()) {
        _missing = QStringLiteral("xdg-open is not installed (Debian package xdg-utils)");
    }
}

Journey::~Journey()
{
    // The log beside the pictures, for a person to read with them.
    if (_program) {
        // Has to come before the reset below, since log() is empty once _program is gone.
        QFile kept(_pictures + QStringLiteral("/program.log"));
        if (kept.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            kept.write(log());
        }
    }
    // The program goes first, while its tray host and window manager are still there; the window
    // manager gets 10 seconds to end by itself before it is killed.
    _program.reset();
    _desktop.reset();
    if (_windowManager.state() != QProcess::NotRunning) {
        _windowManager.terminate();
        if (!_windowManager.waitForFinished(10000)) {
            _windowManager.kill();
            _windowManager.waitForFinished(10000);
        }
    }
}

FHX::Emulator::ServerUser *Journey::alice() const
{
    return _server->user(QStringLiteral("alice"));
}

QByteArray Journey::serverFile(const QString &path) const
{
    // An unknown path and a directory both give a null array. alice() uses _server directly, so
    // prepare() must have succeeded.
    const FHX::Emulator::FileNode *node = alice()->files().find(path);
    return node && !node->isDirectory ? alice()->files().content(node) : QByteArray();
}

QByteArray Journey::localFile(const QString &relativePath) const
{
    QFile file(syncFolder() + QLatin1Char('/') + relativePath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool Journey::startInTrayWindow()
{
    if (!startWithAccount() || !openTrayWindow()) {
        return false;
    }
    // The check needs the `text` property, so it is named among those to read. The match is exact,
    // and whether the item is shown is not asked.
    const bool synced = waitUntil({Find::name(QStringLiteral("syncStatusText"))},
        [](const Seen &seen) { return seen.text() == QLatin1String("All synced!"); }, {QStringLiteral("text")}).has_value();
    if (!synced) {
        qWarning("the tray window does not say all is synced");
    }
    return synced;
}

bool Journey::prepare()
{
    if (!_missing.isEmpty() || !_home.isValid() || !_probe.isListening()) {
        qWarning("cannot prepare the journey: %s", qPrintable(_missing));
        return false;
    }
    // Pictures of an earlier run go, so that the folder holds only this run's steps. This comes
    // after the check above: a journey that cannot run leaves the old ones alone.
    QDir(_pictures).removeRecursively();
    QDir().mkpath(_pictures);
    qInfo("The pictures of this journey's steps are in %s", qPrintable(_pictures));

    if (!startWindowManager()) {
        return false;
    }
    // The tray host is there before the program looks for one.
    _desktop = std::make_unique<Fixtures::FakeDesktop>();
    if (!_desktop->error().isEmpty()) {
        qWarning("no fake desktop: %s", qPrintable(_desktop->error()));
        return false;
    }
    // Also fills in _url, which startWithAccount() passes to the account's set-up.
    _server = ServerFixture::startServer(ServerFixture::Options(), &_url);
    if (!_server) {
        return false;
    }
    _browser = std::make_unique<Fixtures::PlayedBrowser>();
    _browser->logInAs(QStringLiteral("alice"), "secret", _server->certificate());
    return writeDesktopFiles();
}

bool Journey::startWindowManager()
{
    _windowManager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    _windowManager.setStandardOutputFile(QProcess::nullDevice());
    _windowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    if (!_windowManager.waitForStarted(30000)) {
        qWarning("openbox did not start");
        return false;
    }
    // Ready once it names its check window on the root window.
    const bool ready = QTest::qWaitFor(
        [] {
            QProcess xprop;
            xprop.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
            xprop.waitForFinished(10000);
            return xprop.readAllStandardOutput().contains("window id");
        },
        30000);
    if (!ready) {
        qWarning("openbox did not take the display");
    }
    return ready;
}

bool Journey::writeDesktopFiles()
{
    // The program's user's desktop: web links go to a script that records
    // them, and the test's played browser loads them.
    const QString browser = home() + QStringLiteral("/browser.sh");
    const QString applications = home() + QStringLiteral("/data/applications");
    // The steps form a chain: mimeapps.list names the desktop entry, the entry runs the script,
    // and the script appends the link to browser.log, where browserLinks() reads it. The script
    // must be executable, and the newline it writes after each link is what marks the link as
    // complete.
    return writeFile(browser, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + QFile::encodeName(home() + QStringLiteral("/browser.log")) + "'\n",
               QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)
        && writeFile(applications + QStringLiteral("/played-browser.desktop"),
            "[Desktop Entry]\nType=Application\nName=Played browser\nExec=" + QFile::encodeName(browser)
                + " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
        && writeFile(home() + QStringLiteral("/config/mimeapps.list"),
            "[Default Applications]\nx-scheme-handler/http=played-browser.desktop\nx-scheme-handler/https=played-browser.desktop\n");
}

void Journey::startProgram(const QStringList &arguments)
{
    // On a restart the new object is built before the former one is destroyed. Tests should not
    // keep a reference from program() across this call.
    _program = std::make_unique<Fixtures::ProgramProcess>(home());
    QProcessEnvironment env = _program->process().processEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), qEnvironmentVariable("DISPLAY"));
    // A tray host is there: the program needs no hint to go without one.
    env.remove(QStringLiteral("QT_QPA_PLATFORMTHEME"));
    // With the next variable this makes Qt load the probe as a generic plugin while the program
    // starts, so both must be set before start().
    env.insert(QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral(TESSARINE_JOURNEY_PLUGINS));
    env.insert(QStringLiteral("QT_QPA_GENERIC_PLUGINS"), _probe.pluginSpecification());
    _program->process().setProcessEnvironment(env);
    // The offset counted bytes in the former program's log.
    _logChecked = 0;
    // Each line as it is written: the journeys wait for lines of the log.
    QStringList all{QStringLiteral("--logflush")};
    if (!_logFile.isEmpty()) {
        all << QStringLiteral("--logfile") << _logFile;
    }
    _program->start(all + arguments);
}

QByteArray Journey::log() const
{
    if (!_program) {
        return {};
    }
    if (_logFile.isEmpty()) {
        return _program->outputAndErrors();
    }
    QFile file(_logFile);
    // The file comes first and the process's own output after it, so messages that bypass the log
    // file are searched too. A file that cannot be opened counts as empty.
    return (file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray()) + _program->outputAndErrors();
}

bool Journey::startWithAccount()
{
    // The folder exists, as the wizard leaves it.
    const QString certificate = home() + QStringLiteral("/server.pem");
    if (!QDir().mkpath(syncFolder()) || !writeFile(certificate, _server->certificate().toPem())) {
        return false;
    }
    // A helper process writes the account into the configuration folder and has to end before the
    // program starts, so that the program finds a finished account.
    QProcess setup;
    setup.setProcessChannelMode(QProcess::MergedChannels);
    setup.start(QStringLiteral(FOLDERMAN_HOST),
        {QStringLiteral("--config"), home() + QStringLiteral("/conf"), QStringLiteral("--certificate"), certificate, QStringLiteral("setup"),
            QStringLiteral("--url"), _url.toString(), QStringLiteral("--user"), QStringLiteral("alice"), QStringLiteral("--password"),
            QStringLiteral("secret"), QStringLiteral("--local"), syncFolder() + QLatin1Char('/')});
    // The server answers from this process: its event loop runs meanwhile.
    if (!QTest::qWaitFor([&] { return setup.state() == QProcess::NotRunning; }, 60000) || setup.exitCode() != 0) {
        qWarning("the account's set-up failed: %s", setup.readAll().constData());
        return false;
    }
    startProgram();
    // The server is in this process, so the wait also lets it serve the program's first sync.
    if (!waitForLog(": Success", 60000)) {
        qWarning("no first sync: %s", logTail().constData());
        return false;
    }
    return true;
}

bool Journey::waitForLog(const QByteArray &text, int timeoutMs, qsizetype from)
{
    // The log is read anew at each poll. To wait for something an action causes, pass the log's
    // size from before it: with `from` at 500, an old match at byte 120 does not count.
    return QTest::qWaitFor([&] { return log().indexOf(text, from) >= 0; }, timeoutMs);
}

std::optional<Seen> Journey::waitUntil(const Path &path, const std::function<bool(const Seen &)> &check, const QStringList &read, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    std::optional<Seen> seen;
    // The look comes before the deadline is tested, so even a timeout of 0 gives one look.
    do {
        // The probe gets at least a second to answer: with 200 ms left it is still given 1000, so
        // the wait may run somewhat past `timeoutMs`.
        seen = _probe.find(path, read, 0, int(qMax<qint64>(deadline.remainingTime(), 1000)));
        if (seen && check(*seen)) {
            return seen;
        }
        QTest::qWait(50);
    } while (!deadline.hasExpired());
    return std::nullopt;
}

std::optional<Seen> Journey::waitShown(const Path &path, const QStringList &read, int timeoutMs)
{
    return waitUntil(path, [](const Seen &seen) { return seen.shown; }, read, timeoutMs);
}

bool Journey::waitGone(const Path &path, int timeoutMs)
{
    // It takes a Seen whose `shown` is false to end the wait; an empty result from find() does not
    // count as gone.
    return waitUntil(path, [](const Seen &seen) { return !seen.shown; }, {}, timeoutMs).has_value();
}

bool Journey::click(const Path &path, int timeoutMs)
{
    // In place: the same rectangle twice in a row, so no animation or
    // layout moves it between the look and the click.
    QRect last;
    // `last` is updated by looks that fail as well. For tops of 10, 14 and 14 with the rest equal,
    // the third look passes; looks are at least 50 ms apart.
    const auto seen = waitUntil(
        path,
        [&last](const Seen &seen) {
            const bool settled = seen.shown && seen.enabled && seen.rect == last;
            last = seen.rect;
            return settled;
        },
        {}, timeoutMs);
    if (!seen) {
        // Only the last part of the path is named in the warning, and constLast() needs a path
        // that is not empty.
        const QString what = QString::fromUtf8(QJsonDocument(path.constLast().json()).toJson(QJsonDocument::Compact));
        qWarning("nothing shown and enabled to click: %s", qPrintable(what));
        return false;
    }
    // Looked at before the click: a click may close the window it lands on.
    if (!UserInput::moveTo(seen->centre())) {
        return false;
    }
    // The pointer is already in place here, so this is the window the click would land on. When
    // the probe gives no window for the match, the comparison is left out.
    const QString under = UserInput::windowUnderPointer();
    if (!seen->window.isEmpty() && !UserInput::windowHolds(under, seen->window)) {
        qWarning("another window (%s) covers the one to click (%s)", qPrintable(under), qPrintable(seen->window));
        return false;
    }
    return UserInput::click();
}

bool Journey::typeInto(const Path &path, const QString &text)
{
    // The click gives the field the focus, without which the keys would go to another window; each
    // step runs only if the one before succeeded.
    return click(path) && UserInput::keys(QStringLiteral("ctrl+a")) && UserInput::type(text);
}

QString Journey::trayItem() const
{
    // The one item on this journey's private bus is the program's.
    const QStringList items = _desktop->registeredItems();
    return items.isEmpty() ? QString() : items.constLast();
}

std::pair<QString, QString> Journey::trayItemAddress() const
{
    const QString item = trayItem();
    const qsizetype slash = item.indexOf(QLatin1Char('/'));
    // An item may be a bare service or a service with its path: ":1.42/Item" gives ":1.42" and
    // "/Item", while ":1.42" alone gets the standard path "/StatusNotifierItem".
    return {slash < 0 ? item : item.left(slash), slash < 0 ? QStringLiteral("/StatusNotifierItem") : item.mid(slash)};
}

QString Journey::trayToolTip()
{
    if (trayItem().isEmpty()) {
        return {};
    }
    const auto [service, path] = trayItemAddress();
    QDBusMessage get = QDBusMessage::createMethodCall(service, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get.setArguments({QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("ToolTip")});
    // Blocks for up to 10 seconds without running this process's event loop; an error or a timeout
    // gives an empty tool tip.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 10000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return {};
    }
    // (icon name, [(width, height, pixels)], title, text)
    const QDBusArgument toolTip = reply.arguments().constFirst().value<QDBusVariant>().variant().value<QDBusArgument>();
    QString iconName;
    QString title;
    QString text;
    toolTip.beginStructure();
    toolTip >> iconName;
    toolTip.beginArray();
    // A QDBusArgument can only be read in order, so the pictures are read and dropped to reach the
    // title and text behind them.
    while (!toolTip.atEnd()) {
        int width = 0;
        int height = 0;
        QByteArray pixels;
        toolTip.beginStructure();
        toolTip >> width >> height >> pixels;
        toolTip.endStructure();
    }
    toolTip.endArray();
    toolTip >> title >> text;
    toolTip.endStructure();
    return text.isEmpty() ? title : title + QLatin1Char('\n') + text;
}

bool Journey::openTrayWindow()
{
    if (!QTest::qWaitFor([this] { return !trayItem().isEmpty(); }, 30000)) {
        qWarning("the program has no tray icon on the tray host");
        return false;
    }
    // A click on the icon closes an open window.
    const Path window{Find::name(QStringLiteral("trayWindowMainItem"))};
    if (const auto seen = _probe.find(window); seen && seen->shown) {
        return true;
    }
    const auto [service, path] = trayItemAddress();
    QDBusMessage activate = QDBusMessage::createMethodCall(service, path, QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Activate"));
    const QPoint pointer = QCursor::pos();
    activate.setArguments({pointer.x(), pointer.y()});
    // The reply is not awaited: the event loop keeps running in waitShown(), and the window
    // showing is what counts as success.
    QDBusConnection::sessionBus().asyncCall(activate);
    if (!waitShown(window)) {
        qWarning("the tray window did not show for a click on %s", qPrintable(service + path));
        return false;
    }
    return true;
}

void Journey::picture(const QString &step)
{
    // Only a running program can settle; one that has ended is still pictured, which shows the
    // screen it left.
    if (_program && _program->process().state() == QProcess::Running) {
        _probe.settle();
    }
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen) {
        return;
    }
    // The number is padded to two digits so that the files sort by step: the third picture, of
    // step "login", is 03-login.png.
    const QString file = QStringLiteral("%1/%2-%3.png").arg(_pictures).arg(++_pictureCount, 2, 10, QLatin1Char('0')).arg(step);
    if (!screen->grabWindow(0).save(file)) {
        qWarning("could not save %s", qPrintable(file));
    }
}

QList<QUrl> Journey::browserLinks()
{
    QFile file(home() + QStringLiteral("/browser.log"));
    if (file.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (int i = _browserLinesRead; i < lines.size(); ++i) {
            // The last piece after the split is either empty or a line still being written, so it
            // is left for a later call. "a\nb\n" gives "a", "b" and "", and the count stops at 2,
            // where the next link will appear.
            if (lines.at(i).isEmpty() || i == lines.size() - 1) {
                continue;
            }
            const QUrl link(QString::fromUtf8(lines.at(i)));
            _browserLinks.append(link);
            _browser->openUrl(link);
            // Counted before the window is shown, because showBrowserWindow() runs the event loop
            // and a call from there must not load the link again.
            _browserLinesRead = i + 1;
            showBrowserWindow(link);
        }
    }
    return _browserLinks;
}

void Journey::showBrowserWindow(const QUrl &link)
{
    if (!_browserWindow) {
        // Made at the first link and reused, so later links only change its text.
        _browserWindow = std::make_unique<QLabel>();
        _browserWindow->setWindowTitle(QStringLiteral("Played browser"));
        _browserWindow->setMargin(20);
        _browserWindow->setGeometry(0, 0, 400, 80);
    }
    _browserWindow->setText(link.toString());
    _browserWindow->show();
    _browserWindow->activateWindow();
    // Not taking the focus is only a warning; the journey goes on.
    if (!QTest::qWaitForWindowActive(_browserWindow.get(), 10000)) {
        qWarning("the played browser's window did not take the focus");
    }
}

void Journey::closeBrowserWindow()
{
    if (_browserWindow) {
        // Hidden, not destroyed: the next link shows it again.
        _browserWindow->hide();
    }
}

QStringList Journey::qmlProblems()
{
    QStringList problems;
    const QByteArray all = log();
    // Only whole lines are judged. With the last newline at byte 99 of 120, `end` is 100 and the
    // 20 bytes after it wait for the next call; with no newline at all it is 0.
    const qsizetype end = all.lastIndexOf('\n') + 1;
    for (const QByteArray &line : all.mid(_logChecked, end - _logChecked).split('\n')) {
        if (isQmlProblem(line)) {
            problems.append(QString::fromUtf8(line));
        }
    }
    // Moves forward only, so a line already judged is not reported twice.
    _logChecked = qMax(_logChecked, end);
    return problems;
}

} // namespace Journeys
