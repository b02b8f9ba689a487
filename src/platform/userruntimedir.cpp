#include "userruntimedir.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QMutex>
#include <QtCore/QMutexLocker>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace FHX::Platform {

namespace {

    // A real folder (not a link to one) of ours that nobody else may enter.
    bool isPrivateFolder(const QByteArray &path)
    {
        struct stat st;
        return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()
            && (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
    }

    QString runtimeSubfolder(const QString &xdgRuntimeDir)
    {
        if (xdgRuntimeDir.isEmpty() || !QDir::isAbsolutePath(xdgRuntimeDir)) {
            return {};
        }
        const QByteArray base = QFile::encodeName(QDir::cleanPath(xdgRuntimeDir));
        if (!isPrivateFolder(base)) {
            return {};
        }
        const QByteArray path = base + "/Tessarine";
        if (::mkdir(path.constData(), 0700) != 0) {
            if (errno != EEXIST) {
                return {};
            }
            // Inside a private runtime folder only we can have made it, so an
            // existing folder of ours with looser bits is tightened, not refused.
            struct stat st;
            if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()
                || ::chmod(path.constData(), 0700) != 0) {
                return {};
            }
        }
        return isPrivateFolder(path) ? QFile::decodeName(path) : QString();
    }

    QString freshTemporaryFolder(const QString &tempDir)
    {
        if (tempDir.isEmpty()) {
            return {};
        }
        QByteArray pathTemplate = QFile::encodeName(QDir::cleanPath(tempDir)) + "/Tessarine-XXXXXX";
        // mkdtemp creates the folder exclusively with mode 0700.
        if (!::mkdtemp(pathTemplate.data())) {
            return {};
        }
        return QFile::decodeName(pathTemplate);
    }

} // namespace

QString makeUserRuntimeDir(const QString &xdgRuntimeDir, const QString &tempDir)
{
    const QString inRuntime = runtimeSubfolder(xdgRuntimeDir);
    return inRuntime.isEmpty() ? freshTemporaryFolder(tempDir) : inRuntime;
}

QString userRuntimeDir()
{
    static QMutex mutex;
    static QString dir;
    QMutexLocker lock(&mutex);
    // A failure is not remembered: a later call may find room again.
    if (dir.isEmpty() || !isPrivateFolder(QFile::encodeName(dir))) {
        dir = makeUserRuntimeDir(qEnvironmentVariable("XDG_RUNTIME_DIR"), QDir::tempPath());
    }
    return dir;
}

} // namespace FHX::Platform
