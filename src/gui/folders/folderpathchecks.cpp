#include "folders/folderman.h"

#include "common/filesystembase.h"
#include "common/utility.h"
#include "core/abstractcredentials.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QLoggingCategory>

namespace FHX {

namespace {
Q_LOGGING_CATEGORY(lcFolderMan, "stratovel.gui.folder.manager", QtInfoMsg)

Qt::CaseSensitivity fsCaseSensitivity()
{
    return Utility::fsCasePreserving() ? Qt::CaseInsensitive : Qt::CaseSensitive;
}
} // namespace

std::pair<FolderMan::PathValidityResult, QString> FolderMan::checkPathValidityForNewFolder(const QString &path,
    const QUrl &serverUrl) const
{
    const QString unusable = checkLocalPathUsable(path);
    if (!unusable.isEmpty()) {
        qCDebug(lcFolderMan) << path << unusable;
        return {PathUnusable, unusable};
    }

    const auto cs = fsCaseSensitivity();
    const QString userDir = QDir::cleanPath(canonicalizedPath(path)) + QLatin1Char('/');
    for (const Folder *folder : _folderMap) {
        const QString folderDir = QDir::cleanPath(canonicalizedPath(folder->path())) + QLatin1Char('/');
        const bool differentPaths = QString::compare(folderDir, userDir, cs) != 0;
        if (differentPaths && folderDir.startsWith(userDir, cs)) {
            return {PathContainsSyncFolder,
                tr("Please choose a different location. %1 is already being used as a sync folder.")
                    .arg(QDir::toNativeSeparators(path))};
        }
        if (differentPaths && userDir.startsWith(folderDir, cs)) {
            return {PathInsideSyncFolder,
                tr("Please choose a different location. %1 is already contained in a folder used as a sync folder.")
                    .arg(QDir::toNativeSeparators(path))};
        }
        if (serverUrl.isValid() && !differentPaths) {
            const AccountPtr account = folder->accountState()->account();
            QUrl folderUrl = account->url();
            if (account->credentials()) {
                folderUrl.setUserName(account->credentials()->user());
            }
            if (serverUrl == folderUrl) {
                //: folder location, server url
                return {PathIsSyncFolderOfSameAccount,
                    tr("Please choose a different location. %1 is already being used as a sync folder for %2.")
                        .arg(QDir::toNativeSeparators(path), serverUrl.toString())};
            }
        }
    }
    return {PathOk, QString()};
}

QString FolderMan::checkLocalPathUsable(const QString &path)
{
    if (path.isEmpty()) {
        return tr("Please choose a different location. The selected folder isn't valid.");
    }
    if (countSyncJournals(path) != 0) {
        return tr("Please choose a different location. %1 is already being used as a sync folder.")
            .arg(QDir::toNativeSeparators(path));
    }
    const QFileInfo info(path);
    if (!FileSystem::fileExists(path)) {
        const QString parentPath = info.dir().path();
        if (parentPath == path) {
            return tr("Please choose a different location. The path %1 doesn't exist.")
                .arg(QDir::toNativeSeparators(path));
        }
        return checkLocalPathUsable(parentPath);
    }
    if (!FileSystem::isDir(path)) {
        return tr("Please choose a different location. The path %1 isn't a folder.").arg(QDir::toNativeSeparators(path));
    }
    if (!FileSystem::isWritable(path) && !Utility::canCreateFileInPath(path)) {
        //: folder location
        return tr("Please choose a different location. You don't have enough permissions to write to %1.")
            .arg(QDir::toNativeSeparators(path));
    }
    return QString();
}

QString FolderMan::canonicalizedPath(const QString &path)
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

int FolderMan::countSyncJournals(const QString &dirPath)
{
    return QDir(dirPath)
        .entryList({QStringLiteral(".sync_*.db"), QStringLiteral("._sync_*.db")},
            QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted)
        .size();
}

Result<void, QString> FolderMan::checkSingleAccountFolder(const QString &dirPath)
{
    if (countSyncJournals(dirPath) >= 2) {
        return tr("The folder %1 is linked to multiple accounts.\nThis setup can cause data loss and it is no longer "
                  "supported.\nTo resolve this issue: please remove %1 from one of the accounts and create a new sync "
                  "folder.\nFor advanced users: this issue might be related to multiple sync database files found in "
                  "one folder. Please check %1 for outdated and unused .sync_*.db files and remove them.")
            .arg(dirPath);
    }
    return {};
}

QString FolderMan::findFreeNewFolderPath(const QString &basePath, const QUrl &serverUrl,
    NewFolderPathStrategy strategy) const
{
    const QString parentCanonical = QFileInfo(QFileInfo(basePath).dir().path()).canonicalFilePath();
    if (!parentCanonical.isEmpty() && folderForPath(parentCanonical)) {
        return basePath;
    }
    for (int attempt = 1; attempt <= 100; ++attempt) {
        const QString candidate = attempt == 1 ? basePath : basePath + QString::number(attempt);
        const bool valid = checkPathValidityForNewFolder(candidate, serverUrl).second.isEmpty();
        if (valid && (strategy == NewFolderMayExist || !FileSystem::fileExists(candidate))) {
            return candidate;
        }
    }
    return basePath;
}

QString FolderMan::relativePathIn(const Folder *folder, const QString &cleanLocalPath)
{
    // One cut of the folder's own prefix: the folder's path may occur again
    // further down, and that occurrence belongs to the relative path.
    const QString prefix = folder->cleanPath() + QLatin1Char('/');
    const QString cleaned = QDir::cleanPath(cleanLocalPath);
    if (cleaned + QLatin1Char('/') == prefix) {
        return QString();
    }
    return cleaned.mid(prefix.length());
}

QStringList FolderMan::findFileInLocalFolders(const QString &relPath, const AccountPtr &account) const
{
    QStringList found;
    const QString serverPath = relPath.startsWith(QLatin1Char('/')) ? relPath : QLatin1Char('/') + relPath;
    for (const Folder *folder : _folderMap) {
        if (account && folder->accountState()->account() != account) {
            continue;
        }
        const QString remoteRoot = folder->remotePathTrailingSlash();
        if (!serverPath.startsWith(remoteRoot)) {
            continue;
        }
        const QString localPath = folder->cleanPath() + QLatin1Char('/') + serverPath.mid(remoteRoot.length());
        if (FileSystem::fileExists(localPath)) {
            found.append(localPath);
        }
    }
    return found;
}

void FolderMan::putPathInSelectiveSyncList(const QString &path, SyncJournalDb::SelectiveSyncListType listType)
{
    Folder *folder = folderForPath(path);
    if (!folder) {
        return;
    }
    const QString relative = path.mid(folder->cleanPath().length() + 1);
    if (listType == SyncJournalDb::SelectiveSyncBlackList) {
        folder->blacklistPath(relative);
    } else {
        folder->whitelistPath(relative);
    }
}

void FolderMan::excludePathFromSync(const QString &path)
{
    putPathInSelectiveSyncList(path, SyncJournalDb::SelectiveSyncBlackList);
}

void FolderMan::includePathInSync(const QString &path)
{
    putPathInSelectiveSyncList(path, SyncJournalDb::SelectiveSyncWhiteList);
}

} // namespace FHX
