// Expanding a folder in the selective-sync tree lists its sub-folders from the
// server. Measured: from the click that expands a folder of 10,000 sub-folders
// until every one of them is an item of the filled and sorted tree (request,
// answer, parse, exclusion checks, items, sorting), over loopback HTTPS from
// the server emulator, beside curl sending the same PROPFIND in the same run.
// Target: at most 4x.

#include "benchrun.h"
#include "folderwizard/selectivesyncwidget.h"

#include "config/configfile.h"
#include "emulatorthread.h"
#include "pairedruns.h"
#include "serverprogram.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QNetworkProxy>
#include <QtWidgets/QApplication>
#include <QtWidgets/QTreeWidget>

#include <benchmark/benchmark.h>

#include <cstdio>

using namespace FHX;
using namespace FHX::Emulator;

namespace {

constexpr int subFolders = 10000;

QUrl httpsUrl;
QString certificatePath;
QByteArray requestBody;
SelectiveSyncWidget *widget = nullptr;
PairedBenchmarks comparisons;

bool waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

QTreeWidgetItem *bigFolder()
{
    QTreeWidgetItem *root = widget->findChild<QTreeWidget *>()->topLevelItem(0);
    return root && root->childCount() > 0 ? root->child(0) : nullptr;
}

// The account's root lists the one folder "Big"; the lap is its expansion.
bool treeExpansion(Lap &lap)
{
    widget->setFolderAndBlackList(QString(), QStringLiteral("bench"));
    if (!waitFor([] { return bigFolder() != nullptr; }, 60000)) {
        return false;
    }
    lap.start();
    bigFolder()->setExpanded(true);
    const bool listed = waitFor([] { return bigFolder()->childCount() == subFolders; }, 120000);
    lap.stop();
    return listed;
}

bool curlListing(Lap &)
{
    QUrl url = ServerEmulator::davUrl(httpsUrl, QStringLiteral("bench"));
    url.setPath(url.path() + QStringLiteral("Big"));
    return BenchServer::runCurl(curlPropfindArguments(url, certificatePath, requestBody)) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    BenchRun benchRun(&argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    QTemporaryDir temporary;
    if (!temporary.isValid() || !ConfigFile::setConfDir(temporary.filePath(QStringLiteral("config")))) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }

    // The emulator answers from its own thread, so both sides are served alike.
    EmulatorThread server;
    certificatePath = temporary.filePath(QStringLiteral("cert.pem"));
    if (!server.start(
        [](ServerUser &user) {
            for (int i = 0; i < subFolders; ++i) {
                // Unpadded numbers: the tree sorts them by value, not as text.
                user.files().mkdir(QStringLiteral("Big/folder %1").arg(i));
            }
        }, certificatePath)) {
        std::fprintf(stderr, "The emulator did not start\n");
        return 1;
    }
    httpsUrl = server.httpsUrl();
    QSslConfiguration::setDefaultConfiguration(server.trustingConfiguration());
    AccountPtr account = server.benchAccount();

    SelectiveSyncWidget tree(account);
    widget = &tree;
    tree.show();
    Lap warmUp;
    if (!treeExpansion(warmUp)) {
        std::fprintf(stderr, "The tree's listing failed\n");
        return 1;
    }
    // curl sends the body the tree sent.
    requestBody = server.lastRequestBody("PROPFIND", QStringLiteral("/Big"));
    if (requestBody.isEmpty()) {
        std::fprintf(stderr, "The tree's request was not seen\n");
        return 1;
    }

    comparisons.add("SelectiveSyncTree/vs/curl",
        {"expand a folder of 10,000 sub-folders until the tree is filled and sorted, loopback HTTPS",
            "SelectiveSyncWidget (LsColJob, exclusions, items, sorting)", "curl, the same PROPFIND", 4.0},
        7, treeExpansion, curlListing);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nSelective-sync tree of %d folders; curl pays a process start and a TLS handshake per run", subFolders);
    comparisons.printAll();

    widget = nullptr;
    return 0;
}
