#pragma once

#include "common/result.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <utility>

namespace FHX::FolderPathChecks {

// Answer of checkPathValidityForNewFolder; the message says why.
enum PathValidityResult {
    PathOk = 0,
    // Missing, not a directory, not writable, empty, or holding a journal.
    PathUnusable = 1,
    // An existing sync folder lies inside the chosen directory.
    PathContainsSyncFolder = 2,
    // The chosen directory lies inside an existing sync folder.
    PathInsideSyncFolder = 3,
    // Already a sync folder of the same server and user.
    PathIsSyncFolderOfSameAccount = 4,
};

// How findFreeNewFolderPath judges a candidate that exists already.
enum NewFolderPathStrategy {
    NewFolderMustNotExist = 0,
    NewFolderMayExist = 1,
};

// A sync folder that exists already, as the checks of a new one see it.
struct ExistingSyncFolder
{
    // The folder's local directory as configured, and cleaned up.
    QString path;
    QString cleanPath;
    // The server URL of the folder's account, with the user name set.
    QUrl accountUrl;
};

// Whether the directory may become a new sync folder beside the existing
// ones. An invalid server URL skips the test for the same server and user.
std::pair<PathValidityResult, QString> checkPathValidityForNewFolder(const QString &path,
    const QList<ExistingSyncFolder> &existingFolders, const QUrl &serverUrl = QUrl());
// The test of the directory itself; empty when usable. A path that does not
// exist yet is judged by its nearest existing ancestor.
QString checkLocalPathUsable(const QString &path);
// The canonical path of the nearest existing ancestor, the rest appended.
QString canonicalizedPath(const QString &path);
int countSyncJournals(const QString &dirPath);
// Fails for a directory that holds the journals of several accounts.
Result<void, QString> checkSingleAccountFolder(const QString &dirPath);
// A local path for a new sync folder: the base path, or the base path with a
// number appended. Inside an existing sync folder the base path is kept.
QString findFreeNewFolderPath(const QString &basePath, const QList<ExistingSyncFolder> &existingFolders,
    const QUrl &serverUrl, NewFolderPathStrategy strategy);

} // namespace FHX::FolderPathChecks
