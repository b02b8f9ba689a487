/*
 * Mirrors the sync folders as shell folder entries in the current user's registry and as places in
 * the desktop's side pane. Switching the option hands out or takes away the folders' class ids and
 * starts a single-shot timer; when it fires, one pass compares what the registry holds with what
 * the folders want. That pass has a fixed order: collect this program's entries and their places,
 * write the wanted ones, delete the leftovers, then hand over both lists of places. Ownership
 * rests on the ApplicationName value, so an entry without one of our two names is left alone.
 */
#include "integration/navigationpanehelper.h"

#include "common/utility.h"
#include "config/configfile.h"
#include "folders/folder.h"
#include "folders/folderhost.h"
#include "platform/registry.h"
#include "platform/sidebarplaces.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QLoggingCategory>
#include <QtCore/QUuid>

#include <algorithm>

namespace FHX {

Q_LOGGING_CATEGORY(lcNavPane, "stratovel.gui.folder.navigationpane", QtInfoMsg)

namespace {
    using Platform::RegistryValueType;

    const QString applicationName = QStringLiteral("Tessarine");
    // Entries an older release of this program wrote.
    const QString formerApplicationName = QStringLiteral("Stratovel");
    const QString nameSpaceKey = QStringLiteral(R"(Software\Microsoft\Windows\CurrentVersion\Explorer\Desktop\NameSpace)");
    const QString newStartPanelKey = QStringLiteral(R"(Software\Microsoft\Windows\CurrentVersion\Explorer\HideDesktopIcons\NewStartPanel)");

    QString clsidKeyOf(const QString &clsid) { return QStringLiteral(R"(Software\Classes\CLSID\)") + clsid; }
    // 32-bit programs on 64-bit Windows look classes up under Wow6432Node, so each entry is
    // written, and later deleted, in both places.
    QString clsidCopyKeyOf(const QString &clsid) { return QStringLiteral(R"(Software\Classes\Wow6432Node\CLSID\)") + clsid; }
    QString nameSpaceKeyOf(const QString &clsid) { return nameSpaceKey + QLatin1Char('\\') + clsid; }

    // The place an entry of ours stands for, as the registry recorded it.
    Platform::SidebarPlace recordedPlace(const QString &clsid)
    {
        const auto hkcu = Platform::RegistryKey::currentUser();
        // The path was stored with native separators and is turned back, so that "C:\Users\a\Sync"
        // reads "C:/Users/a/Sync", the form with forward slashes that the list of current places
        // uses too.
        return {
            QDir::fromNativeSeparators(Utility::registryGetKeyValue(hkcu,
                clsidKeyOf(clsid) + QStringLiteral(R"(\Instance\InitPropertyBag)"), QStringLiteral("TargetFolderPath"))
                                           .toString()),
            Utility::registryGetKeyValue(hkcu, nameSpaceKeyOf(clsid), QString()).toString(),
        };
    }

