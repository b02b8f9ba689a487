// The program from its start to the end of its first sync run over a folder
// that is already in step with the server: 100,000 files (set with
// TESSARINE_BENCH_START_FILES), the emulator's program on loopback HTTP with
// the same tree. The reference is find(1) printing the size and modification
// time of every entry of the same warm tree: the least any program must do to
// notice that nothing changed.
//
// Beside the whole start it prints when, in the median run, the program had
// read its accounts and fetched their credentials, and it then leaves the
// program idle after its first sync (TESSARINE_BENCH_IDLE_SECONDS, default 60)
// and prints its resident memory and the CPU time it spent meanwhile.
//
// The program keeps its account's app password in the credential store, so
// this benchmark runs inside a D-Bus session with an unlocked keyring
// (scripts/bench.sh sees to that).

#include "benchrun.h"
#include "benchsize.h"
#include "childprocess.h"
#include "pairedruns.h"
#include "serverprogram.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtCore/QUrl>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int filesPerFolder = 1000;
// One fixed modification time for both copies of the tree, so they are equal.
constexpr time_t treeTime = 1700000000;

QString base;
QString localTree;
QUrl serverUrl;
qint64 fileCount = 0;
PairedBenchmarks comparisons;
// Seconds from the start of each timed run to the log line of each step.
std::vector<double> accountsReadAt;
std::vector<double> credentialsFetchedAt;

// The lines that mark the steps of a start.
const char accountsReadLine[] = "Account(s) setup result";
const char credentialsFetchedLine[] = "Fetched credentials for";

