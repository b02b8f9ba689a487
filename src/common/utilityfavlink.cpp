// Favourite links to sync folders and the folders' own display in the file
// manager, for the Utility namespace.

#include "common/utility.h"

#include "platform/favouritelinks.h"
#include "platform/foldericon.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

namespace FHX {

namespace {

    // Folders of an earlier client may carry the upstream brand in their name.
    const QString upstreamBrand = QStringLiteral("Stratovel");
    const QString productName = QStringLiteral("Tessarine");
    const QString linkSuffix = QStringLiteral(".lnk");

    QString lastPathComponent(const QString &folder)
    {
        const QString path = QDir::cleanPath(QDir::fromNativeSeparators(folder));
        return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    }

    // Like QFileInfo::exists, but a symbolic link is there even when its
    // target is not.
    bool entryExists(const QString &path)
    {
        const QFileInfo info(path);
        return info.exists() || info.isSymLink();
    }

    QString absoluteFolder(const QString &folder)
    {
        return QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    }

    // Whether the link is a symbolic link to the folder.
    bool linkPointsTo(const QString &link, const QString &folder)
    {
        const QFileInfo info(link);
        if (!info.isSymLink()) {
            return false;
        }
        const QString target = QDir::cleanPath(info.symLinkTarget());
        if (target == absoluteFolder(folder)) {
            return true;
        }
        const QString canonicalTarget = info.canonicalFilePath();
        return !canonicalTarget.isEmpty() && canonicalTarget == QFileInfo(folder).canonicalFilePath();
    }

} // namespace

QString Utility::systemPathToLinks()
{
    // Looked up once per process; a failure is final too.
    static const QString links = [] {
        const QString folder = Platform::favouriteLinksFolder();
        // Having none is usual here: there is one only where the user made it.
        if (folder.isEmpty()) {
            qCInfo(lcUtility) << "No folder for favourite links; no links to sync folders are made.";
        }
        return QDir::fromNativeSeparators(folder);
    }();
    return links;
}

void Utility::setupDesktopIni(const QString &folder, const QString &localizedResourceName)
{
    const QString desktopIni = folder + QStringLiteral("/Desktop.ini");

    if (entryExists(desktopIni)) {
        if (localizedResourceName.isEmpty()) {
            qCWarning(lcUtility) << desktopIni << "already exists, not overwriting it to set the folder icon.";
            return;
        }
        QFile existing(desktopIni);
        if (!existing.open(QIODevice::ReadOnly)) {
            qCWarning(lcUtility) << "Cannot read" << desktopIni << "to check encoding; skipping icon migration.";
            return;
        }
        const QByteArray head = existing.read(2);
        existing.close();
        if (head.startsWith("\xFF\xFE") || head.startsWith("\xFE\xFF")) {
            qCWarning(lcUtility) << desktopIni << "is UTF-16 encoded (Windows Explorer custom icon), preserving it.";
            return;
        }
        // Writing through a symbolic link would replace whatever it points to.
        if (QFileInfo(desktopIni).isSymLink()) {
            QFile::remove(desktopIni);
        }
    }

    qCDebug(lcUtility) << "Creating" << desktopIni << "to set a folder icon in Explorer.";

    QFile file(desktopIni);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        QByteArray content = QByteArrayLiteral("[.ShellClassInfo]\r\nIconResource=");
        content += QDir::toNativeSeparators(QCoreApplication::applicationFilePath()).toUtf8();
        content += ",0";
        if (!localizedResourceName.isEmpty()) {
            content += "\r\nLocalizedResourceName=" + localizedResourceName.toUtf8();
        }
        content += "\r\n";
        file.write(content);
        file.close();
    }

    // Also when the file could not be written.
    Platform::markFolderForDesktopIni(folder);
    Platform::markDesktopIniFile(desktopIni);
}

