// A sync of 2,000 small files (TESSARINE_BENCH_TRAY_FILES) by the running
// program on a virtual X display with the tests' fake desktop as tray host,
// with its tray window shown and with it hidden, side by side in one run
// against the emulator's program over loopback HTTP.
//
// Each lap moves a folder of new files into the sync folder in one step and
// times the run that uploads them, from the log's state change that starts
// it ("Sync running") to the one that ends it. The window is opened and
// closed as a user does, with a click on the tray icon, before the lap. After
// the lap the folder is removed again, so that each lap meets the same tree.
// Shown is to take at most 1.2 times as long as hidden; the CPU time of a
// side is the program's own during the run.
//
// Run inside a D-Bus session with an unlocked keyring (scripts/bench.sh sees
// to that).

#include "benchrun.h"
#include "benchsize.h"
#include "childprocess.h"
#include "fakedesktop.h"
#include "pairedruns.h"
#include "programondisplay.h"
#include "serverprogram.h"
#include "virtualdisplay.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtCore/QUrl>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <unistd.h>

namespace {

constexpr double target = 1.2;

QString base;
QString runtimeBase;
QString localFolder;
qint64 fileCount = 0;
int lapNumber = 0;
PairedBenchmarks comparisons;
MapWatcher *watcher = nullptr;
Fixtures::FakeDesktop *trayHost = nullptr;
QProcess *program = nullptr;

// The program's log, line by line as it comes.
QByteArrayList logLines;
QByteArray pendingLog;

void readLog()
{
    pendingLog += program->readAllStandardOutput();
    qsizetype end = 0;
    while ((end = pendingLog.indexOf('\n')) >= 0) {
        logLines.append(pendingLog.left(end));
        pendingLog.remove(0, end + 1);
    }
}

// Runs the event loop (the tray host in this process answers the program)
// until `done` holds; false when it did not within the time.
bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired() || program->state() == QProcess::NotRunning) {
            return done();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        program->waitForReadyRead(10);
        readLog();
    }
    return true;
}

// The index of the first line from `from` on that has `text` (and ends with
// `end` when given); -1 when none has.
qsizetype findLine(qsizetype from, const QByteArray &text, const QByteArray &end = {})
{
    for (qsizetype i = from; i < logLines.size(); ++i) {
        if (logLines.at(i).contains(text) && (end.isEmpty() || logLines.at(i).endsWith(end))) {
            return i;
        }
    }
    return -1;
}

bool isRunEnd(const QByteArray &line)
{
    return line.contains("Sync state changed for folder ")
        && (line.endsWith(": Success") || line.endsWith(": Success, some files were ignored.") || line.endsWith(": Error"));
}

qsizetype findRunEnd(qsizetype from)
{
    for (qsizetype i = from; i < logLines.size(); ++i) {
        if (isRunEnd(logLines.at(i))) {
            return i;
        }
    }
    return -1;
}

// User and system time of the program so far, in seconds.
double programCpuSeconds()
{
    return BenchChild::cpuSecondsOfProcess(program->processId());
}

bool trayWindowShown()
{
    return !watcher->mappedTitles().isEmpty();
}

// Opens or closes the tray window with a click on the tray icon, unless it
// is as wanted already.
bool setTrayWindowShown(bool shown)
{
    if (trayWindowShown() == shown) {
        return true;
    }
    if (!clickTrayIcon(*trayHost)) {
        return false;
    }
    const bool done = waitUntil([shown] { return trayWindowShown() == shown; }, 30000);
    // What it draws as it opens is not part of the run.
    QThread::msleep(500);
    return done;
}

bool writeFiles(const QString &folder, qint64 count)
{
    if (!QDir().mkpath(folder)) {
        return false;
    }
    for (qint64 i = 0; i < count; ++i) {
        QFile file(QStringLiteral("%1/file-%2.txt").arg(folder).arg(i));
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray::number(i) + '\n') <= 0) {
            return false;
        }
    }
    return true;
}

