#include "common/vfspluginloader.h"

#include "platform/modulepath.h"
#include "common/pluginfactory.h"
#include "common/utility.h"
#include "common/vfsoff.h"

#include <QtCore/QFileInfo>
#include <QtCore/QJsonObject>
#include <QtCore/QMutex>
#include <QtCore/QPluginLoader>

namespace FHX {

Q_LOGGING_CATEGORY(lcPlugins, "plugins", QtInfoMsg)

namespace {

    const QLatin1String pluginIid("org.fernhold.PluginFactory");
    const QLatin1String vfsPluginType("vfs");

    QMutex pluginFolderMutex;
    QString pluginFolderOverride;

    // Any object of this library serves to find the library's own file.
    const char baseLibraryAnchor = 0;

    QString pluginNameOfMode(Vfs::Mode mode)
    {
        switch (mode) {
        case Vfs::Off:
            return {};
        case Vfs::WithSuffix:
            return QStringLiteral("suffix");
        case Vfs::WindowsCfApi:
            return QStringLiteral("cfapi");
        case Vfs::XAttr:
            return QStringLiteral("xattr");
        }
        return {};
    }

    // The file base name of a plug-in: "tessarinesync_vfs_suffix" and the like.
    QString pluginLibraryName(const QString &type, const QString &name)
    {
        return QStringLiteral("%1sync_%2_%3").arg(QStringLiteral("tessarine"), type, name);
    }

    // The plug-in's path without the platform's library prefix and suffix,
    // which the loader adds. Only the plug-in folder is searched: the general
    // library paths also hold whatever the environment adds to them.
    QString pluginBasePath(const QString &baseName)
    {
        const QString folder = vfsPluginFolder();
        if (folder.isEmpty()) {
            return {};
        }
        return folder + QLatin1Char('/') + baseName;
    }

    QString loaderFileName(const QPluginLoader &loader, const QString &basePath)
    {
        // A loader that found no file knows no name; the path looked for tells more.
        return loader.fileName().isEmpty() ? basePath : loader.fileName();
    }

} // namespace

QString vfsPluginFolder()
{
    {
        QMutexLocker locker(&pluginFolderMutex);
        if (!pluginFolderOverride.isEmpty()) {
            return pluginFolderOverride;
        }
    }
    const QString library = Platform::moduleFilePath(&baseLibraryAnchor);
    if (library.isEmpty()) {
        return {};
    }
    return QFileInfo(library).absolutePath() + QStringLiteral("/tessarine/plugins");
}

void setVfsPluginFolder(const QString &folder)
{
    // Kept absolute: a relative name would send the loader through the
    // general library paths.
    const QString absolute = folder.isEmpty() ? QString() : QFileInfo(folder).absoluteFilePath();
    QMutexLocker locker(&pluginFolderMutex);
    pluginFolderOverride = absolute;
}

bool isVfsPluginAvailable(Vfs::Mode mode)
{
    if (mode == Vfs::Off) {
        return true;
    }
    const QString name = pluginNameOfMode(mode);
    if (name.isEmpty()) {
        return false;
    }
    const QString basePath = pluginBasePath(pluginLibraryName(vfsPluginType, name));
    QPluginLoader loader(basePath);

    const QJsonObject baseMeta = loader.metaData();
    if (baseMeta.isEmpty() || !baseMeta.contains(QStringLiteral("IID"))) {
        qCDebug(lcPlugins) << "Plugin doesn't exist" << loaderFileName(loader, basePath);
        return false;
    }
    const QString iid = baseMeta.value(QStringLiteral("IID")).toString();
    if (iid != pluginIid) {
        qCWarning(lcPlugins) << "Plugin has wrong IID" << loader.fileName() << iid;
        return false;
    }

    const QJsonObject metadata = baseMeta.value(QStringLiteral("MetaData")).toObject();
    const QString type = metadata.value(QStringLiteral("type")).toString();
    if (type != vfsPluginType) {
        qCWarning(lcPlugins) << "Plugin has wrong type" << loader.fileName() << type;
        return false;
    }
    // Exact: a plug-in of another build may rely on a different interface.
    const QString version = metadata.value(QStringLiteral("version")).toString();
    if (version != Utility::clientVersionString()) {
        qCWarning(lcPlugins) << "Plugin has wrong version" << loader.fileName() << version;
        return false;
    }

    if (!loader.load()) {
        qCWarning(lcPlugins) << "Plugin failed to load:" << loader.errorString();
        return false;
    }
    return true;
}

std::unique_ptr<Vfs> createVfsFromPlugin(Vfs::Mode mode)
{
    if (mode == Vfs::Off) {
        return std::make_unique<VfsOff>();
    }
    const QString name = pluginNameOfMode(mode);
    if (name.isEmpty()) {
        return nullptr;
    }
    const QString baseName = pluginLibraryName(vfsPluginType, name);
    if (!isVfsPluginAvailable(mode)) {
        qCCritical(lcPlugins) << "Could not load plugin: not existent or bad metadata" << baseName;
        return nullptr;
    }

    QPluginLoader loader(pluginBasePath(baseName));
    QObject *plugin = loader.instance();
    if (!plugin) {
        qCCritical(lcPlugins) << "Could not load plugin" << baseName << loader.errorString();
        return nullptr;
    }

    auto *factory = qobject_cast<PluginFactory *>(plugin);
    if (!factory) {
        qCCritical(lcPlugins) << "Plugin" << loader.fileName() << "does not implement PluginFactory";
        return nullptr;
    }

    QObject *created = factory->create(nullptr);
    auto vfs = std::unique_ptr<Vfs>(qobject_cast<Vfs *>(created));
    if (!vfs) {
        // Not ours to keep, whatever it is.
        delete created;
        qCCritical(lcPlugins) << "Plugin" << loader.fileName() << "does not create a Vfs instance";
        return nullptr;
    }

    qCInfo(lcPlugins) << "Created VFS instance from plugin" << baseName;
    return vfs;
}

Vfs::Mode bestAvailableVfsMode()
{
    for (const auto mode : {Vfs::WindowsCfApi, Vfs::WithSuffix, Vfs::XAttr}) {
        if (isVfsPluginAvailable(mode)) {
            return mode;
        }
    }
    return Vfs::Off;
}

} // namespace FHX
