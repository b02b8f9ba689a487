// The running program on a virtual X display with a tray host (the tests'
// fake desktop), against bare Qt windows started the same way in the same run:
//
// - The set-up wizard, from the launch of a program without an account to
//   its window on the screen (mapped), against a bare Qt Widgets window from
//   its launch to its window on the screen. The wizard is to take at most
//   1.5 times as long.
// - The program's resident memory once idle after its first sync brought
//   10,000 files (TESSARINE_BENCH_IDLE_FILES) from the emulator's program,
//   with the tray window closed (a window of the program still on the
//   screen after the sync is closed as a user would, with a click on the
//   tray icon; the windows on the screen as the memory is read are
//   printed), beside a bare Qt Quick window's, idle as long. The program is
//   to stay at most at 150 MB.
//
// The machine's load is printed before and after, for the figures to be read
// against it. Run inside a D-Bus session with an unlocked keyring
// (scripts/bench.sh sees to that).

#include "benchrun.h"
#include "benchsize.h"
#include "fakedesktop.h"
#include "pairedruns.h"
#include "serverprogram.h"
#include "virtualdisplay.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QSet>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtCore/QUrl>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCall>

#include <benchmark/benchmark.h>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/select.h>
#include <memory>
#include <unistd.h>

namespace {

constexpr int filesPerFolder = 1000;
// How long both sides are left alone before their memory is read.
constexpr int idleSeconds = 10;
constexpr double memoryTargetMB = 150;
const QString bareTitle = QStringLiteral("Bare window");

QString base;
// The runtime folders, in memory as a desktop session's are (the session's
// manager mounts them so): the program's instance lock and sockets live there.
QString runtimeBase;
QUrl serverUrl;
qint64 fileCount = 0;
int lapNumber = 0;
PairedBenchmarks comparisons;

// Resident memory of the idle sides, in MB (10^6 bytes).
double programIdleMB = -1;
double bareIdleMB = -1;
QStringList programWindowsShown;
// Those on the screen as its memory was read.
QStringList programWindowsOpen;

QByteArray loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray("unknown");
}

// Resident memory of a process in MB (10^6 bytes); -1 when unreadable.
double residentMB(qint64 pid)
{
    const qint64 kib = BenchServer::memoryStatusKiB("VmRSS", pid);
    return kib < 0 ? -1 : kib * 1024 / 1e6;
}

// Sees top-level windows appear on the display: the root window's children
// being mapped, as no window manager runs.
class MapWatcher
{
public:
    bool connect()
    {
        _connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(_connection)) {
            return false;
        }
        _root = xcb_setup_roots_iterator(xcb_get_setup(_connection)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(_connection, _root, XCB_CW_EVENT_MASK, &mask);
        _utf8 = atom("UTF8_STRING");
        _netWmName = atom("_NET_WM_NAME");
        xcb_flush(_connection);
        return true;
    }
    ~MapWatcher()
    {
        if (_connection) {
            xcb_disconnect(_connection);
        }
    }

    // The titles of the windows mapped since the last look.
    QStringList drain()
    {
        QStringList titles;
        while (xcb_generic_event_t *event = xcb_poll_for_event(_connection)) {
            note(event);
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
                titles.append(title(reinterpret_cast<xcb_map_notify_event_t *>(event)->window));
            }
            std::free(event);
        }
        return titles;
    }

    // The titles of the windows on the screen now: a window shown and
    // hidden again since the last look is not among them.
    QStringList mappedTitles()
    {
        drain();
        QStringList titles;
        for (const xcb_window_t window : std::as_const(_mapped)) {
            titles.append(title(window));
        }
        return titles;
    }

    // Waits for a window whose title `accept` takes to be mapped (or, with
    // `unmapped`, to leave the screen).
    template<typename Accept>
    bool waitForWindow(Accept accept, int timeoutMs, bool unmapped = false)
    {
        const uint8_t wanted = unmapped ? XCB_UNMAP_NOTIFY : XCB_MAP_NOTIFY;
        QDeadlineTimer deadline(timeoutMs);
        const int fd = xcb_get_file_descriptor(_connection);
        while (!deadline.hasExpired()) {
            xcb_generic_event_t *event = xcb_poll_for_event(_connection);
            if (!event) {
                fd_set read;
                FD_ZERO(&read);
                FD_SET(fd, &read);
                timeval wait{0, 20000};
                select(fd + 1, &read, nullptr, nullptr, &wait);
                continue;
            }
            note(event);
            // Both events have the window in the same place.
            const bool mapped = (event->response_type & 0x7f) == wanted;
            const xcb_window_t window = mapped ? reinterpret_cast<xcb_map_notify_event_t *>(event)->window : 0;
            std::free(event);
            if (mapped && accept(title(window))) {
                return true;
            }
        }
        return false;
    }

