/*
 * Carries one sync folder's settings between a QSettings group and a FolderDefinition value, and
 * brings its paths into a fixed form. save and load both work in the group the caller has already
 * entered and neither opens nor closes one. load reads the raw values first and then passes both
 * paths through the prepare functions, while save writes the fields as they stand. The journal
 * functions build on localPath and targetPath, so those must be final before a journal name is
 * derived from them.
 */
#include "folders/folderdefinition.h"

#include "account/account.h"
#include "common/syncjournaldb.h"
#include "core/abstractcredentials.h"
#include "folders/folderman.h"

#include <QtCore/QDir>
#include <QtCore/QLoggingCategory>
#include <QtCore/QSettings>

namespace FHX {

Q_LOGGING_CATEGORY(lcFolderDefinition, "stratovel.gui.folderdefinition", QtInfoMsg)

void FolderDefinition::save(QSettings &settings, const FolderDefinition &folder)
{
    // The alias gets no key of its own: load takes it from the name of the group.
    settings.setValue(QStringLiteral("localPath"), folder.localPath);
    settings.setValue(QStringLiteral("journalPath"), folder.journalPath);
    settings.setValue(QStringLiteral("targetPath"), folder.targetPath);
    settings.setValue(QStringLiteral("paused"), folder.paused);
    settings.setValue(QStringLiteral("ignoreHiddenFiles"), folder.ignoreHiddenFiles);
    // Once a non-empty mode name is stored, load no longer looks at the old "usePlaceholders" key.
    settings.setValue(QStringLiteral("virtualFilesMode"), Vfs::modeToString(folder.virtualFilesMode));
    // Older clients that do not know the system's placeholders must skip such
    // a folder instead of syncing it in full.
    settings.setValue(QStringLiteral("version"), folder.virtualFilesMode == Vfs::WindowsCfApi ? 3 : 2);
    // A null id removes the key, so that an id from an earlier save does not come back on the next
    // load. The bookmark data below follows the same rule.
    if (!folder.navigationPaneClsid.isNull()) {
        settings.setValue(QStringLiteral("navigationPaneClsid"), folder.navigationPaneClsid);
    } else {
        settings.remove(QStringLiteral("navigationPaneClsid"));
    }
    if (!folder.securityScopedBookmarkData.isEmpty()) {
        settings.setValue(QStringLiteral("securityScopedBookmarkData"), folder.securityScopedBookmarkData);
    } else {
        settings.remove(QStringLiteral("securityScopedBookmarkData"));
    }
}

bool FolderDefinition::load(QSettings &settings, const QString &alias, FolderDefinition *folder)
{
    // QSettings treats "/" as a group separator, so the group name holds the alias in escaped
    // form.
    folder->alias = FolderMan::unescapeAlias(alias);
    folder->localPath = settings.value(QStringLiteral("localPath")).toString();
    folder->journalPath = settings.value(QStringLiteral("journalPath")).toString();
    folder->targetPath = settings.value(QStringLiteral("targetPath")).toString();
    folder->paused = settings.value(QStringLiteral("paused")).toBool();
    // A missing key counts as true here, although a freshly constructed definition starts with
    // false.
    folder->ignoreHiddenFiles = settings.value(QStringLiteral("ignoreHiddenFiles"), QVariant(true)).toBool();
    folder->navigationPaneClsid = settings.value(QStringLiteral("navigationPaneClsid")).toUuid();

    // Set first, so that a missing or unknown mode name ends as Off whatever the passed object
    // held before.
    folder->virtualFilesMode = Vfs::Off;
    const QString modeName = settings.value(QStringLiteral("virtualFilesMode")).toString();
    // No name means settings without the newer key. If "usePlaceholders" is missing or false too,
    // the mode stays Off without a warning.
    if (modeName.isEmpty()) {
        if (settings.value(QStringLiteral("usePlaceholders")).toBool()) {
            folder->virtualFilesMode = Vfs::WithSuffix;
            folder->upgradeVfsMode = true;
        }
    } else if (const auto mode = Vfs::modeFromString(modeName)) {
        folder->virtualFilesMode = *mode;
    } else {
        qCWarning(lcFolderDefinition) << "Unknown virtualFilesMode:" << modeName << "assuming 'off'";
    }

    folder->securityScopedBookmarkData = settings.value(QStringLiteral("securityScopedBookmarkData")).toByteArray();

    folder->localPath = prepareLocalPath(folder->localPath);
    folder->targetPath = prepareTargetPath(folder->targetPath);
    return true;
}

QString FolderDefinition::prepareLocalPath(const QString &path)
{
    // On Windows "C:\Data" becomes "C:/Data/". On other systems a backslash is an ordinary file
    // name character and stays.
    QString p = QDir::fromNativeSeparators(path);
    if (!p.endsWith(QLatin1Char('/'))) {
        p.append(QLatin1Char('/'));
    }
    return p;
}

QString FolderDefinition::prepareTargetPath(const QString &path)
{
    // Chopping must come before prepending: "/" is first cut to an empty string and then becomes
    // "/" again, whereas the other order would leave it empty. "docs/" becomes "docs" and then
    // "/docs".
    QString p = path;
    if (p.endsWith(QLatin1Char('/'))) {
        p.chop(1);
    }
    if (!p.startsWith(QLatin1Char('/'))) {
        p.prepend(QLatin1Char('/'));
    }
    return p;
}

QString FolderDefinition::absoluteJournalPath() const
{
    return QDir(localPath).filePath(journalPath);
}

QString FolderDefinition::defaultJournalPath(const AccountPtr &account) const
{
    // An account without credentials yields an empty user name instead of a null dereference.
    const QString user = account->credentials() ? account->credentials()->user() : QString();
    return SyncJournalDb::makeDbName(localPath, account->url(), targetPath, user);
}

} // namespace FHX
