#pragma once

#include "base/rezirlib.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <memory>

namespace FHX::Platform {

// The folder under a connected sync root, opened before the on-demand file
// system was mounted over the same path. The client's own placeholder
// operations go through it to the files underneath, so they never pass through
// the mount and never wait for it.
class REZIR_EXPORT RootFolder
{
public:
    RootFolder(QString path, int fd);
    ~RootFolder();
    RootFolder(const RootFolder &) = delete;
    RootFolder &operator=(const RootFolder &) = delete;

    const QString &path() const { return _path; }
    int fd() const { return _fd; }

private:
    QString _path;
    int _fd;
};

// Where a path of the client leads on the disk: inside a connected root, the
// root's folder and the path below it; elsewhere no folder and the path itself.
struct ResolvedPath
{
    std::shared_ptr<const RootFolder> root; // null outside connected roots
    QByteArray relative; // below the root ("." for the root itself), else the whole path
};

// The process's connected roots, by the path the mount covers.
class REZIR_EXPORT ConnectedRoots
{
public:
    static void add(const std::shared_ptr<const RootFolder> &root);
    static void remove(const QString &path);
    static ResolvedPath resolve(const QString &path);
    static bool isConnected(const QString &path);
};

} // namespace FHX::Platform
