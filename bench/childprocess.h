#pragma once

// Runs a program as a child process and waits for it with wait4(), which hands
// back that child's own resource use: its CPU time and its peak resident
// memory, whatever program it is. Benchmarks that compare whole programs read
// both tools' figures the same way through it.

#include <QtCore/QByteArray>
#include <QtCore/QFile>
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

struct Outcome
{
    // The exit code; -1 when the program did not start or did not exit normally.
    int exitCode = -1;
    double wallSeconds = 0;
    double cpuSeconds = 0;
    // Peak resident memory of the child (ru_maxrss).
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
    std::vector<QByteArray> argumentBytes;
    for (const QString &argument : command) {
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
    outcome.peakMiB = usage.ru_maxrss / 1024.0;
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    QFile output(outputFile);
    if (output.open(QIODevice::ReadOnly)) {
        outcome.output = output.readAll();
    }
    return outcome;
}

} // namespace BenchChild
