#pragma once

// What every benchmark program does first, and what it undoes at its end.
//
// Made first thing in main, before anything is set up: Google Benchmark reads
// its flags, so that --help ends the program before a large file is written
// or a server started. The program's temporary files, and those of the
// programs it starts, go to a folder of its own (TMPDIR), which is removed
// when the program ends, whether normally or on SIGINT, SIGTERM or SIGHUP; on
// those signals the processes it started (and theirs) are ended first. Only
// SIGKILL leaves anything behind.

#include <QtCore/QByteArray>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QList>
#include <QtCore/QThread>

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

class BenchRun
{
public:
    BenchRun(int *argc, char **argv)
    {
        benchmark::Initialize(argc, argv);
        QByteArray base = qgetenv("TMPDIR");
        if (base.isEmpty()) {
            base = "/tmp";
        }
        QByteArray folder = base + "/tessarine-bench-XXXXXX";
        if (::mkdtemp(folder.data())) {
            folderPath() = folder;
            qputenv("TMPDIR", folder);
        }
        // A process that a started one leaves behind when it ends (a worker of
        // a server killed outright) becomes this one's, so it is found below.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        // A signal only wakes the thread that cleans up: little is safe to do
        // inside a signal handler.
        if (::pipe2(signalPipe(), O_CLOEXEC) == 0) {
            mainThread() = ::pthread_self();
            struct sigaction park = {};
            park.sa_handler = &BenchRun::parkThread;
            sigemptyset(&park.sa_mask);
            sigaction(parkSignal(), &park, nullptr);
            std::thread(&BenchRun::watchForSignals).detach();
            struct sigaction action = {};
            action.sa_handler = &BenchRun::onSignal;
            sigemptyset(&action.sa_mask);
            for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
                sigaction(signal, &action, nullptr);
            }
        }
    }

    // Made first, so destroyed last: whatever main started and did not end
    // yet is ended now.
    ~BenchRun()
    {
        endDescendants();
        removeFolder();
    }

    BenchRun(const BenchRun &) = delete;
    BenchRun &operator=(const BenchRun &) = delete;

private:
    static QByteArray &folderPath()
    {
        static QByteArray path;
        return path;
    }

    static int *signalPipe()
    {
        static int fds[2] = {-1, -1};
        return fds;
    }

    static pthread_t &mainThread()
    {
        static pthread_t thread;
        return thread;
    }

    static int parkSignal() { return SIGRTMIN + 3; }

    // The benchmark's own thread waits here while the watcher cleans up, so
    // that it neither starts anything new nor writes into the folder.
    static void parkThread(int)
    {
        for (;;) {
            ::pause();
        }
    }

    static void onSignal(int signal)
    {
        const char number = char(signal);
        [[maybe_unused]] const ssize_t written = ::write(signalPipe()[1], &number, 1);
    }

    static void watchForSignals()
    {
        char number = 0;
        while (::read(signalPipe()[0], &number, 1) != 1) {
        }
        ::pthread_kill(mainThread(), parkSignal());
        std::fprintf(stderr, "\nInterrupted: ending the processes this benchmark started and removing its files\n");
        endDescendants();
        removeFolder();
        // Ends the program as the signal would have.
        std::signal(number, SIG_DFL);
        std::raise(number);
        std::_Exit(128 + number);
    }

    // The processes this one started, and theirs, by their ids.
    static std::vector<pid_t> descendants()
    {
        std::map<pid_t, std::vector<pid_t>> children;
        const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &entry : entries) {
            bool isPid = false;
            const pid_t pid = entry.toInt(&isPid);
            if (!isPid) {
                continue;
            }
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            if (!stat.open(QIODevice::ReadOnly)) {
                continue;
            }
            // "pid (name) state ppid ...": the name may hold anything.
            const QByteArray line = stat.readAll();
            const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
            if (fields.size() > 1 && fields.at(0) != "Z") {
                children[pid_t(fields.at(1).toInt())].push_back(pid);
            }
        }
        std::vector<pid_t> found;
        std::vector<pid_t> parents = {::getpid()};
        while (!parents.empty()) {
            const pid_t parent = parents.back();
            parents.pop_back();
            for (const pid_t child : children[parent]) {
                found.push_back(child);
                parents.push_back(child);
            }
        }
        return found;
    }

    static void endDescendants()
    {
        std::vector<pid_t> running = descendants();
        if (running.empty()) {
            return;
        }
        for (const pid_t pid : running) {
            ::kill(pid, SIGTERM);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!(running = descendants()).empty() && std::chrono::steady_clock::now() < deadline) {
            QThread::msleep(50);
        }
        for (const pid_t pid : running) {
            ::kill(pid, SIGKILL);
        }
    }

    static void removeFolder()
    {
        if (!folderPath().isEmpty()) {
            QDir(QFile::decodeName(folderPath())).removeRecursively();
        }
    }
};
