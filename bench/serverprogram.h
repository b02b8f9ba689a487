#pragma once

// Helpers of the benchmarks that run the server emulator's program as a
// process of their own.

#include "serverprocess.h"

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

namespace BenchServer {

// Starts the emulator's program serving `dataDir` over HTTPS for the user
// "bench" (password "bench"), writing its certificate to `certificatePath`;
// `extraArguments` go after those. Gives the HTTPS address it prints when it
// is ready; empty when it is not.
inline QUrl startServerProgram(QProcess *server, const QString &program, const QString &dataDir, const QString &certificatePath,
    const QStringList &extraArguments = {})
{
    return Fixtures::startServerProcess(*server, program,
        QStringList{QStringLiteral("--data"), dataDir, QStringLiteral("--user"), QStringLiteral("bench:bench"),
            QStringLiteral("--certificate-out"), certificatePath}
            + extraArguments);
}

// Starts the emulator's program serving `dataDir` over plain HTTP for the user
// "bench" (password "bench"), keeping idle connections open. A large tree
// takes the program a while to read, so it may take minutes to answer. Gives
// the address it prints when it is ready; empty when it is not.
inline QUrl startHttpServerProgram(QProcess &server, const QString &program, const QString &dataDir)
{
    return Fixtures::startServerProcess(server, program,
        {QStringLiteral("--http"), QStringLiteral("--data"), dataDir, QStringLiteral("--user"), QStringLiteral("bench:bench"),
            QStringLiteral("--idle-timeout"), QStringLiteral("0")},
        600000);
}

// Ends a server started above: asks it to stop, and kills it when it does not
// within ten seconds.
inline void stop(QProcess &server)
{
    if (server.state() == QProcess::NotRunning) {
        return;
    }
    server.terminate();
    if (!server.waitForFinished(10000)) {
        server.kill();
        server.waitForFinished(10000);
    }
}

// Runs curl with the arguments, its errors on this program's standard error;
// its exit code, or -1 when it did not end normally.
inline int runCurl(const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral("curl"), arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit) {
        return -1;
    }
    return process.exitCode();
}

// A memory figure of a process in KiB, from the line `field` ("VmRSS",
// "VmHWM") of its /proc status (this process when `pid` is 0); -1 when
// unreadable.
inline qint64 memoryStatusKiB(const char *field, qint64 pid = 0)
{
    QFile status(pid > 0 ? QStringLiteral("/proc/%1/status").arg(pid) : QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray prefix = QByteArray(field) + ':';
    const auto lines = status.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith(prefix)) {
            return line.mid(prefix.size()).trimmed().split(' ').first().toLongLong();
        }
    }
    return -1;
}

// Peak resident memory of a process in MiB (this one when `pid` is 0); -1
// when unreadable.
inline double peakResidentMiB(qint64 pid = 0)
{
    const qint64 kib = memoryStatusKiB("VmHWM", pid);
    return kib < 0 ? -1 : kib / 1024.0;
}

// Resident memory of a process in MiB (this one when `pid` is 0); -1 when
// unreadable.
inline double residentMiB(qint64 pid = 0)
{
    const qint64 kib = memoryStatusKiB("VmRSS", pid);
    return kib < 0 ? -1 : kib / 1024.0;
}

} // namespace BenchServer
