#pragma once

// The few file operations of the sync library's own file-system helpers that
// a download needs, for as long as those helpers are not part of this
// library: modification times, the change check, the replacing rename, the
// content comparison and a folder's read-only state (the owner's write bit).
// The download code calls them through the alias Fs, so that it moves to the
// shared helpers by changing the alias.

#include "common/filesystembase.h"
#include "platform/filestatus.h"
#include "rezir/vio/rezir_vio_local.h"

#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QString>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace FHX::DownloadFileSystem {

// Unix seconds of the entry; -1 when it cannot be examined.
inline qint64 getModTime(const QString &filename)
{
    Platform::FileStatus status;
    if (Platform::readFileStatus(QFile::encodeName(filename).constData(), &status) != 0) {
        return -1;
    }
    return status.modificationTime;
}

inline bool setModTime(const QString &filename, qint64 modTime)
{
    return c_utimes(filename, static_cast<time_t>(modTime)) == 0;
}

// False when the file no longer has the size and time it had at discovery.
// A time that cannot be read says nothing, so it does not count as a change.
inline bool verifyFileUnchanged(const QString &fileName, qint64 previousSize, qint64 previousMtime)
{
    Platform::FileStatus status;
    if (Platform::readFileStatus(QFile::encodeName(fileName).constData(), &status) != 0) {
        return true;
    }
    const qint64 actualMtime = status.modificationTime;
    return !((status.size != previousSize && actualMtime > 0) || (actualMtime != previousMtime && previousMtime > 0 && actualMtime > 0));
}

// Moves the file over the destination in one step, replacing it.
inline bool uncheckedRenameReplace(const QString &originFileName, const QString &destinationFileName, QString *errorString)
{
    if (::rename(QFile::encodeName(originFileName).constData(), QFile::encodeName(destinationFileName).constData()) != 0) {
        if (errorString) {
            *errorString = QString::fromLocal8Bit(std::strerror(errno));
        }
        return false;
    }
    return true;
}

// Same size and same bytes; false when either cannot be read.
inline bool fileEquals(const QString &fn1, const QString &fn2)
{
    QFile f1(fn1);
    QFile f2(fn2);
    if (!f1.open(QIODevice::ReadOnly) || !f2.open(QIODevice::ReadOnly) || f1.size() != f2.size()) {
        return false;
    }
    constexpr qint64 blockSize = 256 * 1024;
    QByteArray a(blockSize, Qt::Uninitialized);
    QByteArray b(blockSize, Qt::Uninitialized);
    while (!f1.atEnd()) {
        const qint64 r1 = f1.read(a.data(), blockSize);
        const qint64 r2 = f2.read(b.data(), blockSize);
        if (r1 <= 0 || r1 != r2 || std::memcmp(a.constData(), b.constData(), size_t(r1)) != 0) {
            return false;
        }
    }
    return true;
}

inline bool isFolderReadOnly(const QString &path)
{
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        return false;
    }
    return (status.st_mode & S_IWUSR) == 0;
}

inline bool setFolderPermissions(const QString &path, FileSystem::FolderPermissions permissions)
{
    struct stat status;
    const QByteArray encoded = QFile::encodeName(path);
    if (::stat(encoded.constData(), &status) != 0) {
        return false;
    }
    const mode_t writeBits = S_IWUSR | S_IWGRP | S_IWOTH;
    const mode_t mode = permissions == FileSystem::FolderPermissions::ReadOnly ? (status.st_mode & ~writeBits) : (status.st_mode | S_IWUSR);
    return ::chmod(encoded.constData(), mode & 07777) == 0;
}

} // namespace FHX::DownloadFileSystem
