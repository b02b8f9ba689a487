/*
 * Recognises office lock files by name prefix and works back from one to the document beside it. A
 * caller gets the prefix from filePathLockFilePatternMatch, directly or after listing a folder
 * with findAllLockFilesInDir, and passes it with the path to lockFileTargetFilePath. That function
 * rebuilds the document's name from the text of the path, looks for it in the same folder and
 * reports whether the lock file still exists. No state is kept between calls.
 */
#include "core/filesystem.h"

#include <QtCore/QByteArray>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <algorithm>
#include <iterator>

// Office programs mark an open document with a lock file beside it; the sync
// engine uses these helpers to lock the uploaded document on the server too.

namespace FHX {

namespace {
    const QString LockFilePrefixes[] = {QStringLiteral(".~lock."), QStringLiteral("~$")};

    constexpr const char *OfficeFileExtensions[] = {"doc", "docx", "xls", "xlsx", "ppt", "pptx", "odt", "odp"};

    // The first document in the folder whose name contains `name`; lock files
    // themselves are never the document.
    QString findMatchingUnlockedFileInDir(const QString &dirPath, const QString &name)
    {
        QDirIterator files(dirPath, QDir::Files | QDir::NoDotAndDotDot);
        while (files.hasNext()) {
            files.next();
            const QString fileName = files.fileName();
            if (fileName.contains(LockFilePrefixes[0]) || fileName.contains(LockFilePrefixes[1])) {
                continue;
            }
            // A partial match suffices, so a lock file "~$port.docx" still leads to "report.docx".
            if (fileName.contains(name)) {
                return files.fileInfo().absoluteFilePath();
            }
        }
        return {};
    }
}

QString FileSystem::filePathLockFilePatternMatch(const QString &path)
{
    qCDebug(lcFileSystem) << "Checking if it is a lock file:" << path;
    // Only the last component is tested, so a folder whose name starts with a prefix does not
    // count.
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty()) {
        return {};
    }
    for (const QString &prefix : LockFilePrefixes) {
        if (parts.last().startsWith(prefix)) {
            qCDebug(lcFileSystem) << "Found a lock file with prefix:" << prefix << "in path:" << path;
            return prefix;
        }
    }
    return {};
}

QStringList FileSystem::findAllLockFilesInDir(const QString &dirPath)
{
    QStringList result;
    // Hidden entries must be listed, since on Unix the leading dot of ".~lock." hides such a file.
    QDirIterator files(dirPath, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    while (files.hasNext()) {
        const QString filePath = files.next();
        if (!filePathLockFilePatternMatch(filePath).isEmpty()) {
            result.append(filePath);
        }
    }
    return result;
}

FileSystem::FileLockingInfo FileSystem::lockFileTargetFilePath(const QString &lockFilePath, const QString &lockFileNamePattern)
{
    FileLockingInfo result;
    if (lockFileNamePattern.isEmpty()) {
        return result;
    }

    // Only the text of the path is used up to the folder search, so this also works once the lock
    // file is gone. For example, "/d/.~lock.report.odt#" becomes "/d/report.odt#", its last part
    // "odt#" is reduced to "odt", and "/d/report.odt" is sought.
    QString withoutPrefix = lockFilePath;
    withoutPrefix.remove(lockFileNamePattern);

    QStringList dotParts = withoutPrefix.split(QLatin1Char('.'));
    if (dotParts.size() < 2) {
        return result;
    }
    // Office programs may append a character such as '#' after the extension.
    QString extension = dotParts.takeLast();
    extension.removeIf([](QChar c) { return c.unicode() > 127 || !c.isLetterOrNumber(); });
    dotParts.append(extension);
    const QString assumedPath = dotParts.join(QLatin1Char('.'));
    qCDebug(lcFileSystem) << "Assumed locked/unlocked file path" << assumedPath << "Going to try to find matching file";

    QStringList slashParts = assumedPath.split(QLatin1Char('/'));
    // A bare name without a slash names no folder to search, so the result stays at -1.
    if (slashParts.size() > 1) {
        const QString name = slashParts.takeLast();
        result.lockedFilePath = findMatchingUnlockedFileInDir(slashParts.join(QLatin1Char('/')), name);
    }

    if (result.lockedFilePath.isEmpty() || !QFile::exists(result.lockedFilePath)) {
        result.lockedFilePath.clear();
        return result;
    }
    result.lockState = QFile::exists(lockFilePath) ? 0 : 1;
    return result;
}

bool FileSystem::isMatchingOfficeFileExtension(const QString &path)
{
    const QStringList parts = path.split(QLatin1Char('.'));
    if (parts.size() < 2) {
        return false;
    }
    const QByteArray extension = parts.last().toUtf8();
    // Comparing a QByteArray with a C string compares the characters, not the pointers.
    return std::any_of(std::begin(OfficeFileExtensions), std::end(OfficeFileExtensions),
        [&extension](const char *known) { return extension == known; });
}

} // namespace FHX
