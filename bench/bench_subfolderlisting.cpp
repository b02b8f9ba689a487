// Expanding a sync folder on the account page lists its sub-folders from the
// server. Measured: from the model's reset until every one of 10,000
// sub-folders is a row of the folder status model (request, answer, parse,
// journal look-ups, rows), over loopback HTTPS from the server emulator,
// beside curl sending the same PROPFIND in the same run. Target: at most 2x.

#include "benchrun.h"
#include "accounts/accountstate.h"
#include "folders/folderman.h"
#include "settings/folderstatusmodel.h"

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

#include <benchmark/benchmark.h>

#include <cstdio>

using namespace FHX;
using namespace FHX::Emulator;

namespace {

// Serves both as the number of folders the emulator creates and as the row count the listing must
// reach. The benchmark's description spells out 10,000 as text, so change the two together.
constexpr int subFolders = 10000;

QUrl httpsUrl;
QString certificatePath;
QByteArray requestBody;
AccountState *accountState = nullptr;
// Borrowed from main(), which points it at a local model before the first allRowsListed() call;
// that function dereferences it unchecked.
FolderStatusModel *model = nullptr;
PairedBenchmarks comparisons;

// Keeps this thread's event loop turning, since the network replies behind each condition are
// delivered through it. The condition is tested before the clock, so one that already holds
// returns true at once. The limit is checked only between rounds, so a slow event handler can
// overrun it.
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

// Looks at the first top-level row, the one folder main() adds. The count must match exactly: with
// 9,999 or 10,001 rows this stays false and the wait runs into its timeout.
bool allRowsListed()
{
    const QModelIndex root = model->index(0);
    const auto *info = model->itemInfo(root);
    return info && info->_fetched && model->rowCount(root) == subFolders;
}

bool modelListing(Lap &lap)
{
    // The measurement depends on the reset dropping the rows of the previous listing. Were they
    // still there, waitFor() would return without processing a single event.
    model->resetFolders();
    const bool listed = waitFor(allRowsListed, 120000);
    lap.stop();
    return listed;
}

bool curlListing(Lap &)
{
    QUrl url = ServerEmulator::davUrl(httpsUrl, QStringLiteral("bench"));
    // Appends to the path as it stands, so the path davUrl() gives has to end with a slash.
    url.setPath(url.path() + QStringLiteral("Big/"));
    return BenchServer::runCurl(curlPropfindArguments(url, certificatePath, requestBody)) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    BenchRun benchRun(&argc, argv);
    // Has to be set before the QApplication is constructed, which is when Qt picks its platform
    // plug-in; offscreen needs no display.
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
                // Padded to five digits: 42 becomes "Big/folder 00042".
                user.files().mkdir(QStringLiteral("Big/folder %1").arg(i, 5, 10, QLatin1Char('0')));
            }
        }, certificatePath)) {
        std::fprintf(stderr, "The emulator did not start\n");
        return 1;
    }
    httpsUrl = server.httpsUrl();
    // Installed before the account connects, because Qt applies the default to requests without an
    // SSL configuration of their own.
    QSslConfiguration::setDefaultConfiguration(server.trustingConfiguration());

    FolderMan folderMan;
    AccountPtr account = server.benchAccount();
    AccountStatePtr state(new AccountState(account));
    accountState = state.data();
    accountState->checkConnectivity();
    if (!waitFor([] { return accountState->isConnected(); }, 60000)) {
        std::fprintf(stderr, "The account did not connect\n");
        return 1;
    }
    folderMan.setSyncEnabled(false);
    FolderDefinition definition;
    definition.alias = QStringLiteral("big");
    QDir().mkpath(temporary.filePath(QStringLiteral("Big")));
    definition.localPath = FolderDefinition::prepareLocalPath(temporary.filePath(QStringLiteral("Big")));
    definition.targetPath = QStringLiteral("/Big");
    if (!folderMan.addFolder(accountState, definition)) {
        std::fprintf(stderr, "The folder could not be added\n");
        return 1;
    }
    // Repeated after addFolder(), so that syncing is off during the listings whatever adding a
    // folder does to the switch.
    folderMan.setSyncEnabled(false);

    FolderStatusModel listing;
    model = &listing;
    listing.setAccountState(accountState);
    // This first listing is not timed. It shows that the model can finish and leaves the emulator
    // with the request body that curl needs.
    if (!waitFor(allRowsListed, 120000)) {
        std::fprintf(stderr, "The model's listing failed\n");
        return 1;
    }
    // curl sends the body the model sent.
    requestBody = server.lastRequestBody("PROPFIND", QStringLiteral("/Big/"));
    // WebDAV reads a PROPFIND without a body as a request for all properties, so curl would be
    // asking a different question from the model.
    if (requestBody.isEmpty()) {
        std::fprintf(stderr, "The model's request was not seen\n");
        return 1;
    }

    comparisons.add("SubFolderListing/vs/curl",
        {"expand a folder of 10,000 sub-folders until every row is in the model, loopback HTTPS",
            "FolderStatusModel (LsColJob, journal, rows)", "curl, the same PROPFIND", 2.0},
        7, modelListing, curlListing);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nSub-folder listing of %d folders; curl pays a process start and a TLS handshake per run", subFolders);
    comparisons.printAll();

    // The local model is destroyed when main() returns, and the global must not outlive it as a
    // dangling pointer.
    model = nullptr;
    return 0;
}
