#pragma once

#include "base/rezirlib.h"

#include <QtCore/QList>
#include <QtCore/QString>

namespace FHX::Platform {

struct FileHoldingProcess
{
    quint32 processId = 0;
    // The full path of the process's executable.
    QString executablePath;
};

// The processes that have the file open, in ascending process id, found
// through each process's open file descriptors in /proc (compared by device
// and inode, so any path to the file counts). Processes whose descriptors or
// executable cannot be read (another user's, or ones that end meanwhile) are
// left out. The path itself is not followed when it is a symbolic link. Empty
// when the file does not exist or /proc cannot be read.
REZIR_EXPORT QList<FileHoldingProcess> processesKeepingFileOpen(const QString &path);

} // namespace FHX::Platform
