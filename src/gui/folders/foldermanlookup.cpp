/*
 * Translates between local paths, server paths and the folders that hold them. The checks for a
 * new folder are left to FolderPathChecks, which gets a plain list of the present folders instead
 * of the folder objects. The selective sync methods turn a local path into one relative to its
 * folder and hand it to that folder.
 */
#include "folders/folderman.h"

#include "account/account.h"
#include "common/filesystembase.h"
#include "core/abstractcredentials.h"

#include <QtCore/QDir>

namespace FHX {

std::pair<FolderMan::PathValidityResult, QString> FolderMan::checkPathValidityForNewFolder(const QString &path,
    const QUrl &serverUrl) const
{
    return FolderPathChecks::checkPathValidityForNewFolder(path, existingSyncFolders(), serverUrl);
}

QString FolderMan::findFreeNewFolderPath(const QString &basePath, const QUrl &serverUrl,
    NewFolderPathStrategy strategy) const
{
    return FolderPathChecks::findFreeNewFolderPath(basePath, existingSyncFolders(), serverUrl, strategy);
}

QList<FolderPathChecks::ExistingSyncFolder> FolderMan::existingSyncFolders() const
{
    QList<FolderPathChecks::ExistingSyncFolder> existing;
    for (const Folder *folder : _folderMap) {
        const AccountPtr account = folder->accountState()->account();
        QUrl accountUrl = account->url();
        if (account->credentials()) {
            // The user name tells two accounts on one server apart; without credentials the URL
            // stays as it is.
            accountUrl.setUserName(account->credentials()->user());
        }
        existing.append({folder->path(), folder->cleanPath(), accountUrl});
    }
    return existing;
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
    // The cut goes by length alone, so the path must lie in the folder. With the root /data/sync
    // the prefix has 11 characters, and /data/sync/a/data/sync/b gives a/data/sync/b.
    return cleaned.mid(prefix.length());
}

QStringList FolderMan::findFileInLocalFolders(const QString &relPath, const AccountPtr &account) const
{
    QStringList found;
    const QString serverPath = relPath.startsWith(QLatin1Char('/')) ? relPath : QLatin1Char('/') + relPath;
    for (const Folder *folder : _folderMap) {
        // A null account searches the folders of all accounts, so more than one hit can come back.
        if (account && folder->accountState()->account() != account) {
            continue;
        }
        const QString remoteRoot = folder->remotePathTrailingSlash();
        // The root ends in a slash, so /Docs/ does not match /Docs2/a.txt. Docs/a.txt becomes
        // /Docs/a.txt, and cutting 6 characters leaves a.txt.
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
    // The extra 1 skips the slash after the root. The path is not cleaned here, so it must come in
    // the same form as cleanPath().
    const QString relative = path.mid(folder->cleanPath().length() + 1);
    if (listType == SyncJournalDb::SelectiveSyncBlackList) {
        folder->blacklistPath(relative);
    } else {
        // Every list type other than the blacklist ends up here.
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
