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
#include "programondisplay.h"
#include "serverprogram.h"
#include "virtualdisplay.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtCore/QUrl>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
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

MapWatcher *watcher = nullptr;

bool wizardStart(Lap &lap)
{
    const QString home = base + QStringLiteral("/wizard-%1").arg(++lapNumber);
    QProcess program;
    program.setProcessEnvironment(programEnvironment(home, runtimeBase));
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
    endProgram(program);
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
    endProgram(bare);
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
    setup.setProcessEnvironment(programEnvironment(home, runtimeBase));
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
    program.setProcessEnvironment(programEnvironment(home, runtimeBase));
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
        endProgram(program);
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
    endProgram(program);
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
        endProgram(bare);
        return false;
    }
    QThread::sleep(idleSeconds);
    bareIdleMB = residentMB(bare.processId());
    endProgram(bare);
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
    DesktopBench desktop;
    const QString missing = desktop.missing();
    if (!missing.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(missing));
        return 1;
    }
    Fixtures::FakeDesktop &tray = desktop.tray;
    watcher = &desktop.maps;
    base = desktop.folder.path();
    runtimeBase = desktop.runtimeFolder->path();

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
