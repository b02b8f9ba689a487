#pragma once

#include "common/vfs.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QUuid>

class QSettings;

namespace FHX {

class Account;
using AccountPtr = QSharedPointer<Account>;

// What the settings file holds about one sync folder: where it lies, which
// server folder it mirrors, its journal and how it syncs. A plain value; the
// folder keeps its own copy and writes it back when a stored value changes.
class FolderDefinition
{
public:
    // The folder's key among the folders of all accounts, unescaped.
    QString alias;
    // With forward slashes and always ending in "/" after loading.
    QString localPath;
    // As a rule a bare file name, relative to localPath.
    QString journalPath;
    // Relative to the user's WebDAV root; "/" for the root, never a trailing "/".
    QString targetPath;
    bool paused = false;
    bool ignoreHiddenFiles = false;
    Vfs::Mode virtualFilesMode = Vfs::Off;
    QUuid navigationPaneClsid;
    // Never stored: set by load when only the old "usePlaceholders" key was
    // found, so that the folder may move to the system's own placeholders.
    bool upgradeVfsMode = false;
    // Carried through load and save unchanged.
    QByteArray securityScopedBookmarkData;

    // Writes the keys into the group the settings object stands in.
    static void save(QSettings &settings, const FolderDefinition &folder);
    // Reads the group the settings object stands in; `alias` is the group's
    // name as found, still escaped. Missing keys take their defaults.
    static bool load(QSettings &settings, const QString &alias, FolderDefinition *folder);

    // Forward slashes and exactly one trailing "/".
    static QString prepareLocalPath(const QString &path);
    // A leading "/" and no trailing one; empty becomes "/".
    static QString prepareTargetPath(const QString &path);

    // journalPath resolved against localPath; an absolute one unchanged.
    QString absoluteJournalPath() const;
    // The journal file name this folder of `account` gets by default.
    QString defaultJournalPath(const AccountPtr &account) const;
};

} // namespace FHX
