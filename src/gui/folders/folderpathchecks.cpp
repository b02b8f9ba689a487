/*
 * Decides whether a local path may become a new sync folder, and proposes a free one.
 * checkPathValidityForNewFolder asks checkLocalPathUsable about the disk first, then compares the
 * canonical path with the folders in use; findFreeNewFolderPath runs that check on numbered
 * candidates. Refusals are translated texts, and an empty text means accepted. No state is kept:
 * the folders in use come with the call.
 */
#include "folders/folderpathchecks.h"

#include "common/filesystembase.h"
#include "common/utility.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QLoggingCategory>

namespace FHX::FolderPathChecks {

namespace {
Q_LOGGING_CATEGORY(lcFolderMan, "stratovel.gui.folder.manager", QtInfoMsg)

Qt::CaseSensitivity fsCaseSensitivity()
{
    // Where the file system only preserves case, "Docs" and "docs" name one directory.
    return Utility::fsCasePreserving() ? Qt::CaseInsensitive : Qt::CaseSensitive;
}

// The same test as the folder manager's lookup of the folder holding a path.
bool isInsideSyncFolder(const QString &path, const QList<ExistingSyncFolder> &existingFolders)
{
    // The added slash keeps "/d/Sync2" from counting as inside "/d/Sync", while the folder itself
    // does count.
    const QString withSlash = QDir::cleanPath(path) + QLatin1Char('/');
    for (const ExistingSyncFolder &folder : existingFolders) {
        if (withSlash.startsWith(folder.cleanPath + QLatin1Char('/'), fsCaseSensitivity())) {
            return true;
        }
    }
    return false;
}
} // namespace

std::pair<PathValidityResult, QString> checkPathValidityForNewFolder(const QString &path,
    const QList<ExistingSyncFolder> &existingFolders, const QUrl &serverUrl)
{
    const QString unusable = checkLocalPathUsable(path);
    if (!unusable.isEmpty()) {
        qCDebug(lcFolderMan) << path << unusable;
        return {PathUnusable, unusable};
    }

    const auto cs = fsCaseSensitivity();
    // Links are resolved on both sides, so a link into a sync folder is recognised. With
    // "/d/Sync/" in use, "/d/" contains it, "/d/Sync/a/" lies inside it, and "/d/Sync2/" does
    // neither.
    const QString userDir = QDir::cleanPath(canonicalizedPath(path)) + QLatin1Char('/');
    for (const ExistingSyncFolder &folder : existingFolders) {
        const QString folderDir = QDir::cleanPath(canonicalizedPath(folder.path)) + QLatin1Char('/');
        // A path starts with itself, so equal paths must be kept out of both prefix tests.
        const bool differentPaths = QString::compare(folderDir, userDir, cs) != 0;
        if (differentPaths && folderDir.startsWith(userDir, cs)) {
            return {PathContainsSyncFolder,
                QCoreApplication::translate("FHX::FolderPathChecks",
                    "Please choose a different location. %1 is already being used as a sync folder.")
                    .arg(QDir::toNativeSeparators(path))};
        }
        if (differentPaths && userDir.startsWith(folderDir, cs)) {
            return {PathInsideSyncFolder,
                QCoreApplication::translate("FHX::FolderPathChecks",
                    "Please choose a different location. %1 is already contained in a folder used as a sync folder.")
                    .arg(QDir::toNativeSeparators(path))};
        }
        // The same path is refused only for a valid server URL equal to the folder's; otherwise
        // the loop goes on.
        if (serverUrl.isValid() && !differentPaths) {
            if (serverUrl == folder.accountUrl) {
                //: folder location, server url
                return {PathIsSyncFolderOfSameAccount,
                    QCoreApplication::translate("FHX::FolderPathChecks",
                        "Please choose a different location. %1 is already being used as a sync folder for %2.")
                        .arg(QDir::toNativeSeparators(path), serverUrl.toString())};
            }
        }
    }
    return {PathOk, QString()};
}

// A path that does not exist yet is judged by its nearest existing ancestor: for "/d/a/b" with
// only "/d" on disk, "/d" must be a writable directory without a sync journal, and a refusal names
// "/d".
QString checkLocalPathUsable(const QString &path)
{
    if (path.isEmpty()) {
        return QCoreApplication::translate("FHX::FolderPathChecks",
            "Please choose a different location. The selected folder isn't valid.");
    }
    if (countSyncJournals(path) != 0) {
        return QCoreApplication::translate("FHX::FolderPathChecks",
            "Please choose a different location. %1 is already being used as a sync folder.")
            .arg(QDir::toNativeSeparators(path));
    }
    const QFileInfo info(path);
    if (!FileSystem::fileExists(path)) {
        const QString parentPath = info.dir().path();
        // The root is its own parent, which ends the recursion.
        if (parentPath == path) {
            return QCoreApplication::translate("FHX::FolderPathChecks",
                "Please choose a different location. The path %1 doesn't exist.")
                .arg(QDir::toNativeSeparators(path));
        }
        return checkLocalPathUsable(parentPath);
    }
    if (!FileSystem::isDir(path)) {
        return QCoreApplication::translate("FHX::FolderPathChecks",
            "Please choose a different location. The path %1 isn't a folder.").arg(QDir::toNativeSeparators(path));
    }
    // Creating a file is tried only when the permission check says no; either one is enough.
    if (!FileSystem::isWritable(path) && !Utility::canCreateFileInPath(path)) {
        //: folder location
        return QCoreApplication::translate("FHX::FolderPathChecks",
            "Please choose a different location. You don't have enough permissions to write to %1.")
            .arg(QDir::toNativeSeparators(path));
    }
    return QString();
}

// canonicalFilePath() is empty for a missing path, so the existing part is resolved and the
// missing names are put back: with "/link" pointing to "/data", "/link/new" gives "/data/new". A
// doubled slash can arise below the root, which the caller's cleanPath handles.
QString canonicalizedPath(const QString &path)
{
    const QFileInfo info(path);
    if (info.exists()) {
        return info.canonicalFilePath();
    }
    const QString parentPath = info.dir().path();
    if (parentPath == path) {
        return path;
    }
    return canonicalizedPath(parentPath) + QLatin1Char('/') + info.fileName();
}

// The names start with a dot, so QDir::Hidden is needed to find them. A missing directory gives 0,
// which lets checkLocalPathUsable go on to its parent.
int countSyncJournals(const QString &dirPath)
{
    return QDir(dirPath)
        .entryList({QStringLiteral(".sync_*.db"), QStringLiteral("._sync_*.db")},
            QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted)
        .size();
}

Result<void, QString> checkSingleAccountFolder(const QString &dirPath)
{
    if (countSyncJournals(dirPath) >= 2) {
        return QCoreApplication::translate("FHX::FolderPathChecks",
            "The folder %1 is linked to multiple accounts.\nThis setup can cause data loss and it is no longer "
            "supported.\nTo resolve this issue: please remove %1 from one of the accounts and create a new sync "
            "folder.\nFor advanced users: this issue might be related to multiple sync database files found in "
            "one folder. Please check %1 for outdated and unused .sync_*.db files and remove them.")
            .arg(dirPath);
    }
    return {};
}

QString findFreeNewFolderPath(const QString &basePath, const QList<ExistingSyncFolder> &existingFolders,
    const QUrl &serverUrl, NewFolderPathStrategy strategy)
{
    // Inside a sync folder the numbered siblings would be refused as well, so the search is
    // skipped. A missing parent gives an empty string and the search goes ahead.
    const QString parentCanonical = QFileInfo(QFileInfo(basePath).dir().path()).canonicalFilePath();
    if (!parentCanonical.isEmpty() && isInsideSyncFolder(parentCanonical, existingFolders)) {
        return basePath;
    }
    // Tries "Sync", "Sync2" and on to "Sync100". When none fits, basePath comes back although it
    // failed, so the result is no proof of a valid path.
    for (int attempt = 1; attempt <= 100; ++attempt) {
        const QString candidate = attempt == 1 ? basePath : basePath + QString::number(attempt);
        const bool valid = checkPathValidityForNewFolder(candidate, existingFolders, serverUrl).second.isEmpty();
        if (valid && (strategy == NewFolderMayExist || !FileSystem::fileExists(candidate))) {
            return candidate;
        }
    }
    return basePath;
}

} // namespace FHX::FolderPathChecks
