/*
 * Answers the "Desktop.ini" calls without changing anything on disk: marking and unmarking both
 * come down to an lstat check.
 */
#include "foldericon.h"

#include <QtCore/QFile>

#include <sys/stat.h>

namespace FHX::Platform {

namespace {

    bool isFolder(const QString &path)
    {
        struct stat info;
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
    }

    bool isThere(const QString &path)
    {
        struct stat info;
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
    }

} // namespace

bool desktopIniShowsFolderIcon()
{
    return false;
}

bool markFolderForDesktopIni(const QString &folder)
{
    return isFolder(folder);
}

bool unmarkFolderForDesktopIni(const QString &folder)
{
    return isFolder(folder);
}

// Any kind of entry passes this check, even a dangling link, since lstat looks at the name itself.
bool markDesktopIniFile(const QString &file)
{
    return isThere(file);
}

} // namespace FHX::Platform
