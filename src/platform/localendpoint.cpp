#include "localendpoint.h"

#include "platform/userruntimedir.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QLoggingCategory>
#include <QtNetwork/QLocalServer>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace FHX::Platform {

Q_LOGGING_CATEGORY(lcLocalEndpoint, "stratovel.platform.localendpoint", QtInfoMsg)

namespace {

    bool isPrivateFolder(const QByteArray &path)
    {
        struct stat st;
        return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()
            && (st.st_mode & 0777) == 0700;
    }

    // "tessarine-<uid>" in the shared temporary directory. Anybody can create
    // a name there first, so a folder that exists already is used only when it
    // is ours and closed to everybody else; it is never repaired.
    QString temporaryFolder(const QString &tempDir)
    {
        if (tempDir.isEmpty() || !QDir::isAbsolutePath(tempDir)) {
            return {};
        }
        const QByteArray path = QFile::encodeName(QDir::cleanPath(tempDir)) + "/tessarine-" + QByteArray::number(::geteuid());
        if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
            qCWarning(lcLocalEndpoint) << "Cannot create the endpoint folder" << path << std::strerror(errno);
            return {};
        }
        if (!isPrivateFolder(path)) {
            qCWarning(lcLocalEndpoint) << "Not using" << path << "for local endpoints: it is not a private folder of this user";
            return {};
        }
        return QFile::decodeName(path);
    }

    bool fillAddress(const QString &path, sockaddr_un &address)
    {
        const QByteArray encoded = QFile::encodeName(path);
        std::memset(&address, 0, sizeof(address));
        address.sun_family = AF_UNIX;
        if (encoded.isEmpty() || size_t(encoded.size()) >= sizeof(address.sun_path)) {
            return false;
        }
        std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
        return true;
    }

} // namespace

QString makeLocalEndpointDir(const QString &xdgRuntimeDir, const QString &tempDir)
{
    // With no temporary directory given, the runtime folder choice never
    // falls back to a folder of its own.
    const QString inRuntime = xdgRuntimeDir.isEmpty() ? QString() : makeUserRuntimeDir(xdgRuntimeDir, QString());
    return inRuntime.isEmpty() ? temporaryFolder(tempDir) : inRuntime;
}

QString localEndpointDir()
{
    // The same folder as userRuntimeDir() inside the runtime folder; without
    // one, userRuntimeDir() would make a folder private to this process, which
    // other processes could not find.
    return makeLocalEndpointDir(qEnvironmentVariable("XDG_RUNTIME_DIR"), QDir::tempPath());
}

QString localEndpointPath(const QString &name)
{
    if (name.isEmpty() || name.contains(QLatin1Char('/'))) {
        return {};
    }
    const QString dir = localEndpointDir();
    return dir.isEmpty() ? QString() : dir + QLatin1Char('/') + name;
}

bool localEndpointAnswers(const QString &path)
{
    sockaddr_un address;
    if (!fillAddress(path, address)) {
        return false;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    // Connecting to a Unix socket never waits: it is accepted into the
    // listener's queue or refused at once.
    int result;
    do {
        result = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address));
    } while (result != 0 && errno == EINTR);
    // A full queue (EAGAIN) still means somebody listens there.
    const bool answers = result == 0 || errno == EAGAIN;
    ::close(fd);
    return answers;
}

bool removeStaleLocalEndpoint(const QString &path)
{
    const QByteArray encoded = QFile::encodeName(path);
    struct stat st;
    if (::lstat(encoded.constData(), &st) != 0) {
        return errno == ENOENT;
    }
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) {
        qCWarning(lcLocalEndpoint) << "Leaving" << path << "alone: it is not a socket of this user";
        return false;
    }
    if (localEndpointAnswers(path)) {
        return false;
    }
    if (::unlink(encoded.constData()) != 0 && errno != ENOENT) {
        qCWarning(lcLocalEndpoint) << "Cannot remove the stale socket" << path << std::strerror(errno);
        return false;
    }
    qCInfo(lcLocalEndpoint) << "Removed the stale socket" << path;
    return true;
}

bool listenAtLocalEndpoint(QLocalServer &server, const QString &path)
{
    if (path.isEmpty()) {
        qCWarning(lcLocalEndpoint) << "No private folder for local endpoints: not listening";
        return false;
    }
    if (!removeStaleLocalEndpoint(path)) {
        qCWarning(lcLocalEndpoint) << "Another server answers at" << path << "or its socket cannot be replaced: not listening";
        return false;
    }
    server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server.listen(path)) {
        qCWarning(lcLocalEndpoint) << "Cannot listen at" << path << server.errorString();
        return false;
    }
    return true;
}

} // namespace FHX::Platform
