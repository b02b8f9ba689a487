/*
 * Finds the sync folder that holds a path by comparing cleaned paths, with the lowest alias
 * winning.
 */
#include "folders/folderhost.h"

#include "folders/folder.h"

#include "common/utility.h"

#include <QtCore/QDir>

#include <algorithm>

namespace FHX {

Folder *FolderHost::folderForPath(const QString &path) const
{
    const Qt::CaseSensitivity cs = Utility::fsCasePreserving() ? Qt::CaseInsensitive : Qt::CaseSensitive;
    // With the slash on both sides a folder's root matches itself, while "/a/bc" does not match
    // the folder "/a/b".
    const QString withSlash = QDir::cleanPath(path) + QLatin1Char('/');
    QList<Folder *> list = folders();
    std::sort(list.begin(), list.end(), [](const Folder *a, const Folder *b) { return a->alias() < b->alias(); });
    for (Folder *folder : std::as_const(list)) {
        if (withSlash.startsWith(folder->cleanPath() + QLatin1Char('/'), cs)) {
            return folder;
        }
    }
    return nullptr;
}

} // namespace FHX
