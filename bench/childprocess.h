#pragma once

// Runs a program as a child process and waits for it with wait4(), which hands
// back that child's own resource use: its CPU time and its peak resident
// memory, whatever program it is. Benchmarks that compare whole programs read
// both tools' figures the same way through it.
//
// The peak is not wait4's: a process started from this one records at its
// exec the peak of the memory it was started from (this benchmark's, with
// vfork), so every child would seem at least as large as the benchmark. GNU
// time, small itself, starts the program and reports that program's own peak.

#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace BenchChild {

// User plus system time of a process in seconds, from /proc; -1 when unreadable.
inline double cpuSecondsOfProcess(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray text = stat.readAll();
    // The fields after the command name, which may hold blanks, in parentheses.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13) {
        return -1;
    }
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

struct Outcome
{
    // The exit code; -1 when the program did not start or did not exit normally.
    int exitCode = -1;
    double wallSeconds = 0;
    double cpuSeconds = 0;
    // Peak resident memory of the child; -1 when it could not be read.
    double peakMiB = -1;
    // What the child wrote to its standard output.
    QByteArray output;
};

// Runs `command` (program and arguments, found on PATH) with `environment`
// ("NAME=value" entries) added to this process's own, and waits for its end.
// Its standard output goes to `outputFile` and is read back; its errors pass
// through to ours.
inline Outcome run(const QStringList &command, const QStringList &environment, const QString &outputFile)
{
    Outcome outcome;
    if (command.isEmpty()) {
        return outcome;
    }
    const QString peakFile = outputFile + QStringLiteral(".peak");
    const bool timed = QFile::exists(QStringLiteral("/usr/bin/time"));
    QStringList launched = command;
    if (timed) {
        launched = QStringList{QStringLiteral("/usr/bin/time"), QStringLiteral("-f"), QStringLiteral("%M"), QStringLiteral("-o"), peakFile}
            + command;
    }
    std::vector<QByteArray> argumentBytes;
    for (const QString &argument : launched) {
        argumentBytes.push_back(argument.toLocal8Bit());
    }
    std::vector<char *> arguments;
    for (QByteArray &argument : argumentBytes) {
        arguments.push_back(argument.data());
    }
    arguments.push_back(nullptr);

    std::vector<QByteArray> environmentBytes;
    for (char **entry = environ; *entry; ++entry) {
        environmentBytes.emplace_back(*entry);
    }
    for (const QString &entry : environment) {
        environmentBytes.push_back(entry.toLocal8Bit());
    }
    std::vector<char *> environmentPointers;
    for (QByteArray &entry : environmentBytes) {
        environmentPointers.push_back(entry.data());
    }
    environmentPointers.push_back(nullptr);

    const QByteArray outputPath = outputFile.toLocal8Bit();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, arguments[0], &actions, nullptr, arguments.data(), environmentPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return outcome;
    }
    int status = 0;
    rusage usage{};
    pid_t waited = -1;
    do {
        waited = wait4(pid, &status, 0, &usage);
    } while (waited < 0 && errno == EINTR);
    outcome.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (waited != pid) {
        return outcome;
    }
    outcome.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (timed) {
        // GNU time's report is the program's peak in KiB; with a killed or
        // failed program it says so on a line before that number.
        QFile peak(peakFile);
        bool read = false;
        const qint64 kib = peak.open(QIODevice::ReadOnly) ? peak.readAll().trimmed().split('\n').last().toLongLong(&read) : 0;
        outcome.peakMiB = read ? kib / 1024.0 : -1;
        QFile::remove(peakFile);
    }
    QFile output(outputFile);
    if (output.open(QIODevice::ReadOnly)) {
        outcome.output = output.readAll();
    }
    return outcome;
}

} // namespace BenchChild
