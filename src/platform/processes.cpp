#include "processes.h"

#include <QtCore/QFile>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FHX::Platform {

namespace {

    // Whether any descriptor of the process (its /proc folder open as `processFd`)
    // refers to the file.
    bool holdsFile(int processFd, dev_t device, ino_t inode)
    {
        const int fdFolder = ::openat(processFd, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fdFolder < 0) {
            return false;
        }
        DIR *entries = ::fdopendir(fdFolder);
        if (!entries) {
            ::close(fdFolder);
            return false;
        }
        bool found = false;
        while (const dirent *entry = ::readdir(entries)) {
            if (entry->d_name[0] == '.') {
                continue;
            }
            // The descriptor links lead to the open file itself, wherever it is now.
            struct stat info;
            if (::fstatat(fdFolder, entry->d_name, &info, 0) == 0 && info.st_dev == device && info.st_ino == inode) {
                found = true;
                break;
            }
        }
        ::closedir(entries);
        return found;
    }

    QString executableOf(int processFd)
    {
        QByteArray buffer(4096, Qt::Uninitialized);
        const ssize_t length = ::readlinkat(processFd, "exe", buffer.data(), buffer.size());
        if (length <= 0 || length >= buffer.size()) {
            return {};
        }
        buffer.truncate(length);
        // An executable replaced since the process started (an update) still runs.
        const QByteArray deleted = " (deleted)";
        if (buffer.endsWith(deleted)) {
            buffer.chop(deleted.size());
        }
        return QFile::decodeName(buffer);
    }

} // namespace

QList<FileHoldingProcess> processesKeepingFileOpen(const QString &path)
{
    QList<FileHoldingProcess> processes;

    struct stat target;
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &target) != 0) {
        return processes;
    }

    DIR *proc = ::opendir("/proc");
    if (!proc) {
        return processes;
    }
    while (const dirent *entry = ::readdir(proc)) {
        char *end = nullptr;
        const unsigned long pid = std::strtoul(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || pid == 0 || pid > 0xFFFFFFFFul) {
            continue;
        }
        // Everything below is read through the process's own folder, which stays
        // bound to that process: should it end and its id be reused meanwhile,
        // the reads fail instead of describing the newcomer.
        const int processFd = ::openat(::dirfd(proc), entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (processFd < 0) {
            continue;
        }
        if (holdsFile(processFd, target.st_dev, target.st_ino)) {
            const QString executable = executableOf(processFd);
            if (!executable.isEmpty()) {
                processes.append({static_cast<quint32>(pid), executable});
            }
        }
        ::close(processFd);
    }
    ::closedir(proc);

    std::sort(processes.begin(), processes.end(), [](const FileHoldingProcess &a, const FileHoldingProcess &b) {
        return a.processId < b.processId;
    });
    return processes;
}

} // namespace FHX::Platform
