/*
 * Looks up an entry's size or inode with a fresh status read on each call.
 */
#include "propagator/filesystem.h"

#include "platform/filestatus.h"

#include <QtCore/QFile>

namespace FHX {

qint64 FileSystem::getSize(const QString &filename)
{
    Platform::FileStatus status;
    if (Platform::readFileStatus(QFile::encodeName(longWinPath(filename)).constData(), &status) != 0) {
        // An empty file gives 0 too.
        return 0;
    }
    return status.size;
}

bool FileSystem::getInode(const QString &filename, quint64 *inode)
{
    Platform::FileStatus status;
    // The encoded name is a temporary that lives until this full expression ends, so its pointer
    // stays valid during the call.
    if (Platform::readFileStatus(QFile::encodeName(longWinPath(filename)).constData(), &status) != 0) {
        return false;
    }
    *inode = status.inode;
    return true;
}

} // namespace FHX