private:
    // Keeps track of which windows are on the screen.
    void note(const xcb_generic_event_t *event)
    {
        switch (event->response_type & 0x7f) {
        case XCB_MAP_NOTIFY:
            _mapped.insert(reinterpret_cast<const xcb_map_notify_event_t *>(event)->window);
            break;
        case XCB_UNMAP_NOTIFY:
            _mapped.remove(reinterpret_cast<const xcb_unmap_notify_event_t *>(event)->window);
            break;
        case XCB_DESTROY_NOTIFY:
            _mapped.remove(reinterpret_cast<const xcb_destroy_notify_event_t *>(event)->window);
            break;
        default:
            break;
        }
    }

    xcb_atom_t atom(const char *name)
    {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(_connection, xcb_intern_atom(_connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : XCB_ATOM_NONE;
        std::free(reply);
        return value;
    }

    QString title(xcb_window_t window)
    {
        xcb_get_property_reply_t *reply =
            xcb_get_property_reply(_connection, xcb_get_property(_connection, 0, window, _netWmName, _utf8, 0, 1024), nullptr);
        QString text;
        if (reply) {
            text = QString::fromUtf8(static_cast<const char *>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply));
            std::free(reply);
        }
        return text;
    }

    xcb_connection_t *_connection = nullptr;
    xcb_window_t _root = 0;
    xcb_atom_t _utf8 = XCB_ATOM_NONE;
    xcb_atom_t _netWmName = XCB_ATOM_NONE;
    QSet<xcb_window_t> _mapped;
};

MapWatcher *watcher = nullptr;