void Utility::setupFavLink(const QString &folder)
{
    // No file manager here reads "Desktop.ini"; the file would only sit visibly
    // in the user's folder.
    if (Platform::desktopIniShowsFolderIcon()) {
        setupDesktopIni(folder);
    }

    const QString links = systemPathToLinks();
    if (links.isEmpty()) {
        qCDebug(lcUtility) << "No favourite link for" << folder << "without a folder for favourite links";
        return;
    }

    const QString linkName = QDir(links).filePath(lastPathComponent(folder) + linkSuffix);
    qCDebug(lcUtility) << "Creating favorite link from" << folder << "to" << linkName;
    if (!QFile::link(absoluteFolder(folder), linkName)) {
        qCWarning(lcUtility) << "linking" << folder << "to" << linkName << "failed!";
    }
}

void Utility::removeFavLink(const QString &folder)
{
    if (Platform::desktopIniShowsFolderIcon()) {
        if (!QFile::remove(folder + QStringLiteral("/Desktop.ini"))) {
            qCWarning(lcUtility) << "Remove Desktop.ini from" << folder
                                 << " has failed. Make sure it exists and is not locked by another process.";
        }
        if (!Platform::unmarkFolderForDesktopIni(folder)) {
            qCWarning(lcUtility) << "Remove system file attribute failed for:" << folder;
        }
    }

    // Looked up afresh, not through the per-process answer.
    const QString links = QDir::fromNativeSeparators(Platform::favouriteLinksFolder());
    if (links.isEmpty()) {
        qCDebug(lcUtility) << "No favourite link of" << folder << "to remove without a folder for favourite links";
        return;
    }

    // The link has the migrated name when the folder was migrated from the
    // earlier brand, else the folder's own name. Only the one that leads to this
    // folder goes: two folders can share a migrated name, and deleting by name
    // alone would take another folder's link and leave this one's behind.
    const QDir linksDir(links);
    const QString folderName = lastPathComponent(folder);
    QStringList candidates = {linksDir.absoluteFilePath(syncFolderDisplayName(folderName, productName) + linkSuffix)};
    const QString ownNameLink = linksDir.absoluteFilePath(folderName + linkSuffix);
    if (!candidates.contains(ownNameLink)) {
        candidates.append(ownNameLink);
    }
    QString link = candidates.first();
    bool found = false;
    for (const auto &candidate : std::as_const(candidates)) {
        if (linkPointsTo(candidate, folder)) {
            link = candidate;
            found = true;
            break;
        }
    }

    qCDebug(lcUtility) << "Removing favorite link from" << folder << "to" << link;
    if (!found || !QFile::remove(link)) {
        qCWarning(lcUtility) << "Removing a favorite link from" << folder << "to" << link << "failed.";
    }
}

void Utility::migrateFavLink(const QString &folder)
{
    const QString oldName = lastPathComponent(folder);
    const QString newName = syncFolderDisplayName(oldName, productName);

    if (Platform::desktopIniShowsFolderIcon()) {
        setupDesktopIni(folder, newName);
    }

    const QString links = systemPathToLinks();
    if (links.isEmpty()) {
        qCDebug(lcUtility) << "No favourite link of" << folder << "to rename without a folder for favourite links";
        return;
    }

    const QDir linksDir(links);
    const QString oldLink = linksDir.filePath(oldName + linkSuffix);
    const QString newLink = linksDir.filePath(newName + linkSuffix);
    if (entryExists(newLink)) {
        qCWarning(lcUtility) << "New lnk file already exists" << newLink;
        return;
    }

    qCDebug(lcUtility) << "Renaming favorite link from" << oldLink << "to" << newLink;
    if (!QFile::rename(oldLink, newLink)) {
        qCWarning(lcUtility) << "renaming" << oldLink << "to" << newLink << "failed!";
    }
}

QString Utility::syncFolderDisplayName(const QString &currentName, const QString &newName)
{
    if (currentName.startsWith(upstreamBrand)) {
        qsizetype digitsFrom = currentName.size();
        while (digitsFrom > 0 && currentName.at(digitsFrom - 1).isDigit()) {
            --digitsFrom;
        }
        return newName + currentName.mid(digitsFrom);
    }
    qCWarning(lcUtility) << "Nothings needs to be rename for" << currentName;
    return currentName;
}

} // namespace FHX