// One lap: the files moved into the sync folder, the run that uploads them
// timed, and the folder removed again (untimed).
bool syncLap(Lap &lap, bool shown)
{
    if (!setTrayWindowShown(shown)) {
        std::fprintf(stderr, "the tray window did not %s on a click on the tray icon\n", shown ? "show" : "close");
        return false;
    }
    const QString name = QStringLiteral("lap-%1").arg(++lapNumber);
    const QString staged = base + QStringLiteral("/staging/") + name;
    if (!writeFiles(staged, fileCount)) {
        std::fprintf(stderr, "could not write the files of %s\n", qPrintable(name));
        return false;
    }
    readLog();
    const qsizetype from = logLines.size();
    if (!QDir().rename(staged, localFolder + QLatin1Char('/') + name)) {
        std::fprintf(stderr, "could not move %s into the sync folder\n", qPrintable(name));
        return false;
    }

    qsizetype started = -1;
    if (!waitUntil([&] { return (started = findLine(from, "Sync state changed for folder ", ": Sync running")) >= 0; }, 120000)) {
        std::fprintf(stderr, "no run started for %s\n", qPrintable(name));
        return false;
    }
    lap.start();
    const double cpuBefore = programCpuSeconds();
    qsizetype ended = -1;
    if (!waitUntil([&] { return (ended = findRunEnd(started)) >= 0; }, 600000)) {
        std::fprintf(stderr, "the run for %s did not end\n", qPrintable(name));
        return false;
    }
    lap.stop();
    // The work is the program's: its CPU time is the side's.
    lap.cpu = programCpuSeconds() - cpuBefore;
    if (!logLines.at(ended).endsWith(": Success")) {
        std::fprintf(stderr, "the run for %s ended with: %s\n", qPrintable(name), logLines.at(ended).constData());
        return false;
    }
    lap.result = QByteArray::number(fileCount) + " files uploaded in one run";

    // The same tree for the next lap.
    const qsizetype beforeRemoval = logLines.size();
    if (!QDir(localFolder + QLatin1Char('/') + name).removeRecursively()) {
        return false;
    }
    qsizetype removalStarted = -1;
    return waitUntil([&] { return (removalStarted = findLine(beforeRemoval, "Sync state changed for folder ", ": Sync running")) >= 0
                                 && findRunEnd(removalStarted) >= 0; },
        600000);
}

// The account set up from the command line, then the program started on it;
// true once its first sync succeeded.
bool startProgram(const QUrl &serverUrl)
{
    const QString home = base + QStringLiteral("/home");
    const QString conf = home + QStringLiteral("/conf");
    localFolder = home + QStringLiteral("/sync");
    QDir().mkpath(localFolder);
    QProcess setup;
    setup.setProcessEnvironment(programEnvironment(home, runtimeBase));
    setup.setStandardOutputFile(base + QStringLiteral("/setup.log"));
    setup.start(QStringLiteral(TESSARINE_PROGRAM),
        {QStringLiteral("--confdir"), conf, QStringLiteral("--logfile"), QStringLiteral("-"), QStringLiteral("--serverurl"), serverUrl.toString(),
            QStringLiteral("--userid"), QStringLiteral("bench"), QStringLiteral("--apppassword"), QStringLiteral("bench"),
            QStringLiteral("--localdirpath"), localFolder});
    if (!setup.waitForFinished(300000) || setup.exitCode() != 0) {
        std::fprintf(stderr, "the account set-up failed; see %s/setup.log\n", qPrintable(base));
        return false;
    }
    // Only the moves of the laps start runs: no poll of the server between.
    {
        QSettings settings(conf + QStringLiteral("/tessarine.cfg"), QSettings::IniFormat);
        settings.setValue(QStringLiteral("General/remotePollInterval"), 3600 * 1000);
    }

    program->setProcessEnvironment(programEnvironment(home, runtimeBase));
    program->setProcessChannelMode(QProcess::MergedChannels);
    program->start(QStringLiteral(TESSARINE_PROGRAM),
        {QStringLiteral("--confdir"), conf, QStringLiteral("--logfile"), QStringLiteral("-"), QStringLiteral("--logflush")});
    if (!waitUntil([] { return findRunEnd(0) >= 0; }, 300000)) {
        std::fprintf(stderr, "the program's first sync did not end\n");
        return false;
    }
    watcher->drain();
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
    fileCount = countFromEnvironment("TESSARINE_BENCH_TRAY_FILES", 2000);
    if (fileCount < 0) {
        std::fprintf(stderr, "TESSARINE_BENCH_TRAY_FILES holds no file count\n");
        return 1;
    }
    DesktopBench desktop;
    const QString missing = desktop.missing();
    if (!missing.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(missing));
        return 1;
    }
    trayHost = &desktop.tray;
    watcher = &desktop.maps;
    base = desktop.folder.path();
    runtimeBase = desktop.runtimeFolder->path();

    QProcess server;
    QDir().mkpath(base + QStringLiteral("/server/bench/files"));
    const QUrl serverUrl = BenchServer::startHttpServerProgram(server, QStringLiteral(TEST_SERVER_PROGRAM), base + QStringLiteral("/server"));
    if (serverUrl.isEmpty()) {
        std::fprintf(stderr, "the test server did not start\n");
        return 1;
    }
    QProcess running;
    program = &running;
    if (!startProgram(serverUrl)) {
        endProgram(running);
        BenchServer::stop(server);
        return 1;
    }

    const std::string what = "sync of " + std::to_string(fileCount) + " small files (upload)";
    comparisons.add("TrayWindowSync/shown/vs/hidden", {what, "tessarine, tray window shown", "tessarine, tray window hidden", target}, 3,
        [](Lap &lap) { return syncLap(lap, true); }, [](Lap &lap) { return syncLap(lap, false); });
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    comparisons.printAll();
    endProgram(running);
    BenchServer::stop(server);
    return 0;
}
