/*
 * Keeps a process-wide table from sync root path to its open folder and turns client paths into a
 * folder plus a relative name. One mutex guards the table. Results share ownership of the folder,
 * so its descriptor stays open after removal until the last holder lets go.
 */
#include "connectedroots.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QMap>
#include <QtCore/QMutex>
#include <QtCore/QMutexLocker>

#include <unistd.h>

namespace FHX::Platform {

namespace {
    QMutex rootsMutex;
    QMap<QString, std::shared_ptr<const RootFolder>> &roots()
    {
        static QMap<QString, std::shared_ptr<const RootFolder>> map;
        return map;
    }
}

RootFolder::RootFolder(QString path, int fd)
    : _path(std::move(path))
    , _fd(fd)
{
}

RootFolder::~RootFolder()
{
    if (_fd >= 0) {
        ::close(_fd);
    }
}

void ConnectedRoots::add(const std::shared_ptr<const RootFolder> &root)
{
    QMutexLocker lock(&rootsMutex);
    // The key is the path as given, while lookups clean theirs, so a root must carry an already
    // clean path.
    roots().insert(root->path(), root);
}

void ConnectedRoots::remove(const QString &path)
{
    QMutexLocker lock(&rootsMutex);
    roots().remove(QDir::cleanPath(path));
}

bool ConnectedRoots::isConnected(const QString &path)
{
    QMutexLocker lock(&rootsMutex);
    return roots().contains(QDir::cleanPath(path));
}

ResolvedPath ConnectedRoots::resolve(const QString &path)
{
    const QString clean = QDir::cleanPath(path);
    {
        QMutexLocker lock(&rootsMutex);
        for (auto it = roots().cbegin(); it != roots().cend(); ++it) {
            const QString &rootPath = it.key();
            if (clean == rootPath) {
                return {it.value(), QByteArrayLiteral(".")};
            }
            // The slash test keeps siblings apart: with root "/a/Box", "/a/Box2/f" has "2" at
            // index 6 and fails, while "/a/Box/f" yields "f".
            if (clean.startsWith(rootPath) && clean.at(rootPath.size()) == QLatin1Char('/')
                && (rootPath.size() > 1 || clean.size() > 1)) {
                return {it.value(), QFile::encodeName(clean.mid(rootPath.size() + 1))};
            }
        }
    }
    return {nullptr, QFile::encodeName(path)};
}

} // namespace FHX::Platform
