/*
 * Looks for a sound server without connecting to one: a configured server is taken at its word,
 * otherwise the known socket paths are tried in turn and the first hit decides.
 */
#include "soundoutput.h"

#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QList>

#include <sys/stat.h>

namespace FHX::Platform {

namespace {

    bool isSocket(const QByteArray &path)
    {
        struct stat st;
        // stat follows links, so a link to a socket counts as well.
        return !path.isEmpty() && ::stat(path.constData(), &st) == 0 && S_ISSOCK(st.st_mode);
    }

} // namespace

bool soundOutputAvailable()
{
    // The variable may name a server on another host, which has no socket here to look for.
    if (!qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
        return true;
    }
    QList<QByteArray> sockets;
    if (!qEnvironmentVariableIsEmpty("PULSE_RUNTIME_PATH")) {
        sockets.append(QFile::encodeName(qEnvironmentVariable("PULSE_RUNTIME_PATH")) + "/native");
    }
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        sockets.append(QFile::encodeName(qEnvironmentVariable("XDG_RUNTIME_DIR")) + "/pulse/native");
    }
    // A server in system mode.
    sockets.append(QByteArrayLiteral("/run/pulse/native"));
    sockets.append(QByteArrayLiteral("/var/run/pulse/native"));
    for (const QByteArray &socket : std::as_const(sockets)) {
        if (isSocket(socket)) {
            return true;
        }
    }
    return false;
}

} // namespace FHX::Platform
