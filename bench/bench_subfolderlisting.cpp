// Expanding a sync folder on the account page lists its sub-folders from the
// server. Measured: from the model's reset until every one of 10,000
// sub-folders is a row of the folder status model (request, answer, parse,
// journal look-ups, rows), over loopback HTTPS from the server emulator,
// beside curl sending the same PROPFIND in the same run. Target: at most 2x.

#include "accounts/accountstate.h"
#include "folders/folderman.h"
#include "settings/folderstatusmodel.h"

#include "account/account.h"
#include "config/configfile.h"
#include "creds/httpcredentials.h"
#include "pairedruns.h"
#include "serveremulator.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtNetwork/QNetworkProxy>
#include <QtNetwork/QSslConfiguration>
#include <QtWidgets/QApplication>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <future>

using namespace FHX;
using namespace FHX::Emulator;

namespace {

constexpr int subFolders = 10000;

QUrl httpsUrl;
QString certificatePath;
QByteArray requestBody;
AccountState *accountState = nullptr;
FolderStatusModel *model = nullptr;
PairedBenchmarks comparisons;

class BenchCredentials : public HttpCredentials
{
public:
    using HttpCredentials::HttpCredentials;
    void askFromUser() override {}
};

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

bool allRowsListed()
{
    const QModelIndex root = model->index(0);
    const auto *info = model->itemInfo(root);
    return info && info->_fetched && model->rowCount(root) == subFolders;
}

bool modelListing(Lap &lap)
{
    model->resetFolders();
    const bool listed = waitFor(allRowsListed, 120000);
    lap.stop();
    return listed;
}

bool curlListing(Lap &)
{
    QUrl url = ServerEmulator::davUrl(httpsUrl, QStringLiteral("bench"));
    url.setPath(url.path() + QStringLiteral("Big/"));
    QProcess process;
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    process.start(QStringLiteral("curl"),
        {QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("--cacert"),
            certificatePath, QStringLiteral("-u"), QStringLiteral("bench:bench"), QStringLiteral("-X"), QStringLiteral("PROPFIND"),
            QStringLiteral("-H"), QStringLiteral("Depth: 1"), QStringLiteral("-H"),
            QStringLiteral("Content-Type: application/xml; charset=utf-8"), QStringLiteral("--data-binary"),
            QString::fromUtf8(requestBody), url.toString()});
    loop.exec();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

int main(int argc, char **argv)
{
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
    std::promise<bool> started;
    QEventLoop *serverLoop = nullptr;
    ServerEmulator *server = nullptr;
    QByteArray certificatePem;
    QThread *serverThread = QThread::create([&] {
        ServerEmulator emulator;
        ServerUser *user = emulator.addUser(QStringLiteral("bench"), "bench");
        for (int i = 0; i < subFolders; ++i) {
            user->files().mkdir(QStringLiteral("Big/folder %1").arg(i, 5, 10, QLatin1Char('0')));
        }
        httpsUrl = emulator.listen(LoopbackServer::Scheme::Https);
        certificatePem = emulator.certificate().toPem();
        server = &emulator;
        QEventLoop loop;
        serverLoop = &loop;
        started.set_value(!httpsUrl.isEmpty());
        loop.exec();
    });
    serverThread->start();
    if (!started.get_future().get()) {
        std::fprintf(stderr, "The emulator did not start\n");
        return 1;
    }
    certificatePath = temporary.filePath(QStringLiteral("cert.pem"));
    QFile certificate(certificatePath);
    if (!certificate.open(QIODevice::WriteOnly) || certificate.write(certificatePem) <= 0) {
        return 1;
    }
    certificate.close();
    const auto trusted = QSslCertificate::fromData(certificatePem);
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(trusted);
    QSslConfiguration::setDefaultConfiguration(configuration);

    FolderMan folderMan;
    AccountPtr account = Account::create();
    account->setUrl(httpsUrl);
    account->setSslConfiguration(configuration);
    account->setCredentials(new BenchCredentials(QStringLiteral("bench"), QStringLiteral("bench")));
    account->setCredentialSetting(QStringLiteral("user"), QStringLiteral("bench"));
    account->setDavUser(QStringLiteral("bench"));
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
    folderMan.setSyncEnabled(false);

    FolderStatusModel listing;
    model = &listing;
    listing.setAccountState(accountState);
    if (!waitFor(allRowsListed, 120000)) {
        std::fprintf(stderr, "The model's listing failed\n");
        return 1;
    }
    // curl sends the body the model sent.
    QMetaObject::invokeMethod(
        server,
        [&] {
            const auto requests = server->state().requests();
            for (auto it = requests.crbegin(); it != requests.crend(); ++it) {
                if (it->method == "PROPFIND" && it->url.path().endsWith(QStringLiteral("/Big/"))) {
                    requestBody = it->body;
                    break;
                }
            }
        },
        Qt::BlockingQueuedConnection);
    if (requestBody.isEmpty()) {
        std::fprintf(stderr, "The model's request was not seen\n");
        return 1;
    }

    comparisons.add("SubFolderListing/vs/curl",
        {"expand a folder of 10,000 sub-folders until every row is in the model, loopback HTTPS",
            "FolderStatusModel (LsColJob, journal, rows)", "curl, the same PROPFIND", 2.0},
        7, modelListing, curlListing);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nSub-folder listing of %d folders; curl pays a process start and a TLS handshake per run", subFolders);
    comparisons.printAll();

    model = nullptr;
    QMetaObject::invokeMethod(serverLoop, "quit", Qt::QueuedConnection);
    serverThread->wait();
    delete serverThread;
    return 0;
}