double median(std::vector<double> values)
{
    if (values.empty()) {
        return -1;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct IdleFigures
{
    int seconds = 0;
    double residentMiB = -1;
    double cpuSeconds = -1;
};
IdleFigures idle;

bool buildTree(const QString &root)
{
    for (qint64 file = 0; file < fileCount; ++file) {
        const QByteArray folderPath = QFile::encodeName(root) + "/folder-" + QByteArray::number(file / filesPerFolder);
        if (file % filesPerFolder == 0 && !QDir().mkpath(QFile::decodeName(folderPath))) {
            return false;
        }
        const QByteArray filePath = folderPath + "/file-" + QByteArray::number(file) + ".dat";
        const int fd = ::open(filePath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            return false;
        }
        // Empty: a file without data has no blocks to free when the tree is
        // removed at the end, which on a file system that discards freed
        // blocks takes minutes for 200,000 files with data.
        const struct timespec times[2] = {{treeTime, 0}, {treeTime, 0}};
        const bool timed = ::futimens(fd, times) == 0;
        ::close(fd);
        if (!timed) {
            return false;
        }
    }
    return true;
}

QProcessEnvironment programEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), base + QStringLiteral("/home"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), base + QStringLiteral("/home/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), base + QStringLiteral("/home/data"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), base + QStringLiteral("/runtime"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // No tray here: the program would wait a second for one.
    env.insert(QStringLiteral("QT_QPA_PLATFORMTHEME"), QStringLiteral("appmenu-qt5"));
    return env;
}

QStringList confArguments()
{
    return {QStringLiteral("--confdir"), base + QStringLiteral("/conf")};
}

// Starts the program on the configuration and waits for the end of its first
// sync run; false when it did not end in success. The lap's wall clock stops
// there; the program is then left idle for `idleSeconds` (its figures go to
// `idle`) and ended as a user would end it. Its CPU time counts once it was
// ended and reaped: the lap stops after this returns.
bool runUntilFirstSuccess(Lap *lap, int idleSeconds = 0)
{
    QProcess program;
    program.setProcessEnvironment(programEnvironment());
    program.setProcessChannelMode(QProcess::MergedChannels);
    // The log goes to the standard output only: no log files to write. Each
    // line is handed over as it is written: the logger otherwise keeps up to
    // ten routine lines back, and the line that ends the lap would reach this
    // side only with the next poll's lines, half a minute later.
    program.start(QStringLiteral(TESSARINE_PROGRAM),
        confArguments() << QStringLiteral("--logfile") << QStringLiteral("-") << QStringLiteral("--logflush"));
    if (lap) {
        lap->start();
    }
    const QDeadlineTimer startTime = QDeadlineTimer::current();
    double accountsRead = -1;
    double credentialsFetched = -1;
    QByteArray pending;
    bool success = false;
    while (!success && program.waitForReadyRead(600000)) {
        pending += program.readAllStandardOutput();
        const qsizetype lastLine = pending.lastIndexOf('\n');
        if (lastLine < 0) {
            continue;
        }
        const QByteArray lines = pending.left(lastLine + 1);
        pending.remove(0, lastLine + 1);
        const double now = double(QDeadlineTimer::current().deadlineNSecs() - startTime.deadlineNSecs()) / 1e9;
        if (accountsRead < 0 && lines.contains(accountsReadLine)) {
            accountsRead = now;
        }
        if (credentialsFetched < 0 && lines.contains(credentialsFetchedLine)) {
            credentialsFetched = now;
        }
        if (lines.contains("Sync state changed for folder ")) {
            for (const QByteArray &line : lines.split('\n')) {
                if (line.contains("Sync state changed for folder ")) {
                    if (line.endsWith(": Success")) {
                        success = true;
                    } else if (line.endsWith(": Error") || line.endsWith(": Setup Error") || line.endsWith(": Problem")) {
                        std::fprintf(stderr, "%s\n", line.constData());
                        break;
                    }
                }
            }
        }
    }
    if (lap) {
        lap->stopWall();
        lap->peakMiB = -1;
        accountsReadAt.push_back(accountsRead);
        credentialsFetchedAt.push_back(credentialsFetched);
    }
    if (success && idleSeconds > 0) {
        // The log keeps coming while it idles, and must not fill the pipe.
        const double cpuBefore = BenchChild::cpuSecondsOfProcess(program.processId());
        const QDeadlineTimer idleEnd(idleSeconds * 1000);
        while (!idleEnd.hasExpired()) {
            program.waitForReadyRead(int(qMax<qint64>(1, idleEnd.remainingTime())));
            program.readAllStandardOutput();
        }
        idle.seconds = idleSeconds;
        idle.residentMiB = BenchServer::residentMiB(program.processId());
        const double cpuAfter = BenchChild::cpuSecondsOfProcess(program.processId());
        idle.cpuSeconds = cpuBefore >= 0 && cpuAfter >= 0 ? cpuAfter - cpuBefore : -1;
    }
    program.terminate();
    if (!program.waitForFinished(120000)) {
        program.kill();
        program.waitForFinished();
    }
    return success;
}

bool runFind()
{
    QProcess find;
    find.setStandardOutputFile(QProcess::nullDevice());
    find.start(QStringLiteral("find"), {localTree, QStringLiteral("-printf"), QStringLiteral("%s %T@\n")});
    return find.waitForFinished(-1) && find.exitStatus() == QProcess::NormalExit && find.exitCode() == 0;
}

bool programStart(Lap &lap)
{
    return runUntilFirstSuccess(&lap);
}

bool findTree(Lap &)
{
    return runFind();
}

bool prepare(QProcess &server)
{
    QDir().mkpath(base + QStringLiteral("/runtime"));
    QFile::setPermissions(base + QStringLiteral("/runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (!buildTree(base + QStringLiteral("/server/bench/files"))) {
        std::fprintf(stderr, "could not build the server's tree\n");
        return false;
    }

    serverUrl = BenchServer::startHttpServerProgram(server, QStringLiteral(TEST_SERVER_PROGRAM), base + QStringLiteral("/server"));
    if (serverUrl.isEmpty()) {
        std::fprintf(stderr, "the test server did not start\n");
        return false;
    }

    // The account and its folder, set up while the folder is empty, as the
    // set-up requires; then the same tree as the server's goes in.
    QProcess setup;
    setup.setProcessEnvironment(programEnvironment());
    setup.setStandardOutputFile(base + QStringLiteral("/setup.log"));
    setup.start(QStringLiteral(TESSARINE_PROGRAM),
        confArguments() << QStringLiteral("--logfile") << QStringLiteral("-") << QStringLiteral("--serverurl") << serverUrl.toString()
                        << QStringLiteral("--userid") << QStringLiteral("bench") << QStringLiteral("--apppassword") << QStringLiteral("bench")
                        << QStringLiteral("--localdirpath") << localTree);
    if (!setup.waitForFinished(300000) || setup.exitCode() != 0) {
        std::fprintf(stderr, "the account set-up failed; see %s/setup.log\n", qPrintable(base));
        return false;
    }
    if (!buildTree(localTree)) {
        std::fprintf(stderr, "could not build the local tree\n");
        return false;
    }
    // The first run records the tree in the journal; the timed runs then find
    // it unchanged.
    if (!runUntilFirstSuccess(nullptr)) {
        std::fprintf(stderr, "the first sync run did not succeed\n");
        return false;
    }
    return runFind();
}

} // namespace

int main(int argc, char **argv)
{
    BenchRun benchRun(&argc, argv);
    QCoreApplication app(argc, argv);
    fileCount = countFromEnvironment("TESSARINE_BENCH_START_FILES", 100000);
    if (fileCount < 0) {
        std::fprintf(stderr, "TESSARINE_BENCH_START_FILES holds no file count\n");
        return 1;
    }
    comparisons.add("ProgramStartUnchangedFolder/vs/find",
        {"start to the first successful sync of an unchanged folder", "tessarine", "find -printf '%s %T@'", 4.0}, 5, programStart, findTree);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        std::fprintf(stderr, "run inside a D-Bus session with an unlocked keyring (scripts/with-keyring.sh)\n");
        return 1;
    }
    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    base = folder.path();
    localTree = base + QStringLiteral("/sync");
    QProcess server;
    if (!prepare(server)) {
        return 1;
    }

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const int idleSeconds = int(countFromEnvironment("TESSARINE_BENCH_IDLE_SECONDS", 60));
    if (idleSeconds > 0 && !runUntilFirstSuccess(nullptr, idleSeconds)) {
        std::fprintf(stderr, "the run left idle did not sync\n");
    }

    std::printf("\n%lld files in %lld folders", fileCount, (fileCount + filesPerFolder - 1) / filesPerFolder);
    comparisons.printAll();
    std::printf("  %-34s accounts read %.0f ms, credentials fetched %.0f ms after the start (medians)\n", "steps of the start",
        median(accountsReadAt) * 1e3, median(credentialsFetchedAt) * 1e3);
    if (idle.seconds > 0) {
        std::printf("Idle for %d s after its first sync: resident %.1f MiB, CPU %.2f s (%.2f s a minute); machine load %s\n", idle.seconds,
            idle.residentMiB, idle.cpuSeconds, idle.cpuSeconds * 60 / idle.seconds, PairedRuns::machineLoad().constData());
    }
    server.terminate();
    server.waitForFinished();
    return 0;
}
