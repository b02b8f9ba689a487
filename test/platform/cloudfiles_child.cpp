// Helper of the on-demand files test: mounts a sync root in a process of its
// own. Its registry store is named by TESSARINE_REGISTRY_DIR.
//
//     cloudfiles_child serve ROOT      connects, prints "mounted" and waits to be killed
//     cloudfiles_child selftest ROOT   connects, reads a placeholder through `cat`,
//                                      disconnects and checks the placeholder is shut;
//                                      prints "ok" or what failed
#include "platform/cloudfiles.h"
#include "platform/placeholder.h"
#include "platform/syncrootregistry.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtCore/QThread>

#include <cstdio>

using namespace FHX::Platform;

namespace {

// Its length becomes the placeholder's size, and a test in tst_cloudfiles.cpp serves the same 28
// bytes for a placeholder made here, so the two texts must change together.
const QByteArray content = "served by the helper process";

// Sends the whole content in one transfer from offset 0, whatever range was asked for.
void fetchData(const CloudCallbackInfo *info, const CloudCallbackParameters *)
{
    transferData(info->connectionKey, info->transferKey, CloudStatusSuccess, content.constData(), 0, content.size());
}

const CloudCallbackRegistration table[] = {
    {CloudCallbackType::FetchData, fetchData},
    {CloudCallbackType::None, nullptr},
};

// Returns 1 so that main can report and leave in one statement.
int fail(const QString &what)
{
    std::printf("%s\n", qPrintable(what));
    std::fflush(stdout);
    return 1;
}

// The caller owns the returned process and reads exit code and output from it after the wait of at
// most 120 seconds.
QProcess *cat(const QString &path)
{
    auto *process = new QProcess;
    process->start(QStringLiteral("cat"), {path});
    process->waitForFinished(120000);
    return process;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 3) {
        return fail(QStringLiteral("usage: cloudfiles_child serve|selftest ROOT"));
    }
    const QString root = arguments.at(2);
    // Registration comes before the connection, which fails with ENOENT for an unregistered root.
    if (!registerSyncRoot(root, {QStringLiteral("Helper"), QStringLiteral("1"), {}}, {}, SyncRootRegisterUpdate)) {
        return fail(QStringLiteral("could not register %1").arg(root));
    }
    PlaceholderCreateEntry entry;
    entry.relativeName = QStringLiteral("file");
    entry.size = content.size();
    entry.modificationTime = 1700000000;
    std::uint32_t processed = 0;
    // A root that already holds the file is used as it is, so the helper can start again on the
    // same folder.
    if (!QFile::exists(QDir(root).filePath(QStringLiteral("file"))) && !createPlaceholders(root, &entry, 1, &processed)) {
        return fail(QStringLiteral("could not create the placeholder"));
    }
    const auto key = connectSyncRoot(root, table, nullptr, CloudConnectRequireProcessInfo);
    if (!key) {
        return fail(QStringLiteral("could not connect: %1").arg(key.error().text()));
    }
    if (arguments.at(1) == QLatin1String("serve")) {
        std::printf("mounted\n");
        // Into a pipe stdout is block-buffered and this process never ends by itself, so without
        // the flush the waiting test would not see the line.
        std::fflush(stdout);
        for (;;) {
            QThread::sleep(1000);
        }
    }

    const QString path = QDir(root).filePath(QStringLiteral("file"));
    // The read has to come from another process: the connected client's own accesses do not
    // trigger a fetch.
    std::unique_ptr<QProcess> reader(cat(path));
    if (reader->exitCode() != 0 || reader->readAllStandardOutput() != content) {
        return fail(QStringLiteral("reading through the mount failed: %1").arg(QString::fromLocal8Bit(reader->readAllStandardError())));
    }
    if (!disconnectSyncRoot(*key)) {
        return fail(QStringLiteral("could not disconnect"));
    }
    // Hydrated now; dehydrated again it must refuse readers while unmounted.
    auto handle = openCloudFileHandle(path);
    // Offset 0 and length 28 cover the whole file, so no hydrated part remains.
    const PlaceholderRange whole{0, content.size()};
    if (!handle || !updatePlaceholder(*handle, nullptr, {}, &whole, 1, PlaceholderUpdateDehydrate)) {
        return fail(QStringLiteral("could not dehydrate"));
    }
    closeCloudFileHandle(*handle);
    reader.reset(cat(path));
    // The refusal rests on file permissions, which root may bypass, so this mode is meant for an
    // ordinary user.
    if (reader->exitCode() == 0 || !reader->readAllStandardError().contains("Permission denied")) {
        return fail(QStringLiteral("an unmounted dehydrated file did not refuse its reader"));
    }
    std::printf("ok\n");
    return 0;
}