// A user's click on the program's icon in the tray host, which opens or
// closes its tray window.
bool clickTrayIcon(const Fixtures::FakeDesktop &tray)
{
    // The running program's is the last: the account set-up's run registered one before.
    const QStringList items = tray.registeredItems();
    if (items.isEmpty()) {
        return false;
    }
    const QString item = items.constLast();
    const qsizetype slash = item.indexOf(QLatin1Char('/'));
    const QString service = slash < 0 ? item : item.left(slash);
    const QString path = slash < 0 ? QStringLiteral("/StatusNotifierItem") : item.mid(slash);
    QDBusMessage activate = QDBusMessage::createMethodCall(service, path, QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Activate"));
    activate.setArguments({0, 0});
    // Not waited for: this process serves the tray host, which the program may call meanwhile.
    QDBusConnection::sessionBus().asyncCall(activate);
    return true;
}

// A home of its own for each start: a program without an account. The
// registry's machine-wide store is the home's too, as in the tests: the
// machine's own holds whatever earlier runs of tests and benchmarks as root
// left in it, which every start would read and parse.
QProcessEnvironment programEnvironment(const QString &home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("TESSARINE_REGISTRY_DIR"), home + QStringLiteral("/registry"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    const QString runtime = runtimeBase + QLatin1Char('/') + QFileInfo(home).fileName();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("QT_QPA_PLATFORMTHEME"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return env;
}

void end(QProcess &process)
{
    process.terminate();
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
    }
}

bool wizardStart(Lap &lap)
{
    const QString home = base + QStringLiteral("/wizard-%1").arg(++lapNumber);
    QProcess program;
    program.setProcessEnvironment(programEnvironment(home));
    program.setStandardOutputFile(QProcess::nullDevice());
    program.setStandardErrorFile(QProcess::nullDevice());
    watcher->drain();
    lap.start();
    program.start(QStringLiteral(TESSARINE_PROGRAM), {QStringLiteral("--confdir"), home + QStringLiteral("/conf")});
    const bool shown = watcher->waitForWindow(
        [](const QString &title) { return title.startsWith(QLatin1String("Add ")) && title.endsWith(QLatin1String(" account")); }, 60000);
    // The window is on the screen; the program's CPU time counts once it has
    // ended and was reaped, when the side returns.
    lap.stopWall();
    end(program);
    return shown;
}

bool bareWidgetsStart(Lap &lap)
{
    QProcess bare;
    watcher->drain();
    lap.start();
    bare.start(QStringLiteral(BARE_WINDOW_PROGRAM), {QStringLiteral("widgets"), bareTitle});
    const bool shown = watcher->waitForWindow([](const QString &title) { return title == bareTitle; }, 60000);
    lap.stopWall();
    end(bare);
    return shown;
}

bool buildServerTree(const QString &root)
{
    for (qint64 file = 0; file < fileCount; ++file) {
        const QByteArray folderPath = QFile::encodeName(root) + "/folder-" + QByteArray::number(file / filesPerFolder);
        if (file % filesPerFolder == 0 && !QDir().mkpath(QFile::decodeName(folderPath))) {
            return false;
        }
        QFile out(QFile::decodeName(folderPath + "/file-" + QByteArray::number(file) + ".dat"));
        if (!out.open(QIODevice::WriteOnly) || out.write(QByteArray::number(file)) <= 0) {
            return false;
        }
    }
    return true;
}

// Sets an account up on an empty folder, starts the program, waits for the
// end of its first sync (which brings every file) and reads its memory
// after it was left alone for a while.
bool programIdleMemory(benchmark::State &state, const Fixtures::FakeDesktop &tray)
{
    const QString home = base + QStringLiteral("/idle");
    const QString conf = home + QStringLiteral("/conf");
    const QString local = home + QStringLiteral("/sync");
    QDir().mkpath(local);
    QProcess setup;
    setup.setProcessEnvironment(programEnvironment(home));
    setup.setStandardOutputFile(base + QStringLiteral("/setup.log"));
    setup.start(QStringLiteral(TESSARINE_PROGRAM),
        {QStringLiteral("--confdir"), conf, QStringLiteral("--logfile"), QStringLiteral("-"), QStringLiteral("--serverurl"), serverUrl.toString(),
            QStringLiteral("--userid"), QStringLiteral("bench"), QStringLiteral("--apppassword"), QStringLiteral("bench"),
            QStringLiteral("--localdirpath"), local});
    if (!setup.waitForFinished(300000) || setup.exitCode() != 0) {
        state.SkipWithError("the account set-up failed; see setup.log");
        return false;
    }

    QProcess program;
    program.setProcessEnvironment(programEnvironment(home));
    program.setProcessChannelMode(QProcess::MergedChannels);
    watcher->drain();
    program.start(QStringLiteral(TESSARINE_PROGRAM),
        {QStringLiteral("--confdir"), conf, QStringLiteral("--logfile"), QStringLiteral("-"), QStringLiteral("--logflush")});
    QByteArray pending;
    bool success = false;
    while (!success && program.waitForReadyRead(600000)) {
        pending += program.readAllStandardOutput();
        const qsizetype lastLine = pending.lastIndexOf('\n');
        for (const QByteArray &line : pending.left(lastLine + 1).split('\n')) {
            success = success || (line.contains("Sync state changed for folder ") && line.endsWith(": Success"));
        }
        pending.remove(0, lastLine + 1);
    }
    if (!success) {
        end(program);
        state.SkipWithError("the program's first sync did not succeed");
        return false;
    }
    // A window shown and hidden again at the start (the tray window is
    // prepared that way) is not open; one still on the screen is closed
    // with a click on the tray icon, as on a desktop.
    programWindowsShown = watcher->drain();
    const QStringList open = watcher->mappedTitles();
    if (!open.isEmpty() && clickTrayIcon(tray)) {
        const QString shown = open.constFirst();
        watcher->waitForWindow([&shown](const QString &title) { return title == shown; }, 10000, true);
    }
    // Left alone; what it logs meanwhile is read so its pipe never fills.
    QDeadlineTimer idle(idleSeconds * 1000);
    while (!idle.hasExpired()) {
        program.waitForReadyRead(int(idle.remainingTime()));
        program.readAllStandardOutput();
    }
    programIdleMB = residentMB(program.processId());
    programWindowsShown += watcher->drain();
    programWindowsOpen = watcher->mappedTitles();
    end(program);
    const qint64 synced = QDir(local).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
    if (synced != (fileCount + filesPerFolder - 1) / filesPerFolder) {
        state.SkipWithError("the program did not bring every folder");
        return false;
    }
    return programIdleMB > 0;
}

bool bareQuickMemory()
{
    QProcess bare;
    watcher->drain();
    bare.start(QStringLiteral(BARE_WINDOW_PROGRAM), {QStringLiteral("quick"), bareTitle});
    if (!watcher->waitForWindow([](const QString &title) { return title == bareTitle; }, 60000)) {
        end(bare);
        return false;
    }
    QThread::sleep(idleSeconds);
    bareIdleMB = residentMB(bare.processId());
    end(bare);
    return bareIdleMB > 0;
}

bool startServer(QProcess &server)
{
    if (!buildServerTree(base + QStringLiteral("/server/bench/files"))) {
        std::fprintf(stderr, "could not build the server's tree\n");
        return false;
    }
    serverUrl = BenchServer::startHttpServerProgram(server, QStringLiteral(TEST_SERVER_PROGRAM), base + QStringLiteral("/server"));
    if (serverUrl.isEmpty()) {
        std::fprintf(stderr, "the test server did not start\n");
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    BenchRun benchRun(&argc, argv);
    Fixtures::VirtualDisplay display;
    if (!display.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(display.reason()));
        return 1;
    }
    QCoreApplication app(argc, argv);
    fileCount = countFromEnvironment("TESSARINE_BENCH_IDLE_FILES", 10000);
    if (fileCount < 0) {
        std::fprintf(stderr, "TESSARINE_BENCH_IDLE_FILES holds no file count\n");
        return 1;
    }
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        std::fprintf(stderr, "run inside a D-Bus session with an unlocked keyring (scripts/with-keyring.sh)\n");
        return 1;
    }
    // A tray host is there, as on a desktop: the program waits for none.
    Fixtures::FakeDesktop tray;
    if (!tray.error().isEmpty()) {
        std::fprintf(stderr, "no tray host: %s\n", qPrintable(tray.error()));
        return 1;
    }
    MapWatcher maps;
    if (!maps.connect()) {
        std::fprintf(stderr, "cannot watch the virtual display\n");
        return 1;
    }
    watcher = &maps;
    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    base = folder.path();
    // In memory where the machine has such a folder, else beside the homes.
    QTemporaryDir runtimeFolder(QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/tessarine-bench-XXXXXX")
                                                                         : base + QStringLiteral("/runtime-XXXXXX"));
    if (!runtimeFolder.isValid()) {
        std::fprintf(stderr, "no temporary runtime folder\n");
        return 1;
    }
    runtimeBase = runtimeFolder.path();

    comparisons.add("WizardFirstPage/vs/bare Qt Widgets window",
        {"launch to the wizard on the screen", "tessarine (set-up wizard)", "bare Qt Widgets window", 1.5}, 5, wizardStart,
        bareWidgetsStart);
    QProcess server;
    benchmark::RegisterBenchmark("IdleMemoryAfterSync/vs/bare Qt Quick window",
        [&server, &tray](benchmark::State &state) {
            for (auto _ : state) {
                if (serverUrl.isEmpty() && !startServer(server)) {
                    state.SkipWithError("no server");
                    return;
                }
                if (!programIdleMemory(state, tray)) {
                    return;
                }
                if (!bareQuickMemory()) {
                    state.SkipWithError("the bare Qt Quick window did not show");
                    return;
                }
            }
            state.counters["program_MB"] = programIdleMB;
            state.counters["reference_MB"] = bareIdleMB;
        })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }

    const QByteArray loadBefore = loadAverage();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\nmachine: %d processors; load average before %s, after %s\n", QThread::idealThreadCount(), loadBefore.constData(),
        loadAverage().constData());
    comparisons.printAll();
    if (programIdleMB > 0 && bareIdleMB > 0) {
        std::printf("idle resident memory after syncing %lld files, after %d s alone; windows the program showed: %s; %s\n", fileCount,
            idleSeconds, programWindowsShown.isEmpty() ? "none" : qPrintable(programWindowsShown.join(QStringLiteral(", "))),
            programWindowsOpen.isEmpty()
                ? "none open while idle"
                : qPrintable(QStringLiteral("measured with a window open (it did NOT close on a click on the tray icon): %1")
                                 .arg(programWindowsOpen.join(QStringLiteral(", ")))));
        std::printf("  %-34s %8.1f MB   target at most %.0f MB: %s\n", "tessarine", programIdleMB, memoryTargetMB,
            programIdleMB <= memoryTargetMB ? "met" : "MISSED");
        std::printf("  %-34s %8.1f MB\n", "bare Qt Quick window", bareIdleMB);
        std::printf("  %-34s %8.1f MB\n", "difference", programIdleMB - bareIdleMB);
    }
    if (server.state() != QProcess::NotRunning) {
        server.terminate();
        server.waitForFinished();
    }
    return 0;
}
