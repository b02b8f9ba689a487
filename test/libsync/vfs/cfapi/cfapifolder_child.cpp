// Helper of the on-demand files test: starts a folder's Cloud Files backend,
// made by its plug-in as the program makes it, in a process of its own, so
// that the test can kill that process while it holds the folder's mount.
// Its registry store is named by TESSARINE_REGISTRY_DIR.
//
//     cfapifolder_child FOLDER/   starts the backend, prints "mounted" and
//                                 waits to be killed
#include "common/vfs.h"
#include "common/vfspluginloader.h"

#include <QtCore/QCoreApplication>

#include <cstdio>

using namespace FHX;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 2) {
        std::printf("usage: cfapifolder_child FOLDER/\n");
        return 2;
    }
    auto vfs = createVfsFromPlugin(Vfs::WindowsCfApi);
    if (!vfs) {
        std::printf("no on-demand files plug-in\n");
        return 2;
    }
    VfsSetupParams params;
    params.localPath = arguments.at(1);
    params.displayName = QStringLiteral("Tessarine");
    params.alias = QStringLiteral("1");
    params.navigationPaneClsid = QStringLiteral("{0B8E4A55-1C6D-4E21-9A4F-3D2B7C6E5F10}");
    params.remotePath = QStringLiteral("/");
    params.providerName = QStringLiteral("Tessarine");
    params.providerVersion = QStringLiteral("1.0");
    vfs->start(params);
    // The test itself looks for the mount.
    if (!vfs->pinState(QString())) {
        std::printf("the folder's root has no pin state\n");
        return 1;
    }
    std::printf("mounted\n");
    std::fflush(stdout);
    return app.exec();
}