    void writeEntry(const QString &clsid, const QString &displayName, const QString &targetPath)
    {
        const auto hkcu = Platform::RegistryKey::currentUser();
        struct Value
        {
            QString subKey;
            QString name;
            RegistryValueType type;
            QVariant data;
        };
        // An empty sub key means the class key itself, and an empty name its default value. The
        // last number does not fit a signed int; the cast keeps its 32 bits for the DWord.
        const QList<Value> classValues = {
            {QString(), QString(), RegistryValueType::String, displayName},
            {QStringLiteral(R"(\DefaultIcon)"), QString(), RegistryValueType::String,
                QDir::toNativeSeparators(QCoreApplication::applicationFilePath())},
            {QString(), QStringLiteral("System.IsPinnedToNameSpaceTree"), RegistryValueType::DWord, 0x1},
            {QString(), QStringLiteral("SortOrderIndex"), RegistryValueType::DWord, 0x41},
            {QStringLiteral(R"(\InProcServer32)"), QString(), RegistryValueType::ExpandString,
                QStringLiteral(R"(%systemroot%\system32\shell32.dll)")},
            {QStringLiteral(R"(\Instance)"), QStringLiteral("CLSID"), RegistryValueType::String,
                QStringLiteral("{0E5AAE11-A475-4c5b-AB00-C66DE400274E}")},
            {QStringLiteral(R"(\Instance\InitPropertyBag)"), QStringLiteral("Attributes"), RegistryValueType::DWord, 0x11},
            {QStringLiteral(R"(\Instance\InitPropertyBag)"), QStringLiteral("TargetFolderPath"), RegistryValueType::String,
                targetPath},
            {QStringLiteral(R"(\ShellFolder)"), QStringLiteral("FolderValueFlags"), RegistryValueType::DWord, 0x28},
            {QStringLiteral(R"(\ShellFolder)"), QStringLiteral("Attributes"), RegistryValueType::DWord,
                static_cast<int>(0xF080004D)},
        };
        for (const auto &value : classValues) {
            Utility::registrySetKeyValue(hkcu, clsidKeyOf(clsid) + value.subKey, value.name, value.type, value.data);
            Utility::registrySetKeyValue(hkcu, clsidCopyKeyOf(clsid) + value.subKey, value.name, value.type, value.data);
        }
        Utility::registrySetKeyValue(hkcu, nameSpaceKeyOf(clsid), QString(), RegistryValueType::String, displayName);
        Utility::registrySetKeyValue(hkcu, newStartPanelKey, clsid, RegistryValueType::DWord, 0x1);
        // The mark by which a later update recognises the entry as ours; without it the entry
        // would stay after its folder is gone.
        Utility::registrySetKeyValue(hkcu, nameSpaceKeyOf(clsid), QStringLiteral("ApplicationName"),
            RegistryValueType::String, applicationName);
    }
}

NavigationPaneHelper::NavigationPaneHelper(FolderHost *folders)
    : _folders(folders)
{
    const bool show = ConfigFile().showInExplorerNavigationPane();
    _updateCloudStorageRegistryTimer.setSingleShot(true);
    connect(&_updateCloudStorageRegistryTimer, &QTimer::timeout, this, &NavigationPaneHelper::updateCloudStorageRegistry);
    // Makes the setter below do its work once.
    _showInExplorerNavigationPane = !show;
    setShowInExplorerNavigationPane(show);
}

void NavigationPaneHelper::setShowInExplorerNavigationPane(bool show)
{
    if (_showInExplorerNavigationPane == show) {
        return;
    }
    _showInExplorerNavigationPane = show;
    const QList<Folder *> folders = _folders->folders();
    for (Folder *folder : folders) {
        // The id in the folder's definition decides everything later: a null one gives the folder
        // no entry, and a new one leaves the entry under the old id to be removed.
        folder->setNavigationPaneClsid(show ? QUuid::createUuid() : QUuid());
    }
    scheduleUpdateCloudStorageRegistry();
}

void NavigationPaneHelper::scheduleUpdateCloudStorageRegistry()
{
    // A running timer is not restarted, so steady changes cannot put the update off: calls at 0,
    // 200 and 400 ms give one update at about 500 ms.
    if (!_updateCloudStorageRegistryTimer.isActive()) {
        _updateCloudStorageRegistryTimer.start(updateDelayMs);
    }
}

void NavigationPaneHelper::updateCloudStorageRegistry()
{
    const auto hkcu = Platform::RegistryKey::currentUser();
    QList<QUuid> entriesToRemove;
    QList<Platform::SidebarPlace> previousPlaces;
    if (Utility::registryKeyExists(hkcu, nameSpaceKey)) {
        // The walk only collects, so no key is deleted while its parent is being enumerated. The
        // places must be read here, before writeEntry overwrites the recorded titles and paths.
        Utility::registryWalkSubKeys(hkcu, nameSpaceKey, [&](const Platform::RegistryKey &key, const QString &subKey) {
            const QVariant appName = Utility::registryGetKeyValue(key, subKey, QStringLiteral("ApplicationName"));
            qCDebug(lcNavPane) << "Searching for user with subKey:" << subKey << "for appName:" << appName;
            if (appName.toString() == applicationName || appName.toString() == formerApplicationName) {
                qCDebug(lcNavPane) << "Going to remove:" << subKey;
                entriesToRemove.append(QUuid::fromString(subKey));
                previousPlaces.append(recordedPlace(subKey));
            }
        });
    }

    QList<Platform::SidebarPlace> currentPlaces;
    if (_showInExplorerNavigationPane) {
        QList<Folder *> folders = _folders->folders();
        std::stable_sort(folders.begin(), folders.end(),
            [](const Folder *a, const Folder *b) { return a->alias() < b->alias(); });
        for (Folder *folder : folders) {
            const QUuid clsid = folder->definition().navigationPaneClsid;
            if (clsid.isNull()) {
                continue;
            }
            // What is still wanted leaves the removal list. With entries A and B in the registry
            // and folders holding A and C, A is rewritten, C is added and only B is deleted below.
            entriesToRemove.removeOne(clsid);
            const QString clsidText = clsid.toString(QUuid::WithBraces);
            const QString title = folder->sidebarDisplayName();
            const QString targetPath = QDir::toNativeSeparators(folder->cleanPath());
            qCDebug(lcNavPane) << "Folder" << folder->cleanPath() << "will use shortcutname" << title;
            qCDebug(lcNavPane) << "Explorer Cloud storage provider: saving path" << targetPath << "to CLSID" << clsidText;
            writeEntry(clsidText, title, targetPath);
            currentPlaces.append({folder->cleanPath(), title});
        }
    }

    for (const QUuid &clsid : std::as_const(entriesToRemove)) {
        const QString clsidText = clsid.toString(QUuid::WithBraces);
        qCInfo(lcNavPane) << "Explorer Cloud storage provider: now unused, removing own CLSID" << clsidText;
        // Undoes what writeEntry wrote. The first three keys belong to this class id alone and go
        // as trees; the last key is shared with other icons, so only the value named after the id
        // goes.
        Utility::registryDeleteKeyTree(hkcu, clsidKeyOf(clsidText));
        Utility::registryDeleteKeyTree(hkcu, clsidCopyKeyOf(clsidText));
        Utility::registryDeleteKeyTree(hkcu, nameSpaceKeyOf(clsidText));
        Utility::registryDeleteKeyValue(hkcu, newStartPanelKey, clsidText);
    }

    // With the option off the current list is empty, so the previous places are passed on with
    // nothing to replace them.
    Platform::updateSidebarPlaces(previousPlaces, currentPlaces);
}

} // namespace FHX
