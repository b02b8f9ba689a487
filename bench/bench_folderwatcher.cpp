// Setting up the folder watcher on a tree of 10,000 folders holding 100,000
// files: from starting the watcher thread until it reports that it watches
// the folder, against inotifywait -r from its start until it prints "Watches
// established.". Both put one inotify watch on every folder. The two run in
// pairs, one after the other, on the same warm tree, which lies in a
// temporary folder (TMPDIR) for the run only.

#include "benchrun.h"
#include "folders/watcherthread.h"

#include "pairedruns.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QSemaphore>
#include <QtCore/QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

using namespace FHX;

namespace {

// 100 folders with 99 folders each: 10,000 folders, and 10 files in each.
constexpr int topFolders = 100;
constexpr int foldersPerTop = 99;
constexpr int filesPerFolder = 10;

QString treePath;
PairedBenchmarks comparisons;

bool makeFiles(const QByteArray &folder)
{
    if (::mkdir(folder.constData(), 0755) != 0) {
        return false;
    }
    for (int file = 0; file < filesPerFolder; ++file) {
        const QByteArray path = folder + "/file-" + QByteArray::number(file) + ".txt";
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            return false;
        }
        ::close(fd);
    }
    return true;
}

bool buildTree()
{
    const QByteArray root = QFile::encodeName(treePath);
    if (::mkdir(root.constData(), 0755) != 0) {
        return false;
    }
    for (int top = 0; top < topFolders; ++top) {
        const QByteArray topPath = root + "/folder-" + QByteArray::number(top);
        if (!makeFiles(topPath)) {
            return false;
        }
        for (int inner = 0; inner < foldersPerTop; ++inner) {
            if (!makeFiles(topPath + "/inner-" + QByteArray::number(inner))) {
                return false;
            }
        }
    }
    return true;
}

bool startWatcher(Lap &lap)
{
    WatcherThread thread(treePath);
    QSemaphore ready;
    QObject::connect(&thread, &WatcherThread::ready, &thread, [&ready] { ready.release(); }, Qt::DirectConnection);
    thread.start();
    const bool established = ready.tryAcquire(1, 600000);
    lap.stop();
    thread.stop();
    thread.wait();
    return established;
}

// Starts inotifywait -r on the tree and reads its errors until it says that
// the watches are set up; then ends it.
bool startInotifywait(Lap &lap)
{
    int errors[2];
    if (::pipe2(errors, O_CLOEXEC) != 0) {
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const QByteArray root = QFile::encodeName(treePath);
    char program[] = "inotifywait";
    char recursive[] = "-r";
    char monitor[] = "-m";
    char *arguments[] = {program, recursive, monitor, const_cast<char *>(root.constData()), nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, program, &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(errors[1]);
    if (spawned != 0) {
        ::close(errors[0]);
        return false;
    }

    QByteArray said;
    bool established = false;
    char buffer[4096];
    while (!established) {
        const ssize_t length = ::read(errors[0], buffer, sizeof buffer);
        if (length < 0 && errno == EINTR) {
            continue;
        }
        if (length <= 0) {
            break;
        }
        said.append(buffer, length);
        established = said.contains("Watches established.");
    }
    lap.stop();
    ::kill(pid, SIGTERM);
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    // The child's CPU time is known only once it is reaped, after the lap
    // stopped; it idled since it said its line.
    lap.cpu += cpuSecondsOf(usage);
    ::close(errors[0]);
    if (!established) {
        std::fprintf(stderr, "inotifywait said: %s\n", said.constData());
    }
    return established;
}

} // namespace

int main(int argc, char **argv)
{
    BenchRun benchRun(&argc, argv);
    QCoreApplication app(argc, argv);
    comparisons.add("WatchTree/vs/inotifywait",
        {"watch every folder of the tree", "WatcherThread until ready", "inotifywait -r until \"Watches established.\"", 1.5}, 11,
        startWatcher, startInotifywait);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    treePath = folder.filePath(QStringLiteral("tree"));
    if (!buildTree()) {
        std::fprintf(stderr, "could not build the tree in %s\n", qPrintable(treePath));
        return 1;
    }
    // Warm the caches for both sides before anything is timed.
    Lap warm;
    if (!startWatcher(warm) || !startInotifywait(warm)) {
        std::fprintf(stderr, "the warm-up failed on %s\n", qPrintable(treePath));
        return 1;
    }

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\n%d folders and %d files\n", topFolders * (foldersPerTop + 1), topFolders * (foldersPerTop + 1) * filesPerFolder);
    comparisons.printAll();
    return 0;
}
